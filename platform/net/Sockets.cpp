/*
 * Wraps the socket calls so that each reports plain success or failure. The timed connect switches
 * the socket to non-blocking, starts the connection, polls until it is settled or the time is up,
 * and switches back. The caller keeps the descriptor and closes it, also after a failure.
 */
#include "platform/net/Sockets.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace zel {

namespace {

bool setBlockingFlag(int fd, bool nonBlocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) == 0;
}

bool waitForConnection(int fd, int timeoutMs) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    // A negative time-out would make poll wait for ever, so it counts as 0.
    ready = poll(&entry, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int pending = 0;
  socklen_t length = sizeof(pending);
  // A failed connection also makes the socket writable; the pending error tells the two apart.
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
}

bool startConnection(int fd, const sockaddr* address, socklen_t addressLength, int timeoutMs) {
  if (connect(fd, address, addressLength) == 0 || errno == EISCONN) return true;
  if (errno == EINPROGRESS || errno == EAGAIN) return waitForConnection(fd, timeoutMs);
  return false;
}

}  // namespace

bool setNonBlocking(int fd) {
  return setBlockingFlag(fd, true);
}

bool setBlocking(int fd) {
  return setBlockingFlag(fd, false);
}

bool setReceiveTimeout(int fd, int milliseconds) {
  // 1500 ms becomes 1 s and 500000 µs. 0 means no limit, as the socket option defines it.
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool connectWithTimeout(int fd, const sockaddr* address, socklen_t addressLength, int timeoutMs) {
  if (!setNonBlocking(fd)) return false;
  const bool connected = startConnection(fd, address, addressLength, timeoutMs);
  setBlockingFlag(fd, false);
  return connected;
}

}  // namespace zel
