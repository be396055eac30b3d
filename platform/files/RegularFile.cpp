/*
 * Checks the opened descriptor, not the path, so the file that was tested is the one later read.
 * Errors come back as codes, and a write goes on until the system has taken every byte or a call
 * fails.
 */
#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/AtomicFile.h"

namespace zel::platform {

int openRegularFile(const std::string& path, int& error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = S_ISREG(status.st_mode) ? errno : kNotRegularFile;
    ::close(fd);
    return -1;
  }
  // O_NONBLOCK served the open only; clearing it keeps the other flags.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// A write may take only part: if 4 of 10 bytes go, the next turn starts at byte 4 with 6 left.
int writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // Without this a write that takes nothing would loop for good.
    if (written == 0) return EIO;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

int writeSyncAndClose(int fd, std::string_view bytes) {
  int error = writeAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string openErrorText(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  return systemErrorText(error);
}

}  // namespace zel::platform
