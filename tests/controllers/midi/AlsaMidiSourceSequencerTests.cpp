#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controllers/midi/AlsaMidiSource.h"
#include "platform/midi/AlsaSequencerSystem.h"
#include "platform/midi/DefaultMidiSystem.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/JackServer.h"

namespace zel {
namespace {

// The kernel's "Midi Through" port echoes what it is sent: a note sent to its
// slot comes back in on the same slot.
TEST(AlsaMidiSourceSequencerThreaded, MidiThroughEchoesBack) {
  if (!std::filesystem::exists("/dev/snd/seq")) {
    GTEST_SKIP()
        << "no /dev/snd/seq: ALSA sequencer tests skipped (load snd-seq-dummy to run them)";
  }
  platform::AlsaSequencerSystem system;
  auto input = std::make_unique<MidiInput>();
  std::mutex mutex;
  std::vector<MidiMessage> sunk;
  input->setSink([&](int32_t, const MidiMessage& m) {
    std::lock_guard lock(mutex);
    sunk.push_back(m);
  });
  AlsaMidiSource source(system);
  ASSERT_TRUE(source.start(*input)) << source.lastError();
  int32_t through = -1;
  for (int32_t port = 0; port < MidiInput::kPorts; ++port) {
    if (std::strstr(input->portName(port).c_str(), "Midi Through") != nullptr) through = port;
  }
  ASSERT_GE(through, 0);
  const uint8_t note[] = {0x90, 60, 100};
  ASSERT_TRUE(source.send(through, note, 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (!sunk.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(sunk.empty());
  EXPECT_EQ(sunk[0], (MidiMessage{2, 0x90, 0, 60, 100}));
}

TEST(DefaultMidiSystemJack, JackWhenAServerRuns) {
  {
    test::JackServer server;
    if (!server.running()) GTEST_SKIP() << server.failure();
    EXPECT_STREQ(platform::defaultMidiSystem()->name(), "JACK");
  }
  EXPECT_STREQ(platform::defaultMidiSystem()->name(), "ALSA sequencer");
}

}  // namespace
}  // namespace zel
