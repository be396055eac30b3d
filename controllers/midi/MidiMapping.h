#pragma once

// A device's bindings and their "zel-mapping 1" text, which the application
// stores per device and ships as preset files. Pure; the bridge calls it
// under its rig mutex.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/midi/MidiBinding.h"

namespace zel {

struct MidiMappingLoad {
  bool ok = false;
  std::string error;  // empty on success
  int32_t bindingsRead = 0;
  int32_t linesSkipped = 0;
};

struct MidiMapping {
  std::string device;    // empty when none
  int32_t channels = 2;  // decks the controller drives, 1-16
  std::vector<MidiBinding> bindings;

  // Overwrites the first binding with the same modifier that collides with
  // this one and drops every later such binding, or appends it; true when it
  // replaced. A control thus carries at most one binding per modifier mask.
  bool addOrReplace(const MidiBinding& binding);

  static std::string write(const MidiMapping& mapping);
  // Replaces `out` only when the read succeeds; bad lines are counted, not fatal.
  static MidiMappingLoad read(std::string_view text, MidiMapping& out);
};

}  // namespace zel
