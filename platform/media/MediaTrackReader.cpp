#include "platform/media/MediaTrackReader.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace zel::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFixed16 = 65536.0;
constexpr size_t kSkipSamplesBytes = 10;  // skip at start, discard at end (both 32-bit), two reasons  // display matrix entries a..ty are 16.16 fixed point

double seconds(int64_t value, AVRational base) {
  return value == AV_NOPTS_VALUE ? kNaN : static_cast<double>(value) * av_q2d(base);
}

AVMediaType mediaType(MediaKind kind) {
  return kind == MediaKind::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
}

}  // namespace

struct MediaTrackReader::State {
  MediaInput input;
  MediaKind kind = MediaKind::audio;
  AVStream* stream = nullptr;
  MediaTrackInfo info;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool inputDone = false;
  double firstPacketSeconds = kNaN;
  int64_t discardedEndSamples = 0;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }

  void readTiming() {
    AVFormatContext* format = input.format();
    const double start = seconds(stream->start_time, stream->time_base);
    info.startSeconds = std::isfinite(start) ? start : 0.0;
    info.fileDurationSeconds = seconds(format->duration, AV_TIME_BASE_Q);
    double length = stream->duration > 0 ? seconds(stream->duration, stream->time_base) : kNaN;
    if (!std::isfinite(length)) length = info.fileDurationSeconds;
    info.endSeconds = info.startSeconds + length;
    info.durationEstimated = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  }

  void readGeometry() {
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    const AVRational rate = stream->avg_frame_rate;
    info.frameRate = rate.den != 0 && rate.num > 0 ? av_q2d(rate) : 0.0;
    size_t size = 0;
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return;
    info.transform = {matrix[0] / kFixed16, matrix[1] / kFixed16, matrix[3] / kFixed16,
                      matrix[4] / kFixed16, matrix[6] / kFixed16, matrix[7] / kFixed16};
  }

  void describe(DecodedFrame& out) const {
    const double base = av_q2d(stream->time_base);
    out.presentationSeconds = seconds(frame->best_effort_timestamp, stream->time_base);
    if (kind == MediaKind::audio) {
      out.empty = frame->nb_samples <= 0 || frame->extended_data == nullptr;
      out.pcm = frame->sample_rate > 0 && frame->format != AV_SAMPLE_FMT_NONE;
      out.statedDurationSeconds =
          out.pcm ? static_cast<double>(frame->nb_samples) / frame->sample_rate : kNaN;
    } else {
      out.empty = frame->data[0] == nullptr && frame->buf[0] == nullptr;
      out.picture = frame->width >= 1 && frame->height >= 1 && frame->data[0] != nullptr;
      out.statedDurationSeconds =
          frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) * base : kNaN;
    }
  }

  // Keeps what the end of the track depends on: where its packets start and
  // how much audio the file asks to drop at the end.
  void notePacket() {
    if (std::isnan(firstPacketSeconds)) firstPacketSeconds = seconds(packet->pts, stream->time_base);
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip != nullptr && size >= kSkipSamplesBytes) discardedEndSamples += AV_RL32(skip + 4);
  }

  // Feeds the decoder one packet of the track; at the end, its flush.
  MediaStatus feed() {
    const int got = av_read_frame(input.format(), packet);
    if (got == AVERROR_EOF) {
      inputDone = true;
      const int flushed = avcodec_send_packet(codec, nullptr);
      return flushed < 0 && flushed != AVERROR_EOF ? MediaStatus{flushed, "avcodec_send_packet"}
                                                   : MediaStatus{};
    }
    if (got < 0) return {got, "av_read_frame"};
    int sent = 0;
    if (packet->stream_index == stream->index) {
      notePacket();
      sent = avcodec_send_packet(codec, packet);
    }
    av_packet_unref(packet);
    return sent < 0 ? MediaStatus{sent, "avcodec_send_packet"} : MediaStatus{};
  }
};

MediaTrackReader::MediaTrackReader() : state_(std::make_unique<State>()) {}
MediaTrackReader::~MediaTrackReader() = default;

MediaStatus MediaTrackReader::open(const std::string& path, std::stop_token stop) {
  if (MediaStatus status = state_->input.open(path, std::move(stop)); !status.ok()) return status;
  return state_->input.findStreamInfo();
}

bool MediaTrackReader::selectTrack(MediaKind kind) {
  State& s = *state_;
  AVFormatContext* format = s.input.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != mediaType(kind)) continue;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    s.kind = kind;
    s.stream = stream;
    s.readTiming();
    if (kind == MediaKind::video) s.readGeometry();
    return true;
  }
  return false;
}

const MediaTrackInfo& MediaTrackReader::info() const {
  return state_->info;
}

MediaStatus MediaTrackReader::startDecoding() {
  State& s = *state_;
  AVFormatContext* format = s.input.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i] != s.stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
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
  s.codec->pkt_timebase = s.stream->time_base;
  s.codec->thread_count = 0;  // as many as the machine has, like the ffmpeg tool
  if (const int opened = avcodec_open2(s.codec, decoder, nullptr); opened < 0) {
    return {opened, "avcodec_open2"};
  }
  return {};
}

MediaStatus MediaTrackReader::next(DecodedFrame& frame, bool& ended) {
  State& s = *state_;
  ended = false;
  for (;;) {
    const int received = avcodec_receive_frame(s.codec, s.frame);
    if (received == 0) {
      frame = DecodedFrame{};
      s.describe(frame);
      av_frame_unref(s.frame);
      return {};
    }
    if (received == AVERROR_EOF) {
      ended = true;
      return {};
    }
    if (received != AVERROR(EAGAIN)) return {received, "avcodec_receive_frame"};
    if (s.inputDone) {
      ended = true;
      return {};
    }
    if (MediaStatus status = s.feed(); !status.ok()) return status;
  }
}

}  // namespace zel::platform

namespace zel::platform {

double MediaTrackReader::declaredEndSeconds() const {
  const State& s = *state_;
  double end = s.info.endSeconds;
  if (s.kind == MediaKind::video) return end;
  if (std::isfinite(s.firstPacketSeconds)) {
    end = std::min(end, s.firstPacketSeconds + (s.info.endSeconds - s.info.startSeconds));
  }
  const int rate = s.stream != nullptr ? s.stream->codecpar->sample_rate : 0;
  return rate > 0 ? end - static_cast<double>(s.discardedEndSamples) / rate : end;
}

}  // namespace zel::platform
