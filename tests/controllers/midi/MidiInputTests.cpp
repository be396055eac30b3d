/*
 * Checks the path of raw bytes from a port to its two outlets: a sink called for each parsed
 * message, and a per-port log of limited size that is drained later. Feeding parses and counts,
 * then passes messages to both, and a full log loses entries without affecting the sink. A port
 * has to be open before bytes fed to it count. The last test runs feeding on one thread against
 * draining and renaming on another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controllers/midi/MidiInput.h"
#include "tests/support/AllocationCounter.h"

namespace zel {
namespace {

struct Sunk {
  int32_t port;
  MidiMessage message;
};

// The input table is large (eight rings); tests keep it on the heap.
struct InputFixture {
  std::unique_ptr<MidiInput> input = std::make_unique<MidiInput>();
  std::vector<Sunk> sunk;
  // The sink captures this fixture by address, so a fixture must not be copied or moved after
  // construction.
  InputFixture() {
    sunk.reserve(1024);
    input->setSink([this](int32_t port, const MidiMessage& m) { sunk.push_back({port, m}); });
  }
};

TEST(MidiInput, ParsesLongPacketsInChunksCarryingRunningStatus) {
  InputFixture f;
  ASSERT_TRUE(f.input->open(0, "DDJ-FLX4 MIDI 1"));
  // 0xB0 then 33 pairs under running status: 100 bytes, a pair split at 64.
  std::vector<uint8_t> bytes{0xB0};
  // Both values stay below 128, since a higher byte would be taken as a new status and end the
  // running one.
  for (uint8_t i = 0; bytes.size() < 100; ++i) {
    bytes.push_back(i);
    if (bytes.size() < 100) bytes.push_back(static_cast<uint8_t>(127 - i));
  }
  ASSERT_EQ(bytes.size(), 100u);
  f.input->feed(0, bytes.data(), bytes.size(), 7);
  // The 99 data bytes after the status form 49 pairs and one controller number without a value,
  // which yields no message.
  ASSERT_EQ(f.sunk.size(), 49u);
  for (size_t i = 0; i < f.sunk.size(); ++i) {
    EXPECT_EQ(f.sunk[i].message,
              (MidiMessage{4, 0xB0, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(127 - i)}));
  }
  EXPECT_EQ(f.input->messageCount(0), 49u);
}

TEST(MidiInput, FullLogDropsButTheSinkSeesEverything) {
  InputFixture f;
  f.input->open(3, "pad");
  std::vector<uint8_t> bytes;
  // 0xF8 is a complete message in one byte, so 256 bytes make 256 messages. The log holds 255 of
  // them, which leaves exactly one dropped, while the message count includes it.
  for (int i = 0; i < 256; ++i) bytes.push_back(0xF8);
  f.input->feed(3, bytes.data(), bytes.size(), 1);
  EXPECT_EQ(f.sunk.size(), 256u);
  EXPECT_EQ(f.input->messageCount(3), 256u);
  EXPECT_EQ(f.input->droppedCount(3), 1u);
  std::vector<MidiLogEntry> out(512);
  EXPECT_EQ(f.input->drainLog(out.data(), out.size()), 255u);
  EXPECT_EQ(out[0].port, 3);
  EXPECT_EQ(out[0].millis, 1);
}

TEST(MidiInput, DrainsPortsFairlyInTheirOwnOrder) {
  InputFixture f;
  f.input->open(0, "a");
  f.input->open(2, "c");
  const uint8_t a[] = {0xB0, 1, 0, 1, 1, 1, 2};  // a0, a1, a2
  const uint8_t c[] = {0x92, 60, 1};             // c0
  f.input->feed(0, a, sizeof a, 0);
  f.input->feed(2, c, sizeof c, 0);
  f.input->close(2);  // closed ports are still drained
  // Draining takes one entry from each port in turn, so the order is a0, c0, a1, and a2 is left
  // for the next call. A busy port can't hold back a quiet one, and each port keeps its own order.
  MidiLogEntry out[3];
  ASSERT_EQ(f.input->drainLog(out, 3), 3u);
  EXPECT_EQ(out[0].port, 0);
  EXPECT_EQ(out[0].message.data1, 1);
  EXPECT_EQ(out[0].message.data2, 0);
  EXPECT_EQ(out[1].port, 2);
  EXPECT_EQ(out[2].port, 0);
  EXPECT_EQ(out[2].message.data2, 1);
  EXPECT_EQ(f.input->drainLog(out, 3), 1u);
  EXPECT_EQ(f.input->drainLog(out, 3), 0u);
  EXPECT_EQ(f.input->drainLog(nullptr, 3), 0u);
  EXPECT_EQ(f.input->drainLog(out, 0), 0u);
}

TEST(MidiInput, PortsOpenCloseAndName) {
  InputFixture f;
  const std::string longName(80, 'n');
  struct Case {
    int32_t port;
    const char* name;
    bool opens;
    std::string shown;
  };
  // Valid ports are 0 to 7, and names are cut to 63 characters. A null name still opens the port,
  // with an empty name.
  const Case cases[] = {
      {0, "DDJ-FLX4 MIDI 1", true, "DDJ-FLX4 MIDI 1"},
      {7, longName.c_str(), true, std::string(63, 'n')},
      {5, nullptr, true, ""},
      {8, "x", false, ""},
      {-1, "x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(f.input->open(c.port, c.name), c.opens);
    EXPECT_EQ(f.input->isOpen(c.port), c.opens);
    EXPECT_EQ(std::string(f.input->portName(c.port).c_str()), c.shown);
  }
  // Opening a port that is already open replaces its name.
  f.input->open(0, "b");
  EXPECT_STREQ(f.input->portName(0).c_str(), "b");
  const uint8_t note[] = {0x90, 1, 2};
  // Three feeds that must do nothing: a closed port, a port out of range, and null data on port 7,
  // which is still open.
  f.input->close(0);
  f.input->feed(0, note, 3, 0);
  f.input->feed(9, note, 3, 0);
  f.input->feed(7, nullptr, 3, 0);
  EXPECT_TRUE(f.sunk.empty());
  f.input->closeAll();
  EXPECT_FALSE(f.input->isOpen(7));
  EXPECT_EQ(f.input->messageCount(9), 0u);
}

TEST(MidiInput, HostileBytesNeverOverrunAndReadPathAllocatesNothing) {
  auto input = std::make_unique<MidiInput>();
  uint64_t sunk = 0;
  // The sink just counts, because storing messages could allocate and spoil the check below.
  input->setSink([&sunk](int32_t, const MidiMessage&) { ++sunk; });
  input->open(1, "x");
  std::vector<uint8_t> bytes(4096);
  // A fixed seed keeps the bytes the same on every run, so a failure can be repeated.
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  test::AllocationCounter counter;
  input->feed(1, bytes.data(), bytes.size(), 0);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sunk, 0u);
  EXPECT_EQ(input->messageCount(1), sunk);
  // Nothing is drained, so the log fills at 255 and the rest count as dropped. The bytes therefore
  // have to yield at least 255 messages, or the unsigned subtraction would wrap.
  EXPECT_EQ(input->droppedCount(1), sunk - 255);
}

TEST(MidiInputThreaded, FeedingAgainstDrainingAndRenaming) {
  auto input = std::make_unique<MidiInput>();
  std::atomic<uint32_t> sunk{0};
  input->setSink([&sunk](int32_t, const MidiMessage&) { sunk.fetch_add(1); });
  input->open(0, "first");
  input->open(1, "second");
  constexpr int kMessages = 20000;
  std::atomic<bool> badName{false};
  // This thread feeds port 0 and reads the name of port 1 while the main thread renames it. Any
  // text other than the two full names would be a mix of old and new.
  std::thread reader([&] {
    const uint8_t note[] = {0x90, 60, 100};
    for (int i = 0; i < kMessages; ++i) {
      input->feed(0, note, sizeof note, i);
      const std::string name = input->portName(1).c_str();
      if (name != "second" && name != "renamed port") badName = true;
    }
  });
  uint64_t drained = 0;
  MidiLogEntry out[64];
  for (int i = 0; i < 2000; ++i) {
    drained += input->drainLog(out, 64);
    if (i % 2 == 0) input->open(1, i % 4 == 0 ? "renamed port" : "second");
  }
  // Joining first means nothing more is written, so the final drain after it can empty the log
  // completely.
  reader.join();
  while (size_t n = input->drainLog(out, 64)) drained += n;
  EXPECT_FALSE(badName);
  // The sink must see every message, but the log may drop some when draining falls behind, so the
  // drained total has just an upper bound.
  EXPECT_EQ(sunk.load(), static_cast<uint32_t>(kMessages));
  EXPECT_LE(drained, static_cast<uint64_t>(kMessages));
}

}  // namespace
}  // namespace zel
