// Any text through the mapping reader: whatever it reads writes a text that
// reads back to the same bindings (labels made one line, numbers at ten
// digits), so writing that again gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controllers/midi/MidiMapping.h"

namespace {

// What the writer keeps of a label: one line, without leading blanks.
std::string writtenLabel(std::string label) {
  for (char& c : label) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  label.erase(0, label.find_first_not_of(" \t"));
  return label;
}

bool sameControl(const zel::MidiBinding& a, const zel::MidiBinding& b) {
  return a.port == b.port && a.kind == b.kind && a.channel == b.channel && a.number == b.number &&
         a.action == b.action && a.slot == b.slot && a.mode == b.mode && a.relative == b.relative &&
         a.cc14 == b.cc14 && a.modifier == b.modifier && writtenLabel(a.label) == b.label;
}

bool sameBindings(const zel::MidiMapping& first, const zel::MidiMapping& second) {
  if (first.bindings.size() != second.bindings.size()) return false;
  for (size_t i = 0; i < first.bindings.size(); ++i) {
    if (!sameControl(first.bindings[i], second.bindings[i])) return false;
  }
  return true;
}

}  // namespace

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
  if (!again.ok || again.linesSkipped != 0 || !sameBindings(first, second)) std::abort();
  if (second.channels != first.channels || zel::MidiMapping::write(second) != text) std::abort();
  return 0;
}
