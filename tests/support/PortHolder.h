#pragma once

// A TCP listener that holds a port (0: any free one), so a server under
// test finds it taken.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zel::test {

class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (socket_ < 0) return;
    // An earlier test's connections may linger on the port in TIME_WAIT.
    const int reuse = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    listening_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(socket_, 1) == 0;
  }
  ~PortHolder() { release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool listening() const { return listening_; }
  // The port held; the system's choice when made with 0.
  uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (socket_ < 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }
  void release() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    listening_ = false;
  }

 private:
  int socket_;
  bool listening_ = false;
};

}  // namespace zel::test
