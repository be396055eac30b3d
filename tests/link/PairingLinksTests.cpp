#include "link/PairingLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

TEST(PairingLinks, CodesAndAddresses) {
  struct CodeCase {
    const char* code;
    bool ok;
  };
  // A code is exactly four ASCII digits. The last row has four characters, but its full-width
  // digit takes three bytes in UTF-8, so the string is six bytes long and fails.
  for (const CodeCase& c : std::vector<CodeCase>{{"0000", true}, {"4821", true}, {"482", false},
                                                 {"48210", false}, {"48a1", false}, {"", false},
                                                 {"4８21", false}}) {
    EXPECT_EQ(isPairingCode(c.code), c.ok) << c.code;
  }
  struct AddressCase {
    const char* text;
    bool ok;
  };
  // The rows sit on both sides of the range edges: 223.x passes and 224.x fails, 169.253.x passes
  // and link-local 169.254.x fails. Octets with a leading zero are refused, since some readers
  // take them as octal and would reach another host. Spaces are not trimmed here, unlike around a
  // whole link in the parser.
  for (const AddressCase& c : std::vector<AddressCase>{{"192.168.1.20", true},
                                                       {"10.0.0.1", true},
                                                       {"169.253.1.1", true},
                                                       {"223.1.2.3", true},
                                                       {"255.255.255.255", false},
                                                       {"224.0.0.251", false},
                                                       {"239.1.1.1", false},
                                                       {"240.0.0.1", false},
                                                       {"010.0.0.1", false},
                                                       {"10.00.0.1", false},
                                                       {"10.0.0.01", false},
                                                       {"0.1.2.3", false},
                                                       {"127.0.0.1", false},
                                                       {"169.254.3.4", false},
                                                       {"192.168.1.256", false},
                                                       {"192.168.1", false},
                                                       {"192.168.1.2.3", false},
                                                       {"192.168.1.2 ", false},
                                                       {" 192.168.1.2", false},
                                                       {"192.168..2", false},
                                                       {"host.local", false},
                                                       {"1922.1.1.1", false},
                                                       {"", false}}) {
    EXPECT_EQ(isUsableIPv4(c.text), c.ok) << c.text;
  }
}

TEST(PairingLinks, BuildersRefuseBadPartsAndDropUnusableAddresses) {
  // Unusable addresses are dropped one by one and the rest keep their order, so four go in and two
  // come out. The link is empty once no address is left, as in the next two checks.
  EXPECT_EQ(linkSurfaceLink({"127.0.0.1", "169.254.9.9", "192.168.1.20", "10.0.0.7"}, 17999, "4821"),
            "zellink://192.168.1.20,10.0.0.7:17999/4821");
  EXPECT_EQ(linkSurfaceLink({"127.0.0.1", "169.254.9.9"}, 17999, "4821"), "");
  EXPECT_EQ(linkSurfaceLink({}, 17999, "4821"), "");
  EXPECT_EQ(linkPageLink("192.168.1.20", 17999, "4821"), "http://192.168.1.20:17999/?pair=4821");
  EXPECT_EQ(linkPageLink("127.0.0.1", 17999, "4821"), "");
  EXPECT_EQ(linkPageLink("studio.local", 17999, "4821"), "");
  // These are the values just outside the valid ports 1 to 65535, plus a negative one.
  for (int port : {0, 65536, -1}) {
    EXPECT_EQ(linkPageLink("192.168.1.20", port, "4821"), "") << port;
    EXPECT_EQ(linkSurfaceLink({"192.168.1.20"}, port, "4821"), "") << port;
  }
  for (const char* code : {"482", "48210", "48a1"}) {
    EXPECT_EQ(linkPageLink("192.168.1.20", 17999, code), "") << code;
    EXPECT_EQ(linkSurfaceLink({"192.168.1.20"}, 17999, code), "") << code;
  }
  // The QR key rides after "#", where a browser never sends it to the server.
  const std::string key(32, 'a');
  EXPECT_EQ(linkPageLink("192.168.1.20", 17999, "4821", key),
            "http://192.168.1.20:17999/?pair=4821#key=" + key);
  // The accepted key is 32 characters long. Lengths 31 and 33, upper case and a smuggled extra
  // parameter each empty the whole link, rather than giving a link without its key.
  for (const std::string& bad : {key.substr(1), key + "a", std::string(32, 'A'), key + "&x=1"}) {
    EXPECT_EQ(linkPageLink("192.168.1.20", 17999, "4821", bad), "") << bad;
  }
}

