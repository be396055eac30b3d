/*
 * Drives a LinkClient over real loopback sockets and checks what it reports. A scripted host on
 * its own thread answers the upgrade and the hello with chosen bytes, which brings about each
 * failure at a known step. A fixture then runs a LinkServer whose sinks record what arrives, so
 * commands, leases and published state are followed from one end to the other. Results cross
 * threads, so these tests poll with waitFor instead of expecting them at once.
 */
#include "link/LinkClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestPeers.h"
#include "link/LinkServer.h"
#include "link/WebSocketFrames.h"

namespace zel::test {
namespace {

// Leaves the payload unmasked, as a server must; in WebSocket the client masks its frames. The
// string is built from iterators, so zero bytes in the frame are kept.
std::string frameBytes(uint8_t opcode, const std::string& payload) {
  std::vector<uint8_t> frame;
  encodeWebSocketFrame(opcode, payload.data(), payload.size(), frame);
  return std::string(frame.begin(), frame.end());
}

// A loopback server that answers one client with a script: reply(key) is
// sent after the request head, then `after` once the hello frame arrived.
class ScriptedHost {
 public:
  // The port stays 0, so the system picks a free one and getsockname reads it back. The socket
  // listens before the thread starts, so a client may connect as soon as the constructor returns:
  // the connection waits in the backlog until serve accepts it.
  ScriptedHost(std::function<std::string(const std::string& key)> reply, std::string after, bool hangUp = false)
      : reply_(std::move(reply)), after_(std::move(after)), hangUp_(hangUp) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listen_, 1);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses listen_ for its poll and accept, so the join comes before the close. The waits
  // in serve have time limits, so the join returns even if no client connects or one never leaves.
  ~ScriptedHost() {
    thread_.join();
    close(listen_);
  }
  uint32_t port() const { return port_; }

 private:
  // Adds bytes to text until done() holds, eight seconds pass or the peer closes. Polling in steps
  // of 50 ms lets the deadline be checked while nothing arrives. Bytes beyond what done() asked
  // for stay in text for the next call.
  bool readUntil(int fd, std::string& text, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!done() && std::chrono::steady_clock::now() < end) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
    return done();
  }
  void serve() {
    pollfd entry{listen_, POLLIN, 0};
    if (poll(&entry, 1, 5000) <= 0) return;
    const int fd = accept(listen_, nullptr, nullptr);
    std::string text;
    if (readUntil(fd, text, [&] { return text.find("\r\n\r\n") != std::string::npos; })) {
      const size_t at = text.find("Sec-WebSocket-Key: ");
      // 19 is the length of "Sec-WebSocket-Key: ", and 24 is the length of a 16-byte key in
      // base64: six groups of four characters.
      const std::string key = at == std::string::npos ? "" : text.substr(at + 19, 24);
      // Drops the head with its blank line but keeps what follows, since the hello may have come
      // in the same read.
      text.erase(0, text.find("\r\n\r\n") + 4);
      const std::string reply = reply_(key);
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      // The hello: a masked text frame of at least 6 + 2 bytes.
      if (readUntil(fd, text, [&] { return text.size() >= 8; })) {
        // Hanging up ends the connection without a close frame, so the client has to notice the
        // end of the stream itself.
        if (hangUp_) {
          shutdown(fd, SHUT_RDWR);
        } else {
          send(fd, after_.data(), after_.size(), MSG_NOSIGNAL);
        }
      }
      // Holds the socket open. Closing it at once would make the silence case look like a closed
      // socket instead of a host that did not pair.
      readUntil(fd, text, [] { return false; });  // until the client leaves
    }
    close(fd);
  }

  std::function<std::string(const std::string&)> reply_;
  std::string after_;
  bool hangUp_;
  int listen_ = -1;
  uint32_t port_ = 0;
  std::thread thread_;
};

// Computes the accept value from the key the client sent, so the handshake passes and a case can
// fail at a later step.
std::string upgradeReply(const std::string& key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         webSocketAccept(key) + "\r\n\r\n";
}

