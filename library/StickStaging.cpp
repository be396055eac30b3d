#include "library/StickStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "library/UsbControllerThrottle.h"
#include "platform/volumes/Volumes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kFnvStart = 0x14650fb0739d0383ull;
constexpr int kTempLoadTries = 32;

std::mutex cacheMutex;
std::string cacheDirectory;  // guarded by cacheMutex
PathPredicate removableOverride;
PathPredicate stickBusPredicate = stickSharesAudioController;

uint64_t fnvBytes(uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) hash = (hash ^ byte) * kFnvPrime;
  return hash;
}

uint64_t fnvMix(uint64_t hash, uint64_t value) {
  return (hash ^ value) * kFnvPrime;
}

uint64_t modificationNanoseconds(const struct stat& status) {
  return static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000ull +
         static_cast<uint64_t>(status.st_mtim.tv_nsec);
}

// The folder must be a real folder of this user that nobody else can write into.
bool makePrivateDirectory(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (status.st_uid != geteuid()) return false;
  if ((status.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string defaultCacheDirectory() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/ZEL/usb-audio";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/ZEL/usb-audio";
  return {};
}

// Under cacheMutex.
void ensureCacheDirectoryLocked() {
  if (!cacheDirectory.empty()) return;
  std::string made = defaultCacheDirectory();
  if (!made.empty() && makePrivateDirectory(made)) cacheDirectory = std::move(made);
}

std::string cacheFilePath(const std::string& directory, const std::string& name) {
  return (fs::path(directory) / name).string();
}

bool isCacheHit(const std::string& candidate, const std::string& source) {
  struct stat sourceStatus {};
  struct stat candidateStatus {};
  if (stat(source.c_str(), &sourceStatus) != 0) return false;
  if (lstat(candidate.c_str(), &candidateStatus) != 0 || !S_ISREG(candidateStatus.st_mode)) {
    return false;
  }
  return candidateStatus.st_size == sourceStatus.st_size;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

enum class Pacing { Full, Throttled };

size_t chunkBytes(Pacing pacing) {
  return pacing == Pacing::Throttled ? kThrottledChunkBytes : kFullChunkBytes;
}

Pacing pacingFor(const std::string& path) {
  return isThrottledStickPath(path) ? Pacing::Throttled : Pacing::Full;
}

// Reads the descriptor to its end in chunks handed to `sink`; a paced read
// pauses after each chunk. With `dropCache` the pages read are let go at once,
// so a one-time copy does not push other data out of memory.
template <typename Sink>
bool pumpChunks(int fd, Pacing pacing, bool dropCache, Sink&& sink) {
  std::vector<uint8_t> buffer(chunkBytes(pacing));
  off_t offset = 0;
  if (dropCache) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!sink(buffer.data(), static_cast<size_t>(got))) return false;
    if (dropCache) posix_fadvise(fd, offset, got, POSIX_FADV_DONTNEED);
    offset += got;
    if (pacing == Pacing::Throttled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kThrottledPauseMs));
    }
  }
}

int openForReading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A new private file (0600) beside `target`, made without following links.
int createPartFile(const std::string& target, std::string& partPath) {
  const fs::path folder = fs::path(target).parent_path();
  partPath = ((folder.empty() ? fs::path(".") : folder) / ".zel-part-XXXXXX").string();
  return mkostemp(partPath.data(), O_CLOEXEC);
}

std::string steadyNanoseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

struct CacheEntry {
  std::string path;
  std::string name;
  uint64_t modified = 0;
  uint64_t size = 0;
};

