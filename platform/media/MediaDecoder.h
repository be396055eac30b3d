#pragma once

// The decoding half shared by the media readers: one stream's decoder with
// its packet and frame, fed from an opened input packet by packet; and the
// stream facts both readers take from FFmpeg. One thread at a time.

#include <array>
#include <cstdint>
#include <functional>

#include "platform/media/MediaStatus.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVRational;
struct AVStream;

namespace zel::platform {

class MediaDecoder {
 public:
  MediaDecoder() = default;
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  struct Options {
    int threads = 0;            // 0: as many as the machine has
    bool sliceThreads = false;  // no frame threading, so no frames of delay
    // A packet the decoder refuses costs its own frame only; otherwise the
    // refusal is the status of the read.
    bool skipDamage = false;
  };
  MediaStatus open(AVStream* stream, Options options);
  // Feeds the decoder one packet of the stream (shown to `onPacket` first);
  // at the end of the input, its flush.
  MediaStatus feed(AVFormatContext* format,
                   const std::function<void(const AVPacket&)>& onPacket = {});
  // After a seek: drops the stream's packets before its next key frame, which
  // nothing decodes without an earlier one, and keeps that key frame for the
  // next feed. `seconds` is its time (presentation, else decoding); not a
  // number when the input ends first.
  MediaStatus holdKeyFrame(AVFormatContext* format, double& seconds);
  // Receives the next frame into frame(): 0, AVERROR(EAGAIN) for more input,
  // AVERROR_EOF at the end, or the decoder's error. A frame the file gives no
  // time (the last pictures of an MPEG-PS packet group) follows the one
  // before it.
  int receive();
  // Drops what the decoder holds, after a seek.
  void restart();

  bool opened() const { return codec_ != nullptr; }
  bool inputDone() const { return inputDone_; }
  AVFrame* frame() const { return frame_; }
  AVStream* stream() const { return stream_; }

 private:
  AVStream* stream_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool skipDamage_ = false;
  bool inputDone_ = false;
  bool holding_ = false;  // packet_ holds the key frame for the next feed
  // Where a frame without a time goes; FFmpeg's "no time" (INT64_MIN) when unknown.
  int64_t nextTime_ = INT64_MIN;

  void placeInTime();
  int64_t frameLength() const;
};

// Where a stream starts in the file's own time, and how long it lasts from
// there; the length is not a number when the file does not say.
struct StreamSpan {
  int64_t start = 0;  // in the stream's time base
  double startSeconds = 0.0;
  double lengthSeconds = 0.0;
};
StreamSpan streamSpan(AVFormatContext* format, const AVStream* stream);

// The first video (or audio) stream that is not an attached picture (cover
// art); null when there is none.
AVStream* firstStream(AVFormatContext* format, bool video);
// A time in `base` units in seconds; not a number for FFmpeg's "no time".
double mediaSeconds(int64_t value, AVRational base);
// The display transform a, b, c, d, tx, ty of the stream's display matrix;
// the identity when it has none.
std::array<double, 6> displayTransform(const AVStream* stream);

}  // namespace zel::platform
