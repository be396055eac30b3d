// The VJ OSC bridge runs every display frame on the main thread; aim: one
// `update` with eight playing decks and every option on in under 5 us. Also
// one full 8192-byte bundle sent on loopback.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>

#include "sets/osc/OscSender.h"
#include "sets/osc/VjOscBridge.h"

namespace {

void BM_VjOscBridgeUpdate(benchmark::State& state) {
  zel::VjOscBridge::Config config;
  config.resyncOnBar = true;
  zel::VjOscBridge bridge(config);
  zel::EngineSnapshot snapshot;
  // Fills the first eight decks with tempos from 120 to 127 BPM and a length of 300 s at 48 kHz;
  // the others keep their defaults.
  for (size_t i = 0; i < 8; ++i) {
    zel::DeckSnapshot& deck = snapshot.decks[i];
    deck.state = 2;
    deck.hasBeatgrid = true;
    deck.bpm = 120.0f + float(i);
    deck.lengthFrames = 48000 * 300;
  }
  std::array<zel::OscMessage, 16> out{};
  double beat = 0.0;
  for (auto _ : state) {
    beat += 0.033;  // one display frame at 120 BPM
    for (size_t i = 0; i < 8; ++i) {
      // All eight decks follow one beat that moves each pass, so `update` is never timed on a
      // repeated snapshot.
      snapshot.decks[i].beatPosition = beat;
      // Beats into the current four-beat bar, from 0 up to but not including 4: beat 9.5 gives 9.5
      // - 8 = 1.5.
      snapshot.decks[i].barPhase = float(beat - 4.0 * std::floor(beat / 4.0));
      snapshot.decks[i].playhead = beat * 24000.0;
      snapshot.decks[i].filter = float(std::sin(beat));
    }
    snapshot.masterPeak = float(beat - std::floor(beat));
    benchmark::DoNotOptimize(bridge.update(snapshot, out.data(), int(out.size())));
  }
}
BENCHMARK(BM_VjOscBridgeUpdate);

void BM_OscSenderSendBundle(benchmark::State& state) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address still has port 0 here, so the system picks a free one; `getsockname` then writes
  // it back for the sender to open.
  bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size);
  zel::OscSender sender;
  if (!sender.open("127.0.0.1", ntohs(address.sin_port))) state.SkipWithError(sender.lastError());
  zel::OscMessage message;
  // A 500-character address pads to 504 bytes with its terminator, and the type tag and integer
  // add 4 each, making a 512-byte message.
  message.buildInt(("/" + std::string(499, 'x')).c_str(), 1);
  zel::OscBundle bundle;
  // Adds copies until the bundle refuses one, so the throughput below uses its actual `length`.
  while (bundle.add(message)) {
  }
  std::array<uint8_t, zel::OscBundle::kCapacity> drain{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(sender.sendBundle(bundle));
    // Emptying the receiver after each send keeps its socket buffer from filling, and the pause
    // leaves that out of the figure. `MSG_DONTWAIT` stops the loop from hanging if no datagram is
    // waiting.
    state.PauseTiming();
    recv(receiver, drain.data(), drain.size(), MSG_DONTWAIT);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bundle.length));
  close(receiver);
}
BENCHMARK(BM_OscSenderSendBundle);

}  // namespace
