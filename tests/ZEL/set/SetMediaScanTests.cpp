/*
 * Checks the media scan from outside: Scan::scan takes a media entry, a progress callback, a stop
 * token and, in one test, a clock, and returns a Done that is ok, failed or cancelled. The file
 * tests run it over sound, damaged and unopenable sources, and compare the progress pairs or the
 * exact error text. The end check is tested by itself with made-up frames. The threaded tests
 * cover the gate that admits one scan at a time. Scans share ScanGate::shared(), so a scan that
 * kept the gate or left a waiter behind would disturb the tests that follow.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ZEL/set/MediaFixtures.h"
#include "ZEL/set/ScanGate.h"
#include "ZEL/set/SetMediaScan.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/MediaTrackReader.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

namespace Scan = SetMediaScan;
using Doc = SetDocumentModel;
using Kind = Doc::Kind;

// Marks a last frame without a stated duration in the end-check cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Kind kindOf(const std::string& name) {
  return name.ends_with(".mp4") ? Kind::video : Kind::audio;
}

Doc::Media mediaAt(const fs::path& path, Kind kind) {
  return Doc::Media(QString::fromStdString(path.string()), "T", 0, 0, kind);
}

// Collects each (decoded, total) pair in order. The callback captures this, so a Reports must stay
// in place and outlive the scan that uses it.
struct Reports {
  std::vector<std::pair<double, double>> seen;
  Scan::Progress callback() {
    return [this](double decoded, double total) { seen.emplace_back(decoded, total); };
  }
};

class SetMediaScanFile : public testing::TestWithParam<const char*> {};

// A full scan reports 0 of total first and total of total last, whatever the container or codec.
TEST_P(SetMediaScanFile, DecodesToTheDeclaredEnd) {
  const fs::path file = sharedMedia(GetParam());
  ASSERT_FALSE(file.empty());
  Reports reports;
  const Done done = Scan::scan(mediaAt(file, kindOf(GetParam())), reports.callback(), {});
  ASSERT_TRUE(done.ok()) << done.error().errorDescription().toStdString();
  // An assertion rather than an expectation, because front() and back() on an empty vector are
  // undefined.
  ASSERT_GE(reports.seen.size(), 2u);
  const double total = reports.seen.front().second;
  EXPECT_GT(total, 0.9);
  EXPECT_EQ(reports.seen.front().first, 0.0);
  // The comparison is exact: the closing report repeats the declared total itself, not the time of
  // the last decoded frame, which may fall slightly short of it.
  EXPECT_EQ(reports.seen.back(), std::make_pair(total, total));
}

INSTANTIATE_TEST_SUITE_P(Files, SetMediaScanFile,
                         testing::Values("tone.wav", "tone.flac", "cbr.mp3", "vbr.mp3",
                                         "noheader.mp3", "tone.m4a", "cover.mp3", "clip25.mp4",
                                         "clip60.mp4", "clip120.mp4", "rotated.mp4"));

class SetMediaScanDamaged : public testing::TestWithParam<const char*> {};

// Cut half-way, each file fails with the position decoding reached; with
// flipped bytes it passes or fails the same way, never crashes.
TEST_P(SetMediaScanDamaged, FailsWithAPositionAndTheDescription) {
  TempDir dir;
  const std::string name = GetParam();
  const fs::path file = sharedMedia(name);
  ASSERT_FALSE(file.empty());
  // Some message must come first, then the position with exactly three decimals: "0.500 seconds."
  // matches, "0.5 seconds." does not.
  const QRegularExpression described("^.+ Decoded through source [0-9]+\\.[0-9]{3} seconds\\.$");
  const Done truncated =
      Scan::scan(mediaAt(cutHalfWay(file, dir / ("cut-" + name)), kindOf(name)), {}, {});
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().kind, TaskError::Kind::scanFailed);
  EXPECT_LT(truncated.error().positionSeconds, 1.5);
  EXPECT_TRUE(described.match(truncated.error().errorDescription()).hasMatch())
      << truncated.error().errorDescription().toStdString();
  const Done damaged =
      Scan::scan(mediaAt(flipBytes(file, dir / ("flipped-" + name)), kindOf(name)), {}, {});
  // Flipped bytes may still decode, so both outcomes pass. The error is read only when the scan
  // was not ok, thanks to the short circuit.
  EXPECT_TRUE(damaged.ok() || described.match(damaged.error().errorDescription()).hasMatch());
}

INSTANTIATE_TEST_SUITE_P(Files, SetMediaScanDamaged,
                         testing::Values("tone.wav", "tone.flac", "cbr.mp3", "tone.m4a",
                                         "clip25.mp4"));

// Every refusal happens before a frame is decoded, so each text ends at 0.000 seconds. The texts
// are compared whole, which also fixes which reason wins for each kind of path.
TEST(SetMediaScan, RefusesSourcesItCannotOpen) {
  TempDir dir;
  writeBytes(dir / "notes.txt", "These are not media.\n");
  struct Case {
    QString path;
    Kind kind;
    QString description;
  };
  const QString dirPath = QString::fromStdString(dir.path().string());
  const QString wav = QString::fromStdString(sharedMedia("tone.wav").string());
  const QString cover = QString::fromStdString(sharedMedia("cover.mp3").string());
  // An empty path and a relative one get the same answer. A folder is told apart from a missing
  // file, and an existing file without the wanted kind of track names that kind. The last two are
  // audio fixtures asked for as video.
  const Case cases[] = {
      {"", Kind::audio,
       "Locate an absolute source file before scanning. Decoded through source 0.000 seconds."},
      {"a.wav", Kind::audio,
       "Locate an absolute source file before scanning. Decoded through source 0.000 seconds."},
      {dirPath + "/gone.wav", Kind::audio,
       "The source is missing or cannot be read. No such file or directory. Decoded through source "
       "0.000 seconds."},
      {dirPath, Kind::audio,
       "The source is not a readable regular file. Decoded through source 0.000 seconds."},
      {dirPath + "/notes.txt", Kind::audio,
       "No readable audio track. Decoded through source 0.000 seconds."},
      {wav, Kind::video, "No readable video track. Decoded through source 0.000 seconds."},
      {cover, Kind::video, "No readable video track. Decoded through source 0.000 seconds."},
  };
  for (const Case& c : cases) {
    const Done done = Scan::scan(Doc::Media(c.path, "T", 0, 0, c.kind), {}, {});
    ASSERT_FALSE(done.ok()) << c.path.toStdString();
    EXPECT_EQ(done.error().errorDescription(), c.description);
  }
  // A refused scan must leave nobody queued in the shared gate.
  EXPECT_EQ(ScanGate::shared().waitingCount(), 0u);
}

// The decks play what the decoder makes. A length that counts the MP3's
// encoder delay and padding (FFmpeg's container duration) still plays; a
// stored length past the decoded audio is a real mismatch.
TEST(SetMediaScan, ChecksTheStoredLengthAgainstTheDecodedAudio) {
  const fs::path file = sharedMedia("cbr.mp3");
  ASSERT_FALSE(file.empty());
  // The expected length is measured here rather than written down as a number, so the cases follow
  // what the decoder yields on this machine.
  platform::DecodedLength decoded;
  ASSERT_TRUE(platform::measureDecodedLength(file.string(), decoded).ok());
  platform::MediaTrackReader reader;
  ASSERT_TRUE(reader.open(file.string()).ok() && reader.selectTrack(platform::MediaKind::audio));
  const double container = reader.info().fileDurationSeconds;
  // Without this strict difference the second case below would merely repeat the first.
  ASSERT_GT(container, decoded.seconds());  // the encoder delay
  struct Case {
    const char* name;
    double stored;
    bool ok;
  };
  const Case cases[] = {
      {"the decoded length", decoded.seconds(), true},
      {"the container's length", container, true},
      {"half a second more", decoded.seconds() + 0.5, false},
  };
  for (const Case& c : cases) {
    const Done done = Scan::scan(
        Doc::Media(QString::fromStdString(file.string()), "T", c.stored, 0, Kind::audio), {}, {});
    ASSERT_EQ(done.ok(), c.ok) << c.name;
    if (!c.ok) {
      // Only the beginning is compared, because the position that follows depends on the decoded
      // length.
      EXPECT_TRUE(done.error().errorDescription().startsWith(
          "The decoded audio is shorter than the length the set stores for it. Relink the source "
          "or shorten its clips. "
          "Decoded through source "))
          << done.error().errorDescription().toStdString();
    }
  }
}

// Each LastFrame holds the frame's start, its stated duration and the step between frames. At a
// nominal 0.04 s, a video frame without a duration may start 0.06 s before the end but not 0.07 s.
// With a stated duration the sum decides: 9.95 + 0.04 = 9.99 misses 10, although 0.05 s is less
// than the 0.06 s accepted above. A duration of 0 counts as not stated.
TEST(SetMediaScan, EndCheckAllowsTheLastFramesDuration) {
  struct Case {
    const char* name;
    Kind kind;
    double end;
    Scan::LastFrame last;
    double nominal;
    bool reached;
  };
  // 1024 samples at 48 kHz, about 0.0213 s. A block starting at 10 - block ends at 10, so the
  // audio cases differ only in how far the declared end lies beyond that: 1/60000 s is tolerated,
  // 2/60000 s is not.
  const double block = 1024.0 / 48000;
  const Case cases[] = {
      {"25 fps, no stated duration, 0.06 s short", Kind::video, 10, {9.94, kNaN, 0.04}, 0.04, true},
      {"25 fps, no stated duration, 0.07 s short",
       Kind::video,
       10,
       {9.93, kNaN, 0.04},
       0.04,
       false},
      {"no frame rate: a thirtieth", Kind::video, 10, {9.95, 0, 0.01}, 1.0 / 30, true},
      {"stated video duration is exact", Kind::video, 10, {9.95, 0.04, 0.04}, 0.04, false},
      {"audio short by 1/60000 s",
       Kind::audio,
       10 + 1.0 / 60000,
       {10 - block, block, block},
       0,
       true},
      {"audio short by 2/60000 s",
       Kind::audio,
       10 + 2.0 / 60000,
       {10 - block, block, block},
       0,
       false},
      {"audio without a duration uses the step",
       Kind::audio,
       10,
       {10 - block, kNaN, block},
       0,
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Scan::reachesDeclaredEnd(c.kind, c.end, c.last, c.nominal), c.reached) << c.name;
}

// A clock that moves 0.1 s at every reading: reports come every other frame.
TEST(SetMediaScan, ProgressIsPacedByTheClock) {
  double now = 0;
  std::vector<double> reportedAt;
  std::vector<std::pair<double, double>> reports;
  // Time advances per reading, not per second, so the pacing does not depend on how fast the
  // machine decodes. An extra clock reading per frame in the scan would change the count expected
  // below.
  const Scan::Clock clock = [&] { return now += 0.1; };
  const Done done = Scan::scan(
      mediaAt(sharedMedia("clip25.mp4"), Kind::video),
      [&](double decoded, double total) {
        reports.emplace_back(decoded, total);
        // Reads the variable and not the clock, so that taking the note does not move time on.
        reportedAt.push_back(now);
      },
      {}, clock);
  ASSERT_TRUE(done.ok());
  ASSERT_GE(reports.size(), 10u);
  EXPECT_EQ(reports.front(), std::make_pair(0.0, 1.0));
  EXPECT_EQ(reports.back(), std::make_pair(1.0, 1.0));
  // The loop leaves out the gap after the opening report and the one before the closing report,
  // since those two are sent regardless of pace. The 1e-9 absorbs the rounding from adding 0.1
  // repeatedly.
  for (size_t i = 2; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reportedAt[i] - reportedAt[i - 1], 0.2 - 1e-9);
    EXPECT_GE(reports[i].first, reports[i - 1].first);
  }
  // Integer division gives 12 paced reports for 25 frames, plus the first and the last: 14, so 12
  // to 16 pass.
  EXPECT_NEAR(static_cast<double>(reports.size()), 25 / 2 + 2, 2);
}

TEST(SetMediaScanThreaded, GateServesInArrivalOrderAndDropsCancelledWaiters) {
  ScanGate gate;
  const auto first = gate.acquire({});
  ASSERT_TRUE(first);
  std::stop_source cancelSecond;
  // acquire blocks while the gate is held, so each waiter needs a thread of its own. The test
  // waits for the count to rise before starting the next one; otherwise the arrival order would be
  // left to the scheduler.
  auto second =
      std::async(std::launch::async, [&] { return gate.acquire(cancelSecond.get_token()); });
  while (gate.waitingCount() < 1) std::this_thread::yield();
  auto third = std::async(std::launch::async, [&] { return gate.acquire({}); });
  while (gate.waitingCount() < 2) std::this_thread::yield();
  // The first holder has not released yet, so the second waiter must return empty on the stop
  // request alone.
  cancelSecond.request_stop();
  EXPECT_FALSE(second.get());
  EXPECT_EQ(gate.waitingCount(), 1u);
  gate.release(*first + 100);  // not the holder: nothing happens
  EXPECT_EQ(gate.waitingCount(), 1u);
  // With the second waiter gone, the gate passes to the third, whose id is then needed to release
  // it.
  gate.release(*first);
  const auto thirdId = third.get();
  ASSERT_TRUE(thirdId);
  gate.release(*thirdId);
  EXPECT_TRUE(gate.acquire({}));  // free again
  // The id from the line above was dropped without a release, so the gate is still held here. A
  // token that is already stopped must return empty instead of waiting.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(gate.acquire(stopped.get_token()));
}

// The first scan holds the gate inside its first progress report until let go.
TEST(SetMediaScanThreaded, QueuedScansRunOneAfterAnotherAndACancelledOneLeaves) {
  const Doc::Media media = mediaAt(sharedMedia("tone.wav"), Kind::audio);
  std::mutex orderLock;
  std::vector<int> order;
  // Runs on the scanning threads, hence the lock. Repeated reports of one scan collapse into one
  // entry, so 1,1,3,3 becomes {1, 3}, while interleaved scans would show up as {1, 3, 1}.
  auto note = [&](int scan) {
    std::lock_guard lock(orderLock);
    if (order.empty() || order.back() != scan) order.push_back(scan);
  };
  std::promise<void> holding;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  bool held = false;
  auto firstScan = std::async(std::launch::async, [&] {
    return Scan::scan(media,
                      [&](double, double) {
                        note(1);
                        // The callback runs many times, but a promise may be set only once; a
                        // second set_value would throw.
                        if (!held) {
                          held = true;
                          holding.set_value();
                          released.wait();
                        }
                      },
                      {});
  });
  // Returns once the first scan is inside its callback, so it surely owns the gate before the
  // others are started.
  holding.get_future().wait();
  std::stop_source cancelSecond;
  auto secondScan = std::async(std::launch::async, [&] {
    return Scan::scan(
        media, [&](double, double) { note(2); }, cancelSecond.get_token());
  });
  while (ScanGate::shared().waitingCount() < 1) std::this_thread::yield();
  auto thirdScan = std::async(
      std::launch::async, [&] { return Scan::scan(media, [&](double, double) { note(3); }, {}); });
  while (ScanGate::shared().waitingCount() < 2) std::this_thread::yield();
  cancelSecond.request_stop();
  // Collected before letGo, which proves that a queued scan can leave while the gate is still
  // taken. It never reported, so 2 is missing from the order.
  EXPECT_TRUE(secondScan.get().cancelled());
  letGo.set_value();
  EXPECT_TRUE(firstScan.get().ok());
  EXPECT_TRUE(thirdScan.get().ok());
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// The stop is requested from inside the first report, so the cancellation arrives at a known point
// in a running scan and needs no second thread.
TEST(SetMediaScanThreaded, CancellingARunningScanEndsItWithTheCancellation) {
  const Doc::Media media = mediaAt(sharedMedia("clip120.mp4"), Kind::video);
  std::stop_source stop;
  int reports = 0;
  const Done done = Scan::scan(
      media,
      [&](double, double) {
        if (++reports == 1) stop.request_stop();
      },
      stop.get_token());
  EXPECT_TRUE(done.cancelled());
  // A cancelled scan sends no further report, not even a closing one.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(Scan::scan(media, {}, {}).ok());  // the gate was let go
}

}  // namespace
}  // namespace zel::test
