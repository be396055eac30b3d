/*
 * Runs one decode scan as a fixed chain of steps: check the path, open the file and select a
 * track, start the decoder, pull frames until the reader ends, then hold what was decoded against
 * the declared end and the stored length. Each step returns an empty optional to go on, or the
 * error that ends the scan. The steps share the reader, the track's bounds and the running
 * position through one TrackScan, which serves a single run. The function that starts it holds the
 * gate for the whole run and puts a requested stop above whatever the run returned.
 */
#include "ZEL/set/SetMediaScan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "ZEL/set/CancellableUtilityTask.h"
#include "ZEL/set/ScanGate.h"
#include "ZEL/set/SourceFile.h"
#include "platform/media/MediaTrackReader.h"
#include "sets/SetTransport.h"

namespace zel::SetMediaScan {
namespace {

using Kind = SetDocumentModel::Kind;

// Seven days. The limit applies to the end time as well as to the length between start and end.
constexpr double kMaxTrackSeconds = 604800.0;
constexpr double kEndToleranceSeconds = 1.0 / 60000.0;
constexpr double kDefaultFrameSeconds = 1.0 / 30.0;
// A transform with a determinant this close to zero flattens the picture to a line or a point, so
// nothing could be displayed.
constexpr double kSmallestDeterminant = 1e-6;
// Times add up in binary fractions: 9.94 + 0.04 + 0.02 falls a hair short of 10.
constexpr double kRoundingSeconds = 1e-9;

// A steady clock never jumps when the system time is set, so progress reports neither stall nor
// bunch up.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString kindWord(Kind kind) {
  return kind == Kind::video ? QStringLiteral("video") : QStringLiteral("audio");
}

// NaN, infinity, zero and negative values all count as "not stated".
bool stated(double seconds) {
  return std::isfinite(seconds) && seconds > 0;
}

// A frame's duration when the file states none.
double guessedDuration(Kind kind, double stepSeconds, double nominalFrameSeconds) {
  // With a nominal 1/30 s and a last step of 0.04 s, video gets 0.04 s. Audio relies on the step
  // alone, which is still 0 after a single frame.
  return kind == Kind::audio ? stepSeconds : std::max(nominalFrameSeconds, stepSeconds);
}

QString ffmpegWords(const platform::MediaStatus& status) {
  return QString::fromStdString(platform::mediaStatusMessage(status.code));
}

// The decode of one track: follows how far decoding has got and paces the progress.
class TrackScan {
 public:
  TrackScan(const SetDocumentModel::Media& media, const Progress& progress,
            const std::stop_token& stop, const Clock& clock)
      : media_(media), progress_(progress), stop_(stop), clock_(clock) {}

  Done run() {
    Done done = body();
    // A cancelled scan ends with the cancellation, never with what a stopped reader said.
    if (!done.ok() && stop_.stop_requested()) return TaskError::cancellation();
    return done;
  }

 private:
  TaskError fail(double position, QString message) const {
    return TaskError::scanFailure(position, message);
  }
  TaskError fail(QString message) const { return fail(position_, std::move(message)); }

  // Failures here carry position 0 because no track time is known yet. The resolved path is stored
  // only for a usable file, and openTrack() opens that path, so this step has to run first.
  std::optional<TaskError> checkSource() {
    const SourceFile file = SourceFile::check(media_.path);
    switch (file.state) {
      case SourceFile::State::notAbsolute:
        return fail(0, QStringLiteral("Locate an absolute source file before scanning."));
      case SourceFile::State::missing:
      case SourceFile::State::unreachable:
        return fail(0, QStringLiteral("The source is missing or cannot be read. ") +
                           QString::fromLocal8Bit(std::strerror(file.error)));
      case SourceFile::State::notRegular:
      case SourceFile::State::unreadable:
        return fail(0, QStringLiteral("The source is not a readable regular file."));
      case SourceFile::State::usable:
        break;
    }
    resolvedPath_ = file.resolvedPath;
    return std::nullopt;
  }

