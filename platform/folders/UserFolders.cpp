/*
 * Takes each folder from its XDG variable, else from HOME, and leaves it empty when neither is an
 * absolute path. With only HOME=/h set, the caches folder is /h/.cache/ZEL.
 */
#include "platform/folders/UserFolders.h"

#include <cstdlib>

namespace zel::platform {
namespace {

std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The XDG folder in `variable`, else `fallback` under the home folder.
std::string xdgFolder(const char* variable, const char* fallback) {
  std::string folder = absoluteVariable(variable);
  if (!folder.empty()) return folder;
  const std::string home = absoluteVariable("HOME");
  return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace

UserFolders userFolders() {
  UserFolders folders;
  const std::string cache = xdgFolder("XDG_CACHE_HOME", ".cache");
  // Appending to an unknown folder would give "/ZEL" at the filesystem root.
  if (!cache.empty()) folders.caches = cache + "/ZEL";
  folders.applicationSupport = xdgFolder("XDG_DATA_HOME", ".local/share");
  return folders;
}

}  // namespace zel::platform
