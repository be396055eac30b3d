/*
 * Checks whether a media file can take the place of a set's source while its clips keep their
 * trims. `replacement` looks the item up by id, `verifiedReplacement` probes the file through
 * `sourceInfo`, and `verified` holds the resulting timing against the item's clips. The document
 * is only read: success yields a `Replacement` value that the caller still has to apply. Stop
 * requests are polled between steps, so a cancelled run returns the cancellation instead of a
 * half-checked result.
 */
#include "ZEL/set/SetMediaRepair.h"

#include <QDir>
#include <algorithm>
#include <cmath>

#include "ZEL/set/SourceFile.h"

namespace zel::SetMediaRepair {
namespace {

using Kind = SetDocumentModel::Kind;

constexpr double kDefaultFrameSeconds = 1.0 / 30.0;
constexpr double kLargestTolerance = 1.0 / 60.0;
constexpr double kSmallestTolerance = 0.000001;

const QString kNoDuration =
    QStringLiteral("The source has no supported duration (maximum seven days).");

TaskError repairError(const char* text) {
  return TaskError::failure(QString::fromUtf8(text));
}

QString kindWord(Kind kind) {
  return kind == Kind::video ? QStringLiteral("video") : QStringLiteral("audio");
}

// The finite test rejects NaN and infinity; zero fails too, while exactly 604800 seconds still
// passes.
bool supportedLength(double seconds) {
  return std::isfinite(seconds) && seconds > 0 && seconds <= kMaxDurationSeconds;
}

// What FFmpeg's failure to open a file means for the user.
TaskError openFailure(const platform::MediaStatus& status, const std::stop_token& stop) {
  // This comes first because the open was given the same stop token: an open that fails after a
  // stop is reported as the cancellation, not as a bad file.
  if (stop.stop_requested()) return TaskError::cancellation();
  if (platform::isSystemError(status.code)) {
    return TaskError::failure(QString::fromStdString(platform::mediaStatusMessage(status.code)));
  }
  return repairError("This file cannot be read as media.");
}

std::optional<TaskError> invalidInfo(const SourceInfo& info) {
  // The track range is tested apart from the duration, since for audio the duration comes from the
  // file: a file of good length with an empty track is still refused.
  if (!supportedLength(info.durationSeconds) || !std::isfinite(info.trackStartSeconds) ||
      !std::isfinite(info.trackEndSeconds) || !(info.trackStartSeconds < info.trackEndSeconds)) {
    return TaskError::failure(kNoDuration);
  }
  return std::nullopt;
}

bool validTrim(double in, double out) {
  return std::isfinite(in) && std::isfinite(out) && in >= 0 && out > in;
}

bool covers(const SourceInfo& info, double in, double out, double slack) {
  return out <= info.durationSeconds + slack && out <= info.trackEndSeconds + slack &&
         out > info.trackStartSeconds && in < info.trackEndSeconds;
}

}  // namespace

double trimTolerance(Kind kind, double frameDurationSeconds) {
  // The decks play what the decoder makes, which may pass the stated length
  // by up to one codec frame (AAC's padding): a length measured by decoding
  // still fits the file.
  if (kind == Kind::audio)
    return std::isfinite(frameDurationSeconds) ? std::max(frameDurationSeconds, 0.0) : 0.0;
  // At 60 fps this is 1/120 s, about 0.0083. At 25 fps half a frame is 0.02 s, which is cut to
  // 1/60 s.
  const double half = frameDurationSeconds / 2;
  if (half > kLargestTolerance) return kLargestTolerance;
  // NaN fails the comparison above and would also pass through std::max as its first argument, so
  // it needs its own test. Zero and negative values rise to the minimum.
  return std::isnan(half) ? kSmallestTolerance : std::max(half, kSmallestTolerance);
}

bool trimFits(const SourceInfo& info, double in, double out, double tolerance) {
  // The last test is needed because slack can carry an out point past the seven-day limit even
  // when the source itself is within it. `verified` applies the same limit.
  return !invalidInfo(info) && validTrim(in, out) && covers(info, in, out, tolerance) &&
         std::max(info.durationSeconds, out) <= kMaxDurationSeconds;
}

SourceInfo sourceInfoOf(const platform::MediaTrackInfo& track, Kind kind) {
  // Clip time counts from the track's start, however late the file's time stamps begin.
  SourceInfo info;
  info.trackStartSeconds = 0.0;
  // A track stamped from 1.5 to 11.5 s becomes 0 to 10 s, the scale in which clip trims are
  // compared.
  info.trackEndSeconds = track.endSeconds - track.startSeconds;
  if (kind == Kind::audio) {
    // The file's duration may differ from the track's length. `covers` tests the out point against
    // both, so the shorter one decides.
    info.durationSeconds = track.fileDurationSeconds;
    info.frameDurationSeconds = track.audioFrameSeconds;
  } else {
    info.durationSeconds = info.trackEndSeconds;
    const double rate = track.frameRate;
    // A rate of zero, NaN or infinity would give a useless frame length; the 1/30 s default leads
    // to a tolerance of 1/60 s.
    info.frameDurationSeconds = std::isfinite(rate) && rate > 0 ? 1.0 / rate : kDefaultFrameSeconds;
  }
  return info;
}

bool sameText(const QString& a, const QString& b) {
  // The plain comparison settles identical text without normalizing. Otherwise an accented letter
  // stored as one code point equals the same letter stored as base plus accent.
  return a == b ||
         a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool operator==(const Replacement& a, const Replacement& b) {
  return sameText(a.mediaID, b.mediaID) && sameText(a.oldPath, b.oldPath) &&
         sameText(a.newPath, b.newPath) && a.durationSeconds == b.durationSeconds;
}

std::optional<QString> unavailableReason(const QString& path) {
  switch (SourceFile::check(path).state) {
    case SourceFile::State::notAbsolute:
      return QStringLiteral("The source has no absolute file path.");
    case SourceFile::State::missing:
      return QStringLiteral("The source file is missing.");
    case SourceFile::State::unreachable:
    case SourceFile::State::unreadable:
      return QStringLiteral("The source cannot be read.");
    case SourceFile::State::notRegular:
      return QStringLiteral("The source is not a regular file.");
    case SourceFile::State::usable:
      break;
  }
  return std::nullopt;
}

Outcome<QList<UnavailableMedia>> unavailableMedia(const SetDocumentModel& document,
                                                  const std::stop_token& stop) {
  QList<UnavailableMedia> unavailable;
  for (const SetDocumentModel::Media& media : document.media) {
    if (stop.stop_requested()) return TaskError::cancellation();
    if (std::optional<QString> reason = unavailableReason(media.path)) {
      unavailable.append({media.id, media.title, media.path, *reason});
    }
  }
  return unavailable;
}

Outcome<SourceInfo> sourceInfo(const SetDocumentModel::Media& media, const QUrl& url,
                               const std::stop_token& stop) {
  if (stop.stop_requested()) return TaskError::cancellation();
  if (!url.isLocalFile()) return repairError("Choose a local source file.");
  const QString path = url.toLocalFile();
  // Checking the file before opening it gives a missing or unreadable source its own sentence
  // instead of a media error.
  if (std::optional<QString> reason = unavailableReason(path)) return TaskError::failure(*reason);
  if (stop.stop_requested()) return TaskError::cancellation();
  platform::MediaTrackReader reader;
  if (const platform::MediaStatus opened = reader.open(path.toStdString(), stop); !opened.ok()) {
    return openFailure(opened, stop);
  }
  const bool video = media.kind == Kind::video;
  if (!reader.selectTrack(video ? platform::MediaKind::video : platform::MediaKind::audio)) {
    return TaskError::failure(QStringLiteral("Choose a file with a readable ") +
                              kindWord(media.kind) + QStringLiteral(" track."));
  }
  // The timing is read only once a track of the item's kind has been selected.
  const SourceInfo info = sourceInfoOf(reader.info(), media.kind);
  if (std::optional<TaskError> invalid = invalidInfo(info)) return *invalid;
  if (stop.stop_requested()) return TaskError::cancellation();
  return info;
}

Outcome<Replacement> verified(const SetDocumentModel::Media& media,
                              const QList<SetDocumentModel::Clip>& clips, const SourceInfo& info,
                              const QUrl& url, const std::stop_token& stop) {
  if (std::optional<TaskError> invalid = invalidInfo(info)) return *invalid;
  const double slack = trimTolerance(media.kind, info.frameDurationSeconds);
  // Starts at the source's length and grows to the furthest out point. A 10 s audio source with a
  // clip ending at 10.015 s, within one codec frame, yields 10.015, so the new duration is never
  // shorter than a clip's trim.
  double needed = info.durationSeconds;
  for (const SetDocumentModel::Clip& clip : clips) {
    // Clips of other items don't count, so an item without clips accepts any source with a valid
    // duration.
    if (!sameText(clip.mediaId, media.id)) continue;
    if (stop.stop_requested()) return TaskError::cancellation();
    const double in = clip.sourceInSeconds;
    const double out = clip.sourceOutSeconds;
    if (!validTrim(in, out)) {
      return repairError(
          "An existing source trim is invalid. Fix it before replacing this source.");
    }
    if (!covers(info, in, out, slack)) {
      return repairError(
          "This source does not cover every existing clip trim. Choose the original or a longer "
          "source.");
    }
    needed = std::max(needed, out);
  }
  // `invalidInfo` has already limited the source's own length, so only an out point within the
  // slack can exceed the limit here.
  if (needed > kMaxDurationSeconds)
    return repairError("The source exceeds the supported seven-day duration.");
  if (stop.stop_requested()) return TaskError::cancellation();
  return Replacement{media.id, media.path, QDir::cleanPath(url.toLocalFile()), needed};
}

Outcome<Replacement> verifiedReplacement(const SetDocumentModel::Media& media,
                                         const QList<SetDocumentModel::Clip>& clips,
                                         const QUrl& url, const std::stop_token& stop) {
  Outcome<SourceInfo> probed = sourceInfo(media, url, stop);
  if (!probed.ok()) return probed.error();
  return verified(media, clips, probed.value(), url, stop);
}

Outcome<Replacement> replacement(const QString& mediaID, const SetDocumentModel& document,
                                 const QUrl& url, const std::stop_token& stop) {
  const auto media =
      std::find_if(document.media.begin(), document.media.end(),
                   [&](const SetDocumentModel::Media& item) { return sameText(item.id, mediaID); });
  // The id may name an item that the given document does not hold; this is an error, not an empty
  // success.
  if (media == document.media.end())
    return repairError("The source is no longer part of this set.");
  return verifiedReplacement(*media, document.clips, url, stop);
}

}  // namespace zel::SetMediaRepair