  std::optional<TaskError> openTrack() {
    const QString noTrack =
        QStringLiteral("No readable ") + kindWord(media_.kind) + QStringLiteral(" track.");
    if (const platform::MediaStatus opened = reader_.open(resolvedPath_.toStdString(), stop_);
        !opened.ok()) {
      // Only a system error keeps its own words. Any other failure to open reads the same as a
      // file without a track of the wanted kind.
      return fail(0, platform::isSystemError(opened.code) ? ffmpegWords(opened) : noTrack);
    }
    const bool video = media_.kind == Kind::video;
    if (!reader_.selectTrack(video ? platform::MediaKind::video : platform::MediaKind::audio))
      return fail(0, noTrack);
    const platform::MediaTrackInfo& info = reader_.info();
    start_ = info.startSeconds;
    end_ = info.endSeconds;
    // A start below zero makes the separate tests necessary. A track from -2 to -1 has a positive
    // length but ends before zero, and one from -10 to 604795 ends within the limit but is 604805
    // seconds long; both are refused.
    if (!std::isfinite(start_) || !std::isfinite(end_) || end_ > kMaxTrackSeconds ||
        !(end_ > start_) || !(end_ > 0) || end_ - start_ > kMaxTrackSeconds) {
      return fail(0,
                  QStringLiteral("The selected track has invalid timing or exceeds seven days."));
    }
    // From here on a failure without an explicit position reports at least the track's start. A
    // track starting at 5 s whose first frame fails reports 5, not 0.
    position_ = start_;
    if (video) return checkGeometry(info);
    return std::nullopt;
  }

  std::optional<TaskError> checkGeometry(const platform::MediaTrackInfo& info) {
    const auto& [a, b, c, d, tx, ty] = info.transform;
    const bool finite = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) &&
                        std::isfinite(d) && std::isfinite(tx) && std::isfinite(ty);
    // The determinant test is a negated "greater than" so that NaN fails too, which finite but
    // huge factors can produce when both products overflow.
    if (info.width <= 0 || info.height <= 0 || !finite ||
        !(std::abs(a * d - b * c) > kSmallestDeterminant)) {
      return fail(start_, QStringLiteral("The video has invalid display geometry."));
    }
    const double rate = info.frameRate;
    // A rate of 25 gives 0.04 s. An infinite rate is excluded because it would give a frame
    // duration of 0.
    frameSeconds_ = std::isfinite(rate) && rate > 0 ? 1.0 / rate : kDefaultFrameSeconds;
    return std::nullopt;
  }

  std::optional<TaskError> startDecoding() {
    if (stop_.stop_requested()) return TaskError::cancellation();
    if (const platform::MediaStatus started = reader_.startDecoding(); !started.ok()) {
      // The name of the call that failed separates a codec without a decoder, which gets a
      // sentence of its own, from other failures, which keep FFmpeg's words.
      if (started.call == std::string_view("avcodec_find_decoder")) {
        return fail(start_, QStringLiteral("This track cannot produce decoded ") +
                                kindWord(media_.kind) + ".");
      }
      return fail(ffmpegWords(started));
    }
    return std::nullopt;
  }

  // The next frame's failure, if it is unusable.
  std::optional<TaskError> checkFrame(const platform::DecodedFrame& frame) const {
    if (frame.empty) return fail(QStringLiteral("The decoder returned an empty sample."));
    // follow() subtracts and compares frame times, so a time that is not finite must be stopped
    // here.
    if (!std::isfinite(frame.presentationSeconds))
      return fail(QStringLiteral("A decoded sample has invalid timing."));
    if (media_.kind == Kind::video && !frame.picture)
      return fail(QStringLiteral("The decoder did not return a video image."));
    if (media_.kind == Kind::audio && !frame.pcm)
      return fail(QStringLiteral("The decoder did not return audio PCM."));
    return std::nullopt;
  }

  double fallbackDuration() const { return guessedDuration(media_.kind, lastStep_, frameSeconds_); }

