/*
 * Checks how a deck's state becomes a CDJ status and how that status reaches the device. The first
 * tests call deriveCdjStatus frame by frame with explicit times and a CdjSmoothing that remembers
 * the last position, then extrapolateCdjStatus, which moves a publication on between frames. The
 * stream tests publish to a CdjStatusStream and count the writes made from its serial queue, on a
 * fake clock except in the threaded test. Calls within a test build on each other, so their order
 * and times matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "controllers/cdj/CdjStatusStream.h"
#include "support/AllocationCounter.h"
#include "support/CapturedLog.h"
#include "support/SharedClock.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000.0;

// Keeps the last report and counts writes; allocates nothing.
class CountingDevice final : public platform::HidDevice {
 public:
  // Counts the call whatever status it returns, so a failing write raises the count too. The copy
  // is cut to the size of last, or a longer report would run past the array.
  platform::HidStatus write(const uint8_t* report, size_t length) override {
    std::copy_n(report, std::min(length, last.size()), last.begin());
    ++writes;
    return status.load();
  }
  void close() override {}
  CdjReport last{};
  // Atomic because the threaded test polls the count while the queue's timer is writing. last is a
  // plain array, so read it only when no write can be running.
  std::atomic<size_t> writes{0};
  std::atomic<platform::HidStatus> status{platform::kHidOk};
};

DeckSnapshot playing(double seconds) {
  DeckSnapshot d;
  d.state = 2;
  d.playhead = seconds * kRate;
  d.lengthFrames = static_cast<int64_t>(300 * kRate);
  d.bpm = 120.0f;
  return d;
}

TEST(CdjStatus, DerivedFromTheSnapshot) {
  EngineSnapshot e;
  e.sessionBpm = 126.0f;
  e.quantise = true;
  e.beatJumpBeats = 8;
  CdjSmoothing s;

  DeckSnapshot d = playing(10.0);
  d.userRate = 1.05;
  d.mainCue = 12.0 * kRate;
  d.loopInSeconds = 4.0f;
  d.loopOutSeconds = 8.0f;
  CdjStatusPublication p = deriveCdjStatus(e, d, {1, 0.0, kRate}, 100.0, s);
  EXPECT_TRUE(p.status.loaded && p.status.playing && p.status.quantise);
  EXPECT_EQ(p.status.beatJumpBeats, 8);
  EXPECT_DOUBLE_EQ(p.status.position, 10.0);
  EXPECT_DOUBLE_EQ(p.status.duration, 300.0);
  EXPECT_DOUBLE_EQ(p.status.bpm, 126.0) << "120 x 1.05";
  // Cue distance is counted at the track's own tempo, not the pitched one: 12 s - 10 s = 2 s, and
  // 2 x 120 / 60 = 4 beats. The 4 s loop gives 8 the same way.
  EXPECT_DOUBLE_EQ(p.status.cueBeats, 4.0);
  EXPECT_TRUE(p.status.hasCueBeats);
  EXPECT_DOUBLE_EQ(p.status.loopBeats, 8.0);
  EXPECT_DOUBLE_EQ(p.positionRate, 1.0);

  // A synced follower with a grid shows the session tempo.
  d.syncEnabled = true;
  d.hasBeatgrid = true;
  EXPECT_FLOAT_EQ(deriveCdjStatus(e, d, {1, 0.0, kRate}, 100.1, s).status.bpm, 126.0f);
  d.isSyncMaster = true;
  EXPECT_DOUBLE_EQ(deriveCdjStatus(e, d, {1, 0.0, kRate}, 100.2, s).status.bpm, 126.0);
  d.isSyncMaster = false;
  // Sync is still on here, but with neither a grid nor a deck tempo the 124 passed in with the
  // track is shown, not the session's 126.
  d.hasBeatgrid = false;
  d.bpm = 0.0f;
  d.userRate = 1.0;
  EXPECT_DOUBLE_EQ(deriveCdjStatus(e, d, {1, 124.0, kRate}, 100.3, s).status.bpm, 124.0)
      << "no grid: the track's tempo";

  // Without a sample rate no times are shown and smoothing starts over.
  const CdjStatusPublication none = deriveCdjStatus(e, d, {1, 0.0, 0.0}, 100.4, s);
  EXPECT_EQ(none.status.position, 0.0);
  EXPECT_EQ(none.status.duration, 0.0);
  EXPECT_EQ(none.positionRate, 0.0);
  EXPECT_FALSE(none.status.hasCueBeats);
  EXPECT_FALSE(s.valid);
}

// (frame time, raw playhead) -> shown position, frame after frame at 16 ms.
TEST(CdjStatus, PlayheadSmoothing) {
  struct Frame {
    double at;
    double playhead;  // seconds
    double shown;     // seconds
    const char* what;
  };
  const double f = 1.0 / kRate;
  // One CdjSmoothing runs through the rows, so each starts from the position shown before it and
  // none can be moved alone. In the fifth, 11.048 + 0.016 = 11.064 is predicted and the playhead
  // says 11.044; 2 % of 20 ms would be 0.4 ms, so the cap of 0.25 ms applies, which is 12 frames
  // at 48 kHz.
  const Frame frames[] = {
      {1.000, 10.000, 10.000, "first frame: raw"},
      {1.016, 10.000, 10.016, "playhead not moved yet: predicted"},
      {1.032, 10.032, 10.032, "on time"},
      {1.048, 11.048, 11.048, "a 1 s beat jump is taken at once"},
      {1.064, 11.044, 11.064 - 12 * f, "a 20 ms lag: 2 % of it, at most 0.25 ms a frame"},
      {2.000, 12.000, 12.000, "a long gap predicts 50 ms at most, so it snaps"},
  };
  EngineSnapshot e;
  CdjSmoothing s;
  for (const auto& fr : frames) {
    const auto p = deriveCdjStatus(e, playing(fr.playhead), {1, 0.0, kRate}, fr.at, s);
    EXPECT_NEAR(p.status.position, fr.shown, 1e-9) << fr.what;
  }
  // A 10 ms lag is absorbed by 2 % (0.2 ms) a frame.
  const auto p = deriveCdjStatus(e, playing(12.016 - 0.010), {1, 0.0, kRate}, 2.016, s);
  // Continues from the last row: 12.000 + 0.016 is predicted, and 0.2 ms less is 12.0158.
  EXPECT_NEAR(p.status.position, 12.016 - 0.02 * 0.010, 1e-9);
}

TEST(CdjStatus, LoopJumpsJoggingAndTrackChangesTakeTheRawPlayhead) {
  EngineSnapshot e;
  CdjSmoothing s;
  DeckSnapshot d = playing(7.99);
  d.looping = true;
  deriveCdjStatus(e, d, {1, 0.0, kRate}, 1.0, s);
  d.playhead = 4.006 * kRate;
  EXPECT_NEAR(deriveCdjStatus(e, d, {1, 0.0, kRate}, 1.016, s).status.position, 4.006, 1e-9);

  d.jogging = true;
  d.playhead = 4.5 * kRate;
  const auto jog = deriveCdjStatus(e, d, {1, 0.0, kRate}, 1.032, s);
  EXPECT_DOUBLE_EQ(jog.status.position, 4.5);
  EXPECT_EQ(jog.positionRate, 0.0);

  d.jogging = false;
  d.looping = false;
  // Only 10 ms from the last shown 4.5, a gap small enough to be smoothed, so seeing exactly 4.51
  // proves that the history was dropped.
  d.playhead = 4.51 * kRate;
  EXPECT_DOUBLE_EQ(deriveCdjStatus(e, d, {2, 0.0, kRate}, 1.048, s).status.position, 4.51)
      << "another track";
  d.reverse = true;
  const auto back = deriveCdjStatus(e, d, {2, 0.0, kRate}, 1.064, s);
  EXPECT_DOUBLE_EQ(back.positionRate, -1.0);
  // The playhead has not moved since the last call, so the position is predicted, now backwards.
  EXPECT_NEAR(back.status.position, 4.51 - 0.016, 1e-9);
}

TEST(CdjStatus, ExtrapolationWrapsLoopsAndStaysInTheTrack) {
  struct Case {
    double position;
    double rate;
    bool looping;
    double elapsed;
    double shown;
  };
  // The rows share a loop from 4.0 to 8.0, and wrapping shifts by its 4 s length: 7.99 + 0.016 =
  // 8.006 becomes 4.006, and 4.01 - 0.036 = 3.974 becomes 7.974. The start belongs to the loop, so
  // 4.0 stays.
  const Case cases[] = {
      {10.0, 1.0, false, 0.008, 10.008},   // a tick
      {10.0, 1.0, false, 3.0, 11.0},       // a 3 s frame gap moves 1 s at most
      {10.0, 1.0, false, -1.0, 10.0},      // a clock going back moves nothing
      {7.99, 1.0, true, 0.016, 4.006},     // past the loop's end
      {4.01, -1.0, true, 0.036, 7.974},    // backwards past its start
      {4.01, -1.0, true, 0.01, 4.0},       // exactly on its start
      {299.99, 1.0, false, 0.5, 300.0},    // clamped to the duration
  };
  for (const auto& c : cases) {
    CdjStatusPublication p;
    p.status.position = c.position;
    p.status.duration = 300.0;
    p.status.looping = c.looping;
    p.positionRate = c.rate;
    p.loopIn = 4.0;
    p.loopOut = 8.0;
    EXPECT_NEAR(extrapolateCdjStatus(p, c.elapsed).position, c.shown, 1e-9)
        << c.position << " + " << c.elapsed;
  }
  CdjStatusPublication slip;
  slip.status.slipPosition = 299.8;
  slip.slipRate = 1.0;
  slip.status.duration = 300.0;
  EXPECT_DOUBLE_EQ(extrapolateCdjStatus(slip, 0.5).slipPosition, 300.0);
  // A duration of 0 gives no end to clamp to, so 299.8 + 0.5 may pass 300. A negative slip
  // position, below, is not moved at all.
  slip.status.duration = 0.0;
  EXPECT_DOUBLE_EQ(extrapolateCdjStatus(slip, 0.5).slipPosition, 300.3);
  slip.status.slipPosition = -1.0;
  EXPECT_DOUBLE_EQ(extrapolateCdjStatus(slip, 0.5).slipPosition, -1.0);
}

// Members are built in the order declared: queue takes its time from clock, and stream takes
// queue, device and result, so those must come first.
struct StreamFixture {
  test::SharedClock clock;
  platform::SerialQueue queue{"test.cdj-status", clock.function()};
  std::shared_ptr<CountingDevice> device = std::make_shared<CountingDevice>();
  std::shared_ptr<std::atomic<int32_t>> result = std::make_shared<std::atomic<int32_t>>(0);
  std::shared_ptr<CdjStatusStream> stream =
      std::make_shared<CdjStatusStream>(queue, device, result, "CDJ-3000");

  double now() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
  void step(std::chrono::milliseconds by) {
    clock.advance(by);
    queue.drain();
  }
};

TEST(CdjStatusStream, PausedAndStoppedStreamsWriteNothing) {
  StreamFixture f;
  CdjStatusPublication p;
  p.status.loaded = true;
  f.stream->publish(kCdj3000, p, true, f.now());
  EXPECT_TRUE(f.stream->timerArmed());
  f.step(8ms);
  EXPECT_EQ(f.device->writes.load(), 1u);
  f.stream->pause();
  f.step(16ms);
  EXPECT_EQ(f.device->writes.load(), 1u);
  // A paused stream starts writing again at the next publish, with no separate resume call.
  f.stream->publish(kCdj3000, p, true, f.now());
  f.step(8ms);
  EXPECT_EQ(f.device->writes.load(), 2u);
  f.stream->stop();
  EXPECT_FALSE(f.stream->timerArmed());
  f.step(80ms);
  EXPECT_EQ(f.device->writes.load(), 2u);
}

TEST(CdjStatusStream, TheTickAllocatesNothing) {
  StreamFixture f;
  CdjStatusPublication p;
  p.status.loaded = true;
  p.status.playing = true;
  p.positionRate = 1.0;
  f.stream->publish(kCdj3000, p, true, f.now());
  f.stream->stop();
  f.stream->publish(kCdj3000, p, true, f.now());
  f.device->status = 5;  // the failure line is logged outside the count
  // Called directly: the clock stands still and the queue is not drained in this test.
  f.stream->tick();
  f.device->status = platform::kHidOk;
  test::AllocationCounter counter;
  for (int i = 0; i < 10; ++i) f.stream->tick();
  EXPECT_EQ(counter.count(), 0u);
}

TEST(CdjStatusStreamThreaded, PublishesRaceTheRealTimer) {
  test::CapturedLog log;
  platform::SerialQueue queue("test.cdj-status");
  auto device = std::make_shared<CountingDevice>();
  auto stream = std::make_shared<CdjStatusStream>(
      queue, device, std::make_shared<std::atomic<int32_t>>(0), "CDJ-3000");
  CdjStatusPublication p;
  p.status.loaded = true;
  p.status.playing = true;
  p.positionRate = 1.0;
  const auto start = std::chrono::steady_clock::now();
  // Each frame sleeps at least 1 ms, so a stalled stream gets two seconds or more and then fails
  // the count check instead of hanging the test.
  for (int frame = 0; device->writes < 20 && frame < 2000; ++frame) {
    p.status.position = frame * 0.001;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    stream->publish(kCdj3000, p, frame % 7 != 0, now);
    // Pauses on the first frame and every 50th after it; unless the next publish restarts the
    // writes, the count stops growing.
    if (frame % 50 == 0) stream->pause();
    std::this_thread::sleep_for(1ms);
  }
  stream->stop();
  queue.drain();
  EXPECT_GE(device->writes.load(), 20u) << std::chrono::duration<double>(
                                               std::chrono::steady_clock::now() - start)
                                               .count();
}

}  // namespace
}  // namespace zel
