#pragma once

// Writes an H.264 video-only MPEG-4 file through libavcodec's libx264 encoder:
// constant frame rate, a key frame every `keyInterval` frames, no B-frames (no
// reordering), every frame lasting one frame so the track ends exactly after
// the last. Frames come in as 32-bit BGRX pixels (QImage's RGB32) and are
// converted to YUV 4:2:0 with libswscale. The output is opened through
// FFmpeg's file protocol only. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/MediaStatus.h"

namespace zel::platform {

struct H264Settings {
  int width = 0;
  int height = 0;
  int framesPerSecond = 30;
  int64_t bitRate = 0;  // average, bit/s
  int keyInterval = 30;
};

class H264FileWriter {
 public:
  H264FileWriter();
  ~H264FileWriter();
  H264FileWriter(const H264FileWriter&) = delete;
  H264FileWriter& operator=(const H264FileWriter&) = delete;

  // Opens the encoder and creates the file. A failure leaves nothing to finish.
  MediaStatus open(const std::string& path, const H264Settings& settings);
  // Encodes the next frame from `width` x `height` BGRX pixels. A status with
  // call "av_frame_get_buffer" means no frame could be allocated.
  MediaStatus writeFrame(const uint8_t* pixels, int bytesPerRow);
  // Drains the encoder and writes the file's index.
  MediaStatus finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zel::platform
