/*
 * Draws waveform bars over a background into an image, and caches that image so a scrolling view
 * computes bars only for newly exposed lines. A line is one pixel step along the time axis; its
 * bar is a from/to span across it, and its background comes from three line images: first pixel,
 * last pixel and all between. WaveformStripCache::update numbers lines absolutely and stores line
 * n in slot n - origin_. It makes room, renders missing spans, writes pixels, and returns the part
 * of the image to show, in that order.
 */
#include "ZEL/window/WaveformStrip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {
namespace {

// Spare lines kept beyond the window, so a frame that scrolls on finds
// room and moving the kept lines back to the middle is rare.
constexpr int64_t kMinSpareLines = 64;
constexpr int64_t kMaxSpareLines = 1024;

// NaN, zero and negative sizes come back from roundedCount as 0 and are raised to 1, so an image
// side is never empty.
int pixelCount(double points, double scale) {
  return int(
      std::clamp<int64_t>(roundedCount(points * scale, kMaxStripPixels), 1, kMaxStripPixels));
}

// Source and target may overlap, hence memmove; it copies raw bytes, so T must be trivially
// copyable.
template <typename T>
void moveEntries(std::vector<T>& entries, int64_t from, int64_t to, int64_t count) {
  std::memmove(entries.data() + to, entries.data() + from, size_t(count) * sizeof(T));
}

// The background lines' pixels, from line `background` on, by pixel across.
class Backdrops {
 public:
  // Holds bare pointers into the line images, which must outlive this object and not be
  // reallocated meanwhile. A vertical line image is one 32-bit pixel wide, so its rows are
  // contiguous and index like a horizontal one.
  Backdrops(const BackgroundLines& lines, int background, int acrossPixels)
      : last_(acrossPixels - 1) {
    for (size_t i = 0; i < lines.size(); ++i) {
      lines_[i] = reinterpret_cast<const QRgb*>(lines[i].constBits()) + background;
    }
  }
  const QRgb* at(int across) const { return lines_[across == 0 ? 0 : across == last_ ? 2 : 1]; }

 private:
  std::array<const QRgb*, 3> lines_{};
  int last_;
};

// Writes only the pixels beside the bars of image lines first ..
// first + count - 1, whose bars are already written.
void writeBesideBars(QImage& image, WaveformAxis axis, const BarSpans& spans,
                     const BackgroundLines& lines, int first, int count, int background) {
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const int across = axis.isHorizontal() ? image.height() : image.width();
  const Backdrops backdrops(lines, background, across);
  for (int line = 0; line < count; ++line) {
    const size_t slot = size_t(first + line);
    // The two gaps are before and after the bar. An empty bar has from and to at 0, so the second
    // gap covers the whole line.
    for (const auto& [from, to] :
         {std::pair{0, spans.from[slot]}, std::pair{spans.to[slot], across}}) {
      for (int pixel = from; pixel < to; ++pixel) {
        const QRgb value = backdrops.at(pixel)[line];
        if (axis.isHorizontal()) {
          reinterpret_cast<QRgb*>(bits + pixel * stride)[first + line] = value;
        } else {
          reinterpret_cast<QRgb*>(bits + (first + line) * stride)[pixel] = value;
        }
      }
    }
  }
}

}  // namespace

void BarSpans::clear(size_t lines) {
  from.assign(lines, 0);
  to.assign(lines, 0);
  colour.assign(lines, 0);
}

// The counts are device pixels, but reach stays in points: half the extent across, less a
// one-point margin. setBar scales it.
StripPixels::StripPixels(const WaveformRect& rect, WaveformAxis axis, double scale)
    : along(pixelCount(zel::along(rect, axis), scale)),
      across(pixelCount(zel::across(rect, axis), scale)),
      reach(zel::across(rect, axis) / 2 - 1),
      scale(scale),
      axis(axis) {}

QSize StripPixels::imageSize(int lines) const {
  return axis.isHorizontal() ? QSize(lines, across) : QSize(across, lines);
}

// For 40 points across at scale 2, across is 80 and reach 19, so height 31 fills pixels 2 to 77. A
// nonzero height gets at least one pixel: half is never below 0.5, and from stops at across - 1 to
// leave room for to.
void StripPixels::setBar(BarSpans& spans, size_t line, uint8_t height, uint32_t colour) const {
  if (height == 0) {
    spans.from[line] = spans.to[line] = 0;
    spans.colour[line] = 0;
    return;
  }
  const double centre = across / 2.0;
  const double half = std::max(0.5 / scale, height / 31.0 * reach) * scale;
  const int from = std::clamp(int(std::lround(centre - half)), 0, across - 1);
  spans.from[line] = from;
  spans.to[line] = std::clamp(int(std::lround(centre + half)), from + 1, across);
  spans.colour[line] = 0xFF000000u | colour;
}

