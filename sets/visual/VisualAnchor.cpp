/*
 * Checks a transport anchor and converts it to and from a byte record: the session id, then 57
 * bytes of fixed fields. Both directions apply the same validity test and walk the fields in the
 * same order, so a change to one must be matched in the other. Each builds its result in a local
 * and moves it out at the end, which leaves the caller's object untouched on failure.
 */
#include "sets/visual/VisualAnchor.h"

#include <cmath>

#include "sets/visual/VisualPairingLink.h"
#include "sets/visual/VisualWire.h"

namespace zel {
namespace {

constexpr size_t kAnchorFieldBytes = 57;  // three u64, three f64, one i64, one u8

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

bool within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

bool isValidVisualAnchor(const VisualAnchor& anchor) {
  // Both ends of each range are allowed, while NaN and infinity fail. revision, epoch and sequence
  // may hold any value.
  return isVisualId(anchor.sessionId) && within(anchor.publisherTime, 0.0, 1e10) &&
         within(anchor.positionSeconds, 0.0, 604800.0) &&
         within(anchor.sampleRate, 8000.0, 768000.0) && anchor.masterFrame >= 0 &&
         anchor.state <= uint8_t(VisualTransportState::Stopped);
}

bool encodeVisualAnchor(const VisualAnchor& anchor, std::vector<uint8_t>& bytes,
                        std::string* error) {
  if (error) error->clear();
  if (!isValidVisualAnchor(anchor)) return fail(error, "Invalid visual transport anchor.");
  std::vector<uint8_t> out;
  out.reserve(4 + anchor.sessionId.size() + kAnchorFieldBytes);
  VisualWriter writer(out);
  writer.string(anchor.sessionId);
  writer.u64(anchor.revision);
  writer.u64(anchor.epoch);
  writer.u64(anchor.sequence);
  writer.f64(anchor.publisherTime);
  writer.f64(anchor.positionSeconds);
  writer.f64(anchor.sampleRate);
  writer.i64(anchor.masterFrame);
  writer.u8(anchor.state);
  bytes = std::move(out);
  return true;
}

bool decodeVisualAnchor(const uint8_t* bytes, size_t size, VisualAnchor& anchor,
                        std::string* error) {
  if (error) error->clear();
  if (size > kMaxVisualAnchorBytes) return fail(error, "Oversized visual transport anchor.");
  VisualReader reader(bytes, size);
  VisualAnchor read;
  // Requiring exactly 57 bytes after the id rejects short and overlong records alike. The reads
  // below can therefore go unchecked: seven 8-byte fields and one single byte use up the rest.
  if (!reader.string(read.sessionId, kMaxVisualIdBytes) ||
      reader.remaining() != kAnchorFieldBytes) {
    return fail(error, "Invalid visual transport anchor.");
  }
  reader.u64(read.revision);
  reader.u64(read.epoch);
  reader.u64(read.sequence);
  reader.f64(read.publisherTime);
  reader.f64(read.positionSeconds);
  reader.f64(read.sampleRate);
  reader.i64(read.masterFrame);
  reader.u8(read.state);
  // Tested ahead of the general check, which would refuse it too, so that this case gets its own
  // message.
  if (read.masterFrame < 0) return fail(error, "Invalid visual master frame.");
  if (!isValidVisualAnchor(read)) return fail(error, "Invalid visual transport anchor.");
  anchor = std::move(read);
  return true;
}

}  // namespace zel