TEST(LinkClientThreaded, ConnectFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    std::string after;
    bool hangUp;
    const char* error;
  };
  // The same two bytes give two errors: sent along with the head they spoil the handshake, sent
  // after the hello they are a malformed frame. 0xF1 has the three reserved bits set, which
  // WebSocket forbids unless an extension was agreed. Their length is passed because a C string
  // would end at the zero byte. A right accept header does not make up for a wrong one before it,
  // and a state message does not count as pairing.
  const std::vector<Case> cases = {
      {"no 101", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); }, "", false,
       "the host did not accept a Link surface"},
      {"wrong accept",
       [](const std::string&) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
       },
       "", false, "the host did not accept a Link surface"},
      {"first accept header wins",
       [](const std::string& key) {
         return "HTTP/1.1 101 x\r\nsec-websocket-accept: nope\r\nSec-WebSocket-Accept: " + webSocketAccept(key) +
                "\r\n\r\n";
       },
       "", false, "the host did not accept a Link surface"},
      {"garbage after the head",
       [](const std::string& key) { return upgradeReply(key) + std::string("\xF1\x00", 2); }, "", false,
       "the host sent a malformed Link handshake"},
      {"denied", upgradeReply, frameBytes(kWebSocketText, R"({"t":"denied"})"), false, "pairing code refused"},
      {"close frame", upgradeReply, frameBytes(kWebSocketClose, ""), false, "the host closed the Link socket"},
      {"peer close", upgradeReply, "", true, "the host closed the Link socket"},
      {"malformed frame", upgradeReply, std::string("\xF1\x00", 2), false, "the host sent a malformed Link frame"},
      {"silence", upgradeReply, frameBytes(kWebSocketText, R"({"t":"state"})"), false, "the host did not pair"},
  };
  for (const Case& c : cases) {
    ScriptedHost host(c.reply, c.after, c.hangUp);
    // Declared after the host, so it is destroyed before the host's destructor waits for its
    // thread.
    LinkClient client;
    EXPECT_FALSE(client.connect({{"127.0.0.1"}, host.port(), "1234", 2000})) << c.name;
    EXPECT_EQ(client.lastError(), c.error) << c.name;
    EXPECT_FALSE(client.paired()) << c.name;
  }

  struct Refusal {
    LinkClient::Config config;
    const char* error;
  };
  // No host is started for these. 12a4 holds a letter and 123 is a digit short; port 0 and an
  // empty address list share one error.
  const std::vector<Refusal> refusals = {
      {{{"127.0.0.1"}, 17999, "12a4", 2000}, "pairing code must be four digits"},
      {{{"127.0.0.1"}, 17999, "123", 2000}, "pairing code must be four digits"},
      {{{"127.0.0.1"}, 0, "1234", 2000}, "bad engine address"},
      {{{}, 17999, "1234", 2000}, "bad engine address"},
      {{{"studio.local", "127.0.0.2"}, 1, "1234", 500}, "could not reach the host"},
  };
  for (const Refusal& r : refusals) {
    LinkClient client;
    EXPECT_FALSE(client.connect(r.config));
    EXPECT_EQ(client.lastError(), r.error);
  }
}

TEST(LinkClientThreaded, AcceptHeaderCaseAndSpacesAreTolerated) {
  // The accept header is found whatever its case, with a tab and blanks around its value, and
  // after a line that has no colon. The reply offers the jog lease alone, so the client itself
  // turns down a cue lease.
  ScriptedHost host(
      [](const std::string& key) {
        return "HTTP/1.1 101 Switching Protocols\r\nX-Other: 1\r\nno colon here\r\nSEC-WEBSOCKET-ACCEPT: \t" +
               webSocketAccept(key) + " \t\r\n\r\n";
      },
      frameBytes(kWebSocketText, R"({"t":"paired","jogLease":1})"));
  LinkClient client;
  ASSERT_TRUE(client.connect({{"127.0.0.1"}, host.port(), "1234", 2000})) << client.lastError();
  EXPECT_TRUE(client.paired());
  EXPECT_FALSE(client.beginCueLease(0, 1, 1, 1));  // not offered
  client.disconnect();
}