// Heights beyond the strip are ignored, and lines without a height stay empty. colours must cover
// every height used. When reversed, bucket 0 lands on the last line.
void layOutBars(const StripPixels& pixels, std::span<const uint8_t> heights,
                std::span<const uint32_t> colours, BarSpans& spans) {
  spans.clear(size_t(pixels.along));
  for (size_t i = 0; i < heights.size() && i < size_t(pixels.along); ++i) {
    const size_t line = pixels.reversed() ? size_t(pixels.along) - 1 - i : i;
    pixels.setBar(spans, line, heights[i], colours[i]);
  }
}

void fillBackgroundLines(BackgroundLines& lines, QSize size, WaveformAxis axis,
                         const QColor& colour, double scale) {
  const QSize lineSize = axis.isHorizontal() ? QSize(size.width(), 1) : QSize(1, size.height());
  for (QImage& line : lines) {
    // Reallocates only when the size changes; the fill below replaces the old content either way.
    if (line.size() != lineSize) line = QImage(lineSize, QImage::Format_ARGB32_Premultiplied);
    line.setDevicePixelRatio(scale);
    line.fill(colour);
  }
}

// The pixel across that stands for background line i: 0, 40 and 79 for a strip 80 across, matching
// the choice in Backdrops::at.
int lineAcross(int i, QSize size, WaveformAxis axis) {
  const int count = axis.isHorizontal() ? size.height() : size.width();
  return i == 0 ? 0 : i == 1 ? count / 2 : count - 1;
}

void writeBars(QImage& image, WaveformAxis axis, const BarSpans& spans,
               const BackgroundLines& lines, int first, int count, int background) {
  const int width = image.width();
  const int height = image.height();
  const Backdrops backdrops(lines, background, axis.isHorizontal() ? height : width);
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const int* __restrict from = spans.from.data() + first;
  const int* __restrict to = spans.to.data() + first;
  const uint32_t* __restrict colour = spans.colour.data() + first;
  if (axis.isHorizontal()) {
    for (int row = 0; row < height; ++row) {
      auto* __restrict pixels = reinterpret_cast<QRgb*>(bits + row * stride) + first;
      const QRgb* __restrict backdrop = backdrops.at(row);
      // Masks rather than a branch, so the loop runs in vector lanes.
      for (int line = 0; line < count; ++line) {
        // One unsigned comparison tests both ends. With from 2 and to 78, row 1 wraps to a huge
        // number and fails, row 77 gives 75 < 76 and passes, and an empty span fails for any row.
        const uint32_t inside = uint32_t(row - from[line]) < uint32_t(to[line] - from[line]);
        const uint32_t mask = 0u - inside;
        pixels[line] = (colour[line] & mask) | (backdrop[line] & ~mask);
      }
    }
    return;
  }
  for (int line = 0; line < count; ++line) {
    auto* pixels = reinterpret_cast<QRgb*>(bits + (first + line) * stride);
    std::fill(pixels, pixels + width, backdrops.at(1)[line]);
    pixels[0] = backdrops.at(0)[line];
    pixels[width - 1] = backdrops.at(width - 1)[line];
    // The bar goes last so that it covers the edge pixels when it reaches them.
    std::fill(pixels + from[line], pixels + to[line], colour[line]);
  }
}

QRect WaveformStripCache::update(const Key& key, std::span<const uint8_t> columns,
                                 int64_t firstBucket, const BackgroundLines& lines) {
  // Held bars are not recomputed while the key stays equal, so changed columns alone do not show
  // in them.
  if (key_ != key) reset(key);
  const StripPixels& pixels = key.pixels;
  // When reversed, bucket b is line -b, so lines still increase with the pixel coordinate. With
  // 100 lines and firstBucket 0, the window is -99 to 0.
  const int64_t first = pixels.reversed() ? -firstBucket - pixels.along + 1 : firstBucket;
  const int64_t last = first + pixels.along;
  if (first < origin_ || last > origin_ + capacity()) moveWindowInto(first);
  // A jump past the held lines starts them afresh; they stay one run.
  if (first > heldTo_ || last < heldFrom_) heldFrom_ = heldTo_ = first;
  // Rendering addresses slots through origin_, so the window must already fit the image. Only the
  // parts of the window outside the held run are computed.
  if (first < heldFrom_) renderSpans(first, heldFrom_, columns);
  if (last > heldTo_) renderSpans(heldTo_, last, columns);
  heldFrom_ = std::min(heldFrom_, first);
  heldTo_ = std::max(heldTo_, last);
  writeWindow(first, lines);
  const int offset = int(first - origin_);
  return pixels.axis.isHorizontal() ? QRect(offset, 0, pixels.along, pixels.across)
                                    : QRect(0, offset, pixels.across, pixels.along);
}

