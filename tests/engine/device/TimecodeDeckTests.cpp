// Control vinyl driving a deck end to end: a desktop session on the virtual
// audio device stepped by hand, timecode fed to the device's stereo input
// (made from the record's description, and by sox), moving deck 0. The
// timecode channels stay at their defaults (8 and 9), which on a stereo input
// are its first two.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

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
  // `slice`: the device's callback size.
  explicit VinylRig(std::vector<float> input, uint32_t slice = kSlice)
      : track(frameIndexTrack()), rig(config(slice)), slice(slice) {
    rig.backend().setInputSignal(std::move(input));
    started = rig.session->start();
    Command load = makeCommand(LOAD, 0);
    load.asset = track.get();
    posted = rig.session->engine().commands().post(rig.session->userInterfaceProducer(), load);
    rig.device->device().setTimecodeEnabled(true);
  }
  static platform::VirtualAudioConfig config(uint32_t slice) {
    platform::VirtualAudioConfig c = test::steppedConfig(kRate);
    c.bufferFrames = slice;
    c.inputChannels = 2;
    return c;
  }
  void play(double seconds) {
    rig.backend().step(static_cast<int>(std::lround(seconds * kRate / slice)));
  }
  DeckSnapshot deck() const {
    EngineSnapshot snapshot;
    EXPECT_TRUE(rig.session->engine().readSnapshot(snapshot));
    return snapshot.decks[0];
  }
  double seconds() const { return deck().playhead / kRate; }
  // Plays `seconds` and gives the deck's position after each callback.
  std::vector<double> positions(double seconds) {
    std::vector<double> out;
    for (int n = static_cast<int>(std::lround(seconds * kRate / slice)); n > 0; --n) {
      rig.backend().step(1);
      out.push_back(this->seconds());
    }
    return out;
  }

  std::unique_ptr<TrackAsset> track;  // outlives the session that plays it
  test::SteppedSession rig;
  uint32_t slice;
  bool started = false;
  bool posted = false;
};

// The deck's speed over each callback, from its positions.
std::vector<double> speeds(const std::vector<double>& positions, double before) {
  std::vector<double> out;
  for (double position : positions) {
    out.push_back((position - before) * kRate / kSlice);
    before = position;
  }
  return out;
}

// Interleaved stereo noise `db` under each side of a 0.5 tone.
void addNoise(std::vector<float>& frames, double db) {
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 0.5 / std::sqrt(2.0) * std::pow(10.0, -db / 20.0));
  for (float& sample : frames) sample += static_cast<float>(noise(random));
}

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
  // The last speed (backwards) is kept for the 50 ms hold, then the deck stops.
  EXPECT_NEAR(vinyl.seconds(), lastPlace - TimecodeFollowerConfig{}.holdSeconds, 0.005);
  EXPECT_EQ(vinyl.rig.device->device().platterRpm(), PlatterTracker::kRpm33);
  vinyl.rig.session->stop();
}

TEST(TimecodeDeckThreaded, CallbacksLongerThanTheRenderChunkDecodeEveryInputFrame) {
  // 3 s at 0.8 then 1.2: reading a chunk twice and dropping the next shows
  // as a deck far off the record.
  test::TimecodeSignal record{.speed = [](double t) { return t < 1.5 ? 0.8 : 1.2; }};
  VinylRig vinyl(record.renderSeconds(3.5), 4096);
  ASSERT_TRUE(vinyl.started);
  vinyl.play(3.0);
  const double played = std::lround(3.0 * kRate / 4096) * 4096 / kRate;
  const double recordSeconds = 0.8 * 1.5 + 1.2 * (played - 1.5);
  EXPECT_NEAR(vinyl.seconds(), recordSeconds, 0.02);
  vinyl.rig.session->stop();
}

