/*
 * Checks two layers of video output: the window of decoded frames that trims itself and hands
 * frames on by time, and the output that turns bridge intents into a program lane, a timebase and
 * a shown picture. The output tests build intents by hand, apply them in batches and read the
 * result back from the presentation's sink, its timebase or the reports the recording bridge
 * collected. Time comes from the fixture's own clock, which moves only when a test assigns it.
 * Since decoding goes on while a test runs, results are read after settling or polled for with a
 * limit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/video/VideoClips.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoOutputView.h"
#include "ZEL/video/VideoPictures.h"

namespace zel {
namespace {

using test::videoClips;

// Frames at these times, none of them decoded.
std::shared_ptr<PresentationFrames> windowAt(std::initializer_list<double> times,
                                             size_t nextIndex) {
  // Only the time of each frame is filled in, which is all these tests compare. nextIndex may
  // equal the number of frames, meaning that none is left to hand over.
  auto window = std::make_shared<PresentationFrames>();
  for (double t : times) {
    platform::VideoFrame frame;
    frame.ptsSeconds = t;
    window->frames.push_back(std::make_shared<const platform::VideoFrame>(std::move(frame)));
  }
  window->nextIndex = nextIndex;
  return window;
}

// A frame goes once its successor is at least 10 ms overdue, and nextIndex drops by the number of
// frames removed so that it still names the same frame. At 0.10 the limit is 0.09: 0.04 goes
// because 0.08 has passed the limit, and 0.08 stays because 0.12 has not. Two frames went, so
// index 3 becomes 1.
TEST(PresentationFramesTest, TrimKeepsTheFrameWhoseSuccessorIsNotYetDue) {
  struct Case {
    size_t nextIndex;
    double now;
    std::vector<double> kept;
    size_t nextAfter;
  };
  // At 0.089 the limit is 0.079, so 0.04 stays although 0.08 is already due. At 0.50 the whole
  // list is overdue, yet the last frame stays for want of a successor; three went, and index 4
  // becomes 1, just past the remaining frame.
  const std::vector<Case> cases = {
      {3, 0.10, {0.08, 0.12}, 1},
      {1, 0.10, {0.08, 0.12}, 0},         // never below 0
      {0, 0.05, {0.04, 0.08, 0.12}, 0},   // 0.04 due by then, 0.08 not
      {2, 0.089, {0.04, 0.08, 0.12}, 1},  // 0.08 is within the 10 ms slack
      {4, 0.50, {0.12}, 1},
  };
  for (const Case& c : cases) {
    auto window = windowAt({0.00, 0.04, 0.08, 0.12}, c.nextIndex);
    window->trim(c.now);
    std::vector<double> kept;
    for (const auto& frame : window->frames) kept.push_back(frame->ptsSeconds);
    EXPECT_EQ(kept, c.kept) << c.now;
    EXPECT_EQ(window->nextIndex, c.nextAfter) << c.now;
  }
}

// The last frame in the window is held back when it is more than 10 ms old, unless the decoder has
// ended and nothing newer can come. At 0.10, 0.08 is 20 ms late and waits, while 0.095 is only 5
// ms late and is handed over.
TEST(PresentationFramesTest, AStaleLastFrameWaitsUntilTheDecoderEnds) {
  struct Case {
    double pts;
    bool ended;
    bool handedOver;
  };
  for (const Case& c : {Case{0.08, false, false}, Case{0.08, true, true}, Case{0.095, false, true},
                        Case{0.12, false, true}}) {
    auto window = windowAt({c.pts}, 0);
    EXPECT_EQ(window->next(c.ended, 0.10) != nullptr, c.handedOver) << c.pts << " " << c.ended;
  }
  // A refusal must not advance the index: 0.08 is refused while the decoder runs and is still
  // there once it has ended. After that the window is used up and next gives null.
  auto window = windowAt({0.04, 0.08}, 0);
  EXPECT_EQ(window->next(false, 0.10)->ptsSeconds, 0.04);  // not the last: handed over
  EXPECT_EQ(window->next(false, 0.10), nullptr);
  EXPECT_EQ(window->next(true, 0.10)->ptsSeconds, 0.08);
  EXPECT_EQ(window->next(true, 0.10), nullptr);
}

// The intent's kind number selects the action: 0 prepares a clip on a lane, with the In and Out
// points given in seconds of the source file.
BridgeVideoIntent prepareIntent(int64_t lane, const std::string& clip,
                                const std::filesystem::path& path, double in, double out) {
  BridgeVideoIntent intent;
  intent.kind = 0;
  intent.lane = lane;
  intent.clipId = clip;
  intent.path = path.string();
  intent.sourceSeconds = in;
  intent.sourceOutSeconds = out;
  return intent;
}

// Kind 1 needs only the lane and clip to find what to let go.
BridgeVideoIntent releaseIntent(int64_t lane, const std::string& clip) {
  BridgeVideoIntent intent;
  intent.kind = 1;
  intent.lane = lane;
  intent.clipId = clip;
  return intent;
}

// Kind 2 ties a source second of the clip to the media clock's time at the apply, and rate says
// how fast source time runs from there; 0 makes it stand still.
BridgeVideoIntent anchorIntent(int64_t lane, const std::string& clip, double seconds, double rate) {
  BridgeVideoIntent intent;
  intent.kind = 2;
  intent.lane = lane;
  intent.clipId = clip;
  intent.sourceSeconds = seconds;
  intent.rate = rate;
  return intent;
}

// Kind 3 picks what is shown: 0 and up is a lane, -1 clears the picture and -2 holds the last one.
BridgeVideoIntent programIntent(int64_t output) {
  BridgeVideoIntent intent;
  intent.kind = 3;
  intent.output = output;
  return intent;
}

// The output over the recording bridge, on a media clock the test moves.
class VideoOutputTest : public ::testing::Test {
 protected:
  // The skip comes before the output exists, so teardown must cope with an empty pointer, which
  // reset does.
  void SetUp() override {
    if (!test::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(videoClips().ok);
    output =
        std::make_unique<VideoOutput>(bridge, rig.settings, nullptr, [this] { return now.load(); });
  }
  // The output goes first, while the bridge, the settings and the clock it was given are still
  // alive; the event pass then delivers what is still posted.
  void TearDown() override {
    output.reset();
    QCoreApplication::processEvents();
  }
  // The order matters: draining finishes the presentation's pending work, and the event pass then
  // delivers what that work posted to the main thread.
  void settle() {
    output->presentation().drain();
    QCoreApplication::processEvents();
  }
  // Runs the main thread's events until `done` holds; the limit only ends a
  // hung test, decoding may be slow on a loaded machine.
  bool waitFor(const std::function<bool()>& done) {
    // The condition is tested before the first settle, so one that already holds returns at once
    // without draining anything.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Settling first lets an intent that was just applied reach the timebase before it is read.
  double timebaseTime() {
    settle();
    return output->presentation().timebase().time();
  }
  double timebaseRate() {
    settle();
    return output->presentation().timebase().rate();
  }

  // The output is declared last because members are destroyed in reverse order and it uses the
  // rig, the bridge and the clock.
  test::AppRigBase rig;
  test::RecordingBridge bridge;
  std::atomic<double> now{100.0};
  std::unique_ptr<VideoOutput> output;
};

// The clock stands at 100.5 throughout the loop, so a change in the timebase can only come from an
// anchor.
TEST_F(VideoOutputTest, AnchorsMoveTheTimebaseOnlyPastTenMillisecondsOrOnARateChange) {
  output->apply({prepareIntent(0, "c1", videoClips().index25, 0, 2),
                 anchorIntent(0, "c1", 1.0, 1.0), programIntent(0)});
  EXPECT_EQ(output->programLane(), 0);
  EXPECT_TRUE(output->windowVisible());
  EXPECT_DOUBLE_EQ(timebaseTime(), 1.0);
  EXPECT_DOUBLE_EQ(timebaseRate(), 1.0);
  now = 100.5;  // the batch's host time is read once, as the apply starts
  EXPECT_DOUBLE_EQ(timebaseTime(), 1.5);
  struct Step {
    double seconds, rate, time, timebaseRate;
  };
  // The timebase stands at 1.5. An anchor at 1.505 is 5 ms off and is ignored; 1.52 is 20 ms off
  // and moves it. The third step has the same time but a new rate, which is taken over, and the
  // last moves it back by 20 ms.
  for (const Step& step : {Step{1.505, 1.0, 1.5, 1.0}, Step{1.52, 1.0, 1.52, 1.0},
                           Step{1.52, 0.5, 1.52, 0.5}, Step{1.5, 0.5, 1.5, 0.5}}) {
    output->apply({anchorIntent(0, "c1", step.seconds, step.rate)});
    EXPECT_DOUBLE_EQ(timebaseTime(), step.time) << step.seconds;
    EXPECT_DOUBLE_EQ(timebaseRate(), step.timebaseRate) << step.seconds;
  }
}

// Within a batch the intents act in order, so the anchor has to come before the program: a program
// for a lane without an anchor clears the output.
TEST_F(VideoOutputTest, ProgramHoldsClearsAndIgnoresLanesWithoutAnAnchor) {
  int changes = 0;
  QObject::connect(output.get(), &VideoOutput::changed, [&] { ++changes; });
  output->apply({prepareIntent(0, "c1", videoClips().index25, 0, 2),
                 anchorIntent(0, "c1", 0.0, 1.0), programIntent(0)});
  // While the picture is missing, the comma expression asks the sink to show a due frame and
  // yields false, so the picture is looked at again on the next round.
  ASSERT_TRUE(waitFor([&] {
    return !output->presentation().sink().picture().isNull() ||
           (output->presentation().sink().showDueFrame(), false);
  }));
  struct Step {
    int64_t output;
    int64_t lane;
    double rate;
    bool picture;
  };
  // Hold and clear both stop the timebase at rate 0; they differ in that hold keeps the picture
  // and clear drops it.
  for (const Step& step : {Step{-2, -2, 0, true}, Step{-1, -1, 0, false}, Step{-1, -1, 0, false}}) {
    output->apply({programIntent(step.output)});
    settle();
    output->presentation().sink().showDueFrame();
    EXPECT_EQ(output->programLane(), step.lane);
    EXPECT_EQ(timebaseRate(), step.rate);
    EXPECT_EQ(!output->presentation().sink().picture().isNull(), step.picture) << step.output;
  }
  // A second -1 changes nothing.
  const int settled = changes;
  output->apply({programIntent(-1)});
  EXPECT_EQ(changes, settled);
  // Lane 1 is prepared but no anchor named its clip: its program clears.
  output->apply({anchorIntent(0, "c1", 0.0, 1.0), programIntent(0)});
  EXPECT_EQ(output->programLane(), 0);
  output->apply({prepareIntent(1, "c2", videoClips().index60, 0, 0.9), programIntent(1)});
  EXPECT_EQ(output->programLane(), -1);
  // Anchored now; a program of the lane already shown only republishes.
  output->apply({anchorIntent(1, "c2", 0.2, 1.0), programIntent(1)});
  EXPECT_EQ(output->programLane(), 1);
  // Switching lanes takes the time from the new lane's own anchor, not from the one of lane 0.
  EXPECT_DOUBLE_EQ(timebaseTime(), 0.2);
  output->apply({anchorIntent(1, "c2", 0.3, 1.0), programIntent(1)});
  EXPECT_EQ(output->programLane(), 1);
  EXPECT_DOUBLE_EQ(timebaseTime(), 0.3);
  // Releasing the program clip stops feeding but keeps the lane published.
  output->apply({releaseIntent(1, "c2")});
  settle();
  EXPECT_EQ(output->programLane(), 1);
  EXPECT_EQ(output->presentation().programDecoder(), nullptr);
  EXPECT_FALSE(output->presentation().requesting());
}

// The second prepare of 1/c1 has other In and Out points but must not bring a second report. The
// audio file makes the other decoder fail.
TEST_F(VideoOutputTest, ReadinessIsReportedOncePerDecoderAndFailuresReleaseTheClip) {
  output->apply({prepareIntent(0, "bad", videoClips().audioOnly, 0, 0.2),
                 prepareIntent(1, "c1", videoClips().index25, 0, 1),
                 prepareIntent(1, "c1", videoClips().index25, 0.5, 1.5)});
  ASSERT_TRUE(waitFor([&] { return bridge.videoReports.size() >= 2; }));
  // One more settle gives a surplus report the chance to arrive and break the comparison.
  settle();
  // The two decoders finish in no fixed order, so the reports are sorted before they are compared.
  std::sort(bridge.videoReports.begin(), bridge.videoReports.end());
  EXPECT_EQ(bridge.videoReports,
            (std::vector<std::string>{
                "primed 0/bad failed: " + videoClips().audioOnly.filename().string() +
                    ": The file has no video track.",
                "primed 1/c1 ok"}));
  // The failed clip was released: an anchor and program for it find nothing.
  output->apply({anchorIntent(0, "bad", 0.0, 1.0), programIntent(0)});
  EXPECT_EQ(output->programLane(), -1);
}

TEST_F(VideoOutputTest, TheShownFrameFollowsTheTimebase) {
  VideoOutputView view(*output);
  output->apply({prepareIntent(0, "c1", videoClips().index25, 0, 2),
                 anchorIntent(0, "c1", 0.5, 1.0), programIntent(0)});
  // 25 frames a second: frame n from n * 0.04 s.
  for (double elapsed = 0; elapsed < 0.6; elapsed += 1.0 / 60) {
    now = 100.0 + elapsed;
    // At the start 0.5 / 0.04 is 12.5, so frame 12 is expected. The small addend keeps a time
    // lying exactly on a frame boundary from rounding down to the frame before. Steps of 1/60 s
    // test a frame more than once before the next is due.
    const int expected = int(std::floor((0.5 + elapsed) / 0.04 + 1e-9));
    const bool shown = waitFor([&] {
      view.tick();
      return test::frameIndexOf(output->presentation().sink().picture()) == expected;
    });
    ASSERT_TRUE(shown) << "at " << elapsed << " showing "
                       << test::frameIndexOf(output->presentation().sink().picture()) << " not "
                       << expected;
  }
  // Holding keeps the last picture and stops time.
  output->apply({programIntent(-2)});
  // The clock jumps far ahead, but the hold has stopped the timebase, so the picture stays at
  // frame 27, the one reached near 1.08 s.
  now = 102.0;
  settle();
  view.tick();
  EXPECT_EQ(test::frameIndexOf(output->presentation().sink().picture()), 27);
  ASSERT_TRUE(waitFor([&] { return !bridge.videoReports.empty(); }));
  EXPECT_EQ(bridge.videoReports, std::vector<std::string>{"primed 0/c1 ok"});
}

TEST_F(VideoOutputTest, AFailureAfterReadinessIsReportedAndTheClipWaitsForItsRelease) {
  VideoOutputView view(*output);
  output->apply({prepareIntent(0, "c1", videoClips().cutData, 0, 1.9),
                 anchorIntent(0, "c1", 0.0, 1.0), programIntent(0)});
  // Ready before time moves on; a failure before the report would replace it.
  ASSERT_TRUE(waitFor([&] { return bridge.videoReports.size() == 1; }));
  // The cut file ends near 1 s, well before its Out point.
  for (double elapsed = 0; elapsed < 1.2; elapsed += 0.05) {
    // Small steps with a tick after each carry playback past the cut instead of jumping over it.
    now = 100.0 + elapsed;
    settle();
    view.tick();
  }
  ASSERT_TRUE(waitFor([&] { return bridge.videoReports.size() == 2; }));
  EXPECT_EQ(
      bridge.videoReports,
      (std::vector<std::string>{
          "primed 0/c1 ok", "failed 0/c1: " + videoClips().cutData.filename().string() +
                                ": The video ended before the clip's source Out point. Relink or "
                                "shorten its trim."}));
  EXPECT_EQ(output->programLane(), 0);  // the scheduler answers with a release
  output->apply({releaseIntent(0, "c1")});
  settle();
  EXPECT_EQ(output->presentation().programDecoder(), nullptr);
}

// Which quarter of a grey picture is brightest: 0 top left, 1 top right,
// 2 bottom left, 3 bottom right.
int brightestQuarter(const std::function<int(int, int)>& grey, int width, int height) {
  // Integer division gives 0 for the first half of a side and 1 for the second. In a 36 x 64
  // picture, x 20 and y 10 give 0 * 2 + 1, the top right. Equal sums resolve to the lowest number.
  int sums[4] = {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) sums[(y * 2 / height) * 2 + x * 2 / width] += grey(x, y);
  }
  return int(std::max_element(sums, sums + 4) - sums);
}

// The reference is ffmpeg's first frame, written as raw grey with the rotation applied. Comparing
// only the brightest quarter makes the check independent of scaling and exact grey values.
TEST_F(VideoOutputTest, ARotatedClipShowsItsCornerWhereFfmpegAutorotatesIt) {
  const std::filesystem::path raw = rig.dir / "rotated.gray";
  ASSERT_TRUE(test::runQuietly("ffmpeg -v error -y -i " + videoClips().rotated.string() +
                               " -frames:v 1 -f rawvideo -pix_fmt gray " + raw.string()));
  std::ifstream file(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // With one byte per pixel this is 2304 bytes, which keeps the index y * 36 + x below inside the
  // string.
  ASSERT_EQ(bytes.size(), 36u * 64u);  // upright: 36 wide, 64 high
  // The cast matters where char is signed: grey values from 128 up would otherwise count as
  // negative.
  const int expected = brightestQuarter(
      [&](int x, int y) { return static_cast<uint8_t>(bytes[size_t(y) * 36 + size_t(x)]); }, 36,
      64);

  // Rate 0 keeps source time at 0, so the first frame stays due however long decoding takes.
  output->apply({prepareIntent(0, "r", videoClips().rotated, 0, 0.4),
                 anchorIntent(0, "r", 0.0, 0.0), programIntent(0)});
  // The output window's own view, 640 x 360: the upright 36 x 64 picture is
  // scaled into its middle.
  auto* view = output->window()->findChild<VideoOutputView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] {
    view->tick();
    return !output->presentation().sink().picture().isNull();
  }));
  QApplication::processEvents();
  settle();
  const QImage shown = view->grab().toImage();
  // For a 640 x 360 grab the height decides: the scale is 5.625 and the picture is 202 x 360 at x
  // 219, y 0. Measuring only this rectangle leaves the side bars out of the quarters.
  const double scale = std::min(shown.width() / 36.0, shown.height() / 64.0);
  const QRect picture(int(std::lround((shown.width() - 36 * scale) / 2)),
                      int(std::lround((shown.height() - 64 * scale) / 2)), int(36 * scale),
                      int(64 * scale));
  EXPECT_EQ(brightestQuarter(
                [&](int x, int y) { return qGray(shown.pixel(picture.x() + x, picture.y() + y)); },
                picture.width(), picture.height()),
            expected);
  // A failed EXPECT does not end the test, so the image is saved in that case too.
  shown.save(QString(ZEL_ARTEFACTS_DIR) + "/video-rotated.png");
}

}  // namespace
}  // namespace zel
