/*
 * Checks what CdjHidSource writes to the players when the engine publishes a frame. A test fills
 * the fixture's snapshot, rates and tracks, calls publish(), and reads the reports collected by
 * the virtual HID system. Track uploads and browse lists go out with the frame, while players with
 * a status stream also get a report from an 8 ms timer. Time moves only when a test moves it, so
 * report counts are exact and a publish without a step adds no timer ticks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjTestReports.h"
#include "controllers/cdj/CdjTrackUploads.h"
#include "library/rekordbox/AnlzAnalysis.h"
#include "platform/hid/VirtualHidSystem.h"
#include "support/CapturedLog.h"
#include "support/SharedClock.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using platform::HidDeviceId;
using Bytes = std::vector<uint8_t>;

constexpr double kRate = 48000.0;
// Stands in byte 1 of the periodic status reports and tells them apart from uploads.
constexpr uint8_t kStatusType = 0x21;

// Frames and status ticks on one hand-moved clock: the output queue runs its
// timers only when the test drains it.
struct PublishFixture {
  test::CapturedLog log;
  // Declared before the queues and the source, which read it through clock.function() and are
  // destroyed before it.
  test::SharedClock clock;
  platform::MainThreadQueue loop{clock.function()};
  platform::SerialQueue output{"test.cdj-output", clock.function()};
  platform::VirtualHidSystem hid;
  CdjHidSource source{hid, loop, output};
  EngineSnapshot snapshot;
  std::array<double, 16> rates{};
  std::array<CdjHidTrackData, 16> tracks{};

  PublishFixture() {
    // Write times are stamped by the same clock, so they can be compared with the times a test
    // steps through.
    hid.setClock(clock.function());
    EXPECT_TRUE(source.start([](int32_t, CdjHidModel, const CdjHidEvent&) {}));
  }
  void run() {
    // Repeats until a pass runs nothing, because one task may queue another.
    while (loop.runMainThreadTasks() > 0) {
    }
  }
  HidDeviceId attach(const platform::HidDeviceInfo& info) {
    const HidDeviceId id = hid.addDevice(info);
    run();
    return id;
  }
  // A legacy player counts as in Control Mode once it has sent a report.
  HidDeviceId attachLegacy(CdjHidModel model) {
    const HidDeviceId id = attach(test::legacy(model, "L"));
    hid.playInput(id, test::legacyInput().bytes);
    run();
    return id;
  }
  // Puts a 300 s track on a deck, with state 2 when playing and 1 when not. Positions are in
  // frames: 10 s at 48000 Hz is frame 480000.
  void load(int deck, double seconds, bool play = true) {
    DeckSnapshot& d = snapshot.decks[deck];
    d.state = play ? 2 : 1;
    d.playhead = seconds * kRate;
    d.lengthFrames = static_cast<int64_t>(300 * kRate);
    d.bpm = 128.0f;
    rates[deck] = kRate;
  }
  void publish() {
    // Draining the output queue straight away puts the writes that are due on record before the
    // test looks at them.
    source.publish(snapshot, rates.data(), tracks.data());
    output.drain();
  }
  void step(std::chrono::milliseconds by) {
    clock.advance(by);
    output.drain();
  }
  // Returns what the player has received since it was attached, not just the latest reports, so
  // tests remember an earlier size and count from there.
  std::vector<Bytes> written(HidDeviceId id) {
    output.drain();
    return hid.written(id);
  }
};

size_t countType(const std::vector<Bytes>& reports, uint8_t type, size_t from = 0) {
  size_t n = 0;
  for (size_t i = from; i < reports.size(); ++i) n += reports[i][1] == type ? 1 : 0;
  return n;
}

double timeCodeM(const Bytes& r, size_t at) {
  // One byte of minutes, one of seconds, then milliseconds with the low byte first: 0, 10, 8, 0 is
  // 10.008 s.
  return r[at] * 60.0 + r[at + 1] + (r[at + 2] | r[at + 3] << 8) / 1000.0;
}

// The beats are identical because only their number matters to these tests. With 0 columns the
// waveform is empty but still present. Bit 0 of the hot cue mask goes with hotCueSeconds[0].
CdjHidTrackData trackData(int32_t id, size_t columns, size_t beats) {
  CdjHidTrackData t;
  t.trackId = id;
  t.title = "Title";
  t.artist = "Artist";
  t.bpm = 128.0;
  t.hotCueMask = 0x01;
  t.hotCueSeconds[0] = 1.0f;
  auto w = std::make_shared<Waveform>();
  w->columns.assign(columns, WaveformColumn{20, 3, 4, 5});
  t.waveform = w;
  t.beatGrid.assign(beats, Beat{1.0, 128.0, 1});
  return t;
}

TEST(CdjHidSourcePublish, FramesEvery16MsGive125StatusWritesASecond) {
  PublishFixture f;
  const HidDeviceId id = f.attach(test::nxs2("A"));
  f.load(0, 10.0);
  const auto start = f.clock.now();
  f.publish();
  // Taken before the clock moves, so it marks the end of the uploads and the start of the status
  // ticks.
  const size_t uploads = f.written(id).size();
  for (int frame = 1; frame <= 63; ++frame) {
    // Two steps of 8 ms instead of one of 16 give each tick its own time. 63 frames make 126 ticks
    // over 1008 ms; the last falls after the first second, which leaves 125. With the publish
    // before the loop there are 64 publishes.
    f.step(8ms);
    f.step(8ms);
    f.snapshot.decks[0].playhead += 0.016 * kRate;
    f.publish();
  }
  const auto reports = f.written(id);
  const auto times = f.hid.writeTimes(id);
  size_t inFirstSecond = 0;
  for (size_t i = uploads; i < reports.size(); ++i) {
    ASSERT_EQ(reports[i][1], kStatusType);
    if (times[i] > start && times[i] <= start + 1s) ++inFirstSecond;
  }
  EXPECT_EQ(inFirstSecond, 125u);
  // Each tick shows the frame's position moved on by the time since the frame.
  EXPECT_NEAR(timeCodeM(reports[uploads], 11), 10.008, 1e-9);
  // This tick also comes before the second publish, so it is reckoned from the first frame: 10 s +
  // 16 ms.
  EXPECT_NEAR(timeCodeM(reports[uploads + 1], 11), 10.016, 1e-9);
  EXPECT_EQ(f.log.count("CDJ HID status cadence Pioneer DJ CDJ-2000NXS2: 64 state publishes, 126 "
                        "fixed 125 Hz writes, worst gap 8.00 ms"),
            1u);
  EXPECT_EQ(f.log.count("CDJ HID status cadence"), 1u);
}

TEST(CdjHidSourcePublish, TheCdj850IsWrittenOnChangeAndRetriedEveryHalfSecond) {
  PublishFixture f;
  const HidDeviceId id = f.attachLegacy(kCdj850);
  const size_t atArrival = f.written(id).size();
  // Loaded but not playing, so the position stands still and the five frames are identical.
  f.load(0, 10.0, false);
  for (int i = 0; i < 5; ++i) {
    f.publish();
    f.step(16ms);
  }
  EXPECT_EQ(f.written(id).size(), atArrival + 1) << "identical frames: one write";
  EXPECT_EQ(f.written(id).back().size(), 36u);

  f.hid.failWrites(id, 5);
  f.snapshot.decks[0].playhead = 11.0 * kRate;
  f.publish();  // fails
  // Counts attempts, because a failed write must be noticed too. The 40 frames that follow span
  // 640 ms: long enough for a retry after 500 ms but not for a second one, and a retry per frame
  // would add 40.
  const size_t tried = f.hid.writeAttempts(id);
  for (int i = 0; i < 40; ++i) {  // 640 ms of frames
    f.step(16ms);
    f.publish();
  }
  EXPECT_EQ(f.hid.writeAttempts(id), tried + 1) << "one retry after 0.5 s";
  EXPECT_EQ(f.log.count("failed: 0x5"), 1u);
}

TEST(CdjHidSourcePublish, TheNxsShowsTextsOnceAndLampsOnChange) {
  PublishFixture f;
  const HidDeviceId id = f.attachLegacy(kCdj2000Nxs);
  f.tracks[0] = trackData(9, 0, 0);
  f.load(0, 10.0, false);
  f.publish();
  auto r = f.written(id);
  ASSERT_GE(r.size(), 3u);
  std::vector<uint8_t> slots;
  for (const auto& report : r) slots.push_back(report[0]);
  EXPECT_EQ(slots, (std::vector<uint8_t>{2, 3, 6}));
  // The tempo goes out as two-byte characters with the low byte first. 128.0 becomes the digits
  // 12800, in hundredths and without a decimal point, followed by a zero character.
  EXPECT_EQ(Bytes(r[2].begin() + 4, r[2].begin() + 16),
            (Bytes{'1', 0, '2', 0, '8', 0, '0', 0, '0', 0, 0, 0}));
  f.publish();
  EXPECT_EQ(f.written(id).size(), 3u) << "same track, same title: nothing again";
  f.tracks[0].title = "Other";
  f.publish();
  // A new title sends the three text reports again, 3 + 3 = 6, even though the track id is the
  // same.
  EXPECT_EQ(f.written(id).size(), 6u);
  f.step(8ms);
  EXPECT_EQ(f.written(id).size(), 7u) << "the status stream resumed";

  // Empty: blank texts, then the lamps report only when byte 8 changes.
  f.snapshot.decks[0] = DeckSnapshot{};
  f.publish();
  r = f.written(id);
  // 7 reports so far, plus three blank texts and one display report, make 11. The 80 ms that
  // follow add nothing, so an empty deck has no status stream.
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[10][0], 0x01) << "a display report";
  f.step(80ms);
  f.publish();
  EXPECT_EQ(f.written(id).size(), 11u);
  f.snapshot.decks[0].syncEnabled = true;
  f.publish();
  EXPECT_EQ(f.written(id).size(), 12u);
}

TEST(CdjHidSourcePublish, Cdj3000UploadsOnceAndRepublishesChangedHotCues) {
  PublishFixture f;
  const HidDeviceId id = f.attach(test::cdj3000("A"));
  f.tracks[0] = trackData(5, 1000, 300);
  f.load(0, 10.0);
  f.publish();
  auto r = f.written(id);
  // The expected uploads come from the builder itself, so this test checks that they are sent
  // completely and once, not what they contain.
  const auto expected = buildCdjUploadSequence(kCdj3000, 0, f.tracks[0]).uploads;
  size_t fragments = 0;
  for (const auto& u : expected) fragments += u.size();
  ASSERT_EQ(r.size(), fragments);
  // 300 beats take 2 + 4 * 300 = 1202 bytes. A 64-byte report carries 58 of them after its 6
  // leading bytes, so 21 reports are needed.
  EXPECT_EQ(countType(r, 0x2F), 21u) << "300 beats";
  EXPECT_EQ(f.log.count("CDJ HID deck 1: 141 track reports on the wire in 0 ms"), 1u);

  f.step(8ms);
  f.publish();
  r = f.written(id);
  EXPECT_EQ(r.size(), fragments + 1) << "the same track: only the status tick";

  // Adds a second hot cue to the same track. One report of type 0x30 must follow, not the whole
  // upload.
  f.tracks[0].hotCueMask = 0x03;
  f.tracks[0].hotCueSeconds[1] = 2.0f;
  f.publish();
  r = f.written(id);
  EXPECT_EQ(countType(r, 0x30, fragments + 1), 1u);
  EXPECT_EQ(f.log.count("CDJ HID CDJ-3000 hot cues republished deck 1: mask 03"), 1u);

  // Re-analysed: a new waveform object with the same id uploads everything again.
  const size_t before = f.written(id).size();
  // The copy has the same contents; the new pointer alone marks the track as changed. Replacing
  // the waveform object therefore costs a full upload, so callers should keep it while nothing has
  // changed.
  f.tracks[0].waveform = std::make_shared<Waveform>(*f.tracks[0].waveform);
  f.publish();
  EXPECT_EQ(f.written(id).size(), before + fragments);

  // Unloaded: nothing is sent; the player keeps the last texts.
  f.snapshot.decks[0].state = 0;
  const size_t loaded = f.written(id).size();
  f.publish();
  EXPECT_EQ(countType(f.written(id), 0x22, loaded), 0u);
}

TEST(CdjHidSourcePublish, BrowseListsFollowPendingUploadsInTheSameFrame) {
  PublishFixture f;
  const HidDeviceId id = f.attach(test::cdj3000("A"));
  const HidDeviceId other = f.attach(test::cdj3000("B"));
  f.tracks[0] = trackData(5, 0, 0);
  f.load(0, 10.0);
  // The list is handed over before the frame, but it must wait until the track uploads of that
  // frame have gone out. The first argument is the deck, which is why player B receives nothing.
  f.source.publishBrowse(
      0, true, "Root",
      {{0, false, true, "Tracks"}, {1, false, false, "Set"}, {3, false, false, "History"}});
  f.publish();
  const auto r = f.written(id);
  ASSERT_GT(r.size(), 1u);
  const size_t browse = countType(r, 0x2A);
  EXPECT_GT(browse, 0u);
  // The last reports, as many as there are browse reports, must all be of type 0x2A. This proves
  // that no upload is mixed in with them or follows them.
  for (size_t i = r.size() - browse; i < r.size(); ++i) EXPECT_EQ(r[i][1], 0x2A) << i;
  EXPECT_EQ(countType(f.written(other), 0x2A), 0u) << "another deck's player";

  f.source.publishBrowse(0, true, "Root", {});
  // Closing the list before the next frame replaces the opened one, so the frame finds nothing to
  // send.
  f.source.publishBrowse(0, false, "", {});
  f.publish();
  EXPECT_EQ(countType(f.written(id), 0x2A), browse) << "a closed list is never sent";
}

TEST(CdjHidSourcePublish, TheProbeWritesTestPayloads) {
  PublishFixture f;
  const HidDeviceId id = f.attach(test::cdj3000("A", 0x01100000));
  // An unknown action is logged and writes nothing to the player.
  f.source.runWaveformProbe(7);
  EXPECT_EQ(f.log.count("CDJ HID unsupported waveform action 7"), 1u);
  EXPECT_EQ(f.written(id).size(), 0u);

  f.source.runWaveformProbe(1);
  const auto r = f.written(id);
  ASSERT_EQ(r.size(), 47u);
  EXPECT_EQ(r[0][1], 0x2C);
  // The body begins at byte 6 with its length, low byte first: 8C 0A is 0x0A8C = 2700. With these
  // two bytes the payload is 2702, which at 58 bytes a report needs 47 reports.
  EXPECT_EQ(r[0][6], 0x8C);
  EXPECT_EQ(r[0][7], 0x0A);
  EXPECT_EQ(f.log.count("CDJ HID sending one-shot type 2c clear overview probe (2700 body bytes, "
                        "prefix 8c 0a, 2702 HID payload bytes, 47 fragments)"),
            1u);
  // Resending needs a decoded waveform, and no track has been published here, so the action ends
  // with a log line.
  f.source.runWaveformProbe(0);
  EXPECT_EQ(f.log.count("CDJ HID overview resend needs a decoded waveform on deck 1"), 1u);
}

TEST(CdjHidSourcePublish, ARealRekordboxTrackReachesACdj3000) {
  const auto root = test::testdataDir() / "rekordbox-small/stick/PIONEER/USBANLZ";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "real rekordbox files absent: " << root;
  CdjHidTrackData track;
  // Takes the first track that has beats: the beat grid comes from the .DAT file and the waveform
  // from its companion. Directory order is not fixed, so the expected counts below are worked out
  // from the track that was found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".DAT") continue;
    const AnlzAnalysis dat = readAnlzFile(entry.path().string(), true);
    if (dat.beatGrid.beats.empty()) continue;
    const AnlzAnalysis ext = readAnlzFile(anlzExtPath(entry.path().string()), true);
    auto waveform = std::make_shared<Waveform>();
    waveform->columns = ext.waveform;
    waveform->columnsPerSecond = ext.columnsPerSecond;
    track.trackId = 1;
    track.waveform = waveform;
    track.beatGrid = dat.beatGrid.beats;
    break;
  }
  ASSERT_TRUE(track.waveform) << "no analysed track with a beat grid under " << root;
  PublishFixture f;
  const HidDeviceId id = f.attach(test::cdj3000("A"));
  f.tracks[0] = track;
  f.load(0, 0.0, false);
  f.publish();
  const auto r = f.written(id);
  // The beat count is sent in two bytes, so a grid is cut at 65535 beats.
  const size_t beats = std::min<size_t>(track.beatGrid.size(), 65535);
  // Two bytes of count, then four for each beat: one for its place in the bar and three for its
  // time. The waveform below takes four bytes and then two for each column.
  EXPECT_EQ(countType(r, 0x2F), cdjFragmentCount(2 + 4 * beats));
  EXPECT_EQ(countType(r, 0x2E), cdjFragmentCount(4 + 2 * track.waveform->columns.size()));
  EXPECT_EQ(countType(r, 0x2C), cdjFragmentCount(kCdjOverviewBytes));
  // The first beat as sent: its place in the bar and its time in milliseconds.
  for (const auto& report : r) {
    // Looks for the first fragment of the beat grid, since that is the one holding the count and
    // the first beat.
    if (report[1] != 0x2F || report[3] != 0 || report[2] != 1) continue;
    const Beat& first = track.beatGrid.front();
    EXPECT_EQ(report[6] | report[7] << 8, static_cast<int>(beats));
    EXPECT_EQ(report[8], first.beatInBar);
    // Milliseconds in three bytes, low byte first: 1.5 s is 1500 = 0x0005DC and is sent as DC 05
    // 00.
    EXPECT_EQ(report[9] | report[10] << 8 | report[11] << 16, std::llround(first.seconds * 1000.0));
  }
}

}  // namespace
}  // namespace zel
