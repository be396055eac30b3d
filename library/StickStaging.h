#pragma once

// Copies files off removable volumes (USB sticks) into a local staging cache
// before the loader decodes them, so the stick is never read while the mixer
// plays. Copies are paced when the stick shares a USB controller with a USB
// audio interface (UsbControllerThrottle.h). The cache holds at most 128 files
// and 2 GiB; the least recently used go first.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace zel {

constexpr size_t kStickCacheMaxFiles = 128;
constexpr uint64_t kStickCacheMaxBytes = 2147483648ull;
constexpr size_t kThrottledChunkBytes = 16384;
constexpr int kThrottledPauseMs = 4;
constexpr size_t kFullChunkBytes = 262144;

using PathPredicate = std::function<bool(const std::string& path)>;

// Any thread. False for an empty path; the override's answer when one is set;
// else true when the path's mount is not the root mount and its block device is
// removable or sits on USB.
bool isRemovableVolumePath(const std::string& path);

// Set before any reader runs (tests). None restores the system's answer.
void setRemovableVolumeOverride(PathPredicate override);

// Set before any reader runs. The stick-bus predicate starts as
// stickSharesAudioController.
void setStickBusPredicate(PathPredicate predicate);

// Any thread. Removable, and the stick-bus predicate is missing or answers true.
bool isThrottledStickPath(const std::string& path);

// Any thread. Stores the folder and makes it (mode 0700). Below the user's
// cache folder (else below its parent) no level may be a link, someone else's
// or writable by others, and the folder itself must be 0700: such a folder,
// or one that cannot be made, clears the setting and staging takes the
// temporary road. The folder is checked again on each use.
void setStickCacheDirectory(std::string path);
std::string stickCacheDirectory();

// Worker thread. The path to read instead of `source`: empty for an empty
// source, the source itself when it is not on a removable volume, a cache file,
// or a fresh temporary file (`temporary` set; the caller deletes it). A cache
// on a full disk falls back to the temporary file. False, with an empty
// `local` and a sentence naming the cause in `error`, when the copy failed or
// `stop` was requested (the copy then stops between chunks, leaving nothing).
bool stageStickFile(const std::string& source, std::string& local, bool& temporary,
                    std::string& error, std::stop_token stop = {});

// Any thread. Copies through a fresh private file in the target's folder that
// then replaces the target, so a planted link is never written through and a
// failed copy leaves nothing behind. A copy whose length differs from the
// source's size when it was opened (the file changed, the stick went) fails.
bool copyFileThrottled(const std::string& source, const std::string& target);

// Any thread. The whole file, paced like a copy.
bool readFileThrottled(const std::string& path, std::vector<uint8_t>& bytes);

// Any thread. The file in 262,144-byte chunks, in order; false when the callback
// answers false, on a read error, or when the file cannot be opened.
bool readFileChunks(const std::string& path,
                    const std::function<bool(const uint8_t* bytes, size_t length)>& chunk);

// Any thread. Cache path of a file fetched over the track share; empty when
// there is no cache folder.
std::string shareCachePath(const std::string& shareSource, const std::string& shareKey,
                           const std::string& path);

// Any thread. A new private (0600) part file beside `target`, made without
// following links and locked for as long as the descriptor stays open, named
// so that sweepStickLeftovers removes it once a killed writer left it; -1 with
// errno set when none could be made.
int createStickPartFile(const std::string& target, std::string& partPath);

// Any thread. Removes what killed copies and fetches left in `folder`: stale
// part files and temporary copies that no running one holds locked.
void sweepStickLeftovers(const std::string& folder);

// The cache key: a hash of the path, the size and the modification time; false
// when the file cannot be read or is empty.
bool stickCacheKey(const std::string& path, uint64_t& size, uint64_t& key);

std::string fileExtension(const std::string& path);
std::string hex16(uint64_t value);

// Removes the oldest "zel-" files of `directory` until at most `maxFiles`
// remain and their sizes add up to at most `maxBytes`; never the file named
// `keep`. Errors are ignored.
void trimStickCache(const std::string& directory, const std::string& keep,
                    size_t maxFiles = kStickCacheMaxFiles, uint64_t maxBytes = kStickCacheMaxBytes);

}  // namespace zel
