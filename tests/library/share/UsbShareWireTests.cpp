#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "library/share/ShareLocation.h"
#include "library/share/UsbShareWire.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Both ends of a local stream socket.
class SocketPair {
 public:
  SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_); }
  ~SocketPair() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // The pair is symmetric, so these names only fix which end each test writes to and which it
  // reads from.
  int writer() const { return ends_[0]; }
  int reader() const { return ends_[1]; }
  // ASSERT_EQ needs a function returning void, and when it fails it leaves this helper, not the
  // calling test.
  void send(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(::send(ends_[0], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }

 private:
  int ends_[2] = {-1, -1};
};

// Short time limits for one test.
class QuickTimeouts {
 public:
  // The two limits differ so that a test can tell them apart: a read that ends at 200 ms cannot
  // pass a check for 300 ms.
  QuickTimeouts() {
    shareTimeouts().idleReadMs = 200;
    shareTimeouts().stalledReadMs = 300;
  }
  // Assigning a fresh ShareTimeouts puts the defaults back for later tests in the same process,
  // even when an assertion leaves the test early.
  ~QuickTimeouts() { shareTimeouts() = ShareTimeouts{}; }
};

// Gives just the length prefix of a frame, so a test can announce a size without sending that many
// bytes.
std::vector<uint8_t> lengthOf(uint32_t length) {
  std::vector<uint8_t> bytes;
  appendU32(bytes, length);
  return bytes;
}

TEST(UsbShareWireTests, FramesRoundTripAndBadLengthsAreRefusedBeforeThePayload) {
  SocketPair pair;
  // One thread writes and then reads, so the frame must fit in the socket's buffer.
  ASSERT_TRUE(writeShareFrame(pair.writer(), UsbShareMessage::GetFile, shareKeyAndPath("k", "/a")));
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(readShareFrame(pair.reader(), type, payload));
  EXPECT_EQ(type, uint8_t(UsbShareMessage::GetFile));
  std::string key, path;
  EXPECT_TRUE(parseShareKeyAndPath(payload, key, path));
  EXPECT_EQ(key + path, "k/a");

  // The lengths are zero, one byte over 64 MiB (67108864 + 1) and the largest 32-bit value.
  for (const uint32_t length : {0u, 67108865u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = lengthOf(length);
    bytes.insert(bytes.end(), {9, 9, 9});  // what a reader must leave unread
    pair.send(bytes);
    EXPECT_FALSE(readShareFrame(pair.reader(), type, payload)) << length;
    uint8_t left[3] = {};
    // Getting exactly 3 bytes shows the reader took only the length. It also empties the socket,
    // so the next round starts on a frame boundary.
    EXPECT_EQ(::recv(pair.reader(), left, sizeof left, MSG_DONTWAIT), 3) << length;
  }
  // A hello is capped far lower, before its payload is read.
  pair.send(lengthOf(64 * 1024 * 1024));
  // The braces pass no cancel flag and a limit of 8192 bytes for this one read.
  EXPECT_FALSE(readShareFrame(pair.reader(), type, payload, {nullptr, 8192}));

  // The writer refuses what the reader would.
  EXPECT_FALSE(writeShareFrame(pair.writer(), UsbShareMessage::CatalogueData,
                               std::vector<uint8_t>(kMaxSharePayload + 1)));
}

TEST(UsbShareWireTests, ReadsGiveUpOnSilenceStallsAndCancel) {
  QuickTimeouts quick;
  SocketPair pair;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(readShareFrame(pair.reader(), type, payload));  // nothing at all
  // Only a lower bound is checked, so a slow machine cannot fail the test, but a read that gives
  // up at once does.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);

  // Once some bytes have arrived the longer stall limit applies, hence 300 ms below and not 200.
  pair.send({5, 0});  // half a length, then nothing
  began = std::chrono::steady_clock::now();
  EXPECT_FALSE(readShareFrame(pair.reader(), type, payload));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);

  // The flag means "keep going", so false from the start is a read that is already cancelled.
  std::atomic<bool> going{false};
  pair.send(lengthOf(1));
  EXPECT_FALSE(readShareFrame(pair.reader(), type, payload, {&going}));
}

TEST(UsbShareWireTests, PayloadFieldsAndTheirLimits) {
  std::vector<uint8_t> payload;
  // The writer cuts an overlong string to 2048 bytes, whereas the reader below refuses one.
  appendShareString(payload, std::string(3000, 'a'));
  ShareReader reader(payload);
  std::string text;
  ASSERT_TRUE(reader.string(text));
  EXPECT_EQ(text.size(), 2048u);

  // The length prefix is two bytes, low byte first: 0x01 + 0x08 * 256 = 2049.
  std::vector<uint8_t> tooLong = {0x01, 0x08};  // 2049
  // The 2049 bytes are really there, so the refusal comes from the limit and not from missing
  // data.
  tooLong.resize(2 + 2049, 'b');
  ShareReader refused(tooLong);
  EXPECT_FALSE(refused.string(text));
  // A refused string consumes nothing, not even its two length bytes.
  EXPECT_EQ(refused.left(), tooLong.size());

  // A hello of exactly the version and three strings is a share connection.
  ShareHello hello{1, "4821", "mule", "Mule", 1};
  std::vector<uint8_t> bytes = shareHelloPayload(hello);
  ShareHello read;
  ASSERT_TRUE(parseShareHello(bytes, read));
  EXPECT_EQ(read.mode, 1);
  bytes.pop_back();
  ASSERT_TRUE(parseShareHello(bytes, read));
  // The struct still held mode 1 from the first parse, so 0 shows that a missing mode byte resets
  // the field.
  EXPECT_EQ(read.mode, 0);
  EXPECT_EQ(read.deviceId, "mule");
}

// Every strict prefix of a message that needs its last field is refused.
TEST(UsbShareWireTests, TruncatedPayloadsAreRefused) {
  // A count of 1 in two bytes, low byte first, followed by that entry's strings.
  std::vector<uint8_t> catalogue = {1, 0};
  appendShareString(catalogue, "key");
  appendShareString(catalogue, "name");
  std::vector<uint8_t> data;
  appendShareString(data, "key");
  appendU32(data, 3);
  data.insert(data.end(), {1, 2, 3});
  std::vector<uint8_t> header = shareKeyAndPath("key", "/p");
  // Adds eight zero bytes after the key and path, which the header parser requires although it
  // does not hand them back.
  header.resize(header.size() + 8);
  std::vector<uint8_t> chunk;
  appendU32(chunk, 2);
  chunk.insert(chunk.end(), {7, 8});
  std::vector<uint8_t> hello = shareHelloPayload({1, "4821", "id", "name", 0});
  // Left in, the prefix without it would still parse and the loop below would fail.
  hello.pop_back();  // the mode byte is optional

  const std::vector<
      std::pair<std::vector<uint8_t>, std::function<bool(const std::vector<uint8_t>&)>>>
      messages = {
          {hello,
           [](const auto& p) {
             ShareHello h;
             return parseShareHello(p, h);
           }},
          {catalogue,
           [](const auto& p) {
             std::vector<StickCatalogueEntry> e;
             return parseShareCatalogue(p, e);
           }},
          {data,
           [](const auto& p) {
             std::string k;
             std::vector<uint8_t> d;
             return parseShareCatalogueData(p, k, d);
           }},
          {header,
           [](const auto& p) {
             std::string k, q;
             return parseShareFileHeader(p, k, q);
           }},
          {chunk,
           [](const auto& p) {
             const uint8_t* d;
             uint32_t n;
             return parseShareFileChunk(p, d, n);
           }},
      };
  for (size_t m = 0; m < messages.size(); ++m) {
    const auto& [bytes, parse] = messages[m];
    // The whole message has to parse first, or refusing its prefixes would prove nothing.
    EXPECT_TRUE(parse(bytes)) << m;
    // Runs from the empty payload to one byte short of the full message.
    for (size_t size = 0; size < bytes.size(); ++size) {
      EXPECT_FALSE(parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(size))))
          << m << " cut at " << size;
    }
  }
}

