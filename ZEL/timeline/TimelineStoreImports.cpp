// Lanes, clip removal and imports. Every imported item's length is measured
// from its file on a utility worker, one file after the other, while `busy`
// keeps every gated operation away; the batch is then placed as one edit, so
// one undo removes it whole. The reading cannot be cancelled: a store released
// meanwhile drops the result.

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "ZEL/files/MediaNameFilter.h"
#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/CountText.h"
#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/timeline/TimelineStore.h"
#include "platform/media/AudioFileReader.h"

namespace zel {

namespace {

// Checked by both addLane and placeImportedMedia, so an import that has to create its own lane
// obeys the same ceiling as a lane added by hand.
constexpr qsizetype kMaxLanes = 256;
// Applies to the media list and the clip list separately, not to their sum; insertImportedMedia
// works with whichever list has less space left.
constexpr qsizetype kMaxMediaAndClips = 10000;
// Equal to 7 days of 86,400 seconds. An item of exactly this length is still placed; a longer one
// is skipped.
constexpr double kMaxItemSeconds = 604800.0;

// These words end up in the document as lane names: followed by a number when addLane makes the
// lane, bare when an import makes it.
QString kindName(SetDocumentModel::Kind kind) {
  return kind == SetDocumentModel::Kind::video ? QStringLiteral("Video") : QStringLiteral("Audio");
}

// Where a clip ends, in beats, evaluated in the order the placement rule gives.
double clipEndBeat(const SetDocumentModel& document, const SetDocumentModel::Clip& clip) {
  const SetDocumentModel::Media* media = document.mediaFor(clip);
  // Only audio with a known tempo is stretched to the set's tempo. With baseBpm 120 and a 100 BPM
  // track the rate is 1.2, so 60 source seconds last 50 seconds, which is 100 beats; a clip
  // starting at beat 16 ends at 116. Video, or audio at 0 BPM, keeps rate 1.0, and the same 60
  // seconds fill 120 beats.
  const double rate = media && media->kind == SetDocumentModel::Kind::audio && media->bpm > 0
                          ? document.baseBpm / media->bpm
                          : 1.0;
  // Algebraically the base tempo cancels out for stretched audio, but a simplified formula could
  // round differently and move the end slightly away from the placement rule.
  return clip.startBeat +
         ((clip.sourceOutSeconds - clip.sourceInSeconds) / rate) * document.baseBpm / 60.0;
}

std::optional<double> positiveSeconds(double seconds) {
  // NaN, infinities, zero and negative values all become an empty optional, so callers have a
  // single failure case to handle.
  if (std::isfinite(seconds) && seconds > 0) return seconds;
  return std::nullopt;
}

// An audio file's length as the decks decode it, so a clip trimmed to it
// plays to its end.
std::optional<double> decodedAudioSeconds(const QString& path) {
  platform::DecodedLength length;
  if (!platform::measureDecodedLength(path.toStdString(), length).ok()) return std::nullopt;
  return positiveSeconds(length.seconds());
}

// The length of a file's first video track, from its start: a clip counts
// its time from there, however late the file's time stamps begin.
std::optional<double> videoSeconds(const QString& path) {
  platform::MediaTrackReader reader;
  if (!reader.open(path.toStdString()).ok() || !reader.selectTrack(platform::MediaKind::video))
    return std::nullopt;
  const SetMediaRepair::SourceInfo info =
      SetMediaRepair::sourceInfoOf(reader.info(), SetDocumentModel::Kind::video);
  // The duration is used only if both track bounds are finite and in order; a track that starts
  // and ends at the same time counts as having no length.
  const bool ordered = std::isfinite(info.trackStartSeconds) &&
                       std::isfinite(info.trackEndSeconds) &&
                       info.trackStartSeconds < info.trackEndSeconds;
  return ordered ? positiveSeconds(info.durationSeconds) : std::nullopt;
}

// The length a file gives an import. Nothing when the file has no track of
// the kind or no finite positive length.
std::optional<double> measuredSeconds(const QString& path, SetDocumentModel::Kind kind) {
  return kind == SetDocumentModel::Kind::video ? videoSeconds(path) : decodedAudioSeconds(path);
}

// An infinite tempo could never be written, and every later autosave of the
// set would fail: only a finite one of 0 or more is kept.
double libraryBpm(double bpm) {
  // The fallback of 0 is what clipEndBeat treats as an unknown tempo, so such a track is laid out
  // unstretched at rate 1.0.
  return std::isfinite(bpm) && bpm >= 0 ? bpm : 0.0;
}

}  // namespace

void TimelineStore::addLane(bool video) {
  if (gateClosed()) return;
  if (document_.lanes.size() >= kMaxLanes) {
    setStatus(QStringLiteral("A set supports up to 256 lanes."));
    return;
  }
  const SetDocumentModel::Kind kind =
      video ? SetDocumentModel::Kind::video : SetDocumentModel::Kind::audio;
  // The number comes from counting lanes of the same kind: with two video lanes and five audio
  // lanes, the next video lane is "Video 3".
  const auto sameKind =
      std::count_if(document_.lanes.cbegin(), document_.lanes.cend(),
                    [kind](const SetDocumentModel::Lane& lane) { return lane.kind == kind; });
  // Built before the edit so that its id is still at hand afterwards for selecting the new lane.
  const SetDocumentModel::Lane lane(
      kindName(kind) + QLatin1Char(' ') + QString::number(sameKind + 1), kind);
  edit([&lane](SetDocumentModel& document) { document.lanes.append(lane); });
  setSelectedLane(lane.id);
}

void TimelineStore::removeSelectedClip() {
  if (gateClosed() || !selection_) return;
  // Copied out of the member so that the edit works on a fixed id, whatever happens to the
  // selection meanwhile.
  const QString selected = *selection_;
  edit([&selected](SetDocumentModel& document) {
    document.clips.removeIf(
        [&selected](const SetDocumentModel::Clip& clip) { return clip.id == selected; });
    // The clip has to be gone before the used ids are collected, otherwise its own source would
    // still look used. A source shared with another clip stays; media that no clip refers to goes
    // in the same edit as the clip.
    QSet<QString> used;
    for (const SetDocumentModel::Clip& clip : std::as_const(document.clips))
      used.insert(clip.mediaId);
    document.media.removeIf(
        [&used](const SetDocumentModel::Media& media) { return !used.contains(media.id); });
  });
  setSelection(std::nullopt);
  // The media list may just have shrunk, and a check started for the old list drops its result
  // once the ids differ, so a new one is started.
  refreshMediaAvailability();
}

// Reading ---------------------------------------------------------------------------

void TimelineStore::addLibraryTracks(const std::vector<BridgeTrack>& tracks) {
  if (gateClosed()) return;
  QList<SetDocumentModel::Media> candidates;
  for (const BridgeTrack& track : tracks) {
    // A track without a path is left out here but still counted in handedIn, which is how
    // finishTrackReading notices that something was skipped.
    if (track.filePath.empty()) continue;
    candidates.append(SetDocumentModel::Media(
        QString::fromStdString(track.filePath), QString::fromStdString(track.title),
        track.durationSeconds, libraryBpm(track.bpm), SetDocumentModel::Kind::audio));
  }
  setBusy(true);
  setStatus(QStringLiteral("Reading track durations…"));
  const qsizetype handedIn = static_cast<qsizetype>(tracks.size());
  const QPointer<TimelineStore> store(this);
  // The worker owns its copy of the candidates and changes their durations in place, hence the
  // mutable lambda. The store is held only through a QPointer, so the job does not keep it alive.
  utilityThreadPool().start([candidates, handedIn, store]() mutable {
    QList<SetDocumentModel::Media> kept;
    qsizetype retained = 0;
    for (SetDocumentModel::Media& candidate : candidates) {
      // A measured length replaces the library's. If measuring fails, the library's figure stays
      // and is counted as retained; the test below then drops the candidate if that figure is not
      // finite and positive.
      if (const std::optional<double> seconds = measuredSeconds(candidate.path, candidate.kind))
        candidate.durationSeconds = *seconds;
      else
        ++retained;
      if (std::isfinite(candidate.durationSeconds) && candidate.durationSeconds > 0)
        kept.append(candidate);
    }
    onMainThread(store, [kept, retained, handedIn](TimelineStore& open) {
      open.finishTrackReading(kept, retained, handedIn);
    });
  });
}

void TimelineStore::finishTrackReading(const QList<SetDocumentModel::Media>& kept,
                                       qsizetype retained, qsizetype handedIn) {
  if (calibrationSession_) return;
  // Has to come before insertImportedMedia, which does nothing while the gate is closed, and busy
  // closes it.
  setBusy(false);
  // On false the set is full and insertImportedMedia has already set a status explaining it, which
  // the messages below would overwrite.
  if (!insertImportedMedia(kept)) return;
  // Tested before retained, because retained also counts candidates that were dropped. Once kept
  // equals handedIn nothing was dropped, so retained is exactly the number of tracks placed with a
  // library duration.
  if (kept.size() < handedIn) {
    setStatus(
        QStringLiteral("Some tracks have no readable duration/path and were skipped. Import "
                       "their files to read metadata first."));
  } else if (retained > 0) {
    setStatus(countOf(retained, QStringLiteral("track"), QStringLiteral("tracks")) +
              QStringLiteral(" retained library-estimated durations. Relink missing "
                             "sources and verify their out trims before automatic playback."));
  } else {
    setStatus(QStringLiteral("Added ") +
              countOf(kept.size(), QStringLiteral("track"), QStringLiteral("tracks")) +
              QStringLiteral(" using measured source durations."));
  }
}

void TimelineStore::addMediaFiles(bool video) {
  if (gateClosed()) return;
  QFileDialog* panel = makePanel(QFileDialog::ExistingFiles, QString());
  panel->setNameFilter(mediaNameFilter(video));
  presentPanel(
      panel,
      [this, video](std::optional<QStringList> chosen) {
        // The gate is tested again because the set's state can change while the panel is open.
        if (gateClosed() || !chosen) return;
        for (const QString& path : std::as_const(*chosen)) rememberAccess(path);
        setBusy(true);
        setStatus(QStringLiteral("Reading media durations…"));
        const SetDocumentModel::Kind kind =
            video ? SetDocumentModel::Kind::video : SetDocumentModel::Kind::audio;
        const QPointer<TimelineStore> store(this);
        utilityThreadPool().start([paths = *chosen, kind, store] {
          QList<SetDocumentModel::Media> kept;
          QStringList unreadable;
          for (const QString& path : paths) {
            const QFileInfo file(path);
            // Unlike a library track, a chosen file has no other duration to fall back on, so an
            // unmeasurable one is only listed by name. The tempo starts at 0, meaning unknown.
            if (const std::optional<double> seconds = measuredSeconds(path, kind))
              kept.append(
                  SetDocumentModel::Media(path, file.completeBaseName(), *seconds, 0, kind));
            else
              unreadable.append(file.fileName());
          }
          onMainThread(store, [kept, unreadable](TimelineStore& open) {
            open.finishFileReading(kept, unreadable);
          });
        });
      },
      true);
}

void TimelineStore::finishFileReading(const QList<SetDocumentModel::Media>& kept,
                                      const QStringList& unreadable) {
  if (calibrationSession_) return;
  setBusy(false);
  // As with library tracks, busy is cleared first and the message about a full set is left
  // standing.
  if (!insertImportedMedia(kept)) return;
  if (!unreadable.isEmpty()) {
    setStatus(QStringLiteral("Unreadable duration: ") + unreadable.join(QStringLiteral(", ")) +
              QStringLiteral(". Other files were added."));
  } else {
    setStatus(QStringLiteral("Added ") +
              countOf(kept.size(), QStringLiteral("media file"), QStringLiteral("media files")) +
              QStringLiteral(". Set audio BPM in the clip inspector if unknown."));
  }
}

// Placing ---------------------------------------------------------------------------

bool TimelineStore::insertImportedMedia(const QList<SetDocumentModel::Media>& items) {
  // An empty batch counts as success, so the caller still goes on to report what was skipped.
  if (gateClosed() || items.isEmpty()) return true;
  // Each item adds one media entry and one clip, so the fuller list decides. With 9,998 media and
  // 9,990 clips, room is 2.
  const qsizetype room = std::min(kMaxMediaAndClips - document_.media.size(),
                                  kMaxMediaAndClips - document_.clips.size());
  if (room < 1) {
    setStatus(QStringLiteral("A set supports up to 10,000 media items and clips."));
    return false;
  }
  edit([&](SetDocumentModel& document) { placeImportedMedia(document, items, room); });
  refreshMediaAvailability();
  return true;
}

void TimelineStore::placeImportedMedia(SetDocumentModel& document,
                                       const QList<SetDocumentModel::Media>& items,
                                       qsizetype limit) {
  // Items beyond the limit are cut from the end of the batch, so the first ones handed in are the
  // ones placed.
  for (const SetDocumentModel::Media& item : items.first(std::min(limit, items.size()))) {
    // NaN needs its own test: comparing it with the maximum is false, so it would slip through.
    if (std::isnan(item.durationSeconds) || item.durationSeconds > kMaxItemSeconds) continue;
    const auto ofKind = [&item](const SetDocumentModel::Lane& lane) {
      return lane.kind == item.kind;
    };
    // The selected lane wins if it is of the item's kind, then the first lane of that kind, then a
    // newly created one. The search is repeated for each item because the lanes and the selection
    // can change inside this loop.
    auto found = std::find_if(document.lanes.cbegin(), document.lanes.cend(),
                              [&](const SetDocumentModel::Lane& lane) {
                                return lane.id == selectedLane_ && ofKind(lane);
                              });
    if (found == document.lanes.cend())
      found = std::find_if(document.lanes.cbegin(), document.lanes.cend(), ofKind);
    const SetDocumentModel::Lane* lane = found == document.lanes.cend() ? nullptr : &*found;
    if (!lane && document.lanes.size() <= kMaxLanes - 1) {
      document.lanes.append(SetDocumentModel::Lane(kindName(item.kind), item.kind));
      lane = &document.lanes.constLast();
    }
    if (!lane) continue;
    // Copied so that the rest of the step does not depend on a pointer into the lane list.
    const QString laneId = lane->id;
    double startBeat = 0;
    bool any = false;
    for (const SetDocumentModel::Clip& clip : std::as_const(document.clips)) {
      if (clip.laneId != laneId) continue;
      const double end = clipEndBeat(document, clip);
      // The new clip starts at the latest end on the lane, not after the last clip in the list:
      // ends at 40 and 16 give 40. The first end is taken as it is rather than compared with 0,
      // and an empty lane starts at beat 0.
      startBeat = any ? std::max(startBeat, end) : end;
      any = true;
    }
    document.media.append(item);
    const SetDocumentModel::Clip clip(item.id, laneId, startBeat, 0, item.durationSeconds);
    document.clips.append(clip);
    // Selecting inside the loop makes the next item of this kind land on the same lane, after this
    // clip, and leaves the last placed clip selected.
    setSelection(clip.id);
    setSelectedLane(laneId);
  }
}

}  // namespace zel
