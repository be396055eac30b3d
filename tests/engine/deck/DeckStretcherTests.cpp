// The deck with the stretchers it builds for the engine: Rubber Band, and
// WSOLA behind it. Their own behaviour is tested with them; here the deck's
// render path through them must stay real-time safe and keep its position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/deck/Deck.h"
#include "engine/source/MemorySource.h"
#include "engine/stretch/MallocCounter.h"
#include "support/AllocationCounter.h"
#include "support/RealStretchers.h"

namespace zel {
namespace {

constexpr double kEngineRate = 48000.0;
constexpr int32_t kBlock = 512;

class DeckStretcherTest : public testing::TestWithParam<test::RealStretcher> {
 protected:
  void SetUp() override {
    deck.prepare(kBlock, 2, kEngineRate, GetParam().makers);
    ASSERT_NE(deck.stretcher(), nullptr);
    ASSERT_STREQ(deck.stretcher()->name(), GetParam().name);
    track.trackId = 1;
    track.source = makeSineSource(30 * 48000, 441.0, 44100.0, 0.5f);
    Command load = makeCommand(LOAD, 0);
    load.asset = &track;
    deck.dispatch(load);
  }

  void send(uint16_t type, double value = 0.0) { deck.dispatch(makeCommand(type, 0, value)); }

  void renderBlocks(int blocks) {
    for (int block = 0; block < blocks; ++block) {
      deck.render(out.data(), cue.data(), kBlock);
    }
  }

  Deck deck;
  TrackAsset track;
  std::vector<float> out = std::vector<float>(2 * kBlock);
  std::vector<float> cue = std::vector<float>(2 * kBlock);
};

TEST_P(DeckStretcherTest, KeyLockAndKeyShiftRenderWithoutAllocating) {
  send(PLAY);
  send(SET_RATE, 1.05);
  renderBlocks(2);  // first blocks after prepare are not special, but prime anyway
  test::AllocationCounter news;
  test::MallocCounter mallocs;
  for (double rate : {1.05, 0.8, 1.3, 1.0}) {
    send(SET_RATE, rate);
    renderBlocks(6);
  }
  for (double shift : {2.0, -5.0, 0.0}) {
    send(SET_KEY_SHIFT, shift);
    renderBlocks(6);
  }
  send(SET_PLAYHEAD, 1000);
  renderBlocks(4);
  send(PAUSE);
  renderBlocks(1);
  EXPECT_EQ(news.count(), 0u);
  if (test::MallocCounter::available()) {
    EXPECT_EQ(mallocs.count(), 0u);
  }
}

TEST_P(DeckStretcherTest, StretchedPlaybackSoundsAndKeepsTheTempo) {
  send(SET_RATE, 1.25);
  send(PLAY);
  renderBlocks(20);
  ASSERT_TRUE(deck.stretcherActive());
  double energy = 0.0;
  for (float sample : out) {
    ASSERT_TRUE(std::isfinite(sample));
    energy += sample * sample;
  }
  EXPECT_GT(energy / out.size(), 0.01) << "a 0.5 sine comes out at a similar level";
  // The ear moves at rate x (44.1 / 48) source frames per output frame; what
  // the deck read ahead for the stretcher is not counted.
  const double heard = 20 * kBlock * 1.25 * 44100.0 / kEngineRate;
  EXPECT_GT(deck.stretchLatency(), 0.0);
  EXPECT_NEAR(deck.audiblePosition(), heard, kBlock);

  const double audible = deck.audiblePosition();
  send(SET_RATE, 1.0);
  renderBlocks(1);
  EXPECT_FALSE(deck.stretcherActive());
  EXPECT_NEAR(deck.playhead(), audible + kBlock * 44100.0 / kEngineRate, 1e-6)
      << "leaving the stretcher resumes at the audible position";
}

INSTANTIATE_TEST_SUITE_P(
    EngineStretchers, DeckStretcherTest,
    testing::Values(test::kRubberBand, test::kWsola),
    [](const testing::TestParamInfo<test::RealStretcher>& info) {
      return std::string(info.param.name);
    });

TEST(DeckStretcherDefaultTest, DecksBuildRubberBand) {
  Deck deck;
  deck.prepare(kBlock, 0, kEngineRate);
  ASSERT_NE(deck.stretcher(), nullptr);
  EXPECT_STREQ(deck.stretcher()->name(), "rubberband");
}

}  // namespace
}  // namespace zel