  // Adds one checked frame to the running state. The step is updated before the duration is
  // chosen, because fallbackDuration() reads it.
  void follow(const platform::DecodedFrame& frame) {
    ++samples_;
    // Only forward steps count: the times 1.00, 1.04, 1.04 leave the step at 0.04, so a repeated
    // or earlier time does not spoil the guess.
    if (previousTime_ && frame.presentationSeconds > *previousTime_) {
      lastStep_ = frame.presentationSeconds - *previousTime_;
    }
    const double effective =
        stated(frame.statedDurationSeconds) ? frame.statedDurationSeconds : fallbackDuration();
    // The position never moves back and never passes the track's end. With an end of 10, a frame
    // at 9.98 lasting 0.04 s gives 10, not 10.02.
    position_ = std::max(position_, std::min(frame.presentationSeconds + effective, end_));
    previousTime_ = frame.presentationSeconds;
    // Only stated durations are summed, so a guessed length never enters the stored length check.
    // The padding, in seconds, follows the sample rate of the latest such frame.
    if (frame.pcm && stated(frame.statedDurationSeconds)) {
      decodedAudioSeconds_ += frame.statedDurationSeconds;
      paddingSeconds_ = kDecoderPaddingFrames / frame.sampleRate;
    }
    lastStated_ = frame.statedDurationSeconds;
    lastTime_ = frame.presentationSeconds;
  }

  void reportPaced() {
    const double now = clock_();
    // After a report at 5.00 s on the clock, a frame at 5.10 is passed over and one at 5.25 is
    // reported; the next wait counts from 5.25.
    if (now - lastReport_ < kProgressIntervalSeconds) return;
    lastReport_ = now;
    progress_(std::max(position_ - start_, 0.0), end_ - start_);
  }

  std::optional<TaskError> decodeAll() {
    for (;;) {
      platform::DecodedFrame frame;
      bool ended = false;
      if (const platform::MediaStatus read = reader_.next(frame, ended); !read.ok())
        return fail(ffmpegWords(read));
      // The end is tested before the frame, so a frame left empty at the end is not taken for an
      // empty sample.
      if (ended) return std::nullopt;
      // The check comes before follow(), so the failure's position covers only the frames before
      // the unusable one.
      if (std::optional<TaskError> unusable = checkFrame(frame)) return unusable;
      if (stop_.stop_requested()) return TaskError::cancellation();
      follow(frame);
      reportPaced();
      // Asked again because a stop may arrive while the progress callback runs.
      if (stop_.stop_requested()) return TaskError::cancellation();
    }
  }

  std::optional<TaskError> checkEnd() const {
    // This has to come first: without a frame, the last times below are still their initial zeros
    // and mean nothing.
    if (samples_ == 0) {
      return fail(start_, QStringLiteral("The track contains no decodable ") +
                              kindWord(media_.kind) + QStringLiteral(" samples."));
    }
    // FFmpeg only guessed the end from the bit rate: there is no declared end to reach.
    const bool estimated = reader_.info().durationEstimated;
    const double declaredEnd = reader_.declaredEndSeconds();
    if (!estimated && !reachesDeclaredEnd(media_.kind, declaredEnd,
                                          {lastTime_, lastStated_, lastStep_}, frameSeconds_)) {
      return fail(QStringLiteral("The decoded track ends before its declared end."));
    }
    return checkStoredLength();
  }

  // The decks play what the decoder makes: a set that stored a longer length
  // than that, past the decoder's padding, has clips that cannot play to their end.
  std::optional<TaskError> checkStoredLength() const {
    // Only audio is compared. A stored 12 s against 10 s decoded and 0.05 s of padding fails,
    // while a stored 10.04 s passes.
    if (media_.kind != Kind::audio ||
        media_.durationSeconds <= decodedAudioSeconds_ + paddingSeconds_ + kRoundingSeconds) {
      return std::nullopt;
    }
    return fail(
        QStringLiteral("The decoded audio is shorter than the length the set stores for it. "
                       "Relink the source or shorten its clips."));
  }

