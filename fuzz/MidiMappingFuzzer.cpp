// Any text through the mapping reader: whatever it reads writes a text that
// reads back to the same mapping, so writing that again gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controllers/midi/MidiMapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::MidiMapping first;
  const zel::MidiMappingLoad load =
      zel::MidiMapping::read(std::string_view(reinterpret_cast<const char*>(data), size), first);
  if (!load.ok) {
    if (load.error.empty() || !first.bindings.empty()) std::abort();
    return 0;
  }
  if (load.bindingsRead < static_cast<int32_t>(first.bindings.size())) std::abort();
  const std::string text = zel::MidiMapping::write(first);
  zel::MidiMapping second;
  const zel::MidiMappingLoad again = zel::MidiMapping::read(text, second);
  if (!again.ok || again.linesSkipped != 0 || second.bindings.size() != first.bindings.size()) {
    std::abort();
  }
  if (second.channels != first.channels || zel::MidiMapping::write(second) != text) std::abort();
  return 0;
}
