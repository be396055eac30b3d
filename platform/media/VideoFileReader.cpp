#include "platform/media/VideoFileReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/media/MediaDecoder.h"

namespace zel::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kDecoderThreads = 2;
// How far before its target a seek tries first when the container's own
// seek lands after it (MPEG-TS and MPEG-PS search by time stamps, not key
// frames); each further try goes back twice as far.
constexpr double kFirstStepBackSeconds = 0.5;
// Time stamps in binary fractions: a key frame at its target may read a hair after it.
constexpr double kSeekSlackSeconds = 1e-6;

double frameRateOf(const AVStream* stream) {
  for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return av_q2d(rate);
  }
  return 0;
}

// Anamorphic pixels are shown wider or narrower than they are stored: the
// sample aspect ratio scales the stored x before the display matrix turns
// the picture, so a rotation stays as the file states it.
std::array<double, 6> withSampleAspect(std::array<double, 6> transform, AVRational sampleAspect) {
  if (sampleAspect.num <= 0 || sampleAspect.den <= 0) return transform;
  const double ratio = av_q2d(sampleAspect);
  transform[0] *= ratio;
  transform[1] *= ratio;
  return transform;
}

}  // namespace

VideoFrame::VideoFrame() = default;
VideoFrame::~VideoFrame() {
  av_frame_free(&frame_);
}
VideoFrame::VideoFrame(VideoFrame&& other) noexcept
    : ptsSeconds(other.ptsSeconds),
      durationSeconds(other.durationSeconds),
      frame_(std::exchange(other.frame_, nullptr)) {}
VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
  if (this != &other) {
    av_frame_free(&frame_);
    frame_ = std::exchange(other.frame_, nullptr);
    ptsSeconds = other.ptsSeconds;
    durationSeconds = other.durationSeconds;
  }
  return *this;
}
bool VideoFrame::empty() const {
  return frame_ == nullptr;
}
int VideoFrame::width() const {
  return frame_ == nullptr ? 0 : frame_->width;
}
int VideoFrame::height() const {
  return frame_ == nullptr ? 0 : frame_->height;
}

struct VideoFileReader::State {
  MediaInput input;
  MediaDecoder decoder;
  AVStream* stream = nullptr;
  int64_t origin = 0;  // clip time 0 in the stream's time base

  // A clip time in the stream's time base, so that clip times read back
  // from it come out as exactly as the file states them.
  int64_t fileUnits(double clipSeconds) const {
    const double units = std::floor(clipSeconds / av_q2d(stream->time_base));
    return origin + static_cast<int64_t>(std::clamp(units, -9.0e18, 9.0e18));
  }
  // Moves the input to the last key frame at or before `target` as the
  // container finds it; false when it cannot seek there.
  bool containerSeek(int64_t target) {
    return av_seek_frame(input.format(), stream->index, target, AVSEEK_FLAG_BACKWARD) >= 0;
  }
};

VideoFileReader::VideoFileReader() : state_(std::make_unique<State>()) {}
VideoFileReader::~VideoFileReader() = default;

MediaStatus VideoFileReader::open(const std::string& path, std::stop_token stop) {
  if (MediaStatus status = state_->input.open(path, std::move(stop)); !status.ok()) return status;
  return state_->input.findStreamInfo();
}

bool VideoFileReader::findVideoStream() {
  AVFormatContext* format = state_->input.format();
  if (format == nullptr) return false;
  state_->stream = firstStream(format, true);
  const AVStream* stream = state_->stream;
  if (stream == nullptr) return false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.transform = withSampleAspect(displayTransform(stream),
                                     av_guess_sample_aspect_ratio(format, state_->stream, nullptr));
  info_.frameRate = frameRateOf(stream);
  const AVRational base = stream->r_frame_rate;
  info_.minFrameDurationSeconds = base.num > 0 && base.den > 0 ? av_q2d(av_inv_q(base)) : kNaN;
  const StreamSpan span = streamSpan(format, stream);
  state_->origin = span.start;
  info_.originSeconds = span.startSeconds;
  info_.lengthSeconds = span.lengthSeconds;
  return true;
}

