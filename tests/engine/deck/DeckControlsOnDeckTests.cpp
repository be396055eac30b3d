// The controls wired into a real deck: commands through dispatch, audio
// through render, with a source whose samples encode the frame index.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/deck/Deck.h"
#include "engine/source/MemorySource.h"
#include "support/AllocationCounter.h"
#include "support/TestStretcher.h"

namespace zel {
namespace {

// Frame k holds k + 1 on both channels; 0 is silence.
std::unique_ptr<SampleSource> indexSource(int64_t frames, double rate) {
  std::vector<float> samples(2 * static_cast<size_t>(frames));
  for (int64_t k = 0; k < frames; ++k) samples[2 * k] = samples[2 * k + 1] = float(k + 1);
  return std::make_unique<MemorySource>(std::move(samples), rate);
}

// Owns a deck and its assets, and offers short forms for the calls a test needs. prepare() comes
// first, since it also loads a track; send() and render() then act on that deck.
class DeckControlsOnDeck : public testing::Test {
 protected:
  void prepare(int32_t block, double engineRate, int64_t frames, double sourceRate) {
    deck.prepare(block, 0, engineRate, {&test::makeTestStretcher, nullptr});
    // Each call adds an asset and keeps the earlier ones, so a pointer the deck got from a former
    // load stays valid while the table test prepares it again.
    assets.push_back(std::make_unique<TrackAsset>());
    assets.back()->trackId = 3;
    assets.back()->source = indexSource(frames, sourceRate);
    load();
    send(SET_KEYLOCK, 0);
  }
  void load() {
    Command command = makeCommand(LOAD, 0);
    command.asset = assets.back().get();
    deck.dispatch(command);
    // The retired asset is taken out of the deck and the result dropped, because the vector above
    // still owns it.
    deck.takeRetiredAsset();
  }
  void send(uint16_t type, double value = 0.0) { deck.dispatch(makeCommand(type, 0, value)); }
  std::vector<float> render(int32_t frames) {
    // The -1 is neither silence nor a frame number, so a sample that render() failed to write
    // stands out.
    std::vector<float> out(2 * static_cast<size_t>(frames), -1.0f);
    deck.render(out.data(), nullptr, frames);
    return out;
  }
  DeckSnapshot snapshot() const {
    DeckSnapshot s;
    deck.publish(s);
    return s;
  }

