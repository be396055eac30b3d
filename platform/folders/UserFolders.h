#pragma once

// The user's folders where ZEL keeps what it makes, from the XDG environment:
// the caches folder is $XDG_CACHE_HOME/ZEL (default ~/.cache/ZEL) and the
// application-support folder is $XDG_DATA_HOME (default ~/.local/share).
// Only absolute settings count; an empty path means the folder is unknown.

#include <string>

namespace zel::platform {

struct UserFolders {
  std::string caches;
  std::string applicationSupport;
};

// Any thread; reads the environment.
UserFolders userFolders();

}  // namespace zel::platform
