/*
 * Packs a track's cues, beats and waveform columns into the byte layouts a player screen takes.
 * Each encoder checks or clamps its input and fills a fresh payload, integers low byte first, so
 * calls share no state. The fixed-width waveform forms group the source columns into output
 * columns and reduce each group to a percentile or a root mean square; the detail forms write one
 * entry per source column. An empty waveform returns early, which keeps the grouping arithmetic
 * off zero columns.
 */
#include "controllers/cdj/CdjTrackPayloads.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "controllers/cdj/CdjOutputReports.h"
#include "engine/Log.h"

namespace zel {
namespace {

constexpr size_t kMemoryCueEntries = 10;
constexpr size_t kCueEntryBytes = 6;
constexpr std::array<uint8_t, kCueEntryBytes> kMemoryCueFiller{0x00, 0x00, 0x9E, 0x2F, 0x27, 0x01};
// The beat count travels in two bytes and each time in three, so these are the largest values that
// fit.
constexpr size_t kMaxBeats = 65535;
constexpr long long kMaxBeatMs = 16777215;
constexpr unsigned kOverviewMaxHeight = 40;
constexpr unsigned kMaxSourceHeight = 31;
constexpr size_t kRgbPreviewBuckets = 1200;
constexpr unsigned kMaxChannel = 127;
constexpr size_t kNxs2BaseIndex = 52;
constexpr double kNxs2MinTop = 7.75;
constexpr double kNxs2MinSpan = 4.6499999999999995;
constexpr size_t kNxs2Repeats = 4;
constexpr uint8_t kNxs2HeightMask = 0x3F;
constexpr unsigned kPinnedHeight = 26;

// Zero is a valid time; NaN, infinities and negative values are not.
bool validTime(double seconds) {
  return std::isfinite(seconds) && !(seconds < 0.0);
}

void putTrackId(CdjPayload& out, int32_t trackId) {
  const auto v = static_cast<uint32_t>(trackId);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

void put16(CdjPayload& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put32(CdjPayload& out, size_t value) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

void putCueEntry(CdjPayload& out, uint8_t first, uint8_t second, double seconds) {
  out.push_back(first);
  out.push_back(second);
  uint8_t code[4];
  writeCdjTimeCodeM(code, seconds);
  out.insert(out.end(), code, code + 4);
}

struct Range {
  size_t begin;
  size_t end;
};

// Output column i of C over n source columns; every column covers at least one.
Range bucket(size_t i, size_t n, size_t columns) {
  // Needs n > 0. With 1000 source columns over 600, column 1 covers 1..2 (1000 / 600 = 1 up to
  // 2000 / 600 = 3). With 300 over 600, columns 0 and 1 both cover source column 0, so a short
  // waveform repeats columns.
  const size_t s0 = i * n / columns;
  const size_t e0 = (i + 1) * n / columns;
  const size_t s = s0 >= n ? n - 1 : s0;
  size_t e = e0 > s0 ? e0 : std::min(s0 + 1, n);
  if (e <= s) e = s + 1;
  return {s, e};
}

// The k-th smallest (from 1) of the heights, k limited to 1..len.
unsigned kthSmallest(std::vector<unsigned>& heights, size_t k) {
  // Needs a non-empty list and reorders it; a second call with another k still works, since rank
  // does not depend on order.
  k = std::clamp<size_t>(k, 1, heights.size());
  std::nth_element(heights.begin(), heights.begin() + static_cast<long>(k - 1), heights.end());
  return heights[k - 1];
}

// Scales 0..31 to 1..40 with rounding: 10 gives (400 + 15) / 31 = 13. Zero still gives 1, so the
// caller must handle silence itself.
unsigned overviewHeight(unsigned p) {
  return std::min(kOverviewMaxHeight, std::max(1u, (kOverviewMaxHeight * p + 15) / 31));
}

struct Rgb565 {
  unsigned r = 0;
  unsigned g = 0;
  unsigned b = 0;
  unsigned word() const { return r << 11 | g << 5 | b; }
};

// The strongest band at full intensity.
Rgb565 overviewColour(const WaveformColumn& c) {
  // Dividing by the largest band keeps the ratios: low 7, mid 3, high 0 gives 31, 27, 0. All bands
  // at zero return black, which avoids a division by zero.
  const unsigned b1 = c.low;
  const unsigned m = std::max(c.mid, c.high);
  unsigned d = 0;
  if (m > b1) {
    d = m;
  } else if (b1 == 0) {
    return {};
  } else {
    d = b1;
  }
  return {std::min(31u, (31 * b1 + d / 2) / d), std::min(63u, (63u * c.mid + d / 2) / d),
          std::min(31u, (31u * c.high + d / 2) / d)};
}

// About three quarters of each channel, rounded: 31 becomes 23 and 63 becomes 47.
Rgb565 dimmed(const Rgb565& c) {
  return {(191 * c.r + 127) / 255, (191 * c.g + 127) / 255, (191 * c.b + 127) / 255};
}

void putOverviewColumn(CdjPayload& out, size_t i, const Waveform& waveform,
                       std::vector<unsigned>& heights) {
  const Range r = bucket(i, waveform.columns.size(), kCdjOverviewColumns);
  heights.clear();
  size_t tallest = r.begin;
  for (size_t j = r.begin; j < r.end; ++j) {
    const auto& c = waveform.columns[j];
    heights.push_back(c.height);
    // On equal heights the later column wins; its colour stands for the whole bucket.
    if (c.height >= waveform.columns[tallest].height) tallest = j;
  }
  const size_t len = heights.size();
  unsigned tall = 0;
  unsigned body = 0;
  if (waveform.columns[tallest].height != 0) {
    // The 90th percentile and the median, ranks rounded up: of 10 columns the 9th and the 5th
    // smallest. A lone spike in a wide bucket therefore does not set the height. An all-zero
    // bucket skips this, because overviewHeight never returns 0.
    tall = overviewHeight(kthSmallest(heights, std::max<size_t>(1, (9 * len + 9) / 10)));
    body = std::min(tall, overviewHeight(kthSmallest(heights, std::max<size_t>(1, (len + 1) / 2))));
  }
  const Rgb565 full = overviewColour(waveform.columns[tallest]);
  // Seven bytes per column make 4200 for 600 columns; only the first column carries the 0x80 mark.
  out.push_back(i == 0 ? 0x80 : 0x00);
  put16(out, dimmed(full).word());
  put16(out, full.word());
  out.push_back(static_cast<uint8_t>(tall));
  out.push_back(static_cast<uint8_t>(body));
}

// Three bits per band from bit 13 down, then five bits of height at bit 2: low 7 with height 31 is
// 0xE000 | 0x7C = 0xE07C. An all-zero column becomes 0xFF80, all bands full at height 0, so no
// word is 0.
unsigned colourWord(const WaveformColumn& c) {
  const unsigned word = std::min<unsigned>(c.low, 7) << 13 | std::min<unsigned>(c.mid, 7) << 10 |
                        std::min<unsigned>(c.high, 7) << 7 |
                        std::min<unsigned>(c.height, kMaxSourceHeight) << 2;
  return word == 0 ? 0xFF80 : word;
}

// 217 is 31 * 7, full height times full band, and 108 rounds to nearest: height 31 with band 3
// gives 54.
unsigned rgbChannel(unsigned height, unsigned band) {
  return std::min(kMaxChannel, (height * band * 127 + 108) / 217);
}

std::array<unsigned, 3> rgbChannels(const WaveformColumn& c) {
  return {rgbChannel(c.height, c.low), rgbChannel(c.height, c.mid), rgbChannel(c.height, c.high)};
}

struct Nxs2Column {
  double level = 0.0;
  double tint = 0.0;
};

// The level is the root mean square of the heights, so tall columns weigh more than in a plain
// mean; the tint is the high band averaged with the heights as weights, or 0 when they are all
// zero. Needs at least one source column.
Nxs2Column nxs2Column(const Waveform& waveform, size_t i) {
  const size_t n = waveform.columns.size();
  const size_t j = n * i / kNxs2OverviewColumns;
  const size_t e = std::min(n, std::max(j + 1, n * (i + 1) / kNxs2OverviewColumns));
  double squares = 0.0;
  double heights = 0.0;
  double tinted = 0.0;
  for (size_t k = j; k < e; ++k) {
    const double h = waveform.columns[k].height;
    squares += h * h;
    heights += h;
    tinted += h * waveform.columns[k].high;
  }
  return {std::sqrt(squares / static_cast<double>(e - j)), heights > 0.0 ? tinted / heights : 0.0};
}

// The top two bits hold the tint, 0..7 scaled to 0..3, the low six the height above the base.
// Levels under the base clamp to 0. logNxs2Overview takes the byte apart again, so the two must
// agree.
uint8_t nxs2Byte(const Nxs2Column& c, double base, double span) {
  const auto tint = static_cast<unsigned>(std::min(3.0, std::trunc(c.tint * 3.0 / 7.0 + 0.5)));
  const double height = std::clamp(std::trunc((c.level - base) / span * 63.0 + 0.5), 0.0, 63.0);
  return static_cast<uint8_t>(tint << 6 | static_cast<unsigned>(height));
}

}  // namespace

// 4 id bytes, the count and 10 entries of 6 bytes make 65. The count byte is 10 however many cues
// there are. An invalid time leaves a filler in its own place; later times do not move up.
CdjPayload encodeCdjMemoryCues(int32_t trackId, const double* seconds, size_t count) {
  CdjPayload out;
  out.reserve(kCdjMemoryCueBytes);
  putTrackId(out, trackId);
  out.push_back(static_cast<uint8_t>(kMemoryCueEntries));
  for (size_t i = 0; i < kMemoryCueEntries; ++i) {
    if (seconds != nullptr && i < count && validTime(seconds[i])) {
      putCueEntry(out, 0x01, 0x00, seconds[i]);
    } else {
      out.insert(out.end(), kMemoryCueFiller.begin(), kMemoryCueFiller.end());
    }
  }
  return out;
}

// The entry's position is the pad, so an unset or invalid pad is zeroed, not skipped: mask 0x05
// fills entries 0 and 2. A non-null `seconds` must reach as far as the highest set pad.
CdjPayload encodeCdjHotCues(int32_t trackId, uint32_t mask, const float* seconds) {
  CdjPayload out;
  out.reserve(kCdjHotCueBytes);
  putTrackId(out, trackId);
  for (size_t i = 0; i < kCdjHotCues; ++i) {
    if (seconds != nullptr && ((mask >> i) & 1u) != 0 && validTime(seconds[i])) {
      putCueEntry(out, 0x01, 0x15, seconds[i]);
    } else {
      out.insert(out.end(), kCueEntryBytes, 0x00);
    }
  }
  return out;
}

CdjPayload encodeCdjBeats(const Beat* beats, size_t count) {
  const size_t k = beats == nullptr ? 0 : std::min(count, kMaxBeats);
  CdjPayload out;
  out.reserve(2 + 4 * k);
  put16(out, static_cast<unsigned>(k));
  for (size_t i = 0; i < k; ++i) {
    const Beat& b = beats[i];
    out.push_back(b.beatInBar >= 1 && b.beatInBar <= 4 ? static_cast<uint8_t>(b.beatInBar) : 1);
    long long ms = 0;
    if (std::isfinite(b.seconds) && b.seconds > 0.0) {
      // Compared as double before rounding, since llround has no defined result beyond the range
      // of long long. 1.5 s is 1500 ms, written DC 05 00; non-finite and negative times stay 0.
      ms = b.seconds * 1000.0 >= static_cast<double>(kMaxBeatMs)
               ? kMaxBeatMs
               : std::min(std::llround(b.seconds * 1000.0), kMaxBeatMs);
    }
    for (int byte = 0; byte < 3; ++byte) out.push_back(static_cast<uint8_t>(ms >> (8 * byte)));
  }
  return out;
}

CdjPayload encodeCdjOverview(const Waveform& waveform) {
  if (waveform.columns.empty()) return {};
  CdjPayload out;
  out.reserve(kCdjOverviewBytes);
  std::vector<unsigned> heights;
  for (size_t i = 0; i < kCdjOverviewColumns; ++i) putOverviewColumn(out, i, waveform, heights);
  return out;
}

CdjPayload encodeCdjColourWaveform(const Waveform& waveform) {
  const size_t n = waveform.columns.size();
  // A waveform over the limit gives nothing, not a shortened one.
  if (n == 0 || n > kCdjMaxColourColumns) return {};
  CdjPayload out;
  out.reserve(4 + 2 * n);
  put32(out, n);
  for (const auto& c : waveform.columns) put16(out, colourWord(c));
  return out;
}

CdjPayload encodeCdjRgbWaveform(const Waveform& waveform) {
  const size_t n = waveform.columns.size();
  if (n == 0 || n > kCdjMaxRgbColumns) return {};
  CdjPayload out;
  out.reserve(4 + 3 * n);
  put32(out, n);
  for (const auto& c : waveform.columns) {
    for (const unsigned v : rgbChannels(c)) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

CdjPayload encodeCdjRgbPreview(const Waveform& waveform) {
  const size_t n = waveform.columns.size();
  if (n == 0) return {};
  CdjPayload out;
  out.reserve(kCdjRgbPreviewBytes);
  for (size_t i = 0; i < kRgbPreviewBuckets; ++i) {
    const Range r = bucket(i, n, kRgbPreviewBuckets);
    std::array<double, 3> squares{};
    for (size_t j = r.begin; j < r.end; ++j) {
      const auto v = rgbChannels(waveform.columns[j]);
      for (size_t k = 0; k < 3; ++k) squares[k] += static_cast<double>(v[k] * v[k]);
    }
    const auto len = static_cast<double>(r.end - r.begin);
    for (const double s : squares) {
      const double rms = std::floor(std::sqrt(s / len) + 0.5);
      out.push_back(static_cast<uint8_t>(std::min<double>(kMaxChannel, rms)));
    }
  }
  // Channels end at 127, so the top bit of the first byte is free for this mark.
  out[0] |= 0x80;
  return out;
}

CdjPayload encodeNxs2Overview(const Waveform& waveform) {
  if (waveform.columns.empty()) return {};
  std::vector<Nxs2Column> columns(kNxs2OverviewColumns);
  std::vector<double> levels(kNxs2OverviewColumns);
  for (size_t i = 0; i < kNxs2OverviewColumns; ++i) {
    columns[i] = nxs2Column(waveform, i);
    levels[i] = columns[i].level;
  }
  std::sort(levels.begin(), levels.end());
  // Fits the heights to the track: the base is the 53rd lowest of 1056 levels, but at most 0.6 of
  // the top. The minimums keep a quiet, flat track from filling the height: with top 10 and base 6
  // the span is 4.65 rather than 4, so the tallest column gets 54, not 63.
  const double top = std::max(kNxs2MinTop, levels.back());
  const double base = std::min(0.6 * top, levels[kNxs2BaseIndex]);
  const double span = std::max(kNxs2MinSpan, top - base);
  CdjPayload out;
  out.reserve(kNxs2OverviewBytes);
  for (const auto& c : columns) out.insert(out.end(), kNxs2Repeats, nxs2Byte(c, base, span));
  return out;
}

void logNxs2Overview(int32_t deck, const Waveform& waveform, const CdjPayload& overview) {
  if (overview.empty()) return;
  std::array<size_t, 64> heightCounts{};
  std::array<int, 4> whiteness{};
  double heightSum = 0.0;
  for (const uint8_t b : overview) {
    ++heightCounts[b & kNxs2HeightMask];
    ++whiteness[b >> 6];
    heightSum += b & kNxs2HeightMask;
  }
  int smallest = -1;
  int largest = 0;
  int median = -1;
  size_t seen = 0;
  for (int h = 0; h < 64; ++h) {
    if (heightCounts[h] == 0) continue;
    if (smallest < 0) smallest = h;
    largest = h;
    seen += heightCounts[h];
    // The first height by which half of the bytes have been seen.
    if (median < 0 && 2 * seen >= overview.size()) median = h;
  }
  size_t nearTop = 0;
  for (int h = largest * 9 / 10; h < 64; ++h) nearTop += heightCounts[h];
  double sourceSum = 0.0;
  size_t pinned = 0;
  for (const auto& c : waveform.columns) {
    sourceSum += c.height;
    if (c.height > kPinnedHeight) ++pinned;
  }
  const size_t n = waveform.columns.size();
  const double bytes = static_cast<double>(overview.size());
  logInfo(
      "CDJ HID overview deck %d: %zu bytes at %zu columns, height %d..%d median %d mean %.1f, "
      "%.0f%% within a tenth of the top, whiteness %d/%d/%d/%d; source %zu columns, mean peak "
      "%.1f of %d, %.0f%% already pinned",
      deck + 1, overview.size(), kNxs2OverviewColumns, smallest, largest, median,
      heightSum / bytes, 100.0 * static_cast<double>(nearTop) / bytes, whiteness[0], whiteness[1],
      whiteness[2], whiteness[3], n, n > 0 ? sourceSum / static_cast<double>(n) : 0.0,
      static_cast<int>(kMaxSourceHeight),
      n > 0 ? 100.0 * static_cast<double>(pinned) / static_cast<double>(n) : 0.0);
}

}  // namespace zel
