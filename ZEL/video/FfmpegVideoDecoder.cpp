/*
 * Decodes the trimmed part of one clip's video on its own serial queue and buffers the frames
 * until a consumer takes them. start opens the file, checks geometry, pixel budget and trim, and
 * fills the buffer before the ready handler runs through the main-thread poster. Filling stops at
 * the buffer limits, so the consumer alternates takeNextFrame with requestMoreFrames until
 * hasEnded. lock_ guards the frames, flags and errors that cross threads, while the open reader is
 * touched only by jobs on the queue.
 */
#include "ZEL/video/FfmpegVideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zel {
namespace {

// Stands in wherever the stream reports a frame rate that is zero, negative or not finite.
constexpr double kDefaultFrameDuration = 1.0 / 30.0;
constexpr double kMinPrerollSeconds = 0.1;
constexpr double kMinTolerance = 0.000001;
constexpr double kMaxTolerance = 1.0 / 60.0;
constexpr double kTimescale = 60000.0;
constexpr double kMinDeterminant = 0.000001;

const char* const kNoVideoTrack = "The file has no video track.";
const char* const kBadGeometry = "The video's display geometry is invalid.";
const char* const kOverBudget =
    "The video exceeds this device's decoded-pixel budget. Use a smaller video.";
const char* const kBadTrim = "The clip's trim is empty or invalid.";
const char* const kTrimExceedsTrack =
    "The video clip's trim exceeds the video track. Relink or shorten its source Out point.";
const char* const kCannotDecode = "The video track cannot be decoded.";
const char* const kCannotOpen = "The video could not be opened.";
const char* const kDecodingFailed = "Video decoding failed.";
const char* const kEndedEarly =
    "The video ended before the clip's source Out point. Relink or shorten its trim.";
const char* const kNoFrames = "No decodable video frames.";

// A time as the reader's media time holds it.
double atTimescale(double seconds) {
  // Rounds to the nearest 1/60000 s: 1.00001 s is 60000.6 ticks, so it becomes 60001/60000.
  return std::round(seconds * kTimescale) / kTimescale;
}

// Our sentence, then FFmpeg's or the system's words for the cause.
std::string platformText(const platform::MediaStatus& status, const char* fallback) {
  const std::string words = platform::mediaStatusMessage(status.code);
  std::string text = fallback;
  if (words.empty()) return text;
  // Drops the full stop so that the cause can follow a colon inside the same sentence.
  if (text.ends_with('.')) text.pop_back();
  return text + ": " + words + ".";
}

bool usableGeometry(const platform::VideoStreamInfo& info) {
  if (info.width <= 0 || info.height <= 0) return false;
  const auto& t = info.transform;
  if (!std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); })) return false;
  // A determinant near zero means the transform flattens the picture to a line or point. A NaN
  // from overflow also fails this comparison.
  return std::abs(t[0] * t[3] - t[1] * t[2]) > kMinDeterminant;
}

}  // namespace

// The decoder must be owned by a shared_ptr, because every posted job calls shared_from_this.
std::shared_ptr<FfmpegVideoDecoder> FfmpegVideoDecoder::create(
    int64_t lane, std::string clipId, std::string path, double sourceSeconds,
    double sourceOutSeconds, std::optional<int64_t> maximumPixelCount,
    MainThreadPoster mainThread) {
  return std::shared_ptr<FfmpegVideoDecoder>(
      new FfmpegVideoDecoder(lane, std::move(clipId), std::move(path), sourceSeconds,
                             sourceOutSeconds, maximumPixelCount, std::move(mainThread)));
}

FfmpegVideoDecoder::FfmpegVideoDecoder(int64_t lane, std::string clipId, std::string path,
                                       double sourceSeconds, double sourceOutSeconds,
                                       std::optional<int64_t> maximumPixelCount,
                                       MainThreadPoster mainThread)
    : lane(lane),
      clipId(std::move(clipId)),
      path(std::move(path)),
      sourceSeconds(sourceSeconds),
      sourceOutSeconds(sourceOutSeconds),
      maximumPixelCount(maximumPixelCount),
      mainThread_(std::move(mainThread)),
      queue_(std::make_unique<platform::SerialQueue>("zel.video.decode." + std::to_string(lane))) {}

