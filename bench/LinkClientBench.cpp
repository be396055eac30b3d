// What a native surface spends reading the server: an 8-deck state parse (it
// reads 30 a second; aim under 20 us) and the QR matrix of a three-address link.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "link/LinkClientReaders.h"
#include "link/LinkWriters.h"
#include "link/PairingLinks.h"
#include "link/QrMatrix.h"

namespace {

// The state text comes from the server's own writer, so the parser is timed on the form it meets
// in use, with every deck filled in. Text and link are both made once before their loops, which
// leaves only the parse and the matrix in the measured time.
std::string eightDeckState() {
  zel::EngineSnapshot snapshot;
  snapshot.sessionBpm = 126.5f;
  std::array<zel::LinkDeckInfo, 8> info{};
  for (int i = 0; i < 8; ++i) {
    zel::DeckSnapshot& deck = snapshot.decks[static_cast<size_t>(i)];
    deck.state = 2;
    deck.playhead = 1234567.25 + i;
    deck.lengthFrames = 14400000;
    deck.bpm = 126.5f;
    deck.beatPosition = 301.123456;
    deck.hasBeatgrid = true;
    // All eight bits are set to match the eight cue times below; keep the two in step.
    deck.hotCueMask = 0xFF;
    deck.hotCueSeconds = {1.1f, 2.2f, 3.3f, 4.4f, 5.5f, 6.6f, 7.7f, 8.8f};
    deck.stemsAvailable = true;
    info[static_cast<size_t>(i)] = {"Track title " + std::to_string(i), 100 + i, 48000.0, 30000, 6.0};
  }
  return zel::writeLinkState(snapshot, 8, "Night session", info.data(), 8, 48000.0, 0, 255);
}

void BM_ParseLinkStateEightDecks(benchmark::State& state) {
  const std::string text = eightDeckState();
  // One LinkState serves every iteration, so each parse after the first writes over a filled
  // state, as a surface reading repeatedly would.
  zel::LinkState parsed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::parseLinkState(text, parsed));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLinkStateEightDecks);

void BM_QrMatrixOfThreeAddressLink(benchmark::State& state) {
  // A QR code grows with its text, so three addresses cost more than a link with one.
  const std::string link = zel::linkSurfaceLink({"192.168.1.20", "10.0.0.7", "172.16.4.9"}, 17999, "4821");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::makeQrMatrix(link));
  }
}
BENCHMARK(BM_QrMatrixOfThreeAddressLink);

}  // namespace
