/*
 * The tests record live commands and MIDI on one bridge, drain them by capture generation and
 * check that replaying the commands on a second bridge gives the same deck state. A capture starts
 * with a generation number, and the drain returns only records of the generation asked for. Timing
 * rests on master frames: audio cycles are stepped by hand, and each replayed event is posted once
 * the second bridge reaches the event's distance from the load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "bridge/BridgeRig.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::BridgeRig;
using test::pollLoads;

// The deck state a replay must reproduce.
struct DeckState {
  uint8_t state;
  double userRate;
  bool looping;
  float loopInSeconds;
  float loopOutSeconds;
  // Compares every field exactly, floats included, so a replay must match to the bit and not just
  // closely.
  bool operator==(const DeckState&) const = default;
};

DeckState deckState(EngineBridge& bridge, int deck) {
  BridgeSnapshot snapshot{};
  EXPECT_TRUE(bridge.readInto(&snapshot));
  const BridgeDeck& d = snapshot.decks[deck];
  return {d.state, d.userRate, d.looping, d.loopInSeconds, d.loopOutSeconds};
}

// Runs a load and lets the engine take it.
void loadAndSettle(BridgeRig& rig, const std::function<bool()>& load) {
  // A fatal assertion leaves only this helper, which is why it returns void; the calling test
  // carries on.
  ASSERT_TRUE(load());
  const auto results = pollLoads(*rig, 1);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].error;
  rig.backend->step();
}

class ReplayThreaded : public testing::Test {
 protected:
  void SetUp() override {
    track_ = (media_ / "t.wav").string();
    if (!test::makeSineFile(track_, 3.0, 48000)) GTEST_SKIP() << "ffmpeg could not make test media";
    ASSERT_TRUE(live_->start()) << live_->lastError();
  }
  // Members are destroyed in reverse order, so the bridge is gone before the directory with its
  // track is removed.
  test::TempDir media_;
  std::string track_;
  BridgeRig live_;
};

TEST_F(ReplayThreaded, ACapturedPerformanceReplaysToTheSameDeckState) {
  const int64_t generation = live_->startReplayCapture();
  ASSERT_GT(generation, 0);
  EXPECT_TRUE(live_->isReplayCapturing());
  loadAndSettle(live_, [&] { return live_->loadFile(track_, 1); });
  ASSERT_TRUE(live_->togglePlayDeck(1));
  ASSERT_TRUE(live_->setRate(1.04, 1));
  live_.backend->step(8);
  ASSERT_TRUE(live_->beatLoop(4, 1));
  live_.backend->step(4);
  live_->stopReplayCapture();
  EXPECT_FALSE(live_->isReplayCapturing());
  const std::vector<BridgeReplayEvent> events = live_->drainReplayGeneration(generation, 2048);
  // At least the load, the play toggle, the rate and the loop. The load must come first, because
  // its frame is the reference for the others.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].command, LOAD);
  EXPECT_EQ(events[0].path, track_);
  EXPECT_EQ(events[0].deck, 1);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, 0);
    EXPECT_TRUE(events[i].path.empty());
    EXPECT_EQ(events[i].trackId, 0);
  }
  const DeckState performed = deckState(*live_, 1);
  ASSERT_EQ(performed.state, BridgeDeckStatePlaying);
  ASSERT_TRUE(performed.looping);

  BridgeRig replay;
  ASSERT_TRUE(replay->start());
  // The lock turns away live commands and loads, while the replay calls below still pass.
  replay->setReplayLocked(true);
  EXPECT_FALSE(replay->postLive(makeCommand(PLAY, 1))) << "live input is locked out";
  EXPECT_FALSE(replay->loadFile(track_, 1));
  // Each event is posted just before the slice that starts at its frame.
  const auto masterFrame = [&] {
    BridgeSnapshot snapshot{};
    EXPECT_TRUE(replay->readInto(&snapshot));
    return snapshot.masterFrame;
  };
  ASSERT_TRUE(replay->replayLoadFile(events[0].path, events[0].deck));
  ASSERT_EQ(pollLoads(*replay, 1).size(), 1u);
  // The frame at which the engine will take the load, read before the step. Recorded and replayed
  // times are lined up on it.
  const int64_t loadSlice = masterFrame();
  replay.backend->step();
  EXPECT_EQ(replay->midiFocusDeck(), 0) << "replayed loads leave the focus alone";
  // Steps until the distance from the load equals the recorded one. With the load recorded at
  // frame 0 and taken here at 256, an event recorded at 512 is posted once the master frame
  // reaches 768.
  for (size_t i = 1; i < events.size(); ++i) {
    while (masterFrame() - loadSlice + events[0].frame < events[i].frame) replay.backend->step();
    EXPECT_TRUE(replay->replayPost(events[i].command, events[i].deck, events[i].value));
  }
  // The live run also stepped four cycles after its last command, so both decks are compared at
  // the same distance.
  replay.backend->step(4);
  EXPECT_EQ(deckState(*replay, 1), performed);
}

TEST_F(ReplayThreaded, DrainKeepsOneGenerationWithinItsLimit) {
  const auto postRates = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // A refused post means that the command queue is full. A step lets the engine empty it, and
      // the retry makes sure that exactly `count` commands are recorded.
      if (!live_->setRate(1.0 + i * 1e-6, 0)) {
        live_.backend->step();
        ASSERT_TRUE(live_->setRate(1.0, 0));
      }
    }
    live_.backend->step();
  };
  const auto captureMidi = [&](uint32_t generation, int count) {
    for (int i = 0; i < count; ++i) {
      // The loop index serves as the frame, so a test can tell from it which record came out.
      live_->captureReplayMidi({i, generation, 2, 0x90, 60, static_cast<uint8_t>(i & 0x7F)});
    }
  };
  const int64_t first = live_->startReplayCapture();
  postRates(10);
  captureMidi(static_cast<uint32_t>(first), 10);
  const int64_t second = live_->startReplayCapture();
  ASSERT_NE(first, second);
  postRates(3000);
  captureMidi(static_cast<uint32_t>(second), 3000);

  // Limit 0 takes one record: the first generation's oldest, discarded.
  const auto one = live_->drainReplayGeneration(second, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, 1);
  EXPECT_EQ(one[0].port, 2);
  EXPECT_EQ(one[0].status, 0x90);
  EXPECT_EQ(one[0].frame, 0);

  const auto count = [](const std::vector<BridgeReplayEvent>& events, uint8_t kind) {
    return std::count_if(events.begin(), events.end(),
                         [kind](const BridgeReplayEvent& e) { return e.kind == kind; });
  };
  // The limit of 5000 is cut to 2048 for each kind. The nine commands left from the first
  // generation use up part of it, giving 2039, while the old MIDI records do not reduce the MIDI
  // count. That leaves 961 commands and 951 MIDI records for the last drain.
  const auto many = live_->drainReplayGeneration(second, 5000);
  EXPECT_EQ(count(many, 0), 2048 - 9) << "2048 records taken, the first generation's dropped";
  EXPECT_EQ(count(many, 1), 2048);
  ASSERT_EQ(many.size(), 2048u - 9 + 2048);
  EXPECT_EQ(many[2048 - 9].kind, 1) << "commands first, then MIDI";
  EXPECT_EQ(many[2048 - 9].frame, 1) << "MIDI in arrival order";
  const auto rest = live_->drainReplayGeneration(second, 5000);
  EXPECT_EQ(count(rest, 0), 3000 - (2048 - 9));
  EXPECT_EQ(count(rest, 1), 3000 - 1 - 2048);
}

TEST_F(ReplayThreaded, DroppedEventsAddTheMidiRingsLosses) {
  EXPECT_EQ(live_->replayDroppedEvents(), 0);
  // Fills the ring directly, without a capture running; the losses are counted all the same.
  for (int i = 0; i < EngineBridge::kReplayMidiSlots + 4; ++i) live_->captureReplayMidi({});
  EXPECT_EQ(live_->replayDroppedEvents(), 5) << "one slot stays free";
}

TEST_F(ReplayThreaded, LocksAndRefusals) {
  live_->setReplayLocked(true);
  EXPECT_TRUE(live_->controlsLocked());
  EXPECT_GT(live_->startReplayCapture(), 0);
  EXPECT_FALSE(live_->replayLocked()) << "a capture ends the replay lock";
  EXPECT_FALSE(live_->replayLoadFile(track_, 8));
  EXPECT_FALSE(live_->replayLoadTrackId(99, 0)) << "unknown track";
  EXPECT_TRUE(live_->replayPost(SWAP_DECKS, 0, 1.0));
  EXPECT_FALSE(live_->replayPost(SWAP_DECKS, 0, 8.0)) << "a pair out of range is refused";
  // 0x10008 keeps only its low 16 bits, which is deck 8 and refused, while 0x10002 in the next
  // call becomes deck 2 and passes.
  EXPECT_FALSE(live_->replayPost(SWAP_DECKS, 0x10000 + 8, 1.0)) << "deck cut to 16 bits: 8";
  EXPECT_TRUE(live_->replayPost(SET_RATE, 0x10000 + 2, 1.1)) << "deck cut to 16 bits: 2";
  live_->stop();
  EXPECT_FALSE(live_->replayLoadFile(track_, 0)) << "session stopped";
}

}  // namespace
}  // namespace zel
