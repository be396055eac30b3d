/*
 * Tests the lease rules against fake decks, with the clock moved by hand so that expiry can be
 * checked to the frame. A post validates its arguments and stamps the command from the host's
 * frame; the command then waits in a ring until slice() runs upkeep and applies it. Many refusals
 * therefore show only after a slice, even though the post returned true. What the leases hand to a
 * deck is logged in FakeHost::given, and the tests compare that log. Tempo control adds a registry
 * of owners, filled at posting time, and sequence numbers. A threaded test at the end posts and
 * applies concurrently.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "engine/leases/Leases.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int64_t kCueFrames = 16800;  // 350 ms
constexpr int64_t kJogSampleFrames = 5760;

// Decks as the leases see them; commands handed to a deck are logged and move
// the counters a real deck would move.
class FakeHost : public LeaseHost {
 public:
  struct FakeDeck {
    // Track 7, load generation 1, with a source: the identity the fixture's helpers post with, so
    // their leases match unless a test changes it.
    DeckIdentity identity{7, 1, true};
    bool previewing = false;
    std::array<bool, 8> hotCues{};
    bool jogging = false;
    bool platter = false;
    uint64_t jogEvents = 0;
    uint64_t rateCommands = 0;
    double userRate = 1.0;
  };

  std::optional<int64_t> snapshotMasterFrame() const override {
    if (!snapshotAvailable.load()) return std::nullopt;
    return frame.load();
  }
  int64_t lastPublishedMasterFrame() const override {
    // Runs in the middle of a tempo post, which lets a test change something between the start of
    // that post and its end.
    if (onFrameRead) onFrameRead();
    return frame.load();
  }
  DeckIdentity deckIdentity(int deck) const override { return decks[deck].identity; }
  bool cuePreviewing(int deck) const override { return decks[deck].previewing; }
  bool hotCueSet(int deck, int index) const override { return decks[deck].hotCues[index]; }
  bool jogging(int deck) const override { return decks[deck].jogging; }
  bool platterDriven(int deck) const override { return decks[deck].platter; }
  uint64_t jogEventCount(int deck) const override { return decks[deck].jogEvents; }
  uint64_t rateCommandCount(int deck) const override { return decks[deck].rateCommands; }
  double userRate(int deck) const override { return decks[deck].userRate; }
  void applyFromLease(const Command& command) override {
    FakeDeck& deck = decks[command.deck];
    // Jog commands from a lease raise the same counter as a local wheel, so the leases must allow
    // for their own events when they look for local jogging. SET_RATE changes the rate but leaves
    // rateCommands alone, because that counter stands for local changes only.
    if (command.type == JOG || command.type == JOG_RING || command.type == JOG_TOUCH) {
      ++deck.jogEvents;
    }
    if (command.type == SET_RATE) deck.userRate = command.value;
    given.push_back(command);
  }

  std::array<FakeDeck, 16> decks{};
  std::vector<Command> given;
  // Atomic, like snapshotAvailable, because in the threaded test the posting thread reads it while
  // the main thread advances it.
  std::atomic<int64_t> frame{1000};
  std::atomic<bool> snapshotAvailable{true};
  std::function<void()> onFrameRead;
};

struct LeasesFixture : ::testing::Test {
  CommandRings rings;
  FakeHost host;
  Leases leases{rings, host};
  int producer = rings.acquireProducer();

  LeasesFixture() {
    // Without a rate the durations are 0 and posts are refused, so this comes before anything
    // else.
    leases.prepare(kRate);
    slice();
  }

  // One render slice's share: upkeep, then the drained lease commands.
  void slice() {
    // Read once so that upkeep and the applied commands agree on the time. Upkeep goes first, so
    // an expired lease is released before newly drained commands are looked at.
    const int64_t frame = host.frame.load();
    leases.upkeep(frame);
    rings.drain([&](const Command& command) { leases.apply(command, frame); });
  }
  void advance(int64_t frames) {
    host.frame += frames;
    slice();
  }
  std::vector<uint16_t> givenTypes() {
    std::vector<uint16_t> types;
    for (const Command& command : host.given) types.push_back(command.type);
    // Reading empties the log, so each call returns only what was given since the last one. A test
    // that needs the values must look at host.given first.
    host.given.clear();
    return types;
  }
  bool cue(uint16_t kind, uint64_t owner, int deck = 0) {
    return leases.postCueLease(producer, kind, deck, owner, 7, 1);
  }
  bool jog(uint16_t kind, uint64_t owner, double value = 0.0, bool touch = true) {
    return leases.postJogLease(producer, kind, 0, owner, 7, value, 1, touch);
  }
};

TEST_F(LeasesFixture, DurationsFollowTheRate) {
  const LeaseDurations d = leases.durations();
  EXPECT_EQ(d.cueFrames, kCueFrames);
  EXPECT_EQ(d.jogFrames, kCueFrames);
  EXPECT_EQ(d.jogSampleFrames, kJogSampleFrames);
  EXPECT_EQ(d.tempoFrames, kCueFrames);
  leases.prepare(0.0);
  EXPECT_EQ(leases.durations().cueFrames, 0);
  EXPECT_FALSE(cue(CUE_LEASE_BEGIN, 1));
}

TEST_F(LeasesFixture, PostingRefusesBadArguments) {
  EXPECT_FALSE(leases.postCueLease(producer, JOG_LEASE_BEGIN, 0, 1, 7, 1));
  EXPECT_FALSE(leases.postCueLease(producer, CUE_LEASE_BEGIN, 16, 1, 7, 1));
  EXPECT_FALSE(leases.postCueLease(producer, CUE_LEASE_BEGIN, 0, 0, 7, 1));
  EXPECT_FALSE(leases.postCueLease(producer, CUE_LEASE_BEGIN, 0, 1, 0, 1));
  EXPECT_FALSE(leases.postCueLease(producer, CUE_LEASE_RENEW, 0, 1, 7, 0));
  // An end is accepted without a track or generation, unlike a begin or renew, so a surface can
  // let go even when it no longer knows what is loaded.
  EXPECT_TRUE(leases.postCueLease(producer, CUE_LEASE_END, 0, 1, 0, 0));
  EXPECT_FALSE(leases.postJogLease(producer, JOG_LEASE_SAMPLE, 0, 1, 7, NAN, 1, true));
  EXPECT_FALSE(leases.postCueLease(-1, CUE_LEASE_BEGIN, 0, 1, 7, 1));
  host.snapshotAvailable = false;
  EXPECT_FALSE(cue(CUE_LEASE_BEGIN, 1));
  host.snapshotAvailable = true;
  host.frame = -5;
  EXPECT_FALSE(cue(CUE_LEASE_BEGIN, 1));
  // Adding 16800 frames to this clock would overflow int64_t, so the post is refused instead of
  // wrapping to a negative expiry.
  host.frame = std::numeric_limits<int64_t>::max() - 10;
  EXPECT_FALSE(cue(CUE_LEASE_BEGIN, 1));
}

TEST_F(LeasesFixture, CueLeaseHoldsThenLapsesWithoutRenewal) {
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 5));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 5u);
  EXPECT_EQ(givenTypes(), std::vector<uint16_t>{CUE_DOWN});
  // In frames: begun at 1000 to expire at 17800, renewed at 9400 to expire at 26200. At 26199 the
  // lease is still held, and at 26200 it is released, so the expiry frame itself is already too
  // late.
  advance(kCueFrames / 2);
  ASSERT_TRUE(cue(CUE_LEASE_RENEW, 5));
  slice();
  advance(kCueFrames - 1);  // renewed at +175 ms: still held at +524 ms
  EXPECT_EQ(leases.cueOwner(0), 5u);
  EXPECT_TRUE(givenTypes().empty());
  advance(1);
  EXPECT_EQ(leases.cueOwner(0), 0u);
  EXPECT_EQ(givenTypes(), std::vector<uint16_t>{CUE_UP});
}

TEST_F(LeasesFixture, CueBeginTooFarAheadOrFromAnOlderOwnerIsIgnored) {
  // Posted straight to the ring because postCueLease works out the expiry itself. A cue lease may
  // reach at most 16800 frames ahead, so 19200 is refused when applied. The refusal leaves no
  // trace of owner 9: the lower owner 5 is accepted next.
  Command early = makeCommand(CUE_LEASE_BEGIN, 0);
  early.owner = 9;
  early.trackId = 7;
  early.loadGeneration = 1;
  early.expiryFrame = host.frame + 19200;  // 400 ms ahead
  ASSERT_TRUE(rings.post(producer, early));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);

  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 5));
  slice();
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 4));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 5u);
  ASSERT_TRUE(cue(CUE_LEASE_END, 5));
  slice();
  // Owner 4 is refused even though the lease is now free, because the newest owner seen is
  // remembered after it ends. A late begin from an old holder cannot revive its lease.
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 4));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
  EXPECT_EQ(givenTypes(), (std::vector<uint16_t>{CUE_DOWN, CUE_UP}));
}

TEST_F(LeasesFixture, CueBeginIsRefusedWhileTheDeckPreviewsOrHasNoMatchingTrack) {
  host.decks[0].previewing = true;
  // The posts in this test succeed because deck state is checked only when the command is applied.
  // Owners rise from 5 to 6 to 8, so no refusal can come from the rule against older owners.
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 5));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
  host.decks[0].previewing = false;
  ASSERT_TRUE(leases.postCueLease(producer, CUE_LEASE_BEGIN, 0, 6, 7, 2));  // older load
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
  host.decks[0].identity.hasSource = false;
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 8));
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
}

TEST_F(LeasesFixture, LoadingAnotherTrackDropsLeasesSilently) {
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 5));
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 5));
  slice();
  givenTypes();
  // Neither CUE_UP nor a jog command may follow, since they would act on the newly loaded track
  // instead of the one the leases were taken on.
  host.decks[0].identity = {8, 2, true};
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
  EXPECT_EQ(leases.jogOwner(0), 0u);
  EXPECT_TRUE(givenTypes().empty());
}

TEST_F(LeasesFixture, InvalidatingAFamilyReleasesWithNotice) {
  ASSERT_TRUE(cue(CUE_LEASE_BEGIN, 5));
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 5, 0.0, false));
  slice();
  givenTypes();
  // A command stamped before the move is void once it arrives.
  ASSERT_TRUE(cue(CUE_LEASE_END, 5));
  leases.invalidateCueLeases();
  leases.invalidateJogLeases();
  slice();
  EXPECT_EQ(leases.cueOwner(0), 0u);
  EXPECT_EQ(leases.jogOwner(0), 0u);
  // One CUE_UP only: the invalidation releases the lease and the void end adds nothing. A jog
  // lease without touch is released with JOG_RING, one with touch with JOG and JOG_TOUCH.
  EXPECT_EQ(givenTypes(), (std::vector<uint16_t>{CUE_UP, JOG_RING}));
}

TEST_F(LeasesFixture, JogLeaseDrivesThePlatterAndGoesIdle) {
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 3));
  slice();
  EXPECT_EQ(givenTypes(), (std::vector<uint16_t>{JOG, JOG_TOUCH}));
  ASSERT_TRUE(jog(JOG_LEASE_SAMPLE, 3, 9.0));
  slice();
  ASSERT_EQ(host.given.size(), 1u);
  EXPECT_EQ(host.given[0].type, JOG);
  // The requested speed of 9 reaches the deck as 4, the limit for a jog sample.
  EXPECT_DOUBLE_EQ(host.given[0].value, 4.0);
  host.given.clear();
  // A sample from the other mode (not touching) is ignored.
  ASSERT_TRUE(jog(JOG_LEASE_SAMPLE, 3, 1.0, false));
  slice();
  EXPECT_TRUE(givenTypes().empty());
  // Past the sample's 120 ms the speed returns to 0, the lease stays.
  advance(kJogSampleFrames);
  EXPECT_EQ(givenTypes(), std::vector<uint16_t>{JOG});
  EXPECT_EQ(leases.jogOwner(0), 3u);
  ASSERT_TRUE(jog(JOG_LEASE_END, 3));
  slice();
  EXPECT_EQ(givenTypes(), (std::vector<uint16_t>{JOG, JOG_TOUCH}));
  EXPECT_EQ(leases.jogOwner(0), 0u);
}

TEST_F(LeasesFixture, LocalJogMakesTheLeaseStale) {
  host.decks[0].jogging = true;
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 3));
  slice();
  EXPECT_EQ(leases.jogOwner(0), 0u);  // refused while jogged locally
  host.decks[0].jogging = false;
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 4));
  slice();
  ASSERT_EQ(leases.jogOwner(0), 4u);
  givenTypes();
  // Only the counter changes here, without a command passing through the leases, so upkeep has to
  // find the takeover by comparing counts. It drops the lease without notice, because a jog
  // command sent now would override the wheel that just moved.
  ++host.decks[0].jogEvents;  // a MIDI wheel moved
  slice();
  EXPECT_EQ(leases.jogOwner(0), 0u);
  EXPECT_TRUE(givenTypes().empty());
  // The platter input takes over with notice.
  ASSERT_TRUE(jog(JOG_LEASE_BEGIN, 5, 0.0, false));
  slice();
  givenTypes();
  host.decks[0].platter = true;
  slice();
  EXPECT_EQ(leases.jogOwner(0), 0u);
  EXPECT_EQ(givenTypes(), std::vector<uint16_t>{JOG_RING});
}

TEST_F(LeasesFixture, LocalCommandsTakeTheControlsBack) {
  // For each local command: whether it ends the cue lease, and what the leases send to the deck
  // beforehand. PLAY and CUE_DOWN end the cue lease without a CUE_UP, a local ring move ends only
  // the jog lease, and PAUSE on deck 1 leaves deck 0 alone.
  struct Case {
    Command command;
    bool cueReleased;
    std::vector<uint16_t> notices;
  } cases[] = {
      {makeCommand(LOAD, 0), true, {JOG, JOG_TOUCH, CUE_UP}},
      {makeCommand(PAUSE, 0), true, {CUE_UP}},
      {makeCommand(SET_PLAYHEAD, 0, 5), true, {CUE_UP}},
      {makeCommand(PLAY, 0), true, {}},
      {makeCommand(CUE_DOWN, 0), true, {}},
      {makeCommand(JUMP_HOT_CUE, 0, 2), true, {CUE_UP}},
      {makeCommand(JUMP_HOT_CUE, 0, 3), false, {}},  // unset: nothing moves
      {makeCommand(JOG_RING, 0, 0.2), false, {JOG, JOG_TOUCH}},
      {makeCommand(SET_FADER, 0, 1), false, {}},
      {makeCommand(PAUSE, 1), false, {}},
  };
  host.decks[0].hotCues[2] = true;
  uint64_t owner = 10;
  for (const Case& c : cases) {
    // Each case needs a higher owner than the last, or its begin would be refused as older.
    ++owner;
    ASSERT_TRUE(cue(CUE_LEASE_BEGIN, owner));
    ASSERT_TRUE(jog(JOG_LEASE_BEGIN, owner));
    slice();
    ASSERT_EQ(leases.cueOwner(0), owner);
    givenTypes();
    leases.beforeDeckCommand(c.command);
    EXPECT_EQ(leases.cueOwner(0) == 0, c.cueReleased) << c.command.type;
    EXPECT_EQ(givenTypes(), c.notices) << c.command.type;
    // Ends whatever the case left held, so the next one starts with both leases free and an empty
    // log.
    ASSERT_TRUE(cue(CUE_LEASE_END, owner));
    ASSERT_TRUE(jog(JOG_LEASE_END, owner));
    slice();
    givenTypes();
  }
}

// ---- Tempo control -----------------------------------------------------------

TempoControlSample slider(double position, double rate, bool continuous = true) {
  TempoControlSample sample;
  sample.position = position;
  sample.rate = rate;
  sample.tolerance = 0.001;
  sample.continuous = continuous;
  return sample;
}

struct TempoFixture : LeasesFixture {
  TempoAdmission report;
  uint8_t post(uint16_t kind, uint64_t owner, uint32_t sequence, TempoControlSample sample = {},
               int deck = 0) {
    // The boolean result is dropped because the report's code says more; the full report stays in
    // the fixture for further checks.
    leases.postTempoControl(producer, kind, deck, owner, 7, 1, sequence, sample, &report);
    return report.code;
  }
  std::vector<double> givenRates() {
    std::vector<double> rates;
    for (const Command& command : host.given) {
      if (command.type == SET_RATE) rates.push_back(command.value);
    }
    host.given.clear();
    return rates;
  }
};

TEST_F(TempoFixture, AdmissionCodes) {
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 0, 1), kTempoInvalidArguments);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, {}, 16), kTempoInvalidArguments);
  EXPECT_EQ(post(JOG_LEASE_BEGIN, 1, 1), kTempoInvalidArguments);
  // A begin must carry sequence 1: both 0 here and 2 further down are refused.
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 0), kTempoInvalidSequence);
  EXPECT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 2), kTempoUnregisteredOwner);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, slider(2.0, 1.0)), kTempoInvalidSample);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 2), kTempoInvalidSequence);
  EXPECT_EQ(leases.postTempoControl(producer, TEMPO_CONTROL_BEGIN, 0, 1, 0, 1, 1, {}, &report),
            false);
  EXPECT_EQ(report.code, kTempoInvalidIdentity);
  host.frame = -1;
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoInvalidDeadline);
  // Shows how far the post got: the deadline is refused after the clock was read, not by an
  // earlier argument check.
  EXPECT_TRUE(report.frameClockRead);
  host.frame = 1000;
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoAdmitted);
  EXPECT_EQ(report.epoch, rings.generations().tempo.load());
  EXPECT_EQ(report.masterFrame, 1000);
  EXPECT_EQ(report.duration, kCueFrames);
  EXPECT_TRUE(leases.isTempoOwnerRegistered(0, 1));
  // No slice has run yet, so the owner was registered by the post itself and not by the thread
  // that applies commands.
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoDuplicateOwner);
  // These 31 owners and owner 1 fill the 32 places on deck 0, so owner 200 finds none. Its end is
  // still admitted, although it was never registered.
  for (uint64_t owner = 100; owner < 131; ++owner) post(TEMPO_CONTROL_BEGIN, owner, 1);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 200, 1), kTempoRegistryFull);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 200));
  EXPECT_EQ(post(TEMPO_CONTROL_END, 200, 5), kTempoAdmitted);
  leases.prepare(0.0);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, {}, 1), kTempoInvalidDuration);
  EXPECT_STREQ(tempoAdmissionText(kTempoRegistryFull), "registry-full");
  EXPECT_STREQ(tempoAdmissionText(14), "unknown");
}

TEST_F(TempoFixture, LockedControlsBlockAndVoidTempoControl) {
  rings.setLocked(true);
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoBlocked);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
  rings.setLocked(false);
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoAdmitted);
  slice();
  ASSERT_EQ(leases.tempoOwner(0), 1u);
  // Locking also ends a control that is already held: the next slice clears both the owner and its
  // registration.
  rings.setLocked(true);
  slice();
  EXPECT_EQ(leases.tempoOwner(0), 0u);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
}

TEST_F(TempoFixture, AnEpochMoveWhilePostingGivesTheSlotBack) {
  // The hook invalidates the family while the post is under way, after the epoch was noted. The
  // post must notice the difference and free the place it had reserved, or the owner would stay
  // registered with no command queued to release it.
  host.onFrameRead = [this] { leases.invalidateTempoLeases(); };
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoEpochChanged);
  EXPECT_NE(report.observedEpoch, report.epoch);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
}

TEST_F(TempoFixture, QueueFullGivesTheSlotBack) {
  // Exactly fills the producer's ring, since nothing drains it here. The next post then fails at
  // the last step, after the owner was registered, so that place has to be returned.
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(rings.post(producer, makeCommand(NONE, 0)));
  EXPECT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1), kTempoQueueFull);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
}

TEST_F(TempoFixture, SliderPicksUpTheDeckRateBeforeMovingIt) {
  host.decks[0].userRate = 1.02;
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, slider(-0.5, 0.96)), kTempoAdmitted);
  slice();
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 2, slider(-0.4, 0.98)), kTempoAdmitted);
  slice();
  EXPECT_TRUE(givenRates().empty());  // still below the deck's 1.02
  EXPECT_FALSE(leases.tempoEngaged(0));
  // The slider goes from 0.98 to 1.03 and so passes the deck's 1.02, which engages it. Until then
  // it moves nothing, so the tempo does not jump when a surface connects. Each move is sent as a
  // pair, the current rate and then the new one: 1.02, 1.03 and afterwards 1.03, 1.05.
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 3, slider(-0.2, 1.03)), kTempoAdmitted);
  slice();
  EXPECT_TRUE(leases.tempoEngaged(0));
  EXPECT_EQ(givenRates(), (std::vector<double>{1.02, 1.03}));
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 4, slider(-0.1, 1.05)), kTempoAdmitted);
  slice();
  EXPECT_EQ(givenRates(), (std::vector<double>{1.03, 1.05}));
}

TEST_F(TempoFixture, ASkippedSequenceIsStoredWithoutMovingTheDeck) {
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  // Sequence 2 is missing, so the path from 1.00 to 1.04 is unknown and cannot count as picking up
  // the deck's 1.0. The sample is kept as a starting point: sequence 4 goes from 1.04 to 0.98,
  // passes 1.0 and engages.
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 3, slider(0.2, 1.04)), kTempoAdmitted);
  slice();
  EXPECT_TRUE(givenRates().empty());
  EXPECT_TRUE(leases.tempoHasSample(0));
  EXPECT_FALSE(leases.tempoEngaged(0));
  // A stale (older) sequence is ignored; the next continuous one engages.
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 2, slider(0.3, 1.06)), kTempoAdmitted);
  slice();
  EXPECT_TRUE(givenRates().empty());
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 4, slider(0.1, 0.98)), kTempoAdmitted);
  slice();
  EXPECT_EQ(givenRates(), (std::vector<double>{1.0, 0.98}));
}

TEST_F(TempoFixture, ResetAndLocalTempoChanges) {
  host.decks[0].userRate = 1.1;
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  TempoControlSample reset = slider(0.0, 1.0);
  // A reset engages at once. Both samples are at 1.0 and never reach the deck's 1.1, so without
  // the flag this update would move nothing.
  reset.reset = true;
  ASSERT_EQ(post(TEMPO_CONTROL_UPDATE, 1, 2, reset), kTempoAdmitted);
  slice();
  EXPECT_TRUE(leases.tempoEngaged(0));
  EXPECT_EQ(givenRates(), (std::vector<double>{1.1, 1.0}));
  // A local tempo change takes the tempo back from the surface.
  ++host.decks[0].rateCommands;
  slice();
  // The owner keeps the control but is no longer engaged, unlike a jog lease, which is dropped
  // altogether when the deck is moved locally.
  EXPECT_FALSE(leases.tempoEngaged(0));
  EXPECT_EQ(leases.tempoOwner(0), 1u);
  ASSERT_EQ(post(TEMPO_CONTROL_END, 1, 3), kTempoAdmitted);
  slice();
  EXPECT_EQ(leases.tempoOwner(0), 0u);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
}

TEST_F(TempoFixture, AnOlderOwnerAfterANewerOneIsRefusedAndUnregistered) {
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 9, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  // Admitted when posted, since owner 8 has no registration yet; its age is judged only when the
  // command is applied.
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 8, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  EXPECT_EQ(leases.tempoOwner(0), 9u);
  ASSERT_EQ(post(TEMPO_CONTROL_END, 8, 2), kTempoAdmitted);
  slice();
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 8));
  // A newer owner takes the control over from the holder.
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 10, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  EXPECT_EQ(leases.tempoOwner(0), 10u);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 9));
}

TEST_F(TempoFixture, LoadingAnotherTrackReleasesTheControl) {
  ASSERT_EQ(post(TEMPO_CONTROL_BEGIN, 1, 1, slider(0.0, 1.0)), kTempoAdmitted);
  slice();
  // The track id stays at 7, so a new load generation alone is enough: loading the same track
  // again also ends the control.
  host.decks[0].identity.loadGeneration = 2;
  slice();
  EXPECT_EQ(leases.tempoOwner(0), 0u);
  EXPECT_FALSE(leases.isTempoOwnerRegistered(0, 1));
}

// The surface's server thread posts all three families while the audio thread
// drains, applies and keeps the leases up.
TEST(LeasesThreaded, PostingDuringPlayback) {
  CommandRings rings;
  FakeHost host;
  Leases leases(rings, host);
  leases.prepare(kRate);
  const int producer = rings.acquireProducer();
  std::atomic<bool> done{false};
  std::thread surface([&] {
    // Owners only rise, and the results are ignored because which posts get through depends on
    // timing. The loop mixes begins and renewals with invalidations to make both threads meet in
    // the shared rings and registry.
    for (uint64_t i = 1; i <= 2000; ++i) {
      const int deck = static_cast<int>(i % 4);
      leases.postCueLease(producer, i % 3 ? CUE_LEASE_RENEW : CUE_LEASE_BEGIN, deck, i, 7, 1);
      leases.postJogLease(producer, JOG_LEASE_SAMPLE, deck, i, 7, 0.5, 1, true);
      leases.postTempoControl(producer, TEMPO_CONTROL_BEGIN, deck, i, 7, 1, 1, slider(0.0, 1.0));
      if (i % 7 == 0) leases.releaseTempoOwner(deck, i - 3);
      if (i % 100 == 0) leases.invalidateJogLeases();
    }
    done = true;
  });
  int slices = 0;
  while (!done.load() || rings.pending() > 0) {
    // fetch_add returns the old value, so 512 is added again to get the frame just stored. At this
    // step an unrenewed cue lease lapses after 33 slices (16800 / 512 = 32.8), so expiry also
    // happens during the run.
    const int64_t frame = host.frame.fetch_add(512) + 512;
    leases.upkeep(frame);
    const int drained = rings.drain([&](const Command& command) { leases.apply(command, frame); });
    rings.subtractPending(drained);
    ++slices;
  }
  surface.join();
  EXPECT_EQ(rings.pending(), 0);
  EXPECT_GT(slices, 0);
}

}  // namespace
}  // namespace zel
