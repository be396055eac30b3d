// CDJ players: one layout B report through the source's owner-thread path
// (loop hop, parser, routing, sink; aim under 10 us), and the hop of a report
// from a reader thread to the sink while the owner drives its loop (median
// under 1 ms, so a platter feels direct).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "controllers/cdj/CdjHidSource.h"
#include "controllers/cdj/CdjTestReports.h"
#include "platform/hid/VirtualHidSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> report(bool playing) {
  std::vector<uint8_t> bytes(64, 0);
  bytes[1] = 0x20;
  bytes[2] = playing ? 0x80 : 0x00;
  bytes[25] = playing ? 0x10 : 0x00;  // the platter turns while playing
  bytes[4] = playing ? 0x60 : 0x00;
  return bytes;
}

struct Rig {
  zel::platform::MainThreadQueue loop;
  zel::platform::VirtualHidSystem hid;
  std::atomic<uint64_t> sunk{0};
  zel::CdjHidSource source{hid, loop};
  zel::platform::HidDeviceId id = 0;

  Rig() {
    id = hid.addDevice(zel::test::cdj3000("bench"));
    source.start([this](int32_t, zel::CdjHidModel, const zel::CdjHidEvent&) {
      sunk.fetch_add(1, std::memory_order_relaxed);
    });
    loop.runMainThreadTasks();
  }
};

void BM_CdjStatusReportToSink(benchmark::State& state) {
  Rig rig;
  const std::vector<uint8_t> reports[2] = {report(false), report(true)};
  size_t n = 0;
  for (auto _ : state) {
    rig.hid.playInput(rig.id, reports[++n % 2]);
    rig.loop.runMainThreadTasks();
  }
  benchmark::DoNotOptimize(rig.sunk.load());
}
BENCHMARK(BM_CdjStatusReportToSink);

void BM_CdjReportHopFromReaderThread(benchmark::State& state) {
  Rig rig;
  std::atomic<int64_t> sentAt{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> requested{0};
  std::thread reader([&] {
    uint64_t done = 0;
    while (!stop.load()) {
      if (requested.load() == done) {
        std::this_thread::yield();
        continue;
      }
      ++done;
      sentAt.store(Clock::now().time_since_epoch().count());
      rig.hid.playInput(rig.id, report(done % 2 == 1));
    }
  });
  for (auto _ : state) {
    const uint64_t before = rig.sunk.load();
    requested.fetch_add(1);
    while (rig.sunk.load() == before) rig.loop.runMainThreadTasks();
    const auto hop = Clock::now().time_since_epoch().count() - sentAt.load();
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(hop)).count());
  }
  stop.store(true);
  reader.join();
}
BENCHMARK(BM_CdjReportHopFromReaderThread)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
