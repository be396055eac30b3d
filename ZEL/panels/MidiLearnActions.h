#pragma once

// What the MIDI panel's learn row offers: the actions a control can be bound
// to by learning (engine action names with the picker's labels), the binding
// modes, and the mode that picking an action selects. Constant data and one
// rule; no state.

#include <array>
#include <optional>
#include <string_view>

namespace zel {

struct MidiLearnAction {
  std::string_view id;     // the engine's action name
  std::string_view label;  // what the picker shows
};

inline constexpr size_t kMidiLearnActionCount = 67;

// In the picker's order.
const std::array<MidiLearnAction, kMidiLearnActionCount>& midiLearnActions();
// "trigger", "toggle", "momentary", "absolute", "relative".
const std::array<std::string_view, 5>& midiLearnModes();
// The mode picking `action` selects; none leaves the picked mode as it was.
std::optional<std::string_view> defaultLearnMode(std::string_view action);

}  // namespace zel
