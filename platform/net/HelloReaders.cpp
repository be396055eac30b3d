#include "platform/net/HelloReaders.h"

#include <utility>

namespace zel {

bool HelloReaders::start(uint32_t address, Read read, std::function<void()> interrupt) {
  if (!hasRoomFor(address)) return false;
  Reader& reader = readers_.emplace_back();
  reader.address = address;
  reader.interrupt = std::move(interrupt);
  reader.thread = std::thread([&reader, read = std::move(read)] {
    read([&reader] { reader.reading = false; });
    reader.reading = false;
    reader.done = true;
  });
  return true;
}

// Only readers still reading count.
bool HelloReaders::hasRoomFor(uint32_t address) const {
  size_t reading = 0;
  size_t fromAddress = 0;
  for (const Reader& reader : readers_) {
    if (!reader.reading) continue;
    ++reading;
    fromAddress += reader.address == address;
  }
  return reading < limits_.most && fromAddress < limits_.mostPerAddress;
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
    if (reader.interrupt) reader.interrupt();
  }
  for (Reader& reader : readers_) reader.thread.join();
  readers_.clear();
}

}  // namespace zel
