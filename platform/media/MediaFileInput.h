#pragma once

// A local media file opened for FFmpeg: the file is opened with open(2) and
// fed to FFmpeg through our own I/O context, and any file FFmpeg opens by
// itself is limited to the file protocol, so a path can never make FFmpeg
// reach a network or run another protocol. The audio and video readers share
// it. One thread at a time.

#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace zel::platform {

// The outcome of one step: 0, or FFmpeg's negative status and the call that
// returned it.
struct MediaStatus {
  int code = 0;
  const char* call = "";
  bool ok() const { return code == 0; }
  // The input has ended.
  bool atEnd() const;
};

// FFmpeg's own words for a status, e.g. "Invalid data found when processing input".
std::string mediaStatusMessage(int code);

class MediaFileInput {
 public:
  MediaFileInput();
  ~MediaFileInput();
  MediaFileInput(const MediaFileInput&) = delete;
  MediaFileInput& operator=(const MediaFileInput&) = delete;

  // Opens the file and reads its container header.
  MediaStatus open(const std::string& path);
  // Reads ahead as far as needed to know every stream's parameters.
  MediaStatus readStreamInfo();
  // The open container; null before a successful open.
  AVFormatContext* format() const { return format_; }

 private:
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace zel::platform
