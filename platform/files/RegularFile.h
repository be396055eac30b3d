#pragma once

// Opens a file for reading only when it is a regular file. The open itself
// does not block (a FIFO would otherwise wait for a writer for good), and a
// FIFO, device, socket or folder is refused before anything is read. Any
// thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel::platform {

// The errno-like code for a path that is no regular file.
constexpr int kNotRegularFile = -1;

// A blocking read-only descriptor (close-on-exec), or -1 with `error` set to
// errno or kNotRegularFile.
int openRegularFile(const std::string& path, int& error);

// Writes every byte, going on after interruptions: 0, or the failing call's errno.
int writeAll(int fd, const uint8_t* bytes, size_t length);
// Writes every byte and flushes them to the device, then closes `fd` (in every
// case): a late failure of a buffered write or of the flush is seen here. 0,
// or the first failing call's errno.
int writeSyncAndClose(int fd, std::string_view bytes);

// "not a regular file", or the system's words for errno.
std::string openErrorText(int error);

}  // namespace zel::platform
