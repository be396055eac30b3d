/*
 * Checks how VisualClock maps local time to a publisher's clock and from there to a playback
 * position. A simulated publisher with a known offset and skew yields round-trip stamps for
 * addSample() and anchors for acceptAnchor(), and target() is compared with the position worked
 * out from the same formula. reset() has to come first, since it names the session and revision
 * that anchors must match. All times are passed in as numbers, so no test waits or reads a real
 * clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sets/visual/VisualClock.h"
#include "tests/sets/visual/VisualFixtures.h"

namespace zel {
namespace {

// Taken from the same fixture that anchorAt() starts from; if the two differed, the clock would
// refuse the anchors as another session's.
const std::string kSession = test::visualAnchor().sessionId;

// A publisher whose clock runs `skew` fast from `offset`, answering over a
// network with `delay` seconds each way.
struct Publisher {
  // What the publisher's clock reads at local time 0, in seconds.
  double offset = 5000.0;
  double skew = 0.0;
  double clockAt(double local) const { return offset + local * (1.0 + skew); }
  // Returns local send, publisher receive, publisher send and local receive. The publisher holds
  // the reply for 0.1 ms on its own clock, hence the division by 1 + skew for the local stamp.
  // From 10.0 with 1 ms each way and the default clock: 10.0, 5010.001, 5010.0011, 10.0021. Equal
  // delays cancel when the two directions are averaged; unequal ones shift the estimated offset by
  // half their difference.
  VisualClockStamps roundTrip(double t0, double there, double back) const {
    const double t1 = clockAt(t0 + there);
    return {t0, t1, t1 + 0.0001, t0 + there + 0.0001 / (1.0 + skew) + back};
  }
};

VisualAnchor anchorAt(double publisherTime, double position, uint8_t state, uint64_t epoch,
                      uint64_t sequence) {
  VisualAnchor anchor = test::visualAnchor();
  anchor.publisherTime = publisherTime;
  anchor.positionSeconds = position;
  anchor.state = state;
  anchor.epoch = epoch;
  anchor.sequence = sequence;
  return anchor;
}

VisualClock followedClock() {
  VisualClock clock;
  clock.reset(kSession, test::visualAnchor().revision);
  return clock;
}

TEST(VisualClockTest, FollowsASkewedPublisherThroughDelaySpikes) {
  const Publisher publisher{5000.0, 200e-6};
  // The fixed seed makes the delays repeat from run to run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(0.0005, 0.002);
  VisualClock clock = followedClock();
  const double start = publisher.clockAt(1.0);
  uint64_t sequence = 0;
  int checked = 0;
  for (double local = 1.0; local < 61.0; local += 0.1) {
    // Adding 0.1 again and again gathers rounding error, so the step number is rounded before the
    // modulo tests. A sample is taken every third step, and every 39th step is a spike.
    const int step = int(std::lround(local * 10));
    if (step % 3 == 0) {
      const bool spike = step % 39 == 0;
      const double there = jitter(random) + (spike ? 0.3 : 0.0);
      const bool accepted = clock.addSample(publisher.roundTrip(local, there, jitter(random)));
      // A spike adds 0.3 s in one direction, which would pull a plain midpoint off by about 0.15
      // s. The clock may accept such a sample, but its error bound must then stay under 5 ms.
      if (spike && accepted) {
        EXPECT_LT(clock.errorBound(), 0.005) << "a spike entered the fit at " << local;
      }
    }
    const double arrival = local + jitter(random);
    // The anchor carries the publisher's time at sending but arrives later. Its position is the
    // publisher time since start, so the true position at any moment is known exactly.
    clock.acceptAnchor(
        anchorAt(publisher.clockAt(local), publisher.clockAt(local) - start, 1, 1, ++sequence),
        arrival);
    const double now = arrival + 0.01;
    const VisualTarget target = clock.target(now);
    // The first four seconds are left out, while the clock still has few samples to fit.
    if (local < 5.0) continue;
    ASSERT_TRUE(target.locked) << local;
    EXPECT_TRUE(target.playing);
    const double truth = publisher.clockAt(now) - start;
    // The clock's own uncertainty must cover its real error, not just a fixed tolerance.
    EXPECT_LE(std::abs(target.positionSeconds - truth), target.uncertaintySeconds) << local;
    ++checked;
  }
  // About 560 steps lie past the settling time; this fails if the loop skipped most of them.
  EXPECT_GT(checked, 500);
  EXPECT_NEAR(clock.skew() * 1e6, 200.0, 50.0);
  EXPECT_NEAR(clock.target(61.0).skewPpm, 200.0, 50.0);
}

TEST(VisualClockTest, SampleRefusals) {
  const Publisher publisher;
  VisualClock clock = followedClock();
  ASSERT_TRUE(clock.addSample(publisher.roundTrip(10.0, 0.001, 0.001)));
  // Equal to the sample just accepted, because roundTrip() keeps no state. The refused stamps are
  // built around its publisher time 5010.0011 and local time 10.0021.
  const VisualClockStamps last = publisher.roundTrip(10.0, 0.001, 0.001);
  struct Case {
    const char* name;
    VisualClockStamps stamps;
  };
  // Two rows need arithmetic. In "negative delay" 0.05 s pass locally while the publisher claims
  // to have held the reply for 0.1 s. In "off the line" the stamps are in order, but the publisher
  // time 5010.6011 against the local midpoint 10.505 gives an offset of about 5000.096, too far
  // from 5000 for a 10 ms round trip.
  const std::vector<Case> refused = {
      {"same t3", {10.5, last.t2 + 0.5, last.t2 + 0.5, last.t3}},
      {"t0 not later", {10.0, last.t2 + 1, last.t2 + 1, 11.0}},
      {"publisher receive before last send", {10.5, last.t2 - 0.0001, last.t2 + 0.5, 11.0}},
      {"t1 after t2", {10.5, last.t2 + 0.6, last.t2 + 0.5, 11.0}},
      {"t0 after t3", {11.5, last.t2 + 1, last.t2 + 1, 11.4}},
      {"negative", {-1.0, 1, 1, 11.0}},
      {"not finite", {10.5, std::nan(""), last.t2 + 1, 11.0}},
      {"above 1e10", {10.5, last.t2 + 1, last.t2 + 1, 2e10}},
      {"round trip over 5 s", {10.5, last.t2 + 1, last.t2 + 1, 15.6}},
      {"negative delay", {10.5, last.t2 + 1, last.t2 + 1.1, 10.55}},
      {"off the line", {10.5, last.t2 + 0.6, last.t2 + 0.6, 10.51}},
  };
  for (const Case& c : refused) EXPECT_FALSE(clock.addSample(c.stamps)) << c.name;
  EXPECT_EQ(clock.sampleCount(), 1u);

  VisualClock fresh = followedClock();
  // The trip takes 4.9 s, just under the limit of 5, and there is no earlier sample for it to
  // contradict.
  EXPECT_TRUE(fresh.addSample(publisher.roundTrip(10.0, 2.45, 2.45))) << "a slow first sample";
  VisualClock unusable;
  unusable.reset("not an id!", 1);
  EXPECT_FALSE(unusable.addSample(publisher.roundTrip(10.0, 0.001, 0.001)));
}

TEST(VisualClockTest, SkewNeedsSpreadAndIsClamped) {
  struct Case {
    double skew;
    double interval;
    double expected;
  };
  // With 32 samples 0.02 s apart the span is 0.62 s, too short to tell skew from noise, so it
  // stays 0. At 0.5 s apart the span is 15.5 s and 400 ppm is found, while 2000 ppm is clamped to
  // 1000.
  for (const Case& c :
       std::vector<Case>{{0.0004, 0.02, 0.0}, {0.0004, 0.5, 0.0004}, {0.002, 0.5, 0.001}}) {
    const Publisher publisher{100.0, c.skew};
    VisualClock clock = followedClock();
    for (int i = 0; i < 32; ++i) {
      clock.addSample(publisher.roundTrip(1.0 + i * c.interval, 0.001, 0.001));
    }
    EXPECT_NEAR(clock.skew(), c.expected, 0.00002) << c.skew << " every " << c.interval;
  }
}

TEST(VisualClockTest, AnchorOrdering) {
  const Publisher publisher;
  VisualClock clock = followedClock();
  ASSERT_TRUE(clock.addSample(publisher.roundTrip(10.0, 0.001, 0.001)));
  const double p = publisher.clockAt(10.0);
  ASSERT_TRUE(clock.acceptAnchor(anchorAt(p, 5.0, 1, 2, 10), 10.01));
  struct Case {
    const char* name;
    VisualAnchor anchor;
    double local;
    bool accepted;
  };
  // Both have a newer time and sequence than the accepted anchor, so it is not the ordering that
  // refuses them.
  VisualAnchor otherSession = anchorAt(p + 0.02, 5.0, 1, 2, 11);
  otherSession.sessionId = "other";
  VisualAnchor otherRevision = anchorAt(p + 0.02, 5.0, 1, 2, 11);
  otherRevision.revision = 9;
  // The rows share one clock and their order matters: refused anchors must leave it unchanged, and
  // the accepted ones raise the bar for the next. Epoch outranks sequence, so epoch 3 with
  // sequence 1 replaces epoch 2 with sequence 11, and a late epoch 2 anchor is then refused.
  const std::vector<Case> cases = {
      {"equal epoch, equal sequence", anchorAt(p + 0.01, 5.0, 1, 2, 10), 10.02, false},
      {"lower epoch", anchorAt(p + 0.01, 5.0, 1, 1, 20), 10.02, false},
      {"earlier publisher time", anchorAt(p - 0.01, 5.0, 1, 2, 11), 10.02, false},
      {"earlier local time", anchorAt(p + 0.01, 5.0, 1, 2, 11), 10.0, false},
      {"from the future", anchorAt(p + 1.0, 5.0, 1, 2, 11), 10.02, false},
      {"other session", otherSession, 10.02, false},
      {"other revision", otherRevision, 10.02, false},
      {"invalid", anchorAt(p + 0.01, -1.0, 1, 2, 11), 10.02, false},
      {"next sequence", anchorAt(p + 0.01, 5.0, 1, 2, 11), 10.02, true},
      {"new epoch, lower sequence", anchorAt(p + 0.02, 90.0, 1, 3, 1), 10.03, true},
      {"old epoch after the new one", anchorAt(p + 0.03, 5.0, 1, 2, 12), 10.04, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clock.acceptAnchor(c.anchor, c.local), c.accepted) << c.name;
  EXPECT_NEAR(clock.target(10.04).positionSeconds, 90.02, 0.001);  // anchor sent at local 10.02
}

TEST(VisualClockTest, TargetStalenessAndStates) {
  const Publisher publisher;
  struct Case {
    const char* name;
    uint8_t state;
    double at;  // local seconds after the anchor
    double position;
    bool stale;
    bool playing;
  };
  // State 1 is playing and 2 is paused. A playing position runs on for at most 0.5 s past its
  // anchor: at 0.6 s it stands at 10.5, stale and no longer playing. A paused one keeps its
  // position and is allowed to be older, still fresh at 0.4 s but stale at 9 s.
  const std::vector<Case> cases = {
      {"playing", 1, 0.2, 10.2, false, true},
      {"paused", 2, 0.4, 10.0, false, false},
      {"0.6 s past a playing anchor", 1, 0.6, 10.5, true, false},
      {"paused long ago", 2, 9.0, 10.0, true, false},
      {"10.5 s after the last sample", 2, 10.5, 10.0, true, false},
  };
  for (const Case& c : cases) {
    VisualClock clock = followedClock();
    for (int i = 0; i < 4; ++i) clock.addSample(publisher.roundTrip(1.0 + i * 0.1, 0.0005, 0.0005));
    const double anchorLocal = 1.3;
    ASSERT_TRUE(clock.acceptAnchor(anchorAt(publisher.clockAt(anchorLocal), 10.0, c.state, 1, 1),
                                   anchorLocal));
    const VisualTarget target = clock.target(anchorLocal + c.at);
    EXPECT_NEAR(target.positionSeconds, c.position, 0.002) << c.name;
    EXPECT_EQ(target.stale, c.stale) << c.name;
    EXPECT_EQ(target.playing, c.playing) << c.name;
    EXPECT_EQ(target.locked, !c.stale) << c.name;
  }
  VisualClock clock = followedClock();
  EXPECT_TRUE(clock.target(1.0).stale);
  ASSERT_TRUE(clock.acceptAnchor(anchorAt(5.0, 3.0, 1, 1, 1), 1.0));
  // Without samples publisher time cannot be mapped to local time, so the anchor's position is
  // returned unmoved and marked stale, also for a moment before it arrived.
  const VisualTarget noSamples = clock.target(2.0);
  EXPECT_TRUE(noSamples.stale);
  EXPECT_EQ(noSamples.positionSeconds, 3.0);
  EXPECT_EQ(clock.target(0.5).positionSeconds, 3.0);
}

TEST(VisualClockTest, HoldFreezesUntilReset) {
  const Publisher publisher;
  VisualClock clock = followedClock();
  for (int i = 0; i < 4; ++i) clock.addSample(publisher.roundTrip(1.0 + i * 0.1, 0.0005, 0.0005));
  ASSERT_TRUE(clock.acceptAnchor(anchorAt(publisher.clockAt(1.3), 10.0, 1, 1, 1), 1.3));
  clock.hold(1.5);
  // The anchor was at 10.0 at local 1.3, so holding at 1.5 freezes 10.2. The checks at 30.0
  // compare exactly, as the value must not move at all.
  const double held = clock.target(1.5).positionSeconds;
  EXPECT_NEAR(held, 10.2, 0.002);
  // A newer epoch would normally win; while held, even that is refused.
  EXPECT_FALSE(clock.acceptAnchor(anchorAt(publisher.clockAt(1.6), 50.0, 1, 2, 1), 1.6));
  EXPECT_FALSE(clock.addSample(publisher.roundTrip(1.7, 0.0005, 0.0005)));
  EXPECT_EQ(clock.target(30.0).positionSeconds, held);
  clock.reset(kSession, 1);
  // The reset drops the anchor with the hold, so the position returns to 0, and the stamps refused
  // above are now accepted.
  EXPECT_EQ(clock.target(30.0).positionSeconds, 0.0);
  EXPECT_TRUE(clock.addSample(publisher.roundTrip(1.7, 0.0005, 0.0005)));
}

}  // namespace
}  // namespace zel
