/*
 * Checks how one deck's published value is compared and derived. The first tests cover equality
 * and state numbers of the value itself. The later ones feed bridge snapshots, built field by
 * field, to the free functions that work out the shown tempo, the flam warning, the beat jump and
 * the output pairs. Most tests walk a table of cases and stream the case's description into the
 * failure, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ZEL/engine/MacDeck.h"

namespace zel {
namespace {

// Each case starts from two equal decks, changes one field in one of them and compares. The
// drifting numbers come in pairs that bracket their tolerance: a displayBpm off by 0.049 still
// counts as equal, one off by 0.051 does not. Text, states, flags and whole numbers must match
// exactly.
TEST(MacDeckValue, EqualityIsLooseOnlyForDriftingNumbers) {
  struct Case {
    const char* what;
    std::function<void(MacDeck&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"bpm +0.03", [](MacDeck& d) { d.bpm += 0.03; }, true},
      {"bpm +0.06", [](MacDeck& d) { d.bpm += 0.06; }, false},
      {"displayBpm +0.049", [](MacDeck& d) { d.displayBpm += 0.049; }, true},
      {"displayBpm +0.051", [](MacDeck& d) { d.displayBpm += 0.051; }, false},
      {"userRate +0.0004", [](MacDeck& d) { d.userRate += 0.0004; }, true},
      {"userRate +0.0006", [](MacDeck& d) { d.userRate += 0.0006; }, false},
      {"gain +0.004", [](MacDeck& d) { d.stemGains[2] += 0.004; }, true},
      {"gain +0.006", [](MacDeck& d) { d.stemGains[2] += 0.006; }, false},
      {"stem progress +0.019", [](MacDeck& d) { d.stemProgress += 0.019; }, true},
      {"stem progress +0.021", [](MacDeck& d) { d.stemProgress += 0.021; }, false},
      {"title", [](MacDeck& d) { d.title = "Other"; }, false},
      {"state", [](MacDeck& d) { d.state = MacDeck::State::Playing; }, false},
      {"flag", [](MacDeck& d) { d.syncFlamming = true; }, false},
      {"key shift", [](MacDeck& d) { d.keyShift = 1; }, false},
      {"quality", [](MacDeck& d) { d.stemQuality = ZELMacStemQualityNeural; }, false},
      {"players", [](MacDeck& d) { d.midiPlayers << "DDJ"; }, false},
      {"error", [](MacDeck& d) { d.error = "x"; }, false},
      {"bpm becomes unreadable",
       [](MacDeck& d) { d.bpm = std::numeric_limits<double>::quiet_NaN(); }, false},
  };
  for (const Case& c : cases) {
    const MacDeck before = MacDeck::initial(2);
    MacDeck after = before;
    c.change(after);
    EXPECT_EQ(before == after, c.equal) << c.what;
  }
  // NaN compares unequal to itself, so a plain comparison of the numbers would call this deck
  // changed against itself. Two unreadable tempos must count as equal, while a readable one
  // turning unreadable, the last case above, is a change.
  MacDeck a = MacDeck::initial(0);
  a.bpm = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(a, a) << "a NaN tempo must not republish every refresh";
}

// 7 stands for a number without a state of its own; it must map to Empty rather than be cast to an
// enum value that does not exist.
TEST(MacDeckValue, UnknownSnapshotStatesAreEmpty) {
  EXPECT_EQ(MacDeck::stateFromSnapshot(2), MacDeck::State::Playing);
  EXPECT_EQ(MacDeck::stateFromSnapshot(3), MacDeck::State::Paused);
  EXPECT_EQ(MacDeck::stateFromSnapshot(7), MacDeck::State::Empty);
  EXPECT_EQ(stateNumber(MacDeck::State::Paused), 3);
}

// The braces zero every other field, so a case depends only on the grid, tempo, rate and beat
// given here.
ZELMacDeck gridDeck(double bpm, double userRate, double beat) {
  ZELMacDeck deck{};
  deck.hasBeatgrid = true;
  deck.bpm = float(bpm);
  deck.userRate = userRate;
  deck.beatPosition = beat;
  return deck;
}

TEST(MacDeckTempo, FollowersShowTheSessionTempoAndFlamOffTheMastersPhase) {
  struct Case {
    const char* what;
    ZELMacDeck deck;
    bool follower;
    double session;
    std::optional<double> master;
    double display;
    bool flamming;
  };
  ZELMacDeck noGrid = gridDeck(125, 1.02, 0);
  noGrid.hasBeatgrid = false;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The display is bpm times rate, 125 * 1.02 = 127.5, unless a follower has a session tempo to
  // show. Only the phase within the beat counts for flamming: 9.97 against 10.00 is 0.03 of a beat
  // off and flams, while 10.99 against 10.00 is 0.01 from a whole beat and does not. Without a
  // grid, or with a NaN rate, the display is 0.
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
    ZELMacDeck deck = c.deck;
    deck.syncEnabled = c.follower;
    const DeckTempo tempo = deckTempo(deck, c.session, c.master);
    EXPECT_NEAR(tempo.displayBpm, c.display, 1e-4) << c.what;
    EXPECT_EQ(tempo.syncFlamming, c.flamming) << c.what;
  }
}

TEST(MacDeckRules, BeatJumpIsOneOfFourSizes) {
  // Any size outside the four is shown as 16, zero and negative ones included.
  const std::pair<int32_t, int64_t> cases[] = {{8, 8},   {16, 16}, {32, 32}, {64, 64},
                                               {12, 16}, {0, 16},  {-8, 16}, {128, 16}};
  for (const auto& [snapshot, shown] : cases) EXPECT_EQ(publishedBeatJump(snapshot), shown);
}

TEST(MacDeckRules, OutputPairsFollowTheDevice) {
  struct Case {
    const char* what;
    std::optional<int64_t> outputs;
    bool show;
    int decksWithPair;  // decks 0 .. n-1 have one
  };
  // Each deck takes two channels, so 8 outputs serve decks 0 to 3. A plain stereo device and an
  // enabled show output give all eight decks a pair instead, and 20 outputs are more than eight
  // decks can use.
  const Case cases[] = {
      {"no device", std::nullopt, false, 0},
      {"2 outputs", 2, false, 8},
      {"8 outputs", 8, false, 4},
      {"20 outputs", 20, false, 8},
      {"show output", 2, true, 8},
      {"show output, 8 outputs", 8, true, 8},
  };
  for (const Case& c : cases) {
    // Stays empty for the "no device" case, which is not the same as a device with no channels.
    std::optional<ZELMacDeviceInfo> device;
    if (c.outputs) {
      device = ZELMacDeviceInfo{};
      device->outputChannels = *c.outputs;
      device->showOutputEnabled = c.show;
    }
    for (int deck = 0; deck < 8; ++deck) {
      EXPECT_EQ(deckHasOutputPair(device, deck), deck < c.decksWithPair) << c.what << " " << deck;
    }
  }
}

}  // namespace
}  // namespace zel
