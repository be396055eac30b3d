/*
 * Feeds a local file to FFmpeg through callbacks that receive the MediaInput itself, so they reach
 * both its descriptor and its stop token. A stop is noticed in two places: before each read of the
 * file, and wherever FFmpeg polls the interrupt callback. open stores the token before anything
 * can call back, and findStreamInfo relies on an open that succeeded. The status helpers here turn
 * FFmpeg's codes into text and tell system errors from its own.
 */
#include "platform/media/MediaInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files/RegularFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace zel::platform {
namespace {

constexpr int kIoBufferBytes = 65536;
// av_strerror leaves system errors in this range; FFmpeg's own tags lie far below.
constexpr int kLargestErrno = 4095;

}  // namespace

void quietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

bool MediaStatus::atEnd() const {
  return code == AVERROR_EOF;
}

std::string mediaStatusMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool isSystemError(int code) {
  // AVERROR(ENOENT) is -2 on Linux and passes; AVERROR_EOF and AVERROR_EXIT are large negative
  // tags and do not, so a stopped read is no system error. 0 is not one either.
  return code < 0 && code >= -kLargestErrno;
}

MediaInput::MediaInput() {
  quietFfmpegLog();
}

MediaInput::~MediaInput() {
  avformat_close_input(&format_);
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
  if (fd_ >= 0) ::close(fd_);
}

int MediaInput::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaInput*>(opaque);
  for (;;) {
    // Checked on every turn, so a read broken off by a signal also sees a stop before it is tried
    // again.
    if (self->stop_.stop_requested()) return AVERROR_EXIT;
    const ssize_t got = ::read(self->fd_, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t MediaInput::seek(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<MediaInput*>(opaque)->fd_;
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

int MediaInput::interrupted(void* opaque) {
  return static_cast<MediaInput*>(opaque)->stop_.stop_requested() ? 1 : 0;
}

MediaStatus MediaInput::open(const std::string& path, std::stop_token stop) {
  stop_ = std::move(stop);
  int error = 0;
  fd_ = openRegularFile(path, error);
  if (fd_ < 0) return {error == kNotRegularFile ? AVERROR(EINVAL) : AVERROR(error), "open"};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return {AVERROR(ENOMEM), "av_malloc"};
  // FFmpeg keeps this pointer for its callbacks, so the object must stay at its address; copying
  // is deleted.
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, readPacket, nullptr, seek);
  if (io_ == nullptr) {
    av_free(buffer);
    return {AVERROR(ENOMEM), "avio_alloc_context"};
  }
  format_ = avformat_alloc_context();
  if (format_ == nullptr) return {AVERROR(ENOMEM), "avformat_alloc_context"};
  format_->pb = io_;
  // Set before avformat_open_input, so that reading the header can be interrupted too.
  format_->interrupt_callback = {interrupted, this};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&format_, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return {opened, "avformat_open_input"};  // it freed the format context
  return {};
}

MediaStatus MediaInput::findStreamInfo() {
  // Success may be a positive number, while MediaStatus::ok wants exactly 0, so only a negative
  // result is passed on.
  if (const int found = avformat_find_stream_info(format_, nullptr); found < 0) {
    return {found, "avformat_find_stream_info"};
  }
  return {};
}

}  // namespace zel::platform
