/*
 * Converts the small link messages to payload bytes and back. The order of the writer calls is the
 * wire format, and the matching decoder must repeat it exactly. Packet decoders test the type,
 * fill a local value, check it and only then hand it over, while the clock pair works on bare
 * bytes. Apart from the clock, the encoders write fields as given, so a caller must supply values
 * that the matching decoder accepts.
 */
#include "sets/visual/VisualMessages.h"

#include <cmath>

#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualWire.h"

namespace zel {
namespace {

constexpr size_t kMaxHelloCodeBytes = 12;
constexpr size_t kMaxHelloIdBytes = 64;
constexpr size_t kMaxDigestBytes = 64;

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

// The reader works on the packet's own payload, so the packet must outlive it and stay unchanged.
VisualReader readerOf(const VisualPacket& packet) {
  return VisualReader(packet.payload.data(), packet.payload.size());
}

// This is the same range `VisualClock` demands of local times, so a stamp that decodes isn't
// refused there for its range.
bool isClockStamp(double value) {
  return std::isfinite(value) && value >= 0.0 && value <= kMaxVisualClockSeconds;
}

bool isFiniteNonNegative(double value) {
  return std::isfinite(value) && value >= 0.0;
}

// Bytes other than 0 and 1 are refused, which leaves one encoding per flag; `flag` is untouched on
// failure.
bool readFlag(VisualReader& reader, bool& flag) {
  uint8_t value = 0;
  if (!reader.u8(value) || value > 1) return false;
  flag = value == 1;
  return true;
}

}  // namespace

VisualPacket encodeVisualHello(const VisualHello& hello) {
  VisualPacket packet;
  packet.type = uint16_t(VisualMessageType::Hello);
  VisualWriter writer(packet.payload);
  writer.u8(hello.kind);
  // The capability fields of `hello` are ignored in favour of these constants, which meet the
  // decoder's minimums.
  writer.u32(1);
  writer.u32(kVisualLargestFramePixels);
  writer.u32(1);
  writer.string(hello.code);
  writer.string(hello.receiverId);
  writer.string(hello.sessionId);
  writer.string(hello.token);
  return packet;
}

bool decodeVisualHello(const VisualPacket& packet, VisualHello& hello) {
  if (packet.type != uint16_t(VisualMessageType::Hello)) return false;
  VisualReader reader = readerOf(packet);
  VisualHello read;
  if (!reader.u8(read.kind) || !reader.u32(read.capabilityVersion) ||
      !reader.u32(read.largestFramePixels) || !reader.u32(read.capabilityFlags) ||
      !reader.string(read.code, kMaxHelloCodeBytes) ||
      !reader.string(read.receiverId, kMaxHelloIdBytes) ||
      !reader.string(read.sessionId, kMaxHelloIdBytes) ||
      !reader.string(read.token, kMaxHelloIdBytes) || !reader.atEnd()) {
    return false;
  }
  // The capabilities are minimums, so a higher version, a larger frame or extra flag bits still
  // pass: flags 3 is accepted, flags 2 is refused because bit 0 is clear. The session id and token
  // are only bounded in length, as a control hello has none to give.
  if (read.kind > 1 || read.capabilityVersion == 0 ||
      read.largestFramePixels < kVisualLargestFramePixels || (read.capabilityFlags & 1) == 0 ||
      !isVisualPairingCode(read.code) || !isVisualId(read.receiverId)) {
    return false;
  }
  hello = std::move(read);
  return true;
}

VisualPacket encodeVisualPairingReply(const VisualPairingReply& reply) {
  VisualPacket packet;
  packet.type = uint16_t(VisualMessageType::PairingReply);
  VisualWriter writer(packet.payload);
  writer.string(reply.sessionId);
  writer.string(reply.token);
  writer.u64(reply.revision);
  return packet;
}

bool decodeVisualPairingReply(const VisualPacket& packet, VisualPairingReply& reply) {
  if (packet.type != uint16_t(VisualMessageType::PairingReply)) return false;
  VisualReader reader = readerOf(packet);
  VisualPairingReply read;
  // Both ids must be well formed, but any revision is taken.
  if (!reader.string(read.sessionId, kMaxHelloIdBytes) ||
      !reader.string(read.token, kMaxHelloIdBytes) || !reader.u64(read.revision) ||
      !reader.atEnd() || !isVisualId(read.sessionId) || !isVisualId(read.token)) {
    return false;
  }
  reply = std::move(read);
  return true;
}

bool encodeVisualClock(const VisualClockStamps& stamps, std::vector<uint8_t>& bytes,
                       std::string* error) {
  if (error) error->clear();
  // All four stamps are checked before the first is written, so one bad stamp refuses the message
  // and leaves `bytes` as it was.
  for (double stamp : {stamps.t0, stamps.t1, stamps.t2, stamps.t3}) {
    if (!isClockStamp(stamp)) return fail(error, "Invalid visual clock timestamp.");
  }
  std::vector<uint8_t> out;
  VisualWriter writer(out);
  for (double stamp : {stamps.t0, stamps.t1, stamps.t2, stamps.t3}) writer.f64(stamp);
  bytes = std::move(out);
  return true;
}

bool decodeVisualClock(const uint8_t* bytes, size_t size, VisualClockStamps& stamps,
                       std::string* error) {
  if (error) error->clear();
  // The exact length stands in for the end test and is also why the `f64` results below go
  // unchecked: four 8-byte reads use up the 32 bytes.
  if (size != kVisualClockBytes) return fail(error, "Invalid visual clock message length.");
  VisualReader reader(bytes, size);
  VisualClockStamps read;
  for (double* stamp : {&read.t0, &read.t1, &read.t2, &read.t3}) {
    reader.f64(*stamp);
    if (!isClockStamp(*stamp)) return fail(error, "Invalid visual clock timestamp.");
  }
  stamps = read;
  return true;
}

VisualPacket encodeVisualReceiverStatus(const VisualReceiverStatus& status) {
  VisualPacket packet;
  packet.type = uint16_t(VisualMessageType::ReceiverStatus);
  VisualWriter writer(packet.payload);
  writer.u8(status.ready ? 1 : 0);
  writer.u8(status.holding ? 1 : 0);
  writer.u32(status.assetsVerified);
  writer.u32(status.assetsTotal);
  writer.f64(status.positionSeconds);
  writer.f64(status.clockUncertaintyMs);
  // The decoder takes at most 1024 bytes of text, so a longer one makes it refuse the whole
  // status.
  writer.string(status.text);
  return packet;
}

bool decodeVisualReceiverStatus(const VisualPacket& packet, VisualReceiverStatus& status) {
  if (packet.type != uint16_t(VisualMessageType::ReceiverStatus)) return false;
  VisualReader reader = readerOf(packet);
  VisualReceiverStatus read;
  if (!readFlag(reader, read.ready) || !readFlag(reader, read.holding) ||
      !reader.u32(read.assetsVerified) || !reader.u32(read.assetsTotal) ||
      !reader.f64(read.positionSeconds) || !reader.f64(read.clockUncertaintyMs) ||
      !reader.string(read.text, kMaxVisualTextBytes) || !reader.atEnd()) {
    return false;
  }
  // Verified may equal the total, so 0 of 0 passes and 3 of 2 is refused. NaN and infinity fail
  // the finite test.
  if (read.assetsVerified > read.assetsTotal || !isFiniteNonNegative(read.positionSeconds) ||
      !isFiniteNonNegative(read.clockUncertaintyMs)) {
    return false;
  }
  status = std::move(read);
  return true;
}

bool decodeVisualAssetRequest(const VisualPacket& packet, std::string& sha256) {
  if (packet.type != uint16_t(VisualMessageType::AssetRequest)) return false;
  VisualReader reader = readerOf(packet);
  std::string read;
  // Only the form of the digest is checked; whether such an asset exists is for the caller to find
  // out.
  if (!reader.string(read, kMaxDigestBytes) || !reader.atEnd() || !isSha256Hex(read)) return false;
  sha256 = std::move(read);
  return true;
}

VisualPacket encodeVisualAssetChunk(std::string_view sha256, uint64_t offset, const uint8_t* data,
                                    size_t size) {
  VisualPacket packet;
  packet.type = uint16_t(VisualMessageType::AssetChunk);
  // The 4 is the digest's length prefix and the 8 the offset, so a full chunk with a 64-character
  // digest takes 76 + 65536 = 65612 bytes.
  packet.payload.reserve(4 + sha256.size() + 8 + size);
  VisualWriter writer(packet.payload);
  writer.string(sha256);
  writer.u64(offset);
  // The data goes last and without a length, because the decoder takes the rest of the payload as
  // data. `size` must be 1 to 65536 to decode.
  writer.raw(data, size);
  return packet;
}

bool decodeVisualAssetChunk(const VisualPacket& packet, VisualAssetChunk& chunk) {
  if (packet.type != uint16_t(VisualMessageType::AssetChunk)) return false;
  VisualReader reader = readerOf(packet);
  VisualAssetChunk read;
  if (!reader.string(read.sha256, kMaxDigestBytes) || !isSha256Hex(read.sha256) ||
      !reader.u64(read.offset)) {
    return false;
  }
  // There is no end test here, since what remains after the digest and offset is the chunk: a
  // 65612-byte payload leaves 65536 bytes. An empty chunk is refused.
  read.size = reader.remaining();
  if (read.size == 0 || read.size > kMaxVisualChunkBytes) return false;
  read.data = reader.cursor();
  chunk = std::move(read);
  return true;
}

VisualPacket encodeVisualAssetEnd(const VisualAssetEnd& end) {
  VisualPacket packet;
  packet.type = uint16_t(VisualMessageType::AssetEnd);
  VisualWriter writer(packet.payload);
  writer.string(end.sha256);
  writer.u64(end.totalBytes);
  return packet;
}

bool decodeVisualAssetEnd(const VisualPacket& packet, VisualAssetEnd& end) {
  if (packet.type != uint16_t(VisualMessageType::AssetEnd)) return false;
  VisualReader reader = readerOf(packet);
  VisualAssetEnd read;
  // Any total is taken, zero included, so comparing it with the bytes received falls to the
  // caller.
  if (!reader.string(read.sha256, kMaxDigestBytes) || !reader.u64(read.totalBytes) ||
      !reader.atEnd() || !isSha256Hex(read.sha256)) {
    return false;
  }
  end = std::move(read);
  return true;
}

}  // namespace zel
