/*
 * Sorts a stored path into one state by asking the file system step by step, from absolute to
 * readable. The first test that fails settles the state, and the file itself is never opened.
 */
#include "ZEL/set/SourceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zel {

SourceFile SourceFile::check(const QString& path) {
  SourceFile file;
  if (!path.startsWith(QLatin1Char('/'))) return file;
  const QByteArray encoded = path.toUtf8();
  char resolved[PATH_MAX];
  // A link that leads nowhere stays as it is and is then found missing.
  const char* target = ::realpath(encoded.constData(), resolved) ? resolved : encoded.constData();
  file.resolvedPath = QString::fromUtf8(target);
  struct stat info {};
  if (::stat(target, &info) != 0) {
    file.error = errno;
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist below it.
    file.state = file.error == ENOENT || file.error == ENOTDIR ? State::missing : State::unreachable;
  } else if (!S_ISREG(info.st_mode)) {
    file.state = State::notRegular;
  } else {
    file.state = ::access(target, R_OK) == 0 ? State::usable : State::unreadable;
  }
  return file;
}

}  // namespace zel
