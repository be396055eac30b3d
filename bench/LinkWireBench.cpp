// The Link's wire layer: a state text for 8 playing decks (aim under 10 us),
// a "cmd" parse (aim under 1 us) and the frame decoder's throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "link/LinkReaders.h"
#include "link/LinkWriters.h"
#include "link/WebSocketDecoder.h"
#include "link/WebSocketFrames.h"

namespace {

// Fills a snapshot and, through the reference, the per-deck info that the state writer takes
// beside it; the caller must keep that array alive while writing. The command and decoder
// benchmarks need neither and build their own input. In all three the input is ready before the
// loop, so only writing, parsing or decoding is timed.
zel::EngineSnapshot eightPlayingDecks(std::array<zel::LinkDeckInfo, 8>& info) {
  zel::EngineSnapshot snapshot;
  snapshot.sessionBpm = 126.5f;
  for (int i = 0; i < 8; ++i) {
    zel::DeckSnapshot& deck = snapshot.decks[static_cast<size_t>(i)];
    deck.state = 2;
    deck.playhead = 1234567.25 + i;
    deck.lengthFrames = 14400000;
    deck.rate = 1.0123456789;
    deck.bpm = 126.5f;
    deck.beatPosition = 301.123456;
    deck.barPhase = 1.123f;
    deck.hotCueMask = 0xFF;
    deck.hotCueSeconds = {1.1f, 2.2f, 3.3f, 4.4f, 5.5f, 6.6f, 7.7f, 8.8f};
    deck.stemsAvailable = true;
    deck.channelFader = 0.8f;
    info[static_cast<size_t>(i)].title = "Artist " + std::to_string(i) + " - A Long Track Title";
    info[static_cast<size_t>(i)].sampleRate = 44100;
  }
  return snapshot;
}

void BM_WriteLinkState(benchmark::State& state) {
  std::array<zel::LinkDeckInfo, 8> info;
  const zel::EngineSnapshot snapshot = eightPlayingDecks(info);
  // The text is made anew in each pass, so its bytes are summed as they come instead of multiplied
  // out at the end.
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text =
        zel::writeLinkState(snapshot, 8, "Session", info.data(), 8, 48000, 0, 255);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteLinkState);

void BM_ParseLinkCommand(benchmark::State& state) {
  const std::string text = R"({"t":"cmd","c":6,"d":2,"v":1.0125})";
  zel::LinkIntent intent;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel::parseLinkCommand(text, intent));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLinkCommand);

void BM_WebSocketDecoder(benchmark::State& state) {
  const auto payloadBytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> payload(payloadBytes, 0x42);
  // Whole frames are appended until the stream reaches 256 KiB, so it ends on a frame boundary and
  // the decoder, kept across iterations, starts each feed without a partial frame. With 4096-byte
  // payloads a frame takes 4104 bytes (8 of header and mask), giving 64 frames.
  while (stream.size() < 256 * 1024) {
    zel::encodeMaskedWebSocketFrame(zel::kWebSocketText, payload.data(), payload.size(),
                                    0x12345678u, stream);
  }
  zel::WebSocketDecoder decoder;
  std::vector<zel::WebSocketMessage> messages;
  for (auto _ : state) {
    // Without this the messages of every pass would pile up; clearing keeps the vector's capacity
    // for the next one.
    messages.clear();
    decoder.feed(stream.data(), stream.size(), messages);
    benchmark::DoNotOptimize(messages.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
// At 40 bytes the header work per frame dominates; 4096 needs the 16-bit extended length and
// spends its time on the payload.
BENCHMARK(BM_WebSocketDecoder)->Arg(40)->Arg(4096);

}  // namespace
