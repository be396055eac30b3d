#pragma once

// One local media file opened for FFmpeg through our own I/O context. The
// file is opened with open(2) and only regular files are taken; FFmpeg is
// allowed the file protocol alone, so a path or a file's contents can never
// make it reach a network or run another protocol. A stop token, when given,
// interrupts FFmpeg's reads and searches (they fail with AVERROR_EXIT). One
// thread at a time.

#include <string>
#include <stop_token>

#include "platform/media/MediaStatus.h"

struct AVFormatContext;
struct AVIOContext;

namespace zel::platform {

class MediaInput {
 public:
  MediaInput();
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // Opens the file and reads its container header.
  MediaStatus open(const std::string& path, std::stop_token stop = {});
  // Reads the packets' stream information (codecs, durations).
  MediaStatus findStreamInfo();

  // Null before a successful open.
  AVFormatContext* format() const { return format_; }
  bool stopRequested() const { return stop_.stop_requested(); }

 private:
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  static int interrupted(void* opaque);

  int fd_ = -1;
  std::stop_token stop_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace zel::platform