MediaStatus VideoFileReader::openDecoder() {
  State& s = *state_;
  if (s.stream == nullptr) return {AVERROR_STREAM_NOT_FOUND, "av_find_best_stream"};
  return s.decoder.open(s.stream,
                        {.threads = kDecoderThreads, .sliceThreads = true, .skipDamage = true});
}

MediaStatus VideoFileReader::seek(double at) {
  State& s = *state_;
  if (!s.decoder.opened() || !std::isfinite(at)) return {AVERROR(EINVAL), "av_seek_frame"};
  const double target = info_.originSeconds + at;
  for (double back = 0;; back = back > 0 ? back * 2 : kFirstStepBackSeconds) {
    const bool fromStart = at - back <= 0;
    // A file that cannot seek is read from where it stands; at the start it
    // holds the same pictures.
    if (!s.containerSeek(fromStart ? s.origin : s.fileUnits(at - back))) return {};
    s.decoder.restart();
    double keySeconds = kNaN;
    if (MediaStatus status = s.decoder.holdKeyFrame(s.input.format(), keySeconds); !status.ok())
      return status;
    if (fromStart || keySeconds <= target + kSeekSlackSeconds) return {};
  }
}

MediaStatus VideoFileReader::readFrame(VideoFrame& out) {
  State& s = *state_;
  if (!s.decoder.opened()) return {AVERROR(EINVAL), "avcodec_receive_frame"};
  for (;;) {
    const int received = s.decoder.receive();
    if (received == 0) {
      out = VideoFrame();
      out.frame_ = av_frame_alloc();
      if (out.frame_ == nullptr) return {AVERROR(ENOMEM), "av_frame_alloc"};
      av_frame_move_ref(out.frame_, s.decoder.frame());
      const int64_t time = out.frame_->best_effort_timestamp;
      out.ptsSeconds =
          time == AV_NOPTS_VALUE ? kNaN : mediaSeconds(time - s.origin, s.stream->time_base);
      out.durationSeconds = out.frame_->pkt_duration > 0
                                ? mediaSeconds(out.frame_->pkt_duration, s.stream->time_base)
                                : kNaN;
      // A picture without a time cannot be placed on the timeline.
      if (std::isfinite(out.ptsSeconds)) return {};
      out = VideoFrame();
      continue;
    }
    if (received == AVERROR_EOF) return {AVERROR_EOF, "avcodec_receive_frame"};
    if (received == AVERROR(EAGAIN)) {
      if (s.decoder.inputDone()) return {AVERROR_EOF, "avcodec_receive_frame"};
      if (MediaStatus status = s.decoder.feed(s.input.format()); !status.ok()) return status;
      continue;
    }
    if (received != AVERROR_INVALIDDATA) return {received, "avcodec_receive_frame"};
  }
}

VideoFrameConverter::VideoFrameConverter() = default;
VideoFrameConverter::~VideoFrameConverter() {
  sws_freeContext(scaler_);
}

bool VideoFrameConverter::toRgb32(const VideoFrame& frame, uint8_t* pixels, int strideBytes) {
  return toRgb32(frame, pixels, strideBytes, frame.width(), frame.height());
}

bool VideoFrameConverter::toRgb32(const VideoFrame& frame, uint8_t* pixels, int strideBytes,
                                  int width, int height) {
  const AVFrame* raw = frame.raw();
  if (raw == nullptr || raw->width <= 0 || raw->height <= 0 || width <= 0 || height <= 0 ||
      strideBytes < width * 4) {
    return false;
  }
  scaler_ = sws_getCachedContext(scaler_, raw->width, raw->height,
                                 static_cast<AVPixelFormat>(raw->format), width, height,
                                 AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
  int strides[4] = {strideBytes, 0, 0, 0};
  return sws_scale(scaler_, raw->data, raw->linesize, 0, raw->height, planes, strides) == height;
}

}  // namespace zel::platform
