/*
 * Runs real decoders over small generated clips and compares what they report and deliver with the
 * clips' known content. Each test builds a DecoderRun, which starts a decoder at once and records
 * its reports. The decoder posts its tasks to a queue that is emptied only while the test waits in
 * waitReady, drain or runFor, so a test must wait before it reads a result. Pictures of the index
 * clips carry their frame number as brightness, which lets a test check the delivered picture
 * apart from its time stamp.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ZEL/video/ContainerClips.h"
#include "ZEL/video/FfmpegVideoDecoder.h"
#include "ZEL/video/VideoClips.h"

namespace zel {
namespace {

using test::PostedTasks;
using test::videoClips;

// Expected in two places: as the ready error when the data stops before the In point, and as a
// later failure when it stops after playback could begin.
const std::string kEndedEarly =
    "The video ended before the clip's source Out point. Relink or shorten its trim.";

struct Report {
  bool ok = false;
  std::optional<std::string> error;
};

// One decoder started on a clip, its reports recorded.
struct DecoderRun {
  // Declared first so that it is destroyed last: the decoder holds a poster that points at this
  // queue.
  PostedTasks main;
  std::shared_ptr<FfmpegVideoDecoder> decoder;
  std::optional<Report> ready;
  // Counted apart from `ready`, since a second report would just overwrite the first and go
  // unnoticed.
  int readyCount = 0;
  std::vector<std::string> failures;

  DecoderRun(const std::filesystem::path& path, double in, double out,
             std::optional<int64_t> budget = std::nullopt) {
    decoder = FfmpegVideoDecoder::create(2, "c7", path.string(), in, out, budget, main.poster());
    // Set before start, so that no failure can come while there is no handler.
    decoder->onFailure = [this](const std::string& text) { failures.push_back(text); };
    decoder->start([this](bool ok, std::optional<std::string> error) {
      ready = Report{ok, std::move(error)};
      ++readyCount;
    });
  }
  // Gives up the run's own reference, then keeps running posted tasks until the last owner is
  // gone. A task that holds the decoder releases it only once it has run, and its callbacks point
  // at this object, so leaving earlier could let them touch a destroyed run. The wait gives up
  // after runUntil's default of 5 s.
  ~DecoderRun() {
    const std::weak_ptr<FfmpegVideoDecoder> gone = decoder;
    decoder.reset();
    main.runUntil([&] { return gone.expired(); });
  }
  // False when no report came within 5 s; returns at once when one is already there.
  bool waitReady() {
    return main.runUntil([this] { return ready.has_value(); });
  }
  // Takes frames, asking for more, until the decoder ends or fails.
  std::vector<platform::VideoFrame> drain() {
    std::vector<platform::VideoFrame> taken;
    // The condition does the work: runUntil calls it before each task and again after at most 5 ms
    // without one, so frames are taken and requested even when nothing is posted. A timeout
    // returns what was taken so far, which is why callers check hasEnded or failures afterwards.
    main.runUntil([&] {
      while (auto frame = decoder->takeNextFrame()) taken.push_back(std::move(*frame));
      if (decoder->hasEnded() || !failures.empty()) return true;
      decoder->requestMoreFrames();
      return false;
    });
    return taken;
  }
};

class FfmpegVideoDecoderThreadedTest : public ::testing::Test {
 protected:
  // Missing tools skip the test, but tools that are there and cannot make the clips fail it.
  void SetUp() override {
    if (!test::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(videoClips().ok) << "ffmpeg could not make the test clips";
  }
};

TEST_F(FfmpegVideoDecoderThreadedTest, ClipsThatCannotPlayReportWhyOnce) {
  const auto& clips = videoClips();
  struct Case {
    const char* name;
    std::filesystem::path path;
    double in, out;
    std::optional<int64_t> budget;
    std::string error;  // empty: any non-empty text
  };
  // The clip has 50 frames of 0.04 s and so ends at 2.0 s; an Out of 2.04 is a whole frame too
  // far. Its pictures have 64 * 36 = 2304 pixels: a budget of 2303 refuses it and one of 2304
  // takes it, so the limit itself is allowed.
  const std::vector<Case> cases = {
      {"equal In and Out", clips.index25, 1.0, 1.0, {}, "The clip's trim is empty or invalid."},
      {"Out before In", clips.index25, 1.0, 0.5, {}, "The clip's trim is empty or invalid."},
      {"Out a frame past the end",
       clips.index25,
       0.0,
       2.04,
       {},
       "The video clip's trim exceeds the video track. Relink or shorten its source Out point."},
      {"In past the end",
       clips.index25,
       2.5,
       3.0,
       {},
       "The video clip's trim exceeds the video track. Relink or shorten its source Out point."},
      {"negative In",
       clips.index25,
       -0.5,
       1.0,
       {},
       "The video clip's trim exceeds the video track. Relink or shorten its source Out point."},
      {"audio only", clips.audioOnly, 0.0, 0.2, {}, "The file has no video track."},
      {"over the pixel budget", clips.index25, 0.0, 1.0, 64 * 36 - 1,
       "The video exceeds this device's decoded-pixel budget. Use a smaller video."},
      {"within the pixel budget", clips.index25, 0.0, 1.0, 64 * 36, ""},
      {"missing file",
       clips.index25.parent_path() / "none.mp4",
       0.0,
       1.0,
       {},
       "The video could not be opened: No such file or directory."},
      {"header cut off", clips.cutHeader, 0.0, 1.0, {}, ""},
      {"data ends before the In point", clips.cutData, 1.5, 1.9, {}, kEndedEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderRun run(c.path, c.in, c.out, c.budget);
    ASSERT_TRUE(run.waitReady());
    // The one row that must succeed is told apart by its name, because an empty error already
    // means any text; renaming the row needs the same change here.
    if (std::string(c.name) == "within the pixel budget") {
      EXPECT_TRUE(run.ready->ok);
      continue;
    }
    EXPECT_FALSE(run.ready->ok);
    ASSERT_TRUE(run.ready->error.has_value());
    if (c.error.empty()) {
      EXPECT_FALSE(run.ready->error->empty());
    } else {
      EXPECT_EQ(*run.ready->error, c.path.filename().string() + ": " + c.error) << "names the file";
    }
    // Keeps running tasks for 50 ms, so that a second report or a failure on top of it would show
    // up.
    run.main.runFor(0.05);
    EXPECT_EQ(run.readyCount, 1);
    EXPECT_TRUE(run.failures.empty());
  }
}

TEST_F(FfmpegVideoDecoderThreadedTest, FirstFillStopsAtTwelveFramesOrAQuarterSecond) {
  struct Case {
    std::filesystem::path path;
    size_t queued;
  };
  // At 25 fps the eighth frame, at 0.28 s, is the first to lie a quarter second or more after
  // frame 0. At 60 fps twelve frames reach only 11 / 60 = 0.183 s, so there the frame count is the
  // limit that applies.
  for (const Case& c : {Case{videoClips().index25, 8}, Case{videoClips().index60, 12}}) {
    DecoderRun run(c.path, 0.0, 0.9);
    ASSERT_TRUE(run.waitReady());
    EXPECT_TRUE(run.ready->ok);
    // The test requests no further frames, so this counts what the first fill queued.
    size_t count = 0;
    while (run.decoder->takeNextFrame()) ++count;
    EXPECT_EQ(count, c.queued) << c.path;
  }
}

TEST_F(FfmpegVideoDecoderThreadedTest, ReadsTheTrimmedRangeWithItsPreroll) {
  // Preroll 0.1 s before In 1.0: the first frame is the one covering 0.9 s.
  DecoderRun run(videoClips().index25, 1.0, 1.4);
  ASSERT_TRUE(run.waitReady());
  ASSERT_TRUE(run.ready->ok) << run.ready->error.value_or("");
  const std::vector<platform::VideoFrame> frames = run.drain();
  ASSERT_TRUE(run.decoder->hasEnded());
  // Frame 22 spans 0.88 to 0.92 s and so covers 0.9 s. Out is exclusive: frame 35 would start at
  // 1.40 s, so frame 34 is the last, and 34 - 22 + 1 = 13.
  ASSERT_EQ(frames.size(), 13u);  // 0.88 .. 1.36
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].ptsSeconds, 0.88 + 0.04 * double(i), 1e-6);
    EXPECT_EQ(test::frameIndexOf(frames[i]), 22 + int(i));
  }
  EXPECT_TRUE(run.failures.empty());
}

TEST_F(FfmpegVideoDecoderThreadedTest, OutUpToHalfAFramePastTheEndReadsToTheTrackEnd) {
  // The track ends at 2.0 s, so Out is 0.016 s past it, less than half a frame (0.02 s). The last
  // picture is then frame 49, at 49 * 0.04 = 1.96 s.
  DecoderRun run(videoClips().index25, 1.5, 2.016);
  ASSERT_TRUE(run.waitReady());
  ASSERT_TRUE(run.ready->ok) << run.ready->error.value_or("");
  const std::vector<platform::VideoFrame> frames = run.drain();
  ASSERT_TRUE(run.decoder->hasEnded());
  ASSERT_FALSE(frames.empty());
  EXPECT_NEAR(frames.back().ptsSeconds, 1.96, 1e-6);
  EXPECT_EQ(test::frameIndexOf(frames.back()), 49);
  EXPECT_TRUE(run.failures.empty());
}

TEST_F(FfmpegVideoDecoderThreadedTest, FramesStoppingShortAfterReadyFailLaterOnce) {
  DecoderRun run(videoClips().cutData, 0.0, 1.9);
  ASSERT_TRUE(run.waitReady());
  ASSERT_TRUE(run.ready->ok) << run.ready->error.value_or("");
  run.drain();
  // drain stops at the first failure; the extra 50 ms would reveal a repeated one.
  run.main.runFor(0.05);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0], videoClips().cutData.filename().string() + ": " + kEndedEarly);
  // A failed decoder does not also count as ended, so a caller can tell a short file from a clip
  // played to its Out point.
  EXPECT_FALSE(run.decoder->hasEnded());
  EXPECT_FALSE(run.decoder->takeNextFrame().has_value());
}

TEST_F(FfmpegVideoDecoderThreadedTest, CancelWhileOpeningReportsNothing) {
  // Left alone, the first clip would become ready, the second would become ready and fail later,
  // and the third would be refused for having no video.
  for (const auto& path : {videoClips().index25, videoClips().cutData, videoClips().audioOnly}) {
    std::optional<Report> ready;
    {
      DecoderRun run(path, 0.0, 1.9);
      // Posted tasks run only when the test drains them, so even a report that is already queued
      // at this point must not come through.
      run.decoder->cancel();
      run.main.runFor(0.1);
      EXPECT_FALSE(run.ready.has_value()) << path;
      EXPECT_TRUE(run.failures.empty()) << path;
      EXPECT_FALSE(run.decoder->takeNextFrame().has_value());
    }
  }
}

TEST_F(FfmpegVideoDecoderThreadedTest, GeometryComesFromTheStreamAndItsDisplayMatrix) {
  DecoderRun upright(videoClips().index25, 0.0, 0.3);
  DecoderRun rotated(videoClips().rotated, 0.0, 0.3);
  ASSERT_TRUE(upright.waitReady());
  ASSERT_TRUE(rotated.waitReady());
  const FfmpegVideoGeometry plain = upright.decoder->geometry();
  EXPECT_EQ(plain.naturalWidth, 64);
  EXPECT_EQ(plain.naturalHeight, 36);
  EXPECT_EQ(plain.preferredTransform, VideoAffine{});
  const FfmpegVideoGeometry turned = rotated.decoder->geometry();
  // The size stays that of the stored picture; the turn is found in the transform alone.
  EXPECT_EQ(turned.naturalWidth, 64);
  EXPECT_EQ(turned.naturalHeight, 36);
  EXPECT_EQ(turned.preferredTransform.a, 0);
  EXPECT_EQ(turned.preferredTransform.d, 0);
  EXPECT_EQ(std::abs(turned.preferredTransform.b), 1);
  // Either direction of a quarter turn passes, but c = -b rules out a mirrored picture, where b
  // and c would have the same sign.
  EXPECT_EQ(turned.preferredTransform.c, -turned.preferredTransform.b);
}

// Stored 64 x 36 with 4:3 pixels, shown 85.3 x 36 (fitted in 1920 x 1080:
// 1920 x 810); turned a quarter, 36 x 85.3 (455.6 x 1080).
TEST_F(FfmpegVideoDecoderThreadedTest, AnAnamorphicClipIsDrawnInItsDisplayShape) {
  struct Case {
    std::filesystem::path path;
    double width;
    double height;
  };
  const VideoRect viewport{0, 0, 1920, 1080};
  for (const Case& c : {Case{videoClips().anamorphic, 1920, 810},
                        Case{videoClips().anamorphicRotated, 1080 * 36 / (64.0 * 4 / 3), 1080}}) {
    DecoderRun run(c.path, 0.0, 0.3);
    ASSERT_TRUE(run.waitReady()) << c.path;
    const FfmpegVideoGeometry geometry = run.decoder->geometry();
    EXPECT_EQ(geometry.naturalWidth, 64);  // the stored picture
    EXPECT_EQ(geometry.naturalHeight, 36);
    const VideoLayerLayout layout = geometry.displayRect(viewport, false);
    // Measured after the transform, since a quarter turn swaps width and height and the bounds
    // alone would not show it.
    const VideoRect drawn = mappedBounds(layout.bounds, layout.transform);
    EXPECT_NEAR(drawn.width, c.width, 1e-6) << c.path;
    EXPECT_NEAR(drawn.height, c.height, 1e-6) << c.path;
  }
}

// Every container, with the time stamps FFmpeg gives it and 3 s late: the
// picture due at the In point comes first, within a frame (MPEG-PS stamps
// few pictures: FFmpeg places some half a frame off), also where the
// container's own seek lands past it; the last is the one before the Out
// point. Times count from the clip's first picture; the In points are
// pictures that are not key frames.
TEST_F(FfmpegVideoDecoderThreadedTest, EveryContainerStartsAtTheInPointsPicture) {
  const auto& clips = test::containerClips();
  ASSERT_FALSE(clips.empty()) << "ffmpeg could not make the container clips";
  constexpr double kOut = 1.8;
  for (const test::ContainerClip& clip : clips) {
    // 1.0 s is frame 25 and 1.48 s is frame 37. With key frames at every tenth picture, decoding
    // has to begin at frame 20 or 30 to reach them.
    for (const double in : {0.0, 1.0, 1.48}) {
      SCOPED_TRACE(clip.name + " from " + std::to_string(in));
      DecoderRun run(clip.path, in, kOut);
      ASSERT_TRUE(run.waitReady());
      ASSERT_TRUE(run.ready->ok) << run.ready->error.value_or("");
      const std::vector<platform::VideoFrame> frames = run.drain();
      ASSERT_FALSE(frames.empty());
      // Preroll puts earlier pictures in front, so the due picture is the last one stamped at or
      // before In, not the first delivered. The 1e-6 absorbs rounding in the time stamps.
      const platform::VideoFrame* due = nullptr;
      for (const platform::VideoFrame& frame : frames) {
        if (frame.ptsSeconds <= in + 1e-6) due = &frame;
      }
      ASSERT_NE(due, nullptr) << "the first picture comes at " << frames.front().ptsSeconds;
      EXPECT_LT(in - due->ptsSeconds, test::kContainerClipFrame);
      EXPECT_LE(std::abs(test::frameIndexOf(*due) - std::lround(in / test::kContainerClipFrame)),
                1);
      // 1.8 - 0.04 = 1.76 s, which is frame 44.
      EXPECT_NEAR(frames.back().ptsSeconds, kOut - test::kContainerClipFrame, 1e-6);
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    }
  }
}

}  // namespace
}  // namespace zel
