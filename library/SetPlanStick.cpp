// The plan's copy on a rekordbox stick, PIONEER/ZEL/setplan.txt. A stick is
// outside input: links planted on it are never written through, and what is
// read from it is bounded.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "library/PathResolver.h"
#include "library/SetPlan.h"
#include "library/rekordbox/WholeFile.h"
#include "platform/files/RegularFile.h"

namespace zel {
namespace {

constexpr const char* kStickFileName = "setplan.txt";

bool fail(std::string* error, const char* sentence) {
  if (error) *error = sentence;
  return false;
}

// Opens root/PIONEER/ZEL one level at a time, making ZEL when missing, and
// refuses a link at either level: writing through one could put the copy, or
// replace a file, anywhere the link points.
int openStickFolder(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const char* level : {"PIONEER", "ZEL"}) {
    if (fd < 0) return -1;
    if (::mkdirat(fd, level, 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    const int next = ::openat(fd, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// A fresh private file in the folder, never an existing name or a link.
int createTemporary(int folder, std::string& name) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".setplan-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Written and flushed to the device before it replaces the old copy, so a
// stick pulled midway keeps the old copy whole.
bool writeAndReplace(int folder, int fd, const std::string& name, const std::string& bytes) {
  bool ok = platform::writeAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 0;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder, name.c_str(), folder, kStickFileName) == 0;
  if (!ok) {
    ::unlinkat(folder, name.c_str(), 0);
    return false;
  }
  ::fsync(folder);
  return true;
}

// The whole plan file, or the empty plan text for anything that is not a
// regular file of a sane size (a FIFO or device would stall the read).
std::string readPlanFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (readWholeFile(path, bytes, kSetPlanFileLimit) != WholeFileStatus::Ok) return emptySetPlanText();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool readSetPlanSidecar(const std::string& root, std::string* out) {
  if (!out) return false;
  const std::string trimmed = trimTrailingSeparators(root);
  *out = trimmed.empty() ? emptySetPlanText() : readPlanFile(trimmed + "/" + kSetPlanStickFile);
  return true;
}

bool SetPlan::writeToUsbRoot(const std::string& root, std::string* error) const {
  const std::string trimmed = trimTrailingSeparators(root);
  if (trimmed.empty() || !isRegularFile(trimmed + "/PIONEER/rekordbox/export.pdb")) return false;
  const int folder = openStickFolder(trimmed);
  if (folder < 0) return fail(error, "Could not create PIONEER/ZEL on the stick.");
  std::string name;
  const int fd = createTemporary(folder, name);
  if (fd < 0) {
    ::close(folder);
    return fail(error, "Could not write Set Plan to the stick.");
  }
  const bool written = writeAndReplace(folder, fd, name, usbText());
  ::close(folder);
  return written;
}

bool SetPlan::mergeFromUsbRoot(const std::string& root, std::string* error) {
  std::string text;
  readSetPlanSidecar(root, &text);
  return mergeText(text, error);
}

bool SetPlan::mergeFile(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  return mergeText(readPlanFile(path), error);
}

}  // namespace zel
