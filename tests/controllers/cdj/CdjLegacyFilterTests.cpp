/*
 * Feeds button events with chosen times into CdjLegacyFilter and checks which of them come out.
 * The filter keeps its holds and release times between calls, so each test replays a short history
 * on one instance, with time given in seconds by the caller instead of read from a clock. Covered
 * are track search turned into a pulse, presses dropped soon after a release, releases that need a
 * matching hold, and the releases the filter makes up itself when holds have to end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "controllers/cdj/CdjLegacyFilter.h"
#include "controllers/cdj/CdjTestReports.h"

namespace zel {
namespace {

using test::Ev;

// Binds one filter to one model, so that a test can write a history as a row of `at` calls.
struct Filter {
  CdjLegacyFilter filter;
  CdjHidModel model;

  // A call without events stands for time passing with nothing new.
  std::vector<Ev> at(double now, std::vector<CdjHidEvent> events = {}) {
    CdjHidEvent out[kCdjFilteredCapacity];
    return test::evs(out, filter.filter(model, now, events.data(), events.size(), out));
  }
};

// The -1 leaves the index unset; for a hot cue the value carries the pad number.
CdjHidEvent press(uint8_t kind, double value = 0.0) {
  return {kind, -1, true, value};
}
CdjHidEvent release(uint8_t kind, double value = 0.0) {
  return {kind, -1, false, value};
}

TEST(CdjLegacyFilter, TrackSearchBecomesOnePulsePerHold) {
  struct Case {
    CdjHidModel model;
    uint8_t kind;
    double holdSeconds;
    bool pulses;
  };
  const Case cases[] = {
      {kCdj2000Nxs, CDJ_TRACK_SEARCH_FORWARD, 0.05, false},
      {kCdj2000Nxs, CDJ_TRACK_SEARCH_FORWARD, 0.07, true},
      {kCdj2000Nxs, CDJ_TRACK_SEARCH_BACK, 0.07, true},
      {kCdj850, CDJ_TRACK_SEARCH_FORWARD, 0.01, true},
      {kCdj850, CDJ_TRACK_SEARCH_BACK, 0.001, true},
  };
  for (const Case& c : cases) {
    // A new filter per case, so that no hold or release time leaks from one case into the next.
    Filter f{{}, c.model};
    // The press is swallowed, because how long the button will be held is not known yet. The
    // decision falls at the release: on the CDJ-2000NXS 0.05 s is too short and 0.07 s is enough,
    // while on the CDJ-850 even 1 ms counts.
    EXPECT_TRUE(f.at(1.0, {press(c.kind)}).empty());
    EXPECT_TRUE(f.at(1.0 + c.holdSeconds / 2).empty());
    const auto out = f.at(1.0 + c.holdSeconds, {release(c.kind)});
    const std::vector<Ev> pulse = {{c.kind, true, 0}};
    EXPECT_EQ(out, c.pulses ? pulse : std::vector<Ev>()) << int(c.model) << " " << c.holdSeconds;
    // The pulse is a lone press, and no release follows it later.
    EXPECT_TRUE(f.at(2.0).empty());
  }
}

TEST(CdjLegacyFilter, TheLongerDirectionWinsWithinOneReport) {
  Filter f{{}, kCdj2000Nxs};
  f.at(0.0, {press(CDJ_TRACK_SEARCH_BACK)});
  f.at(0.1, {release(CDJ_TRACK_SEARCH_BACK), press(CDJ_TRACK_SEARCH_FORWARD)});
  // Back was held from 0.0 to 0.1 and forward from 0.1 to 0.3, so 0.2 s stands against 0.1 s and
  // the last report carries the forward pulse alone.
  EXPECT_EQ(f.at(0.3, {release(CDJ_TRACK_SEARCH_FORWARD)}),
            (std::vector<Ev>{{CDJ_TRACK_SEARCH_FORWARD, true, 0}}));
}

TEST(CdjLegacyFilter, DebounceDropsPressesSoonAfterARelease) {
  for (const uint8_t kind : {CDJ_SYNC, CDJ_KEYLOCK, CDJ_MASTER}) {
    Filter f{{}, kCdj2000Nxs};
    EXPECT_EQ(f.at(1.0, {press(kind)}).size(), 1u);
    EXPECT_EQ(f.at(1.1, {release(kind)}).size(), 1u);
    // Only 0.04 s after the release at 1.1, so this press is dropped. Its release at 1.15 still
    // passes, and the press at 1.22, 0.07 s after that, is accepted again.
    EXPECT_TRUE(f.at(1.14, {press(kind)}).empty());
    EXPECT_EQ(f.at(1.15, {release(kind)}).size(), 1u);
    EXPECT_EQ(f.at(1.22, {press(kind)}).size(), 1u);
  }
}

TEST(CdjLegacyFilter, ReleasesPassOnlyForMarkedHolds) {
  Filter f{{}, kCdj850};
  // Nothing is held yet, so these four releases have no press to end and are dropped.
  EXPECT_TRUE(f.at(0, {release(CDJ_CUE), release(CDJ_JOG_TOUCH), release(CDJ_HOT_CUE, 1),
                       release(CDJ_SEARCH_BACK)})
                  .empty());
  f.at(0, {press(CDJ_CUE), press(CDJ_SEARCH_FORWARD), press(CDJ_HOT_CUE, 1)});
  // Search back and pad 2 were never pressed and drop out, although search forward and pad 1 are
  // held: direction and pad number must match. Play needs no hold and passes.
  EXPECT_EQ(f.at(0, {release(CDJ_SEARCH_BACK), release(CDJ_SEARCH_FORWARD), release(CDJ_CUE),
                     release(CDJ_HOT_CUE, 1), release(CDJ_HOT_CUE, 2), press(CDJ_PLAY_PAUSE)}),
            (std::vector<Ev>{{CDJ_SEARCH_FORWARD, false, 0},
                             {CDJ_CUE, false, 0},
                             {CDJ_HOT_CUE, false, 1},
                             {CDJ_PLAY_PAUSE, true, 0}}));
}

TEST(CdjLegacyFilter, SyntheticReleasesOfEveryHold) {
  Filter f{{}, kCdj850};
  // Pad 3 goes down before pad 0, but the releases below come in pad order and not in the order of
  // the presses.
  f.at(0, {press(CDJ_CUE), press(CDJ_SEARCH_BACK), press(CDJ_HOT_CUE, 3), press(CDJ_HOT_CUE, 0),
           press(CDJ_JOG_TOUCH), press(CDJ_TRACK_SEARCH_FORWARD)});
  CdjHidEvent out[kCdjSyntheticReleaseCapacity];
  EXPECT_EQ(test::evs(out, f.filter.takeReleases(out)),
            (std::vector<Ev>{{CDJ_CUE, false, 0},
                             {CDJ_SEARCH_BACK, false, 0},
                             {CDJ_HOT_CUE, false, 0},
                             {CDJ_HOT_CUE, false, 3},
                             {CDJ_JOG_TOUCH, false, 0}}));
  // Taking the releases clears the holds, so a second call has nothing left to give.
  EXPECT_EQ(f.filter.takeReleases(out), 0u);
  // The track search hold was forgotten: its release pulses nothing.
  EXPECT_TRUE(f.at(1.0, {release(CDJ_TRACK_SEARCH_FORWARD)}).empty());
}

}  // namespace
}  // namespace zel