// The real server with recording sinks.
class LinkClientWithServerThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sinks lock because the server can call them from another thread while the test looks at
    // the lists. They return true to accept what they are given.
    server.setIntentSink([this](const LinkIntent& intent) {
      const std::lock_guard lock(mutex);
      intents.push_back(intent);
    });
    server.setCueLeaseSink([this](const LinkCueLease& lease) {
      const std::lock_guard lock(mutex);
      cues.push_back(lease);
      return true;
    });
    server.setJogLeaseSink([this](const LinkJogLease& lease) {
      const std::lock_guard lock(mutex);
      jogs.push_back(lease);
      return true;
    });
    server.setTempoControlSinks(
        [this](const LinkTempoControl& control) {
          const std::lock_guard lock(mutex);
          tempos.push_back(control);
          return true;
        },
        [](int, uint64_t) {});
    LinkConfig config;
    // Port 0 lets the system choose, so test runs don't collide; the tests ask boundPort() for the
    // number.
    config.port = 0;
    config.pairingCode = "4821";
    ASSERT_TRUE(server.start(config, {}));
  }
  // Members are destroyed in reverse order, so the lists and the mutex would go before the server.
  // It is stopped here, while its sinks can still use them.
  void TearDown() override { server.stop(); }

  // Takes the lock for one look at the size, so waitFor can poll a list that a sink is filling.
  template <typename T>
  size_t count(const std::vector<T>& list) {
    const std::lock_guard lock(mutex);
    return list.size();
  }

  LinkServer server;
  std::mutex mutex;
  std::vector<LinkIntent> intents;
  std::vector<LinkCueLease> cues;
  std::vector<LinkJogLease> jogs;
  std::vector<LinkTempoControl> tempos;
};

TEST_F(LinkClientWithServerThreaded, PairsSendsReadsAndEndsLeasesOnDisconnect) {
  LinkClient client;
  ASSERT_TRUE(client.connect({{"127.0.0.2", "127.0.0.1"}, static_cast<uint32_t>(server.boundPort()), "4821", 500}))
      << client.lastError();

  EXPECT_TRUE(client.sendCommand(3, 1, 0));
  ASSERT_TRUE(waitFor([&] { return count(intents) == 1; }));
  EXPECT_EQ(intents[0].kind, 3);
  EXPECT_EQ(intents[0].deck, 1);

  EXPECT_TRUE(client.pick(0, 2));
  EXPECT_TRUE(client.load(44, 1));
  // Track id 0 and deck 16, one past the last, are turned down by the client and send nothing.
  // select also needs a browse with actions set, while pick and load above went through without
  // one.
  EXPECT_FALSE(client.load(0, 1));
  EXPECT_FALSE(client.pick(0, 16));
  EXPECT_FALSE(client.select(1, 0));  // no browse with actions yet
  LinkBrowse browse;
  browse.actions = true;
  server.publishBrowse(browse);
  ASSERT_TRUE(waitFor([&] {
    LinkBrowse got;
    return client.browse(got) && got.actions;
  }));
  EXPECT_TRUE(client.select(1, 0));
  std::vector<LinkBrowseAction> actions;
  // Actions are gathered over several polls, as they may not arrive together. The three are the
  // pick, the load and the select, in the order sent, so index 1 is the load of track 44.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& a : server.takeBrowseActions()) actions.push_back(a);
    return actions.size() == 3;
  }));
  EXPECT_EQ(actions[1].trackId, 44);

  EngineSnapshot snapshot;
  snapshot.decks[0].state = 2;
  snapshot.decks[0].playhead = 48000;
  LinkDeckInfo info[1] = {{"One", 7, 48000.0, 0, 0.0}};
  server.publishState(snapshot, 1, "Night", info, 1, 48000.0, 0, 1);
  const std::vector<WaveformColumn> columns(30, WaveformColumn{9, 1, 2, 3});
  server.publishWaveform(0, 7, 1, columns.data(), columns.size(), 150);
  LinkState state;
  ASSERT_TRUE(waitFor([&] { return client.state(state) && client.waveform(0, 1) != nullptr; }));
  EXPECT_EQ(state.info[0].title, "One");
  // The deck is playing, so its playhead may already have moved past the 48000 that was published.
  EXPECT_GE(state.snapshot.decks[0].playhead, 48000);
  EXPECT_EQ(client.waveformTrackId(0, 1), 7u);
  EXPECT_EQ(client.waveform(0, 1)->columns.size(), 30u);
  EXPECT_EQ(client.focusDeck(), 0);

  // Leases: generations only rise on one connection.
  ASSERT_TRUE(client.beginCueLease(0, 7, 1, 7));
  EXPECT_FALSE(client.beginCueLease(0, 7, 1, 5));
  EXPECT_TRUE(client.renewCueLease(7));
  ASSERT_TRUE(client.beginJogLease(0, 7, 1, 3, true));
  EXPECT_FALSE(client.sendJogSample(3, 4.5));
  EXPECT_FALSE(client.sendJogSample(3, std::nan("")));
  EXPECT_TRUE(client.sendJogSample(3, 0.5));
  TempoControlSample sample;
  sample.reset = true;
  sample.rate = 1.5;
  // A begin whose sample has reset set is refused; the same sample without it is accepted. The
  // refusal does not use up generation 2.
  EXPECT_FALSE(client.beginTempoControl(0, 7, 1, 2, sample));
  sample.reset = false;
  ASSERT_TRUE(client.beginTempoControl(0, 7, 1, 2, sample));
  EXPECT_TRUE(client.isTempoControlActive(2));
  EXPECT_FALSE(client.sendTempoSample(2, 1, sample));  // not above the begin's 1
  EXPECT_TRUE(client.sendTempoSample(2, 2, sample));
  // Two entries for each kind: begin and renew for the cue, begin and one sample for the jog and
  // the tempo. Waiting for them here makes sure the leases have reached the server before the
  // connection goes.
  ASSERT_TRUE(waitFor([&] { return count(cues) >= 2 && count(jogs) >= 2 && count(tempos) >= 2; }));

  client.disconnect();
  // The client sent no end itself before disconnecting, yet the last entry of each list must
  // become one, so no lease outlives its connection.
  ASSERT_TRUE(waitFor([&] {
    const std::lock_guard lock(mutex);
    return !cues.empty() && cues.back().kind == CUE_LEASE_END && !jogs.empty() &&
           jogs.back().kind == JOG_LEASE_END && !tempos.empty() && tempos.back().kind == TEMPO_CONTROL_END;
  }));
  EXPECT_FALSE(client.state(state));

  // A new connection starts its generations again.
  ASSERT_TRUE(client.connect({{"127.0.0.1"}, static_cast<uint32_t>(server.boundPort()), "4821", 500}));
  // Generation 5 was refused after 7 on the first connection and is fine on a fresh one.
  EXPECT_TRUE(client.beginCueLease(0, 7, 1, 5));
  client.disconnect();
}

