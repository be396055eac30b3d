#pragma once

// Writers' part files and work folders: made unique and locked, renamed into
// place durably, and swept when a killed writer leaves them behind. A writer
// holds an exclusive flock on its file or folder for as long as it works, so
// a sweep removes only this user's entries of a name of ours, untouched for a
// minute and not locked. Any thread.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::platform {

constexpr auto kLeftoverAge = std::chrono::minutes(1);

// The entry's last change, in nanoseconds since the epoch.
uint64_t modificationNanoseconds(const struct stat& status);

// A new private (0600) file named `prefix` + six random characters +
// `suffix`, created exclusively (never through a link) and locked; its
// descriptor (close-on-exec), or -1 with errno set. `path` gets the name.
int createLockedFile(const std::string& prefix, const std::string& suffix, std::string& path);

// Holds the lock that marks a folder as being written; false when the folder
// cannot be opened or another writer holds it.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Makes a rename into `path`'s folder durable; errors are ignored.
void syncFolderOf(const std::string& path);

// Removes the regular files and folders (never links) of `folder` whose names
// `isLeftover` accepts, when they are this user's, unchanged for kLeftoverAge
// and not locked. Errors are ignored.
void sweepLeftovers(const std::string& folder, bool (*isLeftover)(std::string_view name));
// The same for the regular files of an open folder.
void sweepFileLeftoversAt(int folder, bool (*isLeftover)(std::string_view name));

}  // namespace zel::platform
