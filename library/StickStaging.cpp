#include "library/StickStaging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/loader/LoadPipeline.h"
#include "library/UsbControllerThrottle.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/PartFiles.h"
#include "platform/files/PrivateFolder.h"
#include "platform/files/RegularFile.h"
#include "platform/folders/UserFolders.h"
#include "platform/volumes/Volumes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kFnvStart = 0x14650fb0739d0383ull;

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

// A folder of this user that nobody else can write into, made and checked
// level by level below the user's cache folder (or below its own parent when
// it lies elsewhere), never through a link.
bool makePrivateDirectory(const std::string& path) {
  fs::path folder = fs::path(path).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  if (!folder.is_absolute() || !folder.has_relative_path()) return false;
  fs::path root = folder.parent_path();
  const std::string caches = platform::userFolders().caches;
  if (!caches.empty()) {
    const fs::path home = fs::path(caches).parent_path().lexically_normal();
    const fs::path inside = folder.lexically_relative(home);
    if (!inside.empty() && *inside.begin() != ".." && inside != ".") root = home;
  }
  return platform::makePrivateFolder(root.string(), folder.lexically_relative(root).string());
}

std::string defaultCacheDirectory() {
  const std::string caches = platform::userFolders().caches;
  return caches.empty() ? std::string() : caches + "/usb-audio";
}

// Under cacheMutex. The cache folder, checked again on each use (it may have
// gone or been swapped since); empty when there is none to use.
std::string usableCacheDirectoryLocked() {
  if (!cacheDirectory.empty()) {
    return makePrivateDirectory(cacheDirectory) ? cacheDirectory : std::string();
  }
  std::string made = defaultCacheDirectory();
  if (!made.empty() && makePrivateDirectory(made)) cacheDirectory = std::move(made);
  return cacheDirectory;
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

enum class Pacing { Full, Throttled };

size_t chunkBytes(Pacing pacing) {
  return pacing == Pacing::Throttled ? kThrottledChunkBytes : kFullChunkBytes;
}

Pacing pacingFor(const std::string& path) {
  return isThrottledStickPath(path) ? Pacing::Throttled : Pacing::Full;
}

// Reads the descriptor to its end in chunks handed to `sink`; a paced read
// pauses after each chunk. With `dropCache` the pages read are let go at once,
// so a one-time copy does not push other data out of memory. Counts the bytes
// read into `total`; false on a read error (errno kept), when `sink` says so,
// or when `stop` is requested (errno ECANCELED).
template <typename Sink>
bool pumpChunks(int fd, Pacing pacing, bool dropCache, uint64_t& total, Sink&& sink,
                const std::stop_token& stop = {}) {
  std::vector<uint8_t> buffer(chunkBytes(pacing));
  total = 0;
  if (dropCache) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    if (stop.stop_requested()) {
      errno = ECANCELED;
      return false;
    }
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!sink(buffer.data(), static_cast<size_t>(got))) return false;
    if (dropCache) posix_fadvise(fd, static_cast<off_t>(total), got, POSIX_FADV_DONTNEED);
    total += static_cast<uint64_t>(got);
    if (pacing == Pacing::Throttled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kThrottledPauseMs));
    }
  }
}

template <typename Sink>
bool pumpChunks(int fd, Pacing pacing, bool dropCache, Sink&& sink) {
  uint64_t total = 0;
  return pumpChunks(fd, pacing, dropCache, total, std::forward<Sink>(sink));
}

// A FIFO or device on a stick is refused at once instead of blocking the open.
int openForReading(const std::string& path, int& error) {
  return platform::openRegularFile(path, error);
}

int openForReading(const std::string& path) {
  int ignored = 0;
  return openForReading(path, ignored);
}

bool isLeftoverName(std::string_view name) {
  return name.starts_with(".zel-part-") || name.starts_with("zel-load-");
}

std::string temporaryFolder() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  return error ? std::string() : folder.string();
}

// Why a copy failed; `error` is the failing call's errno.
struct CopyOutcome {
  enum Fault { kNone, kOpen, kNotRegular, kRead, kTarget, kWrite, kNoSpace, kChanged, kCancelled };
  Fault fault = kNone;
  int error = 0;
  Pacing pacing = Pacing::Full;
  bool ok() const { return fault == kNone; }
};

bool isNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

CopyOutcome::Fault writeFault(int error) {
  return isNoSpace(error) ? CopyOutcome::kNoSpace : CopyOutcome::kWrite;
}

