/*
 * Checks, writes and reads the payload that carries a session, its set document as JSON and the
 * asset list. Encoding validates before it writes and decoding validates after it parses, both
 * through `validateVisualManifest`, so the two directions share one set of rules. Validation
 * collects the declared digests, then the digests the media use, and requires the two to match.
 */
#include "sets/visual/VisualManifest.h"

#include <unordered_set>

#include "sets/SetJson.h"
#include "sets/visual/VisualPacket.h"
#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualWire.h"

namespace zel {
namespace {

constexpr size_t kMaxDigestBytes = 64;

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

// Rule 4: digests are SHA-256 texts, sizes 1 B to 1 TiB, no digest twice.
bool collectAssets(const VisualManifest& manifest, std::unordered_set<std::string_view>& declared) {
  // The views point into the strings of `manifest.assets`, so the manifest must outlive `declared`
  // and stay unchanged while it is used.
  declared.reserve(manifest.assets.size());
  for (const VisualAsset& asset : manifest.assets) {
    if (!isSha256Hex(asset.sha256) || asset.size == 0 || asset.size > kMaxVisualAssetBytes ||
        !declared.insert(asset.sha256).second) {
      return false;
    }
  }
  return true;
}

bool allLanesVideo(const SetDocument& set) {
  for (const SetDocument::Lane& lane : set.lanes) {
    if (lane.kind != kSetKindVideo) return false;
  }
  return true;
}

// Rule 6, gathering the digests the media use for rule 7.
bool mediaReferenceAssets(const SetDocument& set,
                          const std::unordered_set<std::string_view>& declared,
                          std::unordered_set<std::string_view>& referenced) {
  for (const SetDocument::Media& media : set.media) {
    // Requiring a digest that is also declared keeps file paths out. Several media may share one
    // asset, which `referenced` then holds once.
    if (media.kind != kSetKindVideo || !isSha256Hex(media.path) || !declared.contains(media.path)) {
      return false;
    }
    referenced.insert(media.path);
  }
  return true;
}

bool readAssets(VisualReader& reader, std::vector<VisualAsset>& assets) {
  uint32_t count = 0;
  // The count is checked against the bytes left before `resize`, so a short payload can't force a
  // large allocation. An entry takes 76 bytes, a 4-byte length, 64 digest characters and an 8-byte
  // size, so 760 bytes left allow at most 10 entries.
  if (!reader.u32(count) || count > kMaxVisualAssets ||
      count > reader.remaining() / kVisualAssetWireBytes) {
    return false;
  }
  assets.resize(count);
  for (VisualAsset& asset : assets) {
    if (!reader.string(asset.sha256, kMaxDigestBytes) || !reader.u64(asset.size)) return false;
  }
  // The assets are the last field, so leftover bytes make the whole manifest malformed.
  return reader.atEnd();
}

}  // namespace

bool validateVisualManifest(const VisualManifest& manifest, std::string* error) {
  if (error) error->clear();
  if (!isVisualId(manifest.sessionId)) return fail(error, "Invalid visual session ID.");
  if (manifest.assets.size() > kMaxVisualAssets) return fail(error, "Too many visual assets.");
  // `validateSet` is handed `error` directly, so its failure returns without a message from here.
  if (!validateSet(manifest.set, error)) return false;
  std::unordered_set<std::string_view> declared;
  if (!collectAssets(manifest, declared)) return fail(error, "Invalid or duplicate visual asset.");
  if (!allLanesVideo(manifest.set))
    return fail(error, "Visual manifests contain video lanes only.");
  std::unordered_set<std::string_view> referenced;
  if (!mediaReferenceAssets(manifest.set, declared, referenced)) {
    return fail(error, "Visual media must reference a declared SHA-256 asset, never a local path.");
  }
  // Each referenced digest was found in `declared`, so equal sizes mean equal sets. Three declared
  // assets with two in use are refused.
  if (referenced.size() != declared.size())
    return fail(error, "Visual manifest has unreferenced assets.");
  return true;
}

bool encodeVisualManifest(const VisualManifest& manifest, std::vector<uint8_t>& bytes,
                          std::string* error) {
  if (!validateVisualManifest(manifest, error)) return false;
  const std::string json = writeSetJson(manifest.set);
  // The fixed 28 bytes are the length prefixes of the id and the JSON, the asset count (4 bytes
  // apiece), and the 8-byte revision and epoch. The sum must follow the writes below if a field is
  // added.
  const size_t total = kVisualManifestFixedBytes + manifest.sessionId.size() + json.size() +
                       kVisualAssetWireBytes * manifest.assets.size();
  if (total > kMaxVisualPayloadBytes) return fail(error, "Visual message exceeds the size limit.");
  std::vector<uint8_t> out;
  out.reserve(total);
  VisualWriter writer(out);
  writer.string(manifest.sessionId);
  writer.u64(manifest.revision);
  writer.u64(manifest.epoch);
  writer.string(json);
  writer.u32(static_cast<uint32_t>(manifest.assets.size()));
  for (const VisualAsset& asset : manifest.assets) {
    writer.string(asset.sha256);
    writer.u64(asset.size);
  }
  bytes = std::move(out);
  return true;
}

bool decodeVisualManifest(const uint8_t* bytes, size_t size, VisualManifest& manifest,
                          std::string* error) {
  if (error) error->clear();
  if (size > kMaxVisualPayloadBytes) return fail(error, "Visual message exceeds the size limit.");
  VisualReader reader(bytes, size);
  VisualManifest read;
  std::string json;
  // The reads must keep the encoder's order, with `readAssets` last because it also tests for the
  // end of the payload.
  if (!reader.string(read.sessionId, kMaxVisualIdBytes) || !reader.u64(read.revision) ||
      !reader.u64(read.epoch) || !reader.string(json, kMaxVisualPayloadBytes) ||
      !readAssets(reader, read.assets)) {
    return fail(error, "Malformed visual manifest.");
  }
  // The JSON has to be parsed before validation, which compares the media in `read.set` with the
  // assets just read.
  if (!parseSetJson(read.set, json, error)) return false;
  if (!validateVisualManifest(read, error)) return false;
  manifest = std::move(read);
  return true;
}

}  // namespace zel
