/*
 * Loads a regular file into a byte vector and reports each way this can fail as a status. The size
 * is measured by seeking to the end, checked, and only then allocated and read.
 */
#include "library/rekordbox/WholeFile.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "platform/files/RegularFile.h"

namespace zel {

WholeFileStatus readWholeFile(const std::string& path, std::vector<uint8_t>& out,
                              uint64_t maxBytes) {
  out.clear();
  if (path.empty()) return WholeFileStatus::OpenFailed;
  int error = 0;
  const int fd = platform::openRegularFile(path, error);
  if (fd < 0) {
    return error == platform::kNotRegularFile ? WholeFileStatus::NotRegular
                                              : WholeFileStatus::OpenFailed;
  }
  // From here the stream owns the descriptor and closes it on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    // A failed fdopen leaves the descriptor open, with no stream to close it.
    close(fd);
    return WholeFileStatus::OpenFailed;
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return WholeFileStatus::ReadFailed;
  const long end = std::ftell(file.get());
  if (end < 0) return WholeFileStatus::ReadFailed;
  if (end == 0) return WholeFileStatus::Empty;
  if (static_cast<uint64_t>(end) > maxBytes) return WholeFileStatus::TooLarge;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return WholeFileStatus::ReadFailed;
  try {
    out.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return WholeFileStatus::ReadFailed;
  }
  // A short read, as when the file shrank after it was measured, leaves no partial data behind.
  if (std::fread(out.data(), 1, out.size(), file.get()) != out.size()) {
    out.clear();
    return WholeFileStatus::ReadFailed;
  }
  return WholeFileStatus::Ok;
}

}  // namespace zel
