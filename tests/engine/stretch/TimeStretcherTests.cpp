/*
 * Holds the stretchers to one shared contract through two parameterized suites. Each test gets a
 * Kind, builds a fresh stretcher from it and mostly drives it with a StretchRun, which tracks the
 * input handed in against the input played. StretchingTest covers real stretching and runs on the
 * kinds a deck plays through; TimeStretcherTest covers allocation and missing buffers and runs on
 * every kind listed here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MallocCounter.h"
#include "StretchTestSignals.h"
#include "engine/stretch/BypassStretcher.h"
#include "engine/stretch/RubberBandStretcher.h"
#include "engine/stretch/WsolaStretcher.h"
#include "support/AllocationCounter.h"

namespace zel {
namespace {

using test::kTestBlock;
using test::kTestRate;

// A test parameter has to be copyable, which a unique_ptr is not, so it carries a factory and each
// test makes its own instance.
struct Kind {
  std::string label;
  std::function<std::unique_ptr<ITimeStretcher>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failures instead of
// the object's raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.label;
}

template <typename Stretcher, typename... Args>
Kind kind(std::string label, Args... args) {
  // The arguments are captured by value, so the factory stays valid after this call returns and
  // can be run repeatedly.
  return {std::move(label), [=] { return std::make_unique<Stretcher>(args...); }};
}

// The stretchers a deck plays through.
std::vector<Kind> deckKinds() {
  return {kind<RubberBandStretcher>("RubberBand"), kind<WsolaStretcher>("Wsola")};
}

// Every stretcher and library set-up the engine can build.
std::vector<Kind> allKinds() {
  using Engine = RubberBandStretcher::Engine;
  auto kinds = deckKinds();
  kinds.push_back(kind<RubberBandStretcher>("RubberBandFaster", Engine::Faster));
  kinds.push_back(kind<RubberBandStretcher>("RubberBandFiner", Engine::Finer));
  kinds.push_back(kind<BypassStretcher>("Bypass"));
  return kinds;
}

// Becomes the suffix of the test name, so labels must be unique and free of spaces and
// punctuation.
std::string label(const testing::TestParamInfo<Kind>& info) {
  return info.param.label;
}

std::unique_ptr<ITimeStretcher> prepared(const Kind& kind, int32_t variant = 0) {
  auto stretcher = kind.make();
  // ASSERT_TRUE needs a function returning void, so a failed prepare is recorded here and the test
  // carries on.
  EXPECT_TRUE(stretcher->prepare(kTestBlock, variant, kTestRate));
  return stretcher;
}

class StretchingTest : public testing::TestWithParam<Kind> {};

// A tempo change must not move the pitch, must not starve, and the input asked
// for must follow output × ratio without drifting away. A key shift of +12
// semitones reads the source twice as fast (a sine of twice the frequency)
// and stretches it back to tempo at ratio 0.5: the pitch doubles.
TEST_P(StretchingTest, SineKeepsItsPitchAndTheInputKeepsPace) {
  constexpr int32_t kBlocks = 120;
  struct Case {
    double ratio, inputFrequency, heardFrequency;
  } const cases[] = {{1.25, 1000, 1000}, {0.8, 1000, 1000}, {0.5, 2 * 700, 2 * 700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    auto stretcher = prepared(GetParam());
    test::SineSource source(c.inputFrequency);
    test::StretchRun run;
    // The first block runs alone because it also fills the look-ahead; its lag is the baseline the
    // later blocks are held to.
    run.run(*stretcher, source, c.ratio, 1);
    const double primedLag = run.mostLag;
    run.run(*stretcher, source, c.ratio, kBlocks - 1);

    EXPECT_EQ(run.output.size(), 2u * kBlocks * kTestBlock);
    EXPECT_EQ(run.quietBlocks, 0);
    // A rate of 1.25 uses 640 input frames per 512 heard, yet 1000 Hz must come out within 10 Hz.
    EXPECT_NEAR(test::measuredFrequency(run.output), c.heardFrequency, c.heardFrequency * 0.01);
    // Held input stays within a window of what the first block left inside.
    EXPECT_GE(run.leastLag, primedLag - stretcher->latencyFrames() - 1);
    EXPECT_LE(run.mostLag, primedLag + stretcher->latencyFrames() + 1);
    EXPECT_NEAR(stretcher->buffered(), run.inputFrames - run.inputPlayed,
                stretcher->latencyFrames() + 1);
  }
}

TEST_P(StretchingTest, ExtremeRatiosKeepEveryFrameAtTheLargestBlock) {
  // These are the limits setRatio clamps to: a 512-frame block plays 2048 input frames at 4.0 and
  // 128 at 0.25.
  for (const double ratio : {4.0, 0.25}) {
    SCOPED_TRACE(ratio);
    auto stretcher = prepared(GetParam());
    test::SineSource source(300);
    test::StretchRun run;
    run.run(*stretcher, source, ratio, 40);
    EXPECT_EQ(run.quietBlocks, 0);
    // Every frame handed in is still accounted for: none was dropped.
    EXPECT_NEAR(stretcher->buffered(), run.inputFrames - run.inputPlayed,
                stretcher->latencyFrames() + 1);
  }
}

TEST_P(StretchingTest, RatioIgnoresNanAndIsClamped) {
  auto stretcher = prepared(GetParam());
  stretcher->setRatio(1.5);
  // NaN fails every ordering comparison, so range checks alone could let it through; the last good
  // ratio has to stay.
  stretcher->setRatio(std::nan(""));
  EXPECT_EQ(stretcher->ratio(), 1.5);
  stretcher->setRatio(0.1);
  EXPECT_EQ(stretcher->ratio(), 0.25);
  stretcher->setRatio(9);
  EXPECT_EQ(stretcher->ratio(), 4.0);
}

TEST_P(StretchingTest, ResetEmptiesTheStretcherAndOutputStartsAgain) {
  auto stretcher = prepared(GetParam());
  test::SineSource source(440);
  test::StretchRun run;
  run.run(*stretcher, source, 1.1, 10);
  EXPECT_GT(stretcher->buffered(), 0);
  stretcher->reset();
  EXPECT_EQ(stretcher->buffered(), 0);
  // Cleared so that the count below covers only the blocks after the reset, the first of which
  // must already be loud.
  run.quietBlocks = 0;
  run.run(*stretcher, source, 1.1, 10);
  EXPECT_EQ(run.quietBlocks, 0);
}

TEST_P(StretchingTest, UnpreparedPassesCountsThroughAndWritesSilence) {
  auto stretcher = GetParam().make();
  EXPECT_EQ(stretcher->inputFramesFor(300), 300);
  std::vector<float> in(2 * 300, 0.5f), out(2 * 300, 1.0f);
  stretcher->process(in.data(), 300, out.data(), 300);
  EXPECT_EQ(test::rms(out.data(), 300), 0.0);
}

// Bypass is left out because it keeps a ratio of 9 as given and would fail the clamping test.
INSTANTIATE_TEST_SUITE_P(Stretchers, StretchingTest, testing::ValuesIn(deckKinds()), label);

class TimeStretcherTest : public testing::TestWithParam<Kind> {};

TEST_P(TimeStretcherTest, ProcessAllocatesNothingAfterPrepare) {
  auto stretcher = prepared(GetParam(), 5);
  std::vector<float> in(2 * 8192, 0.25f), out(2 * kTestBlock);
  test::AllocationCounter allocations;
  test::MallocCounter mallocs;
  // StretchRun would allocate its own vectors, so the blocks are driven by hand with buffers made
  // before the counters start.
  test::SineSource source(220);
  for (const double ratio : {1.0, 1.06, 0.7, 1.9, 4.0, 0.25, 1.0}) {
    for (int block = 0; block < 6; ++block) {
      stretcher->setRatio(ratio);
      // The input buffer holds 8192 frames, so a larger request is cut to fit and the stretcher
      // gets less than it asked for.
      const int32_t need = std::min<int32_t>(stretcher->inputFramesFor(kTestBlock), 8192);
      source.read(in.data(), need);
      stretcher->process(in.data(), need, out.data(), kTestBlock);
      (void)stretcher->buffered();
    }
    stretcher->process(in.data(), 3, out.data(), kTestBlock);  // starved
    stretcher->reset();
  }
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_EQ(mallocs.count(), 0u);
  // Comes last so that the other counter is still checked when malloc cannot be counted.
  if (!test::MallocCounter::available()) GTEST_SKIP() << "malloc is only counted under a sanitizer";
}

TEST_P(TimeStretcherTest, MissingBuffersWriteSilenceOrNothing) {
  auto stretcher = prepared(GetParam());
  std::vector<float> out(2 * 64, 1.0f);
  stretcher->process(nullptr, 64, out.data(), 64);
  EXPECT_EQ(test::rms(out.data(), 64), 0.0);
  stretcher->process(out.data(), 64, nullptr, 64);  // must not crash
  std::fill(out.begin(), out.end(), 1.0f);
  // Zero output frames must leave the buffer alone, so the ones just filled in have to remain.
  stretcher->process(out.data(), 64, out.data(), 0);
  EXPECT_EQ(out[0], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Stretchers, TimeStretcherTest, testing::ValuesIn(allKinds()), label);

}  // namespace
}  // namespace zel
