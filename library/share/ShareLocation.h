#pragma once

// The "zelusb://" text that names an engine's track share in one line: its
// usable IPv4 addresses, port and four-digit pairing code, and after "?key="
// the long key a mule may send in the code's place. Plain functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Empty when the port, the code, a key given or every address is unusable.
std::string makeShareLocation(const std::vector<std::string>& addresses, uint16_t port,
                              const std::string& code, const std::string& key = {});
// On failure every output is left empty (port 0). `key`, when given, gets the
// key or the empty text.
bool parseShareLocation(std::string_view text, std::vector<std::string>& addresses, uint16_t& port,
                        std::string& code, std::string* key = nullptr);
// Four decimal numbers 0..255 without leading zeros and nothing after them;
// no 0.x ("this network"), 127.x (loopback), 169.254.x (link-local) or 224
// and above (multicast, reserved, broadcast). The share locations and the
// Link pairing links both use it.
bool isUsableIPv4(const std::string& text);
// The parts between commas, in order, empty parts dropped, no trimming.
std::vector<std::string> splitCommaList(std::string_view text);

}  // namespace zel
