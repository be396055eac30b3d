/*
 * Validates engine text as a whole before copying it.
 */
#include "bridge/BridgeString.h"

#include "engine/Utf8.h"

namespace zel {

std::string bridgeString(std::string_view bytes) {
  // A single malformed byte empties the entire result.
  return isValidUtf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace zel