TEST(ShareLocationTests, MakesOnlyUsableLocations) {
  struct Case {
    std::vector<std::string> addresses;
    uint16_t port;
    const char* code;
    const char* location;
  };
  const Case cases[] = {
      {{"192.168.1.20", "10.0.0.4"}, 18001, "4821", "zelusb://192.168.1.20,10.0.0.4:18001/4821"},
      {{"127.0.0.1", "169.254.3.4"}, 18001, "4821", ""},
      {{"0.0.0.0", "10.0.0.2"}, 18001, "4821", "zelusb://10.0.0.2:18001/4821"},
      {{"10.0.0.2"}, 18001, "48a1", ""},
      {{"10.0.0.2"}, 18001, "48211", ""},
      {{"10.0.0.2"}, 0, "4821", ""},
      {{"host.local", "10.0.0.2"}, 1, "0000", "zelusb://10.0.0.2:1/0000"},
      {{"010.0.0.1", "255.255.255.255", "224.0.0.1", "10.0.0.2"},
       1,
       "0000",
       "zelusb://10.0.0.2:1/0000"},
      {{"010.0.0.1", "239.255.255.250", "255.255.255.255"}, 18001, "4821", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeShareLocation(c.addresses, c.port, c.code), c.location) << c.location;
  }
}

