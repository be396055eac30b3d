/*
 * Runs a LinkServer on loopback sockets and checks what its clients receive and what its sinks are
 * told. A test installs sinks, starts the server, connects peers that upgrade and say hello, and
 * then waits in real time for a reply or a log line. Timeouts, pauses and leases follow a clock
 * that moves only when advanced, so a test first waits until the server has seen a message and
 * then moves the clock. Sinks write to a shared, locked log whose order is compared line by line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/leases/LeaseOwnerIds.h"
#include "link/LinkReaders.h"
#include "link/LinkServer.h"
#include "link/LinkWaveFrame.h"
#include "platform/net/InterfaceAddresses.h"
#include "support/ChildProcess.h"
#include "tests/link/LinkTestPeers.h"

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::RawPeer;
using test::waitFor;

// Everything the sinks were handed, in order, as short texts.
class SinkLog {
 public:
  // Sinks call this while the test thread may be reading, so both sides take the lock.
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy, which the caller can compare while sinks go on adding lines.
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // Takes no lock itself: lines() already does, and locking this mutex twice on one thread would
  // be an error.
  size_t size() { return lines().size(); }
  void clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Member order matters. server is built from clock.function(), so clock has to be declared first.
class LinkServerThreaded : public testing::Test {
 protected:
  // The sinks capture this fixture, and log and the two flags are destroyed before server because
  // they are declared after it. Stopping here ends the sink calls while those members still exist.
  void TearDown() override { server.stop(); }

  // Call this before start, since setters are refused while the server runs. The numbers in the
  // log lines are lease kinds, as the tests below show: cue leases begin, renew and end as 62, 63
  // and 64; jog leases begin, sample and end as 65, 67 and 68; tempo controls as 69, 70 and 71.
  void installSinks() {
    server.setIntentSink([this](const LinkIntent& i) {
      log.add("cmd " + std::to_string(i.kind) + " d" + std::to_string(i.deck));
    });
    // The returned flag is the engine side's answer. A test sets cueAccepts to false to see how
    // the server handles a refusal.
    server.setCueLeaseSink([this](const LinkCueLease& l) {
      log.add("cue " + std::to_string(l.kind) + " d" + std::to_string(l.deck) +
              (l.owner ? "" : " no-owner"));
      return cueAccepts.load();
    });
    // The value is cut to a whole number for the log, so 2 is written as v2 and -1 as v-1.
    server.setJogLeaseSink([this](const LinkJogLease& l) {
      log.add("jog " + std::to_string(l.kind) + " v" + std::to_string(static_cast<int>(l.value)));
      return true;
    });
    // Tempo takes two sinks: one receives each control and may refuse it, the other is told which
    // deck to cancel.
    server.setTempoControlSinks(
        [this](const LinkTempoControl& c) {
          log.add("tempo " + std::to_string(c.kind) + " n" + std::to_string(c.sequence) +
                  (c.sample.continuous ? " cont" : ""));
          return tempoAccepts.load();
        },
        [this](int deck, uint64_t) { log.add("cancel d" + std::to_string(deck)); });
    server.setTempoDiagnosticSink([this](const LinkTempoDiagnostic& d) {
      log.add(std::string("diag ") + d.event + " " + d.reason);
    });
  }

  // Port 0 lets the system choose a free port, which boundPort() then reports. Tests also call
  // this on a running server to start it again with another code. The null page callback leaves
  // the built-in page.
  bool start(const std::string& code = "4321", int updatesPerSecond = 30,
             const std::string& key = {}) {
    LinkConfig config;
    config.port = 0;
    config.pairingCode = code;
    config.pairingKey = key;
    config.updatesPerSecond = updatesPerSecond;
    return server.start(config, nullptr);
  }

  // A raw peer, upgraded and paired with the server's code.
  std::unique_ptr<RawPeer> pairedPeer(const std::string& code = "4321") {
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a peer.
    auto peer = std::make_unique<RawPeer>(server.boundPort());
    EXPECT_NE(peer->upgrade().find("101 Switching Protocols"), std::string::npos);
    peer->sendText(R"({"t":"hello","pair":")" + code + R"("})");
    std::string reply;
    EXPECT_TRUE(peer->nextText("paired", reply));
    return peer;
  }

  // Waits for at least this many lines. More may follow, so tests compare lines() afterwards to
  // rule out extras.
  bool waitLog(size_t count) {
    return waitFor([&] { return log.size() >= count; });
  }

  // A surface at `from` (an address on 127/8) says this hello: the first
  // reply's text, "closed" when the server closes without one.
  std::string helloReply(const char* from, const std::string& hello) {
    RawPeer peer(server.boundPort(), 0, from);
    if (peer.upgrade().find("101") == std::string::npos) return "no upgrade";
    peer.sendText(hello);
    WebSocketMessage message;
    // Skips frames that are not text, a Close among them. When nothing more can be read,
    // waitClosed tells a closed connection from one that was merely silent.
    while (peer.next(message)) {
      if (message.opcode == kWebSocketText) return {message.payload.begin(), message.payload.end()};
    }
    return peer.waitClosed() ? "closed" : "silent";
  }

  // The type of the reply to a hello with `code` from `from`.
  std::string hello(const char* from, const std::string& code) {
    // A denial that also gives a reason still reads as "denied". Anything else, such as "closed",
    // "silent" or "no upgrade", is passed through, so a failing comparison shows what really
    // happened.
    const std::string reply = helloReply(from, R"({"t":"hello","pair":")" + code + R"("})");
    for (const char* type : {"paired", "denied"}) {
      if (reply.find(std::string("\"t\":\"") + type + "\"") != std::string::npos) return type;
    }
    return reply;
  }

  // The address each pairing lock names ("" for every address), checking
  // that each ends about a minute from now.
  std::vector<std::string> lockedAddresses() {
    // now is read before the locks, so a full minute may end slightly after now + 60 s; the upper
    // bound of 61 s leaves room for that. The lower bound allows for time the test has already let
    // pass.
    std::vector<std::string> out;
    const auto now = std::chrono::system_clock::now();
    for (const LinkPairingLock& lock : server.pairingLocks()) {
      EXPECT_GT(lock.until, now + 50s);
      EXPECT_LE(lock.until, now + 61s);
      out.push_back(lock.address);
    }
    return out;
  }

  test::ManualClock clock;
  LinkServer server{clock.function()};
  SinkLog log;
  // Atomic because the test thread changes these flags while a sink may be reading them.
  std::atomic<bool> cueAccepts{true};
  std::atomic<bool> tempoAccepts{true};
};

// Any path and any method gets the page, and the whole head is compared byte for byte.
// Content-Length is 26: 7 for the opening tag, 11 for "ZEL surface" and 8 for the closing tag.
TEST_F(LinkServerThreaded, PageForAnyRequestThroughCurl) {
  LinkConfig config;
  config.port = 0;
  ASSERT_TRUE(server.start(config, [] { return std::string("<title>ZEL surface</title>"); }));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.boundPort());
  const auto get = test::runProcess({"curl", "-s", "-i", "--max-time", "5", url + "/any/path"});
  EXPECT_EQ(
      get.output,
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: 26\r\nConnection: close\r\n\r\n<title>ZEL surface</title>");
  const auto post =
      test::runProcess({"curl", "-s", "--max-time", "5", "-X", "POST", "-d", "x=1", url + "/"});
  EXPECT_EQ(post.output, "<title>ZEL surface</title>");
  server.stop();
  // Starting again with port 0 may bind another port, so the address is built anew. Without a page
  // callback the body is just "ZEL".
  ASSERT_TRUE(server.start(config, nullptr));
  const auto bare = test::runProcess(
      {"curl", "-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(server.boundPort())});
  EXPECT_EQ(bare.output, "ZEL");
}

TEST_F(LinkServerThreaded, SinkSettersRefusedWhileRunning) {
  // The server is not running yet, so this refusal comes from the missing cancel sink alone: the
  // two tempo sinks are accepted only together.
  EXPECT_FALSE(server.setTempoControlSinks([](const LinkTempoControl&) { return true; }, nullptr));
  ASSERT_TRUE(start());
  EXPECT_FALSE(server.setIntentSink(nullptr));
  EXPECT_FALSE(server.setCueLeaseSink(nullptr));
  server.stop();
  EXPECT_TRUE(server.setIntentSink(nullptr));
  // The paired message names a feature only when its sink is installed. The intent sink has no
  // entry, and here the message doubles as a check that the refused setters left nothing behind.
  EXPECT_EQ(server.pairedMessage(), R"({"t":"paired"})");
  installSinks();
  EXPECT_EQ(server.pairedMessage(), R"({"t":"paired","cueLease":1,"jogLease":1,"tempoControl":1})");
}

// The rejected column is a running total across the rows. The wrong code must come last: after it
// the next hello from this address would wait for the clock, which this test never moves.
TEST_F(LinkServerThreaded, PairingRightWrongAndEmptyCodes) {
  installSinks();
  ASSERT_TRUE(start());
  struct Case {
    const char* pair;
    const char* reply;
    int rejected;
  };
  const Case cases[] = {
      {"4321", "paired", 0},
      {"", "denied", 0},  // the page's code gate: not counted
      {"9999", "denied", 1},
  };
  for (const Case& c : cases) {
    RawPeer peer(server.boundPort());
    ASSERT_NE(peer.upgrade().find("101"), std::string::npos);
    peer.sendText(std::string(R"({"t":"hello","pair":")") + c.pair + R"("})");
    std::string reply;
    EXPECT_TRUE(peer.nextText(c.reply, reply)) << c.pair;
    // A paired connection stays open, while a denied one is closed after its reply.
    if (std::string(c.reply) == "paired") {
      EXPECT_EQ(reply, server.pairedMessage());
    } else {
      EXPECT_TRUE(peer.waitClosed()) << c.pair;
    }
    EXPECT_EQ(server.rejected(), c.rejected) << c.pair;
  }
}

// The pause belongs to the address, not the connection, so it also holds back a second peer.
TEST_F(LinkServerThreaded, AfterAWrongCodeTheNextHelloWaitsOneSecond) {
  ASSERT_TRUE(start());
  RawPeer wrong(server.boundPort());
  wrong.upgrade();
  wrong.sendText(R"({"t":"hello","pair":"0000"})");
  std::string reply;
  ASSERT_TRUE(wrong.nextText("denied", reply));

  RawPeer right(server.boundPort());
  right.upgrade();
  right.sendText(R"({"t":"hello","pair":"4321"})");
  // The clock stands still here, so 200 ms of real time change nothing. The hello is held and not
  // refused: once the clock moves by a second it is answered without being sent again.
  EXPECT_FALSE(right.nextText("paired", reply, 200));
  clock.advance(1s);
  EXPECT_TRUE(right.nextText("paired", reply));
}

// On the test clock the wrong codes fall at 0, 1, 2, 3 and 4 s and the loop ends at 5 s. The last
// one sets the end of the lock to 64 s. The attempt at 35 s is denied without moving that end, and
// at 64 s the right code pairs.
TEST_F(LinkServerThreaded, WrongCodesLockOnlyTheirAddressUntilAMinuteAfterTheLast) {
  ASSERT_TRUE(start());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(hello("127.0.0.2", "1111"), "denied") << i;
    clock.advance(1s);  // the pause after each wrong code
  }
  EXPECT_EQ(lockedAddresses(), std::vector<std::string>{"127.0.0.2"});
  EXPECT_EQ(hello("127.0.0.2", "4321"), "denied") << "the right code from a locked address";
  EXPECT_EQ(hello("127.0.0.3", "4321"), "paired") << "another phone pairs meanwhile";
  clock.advance(30s);
  EXPECT_EQ(hello("127.0.0.2", "4321"), "denied") << "an attempt while locked does not extend it";
  clock.advance(29s);  // a minute after the last wrong code
  EXPECT_EQ(hello("127.0.0.2", "4321"), "paired");
  EXPECT_TRUE(server.pairingLocks().empty());
  // Five wrong codes plus the two right ones that came while the address was locked: a refusal by
  // the lock counts too.
  EXPECT_EQ(server.rejected(), 7);
}

// Each wrong code comes from an address of its own, so no single address reaches its limit and no
// pause falls between them; the clock need not move inside the loop.
TEST_F(LinkServerThreaded, ACeilingOverAllAddressesStopsRotationAndEndsByItself) {
  ASSERT_TRUE(start());
  const int ceiling = LinkServer::kPairingLimits.wrongOverall;
  for (int i = 0; i < ceiling; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    ASSERT_EQ(hello(from.c_str(), "1111"), "denied") << from;
  }
  EXPECT_EQ(lockedAddresses(), std::vector<std::string>{""});
  // This address has never sent a wrong code, yet the right one is denied, because the lock with
  // the empty address covers everyone.
  EXPECT_EQ(hello("127.0.2.1", "4321"), "denied");
  clock.advance(LinkServer::kPairingLimits.window);
  EXPECT_EQ(hello("127.0.2.1", "4321"), "paired");
}

// start() is called on a running server. Whether locks and the count survive depends on the code:
// starting with the same one must not give a locked address new tries, while a new one makes the
// old guesses meaningless.
TEST_F(LinkServerThreaded, ANewCodeClearsTheLocksAndTheRefusalCount) {
  ASSERT_TRUE(start());
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(hello("127.0.0.2", "1111"), "denied") << i;
    clock.advance(1s);
  }
  ASSERT_TRUE(start());  // the same code: the lock stands
  EXPECT_EQ(server.pairingLocks().size(), 1u);
  EXPECT_EQ(server.rejected(), 5);
  ASSERT_TRUE(start("8765"));
  EXPECT_TRUE(server.pairingLocks().empty());
  EXPECT_EQ(server.rejected(), 0);
  EXPECT_EQ(hello("127.0.0.2", "8765"), "paired");
}

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kNewKey[] = "fedcba9876543210fedcba9876543210";

// pair is sent empty beside the key, so a success can only come from the key.
std::string keyHello(const std::string& key) {
  return R"({"t":"hello","pair":"","key":")" + key + R"("})";
}

std::string codeHello(const std::string& code) {
  return R"({"t":"hello","pair":")" + code + R"("})";
}

// A hostile guest on the Wi-Fi: one wrong code from each of twenty addresses
// trips the ceiling, and four addresses hold every idle socket they may. The
// phone that scanned the QR loads the page and pairs by its key every time;
// a typed code is told how long the lock lasts, and a new code ends it.
TEST_F(LinkServerThreaded, TheQrKeyPairsPastTheCeilingAndIdleSockets) {
  ASSERT_TRUE(start("4321", 30, kKey));
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    ASSERT_EQ(hello(from.c_str(), "1111"), "denied") << from;
  }
  EXPECT_EQ(lockedAddresses(), std::vector<std::string>{""});
  std::vector<std::unique_ptr<RawPeer>> idle;
  // Four addresses, each with the most unpaired connections one address may hold, add up to the
  // overall limit kMaxUnpaired. The wait below makes sure the server has counted them all before
  // the phones arrive.
  for (int a = 1; a <= 4; ++a) {
    const std::string from = "127.0.4." + std::to_string(a);
    for (int i = 0; i < LinkServer::kMaxUnpairedPerAddress; ++i) {
      idle.push_back(std::make_unique<RawPeer>(server.boundPort(), 0, from.c_str()));
    }
  }
  ASSERT_TRUE(waitFor([&] { return server.surfaceCount() == LinkServer::kMaxUnpaired; }));
  for (int i = 0; i < 8; ++i) {
    const std::string phone = "127.0.5." + std::to_string(i + 1);
    // First the page as a plain GET, then the key on a second connection, the way a phone would do
    // it. Each round uses a new address.
    RawPeer page(server.boundPort(), 0, phone.c_str());
    page.sendRaw("GET /?pair=4321 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char head[16] = {};
    pollfd entry{page.fd(), POLLIN, 0};
    // poll limits the wait to three seconds; recv alone could block forever if no answer came.
    ASSERT_EQ(poll(&entry, 1, 3000), 1) << phone;
    // Reads at most 15 bytes, exactly the length of "HTTP/1.1 200 OK", and leaves the last zero in
    // place as the terminator.
    recv(page.fd(), head, sizeof(head) - 1, 0);
    EXPECT_EQ(std::string(head).rfind("HTTP/1.1 200 OK", 0), 0u) << phone;
    EXPECT_EQ(helloReply(phone.c_str(), keyHello(kKey)), server.pairedMessage()) << phone;
  }
  // The clock has not moved since the ceiling was reached, so the full 60 seconds remain.
  EXPECT_EQ(helloReply("127.0.6.1", codeHello("4321")), R"({"t":"denied","why":"locked","s":60})");

  ASSERT_TRUE(start("8765", 30, kNewKey));
  EXPECT_TRUE(server.pairingLocks().empty());
  EXPECT_EQ(hello("127.0.6.1", "8765"), "paired");
}

// A phone left with the last start's code or key is told the link expired,
// as often as it reloads, and pairs at once with the new code; a wrong code
// and a lock are told apart.
TEST_F(LinkServerThreaded, LockedWrongAndExpiredAreToldApart) {
  ASSERT_TRUE(start("4321", 30, kKey));
  // All five wrong codes, even the fifth that sets the lock, get the plain denial. Only the next
  // hello hears "locked", with 59 s left because the loop moved the clock one second after the
  // fifth.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(helloReply("127.0.0.2", codeHello("1111")), R"({"t":"denied"})") << i;
    clock.advance(1s);
  }
  EXPECT_EQ(helloReply("127.0.0.2", codeHello("1111")), R"({"t":"denied","why":"locked","s":59})");

  ASSERT_TRUE(start("8765", 30, kNewKey));
  const std::string expired = R"({"t":"denied","why":"expired"})";
  // Twelve hellos with outdated credentials and no clock step between them. Had they counted as
  // wrong codes, the second would have been held back and five would have locked the address.
  for (int reload = 0; reload < 6; ++reload) {
    EXPECT_EQ(helloReply("127.0.0.3", codeHello("4321")), expired) << reload;
    EXPECT_EQ(helloReply("127.0.0.3", keyHello(kKey)), expired) << reload;
  }
  EXPECT_EQ(server.rejected(), 0);
  EXPECT_EQ(hello("127.0.0.3", "8765"), "paired") << "at once, no pause and no lock";
  EXPECT_EQ(helloReply("127.0.0.3", keyHello(kNewKey)), server.pairedMessage());
  EXPECT_EQ(helloReply("127.0.0.4", keyHello("ffffffffffffffffffffffffffffffff")),
            R"({"t":"denied"})")
      << "an unknown key leaves it to the empty code";
}

// RFC 6455: a client's Close is answered with its code; the Close that ends
// a failed connection arrives even with the peer's bytes still unread; a
// stopping server says it goes away.
TEST_F(LinkServerThreaded, EveryCloseIsSentAndArrives) {
  ASSERT_TRUE(start());
  // Reads up to the first Close and joins its two bytes, high byte first: 0x03 and 0xE8 give 3 *
  // 256 + 232 = 1000. Returns 0 for a Close without a two-byte payload and -1 when the connection
  // ends without one.
  const auto closeCode = [](RawPeer& peer) {
    WebSocketMessage message;
    while (peer.next(message)) {
      if (message.opcode != kWebSocketClose) continue;
      return message.payload.size() == 2 ? message.payload[0] << 8 | message.payload[1] : 0;
    }
    return -1;
  };
  auto leaving = pairedPeer();
  leaving->sendFrame(kWebSocketClose, "\x03\xE8");
  EXPECT_EQ(closeCode(*leaving), 1000);
  EXPECT_TRUE(leaving->waitClosed());

  auto noisy = pairedPeer();
  // The bad text comes first, followed by 480000 bytes of filler in the same write. The server
  // decides to close with much of that unread, and closing a TCP socket with unread input can
  // reset the connection and lose the Close on its way.
  std::vector<uint8_t> burst;
  // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the text is invalid and
  // calls for code 1007.
  encodeMaskedWebSocketFrame(kWebSocketText, "\xC3\x28", 2, 0x01020304u, burst);
  const std::string filler(60000, 'x');
  for (int i = 0; i < 8; ++i) {
    encodeMaskedWebSocketFrame(kWebSocketBinary, filler.data(), filler.size(), 0x0A0B0C0Du, burst);
  }
  ASSERT_TRUE(noisy->sendRaw(std::string(burst.begin(), burst.end())));
  EXPECT_EQ(closeCode(*noisy), 1007);

  // Still paired and idle when the server stops, so the Close it reads comes from the stop itself.
  auto staying = pairedPeer();
  server.stop();
  EXPECT_EQ(closeCode(*staying), 1001);
  EXPECT_TRUE(staying->waitClosed());
}

// With no code to check, the upgrade alone pairs: the state arrives before any hello is sent. A
// later hello is still answered, so a page that always sends one works as well.
TEST_F(LinkServerThreaded, EmptyCodePairsAtTheUpgrade) {
  ASSERT_TRUE(start(""));
  RawPeer peer(server.boundPort());
  peer.upgrade();
  server.publishState(EngineSnapshot{}, 1, "S", nullptr, 0, 48000, -1, -1);
  // Longer than the 33 ms between states at 30 updates per second, so the published state is due.
  clock.advance(40ms);
  std::string text;
  EXPECT_TRUE(peer.nextText("state", text));
  peer.sendText(R"({"t":"hello"})");
  EXPECT_TRUE(peer.nextText("paired", text));
}

TEST_F(LinkServerThreaded, UpgradesMustNameThisMachineFromTheSameOrigin) {
  ASSERT_TRUE(start());
  const std::string port = ":" + std::to_string(server.boundPort());
  char ownName[256] = {};
  ASSERT_EQ(gethostname(ownName, sizeof(ownName) - 1), 0);
  const std::string own = ownName;
  struct Case {
    std::string host;
    std::string origin;
    const char* status;
  };
  // A vector, because a further row is added below when the machine has a suitable address.
  std::vector<Case> cases = {
      {"127.0.0.1" + port, "http://evil.example", "HTTP/1.1 403 Forbidden"},
      {"127.0.0.1" + port, "null", "HTTP/1.1 403 Forbidden"},
      {"127.0.0.1" + port, "http://127.0.0.1" + port, "HTTP/1.1 101"},
      {"127.0.0.1" + port, "", "HTTP/1.1 101"},
      {"localhost" + port, "http://localhost" + port, "HTTP/1.1 101"},
      {own + port, "http://" + own + port, "HTTP/1.1 101"},
      // A page whose name was rebound to this machine's address.
      {"evil.example" + port, "http://evil.example" + port, "HTTP/1.1 403 Forbidden"},
      {"evil.example" + port, "", "HTTP/1.1 403 Forbidden"},
      {"127.0.0.1.evil.example" + port, "", "HTTP/1.1 403 Forbidden"},
      {"", "", "HTTP/1.1 403 Forbidden"},
  };
  // Another of this machine's addresses than the one the connection reached.
  for (const InterfaceAddress& entry : interfaceAddresses()) {
    // Takes the first IPv4 address outside 127/8. On a machine with loopback alone no row is added
    // and the rest still runs.
    if (entry.family != AF_INET || entry.address.starts_with("127.")) continue;
    cases.push_back({entry.address + port, "", "HTTP/1.1 101"});
    break;
  }
  for (const Case& c : cases) {
    RawPeer peer(server.boundPort());
    // An empty origin leaves the header out altogether, whereas an empty host is sent as a Host
    // header without a value.
    const std::string origin = c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n";
    peer.sendRaw("GET / HTTP/1.1\r\nHost: " + c.host +
                 "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc=\r\n" + origin + "\r\n");
    char buffer[256] = {};
    pollfd entry{peer.fd(), POLLIN, 0};
    poll(&entry, 1, 3000);
    recv(peer.fd(), buffer, sizeof(buffer) - 1, 0);
    // rfind with position 0 can match only at the start, so the answer must begin with the
    // expected status.
    EXPECT_EQ(std::string(buffer).rfind(c.status, 0), 0u) << c.host << " " << c.origin;
  }
}

TEST_F(LinkServerThreaded, UnpairedConnectionsHaveSlotsOfTheirOwnAndShortDeadlines) {
  ASSERT_TRUE(start());
  // One machine holds all the unpaired slots it may have; one more is closed.
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < LinkServer::kMaxUnpairedPerAddress; ++i) {
    idle.push_back(std::make_unique<RawPeer>(server.boundPort(), 0, "127.0.0.2"));
  }
  // All must be counted before the next one connects; otherwise there would be no full set from
  // which the oldest is pushed out.
  ASSERT_TRUE(waitFor([&] { return server.surfaceCount() == LinkServer::kMaxUnpairedPerAddress; }));
  // One more takes the place of the oldest.
  idle.push_back(std::make_unique<RawPeer>(server.boundPort(), 0, "127.0.0.2"));
  EXPECT_TRUE(idle.front()->waitClosed());
  // The displaced peer is removed, so the deadline check further down covers those that were still
  // open.
  idle.erase(idle.begin());
  EXPECT_FALSE(idle.back()->waitClosed(100));
  // Eight phones pair past the idle ones; a ninth is closed without pairing.
  std::vector<std::unique_ptr<RawPeer>> phones;
  // Each phone has its own address and leaves the unpaired slots once it pairs, so the idle
  // connections do not count against it.
  for (int i = 0; i < 8; ++i) {
    const std::string from = "127.0.3." + std::to_string(i + 1);
    phones.push_back(std::make_unique<RawPeer>(server.boundPort(), 0, from.c_str()));
    phones.back()->upgrade();
    phones.back()->sendText(R"({"t":"hello","pair":"4321"})");
    std::string reply;
    ASSERT_TRUE(phones.back()->nextText("paired", reply)) << from;
  }
  // The ninth has the right code but finds no room. It is closed without a reply and is not
  // counted as a refused code.
  EXPECT_EQ(hello("127.0.3.9", "4321"), "closed");
  EXPECT_EQ(server.rejected(), 0);
  for (auto& phone : phones) EXPECT_FALSE(phone->waitClosed(10));

  // These peers never sent a request, so the deadline for the request head ends them. The paired
  // phones were checked before the clock moved.
  clock.advance(LinkServer::kHeadTimeout);
  for (auto& peer : idle) EXPECT_TRUE(peer->waitClosed());
  // Upgraded but never paired: closed after its own deadline.
  RawPeer silent(server.boundPort());
  // Connected after the clock moved, so its time starts afresh. Its head is complete, and what
  // ends it is the missing hello.
  silent.upgrade();
  clock.advance(LinkServer::kPairingTimeout);
  EXPECT_TRUE(silent.waitClosed());
}

TEST_F(LinkServerThreaded, AnAttackerAtTheSlotsLeavesRoomForARightfulPhone) {
  ASSERT_TRUE(start());
  std::atomic<bool> attacking{true};
  std::thread attacker([&] {
    // Keeps up to 40 sockets open and drops the oldest only after opening another, so pressure on
    // the slots of its address never lets up.
    std::vector<std::unique_ptr<RawPeer>> held;
    while (attacking) {
      held.push_back(std::make_unique<RawPeer>(server.boundPort(), 0, "127.0.0.2"));
      if (held.size() > 40) held.erase(held.begin());
    }
  });
  int paired = 0;
  // Counts successes instead of asserting in the loop: an ASSERT would leave the function with the
  // thread still running, and destroying a joinable std::thread ends the program.
  for (int i = 0; i < 5; ++i) paired += hello("127.0.0.3", "4321") == "paired";
  attacking = false;
  attacker.join();
  EXPECT_EQ(paired, 5);
}

// Both peers get a ping, but only one answers. Automatic answers are turned off for both, so the
// test decides when a pong goes out.
TEST_F(LinkServerThreaded, APairedPhoneThatStopsAnsweringIsDropped) {
  ASSERT_TRUE(start());
  auto gone = pairedPeer();
  auto alive = pairedPeer();
  gone->answerPings(false);
  alive->answerPings(false);
  clock.advance(LinkServer::kPingAfter);
  for (RawPeer* peer : {gone.get(), alive.get()}) {
    WebSocketMessage ping;
    ASSERT_TRUE(peer->next(ping));
    EXPECT_EQ(ping.opcode, kWebSocketPing);
  }
  // The pong, then a ping of our own whose answer shows the pong was read.
  alive->sendFrame(kWebSocketPong, "");
  alive->sendFrame(kWebSocketPing, "sync");
  WebSocketMessage pong;
  ASSERT_TRUE(alive->next(pong));
  ASSERT_EQ(pong.opcode, kWebSocketPong);
  // The clock may move only after the answer to "sync" has arrived. Frames are read in order, so
  // by then the pong sent before it has been seen, and alive is not taken for lost.
  clock.advance(LinkServer::kPongTimeout);
  EXPECT_TRUE(gone->waitClosed());
  EXPECT_TRUE(waitFor([&] { return server.surfaceCount() == 1; }));
  EXPECT_FALSE(alive->waitClosed(100));
}

// Each row needs its own paired peer, because the server closes the connection after the bad
// frame.
TEST_F(LinkServerThreaded, FramesAgainstTheProtocolCloseWithTheirCode) {
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t code;
  };
  std::vector<uint8_t> badText;
  encodeMaskedWebSocketFrame(kWebSocketText, "\xC3\x28", 2, 0x01020304u, badText);
  std::vector<uint8_t> unmasked;
  // Wraps a valid command of 23 bytes in a frame without a mask, which the protocol demands of
  // clients. The text itself would pass, so the zero intent count at the end shows that the frame
  // was refused before its content was used.
  encodeWebSocketFrame(kWebSocketText, R"({"t":"cmd","c":3,"d":1})", 23, unmasked);
  // The frames with zero bytes pass their length, 6, since a plain C string would end at the first
  // zero.
  const Case cases[] = {
      {"unmasked", std::string(unmasked.begin(), unmasked.end()), 1002},
      {"not UTF-8", std::string(badText.begin(), badText.end()), 1007},
      {"reserved bits", std::string("\xC1\x80\0\0\0\0", 6), 1002},
      {"reserved opcode", std::string("\x83\x80\0\0\0\0", 6), 1002},
  };
  for (const Case& c : cases) {
    auto peer = pairedPeer();
    peer->sendRaw(c.bytes);
    WebSocketMessage close;
    ASSERT_TRUE(peer->next(close)) << c.name;
    EXPECT_EQ(close.opcode, kWebSocketClose) << c.name;
    ASSERT_EQ(close.payload.size(), 2u) << c.name;
    EXPECT_EQ(close.payload[0] << 8 | close.payload[1], c.code) << c.name;
    EXPECT_TRUE(peer->waitClosed()) << c.name;
  }
  EXPECT_EQ(server.intentCount(), 0u);
}

// The page is 8 MiB and the peer reads just four bytes of it, so the server cannot finish sending
// and the connection lingers while closing.
TEST_F(LinkServerThreaded, AClosingPeerThatNeverReadsIsReleasedAfterTwoSeconds) {
  LinkConfig config;
  config.port = 0;
  ASSERT_TRUE(server.start(config, [] { return std::string(8 * 1024 * 1024, 'x'); }));
  RawPeer reader(server.boundPort(), 4096);
  reader.sendRaw("GET / HTTP/1.1\r\n\r\n");
  char first[4] = {};
  pollfd entry{reader.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, 3000), 1);
  ASSERT_EQ(recv(reader.fd(), first, 4, 0), 4);  // the page is on its way
  std::this_thread::sleep_for(100ms);
  // Real time alone must not release the connection; it goes once the test clock passes the
  // closing deadline.
  EXPECT_EQ(server.surfaceCount(), 1);
  clock.advance(LinkServer::kClosingTimeout);
  EXPECT_TRUE(waitFor([&] { return server.surfaceCount() == 0; }));
}

// Three bad heads in turn: one header of 17 KiB that never ends, a request line that makes no
// sense, and a head that stops halfway and stays open. A fourth peer must still pair and get its
// ping answered with the same payload.
TEST_F(LinkServerThreaded, HostileHeadsCloseOnlyTheirConnection) {
  ASSERT_TRUE(start());
  RawPeer big(server.boundPort());
  big.sendRaw("GET / HTTP/1.1\r\nX: " + std::string(17 * 1024, 'a'));
  EXPECT_TRUE(big.waitClosed());
  RawPeer malformed(server.boundPort());
  malformed.sendRaw("NONSENSE\r\n\r\n");
  EXPECT_TRUE(malformed.waitClosed());
  RawPeer half(server.boundPort());
  half.sendRaw("GET / HTTP/1.1\r\nUpgr");
  auto peer = pairedPeer();
  peer->sendFrame(kWebSocketPing, "hi");
  WebSocketMessage pong;
  ASSERT_TRUE(peer->next(pong));
  EXPECT_EQ(pong.opcode, kWebSocketPong);
  EXPECT_EQ(std::string(pong.payload.begin(), pong.payload.end()), "hi");
  // Reserved bits: a decoder failure closes the surface.
  peer->sendRaw(std::string("\xC1\x80\0\0\0\0", 6));
  EXPECT_TRUE(peer->waitClosed());
}

// Waits for a state message whose session is `name`, skipping older ones.
bool nextStateNamed(RawPeer& peer, const std::string& name, int timeoutMs) {
  // The limit runs on real time, as the test clock may be standing still. The name is searched
  // with its quotes, so a session whose name merely begins the same way does not match.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  while (std::chrono::steady_clock::now() < end) {
    if (peer.nextText("state", text, 20) && text.find("\"" + name + "\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// 30 updates per second give 1000 / 30 = 33 ms, cut to whole milliseconds, and 2000 give 0. A rate
// of 0 behaves like 30. The session names contain the rate, so a state from an earlier round
// cannot pass for the new one.
TEST_F(LinkServerThreaded, StateIntervalFollowsTheUpdateRate) {
  struct Case {
    int updatesPerSecond;
    std::chrono::milliseconds interval;
  };
  for (const Case c : {Case{0, 33ms}, Case{30, 33ms}, Case{2000, 0ms}}) {
    const std::string one = "one" + std::to_string(c.updatesPerSecond);
    const std::string two = "two" + std::to_string(c.updatesPerSecond);
    ASSERT_TRUE(start("", c.updatesPerSecond));
    RawPeer peer(server.boundPort());
    peer.upgrade();
    EngineSnapshot snapshot;
    server.publishState(snapshot, 1, one, nullptr, 0, 48000, -1, -1);
    clock.advance(c.interval);
    ASSERT_TRUE(nextStateNamed(peer, one, 3000)) << c.updatesPerSecond;
    server.publishState(snapshot, 1, two, nullptr, 0, 48000, -1, -1);
    // With an interval of 0 there is no moment before the next state is due, so the early check is
    // skipped. With 33 ms nothing may come at 32 ms, and the last millisecond releases it.
    if (c.interval > 0ms) {
      clock.advance(c.interval - 1ms);
      EXPECT_FALSE(nextStateNamed(peer, two, 150)) << c.updatesPerSecond;
      clock.advance(1ms);
    }
    ASSERT_TRUE(nextStateNamed(peer, two, 3000)) << c.updatesPerSecond;
    // Unchanged state is not sent again.
    clock.advance(c.interval);
    std::string text;
    EXPECT_FALSE(peer.nextText("state", text, 150));
  }
}

// A state is shared by every surface; a text that comes back within one
// interval is not sent again to those that have it, while a surface that
// comes later gets it at the next interval with nothing new published.
TEST_F(LinkServerThreaded, EachSurfaceGetsEveryChangedStateOnce) {
  ASSERT_TRUE(start(""));
  std::vector<std::unique_ptr<RawPeer>> peers;
  // Publishes otherwise equal states, so the texts differ by the session name alone.
  const auto publish = [&](const std::string& name) {
    server.publishState(EngineSnapshot{}, 1, name, nullptr, 0, 48000, -1, -1);
  };
  // Waits until the server counts the new surface, so a state published or a clock step made
  // afterwards reaches it too.
  const auto addPeer = [&] {
    peers.push_back(std::make_unique<RawPeer>(server.boundPort()));
    peers.back()->upgrade();
    ASSERT_TRUE(waitFor([&] { return server.surfaceCount() == static_cast<int>(peers.size()); }));
  };
  addPeer();
  addPeer();
  publish("A");
  clock.advance(33ms);
  for (const auto& peer : peers) ASSERT_TRUE(nextStateNamed(*peer, "A", 3000));
  // B is replaced by A before the interval ends. The text then equals the one both peers already
  // have, so neither gets anything, not even B.
  publish("B");
  publish("A");
  clock.advance(33ms);
  std::string text;
  for (const auto& peer : peers) EXPECT_FALSE(peer->nextText("state", text, 150));
  // The new surface has received nothing yet, so the current A goes to it although the others had
  // it long ago.
  addPeer();
  clock.advance(33ms);
  EXPECT_TRUE(nextStateNamed(*peers.back(), "A", 3000));
  publish("C");
  clock.advance(33ms);
  for (const auto& peer : peers) EXPECT_TRUE(nextStateNamed(*peer, "C", 3000));
  for (const auto& peer : peers) EXPECT_FALSE(peer->nextText("state", text, 150));
}

// Publishing the same browse twice sends one message. Of the three waveforms one goes out: the
// second has no columns and the third names deck 16, past the last deck, 15.
TEST_F(LinkServerThreaded, BrowseAndWaveformsByGeneration) {
  ASSERT_TRUE(start(""));
  RawPeer peer(server.boundPort());
  peer.upgrade();
  LinkBrowse browse;
  browse.open = true;
  server.publishBrowse(browse);
  server.publishBrowse(browse);
  const WaveformColumn columns[3] = {{1, 2, 3, 4}, {5, 6, 7, 0}, {31, 7, 7, 7}};
  server.publishWaveform(2, 77, LinkWaveFrame::kDetail, columns, 3, 150);
  server.publishWaveform(3, 78, LinkWaveFrame::kDetail, nullptr, 0, 150);
  server.publishWaveform(16, 1, 0, columns, 3, 150);  // ignored
  int browseCount = 0, waveCount = 0;
  WebSocketMessage message;
  while (peer.next(message, 300)) {
    // Each text counts as a browse message, which holds because this test publishes no state and
    // sends no hello.
    if (message.opcode == kWebSocketText) ++browseCount;
    if (message.opcode == kWebSocketBinary) {
      ++waveCount;
      EXPECT_EQ(message.payload, encodeLinkWaveFrame(2, 77, 0, columns, 3, 150));
    }
  }
  EXPECT_EQ(browseCount, 1);
  EXPECT_EQ(waveCount, 1);
}

// Passes with nothing newly published send nothing; a surface that comes
// later still gets what was published before it, and every surface the next.
TEST_F(LinkServerThreaded, LateSurfacesAndLaterPublishesGetTheirWaveforms) {
  ASSERT_TRUE(start(""));
  const WaveformColumn columns[2] = {{1, 2, 3, 4}, {5, 6, 7, 0}};
  RawPeer early(server.boundPort());
  early.upgrade();
  server.publishWaveform(1, 11, LinkWaveFrame::kDetail, columns, 2, 150);
  // Gathers waveform frames until 300 ms of real time bring no message, so an empty result means
  // that nothing was sent.
  auto waves = [](RawPeer& peer) {
    std::vector<std::vector<uint8_t>> got;
    WebSocketMessage message;
    while (peer.next(message, 300)) {
      if (message.opcode == kWebSocketBinary) got.push_back(message.payload);
    }
    return got;
  };
  const auto first = encodeLinkWaveFrame(1, 11, 0, columns, 2, 150);
  EXPECT_EQ(waves(early), std::vector<std::vector<uint8_t>>{first});
  RawPeer late(server.boundPort());
  late.upgrade();
  EXPECT_EQ(waves(late), std::vector<std::vector<uint8_t>>{first});
  // Sending the stored waveform to the late surface must not repeat it to the early one.
  EXPECT_TRUE(waves(early).empty());
  server.publishWaveform(4, 12, LinkWaveFrame::kOverview, columns, 1, 150);
  const auto second = encodeLinkWaveFrame(4, 12, 1, columns, 1, 150);
  EXPECT_EQ(waves(early), std::vector<std::vector<uint8_t>>{second});
  EXPECT_EQ(waves(late), std::vector<std::vector<uint8_t>>{second});
}

// Without an intent sink, commands wait in the server until takeIntents() fetches them; browse
// actions are fetched in the same way.
TEST_F(LinkServerThreaded, BrowseActionsAndCommandsQueue) {
  ASSERT_TRUE(start(""));
  RawPeer peer(server.boundPort());
  peer.upgrade();
  for (int i = 0; i < 70; ++i)
    peer.sendText(R"({"t":"pick","i":)" + std::to_string(i) + R"(,"d":0})");
  peer.sendText(R"({"t":"cmd","c":3,"d":1})");
  peer.sendText(R"({"t":"cmd","c":1,"d":1})");  // a load without an asset: refused
  // The command was sent after the 70 picks on the same connection, so once it is counted the
  // picks have been read as well.
  ASSERT_TRUE(waitFor([&] { return server.intentCount() == 1; }));
  const auto actions = server.takeBrowseActions();
  ASSERT_EQ(actions.size(), LinkServer::kMaxBrowseActions);
  // The queue keeps the first 64, with indexes 0 to 63; when it is full, later picks are dropped
  // instead of pushing out older ones.
  EXPECT_EQ(actions.back().index, 63);
  const auto intents = server.takeIntents();
  ASSERT_EQ(intents.size(), 1u);
  EXPECT_EQ(intents[0].kind, PLAY);
  EXPECT_TRUE(intents[0].valid);
}

TEST_F(LinkServerThreaded, NonReadingPeerGetsEveryWaveformWholeOnceItReads) {
  ASSERT_TRUE(start(""));
  RawPeer peer(server.boundPort(), 16 * 1024);
  peer.upgrade();
  std::vector<std::vector<WaveformColumn>> waves;
  for (int deck = 0; deck < 16; ++deck) {
    // The deck number fills the first byte of each column, so data mixed up between decks would
    // show. A detail frame has a 20-byte head and 4 bytes per column: 400020 bytes for 100000
    // columns, about 6.4 MB over 16 decks.
    waves.emplace_back(100000, WaveformColumn{static_cast<uint8_t>(deck), 1, 2, 3});
    server.publishWaveform(deck, 100 + deck, 0, waves.back().data(), waves.back().size(), 150);
    server.publishWaveform(deck, 100 + deck, 1, waves.back().data(), 1000, 150);
  }
  EngineSnapshot snapshot;
  server.publishState(snapshot, 16, "backlog", nullptr, 0, 48000, -1, -1);
  for (int i = 0; i < 20; ++i) {  // the backlog builds past 1 MiB while nothing is read
    clock.advance(40ms);
    std::this_thread::sleep_for(10ms);
  }
  // Pairs of deck and kind, so a frame received twice counts once. 16 decks with two kinds each
  // make the 32 that are expected.
  std::set<std::pair<int, int>> received;
  bool gotState = false;
  WebSocketMessage message;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while ((received.size() < 32 || !gotState) && std::chrono::steady_clock::now() < end) {
    // The state is due only as the test clock moves, so each pass pushes it on.
    clock.advance(40ms);
    if (!peer.next(message, 200)) continue;
    if (message.opcode == kWebSocketText) {
      const std::string text(message.payload.begin(), message.payload.end());
      // Once a state with 16 decks has been seen, the left side is true and no further Python
      // process is started.
      gotState = gotState || test::pythonJson(text, "len(m['decks'])").output == "16";
      continue;
    }
    ASSERT_EQ(message.opcode, kWebSocketBinary);
    ASSERT_GE(message.payload.size(), 20u);
    const int deck = message.payload[0];
    const int kind = message.payload[12];
    const auto& wave = waves.at(static_cast<size_t>(deck));
    // Compares the whole frame with a freshly encoded one. Any bytes lost or mixed in while the
    // peer was not reading would show here or as a broken stream.
    EXPECT_EQ(message.payload, encodeLinkWaveFrame(deck, 100 + deck, kind, wave.data(),
                                                   kind ? 1000 : wave.size(), 150));
    received.insert({deck, kind});
  }
  EXPECT_FALSE(peer.broken()) << "a cut frame";
  EXPECT_EQ(received.size(), 32u);
  EXPECT_TRUE(gotState);
}

// Sends the begin fields with every phase. Cue leases tolerate that on a renew or an end, whereas
// jog leases refuse extra keys.
std::string cueMessage(const char* phase, int generation) {
  return std::string(R"({"t":"cueLease","p":")") + phase + R"(","g":)" +
         std::to_string(generation) + R"(,"d":1,"id":5,"lg":2})";
}

// The rate is text, so a test can pass one outside the range, such as "5", to make the message
// malformed.
std::string tempoBegin(int generation, const char* rate = "1") {
  return R"({"t":"tempoControl","p":"begin","g":)" + std::to_string(generation) +
         R"(,"d":1,"id":5,"lg":2,"x":0,"v":)" + rate +
         R"(,"e":0.001,"m":0,"reset":false,"continuous":false})";
}

// Samples start at sequence 2, because the begin itself counts as 1.
std::string tempoSample(int generation, int sequence) {
  return R"({"t":"tempoControl","p":"sample","g":)" + std::to_string(generation) + R"(,"n":)" +
         std::to_string(sequence) +
         R"(,"x":0.5,"v":1.1,"e":0.001,"m":0,"reset":false,"continuous":true})";
}

// Whoever sees the count must find the intent: the count moves only once
// the intent has been handed on.
TEST_F(LinkServerThreaded, AnIntentIsCountedOnlyOnceItIsDelivered) {
  std::mutex mutex;
  std::vector<uint64_t> countsSeenAtDelivery;
  // Reads the count from inside the sink: the first delivery must still see 0, the second 1 and
  // the third 2.
  server.setIntentSink([&](const LinkIntent&) {
    const std::lock_guard lock(mutex);
    countsSeenAtDelivery.push_back(server.intentCount());
  });
  ASSERT_TRUE(start(""));
  RawPeer peer(server.boundPort());
  peer.upgrade();
  for (int i = 0; i < 3; ++i) peer.sendText(R"({"t":"cmd","c":3,"d":1})");
  ASSERT_TRUE(waitFor([&] { return server.intentCount() == 3; }));
  // The vector is filled by the sink, so the test takes the same lock before reading it.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(countsSeenAtDelivery, (std::vector<uint64_t>{0, 1, 2}));
}

using Lines = std::vector<std::string>;

TEST_F(LinkServerThreaded, CueLeaseRenewExpiryAndGenerations) {
  installSinks();
  ASSERT_TRUE(start());
  auto peer = pairedPeer();
  peer->sendText(cueMessage("begin", 7));
  ASSERT_TRUE(waitLog(1));
  // Begin at 0, renew at 300 ms. At 600 ms the lease is still held, which shows that the renew
  // restarted its time; at 660 ms it has ended.
  clock.advance(300ms);
  peer->sendText(cueMessage("renew", 7));
  ASSERT_TRUE(waitLog(2));
  clock.advance(300ms);  // renewed 300 ms ago: still held
  // Gives the server real time to end the lease wrongly, so the comparison that follows means
  // something.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.lines(), (Lines{"cue 62 d1", "cue 63 d1"}));
  clock.advance(60ms);  // 360 ms since the renew: the loop ends it
  ASSERT_TRUE(waitLog(3));
  peer->sendText(cueMessage("renew", 7));  // too late
  peer->sendText(cueMessage("begin", 5));  // not above 7
  // The two messages before this one must leave no line. Since they are read first, the begin of 8
  // appearing as the fourth line proves it.
  peer->sendText(cueMessage("begin", 8));
  ASSERT_TRUE(waitLog(4));
  EXPECT_EQ(log.lines(), (Lines{"cue 62 d1", "cue 63 d1", "cue 64 d1", "cue 62 d1"}));
  // Two begins and one renew. The end that the server made by itself is in the log but is not
  // counted.
  EXPECT_EQ(server.intentCount(), 3u);
}

// A new begin first has to end the lease that is held. The sink refuses that end, so generation 1
// stays active and the begin of generation 2 never reaches the sink: the log shows 64 but no
// second 62.
TEST_F(LinkServerThreaded, RefusedCueEndKeepsTheLeaseAndDropsTheBegin) {
  installSinks();
  ASSERT_TRUE(start());
  auto peer = pairedPeer();
  peer->sendText(cueMessage("begin", 1));
  ASSERT_TRUE(waitLog(1));
  cueAccepts = false;
  peer->sendText(cueMessage("begin", 2));
  ASSERT_TRUE(waitLog(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.lines(), (Lines{"cue 62 d1", "cue 64 d1"}));
  cueAccepts = true;
  peer->sendText(cueMessage("end", 1));  // the old lease is still the active one
  ASSERT_TRUE(waitLog(3));
}

// Of the first three samples one gets through: 3 is older than 5, and 4.5 is beyond the limit of
// 4. Sample 7 arrives at 200 ms, yet the lease ends at 350 ms counted from the begin, so samples
// do not extend it.
TEST_F(LinkServerThreaded, JogSamplesCountOnlyWhenNewerAndDoNotRenew) {
  installSinks();
  ASSERT_TRUE(start());
  auto peer = pairedPeer();
  peer->sendText(R"({"t":"jogLease","p":"begin","g":1,"d":0,"id":5,"lg":2,"touch":true})");
  peer->sendText(R"({"t":"jogLease","p":"sample","g":1,"n":5,"v":2})");
  peer->sendText(R"({"t":"jogLease","p":"sample","g":1,"n":3,"v":3})");
  peer->sendText(R"({"t":"jogLease","p":"sample","g":1,"n":6,"v":4.5})");  // out of range
  ASSERT_TRUE(waitLog(2));
  clock.advance(200ms);
  peer->sendText(R"({"t":"jogLease","p":"sample","g":1,"n":7,"v":-1})");
  ASSERT_TRUE(waitLog(3));
  clock.advance(150ms);
  ASSERT_TRUE(waitLog(4));
  EXPECT_EQ(log.lines(), (Lines{"jog 65 v0", "jog 67 v2", "jog 67 v-1", "jog 68 v0"}));
}

TEST_F(LinkServerThreaded, TempoBeginRefusedGetsCancelAndNoEndStep) {
  installSinks();
  // The engine side refuses from the outset. The begin is offered to it once, then withdrawn with
  // a cancel, and the surface is told; no 71 follows because nothing was ever admitted.
  tempoAccepts = false;
  ASSERT_TRUE(start());
  auto peer = pairedPeer();
  peer->sendText(tempoBegin(3));
  std::string cancel;
  ASSERT_TRUE(peer->nextText("tempoControl", cancel));
  EXPECT_EQ(cancel, R"({"t":"tempoControl","p":"cancel","g":3})");
  ASSERT_TRUE(waitLog(3));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.lines(),
            (Lines{"tempo 69 n1", "cancel d1", "diag begin-rejected admission-refused"}));
  // Generation 3 is used up although its begin was refused, so a surface that tries again needs a
  // higher one.
  peer->sendText(tempoBegin(3));  // not above 3
  ASSERT_TRUE(waitLog(4));
  EXPECT_EQ(log.lines().back(), "diag begin-rejected stale-context");

  // No owner id left: nothing reaches the engine side, the surface is told.
  const uint64_t saved = leaseOwnerCounter().exchange(UINT64_MAX);
  peer->sendText(tempoBegin(4));
  ASSERT_TRUE(waitLog(5));
  // The counter belongs to no single server, so its old value has to return before later tests
  // hand out owner ids.
  leaseOwnerCounter() = saved;
  EXPECT_EQ(log.lines().back(), "diag begin-rejected owner-id-exhausted");
  ASSERT_TRUE(peer->nextText("tempoControl", cancel));
  EXPECT_EQ(cancel, R"({"t":"tempoControl","p":"cancel","g":4})");
}

TEST_F(LinkServerThreaded, TempoReplaceContinuityAndMalformed) {
  installSinks();
  ASSERT_TRUE(start());
  auto peer = pairedPeer();
  peer->sendText(tempoBegin(1));
  ASSERT_TRUE(waitLog(2));
  peer->sendText(tempoBegin(2));  // replaces the first
  // The second begin adds five lines: cancel, end and diagnostic for generation 1, then begin and
  // diagnostic for generation 2, whose sequence starts at 1 again.
  ASSERT_TRUE(waitLog(7));
  std::string cancel;
  ASSERT_TRUE(peer->nextText("tempoControl", cancel));
  EXPECT_EQ(cancel, R"({"t":"tempoControl","p":"cancel","g":1})");
  // A sample stays continuous only if it is the next number and comes in time. Sample 2 qualifies;
  // 3 comes 400 ms later and 5 skips a number, so both are passed on without "cont".
  peer->sendText(tempoSample(2, 2));
  ASSERT_TRUE(waitLog(8));
  clock.advance(400ms);
  peer->sendText(tempoSample(2, 3));  // late
  ASSERT_TRUE(waitLog(9));
  peer->sendText(tempoSample(2, 5));  // skips 4
  ASSERT_TRUE(waitLog(10));
  peer->sendText(tempoSample(2, 5));   // not newer
  // A broken begin is not merely ignored: it ends the control that is active. The end takes the
  // number after the last sample, 5 + 1 = 6, just as the earlier end took 2 after the begin's 1.
  peer->sendText(tempoBegin(3, "5"));  // invalid: cancels with "malformed"
  ASSERT_TRUE(waitLog(13));
  EXPECT_EQ(log.lines(), (Lines{"tempo 69 n1", "diag begin-accepted admitted", "cancel d1",
                                "tempo 71 n2", "diag end replaced", "tempo 69 n1",
                                "diag begin-accepted admitted", "tempo 70 n2 cont", "tempo 70 n3",
                                "tempo 70 n5", "cancel d1", "tempo 71 n6", "diag end malformed"}));
}

TEST_F(LinkServerThreaded, DisconnectEndsEveryClaimAndStopSaysShutdown) {
  installSinks();
  ASSERT_TRUE(start());
  {
    // Leaving this block destroys the peer and with it the connection. The cue, jog and tempo
    // claims it held must then end without any message: one line each for cue and jog, three for
    // tempo.
    auto peer = pairedPeer();
    peer->sendText(cueMessage("begin", 1));
    peer->sendText(R"({"t":"jogLease","p":"begin","g":1,"d":1,"id":5,"lg":2,"touch":false})");
    peer->sendText(tempoBegin(1));
    ASSERT_TRUE(waitLog(4));
  }
  ASSERT_TRUE(waitLog(9));
  EXPECT_EQ(log.lines(),
            (Lines{"cue 62 d1", "jog 65 v0", "tempo 69 n1", "diag begin-accepted admitted",
                   "cue 64 d1", "jog 68 v0", "cancel d1", "tempo 71 n2", "diag end closing"}));
  log.clear();
  auto peer = pairedPeer();
  // Generation 1 is accepted again, since generations are compared within one connection.
  peer->sendText(tempoBegin(1));
  ASSERT_TRUE(waitLog(2));
  server.stop();
  // Compared without waiting: by the time stop() returns, the sinks must have been told
  // everything.
  EXPECT_EQ(log.lines(), (Lines{"tempo 69 n1", "diag begin-accepted admitted", "cancel d1",
                                "tempo 71 n2", "diag end shutdown"}));
}

TEST_F(LinkServerThreaded, PythonWebSocketsClientPairsCommandsAndReceives) {
  installSinks();
  ASSERT_TRUE(start("2468"));
  const WaveformColumn columns[2] = {{9, 1, 2, 3}, {10, 4, 5, 6}};
  // Published before the client connects, so the client gets it as a stored waveform.
  server.publishWaveform(0, 5, 1, columns, 2, 150);
  std::atomic<bool> done{false};
  // runProcess blocks the test thread until the client exits, so a second thread moves the clock
  // and publishes. The tempo alternates between 120 and 121 to make each state differ from the
  // last, as an unchanged one would not be sent. 500 rounds limit how long it runs.
  std::thread publisher([&] {
    EngineSnapshot snapshot;
    for (int i = 0; !done && i < 500; ++i) {
      snapshot.sessionBpm = static_cast<float>(120 + i % 2);
      server.publishState(snapshot, 2, "py", nullptr, 0, 48000, -1, -1);
      clock.advance(40ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  const std::string script = R"(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[1] + '/') as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': '2468'}))
        paired = json.loads(await asyncio.wait_for(ws.recv(), 5))
        await ws.send(json.dumps({'t': 'cmd', 'c': 4, 'd': 1, 'v': 0}))
        await ws.send(json.dumps({'t': 'cueLease', 'p': 'begin', 'g': 1, 'd': 0, 'id': 5, 'lg': 1}))
        state = wave = None
        while state is None or wave is None:
            m = await asyncio.wait_for(ws.recv(), 5)
            if isinstance(m, bytes): wave = m
            elif json.loads(m)['t'] == 'state': state = json.loads(m)
        print(paired['t'], paired.get('cueLease'), len(state['decks']), len(wave), wave[20])
        await ws.close()
        print(ws.close_code)
asyncio.run(main())
)";
  const auto result =
      test::runProcess({test::systemPython(), "-c", script, std::to_string(server.boundPort())});
  // The thread is stopped and joined before any check on the result.
  done = true;
  publisher.join();
  EXPECT_EQ(result.exitCode, 0);
  // Cue lease feature 1, two decks, a frame of 20 + 2 * 4 = 28 bytes, and 9 as the first byte
  // after the head, which is the first value of the first column. 1000 is the normal close code.
  EXPECT_EQ(result.output, "paired 1 2 28 9\n1000\n") << "the close answered";
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cmd 4 d1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cue 62 d0"), lines.end());
}

// A stopping server says it is going away; a client that saw no Close would
// read 1006.
TEST_F(LinkServerThreaded, APythonClientHearsTheServerGoAway) {
  // The probe exits with a nonzero status when the module cannot be imported, and the test is then
  // skipped instead of failing.
  if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  ASSERT_TRUE(start("2468"));
  // Flushes after each print: output to a pipe is otherwise buffered, and the test has to see
  // "paired" while the client is still running.
  const std::string script = R"(
import asyncio, json, sys, websockets
async def main():
    async with websockets.connect('ws://127.0.0.1:' + sys.argv[1] + '/') as ws:
        await ws.send(json.dumps({'t': 'hello', 'pair': '2468'}))
        print(json.loads(await asyncio.wait_for(ws.recv(), 5))['t'], flush=True)
        try:
            while True:
                await ws.recv()
        except websockets.ConnectionClosed:
            print(ws.close_code, flush=True)
asyncio.run(main())
)";
  // Runs in the background, because the server must be stopped while this client is connected.
  test::BackgroundProcess client(
      {test::systemPython(), "-c", script, std::to_string(server.boundPort())});
  // Looks at the output up to 1000 times, 10 ms apart, so it gives up after about ten seconds.
  const auto printed = [&](const std::string& text) {
    for (int i = 0; i < 1000 && client.output().find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return client.output().find(text) != std::string::npos;
  };
  // Stopping before the client has paired would test a failed connection instead of the goodbye to
  // an open one.
  ASSERT_TRUE(printed("paired\n")) << client.output();
  server.stop();
  EXPECT_TRUE(printed("1001\n")) << client.output();
}

}  // namespace
}  // namespace zel