// The last reference may go in a job on the decoder's own queue, which cannot
// wait for its own thread: another thread ends it. No job is left then, since
// every job holds the decoder.
FfmpegVideoDecoder::~FfmpegVideoDecoder() {
  if (std::this_thread::get_id() == queueThread_.load()) {
    std::thread([queue = std::move(queue_)] {}).detach();
  }
}

// Pending work keeps the decoder alive.
void FfmpegVideoDecoder::onQueue(std::function<void(FfmpegVideoDecoder&)> job) {
  queue_->post([self = shared_from_this(), job = std::move(job)] {
    // Set before the job runs, so that the destructor can tell when the last reference goes on
    // this thread.
    self->queueThread_ = std::this_thread::get_id();
    job(*self);
  });
}

void FfmpegVideoDecoder::onMainThread(std::function<void(FfmpegVideoDecoder&)> job) {
  mainThread_([self = shared_from_this(), job = std::move(job)] { job(*self); });
}

// The handler is stored before the job is posted, since that job leads to the call that reads it.
// It runs at most once, and not at all if cancel comes first.
void FfmpegVideoDecoder::start(ReadyHandler ready) {
  ready_ = std::move(ready);
  onQueue([](FfmpegVideoDecoder& decoder) { decoder.openAndFill(); });
}

// Call only after start: with no reader, fill would record a terminal failure. Repeated calls are
// cheap, because a full buffer ends the job at once.
void FfmpegVideoDecoder::requestMoreFrames() {
  onQueue([](FfmpegVideoDecoder& decoder) { decoder.fill(); });
}

// An empty result may only mean that decoding is behind; hasEnded tells the two apart. Taking a
// frame does not start a refill.
std::optional<platform::VideoFrame> FfmpegVideoDecoder::takeNextFrame() {
  std::lock_guard guard(lock_);
  if (frames_.empty()) return std::nullopt;
  platform::VideoFrame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void FfmpegVideoDecoder::cancel() {
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    frames_.clear();
  }
  // The reader may be in the middle of a read, so it is released on the queue after the running
  // job, which stops at its next check of cancelled_.
  onQueue([](FfmpegVideoDecoder& decoder) { decoder.reader_.reset(); });
}

FfmpegVideoGeometry FfmpegVideoDecoder::geometry() const {
  std::lock_guard guard(lock_);
  return geometry_;
}

bool FfmpegVideoDecoder::hasEnded() const {
  std::lock_guard guard(lock_);
  // Stays false while frames are still buffered, so the last one can be shown before the clip
  // counts as ended.
  return finished_ && !cancelled_ && !terminalError_ && frames_.empty();
}

std::optional<FfmpegVideoError> FfmpegVideoDecoder::checkTrim(
    const platform::VideoStreamInfo& info) const {
  if (!std::isfinite(sourceSeconds) || !std::isfinite(sourceOutSeconds) ||
      !(sourceOutSeconds > sourceSeconds)) {
    return FfmpegVideoError{kBadTrim};
  }
  // Clip time starts with the track: a late time stamp in the file is not a trim.
  const double start = 0;
  const double end = info.lengthSeconds;
  const double frameDuration = info.frameRate > 0 && std::isfinite(info.frameRate)
                                   ? 1.0 / info.frameRate
                                   : kDefaultFrameDuration;
  // Half a frame of slack for the Out point, capped at 1/60 s. At 60 fps it is about 0.0083 s; at
  // 10 fps half a frame would be 0.05 s, so the cap applies. With 30 fps and a 10 s track, an Out
  // point of 10.01 passes and 10.02 fails.
  const double tolerance = std::clamp(frameDuration / 2, kMinTolerance, kMaxTolerance);
  const bool fits = std::isfinite(start) && std::isfinite(end) && end > start &&
                    sourceSeconds >= 0 && end > sourceSeconds && sourceOutSeconds > start &&
                    sourceOutSeconds <= end + tolerance;
  if (!fits) return FfmpegVideoError{kTrimExceedsTrack};
  return std::nullopt;
}