TEST(ShareLocationTests, ParsesOrLeavesEverythingEmpty) {
  // Port 0 marks a text that must be refused, which works because 0 is itself an invalid port.
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    uint16_t port;
  };
  // Port range has to be checked before narrowing to 16 bits: 180011 would wrap to 48939, which
  // looks valid.
  const Case cases[] = {
      {"zelusb://192.168.1.20,10.0.0.4:18001/4821", {"192.168.1.20", "10.0.0.4"}, 18001},
      {" \tzelusb://10.0.0.2:18001/4821\r\n", {"10.0.0.2"}, 18001},
      {"zelusb://host.local,10.0.0.2:18001/4821", {"10.0.0.2"}, 18001},
      {"zelusb://host.local:18001/4821", {}, 0},
      {"zelusb://10.0.0.2:65536/4821", {}, 0},
      {"zelusb://10.0.0.2:180011/4821", {}, 0},
      {"zelusb://10.0.0.2:0/4821", {}, 0},
      {"zelusb://10.0.0.2:18001/48a1", {}, 0},
      {"zelusb://10.0.0.2:18001/48211", {}, 0},
      {"zelusb://10.0.0.2/4821", {}, 0},
      {"http://10.0.0.2:18001/4821", {}, 0},
      {"zelusb://:18001/4821", {}, 0},
      {"zelusb://,,:18001/4821", {}, 0},
      {"zelusb://010.0.0.1,255.255.255.255:18001/4821", {}, 0},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    // Stale values show that a failed parse clears its outputs and a successful one replaces them
    // instead of appending.
    std::vector<std::string> addresses = {"stale"};
    uint16_t port = 7;
    std::string code = "stale";
    const bool parsed = parseShareLocation(c.text, addresses, port, code);
    EXPECT_EQ(parsed, c.port != 0) << c.text;
    EXPECT_EQ(addresses, c.addresses) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(code, parsed ? "4821" : "") << c.text;
  }
  // Empty pieces are skipped wherever they fall, so a list of bare commas holds no address.
  EXPECT_EQ(splitCommaList(",,a,,b,"), (std::vector<std::string>{"a", "b"}));

  // The key a mule may send in the code's place, after "?key=".
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string keyed = makeShareLocation({"10.0.0.2"}, 18001, "4821", key);
  EXPECT_EQ(keyed, "zelusb://10.0.0.2:18001/4821?key=" + key);
  std::vector<std::string> addresses;
  uint16_t port = 0;
  std::string code, readKey = "stale";
  ASSERT_TRUE(parseShareLocation(keyed, addresses, port, code, &readKey));
  EXPECT_EQ(readKey, key);
  EXPECT_EQ(code, "4821");
  // A location without a key is still valid, and the key left from the previous parse must be
  // cleared.
  ASSERT_TRUE(parseShareLocation("zelusb://10.0.0.2:18001/4821", addresses, port, code, &readKey));
  EXPECT_EQ(readKey, "");
  // The keys are 31 digits, 33 digits, and 32 characters that are not hexadecimal.
  for (const std::string& bad : {"zelusb://10.0.0.2:18001/4821?key=" + key.substr(1),
                                 "zelusb://10.0.0.2:18001/4821?key=" + key + "0",
                                 "zelusb://10.0.0.2:18001/4821?key=" + std::string(32, 'G')}) {
    // A malformed key refuses the whole location, though the address, port and code are fine.
    EXPECT_FALSE(parseShareLocation(bad, addresses, port, code, &readKey)) << bad;
    EXPECT_EQ(readKey, "") << bad;
  }
  // Making follows the same rule: a bad key is not dropped the way a bad address is.
  EXPECT_EQ(makeShareLocation({"10.0.0.2"}, 18001, "4821", "short"), "");
  EXPECT_TRUE(splitCommaList(",,").empty());
}

}  // namespace
}  // namespace zel
