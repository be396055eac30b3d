#include "platform/media/MediaDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel::platform {
namespace {

constexpr double kFixed16 = 65536.0;  // display matrix entries a..ty are 16.16 fixed point
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How much of a file's end is read for its last time stamps.
constexpr int64_t kTailBytes = 1 << 20;

}  // namespace

MediaDecoder::~MediaDecoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
}

MediaStatus MediaDecoder::open(AVStream* stream, Options options) {
  stream_ = stream;
  skipDamage_ = options.skipDamage;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return {AVERROR_DECODER_NOT_FOUND, "avcodec_find_decoder"};
  codec_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    return {AVERROR(ENOMEM), "avcodec_alloc_context3"};
  }
  if (const int copied = avcodec_parameters_to_context(codec_, stream->codecpar); copied < 0) {
    return {copied, "avcodec_parameters_to_context"};
  }
  codec_->pkt_timebase = stream->time_base;
  codec_->thread_count = options.threads;
  if (options.sliceThreads) codec_->thread_type = FF_THREAD_SLICE;
  if (const int opened = avcodec_open2(codec_, decoder, nullptr); opened < 0) {
    return {opened, "avcodec_open2"};
  }
  return {};
}

MediaStatus MediaDecoder::feed(AVFormatContext* format,
                               const std::function<void(const AVPacket&)>& onPacket) {
  const int got = holding_ ? 0 : av_read_frame(format, packet_);
  holding_ = false;
  if (got == AVERROR_EOF) {
    inputDone_ = true;
    const int flushed = avcodec_send_packet(codec_, nullptr);
    return flushed < 0 && flushed != AVERROR_EOF ? MediaStatus{flushed, "avcodec_send_packet"}
                                                 : MediaStatus{};
  }
  if (got < 0) return {got, "av_read_frame"};
  int sent = 0;
  if (packet_->stream_index == stream_->index) {
    if (onPacket) onPacket(*packet_);
    sent = avcodec_send_packet(codec_, packet_);
  }
  av_packet_unref(packet_);
  if (sent < 0 && skipDamage_ && (sent == AVERROR_INVALIDDATA || sent == AVERROR(EAGAIN)))
    return {};
  return sent < 0 ? MediaStatus{sent, "avcodec_send_packet"} : MediaStatus{};
}

int MediaDecoder::receive() {
  const int received = avcodec_receive_frame(codec_, frame_);
  if (received == 0) placeInTime();
  return received;
}

void MediaDecoder::placeInTime() {
  int64_t& time = frame_->best_effort_timestamp;
  if (time == AV_NOPTS_VALUE) time = nextTime_;
  const int64_t length = frameLength();
  nextTime_ = time != AV_NOPTS_VALUE && length > 0 ? time + length : AV_NOPTS_VALUE;
}

// In the stream's time base: as the file states it, else by the samples or
// the frame rate; 0 when unknown.
int64_t MediaDecoder::frameLength() const {
  if (frame_->pkt_duration > 0) return frame_->pkt_duration;
  if (frame_->nb_samples > 0 && frame_->sample_rate > 0)
    return av_rescale_q(frame_->nb_samples, AVRational{1, frame_->sample_rate}, stream_->time_base);
  const AVRational rate = stream_->avg_frame_rate;
  return rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream_->time_base) : 0;
}

MediaStatus MediaDecoder::holdKeyFrame(AVFormatContext* format, double& seconds) {
  seconds = std::numeric_limits<double>::quiet_NaN();
  for (;;) {
    const int got = av_read_frame(format, packet_);
    if (got == AVERROR_EOF) return {};
    if (got < 0) return {got, "av_read_frame"};
    if (packet_->stream_index == stream_->index && (packet_->flags & AV_PKT_FLAG_KEY) != 0) {
      const int64_t at = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      seconds = mediaSeconds(at, stream_->time_base);
      holding_ = true;
      return {};
    }
    av_packet_unref(packet_);
  }
}

void MediaDecoder::restart() {
  avcodec_flush_buffers(codec_);
  if (holding_) av_packet_unref(packet_);
  holding_ = false;
  inputDone_ = false;
  nextTime_ = AV_NOPTS_VALUE;
}

AVStream* firstStream(AVFormatContext* format, bool video) {
  const AVMediaType type = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == type &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

double mediaSeconds(int64_t value, AVRational base) {
  return value == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                 : static_cast<double>(value) * av_q2d(base);
}

namespace {

// MPEG-TS and MPEG-PS state no lengths: FFmpeg takes them from the time
// stamps of the last packets and misses pictures whose packets carry no
// presentation time (MPEG-PS stamps one per packet group). Such a picture
// shows no earlier than its decoding time plus the smallest delay seen
// between the two. The stream's end in its time base; AV_NOPTS_VALUE when
// the tail cannot be read. Reads from the start again afterwards.
int64_t endOfLastPackets(AVFormatContext* format, const AVStream* stream) {
  const int64_t size = avio_size(format->pb);
  if (size <= 0) return AV_NOPTS_VALUE;
  if (av_seek_frame(format, -1, std::max<int64_t>(size - kTailBytes, 0), AVSEEK_FLAG_BYTE) < 0)
    return AV_NOPTS_VALUE;
  AVPacket* packet = av_packet_alloc();
  int64_t end = AV_NOPTS_VALUE;
  int64_t lastDecoded = AV_NOPTS_VALUE;
  int64_t smallestDelay = INT64_MAX;
  while (packet != nullptr && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream->index) {
      const int64_t length = std::max<int64_t>(packet->duration, 0);
      if (packet->pts != AV_NOPTS_VALUE) end = std::max(end, packet->pts + length);
      if (packet->dts != AV_NOPTS_VALUE) lastDecoded = std::max(lastDecoded, packet->dts + length);
      if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE)
        smallestDelay = std::min(smallestDelay, std::max<int64_t>(packet->pts - packet->dts, 0));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (lastDecoded != AV_NOPTS_VALUE && smallestDelay != INT64_MAX)
    end = std::max(end, lastDecoded + smallestDelay);
  av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE);
  return end;
}

}  // namespace

// A file whose stream does not state its length: a container that states
// its own (Matroska's segment, a movie with an empty edit first) counts it
// from time 0, where a late stream has not started yet.
StreamSpan streamSpan(AVFormatContext* format, const AVStream* stream) {
  StreamSpan span;
  span.start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  span.startSeconds = mediaSeconds(span.start, stream->time_base);
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_PTS) {
    const int64_t end = endOfLastPackets(format, stream);
    if (end != AV_NOPTS_VALUE && end > span.start) {
      span.lengthSeconds = mediaSeconds(end - span.start, stream->time_base);
      return span;
    }
  }
  span.lengthSeconds =
      stream->duration > 0 ? mediaSeconds(stream->duration, stream->time_base) : kNaN;
  if (std::isfinite(span.lengthSeconds)) return span;
  span.lengthSeconds = mediaSeconds(format->duration, AV_TIME_BASE_Q);
  if (format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM)
    span.lengthSeconds -= std::max(span.startSeconds, 0.0);
  return span;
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

}  // namespace zel::platform