std::optional<FfmpegVideoError> FfmpegVideoDecoder::open(platform::VideoFileReader& reader) {
  if (platform::MediaStatus status = reader.open(path); !status.ok()) {
    return FfmpegVideoError{platformText(status, kCannotOpen)};
  }
  if (!reader.findVideoStream()) return FfmpegVideoError{kNoVideoTrack};
  const platform::VideoStreamInfo& info = reader.info();
  if (!usableGeometry(info)) return FfmpegVideoError{kBadGeometry};
  if (maximumPixelCount) {
    // Multiplied as doubles so that large dimensions cannot overflow an integer. A size equal to
    // the budget passes; a zero or negative budget rejects every video.
    const double pixels = double(info.width) * double(info.height);
    if (*maximumPixelCount <= 0 || !(pixels > 0) || pixels > double(*maximumPixelCount)) {
      return FfmpegVideoError{kOverBudget};
    }
  }
  if (std::optional<FfmpegVideoError> error = checkTrim(info)) return error;
  if (!reader.openDecoder().ok()) return FfmpegVideoError{kCannotDecode};
  const double frameDuration = info.frameRate > 0 && std::isfinite(info.frameRate)
                                   ? 1.0 / info.frameRate
                                   : kDefaultFrameDuration;
  // checkTrim lets the Out point run slightly past the track, so the end is held to the track's
  // length.
  const double readEnd = atTimescale(std::min(info.lengthSeconds, sourceOutSeconds));
  // Starts at least 0.1 s or one frame early, whichever is longer, but not before zero. An In
  // point of 5 s gives 4.9 at 30 fps and 4.8 at 5 fps.
  readStart_ =
      atTimescale(std::max(0.0, sourceSeconds - std::max(frameDuration, kMinPrerollSeconds)));
  if (platform::MediaStatus status = reader.seek(readStart_); !status.ok()) {
    return FfmpegVideoError{platformText(status, kCannotOpen)};
  }
  const auto& t = info.transform;
  std::lock_guard guard(lock_);
  geometry_ = {double(info.width), double(info.height), {t[0], t[1], t[2], t[3], t[4], t[5]}};
  frameDuration_ = frameDuration;
  readEnd_ = readEnd;
  return std::nullopt;
}

void FfmpegVideoDecoder::openAndFill() {
  auto reader = std::make_unique<platform::VideoFileReader>();
  if (std::optional<FfmpegVideoError> error = open(*reader)) {
    {
      std::lock_guard guard(lock_);
      // Stops a later fill from running without a reader and recording a terminal error, which
      // deliverReady would prefer to the real cause.
      finished_ = true;
    }
    onMainThread([text = error->message](FfmpegVideoDecoder& decoder) {
      decoder.deliverReady(false, text);
    });
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
  }
  reader_ = std::move(reader);
  // Filling comes before the ready call, so success is reported only if a frame was waiting when
  // fill returned.
  const bool queued = fill();
  onMainThread(
      [queued](FfmpegVideoDecoder& decoder) { decoder.deliverReady(queued, std::nullopt); });
}

bool FfmpegVideoDecoder::fill() {
  for (;;) {
    {
      std::lock_guard guard(lock_);
      // The span runs from the first time stamp to the last, so it needs two frames. Either limit,
      // count or span, stops the filling.
      const double span =
          frames_.size() >= 2 ? frames_.back().ptsSeconds - frames_.front().ptsSeconds : 0;
      if (finished_ || cancelled_ || frames_.size() >= kMaxQueuedFrames ||
          span >= kMaxQueuedSeconds) {
        break;
      }
    }
    // The read happens without lock_, so a slow decode does not block takeNextFrame or cancel.
    platform::VideoFrame frame;
    const platform::MediaStatus status =
        reader_ ? reader_->readFrame(frame) : platform::MediaStatus{-1, "no reader"};
    if (!status.ok() && !status.atEnd() && reader_) readError_ = status.code;
    // The range is half open: a frame that starts exactly at readEnd_ is left out and ends the
    // input.
    if (!status.ok() || frame.ptsSeconds >= readEnd_) {
      inputExhausted();
      break;
    }
    const double length = std::isfinite(frame.durationSeconds) && frame.durationSeconds > 0
                              ? frame.durationSeconds
                              : frameDuration_;
    // Measured against readStart_, not the In point. With readStart_ at 4.9, a 0.04 s frame at
    // 4.85 is skipped, while one at 4.87 is kept because it reaches 4.91.
    if (frame.ptsSeconds + length <= readStart_) continue;  // preroll before the In point
    if (!admitFrame(frame)) break;
    if (onFrame) onFrame();
  }
  std::lock_guard guard(lock_);
  return !frames_.empty();
}

