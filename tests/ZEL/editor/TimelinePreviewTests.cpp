/*
 * Runs TimelinePreview against a decoder that the tests can hold, count and fail, so debounce,
 * cancellation, lane fallback and status text are checked without real video. A request sets the
 * status at once, rests for the debounce, then calls the decoder on another thread; the outcome
 * comes back through the Qt event loop, so the tests wait with qWaitFor instead of blocking. The
 * latch is shared by both threads under its own mutex and has to outlive the preview that calls
 * it. The last test uses the default decoder on a real clip.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ZEL/editor/PreviewClips.h"
#include "ZEL/editor/TimelinePreview.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Candidate = TimelinePreview::Candidate;

// The status before the first request, and again after reset().
const QString kInitial = "Choose a position to preview video";

// A decoder that holds each call until the test opens it, and answers with
// a still of the candidate's source time (or a chosen failure).
struct LatchedDecoder {
  std::mutex lock;
  // The _any variant is needed because waiting with a stop token exists only there.
  std::condition_variable_any changed;
  // True from the start, so a test that doesn't close the latch gets its decodes straight through.
  bool open = true;
  // When false, the wait ignores the stop token and a cancelled job runs on until the latch opens.
  bool honourStop = true;
  // Source times in order of call, entered before the wait, so a held call already counts.
  std::vector<double> calls;
  // Counts calls that got past the wait, whether the latch opened or a stop ended it.
  int finished = 0;
  QString error;
  double shownOffset = 0;  // added to the source time the still claims

  TimelinePreview::Decoder decoder() {
    // Captures this, so the latch must stay in place for as long as the preview can call it.
    return [this](const Candidate& c, std::stop_token stop) {
      std::unique_lock guard(lock);
      calls.push_back(c.sourceSeconds);
      changed.notify_all();
      if (honourStop) {
        // Returns on open or on a stop request. Either way the code below runs on and answers, so
        // a stopped call still raises finished and its late answer is the preview's to discard.
        changed.wait(guard, stop, [this] { return open; });
      } else {
        changed.wait(guard, [this] { return open; });
      }
      ++finished;
      if (!error.isEmpty()) return PreviewDecode{std::nullopt, error, false};
      QImage still(16, 9, QImage::Format_RGB32);
      still.fill(Qt::green);
      return PreviewDecode{PreviewFrame{still, c.sourceSeconds + shownOffset}, {}, false};
    };
  }
  void setOpen(bool value) {
    std::lock_guard guard(lock);
    open = value;
    changed.notify_all();
  }
  size_t callCount() {
    std::lock_guard guard(lock);
    return calls.size();
  }
  // Polls while Qt events are processed, which lets the debounce run out on this thread. It gives
  // up after 3 s and returns false.
  bool waitForCalls(size_t count) {
    return QTest::qWaitFor([&] { return callCount() >= count; }, 3000);
  }
};

// 120 BPM for a minute; two video lanes, the upper one last, each with one
// clip from 0 s to 2 s of the index clip.
SetDocumentModel twoLanes(const QString& upperPath) {
  SetDocumentModel d;
  d.baseBpm = 120;
  d.durationSeconds = 60;
  const SetDocumentModel::Media lower(QString::fromStdString(test::videoClips().index25.string()),
                                      "Lower", 2, 0, SetDocumentModel::Kind::video);
  const SetDocumentModel::Media upper(upperPath, "Upper", 2, 0, SetDocumentModel::Kind::video);
  const SetDocumentModel::Lane lane1("Video 1", SetDocumentModel::Kind::video);
  const SetDocumentModel::Lane lane2("Video 2", SetDocumentModel::Kind::video);
  d.media = {lower, upper};
  d.lanes = {lane1, lane2};
  // Clips point to media and lanes by id, so those objects are built first and the clips take
  // their ids.
  d.clips = {SetDocumentModel::Clip(lower.id, lane1.id, 0, 0, 2),
             SetDocumentModel::Clip(upper.id, lane2.id, 0, 0, 2)};
  return d;
}

struct Model {
  // Declared before the preview so that it is destroyed after it: the decoder lambda points into
  // this member.
  LatchedDecoder latch;
  std::unique_ptr<TimelinePreview> preview =
      std::make_unique<TimelinePreview>(50ms, latch.decoder());
  QStringList statuses;
  Model() {
    // Records each announced status, so a test can also rule out one that was shown only briefly.
    QObject::connect(preview.get(), &TimelinePreview::statusChanged,
                     [this] { statuses << preview->status(); });
  }
  // Also true at once when nothing is loading, so call it after a request.
  bool waitIdle() {
    return QTest::qWaitFor([&] { return !preview->loading(); }, 3000);
  }
};

// Times are rounded to whole milliseconds before they are split: 59.9995 s becomes 60000 ms and so
// 1:00.000, not 0:60.000. Negative values show as zero, and huge ones are capped: 277777:46:40 is
// 1e9 s, although 1e12 was passed.
TEST(TimelinePreviewTest, TimeText) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{59.9995, "1:00.000"}, {3599.9996, "1:00:00.000"}, {3723.5, "1:02:03.500"},
               {0.0005, "0:00.001"},  {-0.0, "0:00.000"},         {65.25, "1:05.250"},
               {-3, "0:00.000"},      {1e12, "277777:46:40.000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TimelinePreview::previewTimeText(c.seconds).toStdString(), c.text) << c.seconds;
  }
}

// These statuses are set inside request() itself, so nothing is waited for. A position of 60 in a
// 60 s set already counts as the end, and -0.0 is accepted where -0.001 is refused.
TEST(TimelinePreviewTest, StatusesWithoutAStill) {
  SetDocumentModel overlapping = twoLanes("/nonexistent/upper.mp4");
  // The start is counted in beats: 1 beat at 120 BPM is 0.5 s, so the position 0.75 s lies in both
  // clips of the lower lane.
  overlapping.clips.append(
      SetDocumentModel::Clip(overlapping.media[0].id, overlapping.lanes[0].id, 1, 0, 2));
  const struct {
    const char* name;
    SetDocumentModel document;
    double seconds;
    const char* status;
  } cases[] = {
      {"negative", twoLanes("/x"), -0.001, "Choose a valid position to preview video"},
      {"not a number", twoLanes("/x"), std::nan(""), "Choose a valid position to preview video"},
      {"gap", twoLanes("/x"), 10, "No video at 0:10.000 · gap"},
      {"set end", twoLanes("/x"), 60, "End of set · no video preview"},
      {"overlap", overlapping, 0.75,
       "Resolve overlapping video clips in Video 1 to preview this position."},
      {"negative zero is a time", twoLanes("/x"), -0.0, "Upper · Set 0:00.000 · Loading frame…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.preview->request(c.document, c.seconds);
    EXPECT_EQ(m.preview->status().toStdString(), c.status);
    EXPECT_TRUE(m.preview->image().isNull());
    // In the last case this comes before the 50 ms debounce has passed, and must clear the loading
    // state as well.
    m.preview->reset();
    EXPECT_EQ(m.preview->status(), kInitial);
    EXPECT_FALSE(m.preview->loading());
  }
}

// When the upper lane gives no still the lower one is tried, and the final status lists both
// reasons, upper first.
TEST(TimelinePreviewTest, FailuresNameEachCandidate) {
  const struct {
    const char* name;
    QString error;
    double shownOffset;
    const char* status;
  } cases[] = {
      {"decoder error", "Broken.", 0, "Video preview unavailable · Upper: Broken.; Lower: Broken."},
      {"frame after the trim", "", 5,
       "Video preview unavailable · Upper: No frame is available inside this clip's trim.; "
       "Lower: No frame is available inside this clip's trim."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.latch.error = c.error;
    // With an offset of 5 the decode at 1 s succeeds but claims 6 s, past the clip's 2 s, so the
    // still is refused.
    m.latch.shownOffset = c.shownOffset;
    m.preview->request(twoLanes("/x"), 1);
    ASSERT_TRUE(m.waitIdle());
    EXPECT_EQ(m.preview->status().toStdString(), c.status);
    EXPECT_TRUE(m.preview->image().isNull());
  }
}

TEST(TimelinePreviewTest, OnlyTheRestingPositionIsDecoded) {
  Model m;
  const SetDocumentModel document = twoLanes("/x");
  // No events are processed between these requests, so each one replaces the last before its
  // debounce can end.
  for (double at : {1.0, 1.1, 1.25}) m.preview->request(document, at);
  EXPECT_EQ(m.preview->status().toStdString(), "Upper · Set 0:01.250 · Loading frame…");
  ASSERT_TRUE(m.waitIdle());
  // A single entry shows two things: the passed positions were not decoded, and the lower lane was
  // not asked once the upper one had given a still.
  EXPECT_EQ(m.latch.calls, std::vector<double>{1.25});
  EXPECT_FALSE(m.preview->image().isNull());
  EXPECT_EQ(m.preview->status().toStdString(), "Upper · Video 2 · Set 0:01.250 · Source 0:01.250");
}

TEST(TimelinePreviewTest, AnEqualRequestLeavesTheDecodeAlone) {
  Model m;
  m.latch.setOpen(false);
  const SetDocumentModel document = twoLanes("/x");
  m.preview->request(document, 1);
  ASSERT_TRUE(m.latch.waitForCalls(1));
  // A fresh copy, so the requests have to be compared by value and not by address.
  m.preview->request(SetDocumentModel(document), 1);
  EXPECT_TRUE(m.preview->loading());
  m.latch.setOpen(true);
  ASSERT_TRUE(m.waitIdle());
  EXPECT_EQ(m.latch.calls.size(), 1u);
  EXPECT_FALSE(m.preview->image().isNull());

  // Any change of the document counts as a new request.
  SetDocumentModel renamed = document;
  // The name has no bearing on the picture, yet the still is dropped and decoded again.
  renamed.name = "Renamed";
  m.preview->request(renamed, 1);
  EXPECT_TRUE(m.preview->loading());
  EXPECT_TRUE(m.preview->image().isNull());
  ASSERT_TRUE(m.waitIdle());
  EXPECT_EQ(m.latch.calls.size(), 2u);
}

TEST(TimelinePreviewTest, ANewRequestWaitsForTheRunningDecode) {
  Model m;
  m.latch.setOpen(false);
  m.latch.honourStop = false;  // the old job keeps its slot until it returns
  const SetDocumentModel document = twoLanes("/x");
  m.preview->request(document, 1);
  ASSERT_TRUE(m.latch.waitForCalls(1));
  m.preview->request(document, 1.5);
  EXPECT_TRUE(m.preview->loading());
  QTest::qWait(200);  // the new debounce has long elapsed
  // Still one call: the second request has to wait for the first job to return, even though that
  // job was told to stop.
  EXPECT_EQ(m.latch.callCount(), 1u);
  m.latch.setOpen(true);
  ASSERT_TRUE(m.waitIdle());
  // The first position was not tried on the lower lane either; its job ended with the one decode.
  EXPECT_EQ(m.latch.calls, (std::vector<double>{1, 1.5}));
  EXPECT_EQ(m.preview->status().toStdString(), "Upper · Video 2 · Set 0:01.500 · Source 0:01.500");
  // The old still came back valid but late, so it must not have been announced even for a moment.
  for (const QString& status : m.statuses) EXPECT_FALSE(status.contains("Source 0:01.000"));
}

TEST(TimelinePreviewTest, ResetDropsTheRunningDecode) {
  Model m;
  m.latch.setOpen(false);
  m.latch.honourStop = false;
  m.preview->request(twoLanes("/x"), 1);
  ASSERT_TRUE(m.latch.waitForCalls(1));
  m.preview->reset();
  EXPECT_EQ(m.preview->status(), kInitial);
  EXPECT_FALSE(m.preview->loading());
  m.latch.setOpen(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.latch.finished == 1; }, 3000));
  // Gives the late result time to arrive through the event loop; without this the checks below
  // could pass too early.
  QTest::qWait(50);
  EXPECT_EQ(m.preview->status(), kInitial);
  EXPECT_TRUE(m.preview->image().isNull());
}

TEST(TimelinePreviewTest, DestroyingTheModelStopsItsDecode) {
  Model m;
  m.latch.setOpen(false);
  m.preview->request(twoLanes("/x"), 1);
  ASSERT_TRUE(m.latch.waitForCalls(1));
  // The latch is still closed here, so only the stop token can end the wait.
  m.preview.reset();  // returns only once the decoder has seen the stop
  EXPECT_EQ(m.latch.finished, 1);
  // Processes events that the finished job may have left behind for the destroyed preview.
  QTest::qWait(20);
}

TEST(TimelinePreviewTest, AMissingUpperFileShowsTheLowerLane) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(test::videoClips().ok);
  TimelinePreview preview(1ms, &TimelinePreview::defaultDecoder);
  preview.request(twoLanes("/nonexistent/upper.mp4"), 0.5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.loading(); }, 5000));
  // At 25 frames a second frame 12 starts at 0.480 s and frame 13 at 0.520 s, so a position of 0.5
  // s shows frame 12. The status gives the frame's own time as the source.
  EXPECT_EQ(test::stillIndex(preview.image()), 12);
  EXPECT_EQ(preview.status().toStdString(),
            "Lower · Video 1 · Set 0:00.500 · Source 0:00.480 · Showing lower lane; Upper: No "
            "such file or directory");
}

}  // namespace
}  // namespace zel
