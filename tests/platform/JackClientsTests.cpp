#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/jack/JackClients.h"
#include "support/CapturedLog.h"
#include "support/JackServer.h"
#include "support/TestFolders.h"

namespace zel::platform {
namespace {

// Standard error goes to a file while the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// libjack prints a few lines on every client it cannot open (no server,
// or a stale socket after a crash); ZEL tries again every second, so they go
// to the log, not to the terminal.
TEST(JackClientsJack, LibjackPrintsIntoTheLogNotOnStandardError) {
  setenv("JACK_DEFAULT_SERVER", ("zel-none-" + std::to_string(getpid())).c_str(), 1);
  test::TempDir folder;
  test::CapturedLog log;
  CapturedStderr captured((folder / "stderr").string());
  bool refused = true;
  EXPECT_EQ(JackClients::open("zel-test", nullptr, nullptr, refused), nullptr);
  EXPECT_FALSE(refused);
  EXPECT_EQ(captured.text(), "");
  EXPECT_FALSE(log.lines.empty());
}

std::atomic<int> shutdowns{0};
void countShutdown(void*) {
  shutdowns.fetch_add(1);
}

// Once a client's server went away, no client opens until that client is
// closed: libjack's next open would free it under its owner. Closing it
// then is safe, and clients open again on the restarted server.
TEST(JackClientsJack, NoClientOpensWhileADeadServersClientIsOpen) {
  test::JackServer server({.periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0});
  ZEL_REQUIRE_JACK(server);
  bool refused = false;
  jack_client_t* first = JackClients::open("zel-first", &countShutdown, nullptr, refused);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(jack_activate(first), 0);
  EXPECT_FALSE(JackClients::serverGone());
  server.kill();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shutdowns.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(shutdowns.load(), 1);
  EXPECT_TRUE(JackClients::serverGone());
  EXPECT_EQ(JackClients::open("zel-second", nullptr, nullptr, refused), nullptr);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(JackClients::runWhileOpenable([] {}));
  JackClients::close(first);
  EXPECT_FALSE(JackClients::serverGone());

  server.restart({.periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0});
  ASSERT_TRUE(server.running());
  jack_client_t* third = JackClients::open("zel-third", nullptr, nullptr, refused);
  EXPECT_NE(third, nullptr);
  EXPECT_FALSE(refused);
  JackClients::close(third);
}

}  // namespace
}  // namespace zel::platform
