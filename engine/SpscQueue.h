#pragma once

// Single-producer single-consumer ring of a fixed capacity. Holds at most N-1
// items. Wait-free for its one producer and its one consumer; allocates
// nothing. Only the producer thread calls push/reserve/publish, only the
// consumer thread calls pop/peek.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zel {

template <typename T, std::size_t N>
class SpscQueue {
  static_assert(N >= 2 && (N & (N - 1)) == 0, "capacity must be a power of two");

 public:
  static constexpr std::size_t kCapacity = N;
  static constexpr uint64_t kMask = N - 1;

  // Producer thread. False when the ring is full.
  bool push(const T& item) {
    const uint64_t write = write_.load(std::memory_order_relaxed);
    const uint64_t next = (write + 1) & kMask;
    if (next == read_.load(std::memory_order_acquire)) return false;
    buffer_[write] = item;
    write_.store(next, std::memory_order_release);
    return true;
  }

  // Producer thread: copies all `count` items and publishes them at once, or
  // none when fewer than `count` slots are free.
  bool pushAll(const T* items, std::size_t count) {
    const uint64_t write = write_.load(std::memory_order_relaxed);
    const uint64_t read = read_.load(std::memory_order_acquire);
    const uint64_t used = (write - read) & kMask;
    if (count > (N - 1) - used) return false;
    for (std::size_t i = 0; i < count; ++i) buffer_[(write + i) & kMask] = items[i];
    write_.store((write + count) & kMask, std::memory_order_release);
    return true;
  }

  // Consumer thread. False when the ring is empty.
  bool pop(T& out) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return false;
    out = buffer_[read];
    read_.store((read + 1) & kMask, std::memory_order_release);
    return true;
  }

  // Any thread; exact only when both sides are idle.
  std::size_t size() const {
    return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & kMask;
  }
  bool empty() const { return size() == 0; }

 private:
  std::array<T, N> buffer_{};
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
  char pad_[64 - sizeof(std::atomic<uint64_t>)] = {};
};

}  // namespace zel
