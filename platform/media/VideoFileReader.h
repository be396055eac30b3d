#pragma once

// Reads the first video stream of a local file (never cover art) through
// FFmpeg: its natural size, display transform, frame rate and time range, and
// its pictures as decoded YUV frames from a seek point on. The file is opened
// as a MediaInput (file protocol only). Shared by every reader of video
// pictures. One thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/media/MediaInput.h"

struct AVFrame;
struct SwsContext;

namespace zel::platform {

// One decoded picture: a reference to the decoder's own YUV frame, so keeping
// it copies no pixels. Move only.
class VideoFrame {
 public:
  VideoFrame();
  ~VideoFrame();
  VideoFrame(VideoFrame&& other) noexcept;
  VideoFrame& operator=(VideoFrame&& other) noexcept;
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  bool empty() const;
  int width() const;
  int height() const;
  const AVFrame* raw() const { return frame_; }

  double ptsSeconds = 0;
  // As the file states it; not a number when it states none.
  double durationSeconds = 0;

 private:
  friend class VideoFileReader;
  AVFrame* frame_ = nullptr;
};

// What the container says of the stream. Times are clip times: seconds from
// the stream's start, so a file whose timestamps start late (MPEG-TS, a clip
// cut from a longer one) reads like one that starts at 0. Not a number where
// the file does not say.
struct VideoStreamInfo {
  int width = 0;
  int height = 0;
  // The display transform (a, b, c, d, tx, ty) in the container's own
  // convention: x' = a x + c y + tx, y' = b x + d y + ty, y pointing down.
  // It includes the sample aspect ratio: an anamorphic picture's stored x is
  // scaled by it before the file's rotation.
  std::array<double, 6> transform{1, 0, 0, 1, 0, 0};
  double frameRate = 0;  // 0 when unknown
  // One over the stream's base frame rate; not a number when unknown.
  double minFrameDurationSeconds = 0;
  // Where clip time 0 lies in the file's own time.
  double originSeconds = 0;
  double lengthSeconds = 0;
};

class VideoFileReader {
 public:
  VideoFileReader();
  ~VideoFileReader();
  VideoFileReader(const VideoFileReader&) = delete;
  VideoFileReader& operator=(const VideoFileReader&) = delete;

  // Opens the file and reads its streams' parameters. A stop requested
  // through `stop` (any thread) interrupts this and every later read.
  MediaStatus open(const std::string& path, std::stop_token stop = {});
  // Picks the first video stream that is not an attached picture and fills
  // info(); false when there is none.
  bool findVideoStream();
  const VideoStreamInfo& info() const { return info_; }
  // Opens the stream's decoder.
  MediaStatus openDecoder();
  // Moves to a key frame at or before `seconds`, whatever the container's
  // own seek lands on, so the pictures from `seconds` on all decode.
  MediaStatus seek(double seconds);
  // The next picture in presentation order; AVERROR_EOF (as code) at the end.
  // Damaged packets are skipped.
  MediaStatus readFrame(VideoFrame& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
  VideoStreamInfo info_;
};

// Converts a picture to 32-bit RGB (0xffRRGGBB words) at its own size; keeps
// its scaler between calls. One thread at a time.
class VideoFrameConverter {
 public:
  VideoFrameConverter();
  ~VideoFrameConverter();
  VideoFrameConverter(const VideoFrameConverter&) = delete;
  VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

  // `pixels` holds height rows of `strideBytes` each, at least width * 4.
  bool toRgb32(const VideoFrame& frame, uint8_t* pixels, int strideBytes);
  // The same, scaled to `width` x `height`.
  bool toRgb32(const VideoFrame& frame, uint8_t* pixels, int strideBytes, int width, int height);

 private:
  SwsContext* scaler_ = nullptr;
};

}  // namespace zel::platform
