/*
 * Carries out the disk steps of set saving and exporting with POSIX calls and std::filesystem, and
 * reports failures through error codes. Callers get the current object from setFileSystem(), which
 * follows a global pointer that ScopedSetFileSystem redirects for its lifetime. Publishing a new
 * file tries a hard link first and falls back to the exclusive, synced copy.
 */
#include "sets/SetFileSystem.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/RegularFile.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCopyBytes = size_t{1} << 20;

SetFileSystem gRealFileSystem;
SetFileSystem* gFileSystem = &gRealFileSystem;

// Must run straight after the failing call, since a later call such as close may change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Opens, syncs and closes; for files and folders alike.
void syncPath(const fs::path& path, int flags, std::error_code& error) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) {
    error = lastError();
    return;
  }
  // Success leaves `error` as it was, so callers pass in a clear code.
  if (::fsync(descriptor) != 0) error = lastError();
  ::close(descriptor);
}

// Copies every byte and syncs: 0, or the failing call's errno. A full disk
// reads as ENOSPC here, where the library's copy turns a short copy into EIO.
int copyContents(int in, int out) {
  std::vector<uint8_t> buffer(kCopyBytes);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    // Only the `got` bytes of this read are written; the rest of the buffer may hold older data.
    if (const int failed = platform::writeAll(out, buffer.data(), static_cast<size_t>(got)))
      return failed;
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

}  // namespace

bool SetFileSystem::createFolder(const fs::path& path, std::error_code& error) {
  return fs::create_directory(path, error);
}

bool SetFileSystem::writeFile(const fs::path& path, std::string_view bytes,
                              std::error_code& error) {
  error.clear();
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    error = lastError();
    return false;
  }
  if (const int failed = platform::writeSyncAndClose(descriptor, bytes)) {
    error = {failed, std::generic_category()};
  }
  return !error;
}

void SetFileSystem::rename(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::rename(from, to, error);
}

void SetFileSystem::publishNew(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::create_hard_link(from, to, error);
  // A taken name is final; other link failures go on to the copy.
  if (!error || error == std::errc::file_exists) return;
  // copyNew sets `error` only on failure, so the link's error must go first or a good copy would
  // read as failed.
  error.clear();
  copyNew(from, to, error);
}

void SetFileSystem::copyNew(const fs::path& from, const fs::path& to, std::error_code& error) {
  int failed = 0;
  const int in = platform::openRegularFile(from.string(), failed);
  if (in < 0) {
    error = {failed == platform::kNotRegularFile ? EINVAL : failed, std::generic_category()};
    return;
  }
  // O_EXCL: a name that already exists is never touched.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    error = lastError();
    ::close(in);
    return;
  }
  failed = copyContents(in, out);
  // A late write error can surface at close, but the first failure is the one kept.
  if (::close(out) != 0 && failed == 0) failed = errno;
  ::close(in);
  if (failed == 0) return;
  error = {failed, std::generic_category()};
  std::error_code ignored;
  fs::remove(to, ignored);  // the part-way copy this call made
}

void SetFileSystem::syncFolder(const fs::path& path, std::error_code& error) {
  syncPath(path, O_RDONLY | O_DIRECTORY, error);
}

uint64_t SetFileSystem::freeBytes(const fs::path& folder, std::error_code& error) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) {
    error = lastError();
    return 0;
  }
  // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4,096,000. The multiplication
  // runs in 64 bits.
  return uint64_t{volume.f_bavail} * volume.f_frsize;
}

SetFileSystem& setFileSystem() { return *gFileSystem; }

// Nested swaps must end in reverse order, as each restores the pointer it found.
ScopedSetFileSystem::ScopedSetFileSystem(SetFileSystem& replacement) : previous_(gFileSystem) {
  gFileSystem = &replacement;
}

ScopedSetFileSystem::~ScopedSetFileSystem() { gFileSystem = previous_; }

}  // namespace zel
