/*
 * Checks how the bridge reports its audio device and how it takes requests for timecode input and
 * for PA and booth output pairs. The virtual device renders when a test steps it, so a request and
 * its effect can be looked at apart. The ShowOutput fixture starts an eight-output rig with a
 * silent track on deck 2. Its tests bring the bridge into some state, ask for new pairs and
 * compare the refusal text or the routing that follows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bridge/BridgeRig.h"
#include "engine/decode/ChunkFileBuilder.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::BridgeRig;
using test::pollLoads;
using test::steppedAudio;

// Refusals are compared as whole strings, so new wording in the bridge has to be copied here.
constexpr const char* kFinishFirst =
    "Finish pending loads and stop automatic playback, recording, replay and DVS before changing "
    "output pairs.";
constexpr const char* kStopDecksFirst =
    "Stop all decks and release cue and jog controls before changing output pairs.";
constexpr const char* kDistinctPairs =
    "Choose distinct PA and booth pairs on an output with at least four channels.";

// The cast is unchecked and the pointer is dereferenced at once, so call this after start(), when
// the session has its device.
AudioDevice& deviceOf(BridgeRig& rig) {
  return *static_cast<AudioDevice*>(rig->session().device());
}

TEST(EngineBridgeDevice, InfoReadsTheDeviceAndNamesAnUnnamedOne) {
  platform::VirtualAudioConfig config = steppedAudio(8, 2);
  // An empty name is replaced by a general text in routeName, while the UID is passed on as it is.
  config.name = "";
  config.uid = "card-uid";
  config.latencyFrames = 32;
  BridgeRig rig(config);
  ASSERT_TRUE(rig->start()) << rig->lastError();
  const BridgeDeviceInfo info = rig->deviceInfo();
  EXPECT_EQ(info.sampleRate, 48000.0);
  EXPECT_EQ(info.framesPerBuffer, 256);
  EXPECT_EQ(info.outputChannels, 8);
  EXPECT_EQ(info.inputChannels, 2);
  EXPECT_TRUE(info.duplex);
  // One buffer plus the configured latency is 256 + 32 = 288 frames; the device may report more.
  EXPECT_GE(info.outputLatencyFrames, 256 + 32);
  EXPECT_EQ(info.routeName, "System default output");
  EXPECT_EQ(info.routeUID, "card-uid");
  EXPECT_FALSE(info.showOutputEnabled);

  rig->setShowOutputDelayMilliseconds(250.0);
  rig->setShowOutputDelayMilliseconds(2000.0);  // out of range: ignored
  EXPECT_EQ(rig->deviceInfo().showOutputDelayMilliseconds, 250.0);
  // Timings differ from machine to machine, so the checks cover just their sign and order: the
  // worst callback overall can't be shorter than the recent worst.
  rig.backend->step(4);
  EXPECT_GE(rig->worstCallbackMillis(), 0.0);
  EXPECT_GE(rig->worstCallbackMillis(), rig->recentWorstMillis());
  EXPECT_NEAR(rig->platterRpm(), 100.0 / 3.0, 1e-9);
}

TEST(EngineBridgeDevice, TimecodeNeedsADuplexDeviceAndDrivesAnExistingDeck) {
  BridgeRig stereo;
  ASSERT_TRUE(stereo->start());
  stereo->setTimecodeEnabled(true);
  EXPECT_FALSE(stereo->isTimecodeEnabled()) << "no input to read the vinyl from";

  BridgeRig duplex(steppedAudio(8, 2));
  ASSERT_TRUE(duplex->start());
  duplex->setTimecodeEnabled(true);
  EXPECT_TRUE(duplex->isTimecodeEnabled());
  // Deck numbers are clamped to 0..15, unlike the delay above, which keeps its old value when the
  // new one is out of range.
  duplex->setTimecodeDeck(20);
  EXPECT_EQ(deviceOf(duplex).timecodeDeck(), 15);
  duplex->setTimecodeDeck(-3);
  EXPECT_EQ(deviceOf(duplex).timecodeDeck(), 0);
  duplex->setTimecodeChannelsLeft(2, 3);
  duplex->setTimecodeEnabled(false);
  EXPECT_FALSE(duplex->isTimecodeEnabled());
}

class ShowOutput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig->start()) << rig->lastError();
    const fs::path file = media / "t.wav";
    std::ofstream out(file, std::ios::binary);
    // Four bytes hold one frame of two 16-bit channels, so this is 44100 frames of silence.
    const test::Bytes bytes = test::wavFile(1, 2, 16, test::Bytes(4 * 44100, 0));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    track = file.string();
    ASSERT_TRUE(rig->loadFile(track, 2));
    ASSERT_EQ(pollLoads(*rig, 1).size(), 1u);
    // The step makes the engine take the load, so each test starts with a ready deck and nothing
    // pending.
    rig.backend->step();
  }

  // Gives "ok" or the refusal text; "untouched" would show a refusal that wrote no text.
  std::string configure(int64_t pa, int64_t booth) {
    std::string error = "untouched";
    return rig->configureShowOutput(true, pa, booth, 10.0, &error) ? "ok" : error;
  }

  // Declared before the rig and so destroyed after it, which keeps the track's folder in place for
  // as long as the rig lives.
  test::TempDir media;
  std::string track;
  BridgeRig rig{steppedAudio(8, 2)};
};

TEST_F(ShowOutput, EachLockAndBusyStateGivesItsText) {
  // All cases share one rig, so leave must fully undo enter, or the old state would answer for the
  // next case.
  struct Case {
    const char* name;
    std::function<void()> enter;
    std::function<void()> leave;
    std::string text;
  };
  SnapshotPublisher& publisher = rig.engine().snapshotPublisher();
  // The deck on 2 is ready at its cue point, so the cue button previews it.
  const Case cases[] = {
      {"replay lock", [&] { rig->setReplayLocked(true); }, [&] { rig->setReplayLocked(false); },
       kFinishFirst},
      {"timecode on", [&] { rig->setTimecodeEnabled(true); },
       [&] { rig->setTimecodeEnabled(false); }, kFinishFirst},
      {"capturing", [&] { rig->startReplayCapture(); }, [&] { rig->stopReplayCapture(); },
       kFinishFirst},
      {"commands not yet applied", [&] { rig->setQuantise(true); }, [&] { rig.backend->step(); },
       kFinishFirst},
      {"a load in the loader", [&] { rig->loadFile(track, 3); },
       [&] { pollLoads(*rig, 1), rig.backend->step(); }, kFinishFirst},
      {"state unreadable", [&] { publisher.beginWrite(); }, [&] { publisher.endWrite(); },
       "Audio state is temporarily unavailable. Try again."},
      {"a cue-previewing deck", [&] { rig->postDeck(CUE_DOWN, 2, 0), rig.backend->step(); },
       [&] { rig->postDeck(CUE_UP, 2, 0), rig.backend->step(); }, kStopDecksFirst},
      {"a playing deck", [&] { rig->togglePlayDeck(2), rig.backend->step(); },
       [&] { rig->togglePlayDeck(2), rig.backend->step(); }, kStopDecksFirst},
  };
  for (const Case& c : cases) {
    c.enter();
    // Pairs 1 and 0 suit this device, so the refusal comes from the state and not from the pairs.
    EXPECT_EQ(configure(1, 0), c.text) << c.name;
    c.leave();
  }
  const auto info = rig->deviceInfo();
  EXPECT_FALSE(info.showOutputEnabled || info.showOutputRoutingPending) << "nothing was requested";
}

// Two checks follow each other: the range 0..127, then the device's own. Eight channels make pairs
// 0 to 3, so 127 passes the first and fails the second, while 128 fails the first.
TEST_F(ShowOutput, PairsAreCheckedHereUpTo127AndByTheDeviceBeyond) {
  EXPECT_EQ(configure(128, 0), "Choose valid PA and booth output pairs.");
  EXPECT_EQ(configure(1, -1), "Choose valid PA and booth output pairs.");
  EXPECT_EQ(configure(127, 0), kDistinctPairs) << "127 reaches the device, which has 4 pairs";
  EXPECT_EQ(configure(1, 1), kDistinctPairs);
}

TEST_F(ShowOutput, APausedAndAnEmptyDeckDoNotHoldTheOutput) {
  ASSERT_TRUE(rig->togglePlayDeck(2));
  // Each toggle gets its own step, since a command not yet applied would itself refuse the change.
  rig.backend->step();
  ASSERT_TRUE(rig->togglePlayDeck(2));  // paused
  rig.backend->step();
  EXPECT_EQ(configure(1, 0), "ok");
  // An accepted request is first pending; the next rendered block turns it into the enabled
  // routing.
  BridgeDeviceInfo info = rig->deviceInfo();
  EXPECT_TRUE(info.showOutputRoutingPending) << "until the device renders";
  EXPECT_FALSE(info.showOutputEnabled);
  rig.backend->step();
  info = rig->deviceInfo();
  EXPECT_FALSE(info.showOutputRoutingPending);
  EXPECT_TRUE(info.showOutputEnabled);
  EXPECT_EQ(info.paOutputPair, 1);
  EXPECT_EQ(info.boothOutputPair, 0);
  EXPECT_EQ(info.showOutputDelayMilliseconds, 10.0);
}

// The pairs are distinct here, so the refusal comes from the channel count.
TEST(EngineBridgeDevice, AStereoDeviceHasNoShowRouting) {
  BridgeRig rig;
  ASSERT_TRUE(rig->start());
  std::string error;
  EXPECT_FALSE(rig->configureShowOutput(true, 1, 0, 0.0, &error));
  EXPECT_EQ(error, kDistinctPairs);
  EXPECT_FALSE(rig->configureShowOutput(true, 1, 0, 0.0)) << "no error text asked for";
}

}  // namespace
}  // namespace zel
