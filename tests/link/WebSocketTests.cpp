/*
 * Tests the WebSocket layer from the bottom up: SHA-1 and Base64, the handshake built on them, the
 * frame encoders, and the decoder that turns a byte stream into messages. Most decoder tests build
 * a stream with the encoders or by hand, feed it whole or in pieces, and look at the messages
 * appended to the caller's vector. A failed feed leaves an error text and a close code in the
 * decoder. The last tests run a recorded client stream intact, cut short and with flipped bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/Sha1.h"
#include "link/WebSocketDecoder.h"
#include "link/WebSocketFrames.h"
#include "tests/link/LinkFixtures.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, so a lost or shifted byte shows up in a comparison.
Bytes payloadOf(size_t length) {
  Bytes payload(length);
  for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  return payload;
}

std::string hex(const std::array<uint8_t, 20>& digest) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

TEST(Sha1Test, KnownDigestsAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // SHA-1 padding adds at least 9 bytes, a marker and the 8-byte length. 56 + 9 = 65 no longer
  // fits a 64-byte block, and a full 64-byte input needs a further block of padding alone.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two tail blocks
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(sha1(c.input.data(), c.input.size())), c.digest) << c.input.size();
  }
}

TEST(Base64Test, PaddingForEachRemainder) {
  EXPECT_EQ(base64Encode("", 0), "");
  EXPECT_EQ(base64Encode("f", 1), "Zg==");
  EXPECT_EQ(base64Encode("fo", 2), "Zm8=");
  EXPECT_EQ(base64Encode("foo", 3), "Zm9v");
  // These bits split into 62, 63 and 60, which covers the two symbols "+" and "/" that the other
  // rows do not reach.
  EXPECT_EQ(base64Encode("\xfb\xff", 2), "+/8=");
}

TEST(WebSocketHandshakeTest, AcceptValueAndResponseOfTheRfcSample) {
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(webSocketUpgradeResponse("dGhlIHNhbXBsZSBub25jZQ=="),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WebSocketFrameTest, LengthFormsRoundTripMaskedAndUnmasked) {
  struct Case {
    size_t length;
    size_t header;  // unmasked header bytes
    uint8_t lengthByte;
  };
  // The lengths sit on both sides of each change of form. Up to 125 the length is in the second
  // byte itself, 126 there announces a 16-bit length, and 127 a 64-bit one. That gives headers of
  // 2, 4 and 10 bytes.
  const Case cases[] = {{0, 2, 0},       {125, 2, 125},    {126, 4, 126},
                        {65535, 4, 126}, {65536, 10, 127}, {1024 * 1024, 10, 127}};
  for (const Case& c : cases) {
    const Bytes payload = payloadOf(c.length);
    for (const bool masked : {false, true}) {
      Bytes frame;
      if (masked) {
        encodeMaskedWebSocketFrame(kWebSocketBinary, payload.data(), payload.size(), 0xA1B2C3D4u,
                                   frame);
      } else {
        encodeWebSocketFrame(kWebSocketBinary, payload.data(), payload.size(), frame);
      }
      // Masking adds a 4-byte key between header and payload: 126 masked bytes make a frame of 4 +
      // 4 + 126 = 134.
      ASSERT_EQ(frame.size(), c.header + (masked ? 4 : 0) + c.length) << c.length;
      EXPECT_EQ(frame[0], 0x82);
      EXPECT_EQ(frame[1], (masked ? 0x80 : 0) | c.lengthByte);
      if (masked) {
        // The key is written with its highest byte first.
        EXPECT_EQ(frame[c.header], 0xA1);
      }

      WebSocketDecoder decoder;
      std::vector<WebSocketMessage> messages;
      ASSERT_TRUE(decoder.feed(frame.data(), frame.size(), messages)) << decoder.error();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].opcode, kWebSocketBinary);
      EXPECT_EQ(messages[0].payload, payload) << c.length << " masked " << masked;
    }
  }
}

TEST(WebSocketDecoderTest, EverySplitOfTwoFramesYieldsBothInOrder) {
  Bytes stream;
  encodeMaskedWebSocketFrame(kWebSocketText, "hello", 5, 0x01020304u, stream);
  const Bytes big = payloadOf(300);
  encodeWebSocketFrame(kWebSocketBinary, big.data(), big.size(), stream);
  // The stream is 11 + 304 = 315 bytes, so the cuts fall inside headers, the mask key and both
  // payloads. At the two ends one of the feeds is empty, which must be accepted as well. A new
  // decoder per cut keeps the cases apart.
  for (size_t split = 0; split <= stream.size(); ++split) {
    WebSocketDecoder decoder;
    std::vector<WebSocketMessage> messages;
    ASSERT_TRUE(decoder.feed(stream.data(), split, messages));
    ASSERT_TRUE(decoder.feed(stream.data() + split, stream.size() - split, messages));
    ASSERT_EQ(messages.size(), 2u) << split;
    EXPECT_EQ(std::string(messages[0].payload.begin(), messages[0].payload.end()), "hello");
    EXPECT_EQ(messages[1].payload, big);
  }
}

TEST(WebSocketDecoderTest, ByteByByteYieldsTheMessageOnlyAtItsLastByte) {
  Bytes frame;
  const Bytes payload = payloadOf(200);
  encodeMaskedWebSocketFrame(kWebSocketBinary, payload.data(), payload.size(), 0xDEADBEEFu, frame);
  WebSocketDecoder decoder;
  std::vector<WebSocketMessage> messages;
  for (size_t i = 0; i < frame.size(); ++i) {
    ASSERT_TRUE(decoder.feed(&frame[i], 1, messages));
    // The frame has 4 + 4 + 200 = 208 bytes, so the message may appear at index 207 and no sooner.
    EXPECT_EQ(messages.size(), i + 1 == frame.size() ? 1u : 0u) << i;
  }
  EXPECT_EQ(messages[0].payload, payload);
}

// A hand-built frame: FIN flag, opcode, payload, unmasked.
Bytes rawFrame(bool fin, uint8_t opcode, const std::string& payload) {
  // The size goes straight into the 7-bit length field, so the payload must stay below 126 bytes.
  // 126 and 127 would be read as markers for a longer length, and larger values would set the mask
  // bit.
  Bytes frame = {static_cast<uint8_t>((fin ? 0x80 : 0) | opcode),
                 static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST(WebSocketDecoderTest, FragmentedTextWithAPingBetweenFragments) {
  Bytes stream = rawFrame(false, kWebSocketText, "one ");
  const Bytes ping = rawFrame(true, kWebSocketPing, "p");
  stream.insert(stream.end(), ping.begin(), ping.end());
  for (const auto& [fin, part] : {std::pair{false, "two "}, std::pair{true, "three"}}) {
    const Bytes frame = rawFrame(fin, kWebSocketContinuation, part);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  WebSocketDecoder decoder;
  std::vector<WebSocketMessage> messages;
  ASSERT_TRUE(decoder.feed(stream.data(), stream.size(), messages));
  // The ping is complete as soon as it arrives, so it comes out before the text that began
  // earlier. The joined text keeps the opcode of its first fragment, not that of the
  // continuations.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].opcode, kWebSocketPing);
  EXPECT_EQ(messages[1].opcode, kWebSocketText);
  EXPECT_EQ(std::string(messages[1].payload.begin(), messages[1].payload.end()), "one two three");
}

TEST(WebSocketDecoderTest, EachFailureFromAMinimalByteStringWithItsCloseCode) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    uint16_t closeCode;
  };
  const Bytes ping126 = [] {
    // 0x89 is a final ping, and 126 announces the 16-bit length 0x007E, again 126. Control frames
    // may carry at most 125 bytes.
    Bytes b = {0x89, 126, 0, 126};
    b.resize(4 + 126);
    return b;
  }();
  // Close code 1002 stands for a protocol error, 1007 for invalid text and 1009 for a message that
  // is too big. The first oversized length is 0x100001, one byte above 1 MiB; both are refused
  // from the header alone, before any payload arrives. 0xC3 and 0xE2 0x80 are beginnings of longer
  // UTF-8 characters, and 0x28 cannot continue either one.
  const Case cases[] = {
      {"reserved bit", {0xC1, 0x00}, "reserved bits set without a negotiated extension", 1002},
      {"reserved data opcode 3", {0x83, 0x00}, "reserved opcode", 1002},
      {"reserved data opcode 7", {0x87, 0x00}, "reserved opcode", 1002},
      {"reserved control opcode 11", {0x8B, 0x00}, "reserved opcode", 1002},
      {"reserved control opcode 15", {0x8F, 0x00}, "reserved opcode", 1002},
      {"64-bit length over the limit",
       {0x82, 127, 0, 0, 0, 0, 0, 0x10, 0, 1},
       "frame larger than the message limit",
       1009},
      {"64-bit length with the top bit",
       {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0},
       "frame larger than the message limit",
       1009},
      {"ping without FIN", {0x09, 0x00}, "malformed control frame", 1002},
      {"ping of 126 bytes", ping126, "malformed control frame", 1002},
      {"text while a message is open",
       {0x01, 0x00, 0x81, 0x00},
       "new message started before the previous one finished",
       1002},
      {"lone continuation", {0x80, 0x00}, "continuation frame with nothing to continue", 1002},
      {"text not UTF-8", {0x81, 0x02, 0xC3, 0x28}, "text is not UTF-8", 1007},
      {"text cut inside a character", {0x81, 0x01, 0xC3}, "text is not UTF-8", 1007},
      {"fragmented text not UTF-8",
       {0x01, 0x01, 0xE2, 0x80, 0x01, 0x28},
       "text is not UTF-8",
       1007},
  };
  for (const Case& c : cases) {
    WebSocketDecoder decoder;
    std::vector<WebSocketMessage> messages;
    EXPECT_FALSE(decoder.feed(c.bytes.data(), c.bytes.size(), messages)) << c.name;
    EXPECT_STREQ(decoder.error(), c.error) << c.name;
    EXPECT_EQ(decoder.closeCode(), c.closeCode) << c.name;
    // One reset must clear the error, the leftover bytes and a half-received message. Otherwise
    // the "ok" frame would fail after the row that leaves a text message open.
    decoder.reset();
    EXPECT_STREQ(decoder.error(), "");
    Bytes ok = rawFrame(true, kWebSocketText, "ok");
    EXPECT_TRUE(decoder.feed(ok.data(), ok.size(), messages)) << c.name;
  }
}

TEST(WebSocketDecoderTest, ClientFramesMustBeMaskedAndTextMayBeSplitInsideACharacter) {
  const std::string text = "caf\xC3\xA9";  // the split falls inside the last character
  Bytes masked;
  // The text is five bytes long. The first frame ends with 0xC3 and the second holds 0xA9, so
  // UTF-8 can be judged only on the joined message.
  encodeMaskedWebSocketFrame(kWebSocketText, text.data(), 4, 0x01020304u, masked);
  // Clears the FIN bit to make the first frame a fragment. Index 0 is its header only because the
  // second frame has not been appended yet and the buffer began empty.
  masked[0] &= 0x7F;
  encodeMaskedWebSocketFrame(kWebSocketContinuation, text.data() + 4, 1, 0x05060708u, masked);
  WebSocketDecoder client(WebSocketSender::Client);
  std::vector<WebSocketMessage> messages;
  ASSERT_TRUE(client.feed(masked.data(), masked.size(), messages)) << client.error();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::string(messages[0].payload.begin(), messages[0].payload.end()), text);
  for (uint8_t opcode : {kWebSocketText, kWebSocketBinary, kWebSocketPing}) {
    const Bytes unmasked = rawFrame(true, opcode, "x");
    WebSocketDecoder strict(WebSocketSender::Client);
    EXPECT_FALSE(strict.feed(unmasked.data(), unmasked.size(), messages)) << int(opcode);
    EXPECT_STREQ(strict.error(), "client frame not masked");
    EXPECT_EQ(strict.closeCode(), 1002);
    // A decoder built without a sender also takes unmasked frames, as servers send them.
    WebSocketDecoder any;
    EXPECT_TRUE(any.feed(unmasked.data(), unmasked.size(), messages)) << "a server's frames";
  }
}

TEST(WebSocketDecoderTest, PingOf125BytesIsAccepted) {
  Bytes frame;
  // 125 bytes is the largest control payload, the counterpart of the refused 126-byte ping.
  const Bytes payload = payloadOf(125);
  encodeWebSocketFrame(kWebSocketPing, payload.data(), payload.size(), frame);
  WebSocketDecoder decoder;
  std::vector<WebSocketMessage> messages;
  ASSERT_TRUE(decoder.feed(frame.data(), frame.size(), messages));
  EXPECT_EQ(messages.at(0).payload, payload);
}

TEST(WebSocketDecoderTest, FragmentedMessageLimitIsExact) {
  const size_t limit = WebSocketDecoder::kMaxMessageBytes;
  for (const size_t total : {limit, limit + 1}) {
    WebSocketDecoder decoder;
    std::vector<WebSocketMessage> messages;
    const Bytes first = payloadOf(limit / 2);
    // With a limit of 1048576 the halves are 524288 and either 524288 or 524289 bytes. Each is
    // small enough alone, so it is the running total that must trip the limit.
    const Bytes second = payloadOf(total - limit / 2);
    Bytes frame;
    encodeWebSocketFrame(kWebSocketBinary, first.data(), first.size(), frame);
    frame[0] &= 0x7F;  // not the last fragment
    ASSERT_TRUE(decoder.feed(frame.data(), frame.size(), messages));
    frame.clear();
    encodeWebSocketFrame(kWebSocketContinuation, second.data(), second.size(), frame);
    const bool accepted = decoder.feed(frame.data(), frame.size(), messages);
    EXPECT_EQ(accepted, total == limit);
    if (accepted) {
      EXPECT_EQ(messages.at(0).payload.size(), limit);
    } else {
      EXPECT_STREQ(decoder.error(), "fragmented message exceeded the limit");
    }
  }
}

TEST(WebSocketDecoderTest, OverflowingTheReceiveBufferLeavesItAsItWas) {
  WebSocketDecoder decoder;
  std::vector<WebSocketMessage> messages;
  // A frame announcing 1 MiB keeps the decoder waiting for the rest.
  Bytes waiting = {0x82, 127, 0, 0, 0, 0, 0, 0x10, 0, 0};
  waiting.resize(WebSocketDecoder::kMaxFrameBytes, 0);
  ASSERT_TRUE(decoder.feed(waiting.data(), waiting.size(), messages));
  // Sized so that both feeds together come to one byte more than the buffer may hold.
  const Bytes tooMuch(WebSocketDecoder::kMaxBufferedBytes - waiting.size() + 1, 0);
  EXPECT_FALSE(decoder.feed(tooMuch.data(), tooMuch.size(), messages));
  EXPECT_STREQ(decoder.error(), "receive buffer overflowed");
  EXPECT_TRUE(messages.empty());
}

// The client's bytes after its upgrade head.
Bytes clientFrames() {
  const Bytes stream = test::webSocketStreamFixture();
  const std::string text(stream.begin(), stream.end());
  // Skips the blank line that ends the HTTP head; the fixture must contain one.
  const size_t body = text.find("\r\n\r\n") + 4;
  return Bytes(stream.begin() + static_cast<std::ptrdiff_t>(body), stream.end());
}

TEST(WebSocketDecoderTest, ClientStreamFixture) {
  WebSocketDecoder decoder;
  std::vector<WebSocketMessage> messages;
  const Bytes frames = clientFrames();
  ASSERT_TRUE(decoder.feed(frames.data(), frames.size(), messages)) << decoder.error();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].opcode, kWebSocketText);
  EXPECT_EQ(messages[1].opcode, kWebSocketPing);
  EXPECT_EQ(messages[2].opcode, kWebSocketBinary);
  EXPECT_EQ(messages[2].payload, Bytes(300, 0x5A));
}

TEST(WebSocketDecoderTest, TruncationsAndBitFlipsNeverCrash) {
  const Bytes stream = clientFrames();
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    WebSocketDecoder decoder;
    std::vector<WebSocketMessage> messages;
    // A stream cut short is not an error, as the decoder just waits for more. The loop stops
    // before the full length, so the third frame is never complete and at most two messages
    // appear.
    EXPECT_TRUE(decoder.feed(stream.data(), cut, messages));
    EXPECT_LE(messages.size(), 2u);
  }
  // Flips each bit of every third byte. A flip may still leave a valid stream, for instance inside
  // the binary payload, so the result itself is not fixed: a refusal must give a reason, and
  // delivered messages must respect the size limit.
  for (size_t byte = 0; byte < stream.size(); byte += 3) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = stream;
      flipped[byte] ^= static_cast<uint8_t>(1 << bit);
      WebSocketDecoder decoder;
      std::vector<WebSocketMessage> messages;
      if (!decoder.feed(flipped.data(), flipped.size(), messages)) {
        EXPECT_STRNE(decoder.error(), "");
      }
      for (const auto& m : messages)
        EXPECT_LE(m.payload.size(), WebSocketDecoder::kMaxMessageBytes);
    }
  }
}

}  // namespace
}  // namespace zel
