/*
 * Gives FFmpeg a local file through two callbacks, one that reads and one that seeks on a
 * descriptor this object owns. open builds the chain in order: descriptor, buffer, I/O context,
 * format context. readStreamInfo needs that chain complete and returns EINVAL without it. A step
 * that fails leaves what was already built in the members, and the destructor releases it.
 */
#include "platform/media/MediaFileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files/RegularFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zel::platform {
namespace {

constexpr int kIoBufferBytes = 65536;

// FFmpeg writes its own diagnostics to stderr; our callers report failures themselves.
void quietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

int readPacket(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    // FFmpeg expects the end of the file as AVERROR_EOF, not as a count of 0.
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file's size and must not move the read position. AVSEEK_FORCE is only
  // a hint that may be added to whence, so it is masked off before lseek sees it.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

bool MediaStatus::atEnd() const {
  return code == AVERROR_EOF;
}

std::string mediaStatusMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaFileInput::MediaFileInput() {
  quietFfmpegLog();
}

MediaFileInput::~MediaFileInput() {
  avformat_close_input(&format_);
  // FFmpeg may have replaced the buffer given at allocation, so it is freed through the context,
  // which does not free it itself.
  if (io_ != nullptr) av_freep(&io_->buffer);
  avio_context_free(&io_);
  if (fd_ >= 0) ::close(fd_);
}

MediaStatus MediaFileInput::open(const std::string& path) {
  int error = 0;
  fd_ = openRegularFile(path, error);
  if (fd_ < 0) return {error == kNotRegularFile ? AVERROR(EINVAL) : AVERROR(error), "open"};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return {AVERROR(ENOMEM), "av_malloc"};
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &fd_, readPacket, nullptr, seekFile);
  if (io_ == nullptr) {
    av_free(buffer);
    return {AVERROR(ENOMEM), "avio_alloc_context"};
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return {AVERROR(ENOMEM), "avformat_alloc_context"};
  format->pb = io_;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&format, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return {opened, "avformat_open_input"};  // it freed the format context
  // Set only on success, so format() stays null after a failed open.
  format_ = format;
  return {};
}

MediaStatus MediaFileInput::readStreamInfo() {
  if (format_ == nullptr) return {AVERROR(EINVAL), "avformat_open_input"};
  const int found = avformat_find_stream_info(format_, nullptr);
  return found < 0 ? MediaStatus{found, "avformat_find_stream_info"} : MediaStatus{};
}

}  // namespace zel::platform
