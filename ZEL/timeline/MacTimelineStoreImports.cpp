// Lanes, clip removal and the placement of imported media: every batch is
// one edit, so one undo removes it whole.

#include <QSet>
#include <algorithm>
#include <cmath>

#include "ZEL/timeline/MacTimelineStore.h"

namespace zel {

namespace {

constexpr qsizetype kMaxLanes = 256;
// Applies to the media list and the clip list separately, not to their sum.
constexpr qsizetype kMaxMediaAndClips = 10000;
constexpr double kMaxItemSeconds = 604800.0;

QString kindName(MacSetDocument::Kind kind) {
  return kind == MacSetDocument::Kind::video ? QStringLiteral("Video") : QStringLiteral("Audio");
}

// Where a clip ends, in beats, evaluated in the order the placement rule gives.
double clipEndBeat(const MacSetDocument& document, const MacSetDocument::Clip& clip) {
  // Audio with a known tempo is stretched to the set's tempo. At base 120 and media 100 BPM the
  // rate is 1.2, so 60 source seconds last 50, which is 100 beats; a clip starting at beat 8 ends
  // at 108. Video, missing media and media without a tempo keep rate 1.
  const MacSetDocument::Media* media = document.mediaFor(clip);
  const double rate = media && media->kind == MacSetDocument::Kind::audio && media->bpm > 0
                          ? document.baseBpm / media->bpm
                          : 1.0;
  return clip.startBeat +
         ((clip.sourceOutSeconds - clip.sourceInSeconds) / rate) * document.baseBpm / 60.0;
}

}  // namespace

void MacTimelineStore::addLane(bool video) {
  if (gateClosed()) return;
  if (document_.lanes.size() >= kMaxLanes) {
    setStatus(QStringLiteral("A set supports up to 256 lanes."));
    return;
  }
  const MacSetDocument::Kind kind =
      video ? MacSetDocument::Kind::video : MacSetDocument::Kind::audio;
  // Numbers count per kind: with two video lanes present the new one is "Video 3", however many
  // audio lanes there are.
  const auto sameKind =
      std::count_if(document_.lanes.cbegin(), document_.lanes.cend(),
                    [kind](const MacSetDocument::Lane& lane) { return lane.kind == kind; });
  // Built before the edit so that its id is still at hand for selecting the lane afterwards.
  const MacSetDocument::Lane lane(kindName(kind) + QLatin1Char(' ') + QString::number(sameKind + 1),
                                  kind);
  edit([&lane](MacSetDocument& document) { document.lanes.append(lane); });
  setSelectedLane(lane.id);
}

void MacTimelineStore::removeSelectedClip() {
  if (gateClosed() || !selection_) return;
  const QString selected = *selection_;
  edit([&selected](MacSetDocument& document) {
    document.clips.removeIf(
        [&selected](const MacSetDocument::Clip& clip) { return clip.id == selected; });
    // Collected after the clip is gone, so its media is dropped only if no other clip uses it. Any
    // other media without a clip goes in the same edit.
    QSet<QString> used;
    for (const MacSetDocument::Clip& clip : std::as_const(document.clips))
      used.insert(clip.mediaId);
    document.media.removeIf(
        [&used](const MacSetDocument::Media& media) { return !used.contains(media.id); });
  });
  setSelection(std::nullopt);
  refreshMediaAvailability();
}

void MacTimelineStore::insertImportedMedia(const QList<MacSetDocument::Media>& items) {
  if (gateClosed() || items.isEmpty()) return;
  // Each placed item adds one media entry and one clip, so the fuller list decides: 9,998 media
  // and 9,990 clips leave room for 2.
  const qsizetype room = std::min(kMaxMediaAndClips - document_.media.size(),
                                  kMaxMediaAndClips - document_.clips.size());
  if (room < 1) {
    setStatus(QStringLiteral("A set supports up to 10,000 media items and clips."));
    return;
  }
  edit([&](MacSetDocument& document) { placeImportedMedia(document, items, room); });
  refreshMediaAvailability();
}

void MacTimelineStore::placeImportedMedia(MacSetDocument& document,
                                          const QList<MacSetDocument::Media>& items,
                                          qsizetype limit) {
  // The list is cut to the limit before items are checked, so an item skipped below still uses up
  // one of the places.
  for (const MacSetDocument::Media& item : items.first(std::min(limit, items.size()))) {
    if (std::isnan(item.durationSeconds) || item.durationSeconds > kMaxItemSeconds) continue;
    const auto ofKind = [&item](const MacSetDocument::Lane& lane) {
      return lane.kind == item.kind;
    };
    // The selected lane wins if it is of the item's kind, then the first lane of that kind, then a
    // new one. At the lane limit an item without a matching lane is skipped.
    auto found = std::find_if(
        document.lanes.cbegin(), document.lanes.cend(),
        [&](const MacSetDocument::Lane& lane) { return lane.id == selectedLane_ && ofKind(lane); });
    if (found == document.lanes.cend())
      found = std::find_if(document.lanes.cbegin(), document.lanes.cend(), ofKind);
    const MacSetDocument::Lane* lane = found == document.lanes.cend() ? nullptr : &*found;
    if (!lane && document.lanes.size() <= kMaxLanes - 1) {
      document.lanes.append(MacSetDocument::Lane(kindName(item.kind), item.kind));
      lane = &document.lanes.constLast();
    }
    if (!lane) continue;
    const QString laneId = lane->id;
    double startBeat = 0;
    bool any = false;
    for (const MacSetDocument::Clip& clip : std::as_const(document.clips)) {
      if (clip.laneId != laneId) continue;
      const double end = clipEndBeat(document, clip);
      // The first end is taken as it is and later ones only raise it, so the new clip starts at
      // the latest end on the lane, or at 0 on an empty lane.
      startBeat = any ? std::max(startBeat, end) : end;
      any = true;
    }
    // Media and clip must both be in the document before the next item, whose start is measured
    // from this clip's end and its media's tempo.
    document.media.append(item);
    const MacSetDocument::Clip clip(item.id, laneId, startBeat, 0, item.durationSeconds);
    document.clips.append(clip);
    // Runs for each placed item, so the last one ends up selected, and the next item's lane search
    // begins from the lane just used.
    setSelection(clip.id);
    setSelectedLane(laneId);
  }
}

}  // namespace zel
