/*
 * Builds and reads the one-line share text, checking every part in both directions with the same
 * small helpers. Building drops unusable addresses and gives an empty text when nothing valid is
 * left. Reading peels the line from its end: the key first, then the code, then the port, and what
 * remains is the address list. No state is kept between calls.
 */
#include "library/share/ShareLocation.h"

#include <algorithm>
#include <charconv>

#include "platform/net/PairingKey.h"

namespace zel {
namespace {

constexpr std::string_view kScheme = "zelusb://";
constexpr std::string_view kKeyMark = "?key=";
constexpr size_t kShortestLocation = 19;

// True for an empty text too, so callers check the length themselves.
bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isShareCode(std::string_view code) {
  return code.size() == 4 && isDigits(code);
}

// At most five digits keep the sum at 99999 or less, so it cannot overflow before the range check.
// `port` is written only on success; "00080" is read as 80.
bool parsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5 || !isDigits(text)) return false;
  uint32_t value = 0;
  for (const char c : text) value = value * 10 + uint32_t(c - '0');
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string> usableOnly(const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(kept), isUsableIPv4);
  return kept;
}

}  // namespace

bool isUsableIPv4(const std::string& text) {
  int parts[4] = {};
  std::string_view rest = text;
  for (int i = 0; i < 4; ++i) {
    // The last round takes all that remains as its piece, so "1.2.3.4.5" leaves "4.5", which fails
    // the digit check.
    const size_t dot = i < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return false;
    const std::string_view piece = rest.substr(0, dot);
    // "010" is refused: some readers take a leading zero as octal.
    if (piece.empty() || piece.size() > 3 || !isDigits(piece)) return false;
    if (piece.size() > 1 && piece[0] == '0') return false;
    std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (parts[i] > 255) return false;
    rest.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  // 224 and above: multicast, reserved and the broadcast address, none a host.
  if (parts[0] == 0 || parts[0] == 127 || parts[0] >= 224) return false;
  return !(parts[0] == 169 && parts[1] == 254);
}

std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= text.size();) {
    // With no comma left, the end of the text stands in for one, and `start` then passes the size
    // and ends the loop. "a,,b" gives "a" and "b"; an empty text gives no parts.
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

std::string makeShareLocation(const std::vector<std::string>& addresses, uint16_t port,
                              const std::string& code, const std::string& key) {
  const std::vector<std::string> kept = usableOnly(addresses);
  // One bad address does not spoil the location, but a bad port, code or key does.
  if (port == 0 || !isShareCode(code) || kept.empty()) return {};
  if (!key.empty() && !isPairingKey(key)) return {};
  std::string location(kScheme);
  for (size_t i = 0; i < kept.size(); ++i) location += (i == 0 ? "" : ",") + kept[i];
  location += ":" + std::to_string(port) + "/" + code;
  return key.empty() ? location : location + std::string(kKeyMark) + key;
}

bool parseShareLocation(std::string_view text, std::vector<std::string>& addresses, uint16_t& port,
                        std::string& code, std::string* key) {
  addresses.clear();
  port = 0;
  code.clear();
  if (key != nullptr) key->clear();
  text = trimmed(text);
  std::string_view keyText;
  // The key is cut off first because the code must be the last thing in what remains. A malformed
  // key fails the whole text, even when the caller passed no `key` to receive it.
  if (const size_t mark = text.find(kKeyMark); mark != std::string_view::npos) {
    keyText = text.substr(mark + kKeyMark.size());
    if (!isPairingKey(keyText)) return false;
    text = text.substr(0, mark);
  }
  if (text.size() < kShortestLocation || !text.starts_with(kScheme)) return false;
  const std::string_view rest = text.substr(kScheme.size());
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || !isShareCode(rest.substr(slash + 1))) {
    return false;
  }
  const std::string_view hostAndPort = rest.substr(0, slash);
  const size_t colon = hostAndPort.rfind(':');
  uint16_t parsedPort = 0;
  if (colon == std::string_view::npos || colon == 0 ||
      !parsePort(hostAndPort.substr(colon + 1), parsedPort)) {
    return false;
  }
  std::vector<std::string> kept = usableOnly(splitCommaList(hostAndPort.substr(0, colon)));
  if (kept.empty()) return false;
  addresses = std::move(kept);
  port = parsedPort;
  code = std::string(rest.substr(slash + 1));
  if (key != nullptr) *key = std::string(keyText);
  return true;
}

}  // namespace zel
