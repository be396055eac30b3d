/*
 * Checks the socket helpers against real loopback sockets: switching a descriptor to non-blocking,
 * and connecting with a time limit. Each connect test also asks for the descriptor's flags
 * afterwards, since connectWithTimeout has to hand back a blocking socket whether it succeeded,
 * was refused or ran out of time.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <vector>

#include "platform/net/Sockets.h"

namespace zel {
namespace {

// A loopback listener on a port the system picks; never accepts.
struct Listener {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};

  explicit Listener(int backlog) {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still 0 here, which lets the system choose one. getsockname then writes the
    // chosen port into the address, so it has to come after bind.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
  }
  ~Listener() { close(fd); }
};

bool isBlocking(int fd) {
  return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) == 0;
}

bool connectTo(int fd, const sockaddr_in& address, int timeoutMs) {
  return connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address),
                            timeoutMs);
}

TEST(SocketsTest, SetNonBlockingSetsTheFlag) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(isBlocking(fd));
  EXPECT_TRUE(setNonBlocking(fd));
  EXPECT_FALSE(isBlocking(fd));
  close(fd);
  // The descriptor is closed by now, so the call must report failure.
  EXPECT_FALSE(setNonBlocking(fd));
}

TEST(SocketsTest, ConnectsToAListenerAndIsBlockingAfterwards) {
  Listener listener(8);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_TRUE(connectTo(fd, listener.address, 2000));
  EXPECT_TRUE(isBlocking(fd));
  EXPECT_TRUE(connectTo(fd, listener.address, 2000));  // already connected
  close(fd);
}

TEST(SocketsTest, RefusedAndTimedOutConnectsFail) {
  sockaddr_in closedPort{};
  {
    // The inner scope closes the listener but keeps its address, which leaves a port where nobody
    // listens.
    Listener gone(1);
    closedPort = gone.address;
  }
  const int refused = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_FALSE(connectTo(refused, closedPort, 2000));
  EXPECT_TRUE(isBlocking(refused));
  close(refused);

  // A listener whose queue is full drops further handshakes, so a connect waits.
  Listener full(0);
  std::vector<int> sockets;
  bool timedOut = false;
  // How many connects a backlog of 0 lets through depends on the system, so up to eight are tried
  // until one fails.
  for (int attempt = 0; attempt < 8 && !timedOut; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockets.push_back(fd);
    timedOut = !connectTo(fd, full.address, 100);
    EXPECT_TRUE(isBlocking(fd));
  }
  EXPECT_TRUE(timedOut);
  for (const int fd : sockets) close(fd);
}

}  // namespace
}  // namespace zel
