#include "platform/media/VideoFileReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace zel::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFixed16 = 65536.0;
constexpr int kDecoderThreads = 2;

double seconds(int64_t value, AVRational base) {
  return value == AV_NOPTS_VALUE ? kNaN : static_cast<double>(value) * av_q2d(base);
}

std::array<double, 6> displayTransform(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) return {1, 0, 0, 1, 0, 0};
  int32_t m[9];
  std::copy_n(reinterpret_cast<const int32_t*>(data), 9, m);
  return {m[0] / kFixed16, m[1] / kFixed16, m[3] / kFixed16,
          m[4] / kFixed16, m[6] / kFixed16, m[7] / kFixed16};
}

double frameRateOf(const AVStream* stream) {
  for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return av_q2d(rate);
  }
  return 0;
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
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVStream* stream = nullptr;
  bool inputDone = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }

  // Feeds the decoder one packet of our stream; at the end, its flush.
  MediaStatus feed() {
    AVFormatContext* format = input.format();
    const int got = av_read_frame(format, packet);
    if (got == AVERROR_EOF) {
      inputDone = true;
      const int flushed = avcodec_send_packet(codec, nullptr);
      return flushed < 0 && flushed != AVERROR_EOF ? MediaStatus{flushed, "avcodec_send_packet"}
                                                   : MediaStatus{};
    }
    if (got < 0) return {got, "av_read_frame"};
    int sent = 0;
    if (packet->stream_index == stream->index) sent = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    // A damaged packet costs its own picture only.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
      return {sent, "avcodec_send_packet"};
    }
    return {};
  }
};

VideoFileReader::VideoFileReader() : state_(std::make_unique<State>()) {}
VideoFileReader::~VideoFileReader() = default;

MediaStatus VideoFileReader::open(const std::string& path) {
  if (MediaStatus status = state_->input.open(path); !status.ok()) return status;
  return state_->input.findStreamInfo();
}

bool VideoFileReader::findVideoStream() {
  AVFormatContext* format = state_->input.format();
  if (format == nullptr) return false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (!video || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    state_->stream = stream;
    break;
  }
  const AVStream* stream = state_->stream;
  if (stream == nullptr) return false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.transform = displayTransform(stream);
  info_.frameRate = frameRateOf(stream);
  const double start =
      stream->start_time == AV_NOPTS_VALUE ? 0.0 : seconds(stream->start_time, stream->time_base);
  double length = seconds(stream->duration, stream->time_base);
  if (!std::isfinite(length)) length = seconds(format->duration, AVRational{1, AV_TIME_BASE});
  info_.startSeconds = start;
  info_.endSeconds = start + length;
  return true;
}

MediaStatus VideoFileReader::openDecoder() {
  State& s = *state_;
  if (s.stream == nullptr) return {AVERROR_STREAM_NOT_FOUND, "av_find_best_stream"};
  const AVCodec* decoder = avcodec_find_decoder(s.stream->codecpar->codec_id);
  if (decoder == nullptr) return {AVERROR_DECODER_NOT_FOUND, "avcodec_find_decoder"};
  s.codec = avcodec_alloc_context3(decoder);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
    return {AVERROR(ENOMEM), "avcodec_alloc_context3"};
  }
  if (const int copied = avcodec_parameters_to_context(s.codec, s.stream->codecpar); copied < 0) {
    return {copied, "avcodec_parameters_to_context"};
  }
  s.codec->thread_count = kDecoderThreads;
  s.codec->thread_type = FF_THREAD_SLICE;
  if (const int opened = avcodec_open2(s.codec, decoder, nullptr); opened < 0) {
    return {opened, "avcodec_open2"};
  }
  return {};
}

MediaStatus VideoFileReader::seek(double at) {
  State& s = *state_;
  if (s.codec == nullptr || !std::isfinite(at)) return {AVERROR(EINVAL), "av_seek_frame"};
  const double units = at / av_q2d(s.stream->time_base);
  const auto target = static_cast<int64_t>(std::clamp(std::floor(units), -9.0e18, 9.0e18));
  const int moved = av_seek_frame(s.input.format(), s.stream->index, target, AVSEEK_FLAG_BACKWARD);
  // A file that cannot seek is read from its start, which holds the same pictures.
  if (moved >= 0) avcodec_flush_buffers(s.codec);
  s.inputDone = false;
  return {};
}

MediaStatus VideoFileReader::readFrame(VideoFrame& out) {
  State& s = *state_;
  if (s.codec == nullptr) return {AVERROR(EINVAL), "avcodec_receive_frame"};
  for (;;) {
    const int received = avcodec_receive_frame(s.codec, s.frame);
    if (received == 0) {
      out = VideoFrame();
      out.frame_ = av_frame_alloc();
      if (out.frame_ == nullptr) return {AVERROR(ENOMEM), "av_frame_alloc"};
      av_frame_move_ref(out.frame_, s.frame);
      out.ptsSeconds = seconds(out.frame_->best_effort_timestamp, s.stream->time_base);
      out.durationSeconds = out.frame_->pkt_duration > 0
                                ? seconds(out.frame_->pkt_duration, s.stream->time_base)
                                : kNaN;
      // A picture without a time cannot be placed on the timeline.
      if (std::isfinite(out.ptsSeconds)) return {};
      out = VideoFrame();
      continue;
    }
    if (received == AVERROR_EOF) return {AVERROR_EOF, "avcodec_receive_frame"};
    if (received == AVERROR(EAGAIN)) {
      if (s.inputDone) return {AVERROR_EOF, "avcodec_receive_frame"};
      if (MediaStatus status = s.feed(); !status.ok()) return status;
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
  const AVFrame* raw = frame.raw();
  if (raw == nullptr || raw->width <= 0 || raw->height <= 0 || strideBytes < raw->width * 4) {
    return false;
  }
  scaler_ = sws_getCachedContext(scaler_, raw->width, raw->height,
                                 static_cast<AVPixelFormat>(raw->format), raw->width, raw->height,
                                 AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
  int strides[4] = {strideBytes, 0, 0, 0};
  return sws_scale(scaler_, raw->data, raw->linesize, 0, raw->height, planes, strides) ==
         raw->height;
}

}  // namespace zel::platform
