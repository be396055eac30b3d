/*
 * Tests the transform and window that spectral separation builds on, then the separator itself,
 * from refused arguments to where real signals end up. Input is interleaved stereo, two 16-bit
 * samples per frame, and the result is four stems that add up to the input again. Synthetic noise
 * covers the sum and progress rules, while sounds generated by ffmpeg and read back through the
 * decoder cover the sorting into stems.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/decode/AudioFileLoader.h"
#include "engine/stems/Fft.h"
#include "engine/stems/SpectralSeparator.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

// Positions in StemBuffers::stems. Other holds what the first three leave over, which is why the
// sum test treats it apart.
constexpr int kDrums = 0, kBass = 1, kVocals = 2, kOther = 3;

TEST(FftTest, MatchesADirectTransformBothWays) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int32_t n = 2; n <= 64; n *= 2) {
    // For n = 8 the request is 12, which must come down to 8.
    Fft fft(n + n / 2);  // a size between powers rounds down
    ASSERT_EQ(fft.size(), n);
    std::vector<float> re(n), im(n);
    for (int32_t i = 0; i < n; ++i) re[i] = value(random), im[i] = value(random);
    const std::vector<float> inRe = re, inIm = im;
    fft.forward(re.data(), im.data());
    for (int32_t k = 0; k < n; ++k) {
      std::complex<double> sum;
      for (int32_t i = 0; i < n; ++i) {
        // The plain definition of the forward transform, with a negative exponent and no scaling,
        // summed in double so that its own rounding stays far below the tolerance.
        sum += std::complex<double>(inRe[i], inIm[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * i * k / n);
      }
      // The sums grow with the number of terms, so the tolerance does too: 2e-4 at n = 2 and
      // 6.4e-3 at n = 64.
      EXPECT_NEAR(re[k], sum.real(), 1e-4 * n) << "N " << n << " bin " << k;
      EXPECT_NEAR(im[k], sum.imag(), 1e-4 * n) << "N " << n << " bin " << k;
    }
    // The result is compared with the input without dividing by n, so the inverse has to leave the
    // values already scaled.
    EXPECT_EQ(fft.inverse(re.data(), im.data()), n);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_NEAR(re[i], inRe[i], 1e-5);
      EXPECT_NEAR(im[i], inIm[i], 1e-5);
    }
  }
  // Two is the smallest size, given even when zero is asked for.
  EXPECT_EQ(Fft(0).size(), 2);
  EXPECT_EQ(Fft(2048).size(), 2048);
}

// A periodic window of 4 is 0.5 - 0.5 cos(2 pi i / 4), giving 0, 0.5, 1, 0.5. The symmetric form
// would end on 0 instead. Zero and negative lengths give an empty window.
TEST(FftTest, HannWindowIsPeriodic) {
  const std::vector<float> w = hannWindow(4);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_FLOAT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[1], 0.5f);
  EXPECT_FLOAT_EQ(w[2], 1.0f);
  EXPECT_FLOAT_EQ(w[3], 0.5f);
  EXPECT_TRUE(hannWindow(0).empty());
  EXPECT_TRUE(hannWindow(-3).empty());
}

TEST(SpectralSeparatorTest, WindowsFollowTheSampleRate) {
  const struct {
    double rate;
    // In each row t is 2k + 1, a centre hop with k on either side: k = 8 gives 17. The width in
    // bins shrinks as the rate rises, because each bin then spans more hertz.
    int32_t k, t, w;
  } cases[] = {{8000, 1, 3, 64}, {44100, 8, 17, 12}, {48000, 8, 17, 11}, {192000, 32, 65, 3}};
  for (const auto& c : cases) {
    const SpectralWindows windows = SpectralSeparator::windowsFor(c.rate);
    EXPECT_EQ(windows.halfHops, c.k) << c.rate;
    EXPECT_EQ(windows.ringFrames, c.t) << c.rate;
    EXPECT_EQ(windows.halfBins, c.w) << c.rate;
  }
}

TEST(SpectralSeparatorTest, InvalidInputLeavesTheOutputUntouched) {
  const std::vector<int16_t> samples(200, 1);
  const struct {
    const int16_t* samples;
    int64_t frames;
    double rate;
  } cases[] = {{nullptr, 100, 44100},    {samples.data(), 0, 44100}, {samples.data(), -4, 44100},
               {samples.data(), 100, 0}, {samples.data(), 100, -1},  {samples.data(), 100, NAN}};
  for (const auto& c : cases) {
    StemBuffers out;
    // Marker values, so that a reset of the output before the arguments are checked would show.
    out.frames = 7;
    out.label = "kept";
    EXPECT_FALSE(makeSpectralSeparator()->separate(c.samples, c.frames, c.rate, out, {}));
    EXPECT_EQ(out.frames, 7);
    EXPECT_EQ(out.label, "kept");
    EXPECT_TRUE(out.stems[0].empty());
  }
}

// Returns frames * 2 samples, left and right in turn. The amplitude must not exceed 32767, or the
// cast to 16 bits would change values.
std::vector<int16_t> noise(int64_t frames, int amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-amplitude, amplitude);
  std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
  for (int16_t& s : samples) s = static_cast<int16_t>(value(random));
  return samples;
}

TEST(SpectralSeparatorTest, FourStemsSumToTheInputUnlessOtherClamps) {
  const struct {
    int64_t frames;
    double rate;
    int amplitude;
  } cases[] = {{1, 44100, 1000}, {700, 8000, 30000}, {9000, 48000, 32767}, {20000, 192000, 12000}};
  for (const auto& c : cases) {
    const std::vector<int16_t> input = noise(c.frames, c.amplitude, 11);
    StemBuffers out;
    ASSERT_TRUE(makeSpectralSeparator()->separate(input.data(), c.frames, c.rate, out, {}));
    EXPECT_EQ(out.frames, c.frames);
    EXPECT_EQ(out.sampleRate, c.rate);
    ASSERT_TRUE(out.complete());
    for (size_t i = 0; i < input.size(); ++i) {
      const int other = out.stems[kOther][i];
      // At a 16-bit limit other may have been clamped, and the sum no longer holds. With an input
      // of 32767 and the other three adding to -10, it would need 32777 but stops at 32767.
      if (other == 32767 || other == -32768) continue;
      // The 16-bit values are added as int, so the sum itself cannot wrap.
      const int sum = out.stems[kDrums][i] + out.stems[kBass][i] + out.stems[kVocals][i] + other;
      ASSERT_EQ(sum, input[i]) << "sample " << i << " at " << c.rate;
    }
  }
}

TEST(SpectralSeparatorTest, SilenceGivesSilence) {
  const std::vector<int16_t> input(2 * 5000, 0);
  StemBuffers out;
  ASSERT_TRUE(makeSpectralSeparator()->separate(input.data(), 5000, 44100, out, {}));
  for (const auto& stem : out.stems) {
    for (int16_t s : stem) ASSERT_EQ(s, 0);
  }
}

TEST(SpectralSeparatorTest, ReportsProgressEvery64HopsThenOne) {
  const std::vector<int16_t> input = noise(44100, 100, 3);
  std::vector<float> reports;
  StemBuffers out;
  ASSERT_TRUE(makeSpectralSeparator()->separate(input.data(), 44100, 44100, out, [&](float done) {
    reports.push_back(done);
    return true;
  }));
  ASSERT_EQ(reports.size(), 2u);
  // The expected total for 44100 frames is 111 hops. Only hop 64 is a multiple of 64 within that,
  // since the next is 128, so one report comes midway and the last is exactly 1.
  EXPECT_FLOAT_EQ(reports[0], 64.0f / 111.0f);
  EXPECT_EQ(reports[1], 1.0f);

  int calls = 0;
  // A callback that returns false stops the work at once: separate fails and no closing report
  // follows.
  EXPECT_FALSE(makeSpectralSeparator()->separate(input.data(), 44100, 44100, out, [&](float) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

// Decodes an ffmpeg lavfi source through the engine's reader.
DecodedAudio decodeLavfi(const test::TempDir& dir, const std::string& source) {
  const std::filesystem::path file = dir / "fixture.wav";
  // Failure travels back as a DecodedAudio, so the caller's check on ok prints the reason.
  if (!test::makeLavfiFile(file, source)) return DecodedAudio::failure("ffmpeg failed");
  return decodeAudioFile(file.string());
}

// Sum of squares, kept in double because two squares of -32768 would already overflow a 32-bit
// int.
double energy(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return sum;
}

TEST(SpectralSeparatorTest, EachFixtureLandsInItsStem) {
  // The share is the least part of the energy of all stems that must land in the expected one; the
  // rest may leak. The click train has a burst of 3 samples every 4410, ten a second. In the
  // anti-phase tone the right channel is the left negated, so nothing is common to both.
  const struct {
    const char* name;
    std::string source;
    int stem;
    double share;
  } cases[] = {
      {"bass sine", "sine=frequency=55:sample_rate=44100:duration=1", kBass, 0.9},
      {"click train", "aevalsrc='if(lt(mod(n,4410),3),0.8,0)':s=44100:d=1", kDrums, 0.6},
      {"centre tone", "sine=frequency=1000:sample_rate=44100:duration=1", kVocals, 0.8},
      {"anti-phase tone", "aevalsrc='0.5*sin(2*PI*1000*t)|-0.5*sin(2*PI*1000*t)':s=44100:d=1",
       kOther, 0.8},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const DecodedAudio audio = decodeLavfi(dir, c.source);
    ASSERT_TRUE(audio.ok) << c.name << ": " << audio.error;
    StemBuffers out;
    ASSERT_TRUE(makeSpectralSeparator()->separate(audio.samples.data(), audio.frames,
                                                  audio.sampleRate, out, {}));
    double total = 0;
    for (const auto& stem : out.stems) total += energy(stem);
    // Were every stem silent, this would be 0 / 0, and a NaN fails the comparison, so silence
    // cannot pass.
    EXPECT_GE(energy(out.stems[c.stem]) / total, c.share) << c.name;
  }
}

}  // namespace
}  // namespace zel
