// The Link server's own cost: its thread's CPU time with 8 paired loopback
// surfaces at 30 Hz, a changing 8-deck state every interval and a waveform
// publish every second (aim under 1 % of one core), and the time from a
// "cmd" leaving a surface to the intent sink (aim under 1 ms). The CPU time
// is taken over ten seconds, as a wake or two more or less moves a shorter
// window's figure, and every surface reads and answers pings, as a browser
// does, so none is dropped as silent nor piles up a backlog.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "link/LinkServer.h"
#include "tests/link/LinkTestPeers.h"

namespace {

using namespace std::chrono_literals;

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A command whose sink reads the server thread's CPU clock.
double serverCpuSeconds(zel::test::RawPeer& peer, std::atomic<double>& reported) {
  reported = -1.0;
  peer.sendText(R"({"t":"cmd","c":3,"d":0})");
  zel::test::waitFor([&] { return reported.load() >= 0.0; });
  return reported.load();
}

void BM_LinkServerThreadCpu(benchmark::State& state) {
  std::atomic<double> reported{-1.0};
  zel::LinkServer server;
  server.setIntentSink([&](const zel::LinkIntent&) { reported = threadCpuSeconds(); });
  zel::LinkConfig config;
  config.port = 0;
  if (!server.start(config, nullptr)) {
    state.SkipWithError("no loopback port");
    return;
  }
  std::vector<std::unique_ptr<zel::test::RawPeer>> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<zel::test::RawPeer>(server.boundPort()));
    peers.back()->upgrade();
  }
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    zel::WebSocketMessage message;
    while (reading) {
      for (const auto& peer : peers) peer->next(message, 1);
    }
  });
  std::vector<zel::WaveformColumn> wave(150 * 300, zel::WaveformColumn{20, 3, 4, 5});
  zel::EngineSnapshot snapshot;
  for (int d = 0; d < 8; ++d) snapshot.decks[static_cast<size_t>(d)].state = 2;
  for (auto _ : state) {
    const double cpuBefore = serverCpuSeconds(*peers[0], reported);
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 300; ++tick) {  // ten seconds at 30 Hz
      for (int d = 0; d < 8; ++d) snapshot.decks[static_cast<size_t>(d)].playhead += 1600;
      server.publishState(snapshot, 8, "bench", nullptr, 0, 48000, 0, 255);
      if (tick % 30 == 0) server.publishWaveform(tick / 30, 1, 0, wave.data(), wave.size(), 150);
      std::this_thread::sleep_for(33ms);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = serverCpuSeconds(*peers[0], reported) - cpuBefore;
    state.counters["server_cpu_percent"] = 100.0 * cpu / wall;
  }
  reading = false;
  reader.join();
  server.stop();
}
BENCHMARK(BM_LinkServerThreadCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinkCommandToSink(benchmark::State& state) {
  std::atomic<int> seen{0};
  zel::LinkServer server;
  server.setIntentSink([&](const zel::LinkIntent&) { ++seen; });
  zel::LinkConfig config;
  config.port = 0;
  if (!server.start(config, nullptr)) {
    state.SkipWithError("no loopback port");
    return;
  }
  zel::test::RawPeer peer(server.boundPort());
  peer.upgrade();
  for (auto _ : state) {
    const int before = seen.load();
    peer.sendText(R"({"t":"cmd","c":6,"d":1,"v":1.01})");
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (seen.load() == before && std::chrono::steady_clock::now() < deadline) {
    }
  }
  server.stop();
}
BENCHMARK(BM_LinkCommandToSink)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
