#pragma once

// What the file system says about a media source's stored path: the checks
// the repair model and the decode scan make before they open a file. Symbolic
// links are resolved first; readable means readable by this process. Any
// thread.

#include <QString>

namespace zel {

struct SourceFile {
  enum class State {
    notAbsolute,  // empty, or not starting with "/"; nothing was looked up
    missing,      // nothing at the resolved path
    unreachable,  // something is there but cannot be looked at
    notRegular,   // a folder, FIFO, device or socket
    unreadable,   // a regular file this process may not read
    usable
  };
  State state = State::notAbsolute;
  QString resolvedPath;  // with links resolved where they resolve
  int error = 0;         // errno of a failed look-up

  static SourceFile check(const QString& path);
};

}  // namespace zel
