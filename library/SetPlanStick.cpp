// The plan's copy on a rekordbox stick, PIONEER/ZEL/setplan.txt. A stick is
// outside input: links planted on it are never written through, and what is
// read from it is bounded.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "library/PathResolver.h"
#include "library/SetPlan.h"
#include "library/rekordbox/WholeFile.h"
#include "platform/files/AtomicFile.h"

namespace zel {
namespace {

constexpr const char* kStickFileName = "setplan.txt";

bool fail(std::string* error, const std::string& sentence) {
  if (error) *error = sentence;
  return false;
}

// Opens root/PIONEER/ZEL one level at a time, making ZEL when missing, and
// refuses a link at either level: writing through one could put the copy, or
// replace a file, anywhere the link points. -1 with errno set.
int openStickFolder(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const char* level : {"PIONEER", "ZEL"}) {
    if (fd < 0) return -1;
    if (::mkdirat(fd, level, 0755) != 0 && errno != EEXIST) {
      const int failed = errno;
      ::close(fd);
      errno = failed;
      return -1;
    }
    const int next = ::openat(fd, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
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
  if (folder < 0) {
    return fail(error, "Could not create PIONEER/ZEL on the stick: " +
                           platform::systemErrorText(errno) + ".");
  }
  // The old copy stays whole until the new one is on the device, so a stick
  // pulled midway keeps it.
  const int written = platform::replaceFileAt(folder, kStickFileName, usbText(), 0600);
  ::close(folder);
  if (written == 0) return true;
  return fail(error, "Could not save the Set Plan on the stick: " +
                         platform::systemErrorText(written) + ".");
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