// A DJ's moves on the record, each made at 0.5 s into a second of tone
// after 0.5 s of playing: the deck's speed over every callback from 10 ms
// after the move on is the record's.
TEST(TimecodeDeckThreaded, DeckFollowsTheRecordWithinTenMilliseconds) {
  struct Case {
    const char* name;
    std::function<double(double)> speed;   // of the record, by seconds from the start
    double dropFrom = 0, dropSeconds = 0;  // a stretch of silence in the tone
    double startSeconds = 0;               // the needle lands this late
  };
  const auto after = [](double before, double then) {
    return [before, then](double t) { return t < 0.5 ? before : then; };
  };
  const Case cases[] = {
      {"needle drop", after(1.0, 1.0), 0, 0, 0.5},   {"reversal", after(1.0, -1.0)},
      {"pitch fader to +12 %", after(1.0, 1.12)},    {"nudge to +15 %", after(1.0, 1.15)},
      {"+30 % is no 45 rpm", after(1.0, 1.3)},       {"slowed to a third", after(1.0, 0.33)},
      {"2 ms dropout", after(1.0, 1.0), 0.5, 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TimecodeSignal record{.speed = c.speed};
    std::vector<float> input = test::silence(std::llround(c.startSeconds * kRate));
    const std::vector<float> tone = record.renderSeconds(1.0);
    input.insert(input.end(), tone.begin(), tone.end());
    const auto dropFrom = static_cast<ptrdiff_t>(2 * std::llround(c.dropFrom * kRate));
    std::fill_n(input.begin() + dropFrom, 2 * std::llround(c.dropSeconds * kRate), 0.0f);
    VinylRig vinyl(std::move(input));
    ASSERT_TRUE(vinyl.started);
    const std::vector<double> played = speeds(vinyl.positions(1.0), 0.0);
    for (size_t n = 0; n < played.size(); ++n) {
      const double t = (n + 1) * kSlice / kRate;  // the callback's end
      const double move = c.dropSeconds > 0 ? c.dropFrom : 0.5;
      if (t > move - 0.005 && t < move + 0.010) continue;  // settling
      const double toneSeconds = t - kSlice / kRate / 2 - c.startSeconds;
      const double expected = toneSeconds < 0 ? 0.0 : c.speed(toneSeconds);
      EXPECT_NEAR(played[n], expected, 0.01 * std::fabs(expected)) << "at " << t << " s";
    }
    EXPECT_EQ(vinyl.rig.device->device().platterRpm(), PlatterTracker::kRpm33);
    vinyl.rig.session->stop();
  }
}

// Scratching, and a steady record under noise 20 dB down: the deck stays
// where the record is, and plays its speed to 0.08 %.
TEST(TimecodeDeckThreaded, DeckStaysWhereTheRecordIsScratchedOrNoisy) {
  {
    SCOPED_TRACE("scratch: 2 sin(4 pi t) after a second of playing");
    test::TimecodeSignal record{.speed = [](double t) {
      return t < 1.0 ? 1.0 : 2.0 * std::sin(4.0 * std::numbers::pi * (t - 1.0));
    }};
    VinylRig vinyl(record.renderSeconds(3.0));
    ASSERT_TRUE(vinyl.started);
    test::TimecodeSignal truth = record;
    truth.phaseCycles = truth.seconds = 0;
    const std::vector<double> played = vinyl.positions(3.0);
    for (size_t n = 0; n < played.size(); ++n) {
      truth.render(kSlice);
      EXPECT_NEAR(played[n], truth.phaseCycles / truth.carrierHz, 0.002) << "callback " << n;
    }
    vinyl.rig.session->stop();
  }
  {
    SCOPED_TRACE("steady under noise");
    test::TimecodeSignal record;
    std::vector<float> input = record.renderSeconds(3.0);
    addNoise(input, 20.0);
    VinylRig vinyl(std::move(input));
    ASSERT_TRUE(vinyl.started);
    vinyl.play(0.5);
    const double from = vinyl.seconds();
    const std::vector<double> played = vinyl.positions(2.0);
    for (double speed : speeds(played, from)) EXPECT_NEAR(speed, 1.0, 0.03);
    EXPECT_NEAR((played.back() - from) / (played.size() * kSlice / kRate), 1.0, 0.0008);
    // Stepped on this thread: the decoder is at rest between steps.
    EXPECT_EQ(vinyl.rig.device->device().timecodeStage().decoder()->counters().signalLosses, 0u);
    vinyl.rig.session->stop();
  }
}

// A worn record: a dust pop every 10 ms (up to twice the tone's height),
// forwards and backwards. A pop must not slip the deck by a carrier cycle:
// over nine seconds it travels the record's distance to within 2 ms.
TEST(TimecodeDeckThreaded, DustPopsDoNotMoveTheDeckOffTheRecord) {
  for (const double speed : {1.0, -1.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << "speed " << speed);
    test::TimecodeSignal record{.speed = [speed](double) { return speed; }};
    std::vector<float> input = record.renderSeconds(10.0);
    test::addPops(input, kRate, 0.010, 1.0);
    VinylRig vinyl(std::move(input));
    ASSERT_TRUE(vinyl.started);
    ASSERT_TRUE(vinyl.rig.session->engine().commands().post(
        vinyl.rig.session->userInterfaceProducer(), makeCommand(SET_PLAYHEAD, 0, 10 * kRate)));
    vinyl.play(0.5);
    const double from = vinyl.seconds();
    const std::vector<double> played = vinyl.positions(9.0);
    const double seconds = static_cast<double>(played.size() * kSlice) / kRate;
    EXPECT_NEAR(played.back() - from, speed * seconds, 0.002);
    vinyl.rig.session->stop();
  }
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
  vinyl.play(0.75);
  EXPECT_EQ(vinyl.rig.device->device().platterRpm(), PlatterTracker::kRpm45);
  const double before = vinyl.seconds();
  vinyl.play(0.5);
  EXPECT_NEAR(vinyl.seconds() - before, 0.5, 0.01);
  vinyl.rig.session->stop();
}

}  // namespace
}  // namespace zel
