/*
 * Decodes a file's audio stream into interleaved stereo 16-bit samples, pulled piece by piece by
 * the caller. open(), readFormat() and setStereo16Output() must succeed in that order; append() is
 * then called until it succeeds with no frames added. Inside, decodeMore() takes a frame from the
 * decoder, feeds it a packet when it asks for input, and converts the frame onto the caller's
 * vector. At the end of the file the decoder is flushed first and the converter drained after it.
 */
#include "platform/media/AudioFileReader.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/media/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zel::platform {
namespace {

constexpr int kStereo = 2;
constexpr int64_t kMeasureChunkFrames = 65536;

}  // namespace

// Everything one decode holds. `format` is borrowed from `input`, so the destructor leaves it
// alone. FFmpeg's free functions accept null pointers, so a reader whose setup stopped half-way
// can be destroyed too.
struct AudioFileReader::State {
  MediaInput input;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* converter = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  int outChannels = kStereo;  // 1 for mono files, spread to stereo on the way out
  // The input the converter was last built for; convertFrame() compares each frame with these
  // three.
  int inChannels = 0;
  int inFormat = AV_SAMPLE_FMT_NONE;
  int inRate = 0;
  double sampleRate = 0.0;
  int64_t lengthFrames = 0;
  bool inputDone = false;
  bool decoderDone = false;
  // Stays set, so each append() after the end adds 0 frames.
  bool converterDrained = false;
  std::vector<int16_t>* target = nullptr;  // where append() puts the audio
  size_t growSamples = 0;
  // Frames made in the current append() call, not in the whole file.
  int64_t framesMade = 0;

  ~State() {
    swr_free(&converter);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
  }

  // Lengthens `target` by `samples`, reserving first when its capacity is full.
  void lengthen(size_t samples) {
    std::vector<int16_t>& out = *target;
    const size_t needed = out.size() + samples;
    // Reserving here keeps resize() from choosing its own growth. With 1,000,000 samples in a full
    // buffer, 4,096 more and `growSamples` 131,072, the quarter (250,000) wins and 1,254,096 are
    // reserved.
    if (needed > out.capacity()) out.reserve(needed + std::max(growSamples, out.size() / 4));
    out.resize(needed);
  }

  // Converts `count` input samples (nullptr drains the converter) straight
  // onto the end of `target`.
  MediaStatus convert(const uint8_t* const* input, int count) {
    // An upper bound that includes audio the converter still holds from earlier calls; the true
    // count is known only after swr_convert.
    const int room = swr_get_out_samples(converter, count);
    if (room < 0) return {room, "swr_get_out_samples"};
    std::vector<int16_t>& out = *target;
    const size_t at = out.size();
    // Room for two channels even when the converter makes one: the spare half is where the mono
    // samples are spread.
    lengthen(static_cast<size_t>(room) * kStereo);
    // Taken after lengthen(), which may move the buffer.
    auto* output = reinterpret_cast<uint8_t*>(out.data() + at);
    const int made =
        swr_convert(converter, &output, room, const_cast<const uint8_t**>(input), count);
    // Cuts the unused room off again. After a failure this puts `target` back to its size before
    // the call.
    out.resize(at + static_cast<size_t>(std::max(made, 0)) * kStereo);
    if (made < 0) return {made, "swr_convert"};
    if (outChannels == 1) {
      int16_t* mono = out.data() + at;
      // Spreads in place from the last sample to the first, because sample i lands at 2i and 2i +
      // 1, never before i. For a, b, c the writes go to 5 and 4, then 3 and 2, then 1 and 0. Going
      // forwards, a would overwrite b before b was read.
      for (size_t i = static_cast<size_t>(made); i-- > 0;) mono[2 * i + 1] = mono[2 * i] = mono[i];
    }
    framesMade += made;
    return {};
  }

