#pragma once

// The connections whose hello is still being read, each on a thread of its
// own so a silent peer delays no one. Bounded in all and per address, and
// never by refusing the newest: past a bound the oldest reader gives way (of
// the new connection's own address when that address holds all it may, else
// of the address holding most), its connection cut by its interrupt, so idle
// sockets cannot keep a rightful peer out. Each reader keeps its own
// deadline; the interrupt also cuts it short when all stop.
//
// Threads: one owner thread (the accepting one) calls every operation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <thread>

namespace zel {

class HelloReaders {
 public:
  struct Limits {
    size_t most = 8;            // readers at once
    size_t mostPerAddress = 2;  // of them, for one address
  };

  // Given to each read: calling it frees the reader's place under the bounds,
  // since a hello judged is no longer being read. Call it before answering,
  // or a peer that tries again at once may still find the place taken. False
  // when the reader already gave way to a newer one: leave that connection.
  using Heard = std::function<bool()>;
  using Read = std::function<void(const Heard& heard)>;

  explicit HelloReaders(Limits limits) : limits_(limits) {}
  ~HelloReaders() { stopAll(); }
  HelloReaders(const HelloReaders&) = delete;
  HelloReaders& operator=(const HelloReaders&) = delete;

  // Runs `read` on a new thread for `address` (IPv4, host order), first
  // making room under the bounds.
  void start(uint32_t address, Read read, std::function<void()> interrupt = {});
  // Joins the readers that have finished, without waiting for the others.
  void reap();
  // Interrupts every reader, then joins them all.
  void stopAll();

 private:
  struct Reader {
    uint32_t address = 0;
    std::function<void()> interrupt;
    std::atomic<bool> reading{true};
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void makeRoomFor(uint32_t address);
  size_t reading(const uint32_t* address = nullptr) const;
  uint32_t busiestAddress() const;
  void cutOldest(uint32_t address);

  Limits limits_;
  std::list<Reader> readers_;  // in the order they started
};

}  // namespace zel
