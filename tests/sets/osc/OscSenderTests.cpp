/*
 * Sends OSC packets over real UDP sockets on this machine and checks what arrives, along with
 * return values and error texts. LoopbackReceiver reads back raw datagrams; the last test leaves
 * the decoding to an outside program and is skipped where that cannot be used. A receiver has to
 * be created before the sender opens, since the system picks its port.
 */
#include "sets/osc/OscSender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"
#include "tests/sets/osc/OscDump.h"

namespace zel {
namespace {

// A UDP socket bound on loopback (or every address) at a free port, read
// without waiting long.
class LoopbackReceiver {
 public:
  // Takes bindAddress in host byte order. Port 0 lets the system choose a free port, which
  // getsockname then reads back. A receiveBuffer of 0 keeps the system's default size.
  explicit LoopbackReceiver(int receiveBuffer = 0, uint32_t bindAddress = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(bindAddress);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // After a second without a datagram recv gives up, so a lost packet fails a test instead of
    // hanging it.
    timeval timeout{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~LoopbackReceiver() { close(fd_); }

  int port() const { return port_; }
  std::vector<uint8_t> receive() {
    // The buffer is larger than any UDP datagram, so nothing is cut off. An error or a timeout
    // gives an empty vector.
    std::vector<uint8_t> buffer(65536);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? size_t(n) : 0);
    return buffer;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(OscSenderTest, OpenTable) {
  struct Case {
    const char* host;
    int port;
    std::string error;
    const char* address;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 9000, "", "127.0.0.1"},
      {"localhost", 9000, "", "127.0.0.1"},
      {"", 9000, "Host is empty.", nullptr},
      {nullptr, 9000, "Host is empty.", nullptr},
      {"vj.example", 9000, "Host must be an IPv4 address.", nullptr},
      {"256.1.1.1", 9000, "Host must be an IPv4 address.", nullptr},
      {"127.1", 9000, "Host must be an IPv4 address.", nullptr},
      {"127.0.0.1", 0, "Port is out of range.", nullptr},
      {"127.0.0.1", 65536, "Port is out of range.", nullptr},
      {"127.0.0.1", 65535, "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(none)");
    OscSender sender;
    // Starting from an open sender shows that a failed open also gives up the earlier socket and
    // clears the destination, which then reads 0.0.0.0.
    ASSERT_TRUE(sender.open("127.0.0.1", 1));
    EXPECT_EQ(sender.open(c.host, c.port), c.error.empty());
    EXPECT_EQ(std::string(sender.lastError()), c.error);
    EXPECT_EQ(sender.isOpen(), c.error.empty());
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender.destination().sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), c.address ? c.address : "0.0.0.0");
    if (c.error.empty()) {
      EXPECT_EQ(ntohs(sender.destination().sin_port), c.port);
    }
  }
}

// The broadcast addresses this machine can send to: the limited one and each
// interface's own.
std::vector<std::string> broadcastAddresses() {
  std::vector<std::string> out = {"255.255.255.255"};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The flag is tested first because on a point-to-point interface the same field holds the
    // peer's address.
    if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
        entry->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

TEST(OscSenderTest, BroadcastAddressesReachAListenerOnThisMachine) {
  LoopbackReceiver receiver(0, INADDR_ANY);
  OscMessage message;
  ASSERT_TRUE(message.buildStringFloat("/composition/tempocontroller/tempo", 126.0f));
  const std::vector<uint8_t> sent(message.data.begin(), message.data.begin() + message.length);
  for (const std::string& address : broadcastAddresses()) {
    SCOPED_TRACE(address);
    OscSender sender;
    // Broadcast needs SO_BROADCAST on the sending socket; without it the system refuses the send
    // below.
    ASSERT_TRUE(sender.open(address.c_str(), receiver.port())) << sender.lastError();
    EXPECT_TRUE(sender.sendMessage(message)) << sender.lastError();
    EXPECT_EQ(receiver.receive(), sent);
  }
}

TEST(OscSenderTest, SendsOneDatagramByteForByte) {
  LoopbackReceiver receiver;
  OscSender sender;
  OscMessage message;
  EXPECT_FALSE(sender.sendMessage(message)) << "closed";
  ASSERT_TRUE(sender.open("localhost", receiver.port()));
  EXPECT_FALSE(sender.sendMessage(message)) << "empty";
  ASSERT_TRUE(message.buildStringFloat("/composition/tempocontroller/tempo", 126.0f));
  OscBundle bundle;
  ASSERT_TRUE(bundle.add(message));
  {
    // The message and bundle are built beforehand, so the counter sees just the two sends, which
    // must not allocate.
    test::AllocationCounter allocations;
    EXPECT_TRUE(sender.sendMessage(message));
    EXPECT_TRUE(sender.sendBundle(bundle));
    EXPECT_EQ(allocations.count(), 0u);
  }
  EXPECT_EQ(receiver.receive(), std::vector<uint8_t>(message.data.begin(), message.data.begin() + long(message.length)));
  EXPECT_EQ(receiver.receive(), std::vector<uint8_t>(bundle.data.begin(), bundle.data.begin() + long(bundle.length)));
  sender.close();
  EXPECT_FALSE(sender.isOpen());
  EXPECT_FALSE(sender.sendMessage(message));
}

TEST(OscSenderTest, AFullReceiverCountsAsSent) {
  // The system raises so small a buffer to its minimum, which 2000 bundles of 7756 bytes still
  // overrun.
  LoopbackReceiver receiver(1);  // never read
  OscSender sender;
  ASSERT_TRUE(sender.open("127.0.0.1", receiver.port()));
  OscBundle bundle;
  OscMessage message;
  ASSERT_TRUE(message.buildInt(("/" + std::string(499, 'x')).c_str(), 1));
  while (bundle.add(message)) {
  }
  // UDP drops what the receiver has no room for without telling the sender, so true means handed
  // to the system, not delivered.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sender.sendBundle(bundle)) << i << ": " << sender.lastError();
  EXPECT_STREQ(sender.lastError(), "");
}

TEST(OscSenderTest, AFailedSendIsReportedAndTheSenderStaysOpen) {
  OscSender sender;
  ASSERT_TRUE(sender.open("127.0.0.1", 9));
  OscMessage message;
  ASSERT_TRUE(message.buildInt("/a", 1));
  // 65508 bytes is the most one IPv4 datagram carries; more fails with EMSGSIZE.
  std::vector<uint8_t> tooLarge(70000, 0);
  EXPECT_FALSE(sender.send(tooLarge.data(), tooLarge.size()));
  EXPECT_STREQ(sender.lastError(), "OSC send failed.");
  // Unlike a failed open, a failed send keeps the socket, so sending can go on without a new open.
  EXPECT_TRUE(sender.isOpen());
}

// liblo's oscdump, an independent OSC decoder, prints what it receives.
TEST(OscSenderTest, OscdumpReadsWhatIsSent) {
  OscSender sender;
  test::OscDump dump;
  if (const std::string why = dump.start(sender); !why.empty()) GTEST_SKIP() << why;

  struct Case {
    bool (*build)(OscMessage&);
    std::string printed;
  };
  const std::vector<Case> cases = {
      {[](OscMessage& m) { return m.buildStringFloat("/composition/tempocontroller/tempo", 126.5f); },
       "/composition/tempocontroller/tempo sf \"a\" 126.500000"},
      {[](OscMessage& m) { return m.buildInt("/composition/tempocontroller/pause", -1); },
       "/composition/tempocontroller/pause i -1"},
      {[](OscMessage& m) { return m.buildFloat("/composition/dashboard/link3", 0.25f); },
       "/composition/dashboard/link3 f 0.250000"},
      {[](OscMessage& m) { return m.buildString("/text", "abcd"); }, "/text s \"abcd\""},
  };
  OscBundle bundle;
  for (const Case& c : cases) {
    OscMessage message;
    ASSERT_TRUE(c.build(message));
    ASSERT_TRUE(sender.sendMessage(message));
    // The same message goes out alone and again inside the bundle, hence the count of 2 below.
    ASSERT_TRUE(bundle.add(message));
  }
  ASSERT_TRUE(sender.sendBundle(bundle));
  // The last case is also the bundle's last element, so its second line implies that the earlier
  // ones are printed. The result is ignored because the counts below report a shortfall together
  // with the output.
  dump.waitFor(cases.back().printed, 2);
  for (const Case& c : cases) EXPECT_EQ(dump.count(c.printed), 2u) << c.printed << "\n" << dump.output();
}

}  // namespace
}  // namespace zel
