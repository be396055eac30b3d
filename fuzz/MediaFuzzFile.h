#pragma once

// The fuzz input as a media file on disk: the set's media readers take paths.
// One file per process, rewritten for every input.

#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zel::fuzz {

inline QString mediaFile(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zel-fuzz-media-" + std::to_string(getpid());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  return written ? QString::fromStdString(path) : QString();
}

}  // namespace zel::fuzz
