// Control vinyl driving a deck end to end: a desktop session on the virtual
// audio device stepped by hand, timecode fed to the device's stereo input
// (made from the record's description, and by sox), moving deck 0. The
// timecode channels stay at their defaults (8 and 9), which on a stereo input
// are its first two.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/TrackAsset.h"
#include "engine/source/MemorySource.h"
#include "support/SoxTimecode.h"
#include "support/SteppedSession.h"
#include "support/TestFolders.h"
#include "support/TimecodeSignal.h"

namespace zel {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kSlice = 240;

// A track whose every sample is its own frame index, 20 seconds long.
std::unique_ptr<TrackAsset> frameIndexTrack() {
  const auto frames = static_cast<size_t>(20 * kRate);
  std::vector<float> samples(2 * frames);
  for (size_t f = 0; f < frames; ++f) samples[2 * f] = samples[2 * f + 1] = f / (20 * kRate);
  auto asset = std::make_unique<TrackAsset>();
  asset->source = std::make_unique<MemorySource>(std::move(samples), kRate);
  return asset;
}

struct VinylRig {
  explicit VinylRig(std::vector<float> input) : track(frameIndexTrack()), rig(config()) {
    rig.backend().setInputSignal(std::move(input));
    started = rig.session->start();
    Command load = makeCommand(LOAD, 0);
    load.asset = track.get();
    posted = rig.session->engine().commands().post(rig.session->userInterfaceProducer(), load);
    rig.device->device().setTimecodeEnabled(true);
  }
  static platform::VirtualAudioConfig config() {
    platform::VirtualAudioConfig c = test::steppedConfig(kRate);
    c.bufferFrames = kSlice;
    c.inputChannels = 2;
    return c;
  }
  void play(double seconds) {
    rig.backend().step(static_cast<int>(std::lround(seconds * kRate / kSlice)));
  }
  DeckSnapshot deck() const {
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.session->engine().readSnapshot(snapshot));
    return snapshot.decks[0];
  }
  double seconds() const { return deck().playhead / kRate; }

  std::unique_ptr<TrackAsset> track;  // outlives the session that plays it
  test::SteppedSession rig;
  bool started = false;
  bool posted = false;
};

constexpr uint8_t kPlaying = 2;
constexpr uint8_t kPaused = 3;

TEST(TimecodeDeckThreaded, ForwardReverseAndNeedleLiftMoveDeckZero) {
  // One second forward, half a second back, half a second of lifted needle.
  test::TimecodeSignal record{.speed = [](double t) { return t < 1.0 ? 1.0 : -1.0; }};
  std::vector<float> input = record.renderSeconds(1.5);
  const std::vector<float> lifted = test::silence(24000);
  input.insert(input.end(), lifted.begin(), lifted.end());
  VinylRig vinyl(std::move(input));
  ASSERT_TRUE(vinyl.started);
  ASSERT_TRUE(vinyl.posted);

  vinyl.play(1.0);
  EXPECT_NEAR(vinyl.seconds(), 1.0, 0.02);
  EXPECT_EQ(vinyl.deck().state, kPlaying);
  EXPECT_TRUE(vinyl.deck().jogging);
  vinyl.play(0.5);
  EXPECT_NEAR(vinyl.seconds(), 0.5, 0.04);
  const double lastPlace = vinyl.seconds();
  vinyl.play(0.5);
  EXPECT_EQ(vinyl.deck().state, kPaused);
  EXPECT_FALSE(vinyl.deck().jogging);
  EXPECT_NEAR(vinyl.seconds(), lastPlace, 0.01);
  EXPECT_EQ(vinyl.rig.device->device().platterRpm(), PlatterTracker::kRpm33);
  vinyl.rig.session->stop();
}

TEST(TimecodeDeckThreaded, SoxToneForwardThenReversedThenCut) {
  if (!test::haveSox()) GTEST_SKIP() << "the sox program is not installed";
  test::TempDir dir;
  const std::string forward = (dir / "forward.wav").string();
  const std::string back = (dir / "back.wav").string();
  const std::string all = (dir / "all.wav").string();
  ASSERT_TRUE(test::soxForward(forward, 1.0));
  ASSERT_TRUE(test::sox("'" + forward + "' '" + back + "' reverse trim 0 0.5"));
  ASSERT_TRUE(test::sox("'" + forward + "' '" + back + "' '" + all + "' pad 0 0.5"));
  std::vector<float> input = test::readStereoWav(all);
  ASSERT_EQ(input.size(), 2u * 96000);
  VinylRig vinyl(std::move(input));
  ASSERT_TRUE(vinyl.started);

  vinyl.play(1.0);
  EXPECT_NEAR(vinyl.seconds(), 1.0, 0.02);
  vinyl.play(0.5);
  EXPECT_NEAR(vinyl.seconds(), 0.5, 0.04);
  vinyl.play(0.5);
  EXPECT_EQ(vinyl.deck().state, kPaused);
  vinyl.rig.session->stop();
}

TEST(TimecodeDeckThreaded, FortyFiveRpmToneSwitchesThePlatterAndPlaysAtNormalSpeed) {
  if (!test::haveSox()) GTEST_SKIP() << "the sox program is not installed";
  test::TempDir dir;
  ASSERT_TRUE(test::soxForward(dir / "tone.wav", 2.0));
  ASSERT_TRUE(test::sox("'" + (dir / "tone.wav").string() + "' '" + (dir / "fast.wav").string() +
                        "' speed 1.35"));
  VinylRig vinyl(test::readStereoWav(dir / "fast.wav"));
  ASSERT_TRUE(vinyl.started);
  vinyl.play(0.5);
  EXPECT_EQ(vinyl.rig.device->device().platterRpm(), PlatterTracker::kRpm45);
  const double before = vinyl.seconds();
  vinyl.play(0.5);
  EXPECT_NEAR(vinyl.seconds() - before, 0.5, 0.01);
  vinyl.rig.session->stop();
}

}  // namespace
}  // namespace zel
