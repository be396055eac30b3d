#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HelloReaders.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFirst = 0x7f000001;
constexpr uint32_t kSecond = 0x7f000002;
constexpr uint32_t kThird = 0x7f000003;
constexpr uint32_t kFourth = 0x7f000004;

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

// Full bounds never refuse the newest: the oldest reader of the new one's
// address gives way when that address holds all it may, else the oldest of
// the address holding most; the one cut hears so when it judges its hello.
TEST(HelloReadersThreaded, PastABoundTheOldestGivesWayNotTheNewest) {
  Gate gate;
  HelloReaders readers({3, 2});
  std::vector<std::string> cut;
  std::mutex cutLock;
  std::atomic<int> refusedJudging{0};
  const auto start = [&](uint32_t address, const std::string& name) {
    readers.start(
        address,
        [&](const HelloReaders::Heard& heard) {
          gate.hold();
          refusedJudging += heard() ? 0 : 1;
        },
        [&, name] {
          std::lock_guard lock(cutLock);
          cut.push_back(name);
        });
  };
  start(kFirst, "first a");
  start(kFirst, "first b");
  start(kFirst, "first c");  // its address holds all it may
  EXPECT_EQ(cut, std::vector<std::string>{"first a"});
  start(kSecond, "second a");
  EXPECT_EQ(cut, std::vector<std::string>{"first a"});
  start(kThird, "third a");  // all three places are taken: the busiest address gives way
  EXPECT_EQ(cut, (std::vector<std::string>{"first a", "first b"}));
  start(kFourth, "fourth a");  // of equals, the address whose oldest came first
  EXPECT_EQ(cut, (std::vector<std::string>{"first a", "first b", "first c"}));
  gate.open = true;
  readers.stopAll();
  EXPECT_EQ(refusedJudging.load(), 3);
  EXPECT_FALSE(gate.timedOut.load());
}

// A peer refused and trying again at once must not cut its own last reader.
TEST(HelloReadersThreaded, AReaderThatHasHeardItsHelloNoLongerCounts) {
  Gate gate;
  HelloReaders readers({2, 1});
  std::atomic<bool> judged{false};
  std::atomic<int> cuts{0};
  const auto countCut = [&] { ++cuts; };
  readers.start(
      kFirst,
      [&](const HelloReaders::Heard& heard) {
        EXPECT_TRUE(heard());
        judged = true;
        gate.hold();
      },
      countCut);
  while (!judged.load()) std::this_thread::sleep_for(2ms);
  readers.start(kFirst, gate.reader(), countCut);
  readers.start(kSecond, gate.reader(), countCut);
  EXPECT_EQ(cuts.load(), 0);
  gate.open = true;
  readers.stopAll();
  EXPECT_FALSE(gate.timedOut.load());
}

TEST(HelloReadersThreaded, ReapJoinsOnlyTheReadersThatFinished) {
  Gate gate;
  HelloReaders readers({8, 8});
  readers.start(kFirst, gate.reader());
  std::atomic<bool> quickDone{false};
  readers.start(kSecond, [&](const HelloReaders::Heard&) { quickDone = true; });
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
    readers.start(
        kFirst,
        [&](const HelloReaders::Heard&) {
          char byte = 0;
          got = recv(pair[0], &byte, 1, 0);
        },
        [&] { shutdown(pair[0], SHUT_RDWR); });
    readers.stopAll();
  }
  EXPECT_EQ(got.load(), 0);  // the read ended as at a close, without a byte
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace zel
