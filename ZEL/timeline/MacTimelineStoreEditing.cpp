// Document edits and the cursor. The store checks no ranges: the editor's
// fields limit what they pass, and the engine refuses what it cannot play.

#include <algorithm>
#include <cmath>

#include "ZEL/timeline/MacTimelineStore.h"

namespace zel {

namespace {

// The first element with the id, or null.
template <typename T>
T* firstWithId(QList<T>& items, const QString& id) {
  // `begin()` on a list that is not const detaches it from other copies, even when no element
  // matches. The pointer returned is valid only until the list next changes.
  const auto found =
      std::find_if(items.begin(), items.end(), [&id](const T& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

// At 120 BPM, 600 seconds are 120 * 600 / 60 = 1200 beats.
double setLengthBeats(const MacSetDocument& document) {
  return document.baseBpm * document.durationSeconds / 60.0;
}

}  // namespace

void MacTimelineStore::setName(const QString& name) {
  edit([&name](MacSetDocument& document) { document.name = name; });
}

void MacTimelineStore::setLength(double minutes) {
  edit([minutes](MacSetDocument& document) { document.durationSeconds = minutes * 60.0; });
}

void MacTimelineStore::setBaseBpm(double bpm) {
  edit([bpm](MacSetDocument& document) { document.baseBpm = bpm; });
}

void MacTimelineStore::setPlaybackMode(MacSetDocument::Mode mode) {
  edit([mode](MacSetDocument& document) { document.playbackMode = mode; });
}

// `change` runs inside the edit on the stored clip, so it must not keep the reference. An unknown
// id leaves the clips as they are and `change` is not called.
void MacTimelineStore::updateClip(const QString& id,
                                  const std::function<void(MacSetDocument::Clip&)>& change) {
  edit([&](MacSetDocument& document) {
    if (MacSetDocument::Clip* clip = firstWithId(document.clips, id)) change(*clip);
  });
}

void MacTimelineStore::setMediaBpm(const QString& mediaId, double bpm) {
  edit([&](MacSetDocument& document) {
    if (MacSetDocument::Media* media = firstWithId(document.media, mediaId)) media->bpm = bpm;
  });
}

void MacTimelineStore::setMediaDuration(const QString& mediaId, double seconds) {
  edit([&](MacSetDocument& document) {
    if (MacSetDocument::Media* media = firstWithId(document.media, mediaId)) {
      media->durationSeconds = seconds;
    }
  });
}

void MacTimelineStore::renameLane(const QString& id, const QString& name) {
  edit([&](MacSetDocument& document) {
    if (MacSetDocument::Lane* lane = firstWithId(document.lanes, id)) lane->name = name;
  });
}

void MacTimelineStore::removeLane(const QString& id) {
  edit([&id](MacSetDocument& document) {
    document.lanes.removeIf([&id](const MacSetDocument::Lane& lane) { return lane.id == id; });
  });
}

// The result is worked out from the `clip` passed in, not from the stored one. Repeated calls with
// the same starting clip therefore replace each other, and `deltaBeats` counts from that start
// rather than from the previous call.
void MacTimelineStore::dragClip(const MacSetDocument::Clip& clip, int edge, double deltaBeats,
                                double snap) {
  edit([&](MacSetDocument& document) {
    // The search uses const iterators, which do not detach the list; an index equal to the size
    // means the clip is no longer in the set.
    const qsizetype index = std::distance(
        document.clips.cbegin(),
        std::find_if(document.clips.cbegin(), document.clips.cend(),
                     [&clip](const MacSetDocument::Clip& c) { return c.id == clip.id; }));
    if (index == document.clips.size()) return;
    MacSetDocument::Clip dragged = document.draggedClip(clip, edge, deltaBeats, snap);
    // An unchanged clip leaves the list shared with the earlier copy.
    if (document.clips.at(index) != dragged) document.clips[index] = std::move(dragged);
  });
}

void MacTimelineStore::updateDocument(const std::function<void(MacSetDocument&)>& change) {
  edit(change);
}

// Cursor -----------------------------------------------------------------------

void MacTimelineStore::setCursor(double beat, double snap) {
  if (gateClosed()) return;
  // No value means that no position can be given for this beat, and the cursor stays where it is.
  const std::optional<double> clamped = document_.clampedBeat(beat, snap);
  if (!clamped || *clamped == cursorBeat_) return;
  assign(cursorBeat_, *clamped, &MacTimelineStore::cursorBeatChanged);
}

// Unlike `setCursor`, this does not ask the gate and does not snap. When no clamped beat exists
// the cursor goes to 0.
void MacTimelineStore::clampCursorToSetEnd() {
  const double clamped = document_.clampedBeat(cursorBeat_, 0).value_or(0.0);
  // A cursor that is not a number compares unequal and is replaced.
  if (clamped != cursorBeat_) assign(cursorBeat_, clamped, &MacTimelineStore::cursorBeatChanged);
}

// Takes the beat as a share of the set's length: at 120 BPM and 600 seconds, beat 300 is 300 /
// 1200 * 600 = 150 seconds. Returning early without a clamped beat keeps the division from
// running.
double MacTimelineStore::cursorSeconds() const {
  const std::optional<double> clamped = document_.clampedBeat(cursorBeat_, 0);
  if (!clamped) return 0;
  return *clamped / setLengthBeats(document_) * document_.durationSeconds;
}

bool MacTimelineStore::canPlayFromCursor() const {
  if (gateClosed()) return false;
  const std::optional<double> clamped = document_.clampedBeat(cursorBeat_, 0);
  if (!clamped) return false;
  const double length = setLengthBeats(document_);
  // Tests the raw cursor, since a clamped one would hide a position beyond the end. The negated
  // comparison also turns away a cursor or length that is not a number.
  if (!(cursorBeat_ < length)) return false;
  // Compares once more in seconds, because rounding in the conversion could bring a beat just
  // before the end up to the full duration.
  return *clamped / length * document_.durationSeconds < document_.durationSeconds;
}

}  // namespace zel
