#pragma once

// The text a receiver is given to find and pair with a publisher,
// "zelvisual://<addresses>:<port>/<code>", and the text rules every visual
// link record shares. Plain functions; caller's thread, except
// `makeVisualToken`, which is safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr size_t kMaxVisualLinkBytes = 256;
inline constexpr size_t kMaxVisualLinkAddresses = 8;
inline constexpr size_t kMaxVisualIdBytes = 128;
inline constexpr std::string_view kVisualLinkPrefix = "zelvisual://";

struct VisualPairingLink {
  std::vector<std::string> addresses;  // 1-8 canonical IPv4, first occurrence order
  uint16_t port = 0;
  std::string code;  // eight ASCII digits
  bool operator==(const VisualPairingLink&) const = default;
};

// Fills `link` only on success; `error` is cleared on entry when given.
bool parseVisualPairingLink(std::string_view text, VisualPairingLink& link,
                            std::string* error = nullptr);
// The link text, or empty when an input is invalid or the link passes 256 bytes.
std::string makeVisualPairingLink(const std::vector<std::string>& addresses, uint16_t port,
                                  std::string_view code);
// A comma-separated list of 1-8 canonical addresses; later duplicates dropped.
bool parseVisualAddressList(std::string_view text, std::vector<std::string>& addresses);

bool isCanonicalIpv4(std::string_view text);
bool isVisualLinkCode(std::string_view text);     // exactly eight digits
bool isVisualPairingCode(std::string_view text);  // six to twelve digits
bool isVisualId(std::string_view text);           // 1-128 of [A-Za-z0-9._-]
bool isSha256Hex(std::string_view text);          // 64 lower-case hex digits

// 32 lower-case hex characters from the system's random device. Any thread.
std::string makeVisualToken();

}  // namespace zel
