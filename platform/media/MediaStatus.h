#pragma once

// The outcome of one FFmpeg step, shared by the media readers and writers.

#include <string>

namespace zel::platform {

// 0, or FFmpeg's negative status and the call that returned it.
struct MediaStatus {
  int code = 0;
  const char* call = "";
  bool ok() const { return code == 0; }
  // The input has ended.
  bool atEnd() const;
};

// FFmpeg's own words for a status, e.g. "Invalid data found when processing input".
std::string mediaStatusMessage(int code);

// True for a status that carries a system error number (an I/O failure, no
// memory) rather than one of FFmpeg's own verdicts on the data.
bool isSystemError(int code);

// FFmpeg writes its own diagnostics to stderr; our callers report failures
// themselves. Any thread; once per process.
void quietFfmpegLog();

}  // namespace zel::platform
