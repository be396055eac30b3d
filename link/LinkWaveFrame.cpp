/*
 * Packs waveform columns into one contiguous message, five 4-byte header fields followed by the
 * columns' raw bytes. The strict encoder turns away empty input and leaves the packing to the
 * lenient one.
 */
#include "link/LinkWaveFrame.h"

#include <bit>
#include <cstring>
#include <limits>

namespace zel {

namespace {

// The count travels as a signed 32-bit number.
constexpr size_t kMaxColumns = static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4);

// Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void putLittleEndian(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> encodeLinkWaveFrame(int deck, int trackId, int kind,
                                         const WaveformColumn* columns, size_t count,
                                         double columnsPerSecond) {
  // The limit is 2147483647 / 4, rounded down to 536870911 columns.
  if (columns == nullptr || count == 0 || count > kMaxColumns) return {};
  return encodeLinkWaveFrameOrEmpty(deck, trackId, kind, columns, count, columnsPerSecond);
}

std::vector<uint8_t> encodeLinkWaveFrameOrEmpty(int deck, int trackId, int kind,
                                                const WaveformColumn* columns, size_t count,
                                                double columnsPerSecond) {
  // Null or oversized input falls back to a bare header, and the columns are then not read.
  if (columns == nullptr || count > kMaxColumns) count = 0;
  std::vector<uint8_t> frame(LinkWaveFrame::kHeaderBytes + 4 * count);
  putLittleEndian(frame.data(), static_cast<uint32_t>(deck));
  putLittleEndian(frame.data() + 4, static_cast<uint32_t>(trackId));
  putLittleEndian(frame.data() + 8, static_cast<uint32_t>(count));
  putLittleEndian(frame.data() + 12, static_cast<uint32_t>(kind));
  putLittleEndian(frame.data() + 16, std::bit_cast<uint32_t>(static_cast<float>(columnsPerSecond)));
  // Skipped for no columns because memcpy must not be given a null pointer, even for 0 bytes. The
  // copy relies on a column being 4 bytes.
  if (count > 0) std::memcpy(frame.data() + LinkWaveFrame::kHeaderBytes, columns, 4 * count);
  return frame;
}

}  // namespace zel
