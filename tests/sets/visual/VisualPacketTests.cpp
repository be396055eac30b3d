/*
 * Tests the packet layer from the 12-byte header up to whole messages. Most tests follow one
 * pattern: a table of small changes to a valid record, the exact sentence or bool expected for
 * each, and a check that a refused read leaves the output alone. `header` and `rawAnchor` write
 * bytes that the encoders would refuse, so the decoders have to detect the fault themselves. The
 * last test cuts and damages every fixture packet and requires a sentence for each refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sets/visual/VisualPacket.h"
#include "sets/visual/VisualWire.h"
#include "tests/sets/visual/VisualFixtures.h"

namespace zel {
namespace {

// Gives 4 + 2 + 2 + 4 = 12 bytes. `magic` must point to at least four characters, and the writer
// appends after them. Values are not checked, so bad versions, types and lengths can be written.
std::vector<uint8_t> header(const char* magic, uint16_t version, uint16_t type, uint32_t length) {
  std::vector<uint8_t> bytes(magic, magic + 4);
  VisualWriter writer(bytes);
  writer.u16(version);
  writer.u16(type);
  writer.u32(length);
  return bytes;
}

TEST(VisualPacketTest, HeaderChecksInOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // A valid header with one byte too many: the header reader wants exactly 12 bytes, not at least
  // 12.
  std::vector<uint8_t> thirteen = header("ZELV", 1, 1, 0);
  thirteen.push_back(0);
  // Version 2 with type 12 is wrong in two ways and must be reported as a version problem, which
  // fixes the order of these checks. Types 1 and 11 and the length 1048576 are the accepted edges;
  // 0, 12 and 1048577 lie just outside them. No payload follows, since a header is judged by
  // itself.
  const std::vector<Case> cases = {
      {header("ZELV", 1, 1, 0), ""},
      {header("ZELV", 1, 11, 1048576), ""},
      {header("ZELW", 1, 1, 0), "Invalid visual packet header."},
      {thirteen, "Invalid visual packet header."},
      {header("ZELV", 2, 12, 0), "Unsupported visual protocol version."},
      {header("ZELV", 0, 1, 0), "Unsupported visual protocol version."},
      {header("ZELV", 1, 0, 0), "Unknown visual message type."},
      {header("ZELV", 1, 12, 0), "Unknown visual message type."},
      {header("ZELV", 1, 3, 1048577), "Visual message exceeds the size limit."},
      {header("ZELV", 1, 3, 0xFFFFFFFF), "Visual message exceeds the size limit."},
  };
  for (const Case& c : cases) {
    uint16_t type = 99;
    uint32_t length = 99;
    // Preset so that the accepted cases prove the reader clears an old sentence.
    std::string error = "stale";
    EXPECT_EQ(decodeVisualHeader(c.bytes.data(), c.bytes.size(), type, length, &error),
              c.error.empty());
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) {
      // Tests both outputs in one comparison: they must still hold the 99 they started with.
      EXPECT_EQ(type * 1000 + length, 99u * 1000 + 99u);
    }
  }
}

TEST(VisualPacketTest, PacketsRoundTripAndFramesMustMatch) {
  for (const VisualPacket& packet : test::visualPackets()) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeVisualPacket(packet, bytes));
    ASSERT_EQ(bytes.size(), kVisualHeaderBytes + packet.payload.size());
    VisualPacket back;
    ASSERT_TRUE(decodeVisualPacket(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, packet);
    std::string error;
    // Also proves the fixtures themselves: visualPackets ignores the results of its encoders, and
    // a failed one would show up here as an unreadable payload.
    EXPECT_TRUE(test::decodeVisualPayload(back, error)) << packet.type << ": " << error;

    // One byte beyond the announced length is refused, so a buffer must hold exactly one packet.
    bytes.push_back(0);
    EXPECT_FALSE(decodeVisualPacket(bytes.data(), bytes.size(), back, &error));
    EXPECT_EQ(error, "Visual packet length mismatch.");
    // One byte less than a header gets its own sentence, because there is no length field to
    // compare yet.
    bytes.resize(kVisualHeaderBytes - 1);
    EXPECT_FALSE(decodeVisualPacket(bytes.data(), bytes.size(), back, &error));
    EXPECT_EQ(error, "Truncated visual packet header.");
  }
  std::string error;
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(encodeVisualPacket({12, {}}, bytes, &error));
  EXPECT_EQ(error, "Unknown visual message type.");
  EXPECT_FALSE(
      encodeVisualPacket({3, std::vector<uint8_t>(kMaxVisualPayloadBytes + 1)}, bytes, &error));
  EXPECT_EQ(error, "Visual message exceeds the size limit.");
  // Neither refused packet may have written part of a header.
  EXPECT_TRUE(bytes.empty());
}

TEST(VisualPacketTest, EncodingTable) {
  // Pins the wire format byte by byte: numbers go out with the highest byte first, -2 as two's
  // complement (seven FF, then FE), 1.0 as its IEEE 754 bits 3F F0 and six zeros, and a string as
  // a 4-byte length and its characters. A round trip alone would miss a change made in both the
  // writer and the reader.
  std::vector<uint8_t> out;
  VisualWriter writer(out);
  writer.u8(0xAB);
  writer.u32(0x01020304);
  writer.u64(0x0102030405060708);
  writer.i64(-2);
  writer.f64(1.0);
  writer.string("hi");
  const std::vector<uint8_t> expected = {
      0xAB, 1,    2,    3,    4,    1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    2,    'h',  'i'};
  EXPECT_EQ(out, expected);
  VisualReader reader(out.data(), out.size());
  uint8_t a = 0;
  uint32_t b = 0;
  uint64_t c = 0;
  int64_t d = 0;
  double e = 0.0;
  std::string text;
  ASSERT_TRUE(reader.u8(a) && reader.u32(b) && reader.u64(c) && reader.i64(d) && reader.f64(e));
  // The copy keeps its own position, so its failed read doesn't move `reader`, which still stands
  // before the string. The limit of 1 refuses "hi"; the limit of 2 accepts it.
  VisualReader capped = reader;
  EXPECT_FALSE(capped.string(text, 1));
  ASSERT_TRUE(reader.string(text, 2));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(d, -2);
  EXPECT_EQ(e, 1.0);
  EXPECT_EQ(text, "hi");
}

TEST(VisualPacketTest, AnchorBounds) {
  struct Case {
    size_t sessionBytes;
    int extraBytes;  // added to or cut from the end
    std::string error;
  };
  // The largest anchor has a 128-byte session ID and 189 bytes in all. One more byte there is
  // "Oversized", while an extra byte after a 32-byte ID stays below that size and is only
  // "Invalid".
  const std::vector<Case> cases = {
      {128, 0, ""},
      {1, 0, ""},
      {128, 1, "Oversized visual transport anchor."},
      {32, -1, "Invalid visual transport anchor."},
      {32, 1, "Invalid visual transport anchor."},
      {0, 0, "Invalid visual transport anchor."},
  };
  for (const Case& c : cases) {
    VisualAnchor anchor = test::visualAnchor();
    anchor.sessionId = std::string(c.sessionBytes, 'a');
    std::vector<uint8_t> bytes;
    VisualWriter writer(bytes);
    writer.string(anchor.sessionId);
    std::vector<uint8_t> fields;
    // The encoder checks the session ID and would refuse the empty one, so it runs with "x". Its
    // first 5 bytes, the length (4) and the "x" (1), are then skipped and the remaining 57 bytes
    // follow the ID under test: 4 + 128 + 57 = 189.
    anchor.sessionId = "x";
    ASSERT_TRUE(encodeVisualAnchor(anchor, fields));
    bytes.insert(bytes.end(), fields.begin() + 5, fields.end());
    if (c.extraBytes > 0) bytes.push_back(0);
    if (c.extraBytes < 0) bytes.pop_back();
    if (c.sessionBytes == 128 && c.extraBytes == 0) {
      EXPECT_EQ(bytes.size(), 189u);
    }
    VisualAnchor read;
    std::string error = "stale";
    EXPECT_EQ(decodeVisualAnchor(bytes.data(), bytes.size(), read, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read.sessionId, c.error.empty() ? std::string(c.sessionBytes, 'a') : "");
  }
}

// The anchor's bytes as they stand, valid or not.
std::vector<uint8_t> rawAnchor(const VisualAnchor& a) {
  std::vector<uint8_t> bytes;
  VisualWriter writer(bytes);
  writer.string(a.sessionId);
  // The order of these writes is the wire layout. AnchorFieldRules compares the result with the
  // real encoder's output before it relies on it.
  for (uint64_t value : {a.revision, a.epoch, a.sequence}) writer.u64(value);
  for (double value : {a.publisherTime, a.positionSeconds, a.sampleRate}) writer.f64(value);
  writer.i64(a.masterFrame);
  writer.u8(a.state);
  return bytes;
}

TEST(VisualPacketTest, AnchorFieldRules) {
  struct Case {
    void (*change)(VisualAnchor&);
    std::string decodeError;
  };
  // Each case breaks one field. A negative master frame has its own sentence when decoding, but
  // the encoder uses the general one for all of them. NaN needs a case because it compares false
  // with any bound, so a test for "too small or too large" lets it through.
  const std::vector<Case> cases = {
      {[](VisualAnchor& a) { a.masterFrame = -1; }, "Invalid visual master frame."},
      {[](VisualAnchor& a) { a.state = 5; }, "Invalid visual transport anchor."},
      {[](VisualAnchor& a) { a.sampleRate = 7999.0; }, "Invalid visual transport anchor."},
      {[](VisualAnchor& a) { a.positionSeconds = 604800.5; }, "Invalid visual transport anchor."},
      {[](VisualAnchor& a) { a.publisherTime = std::nan(""); }, "Invalid visual transport anchor."},
      {[](VisualAnchor& a) { a.sessionId = "a b"; }, "Invalid visual transport anchor."},
  };
  std::vector<uint8_t> encoded;
  ASSERT_TRUE(encodeVisualAnchor(test::visualAnchor(), encoded));
  // If the encoder's layout changes, this fails first and shows that rawAnchor must follow.
  EXPECT_EQ(encoded, rawAnchor(test::visualAnchor()));
  for (const Case& c : cases) {
    VisualAnchor anchor = test::visualAnchor();
    c.change(anchor);
    std::string error;
    EXPECT_FALSE(isValidVisualAnchor(anchor));
    EXPECT_FALSE(encodeVisualAnchor(anchor, encoded, &error));
    EXPECT_EQ(error, "Invalid visual transport anchor.");
    const std::vector<uint8_t> bytes = rawAnchor(anchor);
    VisualAnchor read;
    EXPECT_FALSE(decodeVisualAnchor(bytes.data(), bytes.size(), read, &error));
    EXPECT_EQ(error, c.decodeError);
    EXPECT_EQ(read, VisualAnchor());
  }
}

TEST(VisualPacketTest, ClockStampsAreExactlyFourTimes) {
  struct Case {
    size_t size;
    double stamp;
    std::string error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Four doubles of 8 bytes make 32. The length is checked apart from the values and has its own
  // sentence. 1e10 is still accepted and 1.5e10 is not.
  const std::vector<Case> cases = {
      {32, 5.0, ""},
      {32, 1e10, ""},
      {31, 5.0, "Invalid visual clock message length."},
      {33, 5.0, "Invalid visual clock message length."},
      {0, 5.0, "Invalid visual clock message length."},
      {32, -0.5, "Invalid visual clock timestamp."},
      {32, inf, "Invalid visual clock timestamp."},
      {32, std::nan(""), "Invalid visual clock timestamp."},
      {32, 1.5e10, "Invalid visual clock timestamp."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    VisualWriter writer(bytes);
    for (double t : {1.0, 2.0, 3.0, c.stamp}) writer.f64(t);
    // Cuts the last byte for 31, adds a zero for 33 and empties the payload for 0.
    bytes.resize(c.size);
    VisualClockStamps stamps{9, 9, 9, 9};
    std::string error = "stale";
    EXPECT_EQ(decodeVisualClock(bytes.data(), bytes.size(), stamps, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
    const VisualClockStamps expected =
        c.error.empty() ? VisualClockStamps{1, 2, 3, c.stamp} : VisualClockStamps{9, 9, 9, 9};
    EXPECT_EQ(stamps, expected);
    // For a full-length message the encoder must accept and refuse the same stamps as the decoder,
    // and write the same bytes.
    if (c.size == 32) {
      std::vector<uint8_t> encoded;
      EXPECT_EQ(encodeVisualClock({1, 2, 3, c.stamp}, encoded, &error), c.error.empty());
      if (c.error.empty()) {
        EXPECT_EQ(encoded, bytes);
      }
    }
  }
}

TEST(VisualPacketTest, HelloRules) {
  // Offsets: kind 0, version 1-4, pixels 5-8, flags 9-12, then the strings.
  const std::vector<void (*)(VisualPacket&)> refused = {
      [](VisualPacket& p) { p.payload[0] = 2; },
      [](VisualPacket& p) { p.payload[4] = 0; },
      [](VisualPacket& p) { p.payload[7] = 0xA3, p.payload[8] = 0xFF; },  // 2073599 pixels
      [](VisualPacket& p) { p.payload[12] = 2; },
      [](VisualPacket& p) { p.payload.push_back(0); },
      [](VisualPacket& p) { p.payload.pop_back(); },
      [](VisualPacket& p) { p.type = 2; },
  };
  const VisualPacket base = encodeVisualHello(test::visualHello());
  VisualHello hello;
  ASSERT_TRUE(decodeVisualHello(base, hello));
  EXPECT_EQ(hello, test::visualHello());
  for (auto change : refused) {
    VisualPacket packet = base;
    change(packet);
    VisualHello read;
    EXPECT_FALSE(decodeVisualHello(packet, read));
    EXPECT_EQ(read, VisualHello());
  }
  // Five digits are too few, thirteen too many, and the third has a letter. encodeVisualHello
  // reports no failure, so the decoder is where a bad code is noticed.
  for (const char* code : {"12345", "1234567890123", "12345a"}) {
    VisualHello wrong = test::visualHello();
    wrong.code = code;
    EXPECT_FALSE(decodeVisualHello(encodeVisualHello(wrong), hello));
  }
}

TEST(VisualPacketTest, TextPacketsAndErrorText) {
  // The function returns the text itself and has no bool: anything unreadable becomes the fallback
  // sentence. 1024 characters is the longest text, and a longer one is replaced, not shortened.
  EXPECT_EQ(decodeVisualErrorText(makeVisualTextPacket(VisualMessageType::Error, "No.")), "No.");
  EXPECT_EQ(
      decodeVisualErrorText(makeVisualTextPacket(VisualMessageType::Error, std::string(1024, 'a'))),
      std::string(1024, 'a'));
  EXPECT_EQ(
      decodeVisualErrorText(makeVisualTextPacket(VisualMessageType::Error, std::string(1025, 'a'))),
      "Invalid visual response.");
  VisualPacket extra = makeVisualTextPacket(VisualMessageType::Error, "No.");
  extra.payload.push_back('!');
  EXPECT_EQ(decodeVisualErrorText(extra), "Invalid visual response.");
  std::string digest;
  EXPECT_FALSE(decodeVisualAssetRequest(
      makeVisualTextPacket(VisualMessageType::AssetRequest, std::string(64, 'A')), digest));
  EXPECT_TRUE(digest.empty());
}

TEST(VisualPacketTest, AssetChunksCarryOneToSixtyFourKiB) {
  struct Case {
    size_t size;
    bool ok;
  };
  // One byte more than the largest chunk, so that the 65537 case reads inside the buffer.
  const std::vector<uint8_t> data(65537, 7);
  for (const Case& c : std::vector<Case>{{1, true}, {65536, true}, {0, false}, {65537, false}}) {
    VisualAssetChunk chunk;
    const VisualPacket packet =
        encodeVisualAssetChunk(test::fakeDigest(1), 99, data.data(), c.size);
    EXPECT_EQ(decodeVisualAssetChunk(packet, chunk), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(chunk.offset, 99u);
    EXPECT_EQ(chunk.size, c.size);
    // The chunk doesn't copy its data: `data` points at the tail of the packet's payload. The
    // packet must therefore outlive the chunk and its payload must not be changed meanwhile.
    EXPECT_EQ(chunk.data, packet.payload.data() + packet.payload.size() - c.size);
  }
}

TEST(VisualPacketTest, ReceiverStatusRules) {
  // Sits on the limits: both counts are 2, both numbers 0.0 and the text 1024 characters. One step
  // further in a single field, such as 3 verified assets or one more letter, must be refused.
  const VisualReceiverStatus good{true, true, 2, 2, 0.0, 0.0, std::string(1024, 's')};
  struct Case {
    void (*change)(VisualReceiverStatus&);
    bool ok;
  };
  const std::vector<Case> cases = {
      {[](VisualReceiverStatus&) {}, true},
      {[](VisualReceiverStatus& s) { s.assetsVerified = 3; }, false},
      {[](VisualReceiverStatus& s) { s.positionSeconds = -1.0; }, false},
      {[](VisualReceiverStatus& s) { s.clockUncertaintyMs = std::nan(""); }, false},
      {[](VisualReceiverStatus& s) { s.text += 's'; }, false},
  };
  for (const Case& c : cases) {
    VisualReceiverStatus status = good;
    c.change(status);
    VisualReceiverStatus read;
    EXPECT_EQ(decodeVisualReceiverStatus(encodeVisualReceiverStatus(status), read), c.ok);
    if (c.ok) {
      EXPECT_EQ(read, status);
    }
  }
  VisualPacket flag = encodeVisualReceiverStatus(good);
  // A flag byte other than 0 or 1 is refused, so each status has one encoding.
  flag.payload[0] = 2;
  VisualReceiverStatus read;
  EXPECT_FALSE(decodeVisualReceiverStatus(flag, read));
}

// Every cut of every message and random damage to its bytes gives a refusal
// with a sentence or a valid record, never a crash or a huge allocation (the
// sanitizer build runs this).
TEST(VisualPacketTest, HostileBytesAreRefused) {
  // A fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 random(41);
  for (const VisualPacket& packet : test::visualPackets()) {
    std::vector<uint8_t> wire;
    ASSERT_TRUE(encodeVisualPacket(packet, wire));
    for (size_t cut = 0; cut < wire.size(); ++cut) {
      VisualPacket read;
      std::string error;
      EXPECT_FALSE(decodeVisualPacket(wire.data(), cut, read, &error));
      EXPECT_FALSE(error.empty());
      // A shorter chunk and a media pairing reply's one string are messages too.
      const bool freeForm = packet.type == uint16_t(VisualMessageType::AssetChunk) ||
                            packet.type == uint16_t(VisualMessageType::PairingReply);
      // The loop above only proves that the frame check notices a cut. Here the cut payload goes
      // into a new packet, so the payload reader has to notice it: a cut of 17 hands it the first
      // 5 payload bytes.
      if (cut >= kVisualHeaderBytes && !freeForm) {
        read = {packet.type,
                {packet.payload.begin(), packet.payload.begin() + (cut - kVisualHeaderBytes)}};
        EXPECT_FALSE(test::decodeVisualPayload(read, error)) << packet.type << " cut " << cut;
        EXPECT_FALSE(error.empty());
      }
    }
    for (int round = 0; round < 200; ++round) {
      VisualPacket damaged = packet;
      if (damaged.payload.size() < 4) continue;
      // Keeps all four bytes inside the payload: with 300 bytes `at` is at most 296, and 296 + 3 =
      // 299. The first byte gets its top bit set, so where the four land on a 32-bit length it
      // reads as at least 2147483648.
      const size_t at = random() % (damaged.payload.size() - 3);
      for (size_t i = 0; i < 4; ++i)
        damaged.payload[at + i] = uint8_t(random() | (i == 0 ? 0x80 : 0));
      std::string error;
      // Damage may still leave a valid message, for example inside chunk data, so success is
      // accepted and only a refusal without a sentence fails.
      if (!test::decodeVisualPayload(damaged, error)) {
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

}  // namespace
}  // namespace zel
