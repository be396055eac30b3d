/*
 * Tests the text side of pairing: reading a link, writing one, the small checks on codes, IDs,
 * digests and addresses, and the making of tokens. The parser is tested with a table of links and
 * their exact sentences, and the writer by comparing its text and then parsing it again. Reading
 * is more lenient than writing: outer white space, repeated addresses and zeros before the port
 * are accepted, but a written link has none of them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sets/visual/VisualPairingLink.h"

namespace zel {
namespace {

constexpr const char* kAddressText =
    "The visual pairing link needs one to eight canonical IPv4 addresses.";
// The three escaped bytes are an en dash in UTF-8. The literal is split because a hex escape takes
// in all hex digits that follow, so "\x93" and "65535" would otherwise run together.
constexpr const char* kPortText =
    "The visual pairing port must be 1\xE2\x80\x93"
    "65535.";
constexpr const char* kCodeText =
    "The visual pairing code must contain exactly eight ASCII digits.";
constexpr const char* kMalformedText = "The visual pairing address or port is malformed.";

std::string addressList(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + ("10.0.0." + std::to_string(i));
  return list;
}

TEST(VisualPairingLinkTest, ParsesOrExplains) {
  struct Case {
    std::string text;
    std::string error;
    std::vector<std::string> addresses;
    uint16_t port;
  };
  // 12 characters of scheme, 234 digits and 11 for the port and code make 257, one over the limit.
  // The sentence shows that length is checked before the address, which is also bad.
  const std::string longLink = "zelvisual://" + std::string(234, '1') + ":1/12345678";
  // A repeated address is dropped and the first order kept. Port 65536 would become 0 in 16 bits
  // and the 20-digit port doesn't fit in 64, so neither may wrap into a valid number. A missing
  // port or code part is "malformed", while a present but wrong one gets its own sentence. The
  // last two cases pad a 31-character link with spaces: 31 + 226 = 257 is refused and 31 + 225 =
  // 256 accepted, so length is measured before trimming.
  const std::vector<Case> cases = {
      {"zelvisual://192.168.1.20:18002/12345678", "", {"192.168.1.20"}, 18002},
      {"  zelvisual://0.0.0.0:1/00000000\r\n", "", {"0.0.0.0"}, 1},
      {"zelvisual://" + addressList(8) + ":65535/12345678",
       "",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
        "10.0.0.8"},
       65535},
      {"zelvisual://10.0.0.1,10.0.0.2,10.0.0.1:018002/12345678",
       "",
       {"10.0.0.1", "10.0.0.2"},
       18002},
      {"zelvisual://" + addressList(9) + ":1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.1,\t10.0.0.2:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.1,,10.0.0.2:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.01:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.256:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.1.2:1/12345678", kAddressText, {}, 0},
      {"zelvisual://10.0.0.1:0/12345678", kPortText, {}, 0},
      {"zelvisual://10.0.0.1:65536/12345678", kPortText, {}, 0},
      {"zelvisual://10.0.0.1:99999999999999999999/12345678", kPortText, {}, 0},
      {"zelvisual://10.0.0.1:1a/12345678", kPortText, {}, 0},
      {"zelvisual://10.0.0.1:/12345678", kMalformedText, {}, 0},
      {"zelvisual://10.0.0.1/12345678", kMalformedText, {}, 0},
      {"zelvisual://10.0.0.1:1", kMalformedText, {}, 0},
      {"zelvisual://10.0.0.1:1/1234567", kCodeText, {}, 0},
      {"zelvisual://10.0.0.1:1/123456789", kCodeText, {}, 0},
      {"zelvisual://10.0.0.1:1/1234567a", kCodeText, {}, 0},
      {"ZELVISUAL://10.0.0.1:1/12345678", "Use a zelvisual:// visual pairing link.", {}, 0},
      {"http://10.0.0.1:1/12345678", "Use a zelvisual:// visual pairing link.", {}, 0},
      {"", "Use a zelvisual:// visual pairing link.", {}, 0},
      {longLink, "The visual pairing link is too long.", {}, 0},
      {"zelvisual://10.0.0.1:1/12345678" + std::string(226, ' '),
       "The visual pairing link is too long.",
       {},
       0},
      {"zelvisual://10.0.0.1:1/12345678" + std::string(225, ' '), "", {"10.0.0.1"}, 1},
  };
  ASSERT_EQ(longLink.size(), 257u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Recognisable values, so that a refused link that changed any field would show.
    VisualPairingLink link{{"untouched"}, 7, "x"};
    std::string error = "stale";
    const bool ok = parseVisualPairingLink(c.text, link, &error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(link.addresses, c.addresses);
      EXPECT_EQ(link.port, c.port);
    } else {
      EXPECT_EQ(link, (VisualPairingLink{{"untouched"}, 7, "x"}));
    }
  }
}

TEST(VisualPairingLinkTest, MakesLinksThatParseBack) {
  struct Case {
    std::vector<std::string> addresses;
    uint16_t port;
    std::string code;
    std::string link;
  };
  // An empty link is the writer's only sign of refusal: no address, port 0, a 7-digit code, a
  // zero-padded address or a ninth address.
  const std::vector<Case> cases = {
      {{"192.168.1.2"}, 18002, "00112233", "zelvisual://192.168.1.2:18002/00112233"},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.1"},
       5,
       "12345678",
       "zelvisual://10.0.0.1,10.0.0.2:5/12345678"},
      {{}, 18002, "12345678", ""},
      {{"10.0.0.1"}, 0, "12345678", ""},
      {{"10.0.0.1"}, 1, "1234567", ""},
      {{"10.0.0.01"}, 1, "12345678", ""},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
        "10.0.0.8", "10.0.0.9"},
       1,
       "12345678",
       ""},
  };
  for (const Case& c : cases) {
    const std::string link = makeVisualPairingLink(c.addresses, c.port, c.code);
    EXPECT_EQ(link, c.link);
    if (link.empty()) continue;
    VisualPairingLink parsed;
    ASSERT_TRUE(parseVisualPairingLink(link, parsed));
    // Addresses are not compared with the input, because the case with a repeated one comes back
    // shorter.
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.code, c.code);
  }
}

TEST(VisualPairingLinkTest, TextRules) {
  // This check allows 6 to 12 digits, wider than a link, which needs exactly eight. A code that
  // passes here can still be refused by makeVisualPairingLink.
  EXPECT_TRUE(isVisualPairingCode("123456"));
  EXPECT_TRUE(isVisualPairingCode("1234567"));
  EXPECT_TRUE(isVisualPairingCode("123456789012"));
  EXPECT_FALSE(isVisualPairingCode("12345"));
  EXPECT_FALSE(isVisualPairingCode("1234567890123"));
  // IDs take letters, digits, dot, hyphen and underscore, from 1 to 128 characters; digests must
  // be 64 hex digits in lower case.
  EXPECT_TRUE(isVisualId("a.b-c_D9"));
  EXPECT_TRUE(isVisualId(std::string(128, 'a')));
  EXPECT_FALSE(isVisualId(std::string(129, 'a')));
  EXPECT_FALSE(isVisualId(""));
  EXPECT_FALSE(isVisualId("a b"));
  EXPECT_TRUE(isSha256Hex(std::string(64, 'f')));
  EXPECT_FALSE(isSha256Hex(std::string(64, 'F')));
  EXPECT_FALSE(isSha256Hex(std::string(63, 'a')));
  EXPECT_TRUE(isCanonicalIpv4("255.255.255.255"));
  EXPECT_FALSE(isCanonicalIpv4("255.255.255.2555"));
}

TEST(VisualPairingLinkTest, TokensAreFreshHex) {
  std::set<std::string> tokens;
  for (int i = 0; i < 16; ++i) {
    const std::string token = makeVisualToken();
    EXPECT_EQ(token.size(), 32u);
    // Tokens must also satisfy the ID rule.
    EXPECT_TRUE(isVisualId(token));
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    tokens.insert(token);
  }
  // The set drops repeats, so 16 entries mean that all 16 tokens differ.
  EXPECT_EQ(tokens.size(), 16u);
}

}  // namespace
}  // namespace zel
