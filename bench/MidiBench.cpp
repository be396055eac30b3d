// MIDI input: one message through parser, sink and log on the read thread,
// and the latency from a peer's JACK MIDI event to the sink through a dummy
// server at 256-frame periods (should stay within one period plus 1 ms).

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "controllers/midi/AlsaMidiSource.h"
#include "controllers/midi/MidiInput.h"
#include "platform/midi/JackMidiSystem.h"
#include "tests/support/JackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times two ways into a MidiInput sink: direct feed() calls, and JACK traffic from a second
// client. For latency, the benchmark thread raises LatencyPeer's `due`, the peer's process
// callback stamps the time and writes a note, and the sink stamps its arrival. The benchmark
// thread waits for that stamp and reports the difference; atomics carry the values between
// threads.
void BM_MidiInputFeed(benchmark::State& state) {
  auto input = std::make_unique<zel::MidiInput>();
  uint64_t sunk = 0;
  input->setSink([&sunk](int32_t, const zel::MidiMessage&) { ++sunk; });
  input->open(0, "bench");
  const uint8_t note[] = {0x90, 60, 100};
  zel::MidiLogEntry drained[256];
  int64_t fed = 0;
  for (auto _ : state) {
    input->feed(0, note, sizeof note, 0);
    if (++fed % 200 == 0) {
      state.PauseTiming();
      input->drainLog(drained, 256);
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(sunk);
}
BENCHMARK(BM_MidiInputFeed);

// Writes one note on in the cycle after `due` is set, and notes that cycle's time.
struct LatencyPeer {
  jack_client_t* client = nullptr;
  jack_port_t* out = nullptr;
  std::atomic<bool> due{false};
  std::atomic<int64_t> sentNanos{0};

  static int process(jack_nframes_t frames, void* self) {
    auto* peer = static_cast<LatencyPeer*>(self);
    void* buffer = jack_port_get_buffer(peer->out, frames);
    jack_midi_clear_buffer(buffer);
    // exchange() takes the request and clears it in one step, so one `due` gives one note however
    // many cycles follow.
    if (peer->due.exchange(false)) {
      const uint8_t note[] = {0x90, 60, 100};
      peer->sentNanos = Clock::now().time_since_epoch().count();
      jack_midi_event_write(buffer, 0, note, sizeof note);
    }
    return 0;
  }
};

void BM_MidiJackLatency(benchmark::State& state) {
  zel::test::JackServer server({48000, 256, 2, 2});
  if (!server.running()) {
    state.SkipWithError(server.failure().c_str());
    return;
  }
  LatencyPeer peer;
  jack_status_t status{};
  peer.client = jack_client_open("bench-peer", JackNoStartServer, &status);
  peer.out = jack_port_register(peer.client, "Bench (capture)", JACK_DEFAULT_MIDI_TYPE,
                                JackPortIsOutput, 0);
  jack_set_process_callback(peer.client, &LatencyPeer::process, &peer);
  // process() uses `out` from its first cycle, so the port is registered before activation.
  jack_activate(peer.client);
  auto input = std::make_unique<zel::MidiInput>();
  std::atomic<int64_t> arrivedNanos{0};
  input->setSink([&](int32_t, const zel::MidiMessage&) {
    arrivedNanos = Clock::now().time_since_epoch().count();
  });
  zel::AlsaMidiSource source(std::make_shared<zel::platform::JackMidiSystem>());
  if (!source.start(*input) || source.connected() != 1) {
    state.SkipWithError("the peer's port did not connect");
  }
  for (auto _ : state) {
    // The range loop can go on after SkipWithError, so this check leaves the remaining passes
    // empty.
    if (!state.error_occurred()) {
      // Cleared before `due` is raised; the other way round, a quick arrival could be wiped and
      // the note counted as lost.
      arrivedNanos = 0;
      peer.due = true;
      const auto deadline = Clock::now() + std::chrono::seconds(1);
      while (arrivedNanos == 0 && Clock::now() < deadline) std::this_thread::yield();
      if (arrivedNanos == 0) {
        state.SkipWithError("a note was lost");
        continue;
      }
      // Nanoseconds to seconds: one period, 256 / 48000, is about 5,333,000 ns, or 0.00533 s.
      state.SetIterationTime(static_cast<double>(arrivedNanos - peer.sentNanos) * 1e-9);
    }
  }
  source.stop();
  // The process callback holds a pointer to the local `peer`, so the client closes before this
  // function returns.
  jack_client_close(peer.client);
}
BENCHMARK(BM_MidiJackLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
