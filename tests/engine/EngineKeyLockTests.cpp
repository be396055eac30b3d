// Key lock as a DJ plays it: decks driven through the engine with the real
// stretchers (Rubber Band, WSOLA), judged by what the deck channels sound and
// by the published snapshot. Loops, the end of the track, sync starts,
// stretches the stretcher cannot reach, and a device reopened mid-track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/source/MemorySource.h"
#include "support/ClickTrack.h"
#include "support/RealStretchers.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kSlice = 512;

// A stretcher with key lock on, or key lock off (plain reading).
struct Stretchers {
  test::RealStretcher stretcher;
  bool keylock;
  const char* name() const { return keylock ? stretcher.name : "keylockoff"; }
  const StretcherMakers& makers() const { return stretcher.makers; }
};

const Stretchers kRubberBand{test::kRubberBand, true};
const Stretchers kWsola{test::kWsola, true};
const Stretchers kKeyLockOff{test::kRubberBand, false};

// An engine at 48 kHz whose deck channels are kept: channel d holds deck d's
// left output, slice after slice.
class Rig {
 public:
  explicit Rig(const StretcherMakers& makers, int decks = 1, int32_t slice = kSlice)
      : slice_(slice), channels_(decks) {
    engine_ = std::make_unique<Engine>();
    producer_ = engine_->commands().acquireProducer();
    engine_->setStretcherMakers(makers);
    engine_->prepare(kRate, slice);
    out_.assign(2 * static_cast<size_t>(slice), 0.0f);
    all_.assign(static_cast<size_t>(2 * decks) * slice, 0.0f);
  }

  void post(uint16_t type, int deck = 0, double value = 0.0) {
    ASSERT_TRUE(engine_->commands().post(producer_, makeCommand(type, deck, value)));
  }
  void load(int deck, TrackAsset* asset) {
    Command command = makeCommand(LOAD, deck);
    command.asset = asset;
    ASSERT_TRUE(engine_->commands().post(producer_, command));
  }
  void slice() {
    const int count = static_cast<int>(channels_.size());
    engine_->renderChannels(out_.data(), all_.data(), 2 * count, slice_);
    for (int d = 0; d < count; ++d) {
      for (int i = 0; i < slice_; ++i) channels_[d].push_back(all_[2 * count * i + 2 * d]);
    }
  }
  void run(double seconds) {
    for (int n = static_cast<int>(std::ceil(seconds * kRate / slice_)); n > 0; --n) slice();
  }
  int32_t sliceFrames() const { return slice_; }
  EngineSnapshot snapshot() const {
    EngineSnapshot s;
    EXPECT_TRUE(engine_->readSnapshot(s));
    return s;
  }
  const DeckSnapshot deckSnapshot(int deck = 0) const { return snapshot().decks[deck]; }
  const Deck& deck(int index = 0) const { return engine_->deck(index); }
  Engine& engine() { return *engine_; }
  const std::vector<float>& heard(int deck = 0) const { return channels_[deck]; }
  const std::vector<float>& master() const { return out_; }

 private:
  int32_t slice_;
  std::unique_ptr<Engine> engine_;
  int producer_ = -1;
  std::vector<float> out_;
  std::vector<float> all_;
  std::vector<std::vector<float>> channels_;
};

// A sine at half scale on both channels.
std::unique_ptr<TrackAsset> toneTrack(double seconds, double hz) {
  auto track = std::make_unique<TrackAsset>();
  track->trackId = 1;
  track->source = makeSineSource(static_cast<int64_t>(seconds * kRate), hz, kRate, 0.5f);
  return track;
}

float peakFrom(const std::vector<float>& signal, size_t from) {
  float peak = 0.0f;
  for (size_t i = from; i < signal.size(); ++i) peak = std::max(peak, std::fabs(signal[i]));
  return peak;
}

// ---- Loops -------------------------------------------------------------------

