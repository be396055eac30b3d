// Text messages from a surface: every reader the server tries must accept
// only values within their ranges, or refuse.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/LinkReaders.h"

// Hands the same text to five readers in turn, each with its own output object, and looks at the
// fields only when a reader returns true. A refusal ends nothing: the next reader still gets the
// text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string code, key;
  if (zel::parseLinkHello(text, code, key) && (code.size() > 256 || key.size() > 256)) {
    __builtin_trap();
  }
  zel::LinkIntent intent;
  if (zel::parseLinkCommand(text, intent) &&
      (intent.kind < 3 || intent.kind > 61 || intent.deck < -1 || intent.deck > 15 ||
       !std::isfinite(intent.value))) {
    __builtin_trap();
  }
  zel::LinkBrowseAction action;
  if (zel::parseLinkBrowseAction(text, action) && (action.deck < 0 || action.deck > 15)) {
    __builtin_trap();
  }
  zel::LinkCueLeaseMessage cue;
  if (zel::parseLinkCueLease(text, cue) && (cue.generation == 0 || cue.deck > 15)) {
    __builtin_trap();
  }
  zel::LinkJogLeaseMessage jog;
  // Negating the comparison makes NaN trap too, since NaN fails every ordered comparison.
  if (zel::parseLinkJogLease(text, jog) && !(std::fabs(jog.value) <= 4.0)) __builtin_trap();
  for (const bool allowCancel : {false, true}) {
    zel::LinkTempoMessage tempo;
    // An accepted end or cancel may come without a valid sample; with other phases the sample must
    // be valid.
    if (zel::parseLinkTempoControl(text, tempo, allowCancel) && tempo.phase != "end" &&
        tempo.phase != "cancel" && !tempo.sample.isValid()) {
      __builtin_trap();
    }
  }
  return 0;
}
