#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/TrackAsset.h"
#include "engine/source/Int16Source.h"
#include "engine/source/MemorySource.h"

namespace zel {
namespace {

constexpr int64_t kFrames = 16;
constexpr float kPoison = 99.0f;

// Frame i holds i + 1 on the left and -(i + 1) on the right (in 1/32768 units
// for the 16-bit source), so every output frame says which source frame it is.
std::unique_ptr<SampleSource> indexSource(bool int16) {
  if (int16) {
    std::vector<int16_t> samples;
    for (int64_t i = 0; i < kFrames; ++i) {
      samples.push_back(static_cast<int16_t>(i + 1));
      samples.push_back(static_cast<int16_t>(-(i + 1)));
    }
    return std::make_unique<Int16Source>(std::move(samples), 44100.0);
  }
  std::vector<float> samples;
  for (int64_t i = 0; i < kFrames; ++i) {
    samples.push_back(static_cast<float>(i + 1));
    samples.push_back(static_cast<float>(-(i + 1)));
  }
  return std::make_unique<MemorySource>(std::move(samples), 44100.0);
}

// Source frame held by an output frame, or -1 for silence.
int64_t frameAt(const std::vector<float>& out, int32_t frame, bool int16) {
  const float scale = int16 ? 32768.0f : 1.0f;
  const float left = out[2 * frame] * scale;
  EXPECT_EQ(out[2 * frame + 1] * scale, -left) << "frame " << frame;
  return static_cast<int64_t>(left) - 1;
}

struct ReadCase {
  const char* name;
  int64_t start;
  int32_t frames;
  int32_t written;
  std::vector<int64_t> expected;  // source frame per output frame, -1 silent
};

class SampleSourceReadTest : public testing::TestWithParam<bool> {};

TEST_P(SampleSourceReadTest, ReadsAtTheEdgesGiveSilenceOutsideTheSource) {
  const bool int16 = GetParam();
  const ReadCase cases[] = {
      {"inside", 3, 4, 4, {3, 4, 5, 6}},
      {"whole", 0, 16, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"negative start before the block", -10, 4, 0, {-1, -1, -1, -1}},
      {"negative start touching the block", -4, 4, 0, {-1, -1, -1, -1}},
      {"negative start straddling", -2, 4, 2, {-1, -1, 0, 1}},
      {"straddling the end", kFrames - 1, 8, 1, {15, -1, -1, -1, -1, -1, -1, -1}},
      {"at the end", kFrames, 3, 0, {-1, -1, -1}},
      {"past the end", kFrames + 100, 2, 0, {-1, -1}},
      {"both sides", -1, 18, 16, {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1}},
  };
  const std::unique_ptr<SampleSource> source = indexSource(int16);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out(2 * c.frames, kPoison);
    EXPECT_EQ(source->read(c.start, out.data(), c.frames), c.written);
    for (int32_t i = 0; i < c.frames; ++i) EXPECT_EQ(frameAt(out, i, int16), c.expected[i]);
    std::vector<float> stems(2 * c.frames, kPoison);
    const float zeros[kStemCount] = {};
    EXPECT_EQ(source->readStems(c.start, stems.data(), c.frames, zeros, zeros), c.written);
    EXPECT_EQ(stems, out) << "a plain source ignores stem gains";
  }
}

TEST_P(SampleSourceReadTest, NothingToWriteLeavesTheOutputAlone) {
  const std::unique_ptr<SampleSource> source = indexSource(GetParam());
  std::vector<float> out(4, kPoison);
  EXPECT_EQ(source->read(0, out.data(), 0), 0);
  EXPECT_EQ(source->read(0, out.data(), -3), 0);
  EXPECT_EQ(source->read(0, nullptr, 2), 0);
  EXPECT_EQ(out, std::vector<float>(4, kPoison));
}

INSTANTIATE_TEST_SUITE_P(BothPlainSources, SampleSourceReadTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Int16Source" : "MemorySource";
                         });

TEST(Int16SourceTest, ScalesByTwoToTheMinusFifteen) {
  Int16Source source({-32768, 32767, 0, 1}, 48000.0);
  float out[4];
  ASSERT_EQ(source.read(0, out, 2), 2);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.999969482421875f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f / 32768.0f);
}

TEST(Int16SourceTest, DescribesItsSamples) {
  const std::vector<int16_t> samples = {1, 2, 3, 4, 5};  // odd: the last value is never read
  Int16Source source(samples, 44100.5);
  EXPECT_EQ(source.frameCount(), 2);
  EXPECT_EQ(source.sampleRate(), 44100.5);
  EXPECT_EQ(source.stemCount(), 0);
  EXPECT_EQ(source.byteSize(), 10u);
  ASSERT_NE(source.int16Data(), nullptr);
  EXPECT_EQ(source.int16Data()[4], 5);
  float out[6];
  EXPECT_EQ(source.read(0, out, 3), 2);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[5], 0.0f);

  Int16Source empty({}, 48000.0);
  EXPECT_EQ(empty.frameCount(), 0);
  EXPECT_EQ(empty.int16Data(), nullptr);
  EXPECT_EQ(empty.read(0, out, 3), 0);
}

TEST(MemorySourceTest, OddLengthAndNoInt16Block) {
  MemorySource source({0.5f, -0.5f, 0.25f}, 22050.0);
  EXPECT_EQ(source.frameCount(), 1);
  EXPECT_EQ(source.int16Data(), nullptr);
  EXPECT_EQ(source.stemCount(), 0);
  float out[4];
  EXPECT_EQ(source.read(0, out, 2), 1);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], -0.5f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(TestToneTest, SineHoldsTheDoublePrecisionProduct) {
  const auto source = makeSineSource(100, 1000.0, 48000.0, 0.5f);
  ASSERT_EQ(source->frameCount(), 100);
  EXPECT_EQ(source->sampleRate(), 48000.0);
  std::vector<float> out(200);
  ASSERT_EQ(source->read(0, out.data(), 100), 100);
  const double step = 1000.0 * 2.0 * std::numbers::pi / 48000.0;
  for (int i = 0; i < 100; ++i) {
    const float expected = static_cast<float>(std::sin(i * step) * 0.5);
    EXPECT_EQ(out[2 * i], expected);
    EXPECT_EQ(out[2 * i + 1], expected);
  }
}

TEST(TestToneTest, EmptyAndConstantTones) {
  EXPECT_EQ(makeSineSource(0, 440.0, 48000.0, 1.0f)->frameCount(), 0);
  EXPECT_EQ(makeSineSource(-5, 440.0, 48000.0, 1.0f)->frameCount(), 0);
  const auto constant = makeConstantSource(3, 0.25f, 44100.0);
  EXPECT_EQ(constant->frameCount(), 3);
  float out[8];
  EXPECT_EQ(constant->read(1, out, 4), 2);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[3], 0.25f);
  EXPECT_EQ(out[4], 0.0f);
}

TEST(TrackAssetTest, NewAssetDefaults) {
  const TrackAsset asset;
  EXPECT_EQ(asset.trackId, 0);
  EXPECT_EQ(asset.source, nullptr);
  EXPECT_TRUE(asset.grid.constantTempo);
  EXPECT_EQ(asset.grid.beatsPerBar, 4);
  EXPECT_FALSE(asset.stemsAttached);
  EXPECT_EQ(asset.stemQuality, 0);
  EXPECT_EQ(asset.keyIndex, -1);
  EXPECT_FALSE(asset.keyMinor);
}

}  // namespace
}  // namespace zel
