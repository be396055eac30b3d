/*
 * Feeds request heads as text to parseHttpRequest and checks the fields it fills in. The tests
 * tell three results apart: a finished head, a head still waiting for its blank line (true, with
 * complete false) and a malformed one (false). A caller reading from a socket can thus try again
 * with more bytes until the head is complete or refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/HttpRequest.h"

namespace zel {
namespace {

TEST(HttpRequestTest, UpgradeHeadWithMixedCaseAndBlanks) {
  // Header names match whatever their case, and blanks and tabs around values are dropped. The
  // upgrade value is lower-cased, but the key keeps its case, since base64 is case-sensitive.
  const std::string head =
      "GET /socket HTTP/1.1\r\n"
      "Host: 192.168.1.5:17999\r\n"
      "UpGrAdE:  WebSocket \t\r\n"
      "Connection: Upgrade\r\n"
      "SEC-WEBSOCKET-KEY: \t dGhlIHNhbXBsZSBub25jZQ== \r\n"
      "Origin: http://192.168.1.5:17999\r\n"
      "\r\n"
      "trailing bytes";
  HttpRequest request;
  ASSERT_TRUE(parseHttpRequest(head, request));
  EXPECT_TRUE(request.complete);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/socket");
  EXPECT_EQ(request.upgrade, "websocket");
  EXPECT_EQ(request.key, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(request.host, "192.168.1.5:17999");
  EXPECT_EQ(request.origin, "http://192.168.1.5:17999");
}

TEST(HttpRequestTest, HeadsInProgressMalformedAndOdd) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    bool complete;
    const char* upgrade;
  };
  const Case cases[] = {
      {"empty", "", true, false, ""},
      {"unfinished", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n", true, false, ""},
      {"request line only", "GET / HTTP/1.1\r\n\r\n", true, true, ""},
      {"one space", "GET /\r\n\r\n", false, false, ""},
      {"no space", "garbage\r\n\r\n", false, false, ""},
      {"line without colon skipped", "POST /x y\r\nnonsense\r\nUpgrade: a\r\n\r\n", true, true,
       "a"},
      {"repeated header overwrites", "GET / H\r\nUpgrade: a\r\nUpgrade: b\r\n\r\n", true, true,
       "b"},
      {"lower-cases only ASCII", "GET / H\r\nUpgrade: \xC3\x84X\r\n\r\n", true, true, "\xC3\x84x"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    EXPECT_EQ(parseHttpRequest(c.text, request), c.ok) << c.name;
    // The fields of a refused head are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(request.complete, c.complete) << c.name;
    EXPECT_EQ(request.upgrade, c.upgrade) << c.name;
  }
}

TEST(HttpRequestTest, EveryTruncationOfAHeadParsesOrWaits) {
  const std::string head = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n";
  // Stops one short of the full text, so even a head lacking just its last newline must wait, not
  // fail.
  for (size_t cut = 0; cut < head.size(); ++cut) {
    HttpRequest request;
    ASSERT_TRUE(parseHttpRequest(head.substr(0, cut), request)) << cut;
    EXPECT_FALSE(request.complete) << cut;
  }
}

}  // namespace
}  // namespace zel