TEST(PairingLinks, ReaderTable) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> addresses;
    int port;
    std::string code;
  };
  // Accepted rows show what the parser forgives: outer whitespace, an empty item between commas,
  // and unusable addresses next to a usable one. In "?x=pair=1&pair=4821&pair=9999" the first
  // parameter is named x, so its value is passed over, and the first real pair wins with 4821.
  // Text after "#" is not searched for a code. A page link needs an explicit port and no path
  // beyond "/".
  const std::vector<Case> cases = {
      {"zellink://127.0.0.1,169.254.1.1,192.168.1.20:17999/4821", true, {"192.168.1.20"}, 17999, "4821"},
      {"zellink://127.0.0.1,169.254.1.1:17999/4821", false, {}, 0, ""},
      {"  zellink://10.0.0.2,,10.0.0.3:1/0007\r\n", true, {"10.0.0.2", "10.0.0.3"}, 1, "0007"},
      {"zellink://10.0.0.2:65535/0007", true, {"10.0.0.2"}, 65535, "0007"},
      {"zellink://10.0.0.2:65536/0007", false, {}, 0, ""},
      {"zellink://10.0.0.2:0/0007", false, {}, 0, ""},
      {"zellink://10.0.0.2:17999/007", false, {}, 0, ""},
      {"zellink://10.0.0.2:17999/00070", false, {}, 0, ""},
      {"zellink://10.0.0.2:17a99/0007", false, {}, 0, ""},
      {"zellink://studio:17999/0007", false, {}, 0, ""},
      {"http://192.168.1.20:17999/?pair=4821", true, {"192.168.1.20"}, 17999, "4821"},
      {"https://192.168.1.20:443?x=1&pair=4821#top", true, {"192.168.1.20"}, 443, "4821"},
      {"http://192.168.1.20:17999/?x=pair=1&pair=4821&pair=9999", true, {"192.168.1.20"}, 17999, "4821"},
      {"http://192.168.1.20:17999/?pair=4821#pair=1234", true, {"192.168.1.20"}, 17999, "4821"},
      {"http://192.168.1.20:17999/", false, {}, 0, ""},
      {"http://192.168.1.20:17999/#?pair=4821", false, {}, 0, ""},
      {"http://studio.local:17999/?pair=4821", false, {}, 0, ""},
      {"http://127.0.0.1:17999/?pair=4821", false, {}, 0, ""},
      {"http://192.168.1.20:17999/x/?pair=4821", false, {}, 0, ""},
      {"http://192.168.1.20/?pair=4821", false, {}, 0, ""},
      {"http://192.168.1.20:0/?pair=4821", false, {}, 0, ""},
      {"http://192.168.1.20:17999/?pair=482", false, {}, 0, ""},
      {"ftp://192.168.1.20:17999/?pair=4821", false, {}, 0, ""},
      {"", false, {}, 0, ""},
  };
  for (const Case& c : cases) {
    // The outputs start with leftovers, so a refused row passes only if the parser resets them to
    // an empty list, 0 and an empty code.
    std::vector<std::string> addresses{"stale"};
    int port = 9;
    std::string code = "stale";
    EXPECT_EQ(parsePairingLink(c.text, addresses, port, code), c.ok) << c.text;
    EXPECT_EQ(addresses, c.addresses) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(PairingLinks, BuiltLinksReadBack) {
  const std::vector<std::string> hosts{"192.168.1.20", "10.1.2.3"};
  std::vector<std::string> addresses;
  int port = 0;
  std::string code;
  ASSERT_TRUE(parsePairingLink(linkSurfaceLink(hosts, 1, "0000"), addresses, port, code));
  EXPECT_EQ(addresses, hosts);
  EXPECT_EQ(port, 1);
  EXPECT_EQ(code, "0000");
  // The outputs still hold the first link's values, so this also shows that addresses are replaced
  // and not appended to.
  ASSERT_TRUE(parsePairingLink(linkPageLink("10.1.2.3", 65535, "9999"), addresses, port, code));
  EXPECT_EQ(addresses, std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(port, 65535);
  EXPECT_EQ(code, "9999");
  // The parser has no output for the key; the check is that a "#key=" tail leaves the code
  // readable.
  ASSERT_TRUE(parsePairingLink(linkPageLink("10.1.2.3", 17999, "1234", std::string(32, 'f')),
                               addresses, port, code));
  EXPECT_EQ(code, "1234");
}

}  // namespace
}  // namespace zel
