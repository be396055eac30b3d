#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "controllers/midi/AlsaMidiSource.h"
#include "platform/midi/AlsaSequencerSystem.h"
#include "platform/midi/DefaultMidiSystem.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/JackServer.h"

namespace zel {
namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The kernel's "Midi Through" port is there on every machine with a
// sequencer; it is never a controller, so it takes no slot and the panel
// learns why.
TEST(AlsaMidiSourceSequencerThreaded, MidiThroughIsLeftOut) {
  if (!std::filesystem::exists("/dev/snd/seq")) {
    GTEST_SKIP()
        << "no /dev/snd/seq: ALSA sequencer tests skipped (load snd-seq-dummy to run them)";
  }
  auto input = std::make_unique<MidiInput>();
  AlsaMidiSource source(std::make_shared<platform::AlsaSequencerSystem>());
  ASSERT_TRUE(source.start(*input)) << source.lastError();
  for (int32_t port = 0; port < MidiInput::kPorts; ++port) {
    EXPECT_EQ(std::strstr(input->portName(port).c_str(), "Midi Through"), nullptr) << port;
  }
  const auto& left = source.leftOut();
  ASSERT_FALSE(left.empty());
  EXPECT_NE(left[0].name.find("Midi Through"), std::string::npos);
  EXPECT_EQ(left[0].reason, "a pass-through port, never connected");
}

// Each client is made by the backend that is there at that moment.
TEST(DefaultMidiSystemJack, JackWhileAServerRuns) {
  const auto system = platform::defaultMidiSystem();
  platform::MidiStatus status = platform::kMidiOk;
  {
    test::JackServer server;
    if (!server.running()) GTEST_SKIP() << server.failure();
    EXPECT_NE(system->createClient("ZEL", status), nullptr);
    EXPECT_STREQ(system->name(), "JACK");
  }
  system->createClient("ZEL", status);
  EXPECT_STREQ(system->name(), "ALSA sequencer");
}

// JACK started after ZEL is taken up; JACK quitting falls back to the ALSA
// sequencer, or leaves the backend's error for the MIDI panel where the
// machine has no sequencer.
TEST(AlsaMidiSourceJack, TheBackendFollowsJackComingAndGoing) {
  setenv("JACK_DEFAULT_SERVER", ("zel-none-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  const std::shared_ptr<platform::MidiSystem> system = platform::defaultMidiSystem();
  auto input = std::make_unique<MidiInput>();
  AlsaMidiSource source(system);
  // Without a sequencer the error says why; once the JACK server went away,
  // that is the cause it names first.
  const auto expectFallback = [&](const std::string& cause) {
    if (source.running()) {
      EXPECT_STREQ(source.systemName(), "ALSA sequencer");
    } else {
      EXPECT_EQ(source.lastError().rfind(cause, 0), 0u) << source.lastError();
      EXPECT_NE(source.lastError().find("snd_seq_open failed: "), std::string::npos);
    }
  };
  source.start(*input);
  expectFallback("snd_seq_open failed: ");
  const auto onJack = [&] {
    source.poll();
    return source.running() && std::strcmp(source.systemName(), "JACK") == 0;
  };
  {
    test::JackServer server({.periodFrames = 2048});
    ZEL_REQUIRE_JACK(server);
    EXPECT_TRUE(eventually(onJack, std::chrono::seconds(10)));
  }
  EXPECT_TRUE(eventually(
      [&] {
        source.poll();
        return !source.running() ? !source.opening() && !source.lastError().empty()
                                 : std::strcmp(source.systemName(), "JACK") != 0;
      },
      std::chrono::seconds(10)));
  expectFallback("the JACK server stopped; MIDI comes back when it runs again (ALSA sequencer: ");
  source.stop();
}

}  // namespace
}  // namespace zel
