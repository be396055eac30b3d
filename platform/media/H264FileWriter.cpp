/*
 * Encodes BGRX pictures as H.264 and writes them into an MP4 file. open() sets up the encoder
 * before the file, because the stream's parameters are copied from the opened encoder. Each
 * writeFrame() converts one picture, numbers it, sends it and moves finished packets to the file;
 * finish() flushes the encoder, then writes the trailer and closes the file. The frame number is
 * the only clock: time follows from the count of pictures, not from when they arrive.
 */
#include "platform/media/H264FileWriter.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zel::platform {

struct H264FileWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  int64_t nextFrame = 0;
  bool headerWritten = false;

  // Also cleans up after a failed open() or a missing finish(). Freeing the format context does
  // not close its file, so that is done first, if it is still open.
  ~State() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  MediaStatus openEncoder(const H264Settings& settings) {
    // Asked for by name, so an FFmpeg built without libx264 fails here and no other H.264 encoder
    // steps in.
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (encoder == nullptr) return {AVERROR_ENCODER_NOT_FOUND, "avcodec_find_encoder_by_name"};
    codec = avcodec_alloc_context3(encoder);
    packet = av_packet_alloc();
    if (codec == nullptr || packet == nullptr) return {AVERROR(ENOMEM), "avcodec_alloc_context3"};
    codec->width = settings.width;
    codec->height = settings.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so timestamps are plain frame numbers: at 30 frames per second, frame
    // 90 is shown at 3 s.
    codec->time_base = {1, settings.framesPerSecond};
    codec->framerate = {settings.framesPerSecond, 1};
    codec->bit_rate = settings.bitRate;
    codec->gop_size = settings.keyInterval;
    codec->keyint_min = settings.keyInterval;
    codec->max_b_frames = 0;
    // MP4 keeps the codec's parameter sets in its header and not in the packets. The flag must be
    // set before the encoder opens, as openFile() copies the resulting extradata.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Flat frames need no search effort; the build should stay short.
    av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
    if (const int opened = avcodec_open2(codec, encoder, nullptr); opened < 0) return {opened, "avcodec_open2"};
    // Both sizes are equal: only the pixel format changes.
    scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR0, settings.width, settings.height,
                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) return {AVERROR(EINVAL), "sws_getContext"};
    return {};
  }

  MediaStatus openFile(const std::string& path) {
    if (const int made = avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr); made < 0) {
      return {made, "avformat_alloc_output_context2"};
    }
    stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr) return {AVERROR(ENOMEM), "avformat_new_stream"};
    // Only a wish: avformat_write_header may choose another time base, which is why drain()
    // rescales.
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, codec); copied < 0) {
      return {copied, "avcodec_parameters_from_context"};
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // With the prefix, a path that contains a colon is not read as a protocol name.
    const int opened = avio_open2(&format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    // avio_open2 leaves unused options in the dictionary, so it is freed on success and failure
    // alike.
    av_dict_free(&options);
    if (opened < 0) return {opened, "avio_open2"};
    if (const int written = avformat_write_header(format, nullptr); written < 0) {
      return {written, "avformat_write_header"};
    }
    headerWritten = true;
    return {};
  }

  // Moves every packet the encoder has made into the file, one frame long each.
  MediaStatus drain() {
    for (;;) {
      const int received = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another frame first, EOF that its flush is complete; both
      // end the drain normally.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
      if (received < 0) return {received, "avcodec_receive_packet"};
      // Set before the rescale, which converts the duration along with the timestamps. With a
      // stream time base of 1/15360 and 30 frames per second, 1 becomes 512.
      packet->duration = 1;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's reference and leaves it blank, so the same packet serves the next
      // round without an unref.
      if (const int written = av_interleaved_write_frame(format, packet); written < 0) {
        return {written, "av_interleaved_write_frame"};
      }
    }
  }
};

H264FileWriter::H264FileWriter() : state_(std::make_unique<State>()) {
  quietFfmpegLog();
}
H264FileWriter::~H264FileWriter() = default;

MediaStatus H264FileWriter::open(const std::string& path, const H264Settings& settings) {
  if (MediaStatus status = state_->openEncoder(settings); !status.ok()) return status;
  return state_->openFile(path);
}

MediaStatus H264FileWriter::writeFrame(const uint8_t* pixels, int bytesPerRow) {
  State& s = *state_;
  // A new frame for each picture, as the encoder may keep a reference to the last one's buffers;
  // the free below drops only ours.
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) return {AVERROR(ENOMEM), "av_frame_get_buffer"};
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = s.codec->width;
  frame->height = s.codec->height;
  MediaStatus status;
  if (const int made = av_frame_get_buffer(frame, 0); made < 0) {
    status = {made, "av_frame_get_buffer"};
  } else {
    const uint8_t* const planes[1] = {pixels};
    const int strides[1] = {bytesPerRow};
    sws_scale(s.scaler, planes, strides, 0, s.codec->height, frame->data, frame->linesize);
    frame->pts = s.nextFrame++;
    const int sent = avcodec_send_frame(s.codec, frame);
    // Draining after each frame keeps the encoder ready to accept the next.
    status = sent < 0 ? MediaStatus{sent, "avcodec_send_frame"} : s.drain();
  }
  av_frame_free(&frame);
  return status;
}

MediaStatus H264FileWriter::finish() {
  State& s = *state_;
  // A null frame starts the flush, so the drain that follows runs to EOF. The trailer must wait
  // for it, as it indexes the packets written.
  if (const int sent = avcodec_send_frame(s.codec, nullptr); sent < 0) return {sent, "avcodec_send_frame"};
  if (MediaStatus status = s.drain(); !status.ok()) return status;
  if (const int written = av_write_trailer(s.format); written < 0) return {written, "av_write_trailer"};
  // Closing flushes the last buffered bytes, so a late write error shows up here. It also nulls
  // `pb`, which keeps the destructor from closing it again.
  if (const int closed = avio_closep(&s.format->pb); closed < 0) return {closed, "avio_closep"};
  return {};
}

}  // namespace zel::platform
