/*
 * Builds fixed sample records and sends packets back through the readers. `visualManifest`,
 * `visualAnchor` and `visualHello` fill plain structs, `visualPackets` encodes them into one list,
 * and `decodeVisualPayload` picks the reader by the packet's type number and reduces its result to
 * a bool and a sentence. Nothing here is random or shared between calls, so a test can build a
 * record twice and compare the two, or change one field of a valid record and know that this field
 * caused the refusal.
 */
#pragma once

// Visual link records built in code for the tests, the fuzz corpus and the
// benchmarks: a manifest of `assetCount` video assets, an anchor, a hello and
// every message as a packet.

#include <cstdio>
#include <string>
#include <vector>

#include "sets/visual/VisualAnchor.h"
#include "sets/visual/VisualManifest.h"
#include "sets/visual/VisualMessages.h"
#include "sets/visual/VisualPacket.h"

namespace zel::test {

// A digest-shaped text that differs for every index.
inline std::string fakeDigest(size_t index) {
  // 64 hex digits and the terminating zero. Index 0 gives 61 zeros and then "abc"; the added 0xabc
  // puts letters in the low indexes, which the capital digest test needs, since digits have no
  // upper case.
  char text[65];
  std::snprintf(text, sizeof text, "%064zx", index + 0xabc);
  return text;
}

inline VisualManifest visualManifest(size_t assetCount = 2) {
  VisualManifest manifest;
  manifest.sessionId = "0123456789abcdef0123456789abcdef";
  SetDocument& set = manifest.set;
  set.id = "visual-set";
  set.name = "Show";
  set.playbackMode = kSetModeAutomatic;
  set.durationSeconds = kMaxSetSeconds;
  set.lanes = {{"v1", "Video 1", kSetKindVideo}};
  // Each asset gets one media record with the same digest and one clip that names this media on
  // lane v1. The three lists must grow together: an asset that no media refers to makes the
  // encoder refuse the manifest.
  for (size_t i = 0; i < assetCount; ++i) {
    const std::string id = "m" + std::to_string(i);
    manifest.assets.push_back({fakeDigest(i), 1000 + i});
    set.media.push_back({id, fakeDigest(i), "Clip", 30.0, 0.0, kSetKindVideo});
    set.clips.push_back({"c" + std::to_string(i), id, "v1", double(i) * 64.0, 0.0, 30.0});
  }
  return manifest;
}

inline VisualAnchor visualAnchor() {
  VisualAnchor anchor;
  anchor.sessionId = "0123456789abcdef0123456789abcdef";
  anchor.revision = 1;
  anchor.epoch = 3;
  anchor.sequence = 42;
  anchor.publisherTime = 1234.5;
  anchor.positionSeconds = 61.25;
  anchor.sampleRate = 48000.0;
  // Agrees with the fields above: 1234.5 s * 48000 frames per second = 59256000.
  anchor.masterFrame = 59256000;
  anchor.state = uint8_t(VisualTransportState::Playing);
  return anchor;
}

inline VisualHello visualHello(uint8_t kind = 0) {
  VisualHello hello;
  hello.kind = kind;
  hello.code = "12345678";
  hello.receiverId = "fedcba9876543210fedcba9876543210";
  // Only kind 1 carries a session ID and a token; with other kinds both keep their defaults.
  if (kind == 1) {
    hello.sessionId = "0123456789abcdef0123456789abcdef";
    hello.token = "00112233445566778899aabbccddeeff";
  }
  return hello;
}

inline VisualPacket packetOf(VisualMessageType type, std::vector<uint8_t> payload) {
  return {uint16_t(type), std::move(payload)};
}

// One valid packet of every message type.
inline std::vector<VisualPacket> visualPackets() {
  std::vector<uint8_t> manifest, anchor, clock;
  encodeVisualManifest(visualManifest(), manifest);
  encodeVisualAnchor(visualAnchor(), anchor);
  encodeVisualClock({10.0, 20.0, 20.001, 0.0}, clock);
  const std::vector<uint8_t> data(300, 0x5a);
  // Hello appears in both kinds and PairingReply in both forms, the record and the single string,
  // so a loop over this list reaches both branches of the PairingReply case below.
  return {
      encodeVisualHello(visualHello(0)),
      encodeVisualHello(visualHello(1)),
      encodeVisualPairingReply(
          {"0123456789abcdef0123456789abcdef", "00112233445566778899aabbccddeeff", 1}),
      makeVisualTextPacket(VisualMessageType::PairingReply, "00112233445566778899aabbccddeeff"),
      packetOf(VisualMessageType::Manifest, manifest),
      makeVisualTextPacket(VisualMessageType::AssetRequest, fakeDigest(0)),
      encodeVisualAssetChunk(fakeDigest(0), 65536, data.data(), data.size()),
      encodeVisualAssetEnd({fakeDigest(0), 1000}),
      packetOf(VisualMessageType::ClockRequest, clock),
      packetOf(VisualMessageType::ClockReply, clock),
      packetOf(VisualMessageType::Anchor, anchor),
      encodeVisualReceiverStatus({true, false, 1, 2, 12.5, 3.25, "Fetching media"}),
      makeVisualTextPacket(VisualMessageType::Error, "Asset is not in this visual set."),
  };
}

// Runs the reader of the packet's type; false with the reader's sentence, or
// "Invalid visual response." for the readers that give none.
inline bool decodeVisualPayload(const VisualPacket& packet, std::string& error) {
  const uint8_t* bytes = packet.payload.data();
  const size_t size = packet.payload.size();
  // Set before the switch because several readers report no sentence. It may still be here after a
  // success, so callers must go by the returned bool and not by whether `error` is empty.
  error = "Invalid visual response.";
  switch (VisualMessageType(packet.type)) {
    case VisualMessageType::Hello: {
      VisualHello hello;
      return decodeVisualHello(packet, hello);
    }
    case VisualMessageType::PairingReply: {
      VisualPairingReply reply;
      // A reply may also be one plain string. decodeVisualErrorText returns this same fallback
      // sentence when it can't read one, so a different text means the string was read.
      return decodeVisualPairingReply(packet, reply) || decodeVisualErrorText(packet) != error;
    }
    case VisualMessageType::Manifest: {
      VisualManifest manifest;
      return decodeVisualManifest(bytes, size, manifest, &error);
    }
    case VisualMessageType::AssetRequest: {
      std::string digest;
      return decodeVisualAssetRequest(packet, digest);
    }
    case VisualMessageType::AssetChunk: {
      VisualAssetChunk chunk;
      return decodeVisualAssetChunk(packet, chunk);
    }
    case VisualMessageType::AssetEnd: {
      VisualAssetEnd end;
      return decodeVisualAssetEnd(packet, end);
    }
    case VisualMessageType::ClockRequest:
    case VisualMessageType::ClockReply: {
      VisualClockStamps stamps;
      return decodeVisualClock(bytes, size, stamps, &error);
    }
    case VisualMessageType::Anchor: {
      VisualAnchor anchor;
      return decodeVisualAnchor(bytes, size, anchor, &error);
    }
    case VisualMessageType::ReceiverStatus: {
      VisualReceiverStatus status;
      return decodeVisualReceiverStatus(packet, status);
    }
    case VisualMessageType::Error:
      return decodeVisualErrorText(packet) != error;
  }
  // Reached when the type number matches no case; `error` still holds the fallback sentence.
  return false;
}

}  // namespace zel::test
