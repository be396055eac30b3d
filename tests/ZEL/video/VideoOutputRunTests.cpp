// The video output on the real bridge: a set with one audio and one video
// lane runs on the virtual device stepped by hand; each step polls the
// bridge and hands its video intents to the output, whose media clock moves
// with the device, so the shown frame can be held against the set's position.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "ZEL/timeline/TimelineStoreRig.h"
#include "ZEL/video/VideoClips.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoOutputView.h"
#include "ZEL/video/VideoPictures.h"
#include "support/TestMedia.h"

namespace zel::test {
namespace {

constexpr double kFramePeriod = 1.0 / 25;

class VideoOutputRealRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(videoClips().ok);
    ASSERT_TRUE(makeLavfiFile(rig.dir / "a.wav", "sine=sample_rate=48000:duration=2"));
    ASSERT_TRUE(rig.bridge->start()) << rig.bridge->lastError();
    rig.store.updateDocument([&](SetDocumentModel& set) {
      // Longer than the checks need: priming the video may take a good part
      // of a second of set time on a loaded machine.
      set.durationSeconds = 2.0;
      set.playbackMode = SetDocumentModel::Mode::automatic;
      const SetDocumentModel::Media audio(text(rig.dir / "a.wav"), "A", 2.0, 0,
                                          SetDocumentModel::Kind::audio);
      const SetDocumentModel::Media video(text(videoClips().index25), "V", 2.0, 0,
                                          SetDocumentModel::Kind::video);
      set.lanes = {SetDocumentModel::Lane("Audio 1", SetDocumentModel::Kind::audio),
                   SetDocumentModel::Lane("Video 1", SetDocumentModel::Kind::video)};
      set.media = {audio, video};
      set.clips = {SetDocumentModel::Clip(audio.id, set.lanes[0].id, 0, 0, 2.0),
                   SetDocumentModel::Clip(video.id, set.lanes[1].id, 0, 0, 2.0)};
    });
  }
  void TearDown() override {
    output.reset();
    QCoreApplication::processEvents();
  }

  static QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }

  // One device block: the media clock moves with the audio, the bridge is
  // polled and its video intents applied as the engine model does.
  void step() {
    rig.backend->step();
    now = now + double(steppedDevice().bufferFrames) / 48000.0;
    rig.bridge->poll();
    std::vector<BridgeVideoIntent> intents = rig.bridge->takeVideoIntents();
    for (const BridgeVideoIntent& intent : intents) {
      if (intent.kind == 2) playedSeconds.push_back(intent.sourceSeconds);
    }
    output->apply(intents);
    rig.store.refreshNativeRun();
    QCoreApplication::processEvents();
  }

  bool stepUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      step();
      // Keep to the device's pace so the set does not outrun the decoders.
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::int64_t(1e6 * double(steppedDevice().bufferFrames) / 48000.0)));
    }
    return true;
  }

  // The picture once the presentation has caught up with the clock.
  int shownFrame(VideoOutputView& view, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int shown = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      output->presentation().drain();
      QCoreApplication::processEvents();
      view.tick();
      shown = frameIndexOf(output->presentation().sink().picture());
      if (std::abs(shown - wanted) <= 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return shown;
  }

  RealStore rig;
  std::atomic<double> now{100.0};
  std::unique_ptr<VideoOutput> output = std::make_unique<VideoOutput>(
      *rig.bridge, rig.settings, nullptr, [this] { return now.load(); });
  std::vector<double> playedSeconds;
};

TEST_F(VideoOutputRealRun, TheShownFrameFollowsTheSetAndTakeOverHoldsIt) {
  VideoOutputView view(*output);
  rig.store.startAutomaticPlayback(2, false);
  ASSERT_TRUE(stepUntil([&] { return rig.store.playing() && output->programLane() == 0; }));
  EXPECT_TRUE(output->windowVisible());
  const auto expectTheFrameOfTheSetPosition = [&] {
    const double position = rig.bridge->nativeSetPositionSeconds();
    const int wanted = int(std::floor(position / kFramePeriod + 1e-9));
    const int shown = shownFrame(view, wanted);
    EXPECT_LE(std::abs(shown - wanted), 1) << "at " << position << " s";
  };
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 10; ++i) step();
    expectTheFrameOfTheSetPosition();
  }
  ASSERT_TRUE(stepUntil([&] { return rig.bridge->nativeSetPositionSeconds() >= 0.6; }));
  expectTheFrameOfTheSetPosition();

  rig.store.takeOver();
  ASSERT_TRUE(stepUntil([&] { return output->programLane() == -2; }));
  output->presentation().drain();
  view.tick();
  const int held = frameIndexOf(output->presentation().sink().picture());
  for (int i = 0; i < 20; ++i) step();
  output->presentation().drain();
  view.tick();
  EXPECT_EQ(frameIndexOf(output->presentation().sink().picture()), held);
  EXPECT_GE(held, 14);
}

TEST_F(VideoOutputRealRun, TheOffsetShiftsTheAnchorsOfThePlayingSet) {
  output->setOffsetMilliseconds(200);
  rig.store.startAutomaticPlayback(2, false);
  // The video anchors once its decoder is primed, which a loaded machine
  // may take a while to do; the audio does not wait for it.
  ASSERT_TRUE(stepUntil([&] {
    return rig.store.playing() && !playedSeconds.empty() &&
           rig.bridge->nativeSetPositionSeconds() >= 0.3;
  }));
  playedSeconds.clear();
  ASSERT_TRUE(stepUntil([&] { return !playedSeconds.empty(); }));
  EXPECT_NEAR(playedSeconds.back(), rig.bridge->nativeSetPositionSeconds() + 0.2, 0.02);
}

}  // namespace
}  // namespace zel::test
