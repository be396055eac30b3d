#pragma once

// liblo's oscdump as a real OSC peer: started on a free UDP port, it prints
// every message it receives on one line ("/address tags values").

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sets/osc/OscSender.h"
#include "support/ChildProcess.h"

namespace zel::test {

// A UDP port free on loopback a moment ago.
inline int freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

class OscDump {
 public:
  // Empty when oscdump runs and answered a probe sent through `sender`
  // (opened here on the dump's port); else why the test cannot use it.
  std::string start(OscSender& sender) {
    const int port = freeUdpPort();
    process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"oscdump", "-L", std::to_string(port)});
    if (!process_->running()) return "oscdump is not installed (liblo-tools)";
    if (!sender.open("127.0.0.1", port)) return sender.lastError();
    OscMessage probe;
    probe.buildInt("/probe", 1);
    for (int i = 0; i < 100; ++i) {
      sender.sendMessage(probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (output().find("/probe") != std::string::npos) return {};
    }
    return "oscdump did not start listening";
  }

  const std::string& output() { return process_->output(); }

  size_t count(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = output().find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }

  // Waits up to two seconds for `text` to be printed `times` times.
  bool waitFor(const std::string& text, size_t times) {
    for (int i = 0; i < 100 && count(text) < times; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count(text) >= times;
  }

 private:
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace zel::test
