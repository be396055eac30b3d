/*
 * Feeds hand-built engine snapshots and commands to VjOscBridge and compares the OSC messages it
 * writes, decoded back to short text lines, with the expected ones. The bridge remembers between
 * updates what it last sent, so the order of calls within a test is part of what is tested, and a
 * fresh bridge or reset() starts the comparison over. Most tests switch on one message group, so
 * that an exact list of lines can be expected. The last two cover hot cue commands and heap use.
 */
#include "sets/osc/VjOscBridge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/AllocationCounter.h"

namespace zel {
namespace {

// A message as oscdump would print it: address, tags and the value.
std::string describe(const OscMessage& m) {
  const char* address = reinterpret_cast<const char*>(m.data.data());
  // OSC strings end in a zero byte and are padded to a multiple of four, so the tags start at the
  // padded length of the address, not right after its last character.
  const size_t tagsAt = oscPaddedSize(address);
  const std::string tags = reinterpret_cast<const char*>(m.data.data() + tagsAt);
  // For ",sf" a string argument stands before the float. Skipping four bytes is right for a string
  // of at most three characters, which fills one padded block with its zero byte; a longer one
  // would shift the value.
  const uint8_t* value = m.data.data() + tagsAt + oscPaddedSize(tags.c_str()) + (tags == ",sf" ? 4 : 0);
  // OSC numbers are big-endian; building the word byte by byte gives the same result on any host.
  const uint32_t bits = uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
  char text[32];
  if (tags == ",i") {
    std::snprintf(text, sizeof text, "%d", int32_t(bits));
  } else {
    float f = 0;
    std::memcpy(&f, &bits, 4);
    // Three decimals hide float noise: 126.02f prints as 126.020, so expected strings need that
    // many digits.
    std::snprintf(text, sizeof text, "%.3f", double(f));
  }
  return std::string(address) + " " + text;
}

// The capacity must not exceed 16, the size of the array behind it. Calling this advances the
// bridge's memory, so two runs with the same snapshot can give different lists.
std::vector<std::string> run(VjOscBridge& bridge, const EngineSnapshot& snapshot, int capacity = 16) {
  std::array<OscMessage, 16> out{};
  const int count = bridge.update(snapshot, out.data(), capacity);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(describe(out[size_t(i)]));
  return lines;
}

// State 2 is what the tests use for a playing deck. The bar phase is counted in beats, assuming
// four to a bar: beat 5.5 gives 1.5. The other decks keep their defaults.
EngineSnapshot playingDeck(int deck, float bpm, double rate, double beat) {
  EngineSnapshot snapshot;
  DeckSnapshot& d = snapshot.decks[size_t(deck)];
  d.state = 2;
  d.hasBeatgrid = true;
  d.bpm = bpm;
  d.rate = rate;
  d.beatPosition = beat;
  d.barPhase = float(std::fmod(beat, 4.0));
  return snapshot;
}

// Settings not named here, such as resyncOnBar, keep their defaults until the caller changes them.
VjOscBridge::Config only(bool tempo, bool pause, bool resync, bool dashboard) {
  VjOscBridge::Config config;
  config.sendTempo = tempo;
  config.sendPause = pause;
  config.sendResync = resync;
  config.sendDashboard = dashboard;
  return config;
}

// A deck's tempo is its grid tempo times its rate, 120 * 1.05 = 126, and a session tempo overrides
// it. The sync master becomes the reference even though deck 2 is the one playing. With nothing
// playing, a deck with a beatgrid can still be the reference, but the tempo stays 0.
TEST(VjOscBridgeTest, EffectiveTempoAndReferenceDeck) {
  EngineSnapshot snapshot = playingDeck(2, 120.0f, 1.05, 0.0);
  EXPECT_FLOAT_EQ(VjOscBridge::effectiveTempo(snapshot), 126.0f);
  EXPECT_EQ(VjOscBridge::referenceDeck(snapshot), 2);
  snapshot.decks[5].hasBeatgrid = true;
  snapshot.syncMaster = 5;
  EXPECT_EQ(VjOscBridge::referenceDeck(snapshot), 5);
  snapshot.sessionBpm = 124.0f;
  EXPECT_FLOAT_EQ(VjOscBridge::effectiveTempo(snapshot), 124.0f);
  EngineSnapshot idle;
  idle.decks[3].hasBeatgrid = true;
  idle.decks[3].bpm = 128.0f;
  EXPECT_EQ(VjOscBridge::effectiveTempo(idle), 0.0f);
  EXPECT_EQ(VjOscBridge::referenceDeck(idle), 3);
  EXPECT_EQ(VjOscBridge::referenceDeck(EngineSnapshot{}), -1);
}

TEST(VjOscBridgeTest, TempoSendsOnlyOnARealChange) {
  VjOscBridge bridge(only(true, false, false, false));
  EngineSnapshot snapshot;
  struct Step {
    float sessionBpm;
    std::vector<std::string> sent;
  };
  // The steps share one bridge, so each depends on those before it. 126.005 is too close to the
  // sent 126.0, while 126.02 is far enough. A tempo of 0 sends nothing and does not clear the
  // memory: 126.025 is still compared with 126.02 and stays silent.
  const std::vector<Step> steps = {
      {0.0f, {}},
      {126.0f, {"/composition/tempocontroller/tempo 126.000"}},
      {126.005f, {}},
      {126.02f, {"/composition/tempocontroller/tempo 126.020"}},
      {126.02f, {}},
      {0.0f, {}},
      {126.025f, {}},
  };
  for (const Step& step : steps) {
    snapshot.sessionBpm = step.sessionBpm;
    EXPECT_EQ(run(bridge, snapshot), step.sent) << step.sessionBpm;
  }
}

TEST(VjOscBridgeTest, PauseOnFirstUpdateThenOnlyOnChange) {
  VjOscBridge bridge(only(false, true, false, false));
  const EngineSnapshot idle;
  const EngineSnapshot playing = playingDeck(0, 120.0f, 1.0, 0.0);
  EXPECT_EQ(run(bridge, idle), (std::vector<std::string>{"/composition/tempocontroller/pause 1"}));
  EXPECT_TRUE(run(bridge, idle).empty());
  EXPECT_EQ(run(bridge, playing), (std::vector<std::string>{"/composition/tempocontroller/pause 0"}));
  EXPECT_TRUE(run(bridge, playing).empty());
  // Without the reset this third playing snapshot would send nothing, as the second one did.
  bridge.reset();
  EXPECT_EQ(run(bridge, playing), (std::vector<std::string>{"/composition/tempocontroller/pause 0"}));
}

TEST(VjOscBridgeTest, ResyncOnStartJumpsAndBars) {
  struct Case {
    const char* name;
    bool resyncOnBar;
    double beatBefore;
    double beatAfter;
    bool resync;
  };
  // The tolerance is uneven: 0.04 beats back passes as jitter and 0.06 does not, while forward the
  // limit lies between 0.4 and 0.6. From 11.98 to 12.01 the bar phase wraps from 3.98 to 0.01,
  // which counts when resyncOnBar is set.
  const std::vector<Case> cases = {
      {"steady", false, 10.0, 10.03, false},
      {"back 0.04", false, 10.0, 9.96, false},
      {"back 0.06", false, 10.0, 9.94, true},
      {"forward 0.4", false, 10.0, 10.4, false},
      {"forward 0.6", false, 10.0, 10.6, true},
      {"new bar, not asked", false, 11.98, 12.01, false},
      {"new bar", true, 11.98, 12.01, true},
      {"inside a bar", true, 12.5, 12.53, false},
  };
  const std::vector<std::string> resync = {"/composition/tempocontroller/resync 1"};
  for (const Case& c : cases) {
    VjOscBridge::Config config = only(false, false, true, false);
    config.resyncOnBar = c.resyncOnBar;
    VjOscBridge bridge(config);
    // A new bridge has seen nothing play, so the first playing snapshot counts as a start and
    // resyncs whatever its beat.
    EXPECT_EQ(run(bridge, playingDeck(1, 120.0f, 1.0, c.beatBefore)), resync) << "start: " << c.name;
    EXPECT_EQ(run(bridge, playingDeck(1, 120.0f, 1.0, c.beatAfter)).size(), c.resync ? 1u : 0u) << c.name;
  }
  VjOscBridge bridge(only(false, false, true, false));
  EngineSnapshot stopped = playingDeck(1, 120.0f, 1.0, 3.0);
  stopped.decks[1].state = 3;
  EXPECT_TRUE(run(bridge, stopped).empty()) << "nothing plays";
  // The beat is 3.0 in both snapshots, so the change to playing causes this resync, not a jump.
  EXPECT_EQ(run(bridge, playingDeck(1, 120.0f, 1.0, 3.0)), resync) << "started";
}

TEST(VjOscBridgeTest, DashboardThresholdAndValues) {
  VjOscBridge bridge(only(false, false, false, true));
  EngineSnapshot snapshot = playingDeck(0, 120.0f, 1.0, 5.5);  // bar phase 1.5
  snapshot.decks[0].playhead = 24000.0;
  snapshot.decks[0].lengthFrames = 96000;
  snapshot.masterPeak = 1.7f;
  snapshot.decks[1].filter = -1.0f;
  snapshot.decks[2].filter = 0.5f;
  // Link 1 is the bar phase over four, 1.5 / 4, and link 2 the fraction of the beat. Link 3 is the
  // peak, clamped from 1.7 to 1, and link 4 the playhead over the length, 24000 / 96000. Links 5
  // to 8 map the filters of decks 0 to 3 from -1..1 to 0..1, so 0.5 becomes 0.75.
  const std::vector<std::string> first = {
      "/composition/dashboard/link1 0.375", "/composition/dashboard/link2 0.500",
      "/composition/dashboard/link3 1.000", "/composition/dashboard/link4 0.250",
      "/composition/dashboard/link5 0.500", "/composition/dashboard/link6 0.000",
      "/composition/dashboard/link7 0.750", "/composition/dashboard/link8 0.500"};
  EXPECT_EQ(run(bridge, snapshot), first);
  EXPECT_TRUE(run(bridge, snapshot).empty());
  snapshot.decks[3].filter += 0.002f;  // link 8 moves by 0.001
  EXPECT_TRUE(run(bridge, snapshot).empty());
  snapshot.decks[3].filter += 0.004f;  // now 0.003 from what was sent
  EXPECT_EQ(run(bridge, snapshot), (std::vector<std::string>{"/composition/dashboard/link8 0.503"}));
}

TEST(VjOscBridgeTest, CapacityIsNeverPassed) {
  VjOscBridge bridge(only(true, true, true, true));
  EngineSnapshot snapshot;
  snapshot.sessionBpm = 126.0f;
  std::array<OscMessage, 3> out{};
  EXPECT_EQ(bridge.update(snapshot, out.data(), 0), 0);
  EXPECT_EQ(bridge.update(snapshot, nullptr, 3), 0);
  // The tempo still comes out here, so the two calls without usable room did not mark it as sent.
  EXPECT_EQ(bridge.update(snapshot, out.data(), 1), 1);
  EXPECT_EQ(describe(out[0]), "/composition/tempocontroller/tempo 126.000");
  EXPECT_EQ(out[1].length, 0u) << "nothing written past the capacity";
  // Pause and the links were decided but found no room: the next update
  // only sends what changes from here.
  EXPECT_EQ(bridge.update(snapshot, out.data(), 3), 3);
  // The pause message that found no room is not offered again; the first message is now link 5, a
  // centred filter.
  EXPECT_EQ(describe(out[0]), "/composition/dashboard/link5 0.500");
}

TEST(VjOscBridgeTest, HotCueTriggers) {
  struct Case {
    uint8_t mode;
    int32_t offset;
    uint16_t kind;
    int16_t deck;
    double value;
    std::string sent;  // empty: nothing
  };
  // In mode 1 the deck plus the offset picks the layer, so deck 1 gives layer 2, and the cue is
  // truncated towards zero: 2.9 gives clip 3 and -0.5 clip 1. Modes 0 and 2 address a column, cue
  // plus offset, and mode 2 accepts deck -1. A layer or column of 0 sends nothing, nor do cues 8
  // and 1e300.
  const std::vector<Case> cases = {
      {1, 1, JUMP_HOT_CUE, 1, 3.0, "/composition/layers/2/clips/4/connect 1"},
      {1, 1, HOT_CUE_UP, 1, 3.0, "/composition/layers/2/clips/4/connect 0"},
      {1, 1, JUMP_HOT_CUE, 1, 2.9, "/composition/layers/2/clips/3/connect 1"},
      {1, 1, JUMP_HOT_CUE, 1, -0.5, "/composition/layers/2/clips/1/connect 1"},
      {1, 1, JUMP_HOT_CUE, 1, 8.0, ""},
      {1, 1, JUMP_HOT_CUE, 1, -1.0, ""},
      {1, 1, JUMP_HOT_CUE, 16, 1.0, ""},
      {1, 0, JUMP_HOT_CUE, 0, 1.0, ""},
      {1, 1, JUMP_HOT_CUE, 1, 1e300, ""},
      {1, 1, SET_KEYLOCK, 1, 1.0, ""},
      {0, 0, JUMP_HOT_CUE, 5, 0.0, ""},
      {0, 0, JUMP_HOT_CUE, 5, 2.0, "/composition/columns/2/connect 1"},
      {2, 1, HOT_CUE_UP, -1, 2.0, "/composition/columns/3/connect 0"},
  };
  for (const Case& c : cases) {
    VjOscBridge::Config config;
    config.triggerMode = c.mode;
    config.layerOffset = c.offset;
    config.columnOffset = c.offset;
    const VjOscBridge bridge(config);
    std::array<OscMessage, 2> out{};
    const int count = bridge.onCommand(makeCommand(c.kind, c.deck, c.value), out.data(), 2);
    EXPECT_EQ(count, c.sent.empty() ? 0 : 1) << c.sent << " " << c.value;
    if (count == 1) {
      EXPECT_EQ(describe(out[0]), c.sent);
    }
    EXPECT_EQ(bridge.onCommand(makeCommand(c.kind, c.deck, c.value), out.data(), 0), 0);
  }
  VjOscBridge::Config off;
  off.sendClipTriggers = false;
  std::array<OscMessage, 1> out{};
  EXPECT_EQ(VjOscBridge(off).onCommand(makeCommand(JUMP_HOT_CUE, 1, 1.0), out.data(), 1), 0);
}

TEST(VjOscBridgeTest, NothingAllocates) {
  VjOscBridge bridge;
  std::array<OscMessage, 16> out{};
  std::vector<EngineSnapshot> frames;
  // Built before the counter, because growing the vector allocates. Deck, tempo and beat differ
  // from frame to frame, so updates have something to send.
  for (int i = 0; i < 8; ++i) frames.push_back(playingDeck(i % 4, 120.0f + float(i), 1.0, i * 0.7));
  test::AllocationCounter allocations;
  int written = 0;
  for (const EngineSnapshot& frame : frames) written += bridge.update(frame, out.data(), int(out.size()));
  written += bridge.onCommand(makeCommand(JUMP_HOT_CUE, 1, 2.0), out.data(), 1);
  EXPECT_EQ(allocations.count(), 0u);
  // Without this, a bridge that sent nothing would pass the allocation check.
  EXPECT_GT(written, 8);
}

}  // namespace
}  // namespace zel