// 800 lines along give 400 spare and 1200 in all; 100 give the minimum spare, 164 in all. It reads
// key_, which must be set first.
int64_t WaveformStripCache::capacity() const {
  const int64_t along = key_->pixels.along;
  return along + std::clamp(along / 2, kMinSpareLines, kMaxSpareLines);
}

void WaveformStripCache::reset(const Key& key) {
  key_ = key;
  image_ = QImage(key.pixels.imageSize(int(capacity())), QImage::Format_RGB32);
  spans_.clear(size_t(capacity()));
  written_.assign(size_t(capacity()), Backdrop{});
  origin_ = heldFrom_ = heldTo_ = 0;
}

// The image moves so the window lies in its middle, keeping the held lines
// that stay inside.
void WaveformStripCache::moveWindowInto(int64_t first) {
  // With capacity 1200 and 800 along, a window at 500 gets origin 300, leaving 200 spare lines on
  // each side.
  const int64_t origin = first - (capacity() - key_->pixels.along) / 2;
  const int64_t from = std::max(heldFrom_, origin);
  const int64_t to = std::min(heldTo_, origin + capacity());
  // The offsets are slots under the old origin_, so the move must come before origin_ changes.
  if (from < to) moveLines(from - origin_, from - origin, to - from);
  origin_ = origin;
  heldFrom_ = from < to ? from : first;
  heldTo_ = from < to ? to : first;
}

// Works on slots, not line numbers. Spans and written backgrounds move with the pixels; otherwise
// writeWindow would judge lines by another line's state.
void WaveformStripCache::moveLines(int64_t from, int64_t to, int64_t count) {
  uchar* bits = image_.bits();
  const qsizetype stride = image_.bytesPerLine();
  if (key_->pixels.axis.isHorizontal()) {
    for (int row = 0; row < image_.height(); ++row) {
      auto* pixels = reinterpret_cast<QRgb*>(bits + row * stride);
      std::memmove(pixels + to, pixels + from, size_t(count) * sizeof(QRgb));
    }
  } else {
    std::memmove(bits + to * stride, bits + from * stride, size_t(count * stride));
  }
  moveEntries(spans_.from, from, to, count);
  moveEntries(spans_.to, from, to, count);
  moveEntries(spans_.colour, from, to, count);
  moveEntries(written_, from, to, count);
}

// Bars for lines from .. to - 1, not yet written.
void WaveformStripCache::renderSpans(int64_t from, int64_t to, std::span<const uint8_t> columns) {
  const size_t count = size_t(to - from);
  heights_.resize(count);
  colours_.resize(count);
  const bool reversed = key_->pixels.reversed();
  fillBuckets(columns, key_->columnCount, heights_, colours_, double(reversed ? 1 - to : from),
              key_->perPixel, key_->style);
  for (size_t i = 0; i < count; ++i) {
    const int64_t line = reversed ? to - 1 - int64_t(i) : from + int64_t(i);
    const size_t slot = size_t(line - origin_);
    key_->pixels.setBar(spans_, slot, heights_[i], colours_[i]);
    // Only the span is new; the blank backdrop makes writeWindow replace the stale pixels, bar
    // included.
    written_[slot] = Backdrop{};
  }
}

// Writes the window's lines that are not yet written, and beside the bars
// those whose background changed, in runs. A beat line stays on its track
// position, so most lines keep theirs from frame to frame.
void WaveformStripCache::writeWindow(int64_t first, const BackgroundLines& lines) {
  enum class Write { None, Whole, BesideBars };
  const int along = key_->pixels.along;
  const int offset = int(first - origin_);
  const Backdrops backdrop(lines, 0, 3);  // three pixels across: at(i) is line i
  Write run = Write::None;
  int runStart = 0;
  // The extra pass at line == along has nothing to write, which ends and flushes a run reaching
  // the window's end.
  for (int line = 0; line <= along; ++line) {
    Write write = Write::None;
    if (line < along) {
      const Backdrop now{backdrop.at(0)[line], backdrop.at(1)[line], backdrop.at(2)[line]};
      Backdrop& written = written_[size_t(offset + line)];
      // A line already written still has its bar in the image, so a new background needs only the
      // pixels beside it.
      if (written != now) write = written == Backdrop{} ? Write::Whole : Write::BesideBars;
      written = now;
    }
    if (write == run) continue;
    const int count = line - runStart;
    if (run == Write::Whole) {
      writeBars(image_, key_->pixels.axis, spans_, lines, offset + runStart, count, runStart);
    } else if (run == Write::BesideBars) {
      writeBesideBars(image_, key_->pixels.axis, spans_, lines, offset + runStart, count, runStart);
    }
    run = write;
    runStart = line;
  }
}

}  // namespace zel
