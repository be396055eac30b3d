/*
 * Checks that the surface page is one complete HTML document without outside resources, and that
 * the link server delivers it byte for byte over a real socket.
 */
#include "link/SurfacePage.h"

#include <gtest/gtest.h>

#include <string>

#include "LinkTestPeers.h"

namespace zel::test {
namespace {

// Everything the page needs is inside it: no outside scripts, styles, fonts or images.
TEST(SurfacePage, IsOneSelfContainedDocument) {
  const std::string page = surfacePage();
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<title>ZEL surface</title>"), std::string::npos);
  // This is a plain substring search, so a URL inside a script string or a comment fails it too.
  for (const char* outside : {"<link", "src=\"", "src='", "url(", "@import", "http://", "https://"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(page.find("</html>"), std::string::npos);
}

TEST(SurfacePageThreaded, ServerHandsItOutUnchanged) {
  LinkServer server;
  LinkConfig config;
  // Port 0 lets the system choose a free port; boundPort() tells which one to connect to.
  config.port = 0;
  ASSERT_TRUE(server.start(config, [] { return surfacePage(); }));
  RawPeer peer(server.boundPort());
  ASSERT_TRUE(peer.sendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string reply;
  char buffer[16384];
  // The reply may arrive in pieces. Reading ends when the peer closes, on an error, or after three
  // seconds of silence.
  for (int reads = 0; reads < 1000; ++reads) {
    pollfd entry{peer.fd(), POLLIN, 0};
    if (poll(&entry, 1, 3000) <= 0) break;
    const ssize_t got = recv(peer.fd(), buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  server.stop();
  const size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(reply.substr(body + 4), surfacePage());
  EXPECT_NE(reply.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
}

}  // namespace
}  // namespace zel::test
