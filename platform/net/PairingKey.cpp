/*
 * Makes, recognises and compares the key as text, 16 random bytes giving 32 characters.
 */
#include "platform/net/PairingKey.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace zel {

std::string makePairingKey() {
  std::array<uint8_t, kPairingKeyCharacters / 2> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // The call can be interrupted by a signal or give fewer bytes than asked, so the loop goes on
    // from `filled`.
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    filled += static_cast<size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (const uint8_t byte : bytes) {
    // High half first: 0xa7 becomes "a7".
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

bool isPairingKey(std::string_view text) {
  return text.size() == kPairingKeyCharacters && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  uint8_t difference = 0;
  // Gathers the differing bits of all byte pairs, with no early way out; only unequal lengths
  // return sooner.
  for (size_t i = 0; i < a.size(); ++i) difference |= uint8_t(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace zel
