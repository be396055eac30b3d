// The deck with the stretchers it builds for the engine: Rubber Band, and
// WSOLA behind it. Their own behaviour is tested with them; here the deck's
// render path through them must stay real-time safe, keep its position, and
// play minutes of key-locked audio without a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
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
  send(SET_RATE, 1.05);
  send(PAUSE);
  renderBlocks(6 * Deck::kPrimingTurns);  // readies the stretcher for the start
  send(PLAY);
  renderBlocks(2);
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
  send(SET_KEYLOCK, 0);
  renderBlocks(1);
  EXPECT_FALSE(deck.stretcherActive());
  EXPECT_NEAR(deck.playhead(), audible + kBlock * 1.25 * 44100.0 / kEngineRate, 1e-6)
      << "leaving the stretcher resumes at the audible position";
}

INSTANTIATE_TEST_SUITE_P(EngineStretchers, DeckStretcherTest,
                         testing::Values(test::kRubberBand, test::kWsola),
                         [](const testing::TestParamInfo<test::RealStretcher>& info) {
                           return std::string(info.param.name);
                         });

// ---- Minutes of key-locked play -------------------------------------------

struct SteadyCase {
  double rate;
  int32_t block;
};

// What a listener would hear go wrong in a steady key-locked sine: frames of
// exact silence on both channels, and steps larger than the sine itself takes.
struct Faults {
  int64_t silentFrames = 0;
  int64_t steps = 0;
  double firstAtSeconds = -1.0;
};

constexpr double kToneHz = 440.0;
constexpr float kToneLevel = 0.5f;
constexpr double kPlaySeconds = 30.0;
// The start is judged on its own (KeyLockJumpTest): here the steady play after it.
constexpr double kSkippedSeconds = 0.5;

Faults playSteadily(const SteadyCase& c, int32_t variant) {
  Deck deck;
  deck.prepare(c.block, variant, kEngineRate, test::kRubberBand.makers);
  TrackAsset track;
  track.trackId = 1;
  track.source = makeSineSource(
      static_cast<int64_t>(c.rate * (kPlaySeconds + kSkippedSeconds + 1.0) * kEngineRate), kToneHz,
      kEngineRate, kToneLevel);
  Command load = makeCommand(LOAD, 0);
  load.asset = &track;
  deck.dispatch(load);
  deck.dispatch(makeCommand(SET_RATE, 0, c.rate));
  deck.dispatch(makeCommand(SET_PLAYHEAD, 0, kSkippedSeconds * c.rate * kEngineRate));
  deck.dispatch(makeCommand(PLAY, 0));
  const double sineStep = 2.0 * std::numbers::pi * kToneHz / kEngineRate * kToneLevel;
  std::vector<float> out(2 * static_cast<size_t>(c.block));
  Faults faults;
  float last = 0.0f;
  const auto blocks = static_cast<int64_t>(kPlaySeconds * kEngineRate / c.block);
  const auto judgedFrom = static_cast<int64_t>(kSkippedSeconds * kEngineRate / c.block);
  for (int64_t block = 0; block < blocks; ++block) {
    deck.render(out.data(), nullptr, c.block);
    for (int32_t i = 0; i < c.block; ++i) {
      const float left = out[2 * i];
      const bool silent = left == 0.0f && out[2 * i + 1] == 0.0f;
      const bool step = std::fabs(left - last) > 2.0 * sineStep;
      last = left;
      if (block < judgedFrom || (!silent && !step)) continue;
      faults.silentFrames += silent ? 1 : 0;
      faults.steps += step ? 1 : 0;
      if (faults.firstAtSeconds < 0.0) {
        faults.firstAtSeconds = static_cast<double>(block * c.block + i) / kEngineRate;
      }
    }
  }
  return faults;
}

// Key-locked play over a table of tempos and block sizes, half a minute each
// (eight minutes in all, the settings side by side on threads): once started,
// never a frame of silence, never a step.
TEST(DeckKeyLockSteadyPlay, MinutesOfKeyLockedPlayHaveNoSilentFrameOrStep) {
  std::vector<SteadyCase> cases;
  for (int32_t block : {128, 256}) {
    for (double rate : {0.92, 0.94, 0.96, 0.98, 1.02, 1.04, 1.06, 1.08}) {
      cases.push_back({rate, block});
    }
  }
  std::vector<Faults> faults(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned lanes = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned lane = 0; lane < lanes; ++lane) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) {
        faults[i] = playSteadily(cases[i], static_cast<int32_t>(i % 16));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "rate " << cases[i].rate << " at " << cases[i].block
                 << " frames, first fault at " << faults[i].firstAtSeconds << " s");
    EXPECT_EQ(faults[i].silentFrames, 0);
    EXPECT_EQ(faults[i].steps, 0);
  }
}

TEST(DeckStretcherDefaultTest, DecksBuildRubberBand) {
  Deck deck;
  deck.prepare(kBlock, 0, kEngineRate);
  ASSERT_NE(deck.stretcher(), nullptr);
  EXPECT_STREQ(deck.stretcher()->name(), "rubberband");
}

}  // namespace
}  // namespace zel