// 240 BPM (a beat is 12,000 frames) over 5 s of a quiet tone; two loud bursts
// mark where no loop below may ever be heard: just before the loops start and
// from just after they end.
constexpr double kBeatFrames = 12000.0;
constexpr double kBurstBeforeIn = 24000.0;
constexpr double kLoopStart = 36000.0;  // the loops start here (or just after)
constexpr double kBurstAfterOut = 60600.0;
constexpr float kQuiet = 0.05f;
constexpr float kBurst = 0.8f;
constexpr float kHeardOutside = 0.3f;

std::unique_ptr<TrackAsset> markedTrack() {
  const auto frames = static_cast<int64_t>(5 * kRate);
  std::vector<float> samples(2 * static_cast<size_t>(frames));
  std::vector<Beat> beats;
  for (int b = 0; b * kBeatFrames < frames; ++b) {
    beats.push_back({b * kBeatFrames / kRate, 240.0, static_cast<uint16_t>(b % 4 + 1)});
  }
  for (int64_t i = 0; i < frames; ++i) {
    const bool burst = (i >= kBurstBeforeIn && i < kLoopStart) || i >= kBurstAfterOut;
    const double tone = std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate);
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(tone) * (burst ? kBurst : kQuiet);
  }
  auto asset = std::make_unique<TrackAsset>();
  asset->trackId = 1;
  asset->grid = BeatGrid(std::move(beats));
  asset->cues.push_back({kLoopCue, 0, kLoopStart / kRate, 60000.0 / kRate, ""});
  asset->source = std::make_unique<MemorySource>(std::move(samples), kRate);
  return asset;
}

enum class LoopKind { InOut, BeatLoop, HotLoop, Halved };
enum class Action { Pause, RateOne, KeyLockOff };

struct LoopCase {
  Stretchers stretchers;
  LoopKind kind;
  Action action;
};

std::string loopCaseName(const testing::TestParamInfo<LoopCase>& info) {
  const char* kinds[] = {"InOut", "BeatLoop2", "HotLoop", "HalvedBeatLoop"};
  const char* actions[] = {"Pause", "RateOne", "KeyLockOff"};
  return std::string(info.param.stretchers.name()) + "_" + kinds[int(info.param.kind)] + "_" +
         actions[int(info.param.action)];
}

class KeyLockLoopTest : public testing::TestWithParam<LoopCase> {
 protected:
  KeyLockLoopTest() : rig(GetParam().stretchers.makers()) {}

  void SetUp() override {
    rig.load(0, track.get());
    rig.post(SET_RATE, 0, 1.05);
    rig.post(PLAY);
  }

  double audible() const { return rig.deckSnapshot().playhead; }
  void playTo(double position) {
    while (audible() < position) rig.slice();
  }
  // Sets the loop the case asks for, as late as each kind allows before the
  // burst after it; returns once the loop is on.
  void setLoop() {
    switch (GetParam().kind) {
      case LoopKind::InOut:
        playTo(kLoopStart);
        rig.post(LOOP_IN);
        playTo(kBurstAfterOut - 1100.0);
        rig.post(LOOP_OUT);
        break;
      case LoopKind::BeatLoop:
        playTo(kLoopStart);
        rig.post(BEAT_LOOP, 0, 2);
        break;
      case LoopKind::HotLoop:
        rig.slice();
        rig.post(JUMP_HOT_CUE, 0, 0);
        break;
      case LoopKind::Halved:
        playTo(kLoopStart);
        rig.post(BEAT_LOOP, 0, 4);
        rig.slice();
        // Halve while what was read ahead already lies past the new end.
        playTo(rig.deck().controls().cues().loopIn + 2 * kBeatFrames - 1100.0);
        rig.post(LOOP_HALVE);
        break;
    }
    rig.slice();
    ASSERT_TRUE(rig.deck().controls().cues().looping);
  }
  // One slice; the published playhead must lie inside the loop.
  void loopSlice() {
    rig.slice();
    const DeckCueState& cues = rig.deck().controls().cues();
    const double at = audible();
    EXPECT_GE(at, cues.loopIn - 1e-6);
    EXPECT_LE(at, cues.loopOut + 1e-6);
  }
  void act() {
    switch (GetParam().action) {
      case Action::Pause:
        rig.post(PAUSE);
        loopSlice();
        rig.post(PLAY);
        break;
      case Action::RateOne:
        rig.post(SET_RATE, 0, 1.0);
        break;
      case Action::KeyLockOff:
        rig.post(SET_KEYLOCK, 0, 0);
        break;
    }
  }

