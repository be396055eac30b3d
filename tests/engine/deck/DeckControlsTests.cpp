/*
 * Tests DeckControls without a real deck. FakeTransport stands in for one: it holds the asset,
 * state, playhead and rate, and the controls read and change them through the DeckTransport
 * interface. A test sends commands with command(), runs blocks with render() and then inspects the
 * playhead, the state and the cue or jog data. Since an output sample is its source position plus
 * one, the tests can follow a read through loop wraps and direction changes. Positions are in
 * source frames, while cues in an asset are in seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/deck/DeckControls.h"
#include "engine/source/MemorySource.h"

namespace zel {
namespace {

constexpr uint8_t kReady = DeckTransport::kReady;
constexpr uint8_t kPlaying = DeckTransport::kPlaying;
constexpr uint8_t kPaused = DeckTransport::kPaused;

// A source whose frame k holds k + 1 on both channels, so the output of a read
// tells where it came from (0 is silence).
std::unique_ptr<SampleSource> indexSource(int64_t frames, double rate) {
  std::vector<float> samples(static_cast<size_t>(frames) * 2);
  for (int64_t k = 0; k < frames; ++k) samples[2 * k] = samples[2 * k + 1] = float(k + 1);
  return std::make_unique<MemorySource>(std::move(samples), rate);
}

// Places beats from time 0 in steps of 60 / bpm, stopping before the given length, and numbers
// them 1 to 4 in turn. At 120 BPM and 60 seconds this gives 120 beats, the last at 59.5 s.
BeatGrid constantGrid(double bpm, double seconds) {
  std::vector<Beat> beats;
  for (int i = 0; i * 60.0 / bpm < seconds; ++i) {
    beats.push_back({i * 60.0 / bpm, bpm, static_cast<uint16_t>(i % 4 + 1)});
  }
  return BeatGrid(std::move(beats));
}

// A transport with a plain linear-interpolating reader and a minimal render,
// enough to drive the controls as a deck does.
class FakeTransport : public DeckTransport {
 public:
  explicit FakeTransport(int64_t frames = 480000, double rate = 48000.0) {
    asset_.trackId = 1;
    asset_.source = indexSource(frames, rate);
    // The controls are prepared for 48000 Hz whatever the source rate is, so tests with other
    // source rates change only the source side.
    controls.prepare(48000.0);
    state_ = kReady;
  }
  const TrackAsset* asset() const override { return &asset_; }
  const SampleSource* source() const override { return asset_.source.get(); }
  uint8_t state() const override { return state_; }
  void setState(uint8_t state) override { state_ = state; }
  double playhead() const override { return playhead_; }
  void setPlayhead(double frames) override { playhead_ = frames; }
  double audiblePosition() const override { return playhead_; }
  // Keeps the position between 0 and the frame count, the end included. setPlayhead() above stores
  // what it is given, so only this path limits a request that runs off the track.
  void seek(double frames) override {
    playhead_ = std::clamp(frames, 0.0, double(source()->frameCount()));
  }
  double rate() const override { return rate_; }
  double beatPosition() const override {
    // The empty-grid branch also avoids a division by the sample rate, which is 0 in some tests
    // that set no grid.
    return asset_.grid.empty() ? 0.0 : asset_.grid.beatAt(playhead_ / source()->sampleRate());
  }
  bool readPlain(float* out, int32_t frames, double speed) override {
    const double count = double(source()->frameCount());
    for (int32_t i = 0; i < frames; ++i) {
      // Reads past either end repeat the first or last frame. The position may be fractional.
      const double x = std::clamp(playhead_ + speed * i, 0.0, count - 1.0);
      // The value is computed from the position instead of fetched from the source. It equals what
      // linear interpolation of indexSource() gives: position 10.5 lies between 11 and 12 and
      // yields 11.5.
      out[2 * i] = out[2 * i + 1] = float(x + 1.0);
    }
    // The end is worked out before clamping, so a read that reaches the frame count reports true.
    // A backward read stops at 0 and reports false.
    const double end = playhead_ + speed * frames;
    playhead_ = std::clamp(end, 0.0, count);
    return end >= count;
  }

  void setGrid(double bpm) { asset_.grid = constantGrid(bpm, 60.0); }
  void setCues(std::vector<TrackCue> cues) {
    asset_.cues = std::move(cues);
    // The controls take their cues from the asset on a load, so a changed list has to be followed
    // by this reset.
    controls.resetForLoad();
  }
  void command(uint16_t type, double value = 0.0) { controls.apply(makeCommand(type, 0, value)); }

  // One block as the deck renders it; returns the output's first channel.
  std::vector<float> render(int32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, -1.0f);
    const JogMotion motion = controls.beginBlock(frames, 1.0);
    // A held platter gives silence even on a playing deck. Without a hold, a deck that is not
    // playing is still read when the jog moves it, and is silent otherwise.
    if (motion.held || (!motion.any() && state_ != kPlaying)) {
      std::fill(out.begin(), out.end(), 0.0f);
    } else if (controls.readLooped(out.data(), frames, controls.plainSpeed(motion, 1.0))) {
      // A true result means the read reached the end of the track, and the deck pauses there.
      state_ = kPaused;
    }
    // Runs after silent blocks too. The tests count on time passing in them: jog holds run out,
    // and the slip position moves on while the deck is paused.
    controls.endBlock(frames, 1.0);
    std::vector<float> left(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) left[i] = out[2 * i];
    return left;
  }

  // Members are built in this order, so DeckControls gets a reference to a transport whose fields
  // below do not exist yet. It must not use them while it is constructed; prepare() is called from
  // the constructor body, when they do.
  DeckControls controls{*this};
  TrackAsset asset_;
  uint8_t state_ = kReady;
  double playhead_ = 0.0;
  // render() does not pass this on itself; the controls ask for it through rate() when they work
  // out the reading speed.
  double rate_ = 1.0;
};

// ---- Cue button ------------------------------------------------------------

TEST(DeckControlsCue, ButtonBehavesAsOnACdPlayer) {
  struct Step {
    uint16_t type;
    double playhead;  // expected after the command
    uint8_t state;
    bool previewing;
    double mainCue;
  };
  // The cue point starts at frame 10000. A press at 10100 is 100 frames away, within the
  // tolerance, so it previews and the release returns to 10000. A press at 10300 is 300 away and
  // moves the cue there. In the last case PLAY ends the preview, so the later release no longer
  // pulls the deck back.
  struct Case {
    const char* name;
    double startPlayhead;
    uint8_t startState;
    std::vector<Step> steps;
  } cases[] = {
      {"paused near the cue previews",
       10100,
       kPaused,
       {{CUE_DOWN, 10100, kPlaying, true, 10000}, {CUE_UP, 10000, kPaused, false, 10000}}},
      {"paused elsewhere sets the cue",
       10300,
       kPaused,
       {{CUE_DOWN, 10300, kPaused, false, 10300}, {CUE_UP, 10300, kPaused, false, 10300}}},
      {"playing returns to the cue",
       30000,
       kPlaying,
       {{CUE_DOWN, 10000, kPaused, false, 10000}, {CUE_UP, 10000, kPaused, false, 10000}}},
      {"play during preview keeps playing",
       10000,
       kReady,
       {{CUE_DOWN, 10000, kPlaying, true, 10000},
        {PLAY, 10000, kPlaying, false, 10000},
        {CUE_UP, 10000, kPlaying, false, 10000}}},
  };
  for (const Case& c : cases) {
    FakeTransport deck(441000, 44100.0);  // cue tolerance 220.5 frames
    deck.setCues({{kMemoryCue, -1, 10000 / 44100.0, 0.0, ""}});
    deck.playhead_ = c.startPlayhead;
    deck.state_ = c.startState;
    for (const Step& step : c.steps) {
      deck.command(step.type);
      // The cue was given in seconds and converted back to frames, so a small rounding error is
      // allowed.
      EXPECT_NEAR(deck.playhead_, step.playhead, 1e-6) << c.name << " " << step.type;
      EXPECT_EQ(deck.state_, step.state) << c.name << " " << step.type;
      EXPECT_EQ(deck.controls.cues().cuePreviewing, step.previewing) << c.name;
      EXPECT_NEAR(deck.controls.cues().mainCue, step.mainCue, 1e-6) << c.name;
    }
  }
}

// ---- Hot cues and loops ------------------------------------------------------

TEST(DeckControlsLoops, MinimumLoopLength) {
  // With a grid the minimum is 1/32 of a beat: 24000 / 32 = 750 frames.
  FakeTransport deck;
  deck.setGrid(120.0);
  EXPECT_NEAR(deck.controls.minLoopLength(), 750.0, 1e-6);
  // Without a grid it is 5 ms of the source, 48000 * 0.005 = 240 frames.
  FakeTransport plain;
  EXPECT_NEAR(plain.controls.minLoopLength(), 240.0, 1e-9);
  // A source without a rate gets a fixed 64 frames. This is no lower limit for others: a source at
  // 6400 Hz has a minimum of 32.
  FakeTransport slow(1000, 0.0);
  EXPECT_DOUBLE_EQ(slow.controls.minLoopLength(), 64.0);
}

TEST(DeckControlsLoops, HotCuesAndLoopsFollowTheirCommands) {
  // 120 BPM at 48000 Hz: a beat is 24000 frames.
  struct Step {
    uint16_t type;
    double value;
    double playhead;
    bool looping;
    // An edge not yet set is -1. Leaving a loop keeps both edges, which is how a second
    // RELOOP_EXIT can start the same loop again.
    double loopIn;
    double loopOut;
  };
  // In the case at the end of the track, a jump of 16 beats would be 384000 frames, but the loop's
  // end at 1320000 has only 120000 left, so loop and playhead both move by that. In the last case
  // a jump of 0.01 beat is 240 frames, below the 750-frame minimum on this grid: the out edge is
  // stored, yet no loop starts. A jump to an empty hot cue changes nothing.
  struct Case {
    const char* name;
    double startPlayhead;
    std::vector<Step> steps;
  } cases[] = {
      {"hot cue set and jumped to",
       50000,
       {{SET_HOT_CUE, 2, 50000, false, -1, -1},
        {BEAT_JUMP, 4, 146000, false, -1, -1},
        {JUMP_HOT_CUE, 2, 50000, false, -1, -1},
        {JUMP_HOT_CUE, 5, 50000, false, -1, -1}}},
      {"beat loop 4 halves an active 8-beat loop, exact 4 replaces it",
       48000,
       {{BEAT_LOOP, 8, 48000, true, 48000, 240000},
        {BEAT_LOOP, 4, 48000, true, 48000, 144000},
        {BEAT_JUMP, 1, 72000, true, 72000, 168000},
        {BEAT_LOOP_EXACT, 4, 72000, true, 72000, 168000},
        {LOOP_DOUBLE, 0, 72000, true, 72000, 264000},
        {LOOP_HALVE, 0, 72000, true, 72000, 168000},
        {RELOOP_EXIT, 0, 72000, false, 72000, 168000},
        {RELOOP_EXIT, 0, 72000, true, 72000, 168000}}},
      {"beat jump carries the loop only as far as the track allows",
       1296000,  // 2 beats before the end of a 1,440,000-frame track
       {{BEAT_LOOP, 1, 1296000, true, 1296000, 1320000},
        {BEAT_JUMP, 16, 1416000, true, 1416000, 1440000}}},
      {"toggle beat loop exits a loop of the same length",
       24000,
       {{TOGGLE_BEAT_LOOP, 2, 24000, true, 24000, 72000},
        {TOGGLE_BEAT_LOOP, 2, 24000, false, 24000, 72000},
        {BEAT_LOOP_OR_EXIT, 1, 24000, true, 24000, 48000},
        {BEAT_LOOP_OR_EXIT, 1, 24000, false, 24000, 48000}}},
      {"hot cue without an end ends the loop",
       24000,
       {{SET_HOT_CUE, 0, 24000, false, -1, -1},
        {BEAT_LOOP, 2, 24000, true, 24000, 72000},
        {JUMP_HOT_CUE, 0, 24000, false, 24000, 72000}}},
      {"a loop shorter than the minimum does not start",
       10000,
       {{LOOP_IN, 0, 10000, false, 10000, -1},
        {BEAT_JUMP, 0.01, 10240, false, 10000, -1},
        {LOOP_OUT, 0, 10240, false, 10000, 10240}}},
  };
  for (const Case& c : cases) {
    FakeTransport deck(1440000, 48000.0);
    deck.setGrid(120.0);
    deck.playhead_ = c.startPlayhead;
    // The deck plays from the start, but no block is rendered between the steps, so only the
    // commands move the playhead.
    deck.state_ = kPlaying;
    for (const Step& step : c.steps) {
      deck.command(step.type, step.value);
      const DeckCueState& cues = deck.controls.cues();
      EXPECT_NEAR(deck.playhead_, step.playhead, 1e-6) << c.name << " " << step.type;
      EXPECT_EQ(cues.looping, step.looping) << c.name << " " << step.type;
      EXPECT_NEAR(cues.loopIn, step.loopIn, 1e-6) << c.name << " " << step.type;
      EXPECT_NEAR(cues.loopOut, step.loopOut, 1e-6) << c.name << " " << step.type;
    }
  }
}

TEST(DeckControlsLoops, HotLoopsComeFromTheAssetAndTakeResizes) {
  FakeTransport deck(480000, 48000.0);
  // The loop cue spans 1.0 to 1.5 s, frames 48000 to 72000. The second cue names slot 9, and the
  // mask checked below has bit 3 alone, so that cue is not taken over.
  deck.setCues({{kLoopCue, 3, 1.0, 1.5, ""}, {kHotCue, 9, 2.0, 0.0, ""}});
  EXPECT_EQ(deck.controls.cues().hotCueEnds[3], 72000.0);
  deck.command(JUMP_HOT_CUE, 3.9);  // the index is truncated
  // The deck was not started before, so the jump itself sets it playing.
  EXPECT_EQ(deck.state_, kPlaying);
  EXPECT_TRUE(deck.controls.cues().looping);
  EXPECT_EQ(deck.controls.cues().loopHotCue, 3);
  // Halving 24000 frames gives 12000, so the end moves to 60000. The new end is written back to
  // the hot cue the loop came from, and a later jump uses it.
  deck.command(LOOP_HALVE);
  EXPECT_EQ(deck.controls.cues().hotCueEnds[3], 60000.0);
  DeckSnapshot snapshot;
  deck.controls.publish(snapshot);
  EXPECT_EQ(snapshot.hotCueMask, 1u << 3);
  EXPECT_FLOAT_EQ(snapshot.hotCueSeconds[3], 1.0f);
  EXPECT_FLOAT_EQ(snapshot.hotCueSeconds[0], -1.0f);
  EXPECT_FLOAT_EQ(snapshot.loopOutSeconds, 1.25f);
}

// A loop in set on its own is shown, so the UI can mark the pending start.
TEST(DeckControlsLoops, SnapshotShowsLoopInOnceItIsSet) {
  // The out edge is published only if it makes a loop with the in edge, so an out equal to the in
  // still reads -1. With a source rate of 0 frames cannot be turned into seconds, and both edges
  // read -1.
  struct Case {
    const char* name;
    double sourceRate;
    double in;   // playhead at LOOP_IN, -1 for none
    double out;  // playhead at LOOP_OUT, -1 for none
    float inSeconds;
    float outSeconds;
  };
  const Case cases[] = {
      {"nothing set", 48000.0, -1, -1, -1.0f, -1.0f},
      {"loop in alone", 48000.0, 24000, -1, 0.5f, -1.0f},
      {"out equal to in", 48000.0, 24000, 24000, 0.5f, -1.0f},
      {"whole loop", 48000.0, 24000, 72000, 0.5f, 1.5f},
      {"source without a rate", 0.0, 24000, 72000, -1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    FakeTransport deck(480000, c.sourceRate);
    // LOOP_IN has to be sent before LOOP_OUT, since the out edge is judged against the in edge.
    for (const auto& [type, at] : {std::pair{LOOP_IN, c.in}, std::pair{LOOP_OUT, c.out}}) {
      if (at < 0) continue;
      deck.playhead_ = at;
      deck.command(type);
    }
    DeckSnapshot snapshot;
    deck.controls.publish(snapshot);
    EXPECT_FLOAT_EQ(snapshot.loopInSeconds, c.inSeconds) << c.name;
    EXPECT_FLOAT_EQ(snapshot.loopOutSeconds, c.outSeconds) << c.name;
  }
}

TEST(DeckControlsLoops, EdgeAdjustMovesInSeventyFifthsAndTimesOut) {
  FakeTransport deck(480000, 48000.0);
  deck.playhead_ = 96000;
  deck.state_ = kPlaying;
  deck.command(BEAT_LOOP, 4);  // 2 s without a grid
  // While a loop is running, this command does not set a new end but selects the out edge for
  // adjusting. In loopAdjust, 2 is the out edge, 1 the in edge and 0 neither.
  deck.command(LOOP_OUT);
  EXPECT_EQ(deck.controls.cues().loopAdjust, 2);
  // One step is 1/75 s, or 640 frames here, so 75 steps move the edge by 48000.
  deck.command(LOOP_ADJUST, 75);
  EXPECT_NEAR(deck.controls.cues().loopOut, 96000 + 96000 + 48000, 1e-6);
  deck.command(LOOP_ADJUST, -1000);  // the out edge stops at the minimum length
  EXPECT_NEAR(deck.controls.cues().loopOut, 96000 + 240, 1e-6);
  deck.command(LOOP_IN);  // switches to the in edge
  EXPECT_EQ(deck.controls.cues().loopAdjust, 1);
  // Renders until the selection times out. The limit of 1000 blocks keeps the test from running
  // forever if that does not happen.
  for (int i = 0; i < 1000 && deck.controls.cues().loopAdjust != 0; ++i) deck.render(512);
  EXPECT_EQ(deck.controls.cues().loopAdjust, 0);
  EXPECT_EQ(deck.controls.cues().loopAdjustFrames, 0);
}

TEST(DeckControlsLoops, QuantiseSnapsLoopEdgesAndBeatLoopsToTheGrid) {
  // 120 BPM at 48000 Hz: beats every 24000 frames.
  struct Case {
    // Position 30000 is beat 1.25, so the edge goes to beat 2 at 48000. Position 47990 is 10
    // frames short of that beat, inside the 24 frames that 0.001 beat makes. A quarter of the
    // 750-frame minimum is 187.5 frames, so a beat loop started from there leaves the playhead
    // alone, while one started from 30000 moves it.
    uint16_t type;
    double value;
    double playhead;
    double loopIn;
    double playheadAfter;
  } cases[] = {
      {LOOP_IN, 0, 30000, 48000, 30000},    // to the next beat
      {LOOP_IN, 0, 47990, 48000, 47990},    // within 0.001 beat: the nearest
      {BEAT_LOOP, 2, 30000, 48000, 48000},  // starts on the beat, the deck jumps there
      {BEAT_LOOP, 2, 47990, 48000, 47990},  // the jump is under a quarter minimum loop
      {BEAT_LOOP_EXACT, 1, 1000, 24000, 24000},
  };
  for (const Case& c : cases) {
    FakeTransport deck(1440000, 48000.0);
    deck.setGrid(120.0);
    deck.playhead_ = c.playhead;
    deck.state_ = kPlaying;
    // The second argument turns quantising on. The result tells whether the command was a loop
    // command at all.
    ASSERT_TRUE(deck.controls.applyLoop(makeCommand(c.type, 0, c.value), true));
    EXPECT_NEAR(deck.controls.cues().loopIn, c.loopIn, 1e-6) << c.type << " " << c.playhead;
    EXPECT_NEAR(deck.playhead_, c.playheadAfter, 1e-6) << c.type << " " << c.playhead;
  }
  FakeTransport deck;
  // PLAY is not a loop command, so it is left to the caller.
  EXPECT_FALSE(deck.controls.applyLoop(makeCommand(PLAY, 0), true));
}

// ---- The loop-aware reader ---------------------------------------------------

// Where each output frame should come from, reading a loop the way the reader
// does: whole runs up to the edge, then a wrap keeping the remainder.
TEST(DeckControlsReader, CrossingTheLoopEndKeepsTheFraction) {
  FakeTransport deck(480000, 48000.0);
  deck.playhead_ = 10000;
  deck.state_ = kPlaying;
  deck.command(LOOP_IN);
  deck.playhead_ = 11000;
  deck.command(LOOP_OUT);
  // Set directly, 10 frames before the loop's end, so that the crossing falls inside a short
  // block.
  deck.playhead_ = 10990;
  deck.rate_ = 1.5;
  const std::vector<float> out = deck.render(12);
  // A run of floor(10 / 1.5) = 6 frames lands on 10999; one more frame reaches
  // 11000.5, which wraps to 10000.5.
  const double expected[] = {10990, 10991.5, 10993, 10994.5, 10996, 10997.5,
                             10999, 10000.5, 10002, 10003.5, 10005, 10006.5};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[i], float(expected[i] + 1)) << i;
  // Twelve steps of 1.5 from 10990 reach 11008; less the loop length of 1000 that is 10008.
  EXPECT_NEAR(deck.playhead_, 10008, 1e-9);
}

TEST(DeckControlsReader, TinyLoopAtSpeedFourStopsAfter64WrapsWithSilence) {
  FakeTransport deck(64000, 6400.0);  // minimum loop length 32 frames
  deck.playhead_ = 1000;
  deck.state_ = kPlaying;
  deck.command(LOOP_IN);
  deck.playhead_ = 1040;
  deck.command(LOOP_OUT);
  ASSERT_TRUE(deck.controls.cues().looping);
  deck.playhead_ = 1000;
  deck.rate_ = 4.0;
  const std::vector<float> out = deck.render(2048);
  int written = 0;
  // Silence marks the end of the sound without doubt, because source frame 0 already reads as 1.
  while (written < 2048 && out[written] != 0.0f) {
    EXPECT_GE(out[written], 1001.0f) << written;
    EXPECT_LT(out[written], 1041.0f) << written;
    ++written;
  }
  // A pass through 40 frames at speed 4 gives 10 output frames, and the reader allows 64 wraps in
  // one block. The limit bounds the work a tiny loop can cause; the remainder is filled with
  // silence.
  EXPECT_EQ(written, 64 * 10);
  for (int i = written; i < 2048; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(DeckControlsReader, BackwardReadWrapsToTheLoopEnd) {
  FakeTransport deck(480000, 48000.0);
  deck.playhead_ = 10000;
  deck.command(LOOP_IN);
  deck.playhead_ = 11000;
  deck.command(LOOP_OUT);
  deck.playhead_ = 10003;
  deck.state_ = kPlaying;
  deck.command(SET_REVERSE, 1);
  const std::vector<float> out = deck.render(6);
  // Going backwards, the step from 10001 would land on the in edge at 10000. That position counts
  // as the out edge, so 11000 is played there and 10000 is not.
  const double expected[] = {10003, 10002, 10001, 11000, 10999, 10998};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], float(expected[i] + 1)) << i;
}

// ---- Slip ------------------------------------------------------------------

TEST(DeckControlsSlip, ReturnsWhereTheDeckWouldHaveBeen) {
  // Each case names a command that takes the deck off its course and the one that ends it. Slip
  // reverse is the case that starts slipping without slip mode being on.
  struct Case {
    const char* name;
    uint16_t holdOn;
    double holdValue;
    uint16_t release;
    double releaseValue;
    bool slipMode;
  } cases[] = {
      {"loop", BEAT_LOOP, 0.5, RELOOP_EXIT, 0, true},
      {"reverse", SET_REVERSE, 1, SET_REVERSE, 0, true},
      {"slip reverse without slip mode", SET_SLIP_REVERSE, 1, SET_SLIP_REVERSE, 0, false},
      {"jog touch", JOG_TOUCH, 1, JOG_TOUCH, 0, true},
      {"held hot loop", JUMP_HOT_CUE, 1, HOT_CUE_UP, 1, true},
  };
  for (const Case& c : cases) {
    FakeTransport deck(480000, 48000.0);
    // Only the held hot loop uses this cue, frames 24000 to 28800, far from the playhead, so the
    // return at its release is a long jump.
    deck.setCues({{kLoopCue, 1, 0.5, 0.6, ""}});
    deck.playhead_ = 96000;
    deck.state_ = kPlaying;
    if (c.slipMode) deck.command(SET_SLIP, 1);
    deck.render(480);
    deck.command(c.holdOn, c.holdValue);
    EXPECT_TRUE(deck.controls.cues().slipActive) << c.name;
    for (int i = 0; i < 10; ++i) deck.render(480);
    deck.command(c.release, c.releaseValue);
    EXPECT_FALSE(deck.controls.cues().slipActive) << c.name;
    EXPECT_FALSE(deck.controls.cues().looping) << c.name;
    EXPECT_EQ(deck.state_, kPlaying) << c.name;
    // One block passes before the hold and ten during it. Whatever the deck did meanwhile, it must
    // end at 96000 + 5280 = 101280, still playing.
    EXPECT_NEAR(deck.playhead_, 96000 + 11 * 480, 1e-6) << c.name;
  }
}

TEST(DeckControlsSlip, SlipReverseWithoutSlipModeEndsAnActiveLoop) {
  FakeTransport deck(480000, 48000.0);
  deck.playhead_ = 96000;
  deck.state_ = kPlaying;
  // Without a grid a beat is half a second, so the loop spans 96000 to 120000.
  deck.command(BEAT_LOOP, 1);
  deck.command(SET_SLIP_REVERSE, 1);
  for (int i = 0; i < 4; ++i) deck.render(480);
  // The deck stands on the loop's start, so playing backwards wraps at once and ends at 118080.
  EXPECT_NEAR(deck.playhead_, 120000 - 4 * 480, 1e-6);  // backwards, wrapped to the loop's end
  deck.command(SET_SLIP_REVERSE, 0);
  EXPECT_FALSE(deck.controls.cues().looping);
  // The slip position kept moving forwards from 96000, and the release goes there and ends the
  // loop as well.
  EXPECT_NEAR(deck.playhead_, 96000 + 4 * 480, 1e-6);
}

TEST(DeckControlsSlip, PauseHoldsAndCueDownDropsWithoutReturn) {
  FakeTransport deck(480000, 48000.0);
  deck.playhead_ = 96000;
  deck.state_ = kPlaying;
  deck.command(SET_SLIP, 1);
  deck.command(PAUSE);
  // The paused deck is silent for five blocks while its slip position advances by 2400 frames, and
  // PLAY resumes from that position.
  for (int i = 0; i < 5; ++i) deck.render(480);
  deck.command(PLAY);
  EXPECT_NEAR(deck.playhead_, 96000 + 5 * 480, 1e-6);
  EXPECT_EQ(deck.state_, kPlaying);
  deck.command(SET_REVERSE, 1);
  deck.render(480);
  // Ends the slip caused by the reverse but does not go to the slip position. No cue was set, so
  // the main cue is 0, and the deck pauses there.
  deck.command(CUE_DOWN);
  EXPECT_FALSE(deck.controls.cues().slipActive);
  EXPECT_EQ(deck.state_, kPaused);
  EXPECT_DOUBLE_EQ(deck.playhead_, 0.0);
}

// ---- Jog -------------------------------------------------------------------

TEST(DeckControlsJog, MovementsHoldForTheirTimes) {
  FakeTransport deck;
  deck.command(JOG, 0.8);
  // An untouched movement lasts 40 ms, 1920 frames at 48000 Hz; under a touch it lasts 120 ms,
  // 5760 frames.
  EXPECT_EQ(deck.controls.jog().scratchFramesLeft, 1920);
  // One block of 2048 frames outlasts the 1920, so the scratch speed is back to 0 after it.
  deck.render(2048);
  EXPECT_EQ(deck.controls.jog().scratchSpeed, 0.0);
  deck.command(JOG_TOUCH, 1);
  deck.command(JOG, 0.8);
  EXPECT_EQ(deck.controls.jog().scratchFramesLeft, 5760);
  // Speeds are limited to 4, so a request of 9 ends up there.
  deck.command(JOG, 9);
  EXPECT_EQ(deck.controls.jog().scratchSpeed, 4.0);
  deck.command(JOG_RING, 0.05);
  EXPECT_EQ(deck.controls.jog().bendFramesLeft, 5760);
}

TEST(DeckControlsJog, TouchHoldsAndRingBends) {
  FakeTransport deck;
  deck.playhead_ = 10000;
  deck.state_ = kPlaying;
  deck.command(JOG_TOUCH, 1);
  EXPECT_TRUE(deck.controls.jogging());
  std::vector<float> out = deck.render(100);
  EXPECT_EQ(out[50], 0.0f);
  EXPECT_EQ(deck.playhead_, 10000);
  deck.command(JOG_RING, 0.05);  // no effect during the touch
  deck.render(100);
  EXPECT_EQ(deck.playhead_, 10000);
  deck.command(JOG_TOUCH, 0);
  // The earlier ring movement has left nothing behind. This one adds 0.05 to the normal speed, so
  // 100 frames advance the playhead by 105.
  deck.command(JOG_RING, 0.05);
  deck.render(100);
  EXPECT_NEAR(deck.playhead_, 10105, 1e-9);
  EXPECT_EQ(deck.state_, kPlaying);
}

TEST(DeckControlsJog, PlatterInputDrivesAndReleases) {
  // Driving sets a paused deck playing, and the speed at the release decides what follows: at 1.0
  // it plays on, while 0.0005 counts as standing still and leaves it paused.
  struct Case {
    double driveSpeed;
    uint8_t afterRelease;
  } cases[] = {{1.0, kPlaying}, {0.0005, kPaused}};
  for (const Case& c : cases) {
    FakeTransport deck;
    deck.state_ = kPaused;
    deck.controls.setJog(DeckControls::kJogDrive, c.driveSpeed);
    EXPECT_EQ(deck.state_, kPlaying);
    EXPECT_TRUE(deck.controls.platterDriven());
    deck.controls.setJog(DeckControls::kJogRelease, 0.0);
    EXPECT_EQ(deck.state_, c.afterRelease) << c.driveSpeed;
    EXPECT_FALSE(deck.controls.jogging());
  }
}

TEST(DeckControlsJog, LocalJogClearsWhatALeaseSet) {
  FakeTransport deck;
  deck.controls.applyFromLease(makeCommand(JOG_TOUCH, 0, 1));
  deck.controls.applyFromLease(makeCommand(JOG, 0, 2.0));
  EXPECT_TRUE(deck.controls.jog().jogFromLease);
  const Command midi = makeCommand(JOG_RING, 0, 0.5);
  // Called before apply(), as the touch and the scratch set through the lease must be gone when
  // the local movement arrives. Afterwards only the ring bend of 0.5 is left.
  deck.controls.dropLeaseJog(midi);
  deck.controls.apply(midi);
  EXPECT_FALSE(deck.controls.jog().jogFromLease);
  EXPECT_FALSE(deck.controls.jog().touchHold);
  EXPECT_EQ(deck.controls.jog().scratchSpeed, 0.0);
  EXPECT_EQ(deck.controls.jog().bendSpeed, 0.5);
  // Two movements from the lease and one local one make three; dropping the lease's jog is not
  // counted.
  EXPECT_EQ(deck.controls.jogEventCount(), 3u);
}

}  // namespace
}  // namespace zel