// Copies the open source into a fresh part file beside `target`, then renames
// it over the target. `expectedSize` 0 takes the size the source has now; a
// copy of another size means the file changed (or the stick went) meanwhile.
CopyOutcome copyOpenFile(int in, const std::string& target, uint64_t expectedSize,
                         CopyOutcome outcome, const std::stop_token& stop) {
  struct stat status {};
  if (fstat(in, &status) != 0) return {CopyOutcome::kRead, errno, outcome.pacing};
  if (!S_ISREG(status.st_mode)) return {CopyOutcome::kNotRegular, 0, outcome.pacing};
  if (expectedSize == 0) expectedSize = static_cast<uint64_t>(status.st_size);
  std::string partPath;
  const int out = createStickPartFile(target, partPath);
  if (out < 0) {
    return {isNoSpace(errno) ? CopyOutcome::kNoSpace : CopyOutcome::kTarget, errno, outcome.pacing};
  }
  int writeError = 0;
  uint64_t copied = 0;
  const bool pumped = pumpChunks(
      in, outcome.pacing, true, copied,
      [out, &writeError](const uint8_t* bytes, size_t length) {
        writeError = platform::writeAll(out, bytes, length);
        return writeError == 0;
      },
      stop);
  const int readError = errno;
  // On disk before the rename, so an entry under a cache name is always whole.
  if (pumped && writeError == 0 && fsync(out) != 0) writeError = errno;
  if (close(out) != 0 && writeError == 0) writeError = errno;
  if (!pumped && writeError == 0) {
    const bool cancelled = readError == ECANCELED;
    outcome = {cancelled ? CopyOutcome::kCancelled : CopyOutcome::kRead, readError, outcome.pacing};
  }
  if (writeError != 0) outcome = {writeFault(writeError), writeError, outcome.pacing};
  if (outcome.ok() && copied != expectedSize) outcome.fault = CopyOutcome::kChanged;
  if (outcome.ok() && rename(partPath.c_str(), target.c_str()) != 0) {
    outcome = {CopyOutcome::kTarget, errno, outcome.pacing};
  }
  if (!outcome.ok()) {
    unlink(partPath.c_str());
    return outcome;
  }
  platform::syncFolderOf(target);
  return outcome;
}

CopyOutcome copyStickFile(const std::string& source, const std::string& target,
                          uint64_t expectedSize, const std::stop_token& stop = {}) {
  CopyOutcome outcome;
  if (source.empty() || target.empty() || source == target) {
    outcome.fault = CopyOutcome::kOpen;
    outcome.error = EINVAL;
    return outcome;
  }
  outcome.pacing = pacingFor(source);
  int error = 0;
  const int in = openForReading(source, error);
  if (in < 0) {
    const bool special = error == platform::kNotRegularFile;
    return {special ? CopyOutcome::kNotRegular : CopyOutcome::kOpen, error, outcome.pacing};
  }
  outcome = copyOpenFile(in, target, expectedSize, outcome, stop);
  close(in);
  return outcome;
}

// The sentence the loader shows for a failed stage.
std::string stagingSentence(const CopyOutcome& outcome) {
  const bool paced = outcome.pacing == Pacing::Throttled;
  switch (outcome.fault) {
    case CopyOutcome::kOpen:
      return "could not open the track on the USB stick: " +
             platform::systemErrorText(outcome.error);
    case CopyOutcome::kNotRegular:
      return "could not open the track on the USB stick: not a regular file";
    case CopyOutcome::kNoSpace:
      return "not enough space in the cache folder to copy the track off the USB stick";
    case CopyOutcome::kChanged:
      return "the track on the USB stick changed or went away while it was copied";
    case CopyOutcome::kCancelled:
      return "the copy of the track off the USB stick was cancelled";
    case CopyOutcome::kRead:
      if (paced) return LoadPipeline::kStagingFailed;
      return "could not read the track on the USB stick: " +
             platform::systemErrorText(outcome.error);
    case CopyOutcome::kTarget:
    case CopyOutcome::kWrite:
      if (paced) return LoadPipeline::kStagingFailed;
      return "could not write the copy of the track off the USB stick: " +
             platform::systemErrorText(outcome.error);
    case CopyOutcome::kNone:
      break;
  }
  return {};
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
    entries.push_back({item.path().string(), std::move(name),
                       platform::modificationNanoseconds(status),
                       static_cast<uint64_t>(status.st_size)});
  }
  return entries;
}

