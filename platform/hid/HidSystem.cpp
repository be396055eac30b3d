/*
 * Accepts a device as soon as one match fits; an empty list accepts none.
 */
#include "platform/hid/HidSystem.h"

namespace zel::platform {

bool hidMatches(const std::vector<HidMatch>& matches, uint32_t vendorId, uint32_t productId) {
  for (const HidMatch& m : matches) {
    if (m.vendorId == vendorId && (m.anyProduct || m.productId == productId)) return true;
  }
  return false;
}

}  // namespace zel::platform
