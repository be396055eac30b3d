/*
 * Checks, reads and builds the text a receiver uses to reach a publisher, along with the small
 * text rules for ids, digests and codes. Reading trims the text, cuts it at the first colon and
 * slash after the prefix, and passes the pieces to the address, port and code checks. Building
 * goes the other way and reuses the address list parser, so both directions agree on what a valid
 * list is. The parsers write their results only once everything has passed. Nothing here keeps
 * state between calls.
 */
#include "sets/visual/VisualPairingLink.h"

#include <algorithm>
#include <random>

namespace zel {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isDigit);
}

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool isIpv4Part(std::string_view part) {
  // The three-digit bound comes before the arithmetic, so the value below cannot pass 999.
  if (part.empty() || part.size() > 3 || !allDigits(part)) return false;
  // "0" passes but "01" does not: one address has one spelling, which lets duplicates be found by
  // comparing text.
  if (part.size() > 1 && part[0] == '0') return false;
  int value = 0;
  for (char c : part) value = value * 10 + (c - '0');
  return value <= 255;
}

// Digit by digit, stopping as soon as the value passes 65535.
bool parsePort(std::string_view text, uint16_t& port) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    // The value was at most 65535 before this step, so it reaches 655359 at most and cannot wrap
    // in 32 bits.
    value = value * 10 + uint32_t(c - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool isCanonicalIpv4(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A leading, doubled or trailing dot gives an empty part and fails here, as does a fifth part.
    if (!isIpv4Part(part) || ++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool isVisualLinkCode(std::string_view text) {
  return text.size() == 8 && allDigits(text);
}

bool isVisualPairingCode(std::string_view text) {
  return text.size() >= 6 && text.size() <= 12 && allDigits(text);
}

bool isVisualId(std::string_view text) {
  if (text.empty() || text.size() > kMaxVisualIdBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return isDigit(c) || (c >= 'a' && c <= 'f');
         });
}

bool parseVisualAddressList(std::string_view text, std::vector<std::string>& addresses) {
  if (text.empty() || text.size() > kMaxVisualLinkBytes) return false;
  std::vector<std::string> list;
  size_t start = 0;
  size_t items = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // Repeated addresses count toward the limit too, because items are counted before duplicates
    // are dropped.
    if (++items > kMaxVisualLinkAddresses || !isCanonicalIpv4(item)) return false;
    if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  addresses = std::move(list);
  return true;
}

bool parseVisualPairingLink(std::string_view text, VisualPairingLink& link, std::string* error) {
  if (error) error->clear();
  // Measured before trimming, so surrounding whitespace counts toward the limit.
  if (text.size() > kMaxVisualLinkBytes) return fail(error, "The visual pairing link is too long.");
  text = trimmed(text);
  if (!text.starts_with(kVisualLinkPrefix)) {
    return fail(error, "Use a zelvisual:// visual pairing link.");
  }
  const size_t colon = text.find(':', kVisualLinkPrefix.size());
  const size_t slash = text.find('/', kVisualLinkPrefix.size());
  if (colon == text.npos || slash == text.npos || colon + 2 > slash) {
    return fail(error, "The visual pairing address or port is malformed.");
  }
  VisualPairingLink parsed;
  const size_t listStart = kVisualLinkPrefix.size();
  if (!parseVisualAddressList(text.substr(listStart, colon - listStart), parsed.addresses)) {
    return fail(error, "The visual pairing link needs one to eight canonical IPv4 addresses.");
  }
  if (!parsePort(text.substr(colon + 1, slash - colon - 1), parsed.port)) {
    return fail(error, "The visual pairing port must be 1–65535.");
  }
  // Takes everything after the slash, so trailing text such as a query makes the code check fail.
  parsed.code = std::string(text.substr(slash + 1));
  if (!isVisualLinkCode(parsed.code)) {
    return fail(error, "The visual pairing code must contain exactly eight ASCII digits.");
  }
  link = std::move(parsed);
  return true;
}

std::string makeVisualPairingLink(const std::vector<std::string>& addresses, uint16_t port,
                                  std::string_view code) {
  if (addresses.empty() || addresses.size() > kMaxVisualLinkAddresses || port == 0 ||
      !isVisualLinkCode(code) ||
      !std::all_of(addresses.begin(), addresses.end(),
                   [](const std::string& a) { return isCanonicalIpv4(a); })) {
    return {};
  }
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  std::vector<std::string> unique;
  // Joining and parsing again drops repeated addresses while keeping first-occurrence order.
  if (!parseVisualAddressList(joined, unique)) return {};
  std::string link(kVisualLinkPrefix);
  for (size_t i = 0; i < unique.size(); ++i) link += (i ? "," : "") + unique[i];
  link += ':' + std::to_string(port) + '/' + std::string(code);
  return link.size() > kMaxVisualLinkBytes ? std::string() : link;
}

std::string makeVisualToken() {
  constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token(32, '0');
  // Each character takes the low four bits of one draw, so 32 characters carry 128 bits.
  for (char& c : token) c = kHex[device() & 0xF];
  return token;
}

}  // namespace zel
