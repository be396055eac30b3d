#pragma once

// A receiver written straight from the packet format, for driving a real
// publisher over loopback: blocking socket, plain reads, no session logic, so
// a test can send what a well-behaved receiver never would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sets/visual/VisualPacket.h"

namespace zel::test {

inline bool sendVisualPacket(int fd, const VisualPacket& packet) {
  std::vector<uint8_t> bytes;
  return encodeVisualPacket(packet, bytes) &&
         ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline bool readExactly(int fd, uint8_t* bytes, size_t count) {
  for (size_t got = 0; got < count;) {
    const ssize_t n = ::recv(fd, bytes + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// One packet from a blocking socket; false on a time-out, a close or a bad header.
inline bool readVisualPacket(int fd, VisualPacket& packet) {
  uint8_t header[kVisualHeaderBytes];
  uint16_t type = 0;
  uint32_t length = 0;
  if (!readExactly(fd, header, sizeof header) ||
      !decodeVisualHeader(header, sizeof header, type, length)) {
    return false;
  }
  packet.type = type;
  packet.payload.resize(length);
  return readExactly(fd, packet.payload.data(), length);
}

inline void setReadTimeout(int fd, int milliseconds) {
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

class RawVisualReceiver {
 public:
  // A small `receiveBuffer` makes a slow reader hold the sender back.
  explicit RawVisualReceiver(uint16_t port, int readTimeoutMs = 2000, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setReadTimeout(readTimeoutMs);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawVisualReceiver() { ::close(fd_); }
  RawVisualReceiver(const RawVisualReceiver&) = delete;
  RawVisualReceiver& operator=(const RawVisualReceiver&) = delete;

  bool connected() const { return connected_; }

  void setReadTimeout(int milliseconds) { test::setReadTimeout(fd_, milliseconds); }

  bool send(const VisualPacket& packet) { return sendVisualPacket(fd_, packet); }

  int fd() const { return fd_; }

  bool sendBytes(const uint8_t* bytes, size_t count) {
    return ::send(fd_, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
  }

  // One packet; false on a time-out, a close or a bad header.
  bool read(VisualPacket& packet) { return readVisualPacket(fd_, packet); }

  // Packets until one of `type`, counting the anchors passed on the way.
  bool readUntil(VisualMessageType type, VisualPacket& packet, int* anchorsSeen = nullptr) {
    while (read(packet)) {
      if (packet.type == uint16_t(type)) return true;
      if (anchorsSeen != nullptr && packet.type == uint16_t(VisualMessageType::Anchor)) {
        ++*anchorsSeen;
      }
    }
    return false;
  }

  // True when the publisher closed the connection (anything unread is skipped).
  bool closedByPeer() {
    uint8_t byte = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, &byte, 1, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace zel::test
