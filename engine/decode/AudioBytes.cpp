#include "engine/decode/AudioBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zel {
namespace {

// Small reads (chunk headers) fetch this much at once, so a file of many
// chunks costs few system calls.
constexpr size_t kMinReadBytes = 64 * 1024;
constexpr size_t kPageBytes = 4096;
constexpr size_t kHugePageBytes = kTrackReserveExtraSamples * sizeof(int16_t);

// Bytes read into `into`, fewer only at the end of the file or on an error.
size_t readAt(int fd, uint8_t* into, size_t count, size_t offset) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

AudioBytes::AudioBytes(const uint8_t* bytes, size_t size)
    : memory_(bytes), size_(bytes == nullptr ? 0 : size) {}

AudioBytes::AudioBytes(int fd, size_t size) : fd_(fd), size_(size) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

const uint8_t* AudioBytes::at(size_t offset, size_t count) {
  if (offset > size_ || count > size_ - offset) return nullptr;
  if (memory_ != nullptr) return memory_ + offset;
  return fd_ < 0 ? nullptr : fromFile(offset, count);
}

const uint8_t* AudioBytes::fromFile(size_t offset, size_t count) {
  if (offset >= windowOffset_ && offset - windowOffset_ + count <= windowBytes_) {
    return window_.data() + (offset - windowOffset_);
  }
  const size_t want = std::min(std::max(count, kMinReadBytes), size_ - offset);
  if (window_.size() < want) window_.resize(want);
  windowOffset_ = offset;
  windowBytes_ = readAt(fd_, window_.data(), want, offset);
  return windowBytes_ >= count ? window_.data() : nullptr;
}

void reserveTrackSamples(std::vector<int16_t>& samples, size_t count) {
  const size_t bytes = count * sizeof(int16_t);
  if (bytes < kHugePageBytes) return samples.reserve(count);
  // Room up to the huge page past the end, so that its last part is faulted
  // in one piece too instead of page by page.
  samples.reserve(count + kTrackReserveExtraSamples);
  const auto begin = reinterpret_cast<uintptr_t>(samples.data());
  const uintptr_t from = begin / kPageBytes * kPageBytes;
  const uintptr_t to = (begin + bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace zel
