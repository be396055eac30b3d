/*
 * Checks the functions that turn a DeckModel into the badges, texts, tints and zoom steps of a
 * deck card, without a widget or engine. The label tests start from a ready deck, change a few
 * fields and compare the result exactly, while the zoom test passes plain numbers.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

#include "ZEL/window/DeckCardLabels.h"

namespace zel {
namespace {

DeckModel loaded() {
  DeckModel deck = DeckModel::initial(2);
  deck.state = DeckModel::State::Ready;
  return deck;
}

QStringList texts(const std::vector<DeckBadge>& badges) {
  QStringList out;
  for (const DeckBadge& badge : badges) out << badge.text;
  return out;
}

TEST(DeckCardLabels, BadgesInHeaderOrderUnderTheirConditions) {
  struct Case {
    const char* name;
    std::function<void(DeckModel&)> set;
    QStringList badges;
  };
  const Case cases[] = {
      {"none", [](DeckModel&) {}, {}},
      {"master wins over sync",
       [](DeckModel& d) { d.isSyncMaster = d.syncEnabled = true; },
       {"MASTER"}},
      {"loop with both adjusts",
       [](DeckModel& d) { d.looping = d.loopAdjustIn = d.loopAdjustOut = true; },
       {"IN ADJ"}},
      {"loop out adjust", [](DeckModel& d) { d.looping = d.loopAdjustOut = true; }, {"OUT ADJ"}},
      {"slip reverse alone", [](DeckModel& d) { d.slipReverse = true; }, {"S / R"}},
      {"reverse alone", [](DeckModel& d) { d.reverse = true; }, {"REV"}},
      {"key down three", [](DeckModel& d) { d.keyShift = -3; }, {"KEY -3"}},
      {"all in order",
       [](DeckModel& d) {
         // With looping on and neither adjust flag set the loop badge reads LOOP, and without
         // isSyncMaster the sync badge reads SYNC.
         d.syncEnabled = d.looping = d.slipEnabled = d.reverse = d.keySync = true;
         d.keyShift = 2;
       },
       {"SYNC", "LOOP", "SLIP", "REV", "KEY +2", "KEY SYNC"}},
  };
  for (const Case& c : cases) {
    DeckModel deck = loaded();
    c.set(deck);
    EXPECT_EQ(texts(deckBadges(deck)), c.badges) << c.name;
  }
  // One deck is carried through the steps below, so slip comes second behind the sync badge, and
  // the final Empty state must hide flags that are still set.
  DeckModel synced = loaded();
  synced.syncEnabled = true;
  EXPECT_EQ(deckBadges(synced)[0].colour, DeckColour::Cyan);
  synced.syncFlamming = true;
  EXPECT_EQ(deckBadges(synced)[0].colour, DeckColour::Orange);
  synced.slipEnabled = true;
  EXPECT_EQ(deckBadges(synced)[1].alpha, 0.55);
  synced.slipActive = true;
  EXPECT_EQ(deckBadges(synced)[1].alpha, 0.95);
  synced.state = DeckModel::State::Empty;
  EXPECT_TRUE(deckBadges(synced).empty()) << "an emptied deck keeps no stale badges";
}

TEST(DeckCardLabels, TempoAndPitchTextsWhateverTheLocale) {
  // A null locale only queries. The name is copied because a later setlocale call may overwrite
  // the returned buffer.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // where installed: a comma locale
  struct Case {
    double rate;
    const char* pitch;
    bool off;
  };
  // The rate 1.08 is 8% above 1, while 1.0003 is only 0.03% above, prints as +0.0% and so must not
  // count as off.
  for (const Case& c : {Case{1.08, "+8.0%", true}, Case{0.92, "-8.0%", true},
                        Case{1.0003, "+0.0%", false}, Case{1.0, "+0.0%", false}}) {
    DeckModel deck = loaded();
    deck.userRate = c.rate;
    EXPECT_EQ(pitchText(deck), c.pitch);
    EXPECT_EQ(pitchIsOff(deck), c.off) << c.rate;
  }
  DeckModel deck = loaded();
  EXPECT_EQ(tempoText(deck), "No beat grid");
  deck.hasBeatgrid = true;
  deck.displayBpm = 126.54;
  EXPECT_EQ(tempoText(deck), "126.5 BPM");
  deck.displayBpm = NAN;
  EXPECT_EQ(tempoText(deck), "No beat grid");
  EXPECT_EQ(pitchText(DeckModel::initial(0)), "") << "an empty deck";
  std::setlocale(LC_ALL, before.c_str());
}

TEST(DeckCardLabels, StemsLabelAndTints) {
  DeckModel deck = loaded();
  // In binary floating point 0.29 * 100 falls just below 29, so cutting off the fraction gives 28,
  // whereas 0.42 gives 42.
  deck.stemProgress = 0.29;
  EXPECT_EQ(stemsText(deck), "STEMS 28%");
  deck.stemProgress = 0.42;
  EXPECT_EQ(stemsText(deck), "STEMS 42%");
  deck.stemProgress = NAN;
  EXPECT_EQ(stemsText(deck), "STEMS") << "not a number reads as no split";
  deck.stemProgress = -1;
  deck.stemsAvailable = true;
  deck.stemQuality = BridgeStemQualityNeural;
  EXPECT_EQ(stemsText(deck), "STEMS HQ");
  EXPECT_FALSE(stemsTint(deck)) << "stems off";
  deck.stemsEnabled = true;
  EXPECT_EQ(stemsTint(deck), DeckColour::Cyan);
  deck.stemGains[2] = 0.2;
  EXPECT_EQ(stemsTint(deck), DeckColour::Orange);
  EXPECT_TRUE(stemDropped(deck, 2));
  EXPECT_FALSE(stemDropped(deck, 1));
  EXPECT_FALSE(stemDropped(deck, 4));
  EXPECT_EQ(keyShiftText(6), "KEY +6");
  EXPECT_EQ(keyShiftText(-6), "KEY -6");
}

TEST(DeckCardLabels, ZoomStopsAtTheTrackOrTheLongestSpan) {
  struct Case {
    double span, duration, out, in;
  };
  // Out doubles the span and in halves it. From 64 a 90 s track stops the doubling at 90 instead
  // of 128, and 1.5 halves to the floor of 1, not 0.75. With duration 0 the stop is 960, and a 1 s
  // track does not hold 8 back from 16.
  const Case cases[] = {{64, 90, 90, 32},   {1.5, 90, 3, 1}, {8, 0, 16, 4},
                        {600, 0, 960, 300}, {8, 1, 16, 4},   {8, 2000, 16, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(zoomedOut(c.span, c.duration), c.out) << c.span << " over " << c.duration;
    EXPECT_EQ(zoomedIn(c.span, c.duration), c.in) << c.span << " over " << c.duration;
  }
  // The limit lies 0.01 below the cap, here 90 - 0.01.
  EXPECT_DOUBLE_EQ(zoomOutLimit(90), 89.99);
  EXPECT_DOUBLE_EQ(zoomOutLimit(0), 959.99);
  EXPECT_EQ(zoomCap(0), 960);
}

}  // namespace
}  // namespace zel
