#pragma once

// Sends OSC messages and bundles as UDP datagrams to one IPv4 destination
// over a non-blocking socket: a send never waits, and a datagram the system
// cannot take right now is dropped without a report. No allocation; one
// thread at a time.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "sets/osc/OscBundle.h"
#include "sets/osc/OscMessage.h"

namespace zel {

class OscSender {
 public:
  OscSender() = default;
  ~OscSender() { close(); }
  OscSender(const OscSender&) = delete;
  OscSender& operator=(const OscSender&) = delete;

  // "localhost" or a dotted IPv4 address; no name lookup. On failure the
  // sender is closed and `lastError` says why.
  bool open(const char* host, int port);
  void close();
  // One datagram; would-block and interruption count as sent.
  bool send(const uint8_t* data, size_t length);
  bool sendMessage(const OscMessage& message) { return send(message.data.data(), message.length); }
  bool sendBundle(const OscBundle& bundle) { return send(bundle.data.data(), bundle.length); }

  bool isOpen() const { return fd_ >= 0; }
  const char* lastError() const { return lastError_.data(); }
  const sockaddr_in& destination() const { return destination_; }

 private:
  bool fail(const char* message);

  int fd_ = -1;
  sockaddr_in destination_{};
  std::array<char, 48> lastError_{};
};

}  // namespace zel
