#pragma once

// Reads a whole file into memory for the readers that parse an in-memory image.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zel {

enum class WholeFileStatus { Ok, OpenFailed, NotRegular, ReadFailed, Empty, TooLarge };

// Opens the UTF-8 path in binary mode, takes its size from the end position and
// reads it whole. A FIFO, device or folder is refused without waiting on it. A file larger than maxBytes is refused before anything is
// allocated. Any thread.
WholeFileStatus readWholeFile(const std::string& path, std::vector<uint8_t>& out,
                              uint64_t maxBytes = std::numeric_limits<uint64_t>::max());

}  // namespace zel
