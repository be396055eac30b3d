#include "sets/SetFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zel {
namespace {

namespace fs = std::filesystem;

SetFileSystem gRealFileSystem;
SetFileSystem* gFileSystem = &gRealFileSystem;

std::error_code lastError() { return {errno, std::generic_category()}; }

// Opens, syncs and closes; for files and folders alike.
void syncPath(const fs::path& path, int flags, std::error_code& error) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) {
    error = lastError();
    return;
  }
  if (::fsync(descriptor) != 0) error = lastError();
  ::close(descriptor);
}

}  // namespace

bool SetFileSystem::createFolder(const fs::path& path, std::error_code& error) {
  return fs::create_directory(path, error);
}

bool SetFileSystem::writeFile(const fs::path& path, std::string_view bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  bool ok = true;
  for (size_t written = 0; ok && written < bytes.size();) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    ok = count > 0;
    if (ok) written += static_cast<size_t>(count);
  }
  ok = ok && ::fsync(descriptor) == 0;
  return ::close(descriptor) == 0 && ok;
}

void SetFileSystem::rename(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::rename(from, to, error);
}

void SetFileSystem::publishNew(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::create_hard_link(from, to, error);
  if (!error || error == std::errc::file_exists) return;
  error.clear();
  copyNew(from, to, error);
}

void SetFileSystem::copyNew(const fs::path& from, const fs::path& to, std::error_code& error) {
  if (!fs::copy_file(from, to, fs::copy_options::none, error)) {
    // A copy that failed part-way leaves a file that this call made; a name
    // that already existed is never touched.
    if (error && error != std::errc::file_exists) {
      std::error_code ignored;
      fs::remove(to, ignored);
    }
    return;
  }
  syncPath(to, O_RDONLY, error);
}

void SetFileSystem::syncFolder(const fs::path& path, std::error_code& error) {
  syncPath(path, O_RDONLY | O_DIRECTORY, error);
}

SetFileSystem& setFileSystem() { return *gFileSystem; }

ScopedSetFileSystem::ScopedSetFileSystem(SetFileSystem& replacement) : previous_(gFileSystem) {
  gFileSystem = &replacement;
}

ScopedSetFileSystem::~ScopedSetFileSystem() { gFileSystem = previous_; }

}  // namespace zel
