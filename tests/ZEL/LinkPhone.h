#pragma once

// A phone pairing with the Link server, for app tests: a native surface
// (zel::LinkClient), kept in a source of its own, away from Qt's emit macro.

#include <cstdint>
#include <string>

namespace zel::test {

// Whether a surface connects on loopback to `port` and pairs with `code`
// within ten seconds.
bool phonePairs(uint16_t port, const std::string& code);

}  // namespace zel::test