bool FfmpegVideoDecoder::admitFrame(platform::VideoFrame& frame) {
  std::lock_guard guard(lock_);
  // cancel may have cleared the buffer during the read; a frame added now would refill it.
  if (cancelled_) return false;
  const double t = frame.ptsSeconds;
  // Only a rising time stamp updates the interval, so a duplicate keeps the last useful value for
  // the end check.
  if (lastSamplePTS_ && t > *lastSamplePTS_) previousFrameInterval_ = t - *lastSamplePTS_;
  lastSamplePTS_ = t;
  lastSampleDuration_ = frame.durationSeconds;
  frames_.push_back(std::move(frame));
  return true;
}

void FfmpegVideoDecoder::inputExhausted() {
  std::optional<std::string> failure;
  bool signal = false;
  {
    std::lock_guard guard(lock_);
    failure = endCheckLocked();
    signal = !failure && !cancelled_ && !terminalError_;
  }
  // recordFailure takes lock_ itself, so it must run after the block above has released it.
  if (failure) recordFailure(*failure);
  // No frame comes with this call; it lets the listener notice that the input has finished.
  if (signal && onFrame) onFrame();
}

// Decides whether the input ended properly; the caller must hold lock_. A returned text leaves
// finished_ for recordFailure to set.
std::optional<std::string> FfmpegVideoDecoder::endCheckLocked() {
  if (cancelled_) {
    finished_ = true;
    return std::nullopt;
  }
  if (readError_ != 0) return platformText({readError_, ""}, kDecodingFailed);
  if (!lastSamplePTS_) return std::string(kEndedEarly);
  double length = 0;
  double tolerance = 0;
  if (lastSampleDuration_ > 0 && std::isfinite(lastSampleDuration_)) {
    length = lastSampleDuration_;
    tolerance = 1.0 / kTimescale;
  } else {
    // Without a stated duration the length is estimated, so the slack grows to half of it. For an
    // end at 10 s and 1/30 s frames, a last frame at 9.96 reaches 10.01 and passes, while one at
    // 9.94 reaches 9.99 and fails.
    length = std::max(previousFrameInterval_, frameDuration_);
    tolerance = std::max(length / 2, 1.0 / kTimescale);
  }
  if (readEnd_ > *lastSamplePTS_ + length + tolerance) return std::string(kEndedEarly);
  finished_ = true;
  return std::nullopt;
}

void FfmpegVideoDecoder::recordFailure(const std::string& text) {
  bool reported = false;
  {
    std::lock_guard guard(lock_);
    // The first error wins, and the frames still buffered are dropped with it.
    if (cancelled_ || terminalError_) return;
    terminalError_ = text;
    finished_ = true;
    frames_.clear();
    // Before success has been delivered, the error waits in terminalError_ for deliverReady, so
    // one failure is not reported through both handlers.
    reported = prepared_;
  }
  if (reported) {
    onMainThread([text](FfmpegVideoDecoder& decoder) { decoder.deliverFailure(text); });
  }
}

void FfmpegVideoDecoder::deliverReady(bool ok, std::optional<std::string> error) {
  bool chosenOk = false;
  std::optional<std::string> chosenError;
  {
    std::lock_guard guard(lock_);
    if (cancelled_ || prepareDelivered_) return;
    prepareDelivered_ = true;
    // A decoding error recorded after the job posted its result outranks that result, even a
    // success.
    if (terminalError_) {
      chosenError = terminalError_;
    } else if (error) {
      chosenError = std::move(error);
    } else if (ok) {
      chosenOk = true;
    } else {
      chosenError = std::string(kNoFrames);
    }
    // Set under the same lock that reads terminalError_, so a failure is either seen here or finds
    // prepared_ set and is posted separately.
    prepared_ = chosenOk;
  }
  if (chosenError) chosenError = aboutTheFile(*chosenError);
  if (ready_) ready_(chosenOk, std::move(chosenError));
}

// A DJ with several video lanes sees which file a sentence is about.
std::string FfmpegVideoDecoder::aboutTheFile(const std::string& text) const {
  const size_t slash = path.rfind('/');
  // "/clips/intro.mp4" puts "intro.mp4: " before the sentence; a path without a slash is used
  // whole.
  return (slash == std::string::npos ? path : path.substr(slash + 1)) + ": " + text;
}

void FfmpegVideoDecoder::deliverFailure(const std::string& text) {
  {
    std::lock_guard guard(lock_);
    // Checked again here because cancel can come between the posting and this call.
    if (cancelled_ || !prepared_ || failureDelivered_) return;
    failureDelivered_ = true;
  }
  if (onFailure) onFailure(aboutTheFile(text));
}

}  // namespace zel
