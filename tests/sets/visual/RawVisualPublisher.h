#pragma once

// A publisher written straight from the packet format, for feeding a real
// receiver what the project's publisher never sends: it pairs every hello,
// sends the given manifest, and answers each asset request of the media
// connection with a script of the test's choosing. Also a loopback relay that
// a test can freeze, standing in for a pulled network cable.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sets/visual/VisualManifest.h"
#include "sets/visual/VisualMessages.h"
#include "tests/sets/visual/RawVisualReceiver.h"

namespace zel::test {

// A loopback listener on a port of the system's choice.
inline int listenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 8);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

inline int connectToLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts on its own thread and serves each connection on one more; every
// socket is shut down and every thread joined when it dies.
class LoopbackServer {
 public:
  using Serve = std::function<void(int fd)>;
  explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {
    listener_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(lock_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    for (const int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }

 private:
  void acceptLoop() {
    while (!stopping_.load()) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 10) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      setReadTimeout(fd, 100);
      std::lock_guard lock(lock_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  Serve serve_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// Reads until the peer closes or the server stops; reads time out every 100 ms.
inline bool readUnlessStopped(const LoopbackServer& server, int fd, VisualPacket& packet) {
  while (!server.stopping()) {
    if (readVisualPacket(fd, packet)) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  }
  return false;
}

class RawVisualPublisher {
 public:
  // Answers one asset request on the media connection.
  using AssetScript = std::function<void(int fd, const VisualAsset& asset)>;

  RawVisualPublisher(VisualManifest manifest, AssetScript script)
      : manifest_(std::move(manifest)),
        script_(std::move(script)),
        server_([this](int fd) { serve(fd); }) {}

  uint16_t port() const { return server_.port(); }
  int mediaConnections() const { return mediaConnections_.load(); }

 private:
  static constexpr char kToken[] = "00112233445566778899aabbccddeeff";

  void serve(int fd) {
    VisualPacket packet;
    VisualHello hello;
    if (!readUnlessStopped(server_, fd, packet) || !decodeVisualHello(packet, hello)) return;
    if (hello.kind == 0) {
      std::vector<uint8_t> manifest;
      encodeVisualManifest(manifest_, manifest);
      sendVisualPacket(fd,
                       encodeVisualPairingReply({manifest_.sessionId, kToken, manifest_.revision}));
      sendVisualPacket(fd, {uint16_t(VisualMessageType::Manifest), manifest});
      while (readUnlessStopped(server_, fd, packet)) {
      }
      return;
    }
    ++mediaConnections_;
    sendVisualPacket(fd, makeVisualTextPacket(VisualMessageType::PairingReply, kToken));
    std::string digest;
    while (readUnlessStopped(server_, fd, packet) && decodeVisualAssetRequest(packet, digest)) {
      for (const VisualAsset& asset : manifest_.assets) {
        if (asset.sha256 == digest) script_(fd, asset);
      }
    }
  }

  VisualManifest manifest_;
  AssetScript script_;
  std::atomic<int> mediaConnections_{0};
  LoopbackServer server_;
};

// Forwards every connection to `target` until frozen; frozen, it keeps the
// connections open and moves no byte either way.
class FreezableRelay {
 public:
  explicit FreezableRelay(uint16_t target)
      : target_(target), server_([this](int fd) { relay(fd); }) {}

  uint16_t port() const { return server_.port(); }
  void freeze(bool frozen) { frozen_ = frozen; }

 private:
  void relay(int client) {
    const int upstream = connectToLoopback(target_);
    if (upstream < 0) return;
    std::vector<uint8_t> buffer(65536);
    while (!server_.stopping()) {
      pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (frozen_.load() || ::poll(ends, 2, 10) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(frozen_.load() ? 10 : 0));
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t n = ::recv(ends[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
          ::close(upstream);
          return;
        }
        ::send(ends[1 - i].fd, buffer.data(), size_t(n), MSG_NOSIGNAL);
      }
    }
    ::close(upstream);
  }

  uint16_t target_;
  std::atomic<bool> frozen_{false};
  LoopbackServer server_;
};

}  // namespace zel::test
