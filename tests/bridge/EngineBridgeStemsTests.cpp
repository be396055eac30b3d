// Stem separation through the bridge on a loaded track, with the spectral
// separator (no neural model ships), heard through the stepped device.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "bridge/BridgeRig.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

double rms(const std::vector<float>& samples) {
  double sum = 0.0;
  for (float sample : samples) sum += double(sample) * sample;
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

class StemsThreaded : public testing::Test {
 protected:
  void SetUp() override {
    // A centred tone: the vocal band of the spectral separator.
    if (!test::makeSineFile(dir / "tone.wav", 1.0, 48000)) {
      GTEST_SKIP() << "ffmpeg could not make test media";
    }
    ASSERT_TRUE(rig->start()) << rig->lastError();
    ASSERT_TRUE(rig->loadFile((dir / "tone.wav").string(), 0));
    const auto loads = test::pollLoads(*rig, 1);
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_TRUE(loads[0].ok) << loads[0].error;
    rig.backend->step();  // the engine takes the track
  }

  // Polls the stem results until one came (or 30 s passed: sanitizer builds separate slowly),
  // noting the progress seen.
  std::vector<BridgeStemResult> pollStems(std::vector<float>& progress) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<BridgeStemResult> results;
    while (results.empty() && std::chrono::steady_clock::now() < deadline) {
      progress.push_back(rig->stemProgressForDeck(0));
      rig->poll();
      results = rig->pollStems();
      if (results.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return results;
  }

  // The output level over some cycles once the deck plays.
  double level() {
    std::vector<float> output;
    for (int cycle = 0; cycle < 40; ++cycle) {
      rig.backend->step();
      if (cycle < 20) continue;  // past the stretcher's start-up
      const std::vector<float> last = rig.backend->lastOutput();
      output.insert(output.end(), last.begin(), last.end());
    }
    return rms(output);
  }

  test::TempDir dir;
  test::BridgeRig rig;
};

TEST_F(StemsThreaded, SeparatesALoadedTrackAndTheVocalsGainIsHeard) {
  EXPECT_EQ(rig->stemProgressForDeck(0), -1.0F);
  ASSERT_TRUE(rig->separateStemsOnDeck(0));
  std::vector<float> progress;
  const auto results = pollStems(progress);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(results[0].deck, 0);
  EXPECT_EQ(results[0].quality, BridgeStemQualitySpectral);
  EXPECT_EQ(rig->stemProgressForDeck(0), -1.0F);
  ASSERT_FALSE(progress.empty());
  for (float seen : progress) {
    EXPECT_TRUE(seen == -1.0F || (seen >= 0.0F && seen <= 1.0F)) << seen;
  }
  EXPECT_GE(progress.front(), 0.0F) << "running as soon as it is queued";

  rig.backend->step();  // the engine takes the stems
  ASSERT_TRUE(rig->setStems(true, 0));
  ASSERT_TRUE(rig->togglePlayDeck(0));
  const double full = level();
  ASSERT_TRUE(rig->setStemGain(0.0, BridgeStemVocals, 0));
  const double withoutVocals = level();
  EXPECT_GT(full, 0.05);
  EXPECT_LT(withoutVocals, full * 0.5);
}

TEST_F(StemsThreaded, CancelEndsTheJobWithAnErrorResult) {
  ASSERT_TRUE(rig->separateStemsOnDeck(0));
  rig->cancelStemsOnDeck(0);
  EXPECT_EQ(rig->stemProgressForDeck(0), -1.0F);
  std::vector<float> progress;
  const auto results = pollStems(progress);
  ASSERT_FALSE(results.empty());
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "cancelled");
}

}  // namespace
}  // namespace zel
