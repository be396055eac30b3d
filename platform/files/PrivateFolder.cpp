#include "platform/files/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

bool modeAllowed(mode_t mode, bool last) {
  if (last) return (mode & 0777) == 0700;
  return (mode & 0700) == 0700 && (mode & 0022) == 0;
}

// The folder `name` in `parent`, made (0700) when missing; -1 when it is a
// link, no folder, someone else's, or open to others.
int openLevel(int parent, const char* name, bool last) {
  const bool made = mkdirat(parent, name, 0700) == 0;
  if (!made && errno != EEXIST) return -1;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  bool ok = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
  // The umask may have taken bits from a folder just made; only such a one is set.
  if (ok && made && (status.st_mode & 0777) != 0700) {
    ok = fchmod(fd, 0700) == 0;
    status.st_mode = (status.st_mode & ~0777) | 0700;
  }
  if (!ok || !modeAllowed(status.st_mode, last)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool makePrivateFolder(const std::string& root, const std::string& below) {
  std::vector<std::string> levels;
  for (const fs::path& level : fs::path(below).lexically_normal()) {
    std::string name = level.string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "/" || name == "." || name == "..") return false;
    levels.push_back(std::move(name));
  }
  if (root.empty() || levels.empty()) return false;
  std::error_code ignored;
  fs::create_directories(root, ignored);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < levels.size() && fd >= 0; ++i) {
    const int next = openLevel(fd, levels[i].c_str(), i + 1 == levels.size());
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace zel::platform
