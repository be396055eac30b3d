// What a native surface reads from the network: state, browse, paired and
// cancel texts, waveform frames and pairing links. Each reader must refuse or
// give values within their ranges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/LinkClientReaders.h"
#include "link/PairingLinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zel::LinkState state;
  if (zel::parseLinkState(text, state)) {
    if (state.deckCount < 0 || state.deckCount > 16) __builtin_trap();
    state.advance(0.25);
  }
  zel::LinkBrowse browse;
  zel::parseLinkBrowse(text, browse);
  zel::pairedOffersCueLease(text);
  zel::pairedOffersJogLease(text);
  zel::pairedOffersTempoControl(text);
  uint32_t generation = 0;
  if (zel::parseLinkTempoCancel(text, generation) && generation == 0) __builtin_trap();

  int32_t deck = 0, track = 0, count = 0, kind = 0;
  float columnsPerSecond = 0;
  std::vector<uint32_t> columns;
  if (zel::parseLinkWaveFrame(data, size, deck, track, count, kind, columnsPerSecond, columns) &&
      (deck < 0 || deck > 15 || kind < 0 || kind > 1 || 20 + 4 * static_cast<size_t>(count) > size)) {
    __builtin_trap();
  }

  std::vector<std::string> addresses;
  int port = 0;
  std::string code;
  if (zel::parsePairingLink(text, addresses, port, code)) {
    if (addresses.empty() || port < 1 || port > 65535 || !zel::isPairingCode(code)) __builtin_trap();
    for (const std::string& address : addresses) {
      if (!zel::isUsableIPv4(address)) __builtin_trap();
    }
  }
  return 0;
}
