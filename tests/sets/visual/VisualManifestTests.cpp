/*
 * Checks the manifest encoder and decoder against each other and against payloads written by hand.
 * Each rule is tested by taking the valid fixture manifest, breaking one thing and comparing the
 * exact sentence. The encoder refuses to write most bad manifests, so `rawManifest` builds the
 * bytes for the decoder tests with the bare `VisualWriter`. Both directions must also leave the
 * caller's output as it was after a refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sets/SetJson.h"
#include "sets/visual/VisualManifest.h"
#include "sets/visual/VisualPacket.h"
#include "sets/visual/VisualWire.h"
#include "tests/sets/visual/VisualFixtures.h"

namespace zel {
namespace {

TEST(VisualManifestTest, RoundTripsThroughTheCanonicalSet) {
  const VisualManifest manifest = test::visualManifest(3);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(encodeVisualManifest(manifest, bytes));
  const std::string json = writeSetJson(manifest.set);
  // The 28 fixed bytes are two string lengths (4 + 4), revision and epoch (8 + 8) and the asset
  // count (4). Each asset takes 4 + 64 + 8 = 76 bytes: digest length, digest and size.
  EXPECT_EQ(bytes.size(), 28 + manifest.sessionId.size() + json.size() + 76 * 3);
  VisualManifest read;
  std::string error;
  ASSERT_TRUE(decodeVisualManifest(bytes.data(), bytes.size(), read, &error)) << error;
  EXPECT_EQ(read, manifest);
}

TEST(VisualManifestTest, Rules) {
  struct Case {
    const char* name;
    void (*change)(VisualManifest&);
    std::string error;
  };
  // An empty error means the manifest must encode. "set" is a marker, not a sentence: the expected
  // text is then whatever validateSet says about the same set. The two 1 TiB cases show that the
  // limit itself is still allowed.
  const std::vector<Case> cases = {
      {"audio lane",
       [](VisualManifest& m) {
         m.set.lanes.push_back({"a1", "Audio", kSetKindAudio});
       },
       "Visual manifests contain video lanes only."},
      {"local path", [](VisualManifest& m) { m.set.media[0].path = "/home/dj/clip.mp4"; },
       "Visual media must reference a declared SHA-256 asset, never a local path."},
      {"capital digest",
       [](VisualManifest& m) {
         // Turns the final "abc" of the digest into "ABC", so the path is neither lower case nor
         // equal to the declared asset.
         for (char& c : m.set.media[0].path) c = char(std::toupper(c));
       },
       "Visual media must reference a declared SHA-256 asset, never a local path."},
      {"undeclared digest", [](VisualManifest& m) { m.set.media[0].path = test::fakeDigest(99); },
       "Visual media must reference a declared SHA-256 asset, never a local path."},
      {"audio media",
       [](VisualManifest& m) {
         // The digest is declared, so only the audio kind can cause the refusal.
         m.set.media.push_back({"a", m.assets[0].sha256, "", 9.0, 0.0, kSetKindAudio});
       },
       "Visual media must reference a declared SHA-256 asset, never a local path."},
      {"unreferenced",
       [](VisualManifest& m) {
         m.assets.push_back({test::fakeDigest(99), 5});
       },
       "Visual manifest has unreferenced assets."},
      {"duplicate", [](VisualManifest& m) { m.assets.push_back(m.assets[0]); },
       "Invalid or duplicate visual asset."},
      {"empty asset", [](VisualManifest& m) { m.assets[0].size = 0; },
       "Invalid or duplicate visual asset."},
      {"asset over 1 TiB", [](VisualManifest& m) { m.assets[0].size = kMaxVisualAssetBytes + 1; },
       "Invalid or duplicate visual asset."},
      {"asset of 1 TiB", [](VisualManifest& m) { m.assets[0].size = kMaxVisualAssetBytes; }, ""},
      {"session id", [](VisualManifest& m) { m.sessionId = "a/b"; }, "Invalid visual session ID."},
      {"bad set", [](VisualManifest& m) { m.set.clips[0].laneId = "nowhere"; }, "set"},
      {"too many",
       [](VisualManifest& m) {
         // The added entries are all alike, so they would also fail as duplicates. Expecting the
         // count sentence pins the count check ahead of the duplicate check.
         m.assets.resize(10001, {test::fakeDigest(5), 1});
       },
       "Too many visual assets."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisualManifest manifest = test::visualManifest();
    c.change(manifest);
    std::string error;
    // Filled beforehand so that a refused encode that cleared or extended the buffer would show.
    std::vector<uint8_t> bytes = {1, 2};
    const bool ok = encodeVisualManifest(manifest, bytes, &error);
    EXPECT_EQ(ok, c.error.empty());
    if (c.error == "set") {
      std::string setError;
      validateSet(manifest.set, &setError);
      EXPECT_EQ(error, setError);
      EXPECT_FALSE(setError.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    if (!ok) {
      EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
    }
  }
}

// The payload as the publisher would write it, without validation.
std::vector<uint8_t> rawManifest(const VisualManifest& m, uint32_t assetCount) {
  // The count is a separate argument so that it can disagree with the entries that follow it. The
  // field order must match encodeVisualManifest, or the decoder tests would fail for the wrong
  // reason.
  std::vector<uint8_t> bytes;
  VisualWriter writer(bytes);
  writer.string(m.sessionId);
  writer.u64(m.revision);
  writer.u64(m.epoch);
  writer.string(writeSetJson(m.set));
  writer.u32(assetCount);
  for (const VisualAsset& asset : m.assets) {
    writer.string(asset.sha256);
    writer.u64(asset.size);
  }
  return bytes;
}

TEST(VisualManifestTest, DecoderRefusesBadPayloads) {
  const VisualManifest manifest = test::visualManifest();
  std::vector<uint8_t> tooMany = rawManifest(manifest, 10001);
  // Leaves at least 76 bytes for each of the 10001 claimed entries, so a shortage of bytes can't
  // explain the refusal. The total, about 760 kB, also stays below the 1 MiB limit, which has a
  // different sentence.
  tooMany.resize(tooMany.size() + 76 * 10001, 0);
  std::vector<uint8_t> trailing = rawManifest(manifest, 2);
  trailing.push_back(0);
  VisualManifest capital = manifest;
  capital.set.media[0].path[0] = 'A';
  VisualManifest audio = manifest;
  audio.set.lanes.push_back({"a1", "Audio", kSetKindAudio});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // The count of a billion also guards the size arithmetic: 76 * 0x40000000 is 19 * 2^32, which
  // wraps to 0 in 32 bits and would then seem to fit.
  const std::vector<Case> cases = {
      {"count over the bytes", rawManifest(manifest, 3), "Malformed visual manifest."},
      {"count of a billion", rawManifest(manifest, 0x40000000), "Malformed visual manifest."},
      {"10001 assets", tooMany, "Malformed visual manifest."},
      {"trailing byte", trailing, "Malformed visual manifest."},
      {"capital digest", rawManifest(capital, 2),
       "Visual media must reference a declared SHA-256 asset, never a local path."},
      {"audio lane", rawManifest(audio, 2), "Visual manifests contain video lanes only."},
      {"over 1 MiB", std::vector<uint8_t>(kMaxVisualPayloadBytes + 1),
       "Visual message exceeds the size limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisualManifest read;
    std::string error;
    EXPECT_FALSE(decodeVisualManifest(c.bytes.data(), c.bytes.size(), read, &error));
    EXPECT_EQ(error, c.error);
    // A refusal must not leave a half-filled manifest behind.
    EXPECT_EQ(read, VisualManifest());
  }
  // The framing is correct here and only the set text is broken, so the sentence must differ from
  // the one for malformed framing.
  std::vector<uint8_t> badJson;
  VisualWriter writer(badJson);
  writer.string(manifest.sessionId);
  writer.u64(1);
  writer.u64(1);
  writer.string("{");
  writer.u32(0);
  VisualManifest read;
  std::string error;
  EXPECT_FALSE(decodeVisualManifest(badJson.data(), badJson.size(), read, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "Malformed visual manifest.");
}

// Every asset needs a media record carrying its digest in the set text, so
// the size limit, not the asset count, bounds a real manifest.
TEST(VisualManifestTest, SizeLimitBoundsLargeManifests) {
  // The asset entries alone would fit: 10000 * 76 = 760000 bytes. The digests repeated in the set
  // text add at least 640000 more, which passes 1048576.
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(encodeVisualManifest(test::visualManifest(10000), bytes, &error));
  EXPECT_EQ(error, "Visual message exceeds the size limit.");
  const VisualManifest large = test::visualManifest(3000);
  ASSERT_TRUE(encodeVisualManifest(large, bytes, &error)) << error;
  VisualManifest read;
  ASSERT_TRUE(decodeVisualManifest(bytes.data(), bytes.size(), read, &error)) << error;
  EXPECT_EQ(read, large);
}

}  // namespace
}  // namespace zel
