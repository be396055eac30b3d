/*
 * Pins down the rules that turn a deck snapshot into what the model publishes: when two deck
 * values count as equal, how raw state numbers and beat jumps map to known values, which tempo is
 * shown, and which decks have an output pair. The functions are called directly with hand-built
 * values, so no engine runs. Most rules are tables with rows on both sides of a limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ZEL/engine/DeckModel.h"

namespace zel {
namespace {

// Each row changes one field of a fresh deck. The numeric rows come in pairs that bracket a
// tolerance: a bpm change of 0.03 is ignored and 0.06 is not, while a rate change must stay
// between 0.0004 and 0.0006 to be near its limit. Text, flags, states and whole numbers must match
// exactly.
TEST(DeckModelValue, EqualityIsLooseOnlyForDriftingNumbers) {
  struct Case {
    const char* what;
    std::function<void(DeckModel&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"bpm +0.03", [](DeckModel& d) { d.bpm += 0.03; }, true},
      {"bpm +0.06", [](DeckModel& d) { d.bpm += 0.06; }, false},
      {"displayBpm +0.049", [](DeckModel& d) { d.displayBpm += 0.049; }, true},
      {"displayBpm +0.051", [](DeckModel& d) { d.displayBpm += 0.051; }, false},
      {"userRate +0.0004", [](DeckModel& d) { d.userRate += 0.0004; }, true},
      {"userRate +0.0006", [](DeckModel& d) { d.userRate += 0.0006; }, false},
      {"gain +0.004", [](DeckModel& d) { d.stemGains[2] += 0.004; }, true},
      {"gain +0.006", [](DeckModel& d) { d.stemGains[2] += 0.006; }, false},
      {"stem progress +0.019", [](DeckModel& d) { d.stemProgress += 0.019; }, true},
      {"stem progress +0.021", [](DeckModel& d) { d.stemProgress += 0.021; }, false},
      {"title", [](DeckModel& d) { d.title = "Other"; }, false},
      {"state", [](DeckModel& d) { d.state = DeckModel::State::Playing; }, false},
      {"flag", [](DeckModel& d) { d.syncFlamming = true; }, false},
      {"key shift", [](DeckModel& d) { d.keyShift = 1; }, false},
      {"quality", [](DeckModel& d) { d.stemQuality = BridgeStemQualityNeural; }, false},
      {"players", [](DeckModel& d) { d.midiPlayers << "DDJ"; }, false},
      {"error", [](DeckModel& d) { d.error = "x"; }, false},
      {"bpm becomes unreadable",
       [](DeckModel& d) { d.bpm = std::numeric_limits<double>::quiet_NaN(); }, false},
  };
  for (const Case& c : cases) {
    const DeckModel before = DeckModel::initial(2);
    DeckModel after = before;
    c.change(after);
    EXPECT_EQ(before == after, c.equal) << c.what;
  }
  DeckModel a = DeckModel::initial(0);
  // NaN compares unequal to itself, so a plain comparison of the tempo would make this deck differ
  // from its own copy. A change from a number to NaN must still count, as the last row above
  // checks.
  a.bpm = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(a, a) << "a NaN tempo must not republish every refresh";
}

// A number without a known state, here 7, falls back to Empty instead of being cast to an invalid
// enum value.
TEST(DeckModelValue, UnknownSnapshotStatesAreEmpty) {
  EXPECT_EQ(DeckModel::stateFromSnapshot(2), DeckModel::State::Playing);
  EXPECT_EQ(DeckModel::stateFromSnapshot(3), DeckModel::State::Paused);
  EXPECT_EQ(DeckModel::stateFromSnapshot(7), DeckModel::State::Empty);
  EXPECT_EQ(stateNumber(DeckModel::State::Paused), 3);
}

// The braces zero the remaining fields, so sync is off until a test turns it on.
BridgeDeck gridDeck(double bpm, double userRate, double beat) {
  BridgeDeck deck{};
  deck.hasBeatgrid = true;
  deck.bpm = float(bpm);
  deck.userRate = userRate;
  deck.beatPosition = beat;
  return deck;
}

// A follower shows the session tempo when there is one; otherwise the deck's own tempo times its
// rate is shown, 125 * 1.02 = 127.5. Flamming compares positions within the beat: 9.97 against
// 10.00 is 0.03 beats off and flams, while 10.99 is just 0.01 short of a whole beat away and does
// not. A free deck never flams here, even half a beat off.
TEST(DeckModelTempo, FollowersShowTheSessionTempoAndFlamOffTheMastersPhase) {
  struct Case {
    const char* what;
    BridgeDeck deck;
    bool follower;
    double session;
    std::optional<double> master;
    double display;
    bool flamming;
  };
  // The bpm stays at 125, so the expected display of 0 comes from the missing grid and not from a
  // missing tempo.
  BridgeDeck noGrid = gridDeck(125, 1.02, 0);
  noGrid.hasBeatgrid = false;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"follower, no session tempo", gridDeck(125, 1.02, 0), true, 0, {}, 127.5, false},
      {"follower, session tempo", gridDeck(125, 1.02, 0), true, 126, {}, 126, false},
      {"behind the master", gridDeck(125, 1, 9.97), true, 126, 10.00, 126, true},
      {"a beat on, nearly", gridDeck(125, 1, 10.99), true, 126, 10.00, 126, false},
      {"free deck", gridDeck(125, 1.02, 9.0), false, 126, 10.5, 127.5, false},
      {"follower without grid", noGrid, true, 126, 10.0, 0, false},
      {"free deck without grid", noGrid, false, 126, {}, 0, false},
      {"unreadable rate", gridDeck(125, nan, 0), false, 0, {}, 0, false},
  };
  for (const Case& c : cases) {
    BridgeDeck deck = c.deck;
    deck.syncEnabled = c.follower;
    const DeckTempo tempo = deckTempo(deck, c.session, c.master);
    // The tolerance absorbs rounding in the product of tempo and rate.
    EXPECT_NEAR(tempo.displayBpm, c.display, 1e-4) << c.what;
    EXPECT_EQ(tempo.syncFlamming, c.flamming) << c.what;
  }
}

// Sizes other than 8, 16, 32 and 64 are shown as 16, including zero and negative ones.
TEST(DeckModelRules, BeatJumpIsOneOfFourSizes) {
  const std::pair<int32_t, int64_t> cases[] = {{8, 8},   {16, 16}, {32, 32}, {64, 64},
                                               {12, 16}, {0, 16},  {-8, 16}, {128, 16}};
  for (const auto& [snapshot, shown] : cases) EXPECT_EQ(publishedBeatJump(snapshot), shown);
}

TEST(DeckModelRules, OutputPairsFollowTheDevice) {
  struct Case {
    const char* what;
    std::optional<int64_t> outputs;
    bool show;
    int decksWithPair;  // decks 0 .. n-1 have one
  };
  const Case cases[] = {
      {"no device", std::nullopt, false, 0},
      {"2 outputs", 2, false, 8},
      {"8 outputs", 8, false, 4},
      {"20 outputs", 20, false, 8},
      {"show output", 2, true, 8},
      {"show output, 8 outputs", 8, true, 8},
  };
  for (const Case& c : cases) {
    // Left empty for the first row, so having no device is tested apart from a device with few
    // outputs.
    std::optional<BridgeDeviceInfo> device;
    if (c.outputs) {
      device = BridgeDeviceInfo{};
      device->outputChannels = *c.outputs;
      device->showOutputEnabled = c.show;
    }
    for (int deck = 0; deck < 8; ++deck) {
      // The decks with a pair are the lowest-numbered ones, so one count describes a row. Eight
      // outputs make four pairs, for decks 0 to 3. With two outputs, or with the show output
      // enabled, all eight decks have one.
      EXPECT_EQ(deckHasOutputPair(device, deck), deck < c.decksWithPair) << c.what << " " << deck;
    }
  }
}

}  // namespace
}  // namespace zel
