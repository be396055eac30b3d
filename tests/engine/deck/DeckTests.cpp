/*
 * Drives a single deck through dispatched commands and rendered blocks, then checks its state, its
 * output and the source positions it reports. Most tests play an index signal whose sample values
 * are frame numbers, so a rendered sample can be compared directly with the position the deck
 * should have read. The fixture prepares the deck with a test stretcher and owns the loaded
 * assets, while the deck holds plain pointers to them. A test normally loads first, because
 * loading resets position, key shift and reverse, then sends its settings and PLAY, and renders
 * last. Gains and the stem mix move smoothly, so tests that need their final value render extra
 * blocks before judging.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/deck/Deck.h"
#include "engine/source/Int16Source.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

constexpr double kEngineRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Frame i holds i on the left and -i on the right: the output says which
// source position is playing, interpolated positions included.
std::unique_ptr<SampleSource> indexSource(int64_t frames, double rate = kEngineRate) {
  std::vector<float> samples(2 * static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    // A float holds whole numbers exactly up to 16777216, far beyond the longest signal used here
    // (617400 frames), so frame numbers survive the conversion without rounding.
    samples[2 * i] = static_cast<float>(i);
    samples[2 * i + 1] = -static_cast<float>(i);
  }
  return std::make_unique<MemorySource>(std::move(samples), rate);
}

// A four-stem source that plays the index signal and records the gains asked for.
class RecordingStemSource : public SampleSource {
 public:
  // Wraps an index source so that position checks still work. The gains passed to readStems() are
  // stored, not applied, so a test must look at lastFrom and lastTo rather than at the sound.
  explicit RecordingStemSource(int64_t frames) : plain_(indexSource(frames)) {}
  int64_t frameCount() const override { return plain_->frameCount(); }
  double sampleRate() const override { return plain_->sampleRate(); }
  int32_t read(int64_t start, float* out, int32_t frames) const override {
    // Reads are const, so the counters are mutable. Counting plain and stem reads apart shows
    // which path a rendered block took.
    ++plainReads;
    return plain_->read(start, out, frames);
  }
  int32_t stemCount() const override { return kStemCount; }
  int32_t readStems(int64_t start, float* out, int32_t frames, const float* from,
                    const float* to) const override {
    ++stemReads;
    // Each call overwrites the last one, so after several blocks the arrays hold the gains at the
    // start and end of the most recent stem read.
    for (int i = 0; i < kStemCount; ++i) {
      lastFrom[i] = from[i];
      lastTo[i] = to[i];
    }
    return plain_->read(start, out, frames);
  }
  const int16_t* int16Data() const override { return nullptr; }

  mutable int plainReads = 0;
  mutable int stemReads = 0;
  mutable float lastFrom[kStemCount] = {};
  mutable float lastTo[kStemCount] = {};

 private:
  std::unique_ptr<SampleSource> plain_;
};

// The first maker is the primary and the second its fallback. With no fallback given, the
// stretcher in the fixture's deck can only be the test one, which SeekResetsTheStretcher relies on
// for its cast.
StretcherMakers testMakers() {
  return {&test::makeTestStretcher, nullptr};
}

class DeckTest : public testing::Test {
 protected:
  void SetUp() override { deck.prepare(kBlock, 0, kEngineRate, testMakers()); }

  // Each asset lives in its own allocation, so the pointer returned here stays valid while the
  // vector grows with later loads.
  TrackAsset* asset(std::unique_ptr<SampleSource> source, int32_t trackId = 7) {
    auto made = std::make_unique<TrackAsset>();
    made->trackId = trackId;
    made->source = std::move(source);
    assets.push_back(std::move(made));
    return assets.back().get();
  }

  TrackAsset* loadIndex(int64_t frames = 48000) {
    TrackAsset* loaded = asset(indexSource(frames));
    load(loaded);
    return loaded;
  }

  // Loads as a host would and collects the replaced asset at once. The pointer can be dropped
  // because the fixture still owns it. Tests that check what is handed back dispatch LOAD
  // themselves, since this helper would already have emptied the slot.
  void load(TrackAsset* loaded) {
    Command command = makeCommand(LOAD, 0);
    command.asset = loaded;
    deck.dispatch(command);
    deck.takeRetiredAsset();
  }

  void send(uint16_t type, double value = 0.0) { deck.dispatch(makeCommand(type, 0, value)); }

  // The buffer starts at 99, so samples the deck leaves unwritten differ from silence and from the
  // values expected. The cue output is not requested, which also exercises rendering with a null
  // cue buffer.
  std::vector<float> render(int32_t frames = kBlock, bool* rendered = nullptr) {
    std::vector<float> out(2 * static_cast<size_t>(frames), 99.0f);
    const bool result = deck.render(out.data(), nullptr, frames);
    if (rendered != nullptr) *rendered = result;
    return out;
  }

  Deck deck;
  std::vector<std::unique_ptr<TrackAsset>> assets;  // the test owns every asset
};

// ---- Loading ----------------------------------------------------------------

TEST_F(DeckTest, LoadPutsTheDeckAtItsLoadCue) {
  TrackAsset* track = asset(indexSource(44100 * 14, 44100.0));
  // The memory cue comes first in the list, yet the load cue must win: priority goes by kind, not
  // by order. At 44100 Hz the 12.5 s cue is frame 551250.
  track->cues = {{kMemoryCue, -1, 3.0, -1.0, ""}, {kLoadCue, -1, 12.5, -1.0, ""}};
  load(track);
  EXPECT_EQ(deck.state(), DeckState::Ready);
  EXPECT_EQ(deck.playhead(), 12.5 * 44100.0);
  EXPECT_EQ(deck.loadGeneration(), 1u);

  send(PLAY);
  const std::vector<float> out = render();
  ASSERT_EQ(deck.state(), DeckState::Playing);
  const double speed = 44100.0 / kEngineRate;
  // Around 551250 neighbouring floats are 0.0625 apart, so interpolated positions cannot be read
  // back more finely than that. The tolerance of 0.07 allows for one such step.
  for (int i = 0; i < kBlock; i += 97) EXPECT_NEAR(out[2 * i], 12.5 * 44100.0 + i * speed, 0.07);
}

TEST_F(DeckTest, LoadCueFallsBackToMemoryCueThenZero) {
  TrackAsset* withMemory = asset(indexSource(48000));
  // The hot cue would give frame 24000 and the memory cue gives 12000, so the expected position
  // also shows that hot cues are not considered at load.
  withMemory->cues = {{kHotCue, 0, 0.5, -1.0, ""}, {kMemoryCue, -1, 0.25, -1.0, ""}};
  load(withMemory);
  EXPECT_EQ(deck.playhead(), 12000.0);
  TrackAsset* bare = asset(indexSource(48000));
  bare->cues = {{kHotCue, 0, 0.5, -1.0, ""}};
  load(bare);
  EXPECT_EQ(deck.playhead(), 0.0);
  TrackAsset* damaged = asset(indexSource(100));
  damaged->cues = {{kLoadCue, -1, kNaN, -1.0, ""}};
  load(damaged);
  EXPECT_EQ(deck.playhead(), 0.0) << "a damaged cue must not poison the position";
}

TEST_F(DeckTest, ReloadingTheSameAssetKeepsItAndRestartsAtTheCue) {
  TrackAsset* track = loadIndex();
  // Moves away from the start so that the return to 0 below proves a restart, not a position that
  // never changed.
  send(SET_PLAYHEAD, 5000);
  load(track);
  EXPECT_EQ(deck.asset(), track);
  EXPECT_EQ(deck.source(), track->source.get());
  EXPECT_EQ(deck.loadGeneration(), 2u);
  EXPECT_EQ(deck.playhead(), 0.0);
  EXPECT_EQ(deck.takeRetiredAsset(), nullptr) << "the loaded asset is not handed back";
}

TEST_F(DeckTest, ReplacedAndUnloadedAssetsAreHandedBack) {
  TrackAsset* first = loadIndex();
  TrackAsset* second = asset(indexSource(100));
  Command command = makeCommand(LOAD, 0);
  command.asset = second;
  // Dispatched directly instead of through load(), which would have collected the first asset
  // before the check. Collecting empties the slot, so a second call returns null.
  deck.dispatch(command);
  EXPECT_EQ(deck.takeRetiredAsset(), first);
  EXPECT_EQ(deck.takeRetiredAsset(), nullptr);

  send(UNLOAD);
  EXPECT_EQ(deck.takeRetiredAsset(), second);
  EXPECT_EQ(deck.state(), DeckState::Empty);
  EXPECT_EQ(deck.asset(), nullptr);
  EXPECT_EQ(deck.source(), nullptr);
  // Two loads and one unload each count as a change of content, which gives generation 3.
  EXPECT_EQ(deck.loadGeneration(), 3u);
  EXPECT_EQ(deck.key(), -1);

  deck.dispatch(makeCommand(LOAD, 0));  // no asset: an empty deck
  EXPECT_EQ(deck.state(), DeckState::Empty);
  EXPECT_FALSE(render().empty());
}

TEST_F(DeckTest, LoadClearsReverseKeyShiftAndPickup) {
  TrackAsset* track = asset(indexSource(1000));
  track->keyIndex = 9;
  track->keyMinor = true;
  load(track);
  EXPECT_EQ(deck.key(), 9);
  EXPECT_TRUE(deck.keyMinor());
  send(SET_REVERSE, 1);
  send(SET_KEY_SHIFT, 3);
  deck.setKeySync(true);
  deck.setSyncRate(1.2);
  // The handover turns the sync rate into the user rate and arms the pick-up lock, so it has to
  // come while the sync rate is still set. Clearing sync afterwards leaves 1.2 as the deck's own
  // tempo.
  deck.handOverRate();
  deck.setSyncRate(0);
  loadIndex();
  EXPECT_FALSE(deck.reverse());
  EXPECT_EQ(deck.keyShift(), 0);
  EXPECT_EQ(deck.pitchFactor(), 1.0);
  EXPECT_FALSE(deck.keySync());
  EXPECT_FALSE(deck.pickupLock());
  EXPECT_EQ(deck.key(), -1);
  EXPECT_EQ(deck.userRate(), 1.2) << "the tempo stays";
}

// Zero is skipped when the counter wraps: the largest 32-bit value is followed by 1, not 0.
TEST(DeckGenerationTest, WrapsPastZeroToOne) {
  EXPECT_EQ(Deck::nextGeneration(std::numeric_limits<uint32_t>::max()), 1u);
  EXPECT_EQ(Deck::nextGeneration(0), 1u);
  EXPECT_EQ(Deck::nextGeneration(41), 42u);
}

// ---- Stem attach -------------------------------------------------------------

TEST_F(DeckTest, AttachStemsTakesOnlyAMatchingAsset) {
  // 2000 interleaved samples make 1000 frames. The fractional rate matters: the first case offers
  // 44100.0 against 44100.5, so a comparison that rounded rates to whole numbers would wrongly
  // accept it.
  TrackAsset* loaded = asset(std::make_unique<MemorySource>(std::vector<float>(2000), 44100.5), 3);
  load(loaded);
  send(SET_PLAYHEAD, 250);
  struct Case {
    const char* name;
    int32_t trackId;
    int64_t frames;
    double rate;
    bool taken;
  };
  const Case cases[] = {
      {"other rate", 3, 1000, 44100.0, false},
      {"other track", 4, 1000, 44100.5, false},
      {"other length", 3, 999, 44100.5, false},
      {"match", 3, 1000, 44100.5, true},
  };
  const TrackAsset* current = loaded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackAsset* offered =
        asset(std::make_unique<MemorySource>(std::vector<float>(2 * c.frames), c.rate), c.trackId);
    Command command = makeCommand(ATTACH_STEMS, 0);
    command.asset = offered;
    deck.dispatch(command);
    // Either way one asset comes back to its owner: the offered one when it is refused, the
    // replaced one when it is taken. The playhead stays at 250 in both cases, so attaching stems
    // does not disturb playback.
    EXPECT_EQ(deck.takeRetiredAsset(), c.taken ? current : offered);
    if (c.taken) current = offered;
    EXPECT_EQ(deck.asset(), current);
    EXPECT_EQ(deck.playhead(), 250.0);
  }
  deck.dispatch(makeCommand(ATTACH_STEMS, 0));
  EXPECT_EQ(deck.takeRetiredAsset(), nullptr);
  Command same = makeCommand(ATTACH_STEMS, 0);
  // The cast is needed because the test tracks the current asset through a const pointer, while
  // the command carries a mutable one.
  same.asset = const_cast<TrackAsset*>(current);
  deck.dispatch(same);
  EXPECT_EQ(deck.takeRetiredAsset(), nullptr) << "the playing asset must never be retired";
  EXPECT_EQ(deck.asset(), current);
}

// ---- Tempo and key -------------------------------------------------------------

TEST_F(DeckTest, SetRateClampsIgnoresNaNAndHonoursThePickup) {
  loadIndex();
  struct Case {
    double value;
    double userRate;
  };
  // The order of the cases counts. Rates are held to 0.25 to 4, and NaN and infinity leave the
  // previous value, here the 0.25 that 0.1 was raised to.
  for (const Case& c :
       {Case{10.0, 4.0}, Case{0.1, 0.25}, Case{kNaN, 0.25}, Case{kInf, 0.25}, Case{1.02, 1.02}}) {
    send(SET_RATE, c.value);
    EXPECT_EQ(deck.userRate(), c.userRate) << c.value;
    EXPECT_EQ(deck.rate(), c.userRate);
  }
  EXPECT_EQ(deck.rateCommandCount(), 3u) << "values that are not finite are not counted";

  // A sync rate above zero takes the place of the user rate. Handing it over makes it the user
  // rate and counts as one more rate command, raising the count from 3 to 4.
  deck.setSyncRate(1.03);
  EXPECT_EQ(deck.rate(), 1.03);
  deck.handOverRate();
  deck.setSyncRate(0.0);
  EXPECT_EQ(deck.userRate(), 1.03);
  EXPECT_EQ(deck.rateCommandCount(), 4u);
  // After a handover the tempo control must come near the current rate before it takes effect. 1.0
  // is 0.03 away from 1.03 and is ignored, 1.034 is 0.004 away and picks up, and from then on 1.0
  // is followed at once.
  send(SET_RATE, 1.0);
  EXPECT_EQ(deck.rate(), 1.03) << "outside the pick-up window";
  send(SET_RATE, 1.034);
  EXPECT_EQ(deck.rate(), 1.034);
  send(SET_RATE, 1.0);
  EXPECT_EQ(deck.rate(), 1.0) << "picked up";

  // A sync rate that is not a number turns sync off, because zero means no sync rate, while a
  // finite one that is too large is held to the rate limit of 4.
  deck.setSyncRate(kNaN);
  EXPECT_EQ(deck.syncRate(), 0.0);
  deck.setSyncRate(9.0);
  EXPECT_EQ(deck.rate(), 4.0);
}

TEST_F(DeckTest, KeyShiftRoundsClampsAndSetsThePitchFactor) {
  loadIndex();
  struct Case {
    double value;
    int32_t shift;
  };
  // Halves round away from zero and the result is held to -6 to 6 semitones. NaN keeps the
  // previous shift, so its expected -3 depends on the case before it. Infinities go to the nearest
  // limit, unlike in SET_RATE, where they are ignored.
  const Case cases[] = {{7.4, 6},   {-0.4, 0},   {2.5, 3},  {-2.5, -3},
                        {kNaN, -3}, {-kInf, -6}, {kInf, 6}, {0.0, 0}};
  for (const Case& c : cases) {
    send(SET_KEY_SHIFT, c.value);
    EXPECT_EQ(deck.keyShift(), c.shift) << c.value;
    EXPECT_EQ(deck.pitchFactor(), c.shift == 0 ? 1.0 : std::exp2(c.shift / 12.0));
  }
  send(SET_KEY_SHIFT, 6);
  EXPECT_DOUBLE_EQ(deck.pitchFactor(), std::sqrt(2.0));
  deck.setKeySync(true);
  // 6.2 rounds to the 6 already set, so it is not a change. A shift that really differs is taken
  // as a manual choice and ends key sync.
  send(SET_KEY_SHIFT, 6.2);
  EXPECT_TRUE(deck.keySync()) << "an unchanged shift leaves key sync alone";
  send(SET_KEY_SHIFT, 5);
  EXPECT_FALSE(deck.keySync());
}

// ---- Plain playback, read back from the index signal ------------------------------

TEST_F(DeckTest, PlaysSampleExactAtUnity) {
  loadIndex();
  send(SET_PLAYHEAD, 1000);
  EXPECT_FALSE(deck.render(std::vector<float>(2 * kBlock).data(), nullptr, kBlock))
      << "a ready deck renders silence";
  send(PLAY);
  for (int block = 0; block < 3; ++block) {
    bool rendered = false;
    const std::vector<float> out = render(kBlock, &rendered);
    ASSERT_TRUE(rendered);
    for (int i = 0; i < kBlock; ++i) {
      // Exact equality is possible because source and engine rates match and the tempo is 1, so
      // each output frame falls on a whole source frame and needs no interpolation. Running on
      // across three blocks also shows that nothing is lost or repeated at the block edges.
      ASSERT_EQ(out[2 * i], 1000.0f + block * kBlock + i);
      ASSERT_EQ(out[2 * i + 1], -(1000.0f + block * kBlock + i));
    }
  }
  EXPECT_EQ(deck.playhead(), 1000.0 + 3 * kBlock);
  EXPECT_FALSE(deck.stretcherActive());
}

TEST_F(DeckTest, VarispeedAndReverseReadAtTheRightPositions) {
  struct Case {
    const char* name;
    double rate;
    bool keylock;
    bool reverse;
    double sourceRate;
    double speed;  // source frames per output frame
  };
  // The speed is tempo times source rate over engine rate, negative in reverse. In the last case
  // 96000 / 48000 gives 2.0 at unity tempo: converting the sample rate alone must not bring in the
  // stretcher, even with key lock on.
  const Case cases[] = {
      {"faster without key lock", 1.5, false, false, kEngineRate, 1.5},
      {"slower without key lock", 0.75, false, false, kEngineRate, 0.75},
      {"reverse ignores key lock", 1.0, true, true, kEngineRate, -1.0},
      {"reverse at a rate", 2.0, true, true, kEngineRate, -2.0},
      {"source at another rate", 1.0, true, false, 96000.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(asset(indexSource(40000, c.sourceRate)));
    send(SET_KEYLOCK, c.keylock ? 1 : 0);
    send(SET_RATE, c.rate);
    send(SET_REVERSE, c.reverse ? 1 : 0);
    // Starting in the middle of 40000 frames leaves room both ways. The fastest case covers 1024
    // frames in the block, so no case reaches either end.
    send(SET_PLAYHEAD, 20000);
    send(PLAY);
    const std::vector<float> out = render();
    for (int i = 0; i < kBlock; ++i) ASSERT_FLOAT_EQ(out[2 * i], 20000.0 + c.speed * i) << i;
    EXPECT_DOUBLE_EQ(deck.playhead(), 20000.0 + c.speed * kBlock);
    EXPECT_FALSE(deck.stretcherActive());
    send(SET_REVERSE, 0);
  }
}

TEST_F(DeckTest, SeeksAreClampedToTheTrack) {
  loadIndex(10000);
  send(PLAY);
  struct Case {
    double target;
    double playhead;
  };
  // NaN leaves the playhead where the case before put it, at the end of the track. The infinite
  // target behaves like any other out-of-range seek and goes to the nearest end.
  for (const Case& c :
       {Case{4321, 4321}, Case{-5, 0}, Case{1e12, 10000}, Case{kNaN, 10000}, Case{-kInf, 0}}) {
    send(SET_PLAYHEAD, c.target);
    EXPECT_EQ(deck.playhead(), c.playhead) << c.target;
  }
  send(SET_PLAYHEAD, 300);
  const std::vector<float> out = render();
  EXPECT_EQ(out[0], 300.0f);
  deck.seekBy(-100);
  // A relative seek starts from the playhead after the block: 300 + 512 - 100 = 712.
  EXPECT_EQ(deck.playhead(), 300.0 + kBlock - 100);
  deck.seekBy(kNaN);
  EXPECT_EQ(deck.playhead(), 300.0 + kBlock - 100);
}

TEST_F(DeckTest, PausesAtTheEndAndStaysAtZeroBackwards) {
  loadIndex(1000);
  // 100 frames remain for a 512-frame block. Output frame 99 carries the last source frame, 999,
  // the rest is silence, and the deck pauses within that same render call.
  send(SET_PLAYHEAD, 900);
  send(PLAY);
  const std::vector<float> out = render();
  EXPECT_EQ(deck.state(), DeckState::Paused);
  EXPECT_EQ(deck.playhead(), 1000.0);
  EXPECT_EQ(out[2 * 99], 999.0f);
  EXPECT_EQ(out[2 * 100], 0.0f) << "past the end is silence";
  bool rendered = true;
  render(kBlock, &rendered);
  EXPECT_FALSE(rendered);

  // Backwards from frame 100 the start is reached inside the block. The deck then differs from the
  // forward end: it stays Playing at 0 and render() goes on returning true.
  send(SET_PLAYHEAD, 100);
  send(SET_REVERSE, 1);
  send(PLAY);
  render();
  EXPECT_EQ(deck.state(), DeckState::Playing);
  EXPECT_EQ(deck.playhead(), 0.0);
  render(kBlock, &rendered);
  EXPECT_TRUE(rendered) << "backwards play holds at 0 without ending";
}

TEST_F(DeckTest, PauseAndPlayNeedTheRightState) {
  // PLAY on an empty deck must be ignored, not remembered: the deck is Ready, not Playing, after
  // the load that follows.
  send(PLAY);
  EXPECT_EQ(deck.state(), DeckState::Empty);
  loadIndex();
  send(PAUSE);
  EXPECT_EQ(deck.state(), DeckState::Ready) << "only a playing deck pauses";
  send(PLAY);
  send(PAUSE);
  EXPECT_EQ(deck.state(), DeckState::Paused);
  bool rendered = true;
  const std::vector<float> out = render(kBlock, &rendered);
  EXPECT_FALSE(rendered);
  // A false result still means the buffer has been written: the 99 it was filled with must have
  // been replaced by silence.
  EXPECT_EQ(out, std::vector<float>(2 * kBlock, 0.0f));
  EXPECT_EQ(deck.strip().peakL(), 0.0f);
}

// ---- The stretcher path -----------------------------------------------------------

// Key lock takes the stretcher beyond 0.001 off unity tempo; playing on, the
// deck keeps it through unity (its output has drifted in phase from the plain
// signal, so leaving would step); a jump chooses again, keeping it down to
// 0.0001 off unity.
TEST_F(DeckTest, KeyLockTakesTheStretcherWithHysteresis) {
  loadIndex(480000);
  send(PLAY);
  struct Step {
    double rate;
    bool jump;
    bool active;
  };
  // Each step starts from the path the previous one left. 1.0005 is too close to unity to enter
  // and 1.002 enters. Playing on at 1.00005 keeps the stretcher, but a jump there drops it, being
  // only 0.00005 off. 1.0002 is then too close to enter again, yet after 0.998 has entered, a jump
  // at 1.0002 keeps it, being 0.0002 off.
  const Step steps[] = {{1.0005, false, false}, {1.002, false, true},   {1.0002, false, true},
                        {0.99985, false, true}, {1.00005, false, true}, {1.00005, true, false},
                        {1.0002, false, false}, {0.998, false, true},   {1.0002, true, true}};
  for (const Step& s : steps) {
    send(SET_RATE, s.rate);
    if (s.jump) send(SET_PLAYHEAD, 20000);
    render();
    EXPECT_EQ(deck.stretcherActive(), s.active) << s.rate << (s.jump ? " after a jump" : "");
  }
  send(SET_KEYLOCK, 0);
  render();
  EXPECT_FALSE(deck.stretcherActive());
  send(SET_KEY_SHIFT, 1);
  render();
  EXPECT_TRUE(deck.stretcherActive()) << "a key shift always needs the stretcher";
  send(SET_REVERSE, 1);
  render();
  EXPECT_FALSE(deck.stretcherActive()) << "reverse reads plainly";
}

// The output of the test stretcher is whole source frames, so the frame heard
// can be compared with the audible position the deck reports.
TEST_F(DeckTest, AudiblePositionLagsByWhatTheStretcherHolds) {
  struct Case {
    const char* name;
    double rate;
    double keyShift;
    double readSpeed;
  };
  // The read speed is the pitch factor alone, because the stretcher accounts for the tempo. With
  // key lock at 1.25 the source is read at 1.0, and a shift of -3 reads at 2^(-3/12), about 0.84,
  // whatever the rate.
  const Case cases[] = {
      {"key lock", 1.25, 0, 1.0},
      {"key shift up", 1.0, 6, std::sqrt(2.0)},
      {"key shift down at a rate", 0.8, -3, std::exp2(-3.0 / 12.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadIndex(480000);
    send(SET_RATE, c.rate);
    send(SET_KEY_SHIFT, c.keyShift);
    send(SET_PLAYHEAD, 10000);
    send(PLAY);
    std::vector<float> out;
    for (int block = 0; block < 4; ++block) out = render();
    ASSERT_TRUE(deck.stretcherActive());
    const double held = deck.stretcher()->buffered();
    EXPECT_GT(held, 0.0);
    // The stretcher counts frames at the read speed, so multiplying by that speed turns them into
    // source frames. The playhead is ahead of the ear by that amount.
    EXPECT_DOUBLE_EQ(deck.stretchLatency(), c.readSpeed * held);
    EXPECT_DOUBLE_EQ(deck.audiblePosition(), deck.playhead() - c.readSpeed * held);
    // The next frame out is the audible one; the last one written precedes it
    // by one output frame of tempo.
    const double lastHeard = out[2 * (kBlock - 1)];
    // The allowance is one read step, because the test stretcher puts out whole source frames and
    // cannot land between them, plus a little for rounding.
    EXPECT_NEAR(lastHeard, deck.audiblePosition() - c.rate, c.readSpeed + 0.01);
    send(SET_KEY_SHIFT, 0);
  }
}

// Key lock turned off while playing: plain play continues where the ear was,
// the path left fading out over the first frames.
TEST_F(DeckTest, LeavingTheStretcherTakesItsLatencyBack) {
  loadIndex(480000);
  send(SET_RATE, 1.01);
  send(PLAY);
  for (int block = 0; block < 4; ++block) render();
  ASSERT_TRUE(deck.stretcherActive());
  const double audible = deck.audiblePosition();
  ASSERT_GT(deck.stretchLatency(), 1.0);

  send(SET_KEYLOCK, 0);
  const std::vector<float> out = render();
  EXPECT_FALSE(deck.stretcherActive());
  // The stretched path gives whole source frames and the plain one interpolates, so the first
  // sample may differ from the audible position by up to a frame.
  EXPECT_NEAR(out[0], audible, 1.0) << "both paths start where the ear was";
  const int32_t faded = Deck::kPathFadeFrames;
  EXPECT_NEAR(out[2 * faded], audible + 1.01 * faded, 1e-2) << "then plain play alone";
  // The block advances from the audible position, not from the playhead that had read ahead: 1.01
  // x 512 = 517.12 source frames. Continuing from the old playhead would skip the audio still held
  // in the stretcher.
  EXPECT_DOUBLE_EQ(deck.playhead(), audible + 1.01 * kBlock);
  EXPECT_EQ(deck.stretchLatency(), 0.0);
}

TEST_F(DeckTest, PausingTheStretcherKeepsTheAudiblePosition) {
  loadIndex(480000);
  send(SET_KEY_SHIFT, 2);
  send(PLAY);
  for (int block = 0; block < 3; ++block) render();
  const double audible = deck.audiblePosition();
  send(PAUSE);
  render();
  EXPECT_FALSE(deck.stretcherActive());
  EXPECT_DOUBLE_EQ(deck.audiblePosition(), audible);
  // Once paused, the playhead itself steps back to what was last heard, so the held audio is not
  // skipped when play resumes.
  EXPECT_DOUBLE_EQ(deck.playhead(), audible);

  send(PLAY);
  render();
  send(SET_KEY_SHIFT, -2);
  // No block is rendered between the command and this check: the held audio has the old pitch and
  // must be given up as soon as the new shift is dispatched.
  EXPECT_EQ(deck.stretchLatency(), 0.0);
  EXPECT_LT(deck.playhead(), audible + 2 * kBlock) << "a new shift steps back over held audio";
}

TEST_F(DeckTest, SeekResetsTheStretcher) {
  loadIndex(480000);
  send(SET_RATE, 1.1);
  send(PLAY);
  render();
  // The cast holds because the fixture prepares its deck with the test stretcher and no fallback.
  // It gives access to the reset counter.
  auto* stretcher = static_cast<const test::TestStretcher*>(deck.stretcher());
  const int resets = stretcher->resets;
  send(SET_PLAYHEAD, 5000);
  // Checked before any render, so the reset belongs to the seek itself. Exactly one is expected,
  // and with nothing held any more the audible position equals the target.
  EXPECT_EQ(stretcher->resets, resets + 1);
  EXPECT_EQ(deck.stretchLatency(), 0.0);
  EXPECT_EQ(deck.audiblePosition(), 5000.0);
}

// ---- Stretcher choice -----------------------------------------------------------

std::unique_ptr<ITimeStretcher> makeFailingStretcher() {
  // Fails by returning false from prepare() after being built, the other way to fail besides a
  // maker that throws. The deck must treat both as a reason to try the next maker.
  struct Failing : test::TestStretcher {
    bool prepare(int32_t, int32_t, double) override { return false; }
  };
  return std::make_unique<Failing>();
}

TEST(DeckPrepareTest, FallsBackWhenThePrimaryStretcherFails) {
  struct Case {
    const char* name;
    StretcherMakers makers;
    bool hasStretcher;
  };
  const Case cases[] = {
      {"primary", {&test::makeTestStretcher, nullptr}, true},
      {"primary throws", {&test::makeThrowingStretcher, &test::makeTestStretcher}, true},
      {"primary refuses", {&makeFailingStretcher, &test::makeTestStretcher}, true},
      {"both fail", {&test::makeThrowingStretcher, &makeFailingStretcher}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deck deck;
    deck.prepare(kBlock, 3, kEngineRate, c.makers);
    EXPECT_EQ(deck.stretcher() != nullptr, c.hasStretcher);
    TrackAsset track;
    track.source = indexSource(4800);
    Command load = makeCommand(LOAD, 0);
    load.asset = &track;
    deck.dispatch(load);
    deck.dispatch(makeCommand(PLAY, 0));
    std::vector<float> out(2 * kBlock, 1.0f);
    // With no stretcher at all the deck renders silence, even at unity tempo where the stretcher
    // would not be used. The buffer starts at 1, so the zeros below must have been written by
    // render().
    EXPECT_EQ(deck.render(out.data(), nullptr, kBlock), c.hasStretcher);
    if (!c.hasStretcher) {
      EXPECT_EQ(out, std::vector<float>(2 * kBlock, 0.0f));
    }
  }
}

TEST(DeckPrepareTest, UnpreparedDeckRendersSilence) {
  Deck deck;
  TrackAsset track;
  track.source = indexSource(4800);
  Command load = makeCommand(LOAD, 0);
  load.asset = &track;
  deck.dispatch(load);
  deck.dispatch(makeCommand(PLAY, 0));
  std::vector<float> out(2 * kBlock, 1.0f);
  // Both buffers start at 1, so finding zeros proves that a deck that was never prepared still
  // clears the main and the cue output and leaves no old samples in either.
  std::vector<float> cue(2 * kBlock, 1.0f);
  EXPECT_FALSE(deck.render(out.data(), cue.data(), kBlock));
  EXPECT_EQ(out, std::vector<float>(2 * kBlock, 0.0f));
  EXPECT_EQ(cue, std::vector<float>(2 * kBlock, 0.0f));
}

// ---- Swap -------------------------------------------------------------------------

TEST_F(DeckTest, SwapMovesTheContentAndKeepsTheAudiblePosition) {
  Deck other;
  other.prepare(kBlock, 1, kEngineRate, testMakers());
  TrackAsset* track = loadIndex(480000);
  send(SET_RATE, 1.05);
  send(SET_KEY_SHIFT, 1);
  send(SET_TRIM, 0.5);
  send(SET_CUE, 1);
  send(PLAY);
  for (int block = 0; block < 3; ++block) render();
  const double audible = deck.audiblePosition();

  // Exchanges the content with an empty deck: track, state, tempo, key shift and position move,
  // while strip and cue settings stay behind. Each deck advances its own load generation, so this
  // one goes from 1 to 2 and the other from 0 to 1.
  deck.swap(other);
  EXPECT_EQ(deck.state(), DeckState::Empty);
  EXPECT_EQ(deck.asset(), nullptr);
  EXPECT_EQ(deck.playhead(), 0.0);
  EXPECT_EQ(deck.loadGeneration(), 2u);
  EXPECT_EQ(deck.userRate(), 1.0);
  EXPECT_EQ(deck.keyShift(), 0);
  EXPECT_EQ(deck.strip().trim(), 0.5f) << "the strip stays with its deck";
  EXPECT_TRUE(deck.cueEnabled());

  EXPECT_EQ(other.asset(), track);
  EXPECT_EQ(other.state(), DeckState::Playing);
  EXPECT_EQ(other.loadGeneration(), 1u);
  EXPECT_EQ(other.userRate(), 1.05);
  EXPECT_EQ(other.rate(), 1.05);
  EXPECT_EQ(other.keyShift(), 1);
  // Audio held in the stretcher does not move with the content. The other deck therefore starts
  // with its playhead at the position last heard, and its own stretcher is not yet active.
  EXPECT_EQ(other.playhead(), audible);
  EXPECT_EQ(other.audiblePosition(), audible);
  EXPECT_FALSE(other.stretcherActive());
  EXPECT_EQ(other.strip().trim(), 1.0f);
  EXPECT_FALSE(other.cueEnabled());

  const uint32_t generation = deck.loadGeneration();
  // Swapping a deck with itself must change nothing, not even the generation, which would
  // otherwise announce new content.
  deck.swap(deck);
  EXPECT_EQ(deck.loadGeneration(), generation);
}

// ---- Channel strip through the deck ------------------------------------------------

TEST_F(DeckTest, UnityGainsLeaveTheSignalBitExact) {
  std::vector<float> noise(2 * 48000);
  uint32_t seed = 12345;
  for (float& sample : noise) {
    // A fixed seed gives the same noise on every run, and the unsigned overflow wraps by
    // definition. Shifting leaves 24 bits, which a float holds exactly, and the scaling maps them
    // to -1 up to just below 1.
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
  }
  load(asset(std::make_unique<MemorySource>(noise, kEngineRate)));
  // Gains that moved away and came back land exactly on 1 again.
  send(SET_EQ_LOW, 0.2);
  send(SET_EQ_HIGH, 3);
  send(SET_FADER, 0);
  send(PLAY);
  for (int block = 0; block < 4; ++block) render();
  send(SET_EQ_LOW, 1);
  send(SET_EQ_HIGH, 1);
  send(SET_FADER, 1);
  // 40 blocks last about 427 ms, enough for the smoothed gains to reach exactly 1. The comparison
  // below has no tolerance, so a gain left slightly short of 1 would fail.
  for (int block = 0; block < 40; ++block) render();
  send(SET_PLAYHEAD, 0);
  for (int block = 0; block < 4; ++block) {
    std::vector<float> cue(2 * kBlock);
    std::vector<float> out(2 * kBlock);
    ASSERT_TRUE(deck.render(out.data(), cue.data(), kBlock));
    for (int i = 0; i < 2 * kBlock; ++i) {
      ASSERT_EQ(out[i], noise[block * 2 * kBlock + i]) << i;
      ASSERT_EQ(cue[i], noise[block * 2 * kBlock + i]) << i;
    }
  }
}

// Every gain command with a value a float cannot hold: the target keeps its
// value and the deck keeps producing numbers.
TEST_F(DeckTest, NonFiniteGainsAreIgnored) {
  loadIndex(480000);
  send(SET_TRIM, 0.8);
  send(SET_FADER, 0.9);
  send(SET_EQ_LOW, 0.7);
  send(SET_EQ_MID, 0.6);
  send(SET_EQ_HIGH, 0.5);
  send(SET_CUE, 1);
  send(PLAY);
  const uint16_t kinds[] = {SET_TRIM,       SET_FADER,      SET_EQ_LOW,    SET_EQ_MID,
                            SET_EQ_HIGH,    SET_STEM_DRUMS, SET_STEM_BASS, SET_STEM_VOCALS,
                            SET_STEM_OTHER, SET_RATE,       SET_KEY_SHIFT, SET_PLAYHEAD};
  // 1e300 is finite as a double but overflows a float, so checking the double alone would let an
  // infinity into the gains. By contrast 1e30 fits a float and is held to the range, as
  // StripGainCommands shows.
  const double values[] = {kNaN, kInf, -kInf, 1e300, -1e300};
  for (uint16_t kind : kinds) {
    for (double value : values) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " value " << value);
      send(kind, value);
      std::vector<float> out(2 * kBlock);
      std::vector<float> cue(2 * kBlock);
      deck.render(out.data(), cue.data(), kBlock);
      for (int i = 0; i < 2 * kBlock; ++i) {
        ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(cue[i])) << i;
      }
      // Seeks, rates and key shifts are part of the table too, so the position is checked after
      // every value, not only the gains.
      EXPECT_TRUE(std::isfinite(deck.playhead()));
      EXPECT_EQ(deck.strip().trim(), 0.8f);
      EXPECT_EQ(deck.strip().channelFader(), 0.9f);
      EXPECT_FLOAT_EQ(deck.strip().mainTarget(), 0.8f * 0.9f);
      EXPECT_EQ(deck.strip().eqLowTarget(), 0.7f);
      for (int s = 0; s < kStemCount; ++s) {
        EXPECT_TRUE(std::isfinite(deck.stemMix().stemTarget(s)));
      }
    }
  }
  send(SET_PLAYHEAD, 1000);
  send(SET_RATE, 1.0);
  send(SET_KEY_SHIFT, 0);
  send(PLAY);  // an infinite seek reached the end
  render();
  const std::vector<float> out = render();
  EXPECT_GT(std::fabs(out[2 * 10]), 0.0f) << "the deck still plays";
}

TEST_F(DeckTest, StripGainCommands) {
  loadIndex();
  send(SET_TRIM, 2);
  send(SET_FADER, 0.5);
  EXPECT_EQ(deck.strip().mainTarget(), 1.0f);
  EXPECT_EQ(deck.strip().cueTarget(), 2.0f) << "the cue path follows the trim only";
  send(SET_TRIM, 1e30);  // held to the trim's range
  EXPECT_EQ(deck.strip().trim(), ChannelStrip::kMaxTrim);

  send(SET_EQ_LOW, 0.6);
  // A low gain below zero is ignored, not raised to zero, so the target stays at 0.6. Trim and
  // fader instead take negative values as 0.
  for (double ignored : {-0.5, kNaN}) send(SET_EQ_LOW, ignored);
  EXPECT_EQ(deck.strip().eqLowTarget(), 0.6f);
  send(SET_EQ_LOW, 0);
  EXPECT_EQ(deck.strip().eqLowTarget(), 0.0f);
  // Turning the band fully down does not overwrite the remembered gain, so the level from before
  // the cut can be brought back.
  EXPECT_EQ(deck.strip().lastLowGain(), 0.6f) << "CHOP_LOW restores this";
  // Minus zero does not compare as less than zero, so a check for negative values lets it pass.
  // The stored target must still be a plain zero.
  send(SET_EQ_LOW, -0.0);
  EXPECT_FALSE(std::signbit(deck.strip().eqLowTarget()));
}

// Levels from any producer stay inside their controls' ranges, whatever the
// value, so a stray 99 cannot blow the mix up.
TEST_F(DeckTest, LevelsAreHeldToTheirControlsRanges) {
  loadIndex();
  // Each row gives one command and all four resulting levels, so a value that spilled into another
  // control would show. The main level is trim times fader: a trim of 5 held to 2 with the fader
  // at 1 gives 2.
  const struct {
    uint16_t kind;
    double value;
    float trim, fader, low, main;
  } cases[] = {
      {SET_TRIM, 5.0, 2.0f, 1.0f, 1.0f, 2.0f},
      {SET_TRIM, -1.0, 0.0f, 1.0f, 1.0f, 0.0f},
      {SET_FADER, 3.0, 1.0f, 1.0f, 1.0f, 1.0f},
      {SET_FADER, -0.5, 1.0f, 0.0f, 1.0f, 0.0f},
      {SET_EQ_LOW, 99.0, 1.0f, 1.0f, ChannelStrip::kMaxBandGain, 1.0f},
      {SET_EQ_LOW, 1e30, 1.0f, 1.0f, ChannelStrip::kMaxBandGain, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    // All three controls return to 1 before each case, because the expected levels assume that
    // just one of them has moved.
    send(SET_TRIM, 1.0);
    send(SET_FADER, 1.0);
    send(SET_EQ_LOW, 1.0);
    send(c.kind, c.value);
    EXPECT_EQ(deck.strip().trim(), c.trim);
    EXPECT_EQ(deck.strip().channelFader(), c.fader);
    EXPECT_EQ(deck.strip().eqLowTarget(), c.low);
    EXPECT_EQ(deck.strip().mainTarget(), c.main);
    EXPECT_FALSE(std::signbit(deck.strip().mainTarget()));
  }
}

// Measures the left channel from the given frame on. That frame must lie inside the buffer, since
// an empty range would divide zero by zero.
double rms(const std::vector<float>& out, int from) {
  double sum = 0.0;
  int count = 0;
  for (size_t i = 2 * from; i < out.size(); i += 2, ++count) sum += out[i] * out[i];
  return std::sqrt(sum / count);
}

TEST_F(DeckTest, EqualiserBandsSplitTheSpectrum) {
  struct Case {
    double hz;
    double midGain;
    double minRatio;
    double maxRatio;
  };
  // The ratio compares the output with the sine's own level, 0.5 / sqrt(2), about 0.354. The
  // bounds are wide where the mid band is cut because neighbouring bands overlap, so a tone is
  // reduced rather than removed or left untouched.
  const Case cases[] = {
      {1000, 1.0, 0.999, 1.001},  // unity passes unchanged
      {1000, 0.0, 0.0, 0.35},     // the mid band takes 1 kHz
      {100, 0.0, 0.6, 1.05},      // the low band keeps 100 Hz
      {10000, 0.0, 0.6, 1.05},    // the high band keeps 10 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, mid " << c.midGain);
    load(asset(makeSineSource(48000, c.hz, kEngineRate, 0.5f)));
    send(SET_EQ_MID, c.midGain);
    send(PLAY);
    std::vector<float> out;
    // Each call asks for 4096 frames, eight times the length given to prepare(). Only the last
    // block is measured, after more than half a second in which gain and filters settle, and the
    // 32768 frames in total stay within the track.
    for (int block = 0; block < 8; ++block) out = render(4096 / 8 * 8);
    const double ratio = rms(out, 0) / (0.5 / std::sqrt(2.0));
    EXPECT_GE(ratio, c.minRatio);
    EXPECT_LE(ratio, c.maxRatio);
  }
}

TEST_F(DeckTest, FaderMovesWithTheTenMillisecondSmoother) {
  load(asset(makeConstantSource(48000, 1.0f, kEngineRate)));
  send(PLAY);
  render();
  send(SET_FADER, 0);
  // 480 frames are 10 ms at 48000 Hz, one time constant, so a fader going from 1 to 0 has fallen
  // to exp(-1), about 0.368. The constant source of 1 makes each output sample equal to the gain.
  std::vector<float> out = render(480);
  EXPECT_NEAR(out[2 * 479], std::exp(-1.0), 0.002) << "1/e after 10 ms";
  out = render(6000);  // 135 ms in all
  // After 135 ms the gain is exp(-13.5), about 1.4e-6, and still moving. By 140 ms it would be
  // about 8e-7, below the point where it snaps, so it must be exactly zero instead of creeping on.
  EXPECT_GT(out[2 * 5999], 0.0f);
  out = render(240);  // 140 ms
  EXPECT_EQ(out[2 * 239], 0.0f) << "snapped exactly";
  EXPECT_EQ(deck.strip().mainGain(), 0.0f);
}

TEST_F(DeckTest, PeaksMeasureTheBlock) {
  load(asset(makeConstantSource(48000, 0.25f, kEngineRate)));
  send(SET_TRIM, 2);
  send(PLAY);
  // 20 blocks are about 213 ms, time for the trim to settle so that the peak is 0.25 x 2 = 0.5.
  for (int block = 0; block < 20; ++block) render();
  EXPECT_FLOAT_EQ(deck.strip().peakL(), 0.5f);
  EXPECT_FLOAT_EQ(deck.strip().peakR(), 0.5f);
  send(PAUSE);
  render();
  // Peaks describe the latest block and do not decay, so one silent block brings the meter to
  // zero.
  EXPECT_EQ(deck.strip().peakL(), 0.0f);
}

// ---- Stem mix -------------------------------------------------------------------

TEST_F(DeckTest, StemGainsClampAndPlainSourcesIgnoreTheMix) {
  loadIndex();
  send(SET_STEM_VOCALS, 5);
  // Stem gains are held to 0 to 4. The targets are indexed by stem, with drums at 0 and vocals at
  // 2.
  EXPECT_EQ(deck.stemMix().stemTarget(2), 4.0f);
  send(SET_STEM_DRUMS, -1);
  EXPECT_EQ(deck.stemMix().stemTarget(0), 0.0f);
  send(SET_STEMS, 1);
  send(PLAY);
  const std::vector<float> out = render();
  EXPECT_EQ(out[2 * 5], 5.0f) << "a plain source plays plainly";
  // With no stems to fade between there is nothing to ramp, so the level reaches 1 within a single
  // block, unlike the gradual fade on a stem source.
  EXPECT_EQ(deck.stemMix().mixLevel(), 1.0f) << "and shows the mix fully in";
  send(SET_STEMS, kNaN);
  EXPECT_TRUE(deck.stemMix().enabled()) << "NaN counts as on";
}

TEST_F(DeckTest, StemMixRampsGainsAcrossTheWindow) {
  auto owned = std::make_unique<RecordingStemSource>(480000);
  // Ownership moves to the asset on the next line. The raw pointer stays usable because the
  // fixture keeps the asset until the test ends.
  RecordingStemSource* stems = owned.get();
  load(asset(std::move(owned)));
  send(PLAY);
  render();
  EXPECT_EQ(stems->stemReads, 0) << "stems off and the mix out: a plain read";

  send(SET_STEMS, 1);
  send(SET_STEM_VOCALS, 0);
  render();
  // One rendered block makes one stem read, with the gains for its start and end. Vocals therefore
  // begin at 1 and fall towards 0 within the block instead of jumping.
  EXPECT_EQ(stems->stemReads, 1);
  EXPECT_EQ(stems->lastFrom[2], 1.0f) << "the mix starts out";
  EXPECT_LT(stems->lastTo[2], 1.0f);
  EXPECT_EQ(stems->lastTo[0], 1.0f) << "untouched stems stay at 1";
  for (int block = 0; block < 40; ++block) render();
  EXPECT_EQ(stems->lastTo[2], 0.0f) << "fully in, vocals muted";
  EXPECT_EQ(deck.stemMix().stemGain(2), 0.0f);

  send(SET_STEMS, 0);
  for (int block = 0; block < 40; ++block) render();
  // The vocal gain is still set to 0 here. The value returns to 1 because the whole mix fades out,
  // and the stem gains lose their effect as it does.
  EXPECT_EQ(stems->lastTo[2], 1.0f) << "stems off fades back to the plain mix";
  // Compares the count before and after one more block, because the number of stem reads made
  // during the fade is not fixed by the test.
  const int reads = stems->stemReads;
  render();
  EXPECT_EQ(stems->stemReads, reads) << "once out, reads are plain again";
}

// ---- Snapshot -------------------------------------------------------------------

TEST_F(DeckTest, PublishesWhatTheDeckKnows) {
  DeckSnapshot empty;
  deck.publish(empty);
  EXPECT_EQ(empty.sourceIdentity, 0u);
  EXPECT_EQ(empty.lengthFrames, 0);
  EXPECT_FALSE(empty.stemsAvailable);
  EXPECT_EQ(empty.stemQuality, 0);

  TrackAsset* track = asset(indexSource(96000));
  // Four beats half a second apart, which is 120 BPM. Frame 36000 at 48000 Hz is 0.75 s, one and a
  // half beats after the first, so the beat position counts from 0.
  track->grid = BeatGrid({{0.0, 120.0, 1}, {0.5, 120.0, 2}, {1.0, 120.0, 3}, {1.5, 120.0, 4}});
  track->grid.recompute();
  track->stemQuality = 1;
  track->keyIndex = 2;
  load(track);
  send(SET_PLAYHEAD, 36000);  // 0.75 s: beat 1.5
  send(SET_FADER, 0.25);
  send(SET_EQ_LOW, 0.5);
  send(SET_KEY_SHIFT, -2);
  DeckSnapshot snapshot;
  deck.publish(snapshot);
  // The asset's address serves as its identity, and zero stands for an empty deck, as the first
  // snapshot shows.
  EXPECT_EQ(snapshot.sourceIdentity, reinterpret_cast<uintptr_t>(track));
  EXPECT_EQ(snapshot.loadGeneration, 1u);
  EXPECT_EQ(snapshot.state, 1);
  EXPECT_EQ(snapshot.playhead, 36000.0);
  EXPECT_EQ(snapshot.lengthFrames, 96000);
  EXPECT_TRUE(snapshot.hasBeatgrid);
  EXPECT_DOUBLE_EQ(snapshot.beatPosition, 1.5);
  EXPECT_EQ(snapshot.bpm, 120.0f);
  EXPECT_EQ(snapshot.channelFader, 0.25f);
  EXPECT_EQ(snapshot.eqLowGain, 0.5f);
  EXPECT_EQ(snapshot.keyShift, -2);
  EXPECT_TRUE(snapshot.hasKey);
  EXPECT_EQ(snapshot.stemQuality, 1);
  EXPECT_EQ(snapshot.stemGains[0], 1.0f);
}

// ---- Real-time rules ------------------------------------------------------------

TEST_F(DeckTest, RenderAndCommandsAllocateNothing) {
  TrackAsset* plain = asset(indexSource(480000));
  TrackAsset* stems = asset(std::make_unique<RecordingStemSource>(480000));
  std::vector<float> out(2 * kBlock);
  std::vector<float> cue(2 * kBlock);
  // Counting starts once the assets and buffers exist, because creating them allocates. Everything
  // after this point, including loading, unloading and collecting the old asset, must run without
  // touching the heap.
  test::AllocationCounter counter;
  for (TrackAsset* track : {plain, stems}) {
    load(track);
    send(SET_STEMS, 1);
    send(PLAY);
    // Moving between unity and other tempos with key lock on takes the deck into and out of the
    // stretcher's range, so changes of path are covered as well as steady play. The key shift and
    // reverse below add further changes.
    for (double rate : {1.0, 1.05, 0.7, 1.0}) {
      send(SET_RATE, rate);
      for (int block = 0; block < 4; ++block) deck.render(out.data(), cue.data(), kBlock);
    }
    send(SET_KEY_SHIFT, 3);
    deck.render(out.data(), nullptr, kBlock);
    send(SET_REVERSE, 1);
    deck.render(out.data(), nullptr, kBlock);
    send(SET_REVERSE, 0);
    send(SET_FADER, 0.5);
    send(PAUSE);
    deck.render(out.data(), nullptr, kBlock);
    send(UNLOAD);
    deck.takeRetiredAsset();
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