  // Builds the converter for input of this layout, format and rate.
  MediaStatus configure(const AVChannelLayout& layout, AVSampleFormat sampleFormat, int rate) {
    AVChannelLayout in{};
    // Some streams state only a channel count; the default layout for that count is used then,
    // such as stereo for 2.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in, layout.nb_channels);
    } else if (const int copied = av_channel_layout_copy(&in, &layout); copied < 0) {
      return {copied, "av_channel_layout_copy"};
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, outChannels);
    swr_free(&converter);
    const int made =
        swr_alloc_set_opts2(&converter, &out, AV_SAMPLE_FMT_S16, static_cast<int>(sampleRate), &in,
                            sampleFormat, rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (made < 0) return {made, "swr_alloc_set_opts2"};
    if (const int ready = swr_init(converter); ready < 0) return {ready, "swr_init"};
    inChannels = layout.nb_channels;
    inFormat = sampleFormat;
    inRate = rate;
    return {};
  }

  // A stream may change its layout mid-way (an MP3 switching to mono, say):
  // the converter follows each frame. Audio still inside the old one is dropped.
  MediaStatus convertFrame() {
    if (frame->ch_layout.nb_channels != inChannels || frame->format != inFormat ||
        frame->sample_rate != inRate) {
      // A frame without channels or a rate cannot configure a converter. It is passed over as
      // making no audio, and decodeMore() goes on to the next.
      if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) return {};
      MediaStatus status = configure(frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                     frame->sample_rate);
      if (!status.ok()) return status;
    }
    return convert(frame->extended_data, frame->nb_samples);
  }

  // Feeds the decoder one packet of our stream; at the end, its flush.
  MediaStatus feedDecoder() {
    const int got = av_read_frame(format, packet);
    if (got == AVERROR_EOF) {
      inputDone = true;
      // A null packet starts the decoder's flush, so that it hands out the frames it still holds.
      // AVERROR_EOF here means it was flushed already, which is no failure.
      const int flushed = avcodec_send_packet(codec, nullptr);
      return flushed < 0 && flushed != AVERROR_EOF ? MediaStatus{flushed, "avcodec_send_packet"}
                                                   : MediaStatus{};
    }
    if (got < 0) return {got, "av_read_frame"};
    int sent = 0;
    if (packet->stream_index == streamIndex) sent = avcodec_send_packet(codec, packet);
    // The reader's own reference goes whether the packet was sent, refused or belonged to another
    // stream.
    av_packet_unref(packet);
    // A damaged packet costs its own audio only, as with any player.
    if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
      return {sent, "avcodec_send_packet"};
    }
    return {};
  }

  // Decodes until some audio is made or the file has ended.
  MediaStatus decodeMore() {
    // A converted frame may yield nothing while the converter buffers it, so the loop tests the
    // frames made and not the frames decoded.
    while (framesMade == 0 && !converterDrained) {
      if (decoderDone) {
        // Set before draining, so the converter is drained once and the loop ends even if that
        // makes no audio.
        converterDrained = true;
        if (MediaStatus status = convert(nullptr, 0); !status.ok()) return status;
        continue;
      }
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        MediaStatus status = convertFrame();
        av_frame_unref(frame);
        if (!status.ok()) return status;
      } else if (received == AVERROR_EOF) {
        decoderDone = true;
      } else if (received == AVERROR(EAGAIN)) {
        if (MediaStatus status = feedDecoder(); !status.ok()) return status;
      } else if (received != AVERROR_INVALIDDATA) {
        return {received, "avcodec_receive_frame"};
      }
    }
    return {};
  }
};

AudioFileReader::AudioFileReader() : state_(std::make_unique<State>()) {}
AudioFileReader::~AudioFileReader() = default;

MediaStatus AudioFileReader::open(const std::string& path) {
  State& s = *state_;
  const MediaStatus status = s.input.open(path);
  s.format = s.input.format();
  return status;
}