  Deck deck;
  std::vector<std::unique_ptr<TrackAsset>> assets;  // the test owns every asset
};

TEST_F(DeckControlsOnDeck, CueButtonTable) {
  // The cue button previews within about 220 frames of the cue point at 44100 Hz. Offsets of 100
  // and -220 therefore play from there and return to 1000 on release, while 300 is too far and
  // moves the cue to 1300 instead.
  struct Case {
    double offset;  // frames past the cue point, paused
    bool previews;
    double playheadAfterUp;
  } cases[] = {{100, true, 0}, {-220, true, 0}, {300, false, 300}};
  for (const Case& c : cases) {
    prepare(512, 44100.0, 44100, 44100.0);
    send(SET_PLAYHEAD, 1000);
    send(CUE_DOWN);  // paused away from 0: the cue point moves to 1000
    send(SET_PLAYHEAD, 1000 + c.offset);
    send(CUE_DOWN);
    EXPECT_EQ(snapshot().cuePreviewing, c.previews) << c.offset;
    EXPECT_EQ(deck.state(), c.previews ? DeckState::Playing : DeckState::Ready) << c.offset;
    if (c.previews) render(512);
    send(CUE_UP);
    EXPECT_DOUBLE_EQ(deck.playhead(), 1000 + c.playheadAfterUp) << c.offset;
    EXPECT_NE(deck.state(), DeckState::Playing);
  }
}

TEST_F(DeckControlsOnDeck, FortyFrameLoopAtSpeedFourEndsInSilence) {
  prepare(2048, 2000.0, 16000, 8000.0);  // reads at 4 source frames per output frame
  deck.controls().loopIn(1000);
  deck.controls().loopOut(1040);  // exactly the 40-frame minimum at 8000 Hz
  ASSERT_TRUE(snapshot().looping);
  send(SET_PLAYHEAD, 1000);
  send(PLAY);
  const std::vector<float> out = render(2048);
  // At 4 source frames per output frame, one pass through the 40-frame loop gives 10 output
  // frames. The reader stops after 64 passes, so 640 frames carry sound and the rest of the block
  // is silent, with the deck still playing.
  for (int i = 0; i < 640; ++i) {
    ASSERT_GE(out[2 * i], 1001.0f) << i;
    ASSERT_LT(out[2 * i], 1041.0f) << i;
  }
  for (int i = 640; i < 2048; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
  EXPECT_EQ(deck.state(), DeckState::Playing);
}

TEST_F(DeckControlsOnDeck, LoopShorterThanTheMinimumIsRefused) {
  prepare(512, 48000.0, 48000, 48000.0);
  deck.controls().loopIn(1000);
  deck.controls().loopOut(1239);  // 240 frames is the minimum at 48000 Hz
  EXPECT_FALSE(snapshot().looping);
  // The refused attempt leaves the loop start at 1000, so one more frame is enough to reach the
  // minimum.
  deck.controls().loopOut(1240);
  EXPECT_TRUE(snapshot().looping);
  EXPECT_FLOAT_EQ(snapshot().loopOutSeconds, 1240.0f / 48000.0f);
}

TEST_F(DeckControlsOnDeck, SlipThroughALoopAndAReverse) {
  prepare(480, 48000.0, 96000, 48000.0);
  send(SET_PLAYHEAD, 10000);
  send(SET_SLIP, 1);
  send(PLAY);
  send(BEAT_LOOP, 0.25);                     // 6000 frames without a grid
  for (int i = 0; i < 20; ++i) render(480);  // 9600 frames: wrapped once
  // The loop is left at 16000 and re-entered at 10000, which puts the playhead at 13600. The slip
  // position has meanwhile run on to 19600, and that is where the loop exit lands.
  EXPECT_NEAR(deck.playhead(), 10000 + 9600 - 6000, 1e-9);
  EXPECT_TRUE(snapshot().slipActive);
  send(RELOOP_EXIT);
  EXPECT_NEAR(deck.playhead(), 19600, 1e-9);
  send(SET_REVERSE, 1);
  const std::vector<float> backwards = render(480);
  // Index 2 is the left sample of the second output frame, one step back from 19600.
  EXPECT_FLOAT_EQ(backwards[2], 19600.0f);  // frame 19599 + 1
  for (int i = 0; i < 4; ++i) render(480);
  send(SET_REVERSE, 0);
  // Five blocks were played backwards, yet the deck returns to where five blocks forwards would
  // have brought it, 22000.
  EXPECT_NEAR(deck.playhead(), 19600 + 5 * 480, 1e-9);
  EXPECT_FALSE(snapshot().slipActive);
  EXPECT_FALSE(snapshot().reverse);
}

TEST_F(DeckControlsOnDeck, JogTouchHoldsTheDeckAndLoadClearsIt) {
  prepare(512, 48000.0, 48000, 48000.0);
  send(SET_PLAYHEAD, 5000);
  send(PLAY);
  send(JOG_TOUCH, 1);
  EXPECT_TRUE(snapshot().jogging);
  // A touch silences the playing deck and stops its playhead; after the release one block moves it
  // by 512 frames again.
  const std::vector<float> held = render(512);
  EXPECT_EQ(held[100], 0.0f);
  EXPECT_DOUBLE_EQ(deck.playhead(), 5000);
  send(JOG_TOUCH, 0);
  render(512);
  EXPECT_DOUBLE_EQ(deck.playhead(), 5512);
  // The touch is left on across the reload, without a release, to show that loading clears it.
  send(JOG_TOUCH, 1);
  load();
  EXPECT_FALSE(snapshot().jogging);
}

TEST_F(DeckControlsOnDeck, LoopedScratchedRenderAllocatesNothing) {
  prepare(512, 48000.0, 48000, 48000.0);
  send(PLAY);
  send(BEAT_LOOP, 0.1);
  send(SET_SLIP, 1);
  // The counter is created after the setup, whose allocations are allowed.
  test::AllocationCounter counter;
  for (int i = 0; i < 20; ++i) {
    send(JOG, i % 2 ? -2.5 : 3.0);
    send(SET_HOT_CUE, i % 8);
    send(BEAT_JUMP, i % 3 - 1);
    // A stack buffer is used because the render() helper builds a vector, which would allocate
    // inside the measured loop.
    float out[2 * 512];
    deck.render(out, nullptr, 512);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zel
