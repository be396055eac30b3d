#pragma once

// The bytes of a WAV or AIFF file as our readers take them: memory the caller
// holds, or an open file read in large blocks with pread(). A file is never
// mapped: another program cutting it short under a mapping raises SIGBUS,
// while a read just comes back short. Loader worker thread; one reader.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

class AudioBytes {
 public:
  // Memory the caller keeps for as long as this lives.
  AudioBytes(const uint8_t* bytes, size_t size);
  // An open file the caller keeps open; `size` as the file had it when opened.
  AudioBytes(int fd, size_t size);
  AudioBytes(const AudioBytes&) = delete;
  AudioBytes& operator=(const AudioBytes&) = delete;

  size_t size() const { return size_; }

  // `count` bytes from `offset`, valid until the next call; nullptr when they
  // cannot all be had (past the end, or the file was cut short or its drive
  // went away since it was opened).
  const uint8_t* at(size_t offset, size_t count);

 private:
  const uint8_t* fromFile(size_t offset, size_t count);

  const uint8_t* memory_ = nullptr;
  int fd_ = -1;
  size_t size_ = 0;
  std::vector<uint8_t> window_;  // the last block read from the file
  size_t windowOffset_ = 0;
  size_t windowBytes_ = 0;
};

// What reserveTrackSamples may add past the samples asked for: up to the huge
// page past their end.
constexpr size_t kTrackReserveExtraSamples = (size_t{2} << 20) / sizeof(int16_t);

// Room for `count` samples (a track of 2 MiB or more gets up to
// kTrackReserveExtraSamples more), asked of the system in huge pages where it
// has them: a fresh track faulted in 4 KiB pages costs more than its
// conversion.
void reserveTrackSamples(std::vector<int16_t>& samples, size_t count);

}  // namespace zel
