// CDJ player screens: the 8 ms status tick (extrapolate, build, write to a
// virtual player; aim under 20 us), the real timer running for 10 s (125
// writes a second; the worst gap, aiming under 10 ms on an idle machine),
// and the upload sequence of a CDJ-3000 track with a six-minute waveform
// (queued within one display frame, 16 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjStatusStream.h"
#include "controllers/cdj/CdjTestReports.h"
#include "platform/hid/VirtualHidSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times its writes; keeps nothing, so a long run stays small.
class TimedDevice final : public zel::platform::HidDevice {
 public:
  // A gap needs an earlier write, so the first call only sets the starting time. Writes at 0, 8
  // and 17 ms leave a worst gap of 9 ms.
  zel::platform::HidStatus write(const uint8_t*, size_t) override {
    const auto now = Clock::now();
    if (writes > 0) worstGap = std::max(worstGap, now - last);
    last = now;
    ++writes;
    return zel::platform::kHidOk;
  }
  void close() override {}
  // These are plain fields without a lock: the benchmark reads them only after it has stopped the
  // stream and drained the queue.
  uint64_t writes = 0;
  Clock::time_point last;
  Clock::duration worstGap{};
};

// The position lies inside the loop, half a second before its end at a rate of 1.0, so a position
// extrapolated further than that has passed the loop out point.
zel::CdjStatusPublication playingStatus() {
  zel::CdjStatusPublication p;
  p.status.loaded = true;
  p.status.playing = true;
  p.status.position = 61.5;
  p.status.duration = 360.0;
  p.status.bpm = 128.0;
  p.status.looping = true;
  p.loopIn = 60.0;
  p.loopOut = 62.0;
  p.positionRate = 1.0;
  return p;
}

// Publication times are seconds on the steady clock, counted from that clock's own epoch, so they
// can be compared with each other but are not a time of day.
double seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void BM_CdjStatusTick(benchmark::State& state) {
  zel::platform::MainThreadQueue loop;
  zel::platform::VirtualHidSystem hid;
  zel::platform::HidStatus status = zel::platform::kHidOk;
  auto manager = hid.createManager(status);
  const auto id = hid.addDevice(zel::test::cdj3000("bench"));
  manager->open({}, loop, {});
  auto device = manager->openDevice(id, 64, status);
  // Declared before the stream, so the queue is destroyed after this function's handle to the
  // stream.
  zel::platform::SerialQueue queue("bench.cdj");
  auto stream = std::make_shared<zel::CdjStatusStream>(
      queue, device, std::make_shared<std::atomic<int32_t>>(0), "CDJ-3000");
  stream->publish(zel::kCdj3000, playingStatus(), true, seconds(Clock::now()));
  stream->stop();
  stream->publish(zel::kCdj3000, playingStatus(), true, seconds(Clock::now()));
  // Nothing is published inside the loop, so the ticks work from the same publication while the
  // time moves on.
  for (auto _ : state) stream->tick();
  stream->stop();
}
// The virtual player keeps every report: a bounded run.
BENCHMARK(BM_CdjStatusTick)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// The main thread publishes about every 16 ms, as a display would, while the stream writes on its
// own timer. Ten seconds therefore hold at most about 625 publications against some 1,250 writes
// at the intended rate.
void BM_CdjStatusTimerTenSeconds(benchmark::State& state) {
  for (auto _ : state) {
    zel::platform::SerialQueue queue("bench.cdj-timer");
    auto device = std::make_shared<TimedDevice>();
    auto stream = std::make_shared<zel::CdjStatusStream>(
        queue, device, std::make_shared<std::atomic<int32_t>>(0), "CDJ-3000");
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      stream->publish(zel::kCdj3000, playingStatus(), true, seconds(Clock::now()));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // Stop comes first and the drain second, so queued work is finished before the device's counts
    // are read. The elapsed time is taken after both and so covers the writes that were counted.
    stream->stop();
    queue.drain();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["writes_per_s"] = static_cast<double>(device->writes) / elapsed;
    state.counters["worst_gap_ms"] =
        std::chrono::duration<double, std::milli>(device->worstGap).count();
  }
}
// One pass already lasts ten seconds, and a further pass would overwrite the counters of the one
// before.
BENCHMARK(BM_CdjStatusTimerTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CdjUploadSixMinuteTrack(benchmark::State& state) {
  zel::platform::MainThreadQueue loop;
  zel::platform::VirtualHidSystem hid;
  zel::CdjHidSource source{hid, loop};
  hid.addDevice(zel::test::cdj3000("bench"));
  source.start([](int32_t, zel::CdjHidModel, const zel::CdjHidEvent&) {});
  // Lets the player's arrival be handled before the first publish, so that there is a player to
  // upload to.
  loop.runMainThreadTasks();
  zel::EngineSnapshot snapshot;
  snapshot.decks[0].state = 1;
  snapshot.decks[0].lengthFrames = 360 * 44100;
  std::array<double, 16> rates{};
  rates[0] = 44100.0;
  std::array<zel::CdjHidTrackData, 16> tracks{};
  auto waveform = std::make_shared<zel::Waveform>();
  // Six minutes at 150 columns a second: 360 * 150 = 54,000 columns.
  waveform->columns.assign(360 * 150, zel::WaveformColumn{20, 3, 5, 2});
  tracks[0].title = "Six minutes";
  tracks[0].beatGrid.assign(768, zel::Beat{0.5, 128.0, 1});
  for (auto _ : state) {
    state.PauseTiming();
    tracks[0].waveform = std::make_shared<zel::Waveform>(*waveform);  // a new track each time
    state.ResumeTiming();
    // The loop's tasks are not run between iterations, so this times the publish call alone, not
    // what it may leave for the loop.
    source.publish(snapshot, rates.data(), tracks.data());
  }
  source.stop();
}
BENCHMARK(BM_CdjUploadSixMinuteTrack)->Unit(benchmark::kMillisecond);

}  // namespace