TEST_F(LinkClientWithServerThreaded, WrongCodeIsRefused) {
  LinkClient client;
  EXPECT_FALSE(client.connect({{"127.0.0.1"}, static_cast<uint32_t>(server.boundPort()), "0000", 500}));
  EXPECT_EQ(client.lastError(), "pairing code refused");
}

// An independent WebSocket implementation checks our handshake and masking.
TEST(LinkClientThreaded, InteroperatesWithPythonWebsockets) {
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  // The script prints the port, then the hello, then the command, and the test reads the lines in
  // that order. It flushes because output to a pipe is buffered, and the first fgets would
  // otherwise wait for the port. It must not contain a single quote, since the shell command wraps
  // it in those.
  const char* script = R"(
import asyncio, sys, websockets
async def handler(ws, *rest):
    hello = await ws.recv()
    await ws.send("{\"t\":\"paired\"}")
    command = await ws.recv()
    print(hello); print(command); sys.stdout.flush()
    await ws.close()
    finished.set()
async def main():
    global finished
    finished = asyncio.Event()
    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        print(server.sockets[0].getsockname()[1]); sys.stdout.flush()
        await asyncio.wait_for(finished.wait(), 10)
asyncio.run(main())
)";
  // The 12 seconds lie above the script's own limit of 10, so timeout steps in just when the
  // script fails to end by itself.
  const std::string command = std::string("timeout 12 /usr/bin/python3 -c '") + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  const auto port = static_cast<uint32_t>(std::stoul(line));
  LinkClient client;
  ASSERT_TRUE(client.connect({{"127.0.0.1"}, port, "4821", 2000})) << client.lastError();
  EXPECT_TRUE(client.sendCommand(17, 2, 0.5));
  std::string hello, sent;
  // A missing line leaves its string empty instead of ending the test, so the disconnect and
  // pclose below still run before the comparison fails.
  if (fgets(line, sizeof line, pipe) != nullptr) hello = line;
  if (fgets(line, sizeof line, pipe) != nullptr) sent = line;
  client.disconnect();
  pclose(pipe);
  // fgets keeps the line end, hence the newline in the expected text.
  EXPECT_EQ(hello, "{\"t\":\"hello\",\"pair\":\"4821\"}\n");
  EXPECT_EQ(sent, "{\"t\":\"cmd\",\"c\":17,\"d\":2,\"v\":0.5}\n");
}

}  // namespace
}  // namespace zel::test
