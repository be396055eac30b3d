/*
 * Builds and reads the two link forms, with the same port, code and address checks in both
 * directions. Reading trims the text and tries the native form, then the page form. The outputs
 * are cleared between the tries because the native parser stores the port and code before it knows
 * whether an address is usable.
 */
#include "link/PairingLinks.h"

#include <algorithm>
#include <charconv>

#include "platform/net/PairingKey.h"

namespace zel {

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port written as digits only, 1..65535; 0 otherwise.
int readPort(std::string_view text) {
  // The digit check is needed because from_chars stops at the first other character and would read
  // "80x" as 80. Five digits fit an int, so "99999" parses and then fails the range, while "00080"
  // gives 80.
  if (!allDigits(text) || text.size() > 5) return 0;
  int port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port >= 1 && port <= 65535 ? port : 0;
}

bool validPort(int port) {
  return port >= 1 && port <= 65535;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The last position is inclusive, hence the + 1: in "  ab " the first is 2 and the last 3,
  // giving two characters.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void clear(std::vector<std::string>& addresses, int& port, std::string& code) {
  addresses.clear();
  port = 0;
  code.clear();
}

// Works from the right: the last slash starts the code and the last colon before it starts the
// port, which leaves the address list. In "a,b:9000/1234" the slash is at 8 and the colon at 3, so
// the port is the 4 characters from 4.
bool parseNative(std::string_view text, std::vector<std::string>& addresses, int& port,
                 std::string& code) {
  constexpr std::string_view kScheme = "zellink://";
  if (text.size() < 20 || !text.starts_with(kScheme)) return false;
  const std::string_view rest = text.substr(kScheme.size());
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  if (!isPairingCode(std::string(rest.substr(slash + 1)))) return false;
  const size_t colon = rest.rfind(':', slash);
  if (colon == std::string_view::npos || colon == 0) return false;
  port = readPort(rest.substr(colon + 1, slash - colon - 1));
  if (port == 0) return false;
  code = std::string(rest.substr(slash + 1));
  std::string_view list = rest.substr(0, colon);
  while (true) {
    const size_t comma = list.find(',');
    const std::string piece(list.substr(0, comma));
    // Empty pieces and unusable addresses are skipped, so one good address is enough for the link
    // to pass.
    if (!piece.empty() && isUsableIPv4(piece)) addresses.push_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return !addresses.empty();
}

// Returns the value of the first parameter that begins with "pair=": "a=1&pair=1234" gives "1234",
// and "repair=1234" does not match. Without one the result is empty, which the code check refuses.
std::string_view pairParameter(std::string_view query) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    if (parameter.starts_with("pair=")) return parameter.substr(5);
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

bool parsePage(std::string_view text, std::vector<std::string>& addresses, int& port,
               std::string& code) {
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else {
    return false;
  }
  // The fragment goes first; left in place, "#key=..." would count as part of the code and make it
  // fail.
  text = text.substr(0, text.find('#'));
  const size_t question = text.find('?');
  if (question == std::string_view::npos) return false;
  const std::string pair(pairParameter(text.substr(question + 1)));
  if (!isPairingCode(pair)) return false;
  std::string_view host = text.substr(0, question);
  const size_t slash = host.find('/');
  if (slash != std::string_view::npos) {
    // A lone slash is the one path accepted, so "a:80/x?pair=1234" is refused.
    if (slash + 1 != host.size()) return false;
    host.remove_suffix(1);
  }
  const size_t colon = host.rfind(':');
  // The port has to be written out; no default is taken from the scheme.
  if (colon == std::string_view::npos || colon == 0) return false;
  const int readPortValue = readPort(host.substr(colon + 1));
  const std::string address(host.substr(0, colon));
  if (readPortValue == 0 || !isUsableIPv4(address)) return false;
  addresses.push_back(address);
  port = readPortValue;
  code = pair;
  return true;
}

}  // namespace

bool isPairingCode(const std::string& code) {
  return code.size() == 4 && allDigits(code);
}

std::string linkSurfaceLink(const std::vector<std::string>& addresses, int port,
                            const std::string& code) {
  if (!validPort(port) || !isPairingCode(code)) return {};
  std::string list;
  for (const std::string& address : addresses) {
    // One unusable address is left out rather than spoiling the link; the result is empty when
    // none remains.
    if (!isUsableIPv4(address)) continue;
    if (!list.empty()) list += ',';
    list += address;
  }
  if (list.empty()) return {};
  return "zellink://" + list + ":" + std::to_string(port) + "/" + code;
}

std::string linkPageLink(const std::string& address, int port, const std::string& code,
                         const std::string& key) {
  if (!validPort(port) || !isPairingCode(code) || !isUsableIPv4(address)) return {};
  // A malformed key gives no link at all, instead of one that silently lacks its key.
  if (!key.empty() && !isPairingKey(key)) return {};
  const std::string link = "http://" + address + ":" + std::to_string(port) + "/?pair=" + code;
  return key.empty() ? link : link + "#key=" + key;
}

bool parsePairingLink(const std::string& text, std::vector<std::string>& addresses, int& port,
                      std::string& code) {
  clear(addresses, port, code);
  const std::string_view link = trimmed(text);
  if (parseNative(link, addresses, port, code)) return true;
  clear(addresses, port, code);
  if (parsePage(link, addresses, port, code)) return true;
  clear(addresses, port, code);
  return false;
}

}  // namespace zel
