/*
 * Creates locked part files, locks folders and clears out what dead writers left. The lock links
 * the two halves: a flock ends when the last descriptor of its open file closes, so a writer that
 * died no longer holds it and the sweep can take it. The sweep filters by name, then type, owner
 * and age, and tries the lock last.
 */
#include "platform/files/PartFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

// mkostemps needs six X characters directly before the suffix and overwrites them in place.
constexpr char kRandomPart[] = "XXXXXX";

uint64_t leftoverBefore() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - kLeftoverAge).count());
}

// A file or folder of this user's, unchanged for kLeftoverAge; never a link.
bool isStale(const struct stat& status) {
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return false;
  return status.st_uid == geteuid() && modificationNanoseconds(status) < leftoverBefore();
}

// Removes the entry unless someone holds its lock; the lock is held while it
// goes. A folder goes by `path`, a file by its name in `folder`.
void removeUnlocked(int folder, const char* name, const fs::path& path, bool isFolder) {
  // O_NONBLOCK keeps the open from hanging should the name now belong to a FIFO, and O_NOFOLLOW
  // makes it fail on a link.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
  const int fd = openat(folder, name, flags);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    std::error_code ignored;
    if (isFolder) {
      fs::remove_all(path, ignored);
    } else {
      unlinkat(folder, name, 0);
    }
  }
  close(fd);
}

// Sweeps the open `folder`; folders go only when its path is known.
void sweepAt(int folder, const std::string& path, bool (*isLeftover)(std::string_view name)) {
  // closedir closes the descriptor handed to fdopendir, so a duplicate keeps the caller's open.
  const int listed = dup(folder);
  DIR* entries = listed < 0 ? nullptr : fdopendir(listed);
  if (entries == nullptr) {
    if (listed >= 0) close(listed);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    if (!isLeftover(entry->d_name)) continue;
    struct stat status {};
    // The status is the entry's own, not a link target's, so isStale rejects links.
    if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !isStale(status))
      continue;
    const bool isFolder = S_ISDIR(status.st_mode);
    if (isFolder && path.empty()) continue;
    removeUnlocked(folder, entry->d_name, fs::path(path) / entry->d_name, isFolder);
  }
  closedir(entries);
}

}  // namespace

uint64_t modificationNanoseconds(const struct stat& status) {
  // For example, 2 seconds and 5 nanoseconds become 2000000005.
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
    // Without the lock, -1 makes held() false and leaves the destructor nothing to close.
    close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

void syncFolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void sweepLeftovers(const std::string& folder, bool (*isLeftover)(std::string_view name)) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweepAt(fd, folder, isLeftover);
  close(fd);
}

void sweepFileLeftoversAt(int folder, bool (*isLeftover)(std::string_view name)) {
  sweepAt(folder, {}, isLeftover);
}

}  // namespace zel::platform