MediaStatus AudioFileReader::readFormat() {
  State& s = *state_;
  if (MediaStatus status = s.input.findStreamInfo(); !status.ok()) return status;
  const AVCodec* decoder = nullptr;
  s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s.streamIndex < 0) return {s.streamIndex, "av_find_best_stream"};
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    // Lets the demuxer drop the other streams early; feedDecoder() still checks the index of each
    // packet.
    if (static_cast<int>(i) != s.streamIndex) s.format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVStream* stream = s.format->streams[s.streamIndex];
  s.codec = avcodec_alloc_context3(decoder);
  if (s.codec == nullptr) return {AVERROR(ENOMEM), "avcodec_alloc_context3"};
  if (const int copied = avcodec_parameters_to_context(s.codec, stream->codecpar); copied < 0) {
    return {copied, "avcodec_parameters_to_context"};
  }
  if (const int opened = avcodec_open2(s.codec, decoder, nullptr); opened < 0)
    return {opened, "avcodec_open2"};
  // The rate becomes a divisor just below and both values set up the converter, so neither may be
  // zero.
  if (s.codec->sample_rate <= 0 || s.codec->ch_layout.nb_channels <= 0)
    return {AVERROR_INVALIDDATA, "avcodec_open2"};
  s.sampleRate = s.codec->sample_rate;
  // An unknown duration is negative in FFmpeg and leaves the length at 0. A duration of 90,000 in
  // units of 1/1000 s at 44,100 Hz gives 3,969,000 frames.
  if (stream->duration > 0) {
    s.lengthFrames =
        av_rescale_q(stream->duration, stream->time_base, AVRational{1, s.codec->sample_rate});
  }
  return {};
}

MediaStatus AudioFileReader::setStereo16Output() {
  State& s = *state_;
  // Mono stays one channel through the converter and convert() then copies each sample to both
  // sides, so no mixing gain applies.
  s.outChannels = s.codec->ch_layout.nb_channels == 1 ? 1 : kStereo;
  if (MediaStatus status =
          s.configure(s.codec->ch_layout, s.codec->sample_fmt, s.codec->sample_rate);
      !status.ok()) {
    return status;
  }
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.packet == nullptr || s.frame == nullptr) return {AVERROR(ENOMEM), "av_frame_alloc"};
  return {};
}

double AudioFileReader::sampleRate() const {
  return state_->sampleRate;
}
int64_t AudioFileReader::lengthFrames() const {
  return state_->lengthFrames;
}

// Adds to `out` without clearing it, and keeps a pointer to it only during the call. A failure
// also reports 0 frames, so the end of the file is 0 frames together with an ok status.
MediaStatus AudioFileReader::append(std::vector<int16_t>& out, int64_t growFrames,
                                    int64_t& framesAdded) {
  State& s = *state_;
  s.target = &out;
  // A negative `growFrames` counts as 0.
  s.growSamples = static_cast<size_t>(std::max<int64_t>(growFrames, 0)) * kStereo;
  s.framesMade = 0;
  const MediaStatus status = s.decodeMore();
  framesAdded = s.framesMade;
  s.target = nullptr;
  return status;
}

// Runs the same decode as a normal read and throws the samples away. After a stop or a decoding
// error `length` holds the frames counted so far with a rate of 0, so its seconds() is 0.
MediaStatus measureDecodedLength(const std::string& path, DecodedLength& length,
                                 std::stop_token stop) {
  length = {};
  AudioFileReader reader;
  MediaStatus status = reader.open(path);
  if (status.ok()) status = reader.readFormat();
  if (status.ok()) status = reader.setStereo16Output();
  if (!status.ok()) return status;
  std::vector<int16_t> piece;
  // Starts at -1 only to enter the loop; 0 is the end mark.
  for (int64_t added = -1; added != 0;) {
    if (stop.stop_requested()) return {AVERROR_EXIT, "measureDecodedLength"};
    // Clearing keeps the capacity, so one buffer serves the whole file.
    piece.clear();
    if (MediaStatus status = reader.append(piece, kMeasureChunkFrames, added); !status.ok())
      return status;
    length.frames += added;
  }
  length.sampleRate = reader.sampleRate();
  return {};
}

}  // namespace zel::platform
