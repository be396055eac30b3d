/*
 * Moves the program clip's frames from its decoder through a bounded window of frames into a sink
 * that shows them by a timebase. Work from outside and the sink's own tasks are posted to one
 * queue, whose jobs share the program state. Feeding stops when no frame can be handed over and
 * starts again when a frame arrives, an anchor makes room or another clip is switched in.
 */
#include "ZEL/video/VideoPresentation.h"

#include <cmath>
#include <utility>

namespace zel {
namespace {

// Anchors within this drift at the same rate leave the timebase alone.
constexpr double kDriftSeconds = 0.01;

}  // namespace

// Drops the front only when the frame after it is due too, so the newest due frame stays. Slack
// aside, frames at 1.00, 1.04 and 1.08 with now at 1.05 leave 1.04 and 1.08. nextIndex moves along
// to keep pointing at the same frame; at 0 it stays, and the dropped frame is skipped unfed.
void PresentationFrames::trim(double now) {
  while (frames.size() >= 2 && frames[1]->ptsSeconds <= now - kDueSlackSeconds) {
    frames.pop_front();
    if (nextIndex > 0) --nextIndex;
  }
}

void PresentationFrames::fill(FfmpegVideoDecoder& decoder, double now) {
  trim(now);
  while (frames.size() < kMaxFrames) {
    std::optional<platform::VideoFrame> frame = decoder.takeNextFrame();
    if (!frame) return;
    frames.push_back(std::make_shared<const platform::VideoFrame>(std::move(*frame)));
    // Trimming after each frame lets the loop run through a late backlog instead of filling up
    // with outdated frames.
    trim(now);
  }
}

SharedVideoFrame PresentationFrames::next(bool decoderEnded, double now) {
  if (nextIndex >= frames.size()) return nullptr;
  // A late last frame is held back while the decoder may still bring a newer one; once it has
  // ended, the frame is handed out, so the clip's final picture is not lost.
  const bool last = nextIndex + 1 == frames.size();
  if (last && !decoderEnded && frames[nextIndex]->ptsSeconds < now - kDueSlackSeconds) {
    return nullptr;
  }
  return frames[nextIndex++];
}

VideoPresentation::VideoPresentation(MediaClock clock)
    : clock_(std::move(clock)),
      timebase_(clock_),
      sink_(timebase_,
            [this](std::function<void()> task) {
              post([task = std::move(task)](VideoPresentation&) { task(); });
            }),
      queue_("zel.video.present") {}

VideoPresentation::~VideoPresentation() = default;

void VideoPresentation::post(Job job) {
  queue_.post([this, job = std::move(job)] { job(*this); });
}

void VideoPresentation::drain() {
  queue_.drain();
}

void VideoPresentation::startRequesting() {
  if (requesting_ || !programDecoder_) return;
  requesting_ = true;
  sink_.requestMediaDataWhenReady([this] { feed(); });
}

void VideoPresentation::stopRequesting() {
  if (!requesting_) return;
  requesting_ = false;
  sink_.stopRequestingMediaData();
}

void VideoPresentation::switchTo(std::shared_ptr<FfmpegVideoDecoder> decoder,
                                 std::shared_ptr<PresentationFrames> frames, double seconds,
                                 double rate, double hostTime) {
  programDecoder_ = std::move(decoder);
  programFrames_ = std::move(frames);
  // The window may have been fed on an earlier turn on program; from 0, all its frames are offered
  // again to the flushed sink.
  programFrames_->nextIndex = 0;
  programFrames_->waitingForCapacity = false;
  sink_.flush();
  videoGeometry_ = programDecoder_->geometry();
  lay();
  // The anchor gives the clip's position at hostTime, and the time since is added: 10 s at rate 1,
  // anchored 0.2 s ago, gives 10.2 s.
  const double t = (clock_() - hostTime) * rate + seconds;
  const double previousRate = timebase_.rate();
  timebase_.setTime(t);
  if (previousRate != rate) timebase_.setRate(rate);
  startRequesting();
  feed();
}

void VideoPresentation::stop(bool removeImage) {
  // Cleared first, so that a feed that still runs later finds no program and ends at once.
  programDecoder_.reset();
  programFrames_.reset();
  stopRequesting();
  timebase_.setRate(0);
  if (removeImage) {
    sink_.flushAndRemoveImage();
  } else {
    sink_.flush();
  }
}

// Also runs for clips that are not on program: their window is filled around the anchor's
// position, ready for a switch, and the timebase is left alone.
void VideoPresentation::reanchor(const std::shared_ptr<FfmpegVideoDecoder>& decoder,
                                 const std::shared_ptr<PresentationFrames>& frames, double seconds,
                                 double rate, double hostTime) {
  frames->fill(*decoder, seconds);
  decoder->requestMoreFrames();
  if (decoder != programDecoder_) return;
  const double t = seconds + (clock_() - hostTime) * rate;
  const double previousRate = timebase_.rate();
  // Small drift is tolerated to avoid visible jumps: against an anchor at 5.000 a timebase at
  // 5.006 runs on, one at 5.020 is set.
  if (previousRate != rate || std::abs(timebase_.time() - t) > kDriftSeconds) {
    timebase_.setTime(t);
    if (previousRate != rate) timebase_.setRate(rate);
  }
  // Feeding had stopped with the window full and nothing left to hand over; the fill above has
  // since made room and brought unfed frames.
  if (frames->waitingForCapacity && frames->nextIndex < frames->frames.size()) {
    frames->waitingForCapacity = false;
    startRequesting();
    feed();
  }
}

// Unlike stop, this neither flushes the sink nor halts the timebase.
void VideoPresentation::dropProgram() {
  programDecoder_.reset();
  programFrames_.reset();
  stopRequesting();
}

void VideoPresentation::feed() {
  if (!programDecoder_ || !programFrames_) {
    stopRequesting();
    return;
  }
  // Read once, so that filling and handing out judge lateness by the same time.
  const double now = timebase_.time();
  programFrames_->fill(*programDecoder_, now);
  while (sink_.isReadyForMoreMediaData()) {
    SharedVideoFrame frame = programFrames_->next(programDecoder_->hasEnded(), now);
    if (!frame) {
      programFrames_->waitingForCapacity =
          programFrames_->frames.size() == PresentationFrames::kMaxFrames;
      stopRequesting();
      break;
    }
    sink_.enqueue(std::move(frame));
  }
  programDecoder_->requestMoreFrames();
}

void VideoPresentation::frameArrived(const FfmpegVideoDecoder* decoder) {
  // The pointer is only compared until it matches, so a late notice from a replaced decoder is
  // ignored without touching it.
  if (decoder == nullptr || decoder != programDecoder_.get()) return;
  // A clip put on program while still opening was laid out with the default
  // geometry; its own is known by its first frame.
  if (const FfmpegVideoGeometry geometry = decoder->geometry(); !(geometry == videoGeometry_)) {
    videoGeometry_ = geometry;
    lay();
  }
  startRequesting();
  feed();
}

void VideoPresentation::setViewport(const VideoRect& viewport) {
  videoViewport_ = viewport;
  lay();
}

void VideoPresentation::setFill(bool fill) {
  presentationFill_ = fill;
  lay();
}

// Has to run after each change of its three inputs: geometry, viewport and fill.
void VideoPresentation::lay() {
  sink_.setLayout(videoGeometry_.displayRect(videoViewport_, presentationFill_));
}

void PresentationLink::post(VideoPresentation::Job job) {
  std::lock_guard guard(mutex_);
  if (target_ != nullptr) target_->post(std::move(job));
}

// post holds the same lock while it uses the target, so once this returns no post is still
// reaching it, and later jobs are dropped.
void PresentationLink::detach() {
  std::lock_guard guard(mutex_);
  target_ = nullptr;
}

}  // namespace zel
