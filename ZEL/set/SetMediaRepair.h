#pragma once

// The stateless operations behind relinking a set's moved media: why a source
// is unavailable, what a candidate file holds, whether it can replace a source
// without moving any clip, and where moved files went (the folder search).
// Only a media item's path and duration ever change. Failures are the
// repair's own sentences (shown unchanged), FFmpeg's words, or the
// cancellation. `unavailableReason` runs on any thread; the rest read files
// and belong on a background worker (runCancellableUtilityTask), never on the
// main thread.

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/set/TaskOutcome.h"
#include "platform/media/MediaTrackReader.h"

namespace zel::SetMediaRepair {

// Ids, paths and names are the same text when canonically equivalent (NFC).
bool sameText(const QString& a, const QString& b);

struct Replacement {
  QString mediaID;
  QString oldPath;  // the relink applies only while the item still has this path
  QString newPath;  // the chosen file, dot segments removed, links kept
  double durationSeconds = 0.0;
  friend bool operator==(const Replacement& a, const Replacement& b);
};

struct UnavailableMedia {
  QString mediaID;
  QString title;
  QString path;
  QString reason;
  friend bool operator==(const UnavailableMedia&, const UnavailableMedia&) = default;
};

// Times in clip time: seconds from the track's start.
struct SourceInfo {
  double durationSeconds = 0.0;  // audio: the file's; video: the track's length
  double trackStartSeconds = 0.0;
  double trackEndSeconds = 0.0;
  // Video: 1 / frame rate (1/30 when unknown); audio: the codec's fixed frame, or 0.
  double frameDurationSeconds = 0.0;
};

struct Issue {
  QString mediaID;
  QString title;
  QString message;
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct ScanResult {
  QList<Replacement> replacements;
  QList<Issue> issues;
  int64_t scannedEntries = 0;
  bool complete = true;           // every entry of the folder was searched
  bool limitReached = false;      // the walk stopped at its entry limit, nearest folders searched
  int64_t unreadableFolders = 0;  // skipped: they could not be read
};

inline constexpr double kMaxDurationSeconds = 604800.0;  // seven days
// The folder search job's bound on the entries it walks.
inline constexpr int64_t kSearchEntryLimit = 50000;

// Nothing when the file is usable, else why not. File checks only.
std::optional<QString> unavailableReason(const QString& path);
// The document's unusable media, in document order.
Outcome<QList<UnavailableMedia>> unavailableMedia(const SetDocumentModel& document,
                                                  const std::stop_token& stop);
// What a probe makes of a track's timing for an item of `kind`.
SourceInfo sourceInfoOf(const platform::MediaTrackInfo& track, SetDocumentModel::Kind kind);
// Probes `url` for the first track of the item's kind: metadata only.
Outcome<SourceInfo> sourceInfo(const SetDocumentModel::Media& media, const QUrl& url,
                               const std::stop_token& stop);
// How far a clip's out point may pass a source's end: one audio codec frame,
// half a video frame within 0.000001 to 1/60 s.
double trimTolerance(SetDocumentModel::Kind kind, double frameDurationSeconds);
// Whether a usable source probed as `info` plays the trim `in` to `out`.
bool trimFits(const SourceInfo& info, double in, double out, double tolerance);
// Whether a source probed as `info` covers every clip of the item: no file access.
Outcome<Replacement> verified(const SetDocumentModel::Media& media,
                              const QList<SetDocumentModel::Clip>& clips, const SourceInfo& info,
                              const QUrl& url, const std::stop_token& stop);
// Probes `url`, then verifies it against the item's clips.
Outcome<Replacement> verifiedReplacement(const SetDocumentModel::Media& media,
                                         const QList<SetDocumentModel::Clip>& clips,
                                         const QUrl& url, const std::stop_token& stop);
// The same for the document's first media item of `mediaID`.
Outcome<Replacement> replacement(const QString& mediaID, const SetDocumentModel& document,
                                 const QUrl& url, const std::stop_token& stop);
// Walks `folder` (links never followed, nearest folders first, unreadable ones
// skipped and counted) for files named as the unavailable sources and
// verifies every single match. Stops after `entryLimit` entries and matches
// what it found by then.
Outcome<ScanResult> searchFolder(const SetDocumentModel& document, const QUrl& folder,
                                 int64_t entryLimit, const std::stop_token& stop);

}  // namespace zel::SetMediaRepair
