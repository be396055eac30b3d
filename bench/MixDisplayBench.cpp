// The engine's mix display thread at a busy mix: 60 state changes a second
// with 16 decks and one waveform change a second, formatted, copied and sent
// over loopback to a real mule display. Reported as the share of one core the
// display thread spends (its scheduler run time) and, as an upper bound, the
// whole process with the mule's reader and this publisher. Aim: under 1 %.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/share/UsbShareClient.h"
#include "library/share/UsbShareServer.h"
#include "link/MixDisplayReceiver.h"
#include "link/MixDisplaySender.h"

namespace {

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Nanoseconds on a core of the thread named `name`, from its schedstat.
double threadSeconds(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    double nanoseconds = 0;
    std::ifstream(task.path() / "schedstat") >> nanoseconds;
    return nanoseconds * 1e-9;
  }
  return 0;
}

zel::EngineSnapshot busyMix(int step) {
  zel::EngineSnapshot snapshot;
  for (int deck = 0; deck < zel::EngineSnapshot::kDeckCount; ++deck) {
    snapshot.decks[deck].state = 2;
    snapshot.decks[deck].rate = 1.0;
    snapshot.decks[deck].playhead = 48000.0 * deck + 800.0 * step;
    snapshot.decks[deck].bpm = 124.0;
  }
  return snapshot;
}

void BM_MixDisplayBusyMix(benchmark::State& state) {
  zel::MixDisplaySender sender;
  zel::UsbShareServer server;
  zel::UsbShareClient mule;
  zel::MixDisplayReceiver display(mule);
  server.setMixDisplay(&sender);
  if (!server.start({0, "4821", "engine", "Engine"}) ||
      !mule.connect({"127.0.0.1", server.port(), "4821", "mule", "Mule"}, {}) ||
      !server.waitForMule(2000) || !display.open() || !server.waitForMixDisplay(2000)) {
    state.SkipWithError("the mix display did not open");
    return;
  }
  const std::vector<zel::WaveformColumn> columns(150 * 300);  // five minutes
  int step = 0;
  double cpu = 0, displayCpu = 0, wall = 0;
  for (auto _ : state) {
    // One second of the mix per iteration.
    const double cpuStart = processSeconds();
    const double displayStart = threadSeconds("zel-mix-display");
    const auto wallStart = std::chrono::steady_clock::now();
    sender.publishWaveform(step % 16, step + 1, 0, columns.data(), columns.size(), 150.0);
    for (int frame = 0; frame < 60; ++frame, ++step) {
      sender.publishState(busyMix(step), 16, "Mix", nullptr, 0, 48000.0, 0, 0xFFFF);
      std::this_thread::sleep_until(wallStart + std::chrono::microseconds(16667 * (frame + 1)));
    }
    cpu += processSeconds() - cpuStart;
    displayCpu += threadSeconds("zel-mix-display") - displayStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  state.counters["display_core_percent"] = wall > 0 ? 100.0 * displayCpu / wall : 0.0;
  state.counters["process_core_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
}
BENCHMARK(BM_MixDisplayBusyMix)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
