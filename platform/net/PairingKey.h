#pragma once

// The long pairing key that a QR link carries beside the short code: 128
// random bits from the system's cryptographic source, too many to guess, so
// a link holding it pairs without the code and no guessing throttle applies
// to it. A secret: never logged, never written to disk. Any thread.

#include <string>
#include <string_view>

namespace zel {

inline constexpr size_t kPairingKeyCharacters = 32;

// 32 lowercase hexadecimal characters; empty when the system gives no randomness.
std::string makePairingKey();
// 32 lowercase hexadecimal characters.
bool isPairingKey(std::string_view text);
// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace zel