std::vector<CacheEntry> listCacheEntries(const std::string& directory) {
  std::vector<CacheEntry> entries;
  std::error_code error;
  fs::directory_iterator folder(directory, error);
  if (error) return entries;
  for (const fs::directory_entry& item : folder) {
    std::string name = item.path().filename().string();
    if (name.size() < 5 || name.compare(0, 4, "zel-") != 0) continue;
    struct stat status {};
    if (lstat(item.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    entries.push_back({item.path().string(), std::move(name), modificationNanoseconds(status),
                       static_cast<uint64_t>(status.st_size)});
  }
  return entries;
}

}  // namespace

bool isRemovableVolumePath(const std::string& path) {
  if (path.empty()) return false;
  if (removableOverride) return removableOverride(path);
  const platform::VolumeRoots roots = platform::volumeRoots();
  const std::optional<platform::MountEntry> mount = platform::mountOf(roots, path);
  // The start-up disk is never a stick, even where it hangs on USB.
  if (!mount || mount->mountPoint == "/") return false;
  return platform::isRemovableMount(roots, *mount);
}

void setRemovableVolumeOverride(PathPredicate override) {
  removableOverride = std::move(override);
}

void setStickBusPredicate(PathPredicate predicate) {
  stickBusPredicate = std::move(predicate);
}

bool isThrottledStickPath(const std::string& path) {
  if (!isRemovableVolumePath(path)) return false;
  return !stickBusPredicate || stickBusPredicate(path);
}

void setStickCacheDirectory(std::string path) {
  std::lock_guard lock(cacheMutex);
  if (!path.empty() && !makePrivateDirectory(path)) path.clear();
  cacheDirectory = std::move(path);
}

std::string stickCacheDirectory() {
  std::lock_guard lock(cacheMutex);
  return cacheDirectory;
}

bool stageStickFile(const std::string& source, std::string& local, bool& temporary) {
  local.clear();
  temporary = false;
  if (source.empty()) return true;
  if (!isRemovableVolumePath(source)) {
    local = source;
    return true;
  }
  std::string directory;
  std::string candidateName;
  {
    std::lock_guard lock(cacheMutex);
    ensureCacheDirectoryLocked();
    directory = cacheDirectory;
    uint64_t size = 0;
    uint64_t key = 0;
    if (!directory.empty() && stickCacheKey(source, size, key)) {
      candidateName = "zel-" + hex16(key) + fileExtension(source);
    }
    const std::string candidate = cacheFilePath(directory, candidateName);
    if (!candidateName.empty() && isCacheHit(candidate, source)) {
      utimensat(AT_FDCWD, candidate.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      local = candidate;
      return true;
    }
  }
  if (!candidateName.empty()) {
    const std::string candidate = cacheFilePath(directory, candidateName);
    if (!copyFileThrottled(source, candidate)) return false;
    std::lock_guard lock(cacheMutex);
    trimStickCache(directory, candidateName);
    local = candidate;
    return true;
  }
  std::string temp = tempLoadPath(source);
  if (temp.empty()) return false;
  if (!copyFileThrottled(source, temp)) {
    unlink(temp.c_str());
    return false;
  }
  local = std::move(temp);
  temporary = true;
  return true;
}

bool copyFileThrottled(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty() || source == target) return false;
  const Pacing pacing = pacingFor(source);
  const int in = openForReading(source);
  if (in < 0) return false;
  std::string partPath;
  const int out = createPartFile(target, partPath);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = pumpChunks(in, pacing, true, [out](const uint8_t* bytes, size_t length) {
    return writeAll(out, bytes, length);
  });
  close(in);
  ok = close(out) == 0 && ok;
  ok = ok && rename(partPath.c_str(), target.c_str()) == 0;
  if (!ok) unlink(partPath.c_str());
  return ok;
}

bool readFileThrottled(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const int fd = openForReading(path);
  if (fd < 0) return false;
  const bool ok =
      pumpChunks(fd, pacingFor(path), false, [&bytes](const uint8_t* data, size_t length) {
        bytes.insert(bytes.end(), data, data + length);
        return true;
      });
  close(fd);
  if (!ok) bytes.clear();
  return ok;
}

bool readFileChunks(const std::string& path,
                    const std::function<bool(const uint8_t* bytes, size_t length)>& chunk) {
  if (!chunk || path.empty()) return false;
  const int fd = openForReading(path);
  if (fd < 0) return false;
  const bool ok = pumpChunks(fd, Pacing::Full, true, chunk);
  close(fd);
  return ok;
}

std::string shareCachePath(const std::string& shareSource, const std::string& shareKey,
                           const std::string& path) {
  std::lock_guard lock(cacheMutex);
  ensureCacheDirectoryLocked();
  if (cacheDirectory.empty()) return {};
  const uint64_t hash = fnvBytes(kFnvStart, shareSource + "\n" + shareKey + "\n" + path);
  return cacheFilePath(cacheDirectory, "zel-share-" + hex16(hash) + fileExtension(path));
}

bool stickCacheKey(const std::string& path, uint64_t& size, uint64_t& key) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || status.st_size <= 0) return false;
  size = static_cast<uint64_t>(status.st_size);
  key = fnvMix(fnvMix(fnvBytes(kFnvStart, path), size), modificationNanoseconds(status));
  return true;
}

std::string tempLoadPath(const std::string& source) {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error || folder.empty()) return {};
  const std::string extension = fileExtension(source);
  for (int attempt = 0; attempt < kTempLoadTries; ++attempt) {
    const std::string name =
        "zel-load-" + steadyNanoseconds() + "-" + std::to_string(attempt) + extension;
    const std::string path = (folder / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string fileExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos && separator > dot) return {};
  return path.substr(dot);
}

std::string hex16(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 0xF];
  return text;
}

void trimStickCache(const std::string& directory, const std::string& keep, size_t maxFiles,
                    uint64_t maxBytes) {
  std::vector<CacheEntry> entries = listCacheEntries(directory);
  size_t count = entries.size();
  uint64_t bytes = 0;
  for (const CacheEntry& entry : entries) bytes += entry.size;
  if (count <= maxFiles && bytes <= maxBytes) return;
  std::sort(entries.begin(), entries.end(),
            [](const CacheEntry& a, const CacheEntry& b) { return a.modified < b.modified; });
  for (const CacheEntry& entry : entries) {
    if (count <= maxFiles && bytes <= maxBytes) break;
    if (entry.name == keep) continue;
    std::error_code ignored;
    fs::remove(entry.path, ignored);
    --count;
    bytes -= std::min(bytes, entry.size);
  }
}

}  // namespace zel
