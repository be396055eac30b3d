// The platter speed tracker: every speed followed at once, switching between
// 33 1/3 and 45 rpm only on a sustained speed near the other one's.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "engine/timecode/PlatterTracker.h"

namespace zel {
namespace {

// Feeds made-up platter speeds into a new tracker slice by slice, then checks which nominal rpm it
// settled on and how it turns a measured speed into a deck speed. Speeds are fractions of 33 1/3
// rpm, so a platter at 45 rpm reads 45 / 33.333 = 1.35. Time passes only through the slice lengths
// given to update(), so the order and length of the feeds decide whether a switch happens.
constexpr double kSlice = 256.0 / 48000.0;

// Feeds `speed` for `seconds` in 256-frame slices.
void measure(PlatterTracker& tracker, double speed, double seconds) {
  // The half-slice margin rounds to whole slices and keeps the rounding error that builds up in t
  // from adding one: 0.4 s is exactly 75 slices, and a 76th would start right at t = 0.4.
  for (double t = 0.0; t + kSlice / 2 < seconds; t += kSlice) tracker.update(speed, kSlice);
}

TEST(PlatterTracker, FollowsEverySpeedAndSwitchesOnlyOnASustainedOtherPlatterSpeed) {
  struct Case {
    const char* name;
    std::function<void(PlatterTracker&)> script;
    double rpm;
    // Handed to correct() once the script has run. It is not fed in as a measurement, so it may
    // differ from the scripted speeds.
    double followerSpeed;
    double deckSpeed;
  };
  const Case cases[] = {
      {"clean 33 1/3 plays as measured", [](auto& t) { measure(t, 1.02, 0.5); },
       PlatterTracker::kRpm33, 1.02, 1.02},
      {"pitch fader at +12 % plays at once", [](auto& t) { measure(t, 1.0, 0.2); },
       PlatterTracker::kRpm33, 1.12, 1.12},
      {"pitch fader held at +12 % stays 33 1/3", [](auto& t) { measure(t, 1.12, 2.0); },
       PlatterTracker::kRpm33, 1.12, 1.12},
      {"a nudge to +15 % for 0.3 s plays at once",
       [](auto& t) {
         measure(t, 1.0, 0.5);
         measure(t, 1.15, 0.3);
       },
       PlatterTracker::kRpm33, 1.15, 1.15},
      {"+30 % held is no 45 rpm", [](auto& t) { measure(t, 1.3, 2.0); }, PlatterTracker::kRpm33,
       1.3, 1.3},
      {"1.35 for 0.6 s switches to 45", [](auto& t) { measure(t, 1.35, 0.6); },
       PlatterTracker::kRpm45, 1.35, 1.0},
      {"1.35 for 0.4 s is followed, not yet a switch",
       [](auto& t) {
         measure(t, 1.0, 0.1);
         measure(t, 1.35, 0.4);
       },
       PlatterTracker::kRpm33, 1.35, 1.35},
      {"1.35 broken by a scratch starts over",
       [](auto& t) {
         measure(t, 1.35, 0.4);
         // Nine slices far from 1.35 discard the first run. Added together, the two runs would
         // last 0.8 s, longer than the 0.6 s that switches above.
         measure(t, -2.0, 0.05);
         measure(t, 1.35, 0.4);
       },
       PlatterTracker::kRpm33, 1.35, 1.35},
      {"backwards switches too", [](auto& t) { measure(t, -1.35, 0.6); }, PlatterTracker::kRpm45,
       -1.35, -1.0},
      {"45 back to 33 1/3",
       [](auto& t) {
         t.setNominal(45.0);
         measure(t, 1.0, 0.6);
       },
       PlatterTracker::kRpm33, 1.0, 1.0},
      {"at 45, 1.35 plays at 1.0", [](auto& t) { t.setNominal(45.0); }, PlatterTracker::kRpm45,
       1.35, 1.0},
      {"at 45, pitch fader at +8 % stays 45",
       [](auto& t) {
         t.setNominal(45.0);
         // 1.35 * 1.08 = 1.458, so the deck gets 1.458 / 1.35 = 1.08.
         measure(t, 1.458, 2.0);
       },
       PlatterTracker::kRpm45, 1.458, 1.08},
      {"setNominal 40 is ignored", [](auto& t) { t.setNominal(40.0); }, PlatterTracker::kRpm33, 1.0,
       1.0},
      {"setNominal 33.2 is ignored",
       [](auto& t) {
         // Starting from 45 makes a refusal visible: a new tracker is at 33 1/3 already and would
         // look the same either way.
         t.setNominal(45.0);
         t.setNominal(33.2);
       },
       PlatterTracker::kRpm45, 1.35, 1.0},
      {"setNominal 33.335 is 33 1/3",
       [](auto& t) {
         t.setNominal(45.0);
         t.setNominal(33.335);
       },
       PlatterTracker::kRpm33, 1.0, 1.0},
      {"a request clears a pending switch",
       [](auto& t) {
         measure(t, 1.35, 0.4);
         // This asks for the speed already in use and still drops the 0.4 s gathered so far; kept,
         // it would make up 0.6 s with the next run and switch.
         t.setNominal(100.0 / 3.0);
         measure(t, 1.35, 0.2);
       },
       PlatterTracker::kRpm33, 1.35, 1.35},
      {"no time, NaN or infinity changes nothing",
       [](auto& t) {
         t.update(1.35, 0.0);
         t.update(1.35, -1.0);
         t.update(std::numeric_limits<double>::quiet_NaN(), kSlice);
         t.update(std::numeric_limits<double>::infinity(), kSlice);
         // If it were accepted, an infinite slice would outlast any hold time in one update.
         t.update(1.35, std::numeric_limits<double>::infinity());
       },
       PlatterTracker::kRpm33, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlatterTracker tracker;
    c.script(tracker);
    EXPECT_EQ(tracker.rpm(), c.rpm);
    EXPECT_NEAR(tracker.correct(c.followerSpeed), c.deckSpeed, 1e-12);
  }
}

TEST(PlatterTracker, PendingSwitchAndReset) {
  PlatterTracker tracker;
  tracker.setNominal(45.0);
  measure(tracker, 1.0, 0.3);
  EXPECT_EQ(tracker.candidateRpm(), PlatterTracker::kRpm33);
  EXPECT_NEAR(tracker.correct(1.0), 1.0 / 1.35, 1e-12) << "the speed in use until it switches";
  tracker.reset();
  EXPECT_EQ(tracker.rpm(), PlatterTracker::kRpm33);
  EXPECT_EQ(tracker.candidateRpm(), 0.0);
}

TEST(PlatterTracker, PlausibleBands) {
  struct Case {
    double tolerance, speed, rpm;
    bool plausible;
  };
  // The band is relative to the given rpm and includes its edges, and the direction does not
  // matter. For 45 rpm the speed is first divided by 1.35: 1.25 gives 0.926, inside 8 %, while
  // 1.24 gives 0.919, outside.
  const Case cases[] = {
      {0.08, 1.0, PlatterTracker::kRpm33, true},    {0.08, -1.08, PlatterTracker::kRpm33, true},
      {0.08, 1.081, PlatterTracker::kRpm33, false}, {0.08, 0.92, PlatterTracker::kRpm33, true},
      {0.08, 1.35, PlatterTracker::kRpm45, true},   {0.08, 1.24, PlatterTracker::kRpm45, false},
      {0.08, 1.25, PlatterTracker::kRpm45, true},   {0.2, 1.2, PlatterTracker::kRpm33, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlatterTracker::isPlausible(c.tolerance, c.speed, c.rpm), c.plausible)
        << c.speed << " at " << c.rpm;
}

}  // namespace
}  // namespace zel