// A new private "zel-load-" file in the temporary folder, locked for as long
// as the returned descriptor stays open; -1 when none could be made.
int createTempLoadFile(const std::string& source, std::string& path) {
  const std::string folder = temporaryFolder();
  if (folder.empty()) return -1;
  return platform::createLockedFile((fs::path(folder) / "zel-load-").string(),
                                    fileExtension(source), path);
}

// No cache folder, no cache key, or a full cache disk: a private temporary
// copy that the loader deletes when done.
bool stageTemporaryCopy(const std::string& source, std::string& local, bool& temporary,
                        std::string& error, const std::stop_token& stop) {
  std::string temp;
  const int placeholder = createTempLoadFile(source, temp);
  if (placeholder < 0) {
    error = "could not make a temporary copy of the track off the USB stick";
    return false;
  }
  const CopyOutcome outcome = copyStickFile(source, temp, 0, stop);
  if (!outcome.ok()) unlink(temp.c_str());
  close(placeholder);  // its lock is kept until the copy has taken its name
  if (!outcome.ok()) {
    error = stagingSentence(outcome);
    return false;
  }
  local = std::move(temp);
  temporary = true;
  return true;
}

// A link on the stick may name any local file; like the mule side, staging
// copies only what lies on the stick itself. A path that cannot be resolved
// is left to the copy, which says why it fails.
bool staysOnStick(const std::string& source) {
  std::error_code failed;
  const fs::path real = fs::canonical(source, failed);
  if (failed || real == fs::path(source).lexically_normal()) return true;
  if (!isRemovableVolumePath(real.string())) return false;
  if (removableOverride) return true;
  const platform::VolumeRoots roots = platform::volumeRoots();
  const std::optional<platform::MountEntry> stick = platform::mountOf(roots, source);
  const std::optional<platform::MountEntry> target = platform::mountOf(roots, real.string());
  return stick && target && stick->mountPoint == target->mountPoint;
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

bool stageStickFile(const std::string& source, std::string& local, bool& temporary,
                    std::string& error, std::stop_token stop) {
  local.clear();
  temporary = false;
  error.clear();
  if (source.empty()) return true;
  if (!isRemovableVolumePath(source)) {
    local = source;
    return true;
  }
  if (!staysOnStick(source)) {
    error = "could not open the track on the USB stick: it is a link to a file off the stick";
    return false;
  }
  std::string directory;
  std::string candidateName;
  uint64_t size = 0;
  {
    std::lock_guard lock(cacheMutex);
    directory = usableCacheDirectoryLocked();
    if (!directory.empty()) sweepStickLeftovers(directory);
    sweepStickLeftovers(temporaryFolder());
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
    const CopyOutcome outcome = copyStickFile(source, candidate, size, stop);
    if (outcome.ok()) {
      std::lock_guard lock(cacheMutex);
      trimStickCache(directory, candidateName);
      local = candidate;
      return true;
    }
    // A full cache disk leaves the temporary road, which may lie elsewhere.
    if (outcome.fault != CopyOutcome::kNoSpace) {
      error = stagingSentence(outcome);
      return false;
    }
  }
  return stageTemporaryCopy(source, local, temporary, error, stop);
}

bool copyFileThrottled(const std::string& source, const std::string& target) {
  return copyStickFile(source, target, 0).ok();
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
  const std::string directory = usableCacheDirectoryLocked();
  if (directory.empty()) return {};
  const uint64_t hash = fnvBytes(kFnvStart, shareSource + "\n" + shareKey + "\n" + path);
  return cacheFilePath(directory, "zel-share-" + hex16(hash) + fileExtension(path));
}

int createStickPartFile(const std::string& target, std::string& partPath) {
  const fs::path folder = fs::path(target).parent_path();
  return platform::createLockedFile(
      ((folder.empty() ? fs::path(".") : folder) / ".zel-part-").string(), "", partPath);
}

// A running copy holds the lock of its part file and of its temporary file's
// placeholder; a whole temporary copy is opened by the decoder moments after
// its last write.
void sweepStickLeftovers(const std::string& folder) {
  platform::sweepLeftovers(folder, isLeftoverName);
}

bool stickCacheKey(const std::string& path, uint64_t& size, uint64_t& key) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || status.st_size <= 0) return false;
  size = static_cast<uint64_t>(status.st_size);
  key = fnvMix(fnvMix(fnvBytes(kFnvStart, path), size), platform::modificationNanoseconds(status));
  return true;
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
