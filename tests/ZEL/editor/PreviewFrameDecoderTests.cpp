/*
 * Decodes real clips made by ffmpeg and checks which still comes back for a source time, its
 * shape, and the sentence given when there is none. candidate() packs the path, time and trim into
 * the decoder's input, and the result carries a frame, an error or the cancelled flag. The index
 * clips encode their frame number as a brightness that stillIndex() reads back, so the picture is
 * checked apart from the time reported with it.
 */
#include "ZEL/editor/PreviewFrameDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ZEL/editor/PreviewClips.h"
#include "ZEL/video/ContainerClips.h"

namespace zel {
namespace {

using test::candidate;
using test::previewClips;
using test::stillIndex;
using test::videoClips;

const QString kTrimExceeds =
    "The clip's trim exceeds the video track. Shorten its source trim or relink it.";
const QString kNoFrame = "No frame is available inside this clip's trim.";

// The empty braces give a stop token without a stop source, so decodes through this helper can't
// be cancelled.
PreviewDecode decode(const SetDocumentModel::VideoPreviewCandidate& c) {
  return PreviewFrameDecoder::decode(c, {});
}

class PreviewFrameDecoderThreadedTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running: a machine without ffmpeg
  // skips, while ffmpeg failing to make the clips is a failure.
  void SetUp() override {
    if (!test::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(videoClips().ok) << "ffmpeg could not make the test clips";
  }
};

TEST_F(PreviewFrameDecoderThreadedTest, ShowsTheFrameWhoseSpanHoldsTheTime) {
  const auto& index = videoClips().index25;
  struct Case {
    double at, in, out;
    int frame;
    double shown;
  };
  // Each frame lasts 0.04 s, so 0.5 falls in frame 12 (0.48 to 0.52) and 0.83 in frame 20 (0.80 to
  // 0.84).
  const std::vector<Case> cases = {
      {0.0, 0.0, 2.0, 0, 0.0},    {0.039, 0.0, 2.0, 0, 0.0},   {0.04, 0.0, 2.0, 1, 0.04},
      {0.5, 0.0, 2.0, 12, 0.48},  {1.999, 0.0, 2.0, 49, 1.96}, {0.83, 0.5, 1.0, 20, 0.8},
      // An in-point between frames: the frame before it is retried a frame later.
      {0.02, 0.02, 1.0, 1, 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const PreviewDecode got = decode(candidate(index, c.at, c.in, c.out));
    ASSERT_TRUE(got.frame) << got.error.toStdString();
    EXPECT_EQ(stillIndex(got.frame->image), c.frame);
    EXPECT_NEAR(got.frame->sourceSeconds, c.shown, 1e-9);
    EXPECT_EQ(got.frame->image.size(), QSize(64, 36));
  }
}

TEST_F(PreviewFrameDecoderThreadedTest, TurnsAndFitsThePicture) {
  const PreviewDecode got = decode(candidate(previewClips().rotated1080(), 0.1, 0, 0.2));
  ASSERT_TRUE(got.frame) << got.error.toStdString();
  const QImage& image = got.frame->image;
  // Turned, the picture is 1080x1920; at a height of 540 its width is 303.75, rounded to 304.
  EXPECT_EQ(image.size(), QSize(304, 540));
  // Where FFmpeg itself shows the white corner of this file.
  EXPECT_GT(qGray(image.pixel(5, image.height() - 5)), 240);
  // White at the top right would mean a turn the other way, and at the top left no turn at all.
  EXPECT_LT(qGray(image.pixel(image.width() - 5, 5)), 160);
  EXPECT_LT(qGray(image.pixel(5, 5)), 160);
}

// 64 x 36 stored with 4:3 pixels: the still is as wide as the picture is shown,
// the white corner where it was drawn.
TEST_F(PreviewFrameDecoderThreadedTest, AnAnamorphicStillHasItsDisplayShape) {
  const PreviewDecode got = decode(candidate(videoClips().anamorphic, 0.1, 0, 0.4));
  ASSERT_TRUE(got.frame) << got.error.toStdString();
  const QImage& image = got.frame->image;
  // 64 * 4 / 3 is 85.33, so the tolerance admits rounding either way.
  EXPECT_NEAR(image.width(), 64.0 * 4 / 3, 1.0);
  EXPECT_EQ(image.height(), 36);
  EXPECT_GT(qGray(image.pixel(2, 2)), 200);
  EXPECT_LT(qGray(image.pixel(image.width() - 3, image.height() - 3)), 60);
}

TEST_F(PreviewFrameDecoderThreadedTest, RefusesTrimsOutsideTheTrack) {
  auto& c = previewClips();
  const auto& index = videoClips().index25;
  struct Case {
    const char* name;
    std::filesystem::path path;
    double at, in, out;
    QString error;  // empty: a frame
  };
  // The first case names a missing file yet expects the trim error, so the trim is checked before
  // the file; it also shows that the out-point itself is outside the clip. In the two cases
  // without a frame, the frame holding the time starts before the in-point and the next one starts
  // too late: at 1 fps that is 1.0 against an out-point of 0.9, at 25 fps 0.44 against 0.43.
  const std::vector<Case> cases = {
      {"at the out-point, no file", "/nonexistent/clip.mp4", 1.0, 0.0, 1.0,
       "The clip's source trim is invalid."},
      {"negative in", index, 0.5, -0.1, 1.0, "The clip's source trim is invalid."},
      {"time before in", index, 0.2, 0.5, 1.0, "The clip's source trim is invalid."},
      {"not a number", index, std::nan(""), 0.0, 1.0, "The clip's source trim is invalid."},
      // A clip counts its time from its track's start, however late that is in the file.
      {"a late start is clip time 0", c.offset2(), 0.5, 0.0, 2.0, ""},
      {"out past a late track's length", c.offset2(), 1.5, 1.0, 2.5, kTrimExceeds},
      {"end a millisecond past the track", index, 1.0, 0.0, 2.001, kTrimExceeds},
      {"end within the slack", index, 1.0, 0.0, 2.0000005, ""},
      {"one frame a second", c.oneFps(), 0.5, 0.5, 0.9, kNoFrame},
      {"retries stop short of the out-point", index, 0.41, 0.41, 0.43, kNoFrame},
      {"audio only", videoClips().audioOnly, 0.1, 0.0, 0.2, "No readable video track."},
      {"missing file", "/nonexistent/clip.mp4", 0.1, 0.0, 0.2, "No such file or directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const PreviewDecode got = decode(candidate(k.path, k.at, k.in, k.out));
    EXPECT_FALSE(got.cancelled);
    if (k.error.isEmpty()) {
      ASSERT_TRUE(got.frame) << got.error.toStdString();
    } else {
      EXPECT_FALSE(got.frame);
      EXPECT_EQ(got.error.toStdString(), k.error.toStdString());
    }
  }
}

// Every container, with the time stamps FFmpeg gives it and 3 s late: the
// still at a source time is the picture shown then, within a frame (MPEG-PS
// stamps few pictures: FFmpeg places some half a frame off), counted from
// the clip's first picture, also where the container's own seek lands past it.
TEST_F(PreviewFrameDecoderThreadedTest, EveryContainerShowsThePictureAtTheSourceTime) {
  const auto& clips = test::containerClips();
  ASSERT_FALSE(clips.empty()) << "ffmpeg could not make the container clips";
  for (const test::ContainerClip& clip : clips) {
    for (const double at : {0.0, 1.0, 1.48}) {
      SCOPED_TRACE(clip.name + " at " + std::to_string(at));
      // The time doubles as the in-point, which puts it at the very edge of the trim, like the
      // 0.02 case above.
      const PreviewDecode got = decode(candidate(clip.path, at, at, 2.0));
      ASSERT_TRUE(got.frame) << got.error.toStdString();
      EXPECT_LT(std::abs(got.frame->sourceSeconds - at), test::kContainerClipFrame);
      EXPECT_LE(
          std::abs(stillIndex(got.frame->image) - std::lround(at / test::kContainerClipFrame)), 1);
    }
  }
}

TEST_F(PreviewFrameDecoderThreadedTest, DamagedAndOddFilesEndInASentence) {
  const test::TempDir folder;
  const auto fifo = folder / "pipe.mp4";
  // A plain blocking open of a pipe without a writer would wait forever, so this case also shows
  // that the decode returns.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto empty = folder / "empty.mp4";
  test::cutFile(videoClips().index25, empty, 0);
  for (const auto& path : {videoClips().cutHeader, videoClips().cutData, fifo, empty,
                           folder.path()}) {
    SCOPED_TRACE(path.string());
    const PreviewDecode got = decode(candidate(path, 1.5, 0.0, 1.9));
    EXPECT_FALSE(got.cancelled);
    // Damaged files may still give a frame; only a result without one must explain itself.
    if (!got.frame) {
      EXPECT_FALSE(got.error.isEmpty());
    }
  }
}

TEST_F(PreviewFrameDecoderThreadedTest, AStopFromAnotherThreadEndsTheDecode) {
  // With a single key frame, reaching 3.9 s means decoding from the start through about 97 frames,
  // which gives the stop time to arrive.
  const auto c = candidate(previewClips().longKeyFrame(), 3.9, 0, 4);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(PreviewFrameDecoder::decode(c, stopped.get_token()).cancelled);

  std::stop_source stop;
  PreviewDecode got;
  // The worker alone writes got until join(), and the checks read it only afterwards, so it needs
  // no lock.
  std::thread worker([&] { got = PreviewFrameDecoder::decode(c, stop.get_token()); });
  // Lets the worker get into the decode first; the decode must outlast this pause for the stop to
  // meet it midway.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  worker.join();
  EXPECT_TRUE(got.cancelled);
  EXPECT_FALSE(got.frame);
}

}  // namespace
}  // namespace zel
