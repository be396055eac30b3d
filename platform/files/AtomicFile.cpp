#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"

namespace zel::platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::string_view kTemporaryMark = ".zel-write-";

// Ours: ".zel-write-<pid>-<n>", or ".<name>.zel-write-<pid>-<n>" as earlier
// builds named them.
bool isTemporaryName(std::string_view name) {
  return name.starts_with('.') && name.find(kTemporaryMark) != std::string_view::npos;
}

// A fresh file in `folder`, never an existing name or a link, locked while it
// is written so no sweep takes it; -1 with errno set.
int createTemporary(int folder, unsigned mode, std::string& temporary) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary =
        std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string folderOf(const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int replaceFileAt(int folder, const std::string& name, std::string_view bytes, unsigned mode) {
  // What killed writers left here goes first: a listing of the folder, far
  // cheaper than the flush that follows.
  sweepFileLeftoversAt(folder, isTemporaryName);
  std::string temporary;
  const int fd = createTemporary(folder, mode, temporary);
  if (fd < 0) return errno;
  // Every byte on the device before the rename, not after it.
  int error = writeSyncAndClose(fd, bytes);
  if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return error;
  }
  // The rename is durable only once the folder is flushed; the new file is in
  // place either way, so a failure here is no failed write.
  ::fsync(folder);
  return 0;
}

int replaceFile(const std::string& path, std::string_view bytes) {
  std::string name;
  const std::string folderPath = folderOf(path, name);
  if (name.empty()) return EISDIR;
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  // A file replaced keeps its permissions, as an edit in place would.
  struct stat old {};
  const unsigned mode = ::fstatat(folder, name.c_str(), &old, 0) == 0 ? (old.st_mode & 07777) : 0666;
  const int error = replaceFileAt(folder, name, bytes, mode);
  ::close(folder);
  return error;
}

std::string systemErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace zel::platform
