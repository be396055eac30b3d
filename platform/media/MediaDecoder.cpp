#include "platform/media/MediaDecoder.h"

#include <algorithm>
#include <cerrno>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel::platform {
namespace {

constexpr double kFixed16 = 65536.0;  // display matrix entries a..ty are 16.16 fixed point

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
  const int got = av_read_frame(format, packet_);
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
  return avcodec_receive_frame(codec_, frame_);
}

void MediaDecoder::restart() {
  avcodec_flush_buffers(codec_);
  inputDone_ = false;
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
