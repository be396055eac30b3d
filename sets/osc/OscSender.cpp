/*
 * Opens a non-blocking UDP socket for one destination and sends each buffer as one datagram. open
 * first closes what was there and stores the new socket and address only after every step has
 * succeeded, so send can tell from fd_ alone whether it has a destination.
 */
#include "sets/osc/OscSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net/InterfaceAddresses.h"
#include "platform/net/Sockets.h"

namespace zel {
namespace {

// The limited broadcast address, or the broadcast address of an interface.
bool isBroadcastAddress(in_addr address) {
  if (address.s_addr == htonl(INADDR_BROADCAST)) return true;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return false;
  // The interface list holds broadcast addresses as text, so the destination is compared in dotted
  // form; a subnet broadcast is recognised only when one of this machine's interfaces reports it.
  const std::vector<InterfaceAddress> own = interfaceAddresses();
  return std::any_of(own.begin(), own.end(),
                     [&](const InterfaceAddress& entry) { return entry.broadcast == text; });
}

}  // namespace

bool OscSender::fail(const char* message) {
  std::strncpy(lastError_.data(), message, lastError_.size() - 1);
  // strncpy writes no terminator when the text fills all 47 characters it may use.
  lastError_.back() = '\0';
  return false;
}

bool OscSender::open(const char* host, int port) {
  close();
  if (host == nullptr || host[0] == '\0') return fail("Host is empty.");
  if (port < 1 || port > 65535) return fail("Port is out of range.");
  if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &destination.sin_addr) != 1) {
    return fail("Host must be an IPv4 address.");
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("Could not create a UDP socket.");
  if (!setNonBlocking(fd)) {
    ::close(fd);
    return fail("Could not set the socket non-blocking.");
  }
  // Without it the system refuses every send to a broadcast address.
  const int on = 1;
  if (isBroadcastAddress(destination.sin_addr) &&
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return fail("Could not allow broadcast on the UDP socket.");
  }
  fd_ = fd;
  destination_ = destination;
  lastError_[0] = '\0';
  return true;
}

void OscSender::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  destination_ = {};
}

bool OscSender::send(const uint8_t* data, size_t length) {
  // Refused before any system call, and lastError keeps its earlier text.
  if (data == nullptr || length == 0 || fd_ < 0) return false;
  const ssize_t sent = ::sendto(fd_, data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  if (sent >= 0) return static_cast<size_t>(sent) == length;
  // The datagram is not retried. A full send buffer reports true and leaves lastError alone, so
  // the caller cannot tell it from a datagram that left.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
  return fail("OSC send failed.");
}

}  // namespace zel
