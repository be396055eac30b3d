#pragma once

// Peers and clocks for the Link server tests: a raw loopback WebSocket client
// that can also misbehave, and a clock the test moves by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/LinkServer.h"
#include "link/WebSocketDecoder.h"
#include "link/WebSocketFrames.h"
#include "platform/net/Sockets.h"

namespace zel::test {

// Waits up to `timeout` for the condition, checking every few milliseconds.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A steady clock that moves only when the test says so.
class ManualClock {
 public:
  LinkServer::Clock function() {
    return [this] { return LinkServer::TimePoint(std::chrono::nanoseconds(now_.load())); };
  }
  void advance(std::chrono::nanoseconds step) { now_ += step.count(); }

 private:
  std::atomic<int64_t> now_{1'000'000'000'000};
};

// A loopback client; `from` picks its source address on 127/8, so tests can
// play several machines. It answers the server's pings while it reads, as
// browsers do, unless told to stay silent.
class RawPeer {
 public:
  explicit RawPeer(int port, int receiveBuffer = 0, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    }
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ =
        connectWithTimeout(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address), 2000);
  }
  ~RawPeer() { close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  void answerPings(bool answer) { answerPings_ = answer; }
  int fd() const { return fd_; }

  bool sendRaw(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Sends an upgrade head and reads the reply head; returns the reply.
  std::string upgrade(const std::string& extraHeaders = "") {
    sendRaw(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
        extraHeaders + "\r\n");
    std::string head;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      char c;
      if (!readSome(&c, 1, 50)) continue;
      head += c;
    }
    return head;
  }

  bool sendText(const std::string& text) {
    std::vector<uint8_t> frame;
    encodeMaskedWebSocketFrame(kWebSocketText, text.data(), text.size(), 0x5A1E2B3Cu, frame);
    return sendRaw(std::string(frame.begin(), frame.end()));
  }

  bool sendFrame(uint8_t opcode, const std::string& payload) {
    std::vector<uint8_t> frame;
    encodeMaskedWebSocketFrame(opcode, payload.data(), payload.size(), 0x01020304u, frame);
    return sendRaw(std::string(frame.begin(), frame.end()));
  }

  // Waits for the next message; false on time-out, close or a malformed stream.
  bool next(WebSocketMessage& message, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.empty()) {
      if (std::chrono::steady_clock::now() >= end || closed_ || broken_) return false;
      take(20);
    }
    message = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return true;
  }

  // Waits for the next text message of the given type ("t"), skipping others.
  bool nextText(const std::string& type, std::string& text, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    WebSocketMessage message;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (!next(message, static_cast<int>(left.count()))) return false;
      if (message.opcode != kWebSocketText) continue;
      text.assign(message.payload.begin(), message.payload.end());
      if (text.find("\"t\":\"" + type + "\"") != std::string::npos) return true;
    }
    return false;
  }

  // True once the server has closed the connection (reads until the end).
  bool waitClosed(int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_ && std::chrono::steady_clock::now() < end) take(20);
    return closed_;
  }

  bool broken() const { return broken_; }

 private:
  // Reads what comes within `waitMs` into the pending messages; pings are answered.
  void take(int waitMs) {
    uint8_t buffer[65536];
    const ssize_t n = readSome(buffer, sizeof(buffer), waitMs);
    const size_t before = pending_.size();
    if (n > 0 && !decoder_.feed(buffer, static_cast<size_t>(n), pending_)) broken_ = true;
    if (!answerPings_) return;
    for (size_t i = before; i < pending_.size();) {
      if (pending_[i].opcode != kWebSocketPing) {
        ++i;
        continue;
      }
      sendFrame(kWebSocketPong, std::string(pending_[i].payload.begin(), pending_[i].payload.end()));
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  ssize_t readSome(void* buffer, size_t size, int waitMs) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, waitMs) <= 0) return 0;
    const ssize_t n = recv(fd_, buffer, size, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = true;
    return n;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  bool broken_ = false;
  bool answerPings_ = true;
  WebSocketDecoder decoder_;
  std::vector<WebSocketMessage> pending_;
};

}  // namespace zel::test
