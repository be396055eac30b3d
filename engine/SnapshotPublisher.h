#pragma once

// The published engine snapshot under a sequence counter: one writer (the audio
// thread, or the main thread while the device is stopped) and any number of
// readers that never block it. The copy is made word by word through
// atomic accesses, so a reader racing the writer reads torn words at worst,
// never performs a data race, and the counter tells it to retry.
//
// The order is kept by the memory model itself, not only by hardware that
// keeps stores in order: each word is stored with release order after the
// counter turns odd, so a reader whose acquire load sees a new word also sees
// the odd (or a later) counter on its second read. Release stores stand in for
// a release fence before the words, which ThreadSanitizer cannot follow and
// GCC refuses to build under it; on x86 they are plain stores.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/EngineSnapshot.h"

namespace zel {

class SnapshotPublisher {
 public:
  static constexpr int kReadAttempts = 16;

  // Writer thread. Real-time safe: no allocation, lock or blocking call.
  void publish(const EngineSnapshot& snapshot) {
    beginWrite();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&snapshot);
    for (std::size_t i = 0; i < kWords; ++i) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i * 8, std::min<std::size_t>(8, sizeof(EngineSnapshot) - i * 8));
      std::atomic_ref<uint64_t>(published_[i]).store(word, std::memory_order_release);
    }
    endWrite();
    lastPublishedMasterFrame_.store(snapshot.masterFrame, std::memory_order_relaxed);
  }

  // Any thread. Up to 16 attempts; false (and `out` untouched) when every one
  // raced a write. Wait-free for the reader, never blocks the writer.
  bool read(EngineSnapshot& out) const {
    std::array<uint64_t, kWords> words;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      const int32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      // Acquire loads keep the closing counter read after every word.
      for (std::size_t i = 0; i < kWords; ++i) {
        words[i] = std::atomic_ref<uint64_t>(published_[i]).load(std::memory_order_acquire);
      }
      if (sequence_.load(std::memory_order_relaxed) != before) continue;
      std::memcpy(static_cast<void*>(&out), words.data(), sizeof(EngineSnapshot));
      return true;
    }
    return false;
  }

  // Any thread: the master frame of the last publication.
  int64_t lastPublishedMasterFrame() const {
    return lastPublishedMasterFrame_.load(std::memory_order_relaxed);
  }

  // Writer thread: the two halves of publish(); the counter is odd in between.
  void beginWrite() { sequence_.fetch_add(1, std::memory_order_relaxed); }
  void endWrite() { sequence_.fetch_add(1, std::memory_order_release); }

 private:
  static constexpr std::size_t kWords = (sizeof(EngineSnapshot) + 7) / 8;

  alignas(64) std::atomic<int32_t> sequence_{0};
  std::atomic<int64_t> lastPublishedMasterFrame_{0};
  alignas(64) mutable std::array<uint64_t, kWords> published_ = initialWords();

  static std::array<uint64_t, kWords> initialWords() {
    std::array<uint64_t, kWords> words{};
    const EngineSnapshot defaults;
    std::memcpy(words.data(), &defaults, sizeof(EngineSnapshot));
    return words;
  }
};

}  // namespace zel
