// Document edits and the cursor. The store checks no ranges: the editor's
// fields limit what they pass, and the engine refuses what it cannot play.

#include <algorithm>
#include <cmath>

#include "ZEL/timeline/TimelineStore.h"

namespace zel {

namespace {

// The first element with the id, or null.
template <typename T>
T* firstWithId(QList<T>& items, const QString& id) {
  // Calling begin() on a list that is not const detaches it from shared copies, so the pointer
  // leads into this document's own items. It holds only until the list next changes.
  const auto found =
      std::find_if(items.begin(), items.end(), [&id](const T& item) { return item.id == id; });
  return found == items.end() ? nullptr : &*found;
}

// Beats per minute times minutes: 120 BPM over 300 seconds gives 600 beats.
double setLengthBeats(const SetDocumentModel& document) {
  return document.baseBpm * document.durationSeconds / 60.0;
}

}  // namespace

void TimelineStore::setName(const QString& name) {
  edit([&name](SetDocumentModel& document) { document.name = name; });
}

void TimelineStore::setLength(double minutes) {
  edit([minutes](SetDocumentModel& document) { document.durationSeconds = minutes * 60.0; });
}

// The duration in seconds stays, so the length in beats follows the tempo: 300 seconds hold 600
// beats at 120 BPM but 300 beats at 60.
void TimelineStore::setBaseBpm(double bpm) {
  edit([bpm](SetDocumentModel& document) { document.baseBpm = bpm; });
}

void TimelineStore::setPlaybackMode(SetDocumentModel::Mode mode) {
  edit([mode](SetDocumentModel& document) { document.playbackMode = mode; });
}

// An unknown id makes no change, though the edit itself still goes through edit().
void TimelineStore::updateClip(const QString& id,
                               const std::function<void(SetDocumentModel::Clip&)>& change) {
  edit([&](SetDocumentModel& document) {
    if (SetDocumentModel::Clip* clip = firstWithId(document.clips, id)) change(*clip);
  });
}

void TimelineStore::setMediaBpm(const QString& mediaId, double bpm) {
  edit([&](SetDocumentModel& document) {
    if (SetDocumentModel::Media* media = firstWithId(document.media, mediaId)) media->bpm = bpm;
  });
}

void TimelineStore::setMediaDuration(const QString& mediaId, double seconds) {
  edit([&](SetDocumentModel& document) {
    if (SetDocumentModel::Media* media = firstWithId(document.media, mediaId)) {
      media->durationSeconds = seconds;
    }
  });
}

void TimelineStore::renameLane(const QString& id, const QString& name) {
  edit([&](SetDocumentModel& document) {
    if (SetDocumentModel::Lane* lane = firstWithId(document.lanes, id)) lane->name = name;
  });
}

void TimelineStore::removeLane(const QString& id) {
  edit([&id](SetDocumentModel& document) {
    document.lanes.removeIf([&id](const SetDocumentModel::Lane& lane) { return lane.id == id; });
  });
}

// The move is worked out from the clip the caller passes, not from the one in the list, so
// deltaBeats counts from the caller's copy. The list is searched only for the place to write to.
void TimelineStore::dragClip(const SetDocumentModel::Clip& clip, int edge, double deltaBeats,
                             double snap) {
  edit([&](SetDocumentModel& document) {
    const qsizetype index = std::distance(
        document.clips.cbegin(),
        std::find_if(document.clips.cbegin(), document.clips.cend(),
                     [&clip](const SetDocumentModel::Clip& c) { return c.id == clip.id; }));
    // The clip is no longer in the document, so there is nothing to move.
    if (index == document.clips.size()) return;
    SetDocumentModel::Clip dragged = document.draggedClip(clip, edge, deltaBeats, snap);
    // An unchanged clip leaves the list shared with the earlier copy.
    if (document.clips.at(index) != dragged) document.clips[index] = std::move(dragged);
  });
}

void TimelineStore::updateDocument(const std::function<void(SetDocumentModel&)>& change) {
  edit(change);
}

// Cursor -----------------------------------------------------------------------

void TimelineStore::setCursor(double beat, double snap) {
  if (gateClosed()) return;
  const std::optional<double> clamped = document_.clampedBeat(beat, snap);
  if (!clamped || *clamped == cursorBeat_) return;
  assign(cursorBeat_, *clamped, &TimelineStore::cursorBeatChanged);
}

void TimelineStore::clampCursorToSetEnd() {
  const double clamped = document_.clampedBeat(cursorBeat_, 0).value_or(0.0);
  // A cursor that is not a number compares unequal and is replaced.
  if (clamped != cursorBeat_) assign(cursorBeat_, clamped, &TimelineStore::cursorBeatChanged);
}

// The cursor's share of the set's beats, applied to its seconds: beat 150 of 600 in a 300 second
// set is 75 seconds.
double TimelineStore::cursorSeconds() const {
  const std::optional<double> clamped = document_.clampedBeat(cursorBeat_, 0);
  if (!clamped) return 0;
  return *clamped / setLengthBeats(document_) * document_.durationSeconds;
}

bool TimelineStore::canPlayFromCursor() const {
  if (gateClosed()) return false;
  const std::optional<double> clamped = document_.clampedBeat(cursorBeat_, 0);
  if (!clamped) return false;
  const double length = setLengthBeats(document_);
  // Tests the raw cursor, so one at or past the end cannot play. Written as a negation so that a
  // value that is not a number fails too.
  if (!(cursorBeat_ < length)) return false;
  // Repeats the test in seconds, because rounding in the conversion could reach the full duration
  // from a beat just below the end.
  return *clamped / length * document_.durationSeconds < document_.durationSeconds;
}

}  // namespace zel
