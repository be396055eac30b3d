// One browse action from a surface: arbitrary JSON read as a pick, select or
// load is refused or comes out well formed, every number an exact integer
// within its range.

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/LinkReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zel::LinkBrowseAction action;
  if (!zel::parseLinkBrowseAction(text, action)) return 0;
  if (action.deck < 0 || action.deck > 15) __builtin_trap();
  switch (action.kind) {
    case zel::LinkBrowseAction::kLoad:
      if (action.trackId < 1) __builtin_trap();
      break;
    case zel::LinkBrowseAction::kPick:
    case zel::LinkBrowseAction::kSelect:
      if (action.index < 0) __builtin_trap();
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
