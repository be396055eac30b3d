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

bool SetFileSystem::writeFile(const fs::path& path, std::string_view bytes,
                              std::error_code& error) {
  error.clear();
  const auto failed = [&error] {
    if (!error) error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  };
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    failed();
    return false;
  }
  for (size_t written = 0; !error && written < bytes.size();) {
    errno = 0;
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count > 0) {
      written += static_cast<size_t>(count);
    } else {
      failed();
    }
  }
  if (!error && ::fsync(descriptor) != 0) failed();
  if (::close(descriptor) != 0) failed();
  return !error;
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