  // The three preparing steps depend on each other's results, so their order in the list matters.
  // A stop is looked for between the long parts, so a cancelled scan does not go on to the next
  // one.
  Done body() {
    if (stop_.stop_requested()) return TaskError::cancellation();
    for (auto step : {&TrackScan::checkSource, &TrackScan::openTrack, &TrackScan::startDecoding}) {
      if (std::optional<TaskError> failed = (this->*step)()) return *failed;
    }
    // The first report waits until decoding has started, so a scan that fails earlier reports no
    // progress. Setting the report time here makes the first paced report wait a full interval.
    progress_(0.0, end_ - start_);
    lastReport_ = clock_();
    if (stop_.stop_requested()) return TaskError::cancellation();
    if (std::optional<TaskError> failed = decodeAll()) return *failed;
    if (stop_.stop_requested()) return TaskError::cancellation();
    if (std::optional<TaskError> failed = checkEnd()) return *failed;
    if (stop_.stop_requested()) return TaskError::cancellation();
    // Pacing may have skipped the last frames, and the position may end slightly short, so full
    // progress is reported explicitly, and only once the end checks have passed.
    progress_(end_ - start_, end_ - start_);
    return std::monostate{};
  }

  // These four are references, so the caller's objects must outlive the scan.
  const SetDocumentModel::Media& media_;
  const Progress& progress_;
  const std::stop_token& stop_;
  const Clock& clock_;
  platform::MediaTrackReader reader_;
  QString resolvedPath_;
  double start_ = 0.0;
  double end_ = 0.0;
  double frameSeconds_ = kDefaultFrameSeconds;
  double position_ = 0.0;
  double lastReport_ = 0.0;
  int64_t samples_ = 0;
  // Empty until the first frame has been followed, which is how follow() knows that there is no
  // step to measure yet.
  std::optional<double> previousTime_;
  double lastStep_ = 0.0;
  double lastStated_ = 0.0;
  double lastTime_ = 0.0;
  double decodedAudioSeconds_ = 0.0;
  double paddingSeconds_ = 0.0;
};

}  // namespace

// With a stated 0.04 s, a last frame at 9.96 reaches an end of 10.00 but not one of 10.03. With
// 0.04 s only guessed, the tolerance grows to 0.02 s and an end of 10.02 is still reached.
bool reachesDeclaredEnd(Kind kind, double endSeconds, const LastFrame& last,
                        double nominalFrameSeconds) {
  const bool known = stated(last.statedDurationSeconds);
  const double duration = known ? last.statedDurationSeconds
                                : guessedDuration(kind, last.stepSeconds, nominalFrameSeconds);
  const double tolerance =
      known ? kEndToleranceSeconds : std::max(duration / 2, kEndToleranceSeconds);
  // Written as a negated "greater than", so a declared end of NaN counts as reached.
  return !(endSeconds > last.presentationSeconds + duration + tolerance + kRoundingSeconds);
}

Done scan(const SetDocumentModel::Media& media, const Progress& progress,
          const std::stop_token& stop, const Clock& clock) {
  if (stop.stop_requested()) return TaskError::cancellation();
  ScanGate& gate = ScanGate::shared();
  // Without an id the gate was not obtained, so there is nothing to release on that path.
  const std::optional<uint64_t> id = gate.acquire(stop);
  if (!id) return TaskError::cancellation();
  // An empty clock or progress callback is replaced here, so TrackScan can call both without
  // testing them. The task's lambda refers to these locals, so they must live until the task has
  // finished.
  const Clock& now = clock ? clock : Clock(steadySeconds);
  const Progress report = progress ? progress : Progress([](double, double) {});
  Done done = runCancellableUtilityTask(
      stop, [&](std::stop_token body) { return TrackScan(media, report, body, now).run(); });
  // Released before the result is looked at, so both returns below leave the gate free for the
  // next scan.
  gate.release(*id);
  // A stop that arrives late turns even a successful scan into the cancellation.
  if (stop.stop_requested()) return TaskError::cancellation();
  return done;
}

}  // namespace zel::SetMediaScan
