#pragma once

// A waveform strip's pixels: each device pixel line along the strip holds
// one bucket's bar, centred across it, over a background line. The main
// strip keeps its pixels between frames (WaveformStripCache): a playing
// deck moves it a few pixel lines a frame, so a frame renders only the
// lines that scroll in and those whose beat-line pixels change, and copies
// the window it shows. Main thread.

#include <QImage>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ZEL/window/WaveformGeometry.h"

namespace zel {

constexpr int64_t kMaxStripPixels = 1 << 15;

// Each pixel line along a strip: its bar's first and last pixel across
// and its colour; from == to is no bar.
struct BarSpans {
  std::vector<int> from;
  std::vector<int> to;
  std::vector<uint32_t> colour;
  void clear(size_t lines);
};

// How a strip's device pixels lie.
struct StripPixels {
  int along = 1;     // pixel lines along the strip
  int across = 1;    // pixels across it
  double reach = 0;  // points from the centre a full bar reaches
  double scale = 1;  // device pixels per point
  WaveformAxis axis;

  StripPixels() = default;
  StripPixels(const WaveformRect& rect, WaveformAxis axis, double scale);
  // The image of `lines` pixel lines along the strip.
  QSize imageSize(int lines) const;
  // Lines run against the buckets (bucket 0 at the last line).
  bool reversed() const { return axis.grows != axis.isHorizontal(); }
  // Line `line` shows a bucket of `height` and packed `colour`.
  void setBar(BarSpans& spans, size_t line, uint8_t height, uint32_t colour) const;
  bool operator==(const StripPixels&) const = default;
};

// Lines along the strip for buckets `heights` and `colours` (bucket i from
// the start edge).
void layOutBars(const StripPixels& pixels, std::span<const uint8_t> heights,
                std::span<const uint32_t> colours, BarSpans& spans);

// The pixel lines along a strip at its first, middle and last distance
// across: the beat lines cross the whole strip, so every line between its
// edges is the middle one.
using BackgroundLines = std::array<QImage, 3>;
// Lines of `size`'s length along, filled with `colour`; kept images are
// reused.
void fillBackgroundLines(BackgroundLines& lines, QSize size, WaveformAxis axis,
                         const QColor& colour, double scale);
// The distance across, in pixels, of background line i (0 first, 1
// middle, 2 last) in an image of `size`.
int lineAcross(int i, QSize size, WaveformAxis axis);

// Writes the image's lines first .. first + count - 1, every pixel once:
// the bars of `spans` (indexed by image line) over background lines
// background .. background + count - 1.
void writeBars(QImage& image, WaveformAxis axis, const BarSpans& spans,
               const BackgroundLines& lines, int first, int count, int background);

// The main strip's bars over its background, kept by track position: a
// bucket's line is a function of its number alone, so lines rendered on
// earlier frames are those a fresh render gives.
class WaveformStripCache {
 public:
  // What the kept lines show; any change renders the window afresh.
  struct Key {
    uint64_t generation = 0;
    const uint8_t* columns = nullptr;
    int64_t columnCount = 0;
    int style = 0;
    StripPixels pixels;
    double perPixel = 0;  // waveform columns per pixel line
    bool operator==(const Key&) const = default;
  };

  // Makes the window of buckets firstBucket .. firstBucket + along - 1
  // current over the window's opaque `lines`, writing only lines not held
  // and lines whose background changed; returns the window's rectangle in
  // image().
  QRect update(const Key& key, std::span<const uint8_t> columns, int64_t firstBucket,
               const BackgroundLines& lines);
  const QImage& image() const { return image_; }

 private:
  // The background pixels a line was written over (first, middle and last
  // across); all zero for not yet written, as backgrounds are opaque.
  using Backdrop = std::array<QRgb, 3>;
  void reset(const Key& key);
  void moveWindowInto(int64_t first);
  void moveLines(int64_t from, int64_t to, int64_t count);
  void renderSpans(int64_t from, int64_t to, std::span<const uint8_t> columns);
  void writeWindow(int64_t first, const BackgroundLines& lines);
  int64_t capacity() const;

  std::optional<Key> key_;
  QImage image_;
  BarSpans spans_;                 // per image line
  std::vector<Backdrop> written_;  // per image line
  // Lines are numbered along the strip from bucket 0 (negated buckets where
  // the strip runs against them): image line i is line origin_ + i.
  int64_t origin_ = 0;
  int64_t heldFrom_ = 0;  // lines heldFrom_ .. heldTo_ - 1 have spans
  int64_t heldTo_ = 0;
  std::vector<uint8_t> heights_;
  std::vector<uint32_t> colours_;
};

}  // namespace zel