  Rig rig;
  std::unique_ptr<TrackAsset> track = markedTrack();
};

TEST_P(KeyLockLoopTest, NothingOutsideTheLoopIsHeard) {
  setLoop();
  const size_t from = rig.heard().size() - kSlice;  // the slice that set the loop
  const double loopIn = rig.deck().controls().cues().loopIn;
  const double loopOut = rig.deck().controls().cues().loopOut;
  ASSERT_GE(loopIn, kLoopStart - 1.0);
  ASSERT_LE(loopOut, kBurstAfterOut);
  // Two passes of the loop, then the action just after a wrap: the stretcher
  // then holds audio from both ends of the loop.
  for (int i = 0; i < 100; ++i) loopSlice();
  int wait = 0;
  while (rig.deck().playhead() > audible() || rig.deck().playhead() > loopIn + 1200.0) {
    ASSERT_LT(++wait, 400) << "the held audio never wrapped";
    loopSlice();
  }
  act();
  for (int i = 0; i < 60; ++i) loopSlice();
  EXPECT_LT(peakFrom(rig.heard(), from), kHeardOutside) << "a burst outside the loop was heard";
  EXPECT_GT(peakFrom(rig.heard(), rig.heard().size() - kSlice), 0.01f) << "the loop still plays";
}

std::vector<LoopCase> loopCases() {
  std::vector<LoopCase> cases;
  for (const Stretchers& s : {kRubberBand, kWsola}) {
    for (LoopKind kind :
         {LoopKind::InOut, LoopKind::BeatLoop, LoopKind::HotLoop, LoopKind::Halved}) {
      for (Action action : {Action::Pause, Action::RateOne, Action::KeyLockOff}) {
        cases.push_back({s, kind, action});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stretchers, KeyLockLoopTest, testing::ValuesIn(loopCases()), loopCaseName);

// ---- End of the track ------------------------------------------------------

struct EndCase {
  Stretchers stretchers;
  double rate;
};

class KeyLockEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(KeyLockEndTest, TheLastFramesAreHeardAndTheDeckStopsAtTheEnd) {
  const EndCase& c = GetParam();
  Rig rig(c.stretchers.makers());
  constexpr int64_t kFrames = 48000;
  constexpr double kStart = 24000.0;
  const auto track = toneTrack(1.0, 440.0);
  rig.load(0, track.get());
  rig.post(SET_KEYLOCK, 0, c.stretchers.keylock ? 1 : 0);
  rig.post(SET_RATE, 0, c.rate);
  rig.post(SET_PLAYHEAD, 0, kStart);
  rig.post(PLAY);
  int pausedAt = -1;
  for (int n = 1; n < 200 && pausedAt < 0; ++n) {
    rig.slice();
    if (rig.deckSnapshot().state == uint8_t(DeckState::Paused)) pausedAt = n;
  }
  ASSERT_GT(pausedAt, 0) << "the deck never stopped";
  EXPECT_EQ(rig.deckSnapshot().playhead, double(kFrames));
  const std::vector<float>& heard = rig.heard();
  size_t last = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    if (std::fabs(heard[i]) > 0.1f) last = i;
  }
  const double expected = (double(kFrames) - kStart) / c.rate;
  constexpr double kHop = 512.0;
  EXPECT_NEAR(double(last), expected, kHop) << "the last frames are heard, no more";
  EXPECT_LE(double(pausedAt * kSlice), expected + kHop + kSlice) << "and the deck stops then";
}

INSTANTIATE_TEST_SUITE_P(Stretchers, KeyLockEndTest,
                         testing::Values(EndCase{kKeyLockOff, 0.8}, EndCase{kKeyLockOff, 1.05},
                                         EndCase{kRubberBand, 0.8}, EndCase{kRubberBand, 1.05},
                                         EndCase{kWsola, 0.8}, EndCase{kWsola, 1.05}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.stretchers.name()) + "_" +
                                  std::to_string(int(info.param.rate * 100));
                         });

// ---- Extreme stretches ---------------------------------------------------------

struct StretchCase {
  double rate;
  double keyShift;
};

class KeyLockStretchTest : public testing::TestWithParam<StretchCase> {};

// Where the stretcher cannot reach the ratio, the key gives way, never the tempo.
TEST_P(KeyLockStretchTest, TheTempoIsTheRateAsked) {
  const StretchCase& c = GetParam();
  Rig rig(kRubberBand.makers());
  const auto track = toneTrack(30.0, 440.0);
  rig.load(0, track.get());
  rig.post(SET_RATE, 0, c.rate);
  rig.post(SET_KEY_SHIFT, 0, c.keyShift);
  rig.post(PLAY);
  rig.run(0.2);
  const double from = rig.deckSnapshot().playhead;
  constexpr int kSlices = 100;
  for (int i = 0; i < kSlices; ++i) rig.slice();
  const double advanced = rig.deckSnapshot().playhead - from;
  EXPECT_NEAR(advanced / (kSlices * kSlice), c.rate, c.rate * 0.005);
  EXPECT_GT(peakFrom(rig.heard(), rig.heard().size() - 4 * kSlice), 0.1f);
}

INSTANTIATE_TEST_SUITE_P(RubberBand, KeyLockStretchTest,
                         testing::Values(StretchCase{0.25, -6}, StretchCase{0.25, 6},
                                         StretchCase{0.3, -6}, StretchCase{0.3, 6},
                                         StretchCase{2.9, -6}, StretchCase{2.9, 6},
                                         StretchCase{4.0, -6}, StretchCase{4.0, 6}),
                         [](const testing::TestParamInfo<StretchCase>& info) {
                           return "rate" + std::to_string(int(info.param.rate * 100)) +
                                  (info.param.keyShift < 0 ? "_down" : "_up");
                         });

// ---- Sync starts ---------------------------------------------------------------

enum class FollowerStart { FirstBeatAtZero, FirstBeatAt25ms, MidTrack };

struct SyncCase {
  double masterBarPhase;
  FollowerStart start;
  bool keylock;
};

class KeyLockSyncStartTest : public testing::TestWithParam<SyncCase> {};

// Frames at which a click starts after at least `quietFrames` of quiet (a
// quarter beat unless said).
std::vector<int64_t> clickOnsets(const std::vector<float>& signal, int64_t from,
                                 int64_t quietFrames = 4000) {
  std::vector<int64_t> onsets;
  int64_t quietSince = from;
  for (int64_t i = from; i < static_cast<int64_t>(signal.size()); ++i) {
    if (std::fabs(signal[i]) <= 0.2f) continue;
    if (i - quietSince > quietFrames) onsets.push_back(i);
    quietSince = i;
  }
  return onsets;
}

// The follower (120 BPM, synced) starts on a master (128 BPM) at any bar phase
// and is on its beats within 0.2 s, whatever the realign jump would have been.
TEST_P(KeyLockSyncStartTest, FollowerIsOnTheBeatAtOnce) {
  const SyncCase& c = GetParam();
  Rig rig(kRubberBand.makers(), 2);
  const double firstBeat = c.start == FollowerStart::FirstBeatAt25ms ? 0.025 : 0.0;
  auto master = test::makeClickTrack(128, 20, kRate, 1, -1, 1.0f);
  auto follower = test::makeClickTrack(120, 20, kRate, 2, -1, 1.0f, firstBeat);
  rig.load(0, master.get());
  rig.load(1, follower.get());
  for (int deck : {0, 1}) rig.post(SET_KEYLOCK, deck, c.keylock ? 1 : 0);
  rig.post(SET_PLAYHEAD, 0, (4 + c.masterBarPhase) * 60.0 / 128.0 * kRate);
  if (c.start == FollowerStart::MidTrack) rig.post(SET_PLAYHEAD, 1, 10.3 * 0.5 * kRate);
  rig.post(SET_SYNC, 1, 1);
  rig.post(PLAY, 0);
  rig.post(PLAY, 1);
  rig.run(1.7);
  const auto from = static_cast<int64_t>(0.2 * kRate);
  const std::vector<int64_t> master0 = clickOnsets(rig.heard(0), from);
  const std::vector<int64_t> follower1 = clickOnsets(rig.heard(1), from);
  ASSERT_GE(follower1.size(), 3u);
  const double beatFrames = 60.0 / 128.0 * kRate;
  for (int64_t onset : follower1) {
    int64_t nearest = master0.empty() ? 0 : master0.front();
    for (int64_t m : master0) {
      if (std::llabs(m - onset) < std::llabs(nearest - onset)) nearest = m;
    }
    EXPECT_LE(std::fabs(double(onset - nearest)), 0.011 * beatFrames) << "onset at " << onset;
  }
  const EngineSnapshot s = rig.snapshot();
  EXPECT_NEAR(SyncState::wrapBarPhase(s.decks[0].barPhase - s.decks[1].barPhase), 0.0, 0.011)
      << "on the master's bar";
}

std::vector<SyncCase> syncCases() {
  std::vector<SyncCase> cases;
  for (double phase : {0.3, 1.9, 2.3, 3.7}) {
    for (FollowerStart start : {FollowerStart::FirstBeatAtZero, FollowerStart::FirstBeatAt25ms,
                                FollowerStart::MidTrack}) {
      for (bool keylock : {false, true}) cases.push_back({phase, start, keylock});
    }
  }
  return cases;
}

std::string syncCaseName(const testing::TestParamInfo<SyncCase>& info) {
  const char* starts[] = {"FirstBeatAtZero", "FirstBeatAt25ms", "MidTrack"};
  return "phase" + std::to_string(int(info.param.masterBarPhase * 10)) + "_" +
         starts[int(info.param.start)] + (info.param.keylock ? "_keylock" : "_plain");
}

INSTANTIATE_TEST_SUITE_P(BarPhases, KeyLockSyncStartTest, testing::ValuesIn(syncCases()),
                         syncCaseName);

// ---- Starts at extreme tempo ---------------------------------------------------

class KeyLockStartTest : public testing::TestWithParam<StretchCase> {};

// From PLAY on, the deck's position is the rate times the time played (to
// 5 ms of the track), and a click at track frame P peaks P / rate frames
// after PLAY (to 5 ms heard, the smear of a stretch window) from the first
// block on.
TEST_P(KeyLockStartTest, AudiblePositionIsTheDeckPositionFromTheFirstBlock) {
  const StretchCase& c = GetParam();
  Rig rig(kRubberBand.makers());
  const auto track = test::makeClickTrack(120, 30, kRate, 1, -1, 1.0f, 0.05);
  rig.load(0, track.get());
  rig.post(SET_RATE, 0, c.rate);
  rig.post(SET_KEY_SHIFT, 0, c.keyShift);
  rig.post(PLAY);
  const double tolerance = 0.005 * kRate;
  for (int n = 1; n * kSlice < 0.6 * kRate; ++n) {
    rig.slice();
    EXPECT_NEAR(rig.deckSnapshot().playhead, c.rate * n * kSlice, tolerance) << "slice " << n;
  }
  const std::vector<float>& heard = rig.heard();
  const std::vector<int64_t> onsets = clickOnsets(heard, 0, 500);
  ASSERT_FALSE(onsets.empty());
  for (int64_t onset : onsets) {
    if (onset > 0.3 * kRate) break;  // the start is what is judged
    auto peak = heard.begin() + onset;
    const auto end = heard.begin() + std::min<int64_t>(onset + 400, std::ssize(heard));
    for (auto i = peak; i != end; ++i) peak = std::fabs(*i) > std::fabs(*peak) ? i : peak;
    const double beats = std::round((onset * c.rate / kRate - 0.05) / 0.5);
    const double clickMiddle = (0.05 + 0.5 * beats) * kRate + test::kClickFrames / 2.0;
    EXPECT_NEAR(double(peak - heard.begin()), clickMiddle / c.rate, tolerance)
        << "onset at " << onset;
  }
}

INSTANTIATE_TEST_SUITE_P(RubberBand, KeyLockStartTest,
                         testing::Values(StretchCase{4.0, -6}, StretchCase{2.0, 0},
                                         StretchCase{0.7, 0}, StretchCase{1.3, 3}),
                         [](const testing::TestParamInfo<StretchCase>& info) {
                           return "rate" + std::to_string(int(info.param.rate * 100)) + "_shift" +
                                  std::to_string(int(info.param.keyShift + 12));
                         });

// ---- Starts and jumps ----------------------------------------------------------

// How a key-locked deck comes to play a new place or a new tempo: started
// after standing there, started in the slice that moved it, moved while
// playing by a seek, a hot cue or a beat jump, taken through unity tempo and
// back, or moved off unity tempo (plain play) by the tempo fader.
enum class Jump {
  PlayFromStanding,
  SeekAndPlay,
  Seek,
  HotCue,
  BeatJump,
  FaderThroughZero,
  FaderOffUnity
};

struct JumpCase {
  double rate;
  int keyShift;
  double hz;  // of the tone track
  Jump jump;
};

constexpr double kJumpBpm = 120.0;
constexpr double kJumpTarget = 5.1;     // seconds: where a seek lands
constexpr double kHotCueSeconds = 9.3;  // where hot cue 0 stands
constexpr double kBeatJumpBeats = 8.0;
constexpr int32_t kJumpSlice = 256;
// Slices at unity when the tempo goes through it; the fader's move per slice
// as it leaves unity (+8 % in about 0.3 s).
constexpr int kUnitySlices = 2;
constexpr double kFaderStep = 0.0015;
// Judged from the first frame of the slice that made the jump.
constexpr int64_t kJudgedFrames = 4096;

// Frames of the track per beat on the jump tracks' grids.
double beatFrames() {
  return 60.0 / kJumpBpm * kRate;
}

// The deck plays (or stands) at `rate` with the case's key shift, hot cue 0
// set, and makes the case's jump in the next slice: the heard frames up to
// then and where the deck's timeline continues from.
struct JumpStart {
  size_t heardBefore = 0;
  double target = 0.0;
};

// The tempo of the n-th slice from the jump on (the first makes the jump).
double sliceRate(const JumpCase& c, int n) {
  switch (c.jump) {
    case Jump::FaderThroughZero:
      return n <= kUnitySlices ? 1.0 : c.rate;
    case Jump::FaderOffUnity:
      return std::min(c.rate, 1.0 + kFaderStep * n);
    default:
      return c.rate;
  }
}

JumpStart jumpAfterWarmUp(Rig& rig, const JumpCase& c) {
  rig.post(SET_PLAYHEAD, 0, kHotCueSeconds * kRate);
  rig.post(SET_HOT_CUE, 0, 0);
  rig.post(SET_PLAYHEAD, 0, 2.0 * kRate);
  rig.post(SET_RATE, 0, c.jump == Jump::FaderOffUnity ? 1.0 : c.rate);
  rig.post(SET_KEY_SHIFT, 0, c.keyShift);
  const bool standing = c.jump == Jump::PlayFromStanding || c.jump == Jump::SeekAndPlay;
  if (c.jump == Jump::PlayFromStanding) rig.post(SET_PLAYHEAD, 0, kJumpTarget * kRate);
  if (!standing) rig.post(PLAY);
  rig.run(0.3);
  JumpStart start{rig.heard().size(), rig.deckSnapshot().playhead};
  switch (c.jump) {
    case Jump::PlayFromStanding:
      rig.post(PLAY);
      break;
    case Jump::SeekAndPlay:
      rig.post(SET_PLAYHEAD, 0, kJumpTarget * kRate);
      rig.post(PLAY);
      start.target = kJumpTarget * kRate;
      break;
    case Jump::Seek:
      rig.post(SET_PLAYHEAD, 0, kJumpTarget * kRate);
      start.target = kJumpTarget * kRate;
      break;
    case Jump::HotCue:
      rig.post(JUMP_HOT_CUE, 0, 0);
      start.target = kHotCueSeconds * kRate;
      break;
    case Jump::BeatJump:
      rig.post(BEAT_JUMP, 0, kBeatJumpBeats);
      start.target += kBeatJumpBeats * beatFrames();
      break;
    case Jump::FaderThroughZero:
    case Jump::FaderOffUnity:
      break;  // the tempo of each slice is posted before it
  }
  return start;
}

// A track of `seconds` holding a tone at half scale, with a beat grid.
std::unique_ptr<TrackAsset> griddedToneTrack(double seconds, double hz) {
  auto track = toneTrack(seconds, hz);
  std::vector<Beat> beats;
  for (int b = 0; b * 60.0 / kJumpBpm < seconds; ++b) {
    beats.push_back({b * 60.0 / kJumpBpm, kJumpBpm, static_cast<uint16_t>(b % 4 + 1)});
  }
  track->grid = BeatGrid(std::move(beats));
  return track;
}

double rmsOf(const std::vector<float>& signal, size_t from, size_t frames) {
  double sum = 0.0;
  for (size_t i = from; i < from + frames; ++i) sum += double(signal[i]) * signal[i];
  return std::sqrt(sum / double(frames));
}

// Frequency of a mono window from its rising zero crossings.
double frequencyOf(const std::vector<float>& signal, size_t from, size_t frames) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < from + frames; ++i) {
    const float a = signal[i - 1], b = signal[i];
    if (a < 0.0f && b >= 0.0f) {
      const double at = double(i - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * kRate / (last - first);
}

// From the first frame after the jump the deck plays the tone stretched: its
// pitch within 10 cents of the key asked for, at the tone's level (within
// 1 dB), without a step; and the published position is the deck's timeline
// to 5 ms.
void judgeJump(Rig& rig, const JumpCase& c) {
  const JumpStart start = jumpAfterWarmUp(rig, c);
  const double tolerance = 0.005 * kRate;
  double expected = start.target;
  for (int n = 1; n * kJumpSlice <= kJudgedFrames; ++n) {
    rig.post(SET_RATE, 0, sliceRate(c, n));
    rig.slice();
    expected += sliceRate(c, n) * kJumpSlice;
    EXPECT_NEAR(rig.deckSnapshot().playhead, expected, tolerance) << "slice " << n;
  }
  const std::vector<float>& heard = rig.heard();
  const double hz = c.hz * std::exp2(c.keyShift / 12.0);
  for (size_t from = 0; from + 512 <= kJudgedFrames; from += 256) {
    const double cents = 1200.0 * std::log2(frequencyOf(heard, start.heardBefore + from, 512) / hz);
    EXPECT_NEAR(cents, 0.0, 10.0) << "from frame " << from;
  }
  const double toneRms = 0.5 / std::numbers::sqrt2;
  for (size_t from = 0; from < kJudgedFrames; from += kJumpSlice) {
    const double db =
        20.0 * std::log10(rmsOf(heard, start.heardBefore + from, kJumpSlice) / toneRms);
    EXPECT_NEAR(db, 0.0, 1.0) << "from frame " << from;
  }
  const double sineStep = 2.0 * std::numbers::pi * hz / kRate * 0.5;
  for (size_t i = start.heardBefore + 1; i < start.heardBefore + kJudgedFrames; ++i) {
    ASSERT_LT(std::fabs(heard[i] - heard[i - 1]), 1.5 * sineStep)
        << "step at frame " << i - start.heardBefore;
  }
}

struct JumpKey {
  double rate;
  int keyShift;
  double hz;  // of the tone track
};

class KeyLockJumpTest : public testing::TestWithParam<JumpKey> {};

// Every jump at the key, one after the other on one deck, the track loaded
// afresh for each.
TEST_P(KeyLockJumpTest, PitchLevelAndPositionAreRightFromTheFirstBlock) {
  const JumpKey& key = GetParam();
  Rig rig(kRubberBand.makers(), 1, kJumpSlice);
  const auto track = griddedToneTrack(20.0, key.hz);
  const char* names[] = {"PlayFromStanding", "SeekAndPlay",      "Seek",         "HotCue",
                         "BeatJump",         "FaderThroughZero", "FaderOffUnity"};
  for (Jump jump : {Jump::PlayFromStanding, Jump::SeekAndPlay, Jump::Seek, Jump::HotCue,
                    Jump::BeatJump, Jump::FaderThroughZero, Jump::FaderOffUnity}) {
    SCOPED_TRACE(names[int(jump)]);
    rig.load(0, track.get());
    judgeJump(rig, {key.rate, key.keyShift, key.hz, jump});
  }
}

INSTANTIATE_TEST_SUITE_P(RubberBand, KeyLockJumpTest,
                         testing::Values(JumpKey{1.08, 0, 440}, JumpKey{1.08, 3, 440},
                                         JumpKey{1.08, -3, 440}, JumpKey{1.25, 0, 1000}),
                         [](const testing::TestParamInfo<JumpKey>& info) {
                           const JumpKey& key = info.param;
                           return "rate" + std::to_string(int(key.rate * 100)) + "_shift" +
                                  std::to_string(key.keyShift + 12);
                         });

// ---- A reopened device -------------------------------------------------------

// The device reopens at another rate while a deck plays with its fader down:
// nothing changes in what is heard or shown.
TEST(KeyLockReprepareTest, ClosedFaderStaysClosedAndControlsAreKept) {
  Rig rig(kRubberBand.makers());
  const auto track = toneTrack(10.0, 3000.0);
  rig.load(0, track.get());
  rig.post(SET_RATE, 0, 1.05);
  rig.post(SET_FADER, 0, 0.0);
  rig.post(SET_TRIM, 0, 0.5);
  rig.post(SET_EQ_LOW, 0, 0.0);
  rig.post(SET_STEM_VOCALS, 0, 0.25);
  rig.post(PLAY);
  rig.run(0.5);
  const DeckSnapshot before = rig.deckSnapshot();
  ASSERT_EQ(before.state, uint8_t(DeckState::Playing));
  rig.engine().prepare(44100.0, kSlice);
  const DeckSnapshot after = rig.deckSnapshot();
  EXPECT_EQ(after.channelFader, before.channelFader);
  EXPECT_EQ(after.eqLowGain, before.eqLowGain);
  EXPECT_EQ(after.stemGains[2], 0.25f) << "stem gains stand at their kept targets";
  EXPECT_EQ(after.state, before.state);
  EXPECT_NEAR(after.playhead, before.playhead, 1.0) << "what the stretcher held is taken back";
  for (int i = 0; i < 20; ++i) {
    rig.slice();
    EXPECT_EQ(peakFrom(rig.master(), 0), 0.0f) << "slice " << i;
  }
  // Fader up: the trim still halves the tone (the killed low band hardly
  // touches 3 kHz).
  rig.post(SET_FADER, 0, 1.0);
  rig.run(0.2);
  const float peak = peakFrom(rig.heard(), rig.heard().size() - kSlice);
  EXPECT_GT(peak, 0.2f);
  EXPECT_LT(peak, 0.3f);
}

}  // namespace
}  // namespace zel
