/*
 * Runs each hello read on its own thread and settles who keeps a connection by one atomic flag,
 * `reading`: whoever turns it from true to false, the reader or a cut, has won. `start` makes room
 * before it adds a reader; a cut reader stays listed but uncounted until it is joined. List nodes
 * do not move, so a thread can hold a reference to its own entry.
 */
#include "platform/net/HelloReaders.h"

#include <algorithm>
#include <utility>

#include "platform/net/BusiestAddress.h"

namespace zel {

void HelloReaders::start(uint32_t address, Read read, std::function<void()> interrupt) {
  makeRoomFor(address);
  Reader& reader = readers_.emplace_back();
  reader.address = address;
  reader.interrupt = std::move(interrupt);
  reader.thread = std::thread([&reader, read = std::move(read)] {
    read([&reader] { return reader.reading.exchange(false); });
    reader.reading = false;
    // Written last: once the owner sees it, `reap` may join the thread and erase this reader.
    reader.done = true;
  });
}

void HelloReaders::makeRoomFor(uint32_t address) {
  if (reading(&address) >= limits_.mostPerAddress) {
    cutOldest(address);
  } else if (reading() >= limits_.most) {
    cutOldest(busiestAddress());
  }
}

// Only readers still reading count.
size_t HelloReaders::reading(const uint32_t* address) const {
  return static_cast<size_t>(std::count_if(readers_.begin(), readers_.end(), [&](const Reader& r) {
    return r.reading && (address == nullptr || r.address == *address);
  }));
}

uint32_t HelloReaders::busiestAddress() const {
  return zel::busiestAddress(
      readers_, [](const Reader& r) { return r.reading.load(); },
      [](const Reader& r) { return r.address; });
}

// The reader's own judging and this cut cannot both win: only a reader still
// reading is cut.
void HelloReaders::cutOldest(uint32_t address) {
  for (Reader& reader : readers_) {
    // The address is tested first, so the exchange cannot clear the flag of another address's
    // reader.
    if (reader.address != address || !reader.reading.exchange(false)) continue;
    if (reader.interrupt) reader.interrupt();
    return;
  }
}

void HelloReaders::reap() {
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = readers_.erase(it);
  }
}

void HelloReaders::stopAll() {
  for (Reader& reader : readers_) {
    // Also reaches readers already cut or finished, so an interrupt must bear a second or a late
    // call.
    if (reader.interrupt) reader.interrupt();
  }
  for (Reader& reader : readers_) reader.thread.join();
  readers_.clear();
}

}  // namespace zel
