#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/net/HelloReaders.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFirst = 0x7f000001;
constexpr uint32_t kSecond = 0x7f000002;
constexpr uint32_t kThird = 0x7f000003;

// Readers that hold until released, or until a generous deadline passes.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> timedOut{false};

  void hold() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!open.load()) {
      if (std::chrono::steady_clock::now() > until) {
        timedOut = true;
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  auto reader() {
    return [this](const HelloReaders::Heard&) { hold(); };
  }

};

// Starts a quick reader for `address` until one is taken, within a deadline.
bool startsWithin(HelloReaders& readers, uint32_t address) {
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
    if (readers.start(address, [](const HelloReaders::Heard&) {})) return true;
  }
  return false;
}

TEST(HelloReadersThreaded, BoundsReadersInAllAndPerAddressCountingOnlyThoseReading) {
  Gate gate;
  HelloReaders readers({3, 2});
  EXPECT_TRUE(readers.start(kFirst, gate.reader()));
  EXPECT_TRUE(readers.start(kFirst, gate.reader()));
  EXPECT_FALSE(readers.start(kFirst, gate.reader()));
  EXPECT_TRUE(readers.start(kSecond, gate.reader()));
  EXPECT_FALSE(readers.start(kThird, gate.reader()));

  // Finished readers free their places before they are reaped.
  gate.open = true;
  EXPECT_TRUE(startsWithin(readers, kFirst));
  readers.stopAll();
  EXPECT_FALSE(gate.timedOut.load());
}

// A peer refused and trying again at once must not meet its own last reader.
TEST(HelloReadersThreaded, AReaderThatHasHeardItsHelloNoLongerCounts) {
  Gate gate;
  HelloReaders readers({2, 1});
  std::atomic<bool> judged{false};
  ASSERT_TRUE(readers.start(kFirst, [&](const HelloReaders::Heard& heard) {
    heard();
    judged = true;
    gate.hold();
  }));
  while (!judged.load()) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(readers.start(kFirst, gate.reader()));
  EXPECT_TRUE(readers.start(kSecond, gate.reader()));
  EXPECT_FALSE(readers.start(kThird, gate.reader()));
  gate.open = true;
  readers.stopAll();
  EXPECT_FALSE(gate.timedOut.load());
}

TEST(HelloReadersThreaded, ReapJoinsOnlyTheReadersThatFinished) {
  Gate gate;
  HelloReaders readers({8, 8});
  ASSERT_TRUE(readers.start(kFirst, gate.reader()));
  std::atomic<bool> quickDone{false};
  ASSERT_TRUE(readers.start(kSecond, [&](const HelloReaders::Heard&) { quickDone = true; }));
  while (!quickDone.load()) std::this_thread::sleep_for(2ms);
  readers.reap();  // would wait out the gate's deadline if it joined the held reader
  gate.open = true;
  readers.stopAll();
  EXPECT_FALSE(gate.timedOut.load());
}

TEST(HelloReadersThreaded, StopAllInterruptsReadersStillReading) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::atomic<ssize_t> got{1};
  {
    HelloReaders readers({8, 2});
    ASSERT_TRUE(readers.start(
        kFirst,
        [&](const HelloReaders::Heard&) {
          char byte = 0;
          got = recv(pair[0], &byte, 1, 0);
        },
        [&] { shutdown(pair[0], SHUT_RDWR); }));
    readers.stopAll();
  }
  EXPECT_EQ(got.load(), 0);  // the read ended as at a close, without a byte
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace zel
