#include "platform/files/PartFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kRandomPart[] = "XXXXXX";

uint64_t leftoverBefore() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - kLeftoverAge).count());
}

// Removes the entry unless someone holds its lock; the lock is held while it goes.
void removeUnlocked(const fs::path& path, bool folder) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ignored;
    if (folder) {
      fs::remove_all(path, ignored);
    } else {
      unlink(path.c_str());
    }
  }
  close(fd);
}

}  // namespace

uint64_t modificationNanoseconds(const struct stat& status) {
  return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000ull +
         static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

int createLockedFile(const std::string& prefix, const std::string& suffix, std::string& path) {
  path = prefix + kRandomPart + suffix;
  const int fd = mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

FolderLock::FolderLock(const std::string& folder) {
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

void syncFolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void sweepLeftovers(const std::string& folder, bool (*isLeftover)(std::string_view name)) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  const uint64_t oldest = leftoverBefore();
  for (const fs::directory_entry& entry : entries) {
    if (!isLeftover(entry.path().filename().string())) continue;
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    const bool isFolder = S_ISDIR(status.st_mode);
    if (!isFolder && !S_ISREG(status.st_mode)) continue;
    if (status.st_uid != geteuid() || modificationNanoseconds(status) >= oldest) continue;
    removeUnlocked(entry.path(), isFolder);
  }
}

}  // namespace zel::platform
