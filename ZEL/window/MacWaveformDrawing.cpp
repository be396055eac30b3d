// What a waveform view paints: the main strip with grid, bars, loop, slip,
// cues and playhead, then the overview strip with its marks. Columns go
// through one image per strip, one bucket per device pixel.

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ZEL/window/MacWaveformView.h"

namespace zel {
namespace {

const QColor kBackground(13, 16, 19);
const QColor kEmptyLine(35, 40, 47);
const QColor kHotCue(77, 208, 225);
const QColor kLoop(80, 220, 140);
const QColor kSlip(77, 208, 225);
const QColor kBeatLine = QColor::fromRgbF(0.16f, 0.19f, 0.23f);
const QColor kBarLine = QColor::fromRgbF(0.30f, 0.35f, 0.42f);

// Bounds the bucket counts and both image sides, so an extreme strip size cannot ask for unlimited
// memory.
constexpr int64_t kMaxPixels = 1 << 15;
constexpr double kMarkSlack = 2;  // marks this far outside the strip still show
constexpr double kLoopAlpha = 0.22;
constexpr double kOverviewBarAlpha = 0.55;
constexpr double kPlayedAlpha = 0.45;

QRectF qt(const WaveformRect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// Edges rounded to the nearest device pixel.
WaveformRect pixelAligned(const WaveformRect& rect, double scale) {
  // Both edges are rounded and the size is taken between them, so strips that share an edge still
  // share it afterwards. At scale 2, x 10.3 with width 5.1 has edges 10.3 and 15.4, which become
  // 10.5 and 15.5, width 5.
  const double x0 = std::round(rect.x * scale) / scale;
  const double y0 = std::round(rect.y * scale) / scale;
  const double x1 = std::round(rect.maxX() * scale) / scale;
  const double y1 = std::round(rect.maxY() * scale) / scale;
  return {x0, y0, x1 - x0, y1 - y0};
}

QFont labelFont(double pointSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setBold(true);
  font.setPointSizeF(pointSize);
  return font;
}

// True from 2 points before the strip to 2 points past its end. NaN fails both comparisons, so a
// mark with an unreadable position is not drawn.
bool insideSlack(double p, double extent) {
  return p >= -kMarkSlack && p <= extent + kMarkSlack;
}

}  // namespace

void MacWaveformView::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  drawWaveform(painter);
}

void MacWaveformView::drawEmptyLine(QPainter& painter) {
  painter.setPen(QPen(kEmptyLine, 1));
  const QRectF b = rect();
  if (axis.isHorizontal()) {
    painter.drawLine(QPointF(0, b.center().y()), QPointF(b.width(), b.center().y()));
  } else {
    painter.drawLine(QPointF(b.center().x(), 0), QPointF(b.center().x(), b.height()));
  }
}

// The order of painting decides what covers what: grid lines lie under the bars, while beat ticks,
// loop, slip, cues and finally the playhead lie over them. The overview strip follows with its own
// bars and marks.
void MacWaveformView::drawWaveform(QPainter& painter) {
  painter.fillRect(rect(), kBackground);
  const ZELMacWaveform* waveform = detailWaveform();
  // A waveform without a time scale cannot be placed: drawn as none.
  if (!engine || !waveform || waveform->columnCount() <= 0 || !waveform->columns() ||
      !(waveform->columnsPerSecond() > 0)) {
    drawEmptyLine(painter);
    return;
  }
  const ZELMacDeck deck = deckRecord();
  const WaveformRect bounds{0, 0, double(width()), double(height())};
  const WaveformStrips strips = stripRects(bounds, axis);
  const WaveformRect& main = strips.main;
  double scale = painter.device()->devicePixelRatioF();
  // Ratios of 1 or less count as 1 and those above 4 as 4, which keeps the work per pass bounded.
  scale = scale <= 1 ? 1 : std::min(scale, 4.0);
  // At least one bucket, because the span is divided by this count below.
  const int64_t pixels =
      std::max<int64_t>(1, roundedCount(scale * std::max(1.0, along(main, axis)), kMaxPixels));
  const int64_t overviewPixels = std::max<int64_t>(
      1, roundedCount(scale * std::max(1.0, along(strips.overview, axis)), kMaxPixels));
  // One bucket is spare, because aligning both edges can make the strip a pixel longer than its
  // rounded length: at scale 1, edges 0.4 and 1.6 are 1.2 apart but align to 0 and 2. drawBars
  // stops at whichever runs out first.
  if (columnHeights_.size() != size_t(pixels + 1)) {
    columnHeights_.assign(size_t(pixels + 1), 0);
    columnColours_.assign(size_t(pixels + 1), 0);
  }
  if (overviewHeights_.size() != size_t(overviewPixels)) {
    overviewHeights_.assign(size_t(overviewPixels), 0);
    overviewColours_.assign(size_t(overviewPixels), 0);
    overviewGeneration_.reset();  // the zeroed strip is built again below
  }

  const double playhead = displayPlayheadSeconds(deck);
  const double duration = trackSeconds(deck, waveform);
  // A zero duration gives infinity or NaN here rather than a trap. The next line turns both into
  // 0, which matters because std::clamp would pass NaN through.
  const double share = playhead / duration;
  const double progress = duration > 0 && std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0;
  const double cps = waveform->columnsPerSecond();
  // With 150 columns per second, 8 seconds across and a strip of 600 points or 1200 pixels, this
  // is 1200 columns: 1 per pixel and 2 per point. A playhead at 10 s is column 1500, so the strip
  // starts at 1500 - 400 = 1100 and the playhead falls at (1500 - 1100) / 2 = 200 points, a third
  // of the strip.
  const double columnsAcross = cps * trackSecondsAcross(deck);
  const double perPixel = columnsAcross / double(pixels);
  const double perPoint = columnsAcross / std::max(1.0, along(main, axis));
  const double start = playhead * cps - columnsAcross / 3;
  const double extent = along(main, axis);
  const std::span<const uint8_t> bytes(waveform->columns(), size_t(waveform->columnCount()) * 4);

  // An unreadable position places nothing.
  if (std::isfinite(start) && perPixel > 0 && std::isfinite(perPixel) && perPoint > 0) {
    // The start is snapped to a whole number of buckets, so a bucket keeps covering the same
    // columns while the track scrolls and bar heights do not flicker. With 2.5 columns per pixel,
    // 1101 becomes 1100. Grid and marks use the unsnapped start, which this rounding parts from
    // the bars by at most half a bucket.
    fillBuckets(bytes, waveform->columnCount(), columnHeights_, columnColours_,
                std::round(start / perPixel) * perPixel, perPixel, waveformStyle);
    drawBeatGrid(painter, deck, main, cps, perPoint, start, false);
    drawBars(painter, columnHeights_, columnColours_, columnHeights_.size(),
             pixelAligned(main, scale), scale, 1.0);
    drawBeatGrid(painter, deck, main, cps, perPoint, start, true);
    drawLoopAndSlip(painter, deck, main, cps, perPoint, start);
    drawCueMarkers(painter, deck, start, perPoint, cps, duration, main);
  }
  // Outside the check above, so the playhead line is drawn even when bars and marks could not be
  // placed.
  painter.fillRect(qt(markerRect(extent / 3, 2, main, axis)), Qt::white);

  const std::optional<ZELMacWaveform>& overview = engine->overviewWaveform(deckIndex);
  // Without an overview waveform the detail waveform is used, squeezed over its whole length.
  const ZELMacWaveform& source = overview ? *overview : *waveform;
  if (!source.columns() || source.columnCount() <= 0) return;
  const uint64_t generation = waveformGeneration();
  // The whole track is condensed again only for a new generation or after the reset above, since
  // an empty optional differs from every number. Other passes reuse the stored buckets.
  if (overviewGeneration_ != generation) {
    overviewGeneration_ = generation;
    const std::span<const uint8_t> sourceBytes(source.columns(), size_t(source.columnCount()) * 4);
    // Starting at column 0 with columns divided by pixels per bucket fits the whole track: 3000
    // columns on 600 pixels are 5 to a bucket.
    fillBuckets(sourceBytes, source.columnCount(), overviewHeights_, overviewColours_, 0,
                double(source.columnCount()) / double(overviewPixels), waveformStyle);
  }
  drawBars(painter, overviewHeights_, overviewColours_, overviewHeights_.size(),
           pixelAligned(strips.overview, scale), scale, kOverviewBarAlpha);
  drawOverviewMarks(painter, deck, source, duration, progress, strips.overview);
}

// One image of the strip's device pixels: bucket i is the pixel line i from
// the start edge, a bar centred across the strip.
void MacWaveformView::drawBars(QPainter& painter, const std::vector<uint8_t>& heights,
                               const std::vector<uint32_t>& colours, size_t count,
                               const WaveformRect& rect, double scale, double alpha) {
  const int alongPixels =
      int(std::clamp<int64_t>(roundedCount(along(rect, axis) * scale, kMaxPixels), 1, kMaxPixels));
  const int acrossPixels =
      int(std::clamp<int64_t>(roundedCount(across(rect, axis) * scale, kMaxPixels), 1, kMaxPixels));
  const QSize size =
      axis.isHorizontal() ? QSize(alongPixels, acrossPixels) : QSize(acrossPixels, alongPixels);
  // Both strips share this image, and it is not cleared between uses: the loops below write every
  // pixel, so nothing of the previous strip can remain.
  if (bars_.size() != size) bars_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  const double reach = across(rect, axis) / 2 - 1;  // points from the centre a full bar reaches
  const double centre = acrossPixels / 2.0;
  // Each pixel line along the strip: the bar's first and last pixel across.
  spans_.assign(size_t(alongPixels), {0, 0, 0});
  for (size_t i = 0; i < count && i < size_t(alongPixels); ++i) {
    // A silent bucket keeps its empty span, from equal to to, and so comes out transparent.
    if (heights[i] == 0) continue;
    // A height of 31 fills the reach. On a strip 40 points across at scale 2 the reach is 19
    // points, so half is 38 pixels and the bar runs from 2 to 78 around centre 40. The lower limit
    // of half a pixel each way keeps a quiet bucket visible, also on strips so thin that the reach
    // is negative.
    const double half = std::max(0.5 / scale, heights[i] / 31.0 * reach) * scale;
    const int from = std::clamp(int(std::lround(centre - half)), 0, acrossPixels - 1);
    // The end lies at least one pixel past the start. As from is at most acrossPixels - 1, the
    // lower bound cannot exceed the upper one, which std::clamp requires.
    const int to = std::clamp(int(std::lround(centre + half)), from + 1, acrossPixels);
    const size_t line = axis.grows == axis.isHorizontal() ? i : size_t(alongPixels) - 1 - i;
    // Full alpha makes the premultiplied and the plain colour the same, so the bucket's colour can
    // be stored unchanged.
    spans_[line] = {from, to, 0xFF000000u | colours[i]};
  }
  // Written in memory order, one image row after another.
  for (int row = 0; row < size.height(); ++row) {
    auto* pixels = reinterpret_cast<QRgb*>(bars_.scanLine(row));
    // In a horizontal strip one image row crosses all the bars, so each pixel looks up its own
    // span. In a vertical strip a row belongs to a single bar.
    if (axis.isHorizontal()) {
      for (int line = 0; line < alongPixels; ++line) {
        const BarSpan& span = spans_[size_t(line)];
        // Zero is fully transparent in this format, which leaves the background and the grid lines
        // visible between the bars.
        pixels[line] = row >= span.from && row < span.to ? span.colour : 0;
      }
    } else {
      const BarSpan& span = spans_[size_t(row)];
      for (int column = 0; column < acrossPixels; ++column) {
        pixels[column] = column >= span.from && column < span.to ? span.colour : 0;
      }
    }
  }
  // Saved and restored so the opacity does not carry over to the ticks and marks painted
  // afterwards.
  painter.save();
  painter.setOpacity(alpha);
  // At the device's own pixel ratio the image is copied, not scaled.
  bars_.setDevicePixelRatio(scale);
  painter.drawImage(QPointF(rect.x, rect.y), bars_);
  painter.restore();
}

// Called twice per pass: without ticks for the full lines under the bars, then with ticks for the
// short marks at both edges above them.
void MacWaveformView::drawBeatGrid(QPainter& painter, const ZELMacDeck& deck,
                                   const WaveformRect& strip, double cps, double perPoint,
                                   double start, bool ticks) {
  if (!(deck.bpm > 0) || !deck.hasBeatgrid) return;
  // Columns per beat: 150 columns per second at 120 bpm give 75. Beats of one column or less would
  // merge into a solid area, so they are left out.
  const double perBeat = cps * 60 / deck.bpm;
  if (!(perBeat > 1)) return;
  // Counts back from the deck's beat by the distance between the start edge and the playhead. With
  // 400 columns between them and 75 per beat, beat 20 at the playhead means about 14.67 at the
  // edge.
  const double beatAtStart =
      deck.beatPosition - (cps * displayPlayheadSeconds(deck) - start) / perBeat;
  const double extent = along(strip, axis);
  for (const BeatMark& mark :
       beatMarks(beatAtStart, perBeat / perPoint, extent, deck.beatPosition, deck.barPhase)) {
    if (!ticks) {
      painter.fillRect(qt(markerRect(mark.position, mark.bar ? 2 : 1, strip, axis)),
                       mark.bar ? kBarLine : kBeatLine);
      continue;
    }
    const double w = mark.bar ? 2 : 1;
    const double l = mark.bar ? 10 : 6;
    const QColor white = withAlpha(Qt::white, mark.bar ? 0.95 : 0.7);
    const QColor outline = withAlpha(Qt::black, 0.7);
    const double at = edgePoint(strip, axis, mark.position);
    // The dark outline goes first and the white tick over it, so the tick stands out on bright
    // bars. For a bar mark that is 4 by 11 points under 2 by 10.
    for (const auto& [thick, length, colour] :
         {std::tuple{w + 2, l + 1, outline}, std::tuple{w, l, white}}) {
      if (axis.isHorizontal()) {
        painter.fillRect(QRectF(at - thick / 2, strip.y, thick, length), colour);
        painter.fillRect(QRectF(at - thick / 2, strip.maxY() - length, thick, length), colour);
      } else {
        painter.fillRect(QRectF(strip.x, at - thick / 2, length, thick), colour);
        painter.fillRect(QRectF(strip.maxX() - length, at - thick / 2, length, thick), colour);
      }
    }
  }
}

void MacWaveformView::drawLoopAndSlip(QPainter& painter, const ZELMacDeck& deck,
                                      const WaveformRect& strip, double cps, double perPoint,
                                      double start) {
  const double extent = along(strip, axis);
  // Track seconds to points from the start edge: with 150 columns per second, start 1100 and 2
  // columns per point, 12 s lands at (1800 - 1100) / 2 = 350.
  const auto position = [&](double seconds) { return (seconds * cps - start) / perPoint; };
  if (deck.looping && deck.loopInSeconds >= 0 && deck.loopOutSeconds > deck.loopInSeconds &&
      cps > 0) {
    const double a = position(deck.loopInSeconds);
    const double b = position(deck.loopOutSeconds);
    // Only the fill is cut to the strip and its slack. The edge lines below test the uncut
    // positions, so a loop reaching beyond the strip gets no false edge at the cut. A loop wholly
    // outside leaves hi below lo: 700 to 900 on a strip of 600 gives 602 against 700.
    const double lo = std::max(-kMarkSlack, std::min(a, b));
    const double hi = std::min(extent + kMarkSlack, std::max(a, b));
    if (hi > lo) {
      painter.fillRect(qt(spanRect(lo, hi, strip, axis)), withAlpha(kLoop, kLoopAlpha));
      for (const double edge : {a, b}) {
        if (insideSlack(edge, extent))
          painter.fillRect(qt(markerRect(edge, 2, strip, axis)), kLoop);
      }
    }
  }
  if (deck.slipActive && deck.slipSeconds >= 0 && cps > 0) {
    const double p = position(deck.slipSeconds);
    if (insideSlack(p, extent)) painter.fillRect(qt(markerRect(p, 2, strip, axis)), kSlip);
  }
}

void MacWaveformView::drawCueMarkers(QPainter& painter, const ZELMacDeck& deck, double start,
                                     double perPoint, double cps, double duration,
                                     const WaveformRect& strip) {
  if (!(duration > 0)) return;
  const double extent = along(strip, axis);
  const auto position = [&](double seconds) { return (cps * seconds - start) / perPoint; };
  if (deck.state != ZELMacDeckStateEmpty && deck.lengthFrames > 0) {
    const double sr = sampleRate();
    // Frame 441000 at 44100 per second is 10 s. Without a sample rate the cue's share of the track
    // length is applied to the duration.
    const double seconds =
        sr > 0 ? deck.mainCue / sr : duration * deck.mainCue / double(deck.lengthFrames);
    const double p = position(seconds);
    if (insideSlack(p, extent)) painter.fillRect(qt(markerRect(p, 2, strip, axis)), Qt::white);
  }
  const QFont font = labelFont(8);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  for (int cue = 0; cue < 8; ++cue) {
    // Bit n of the mask stands for cue n, lettered from A, so bit 2 is cue C.
    if ((deck.hotCueMask & (1u << cue)) == 0) continue;
    const double p = position(deck.hotCueSeconds[cue]);
    if (!insideSlack(p, extent)) continue;
    painter.fillRect(qt(markerRect(p, 2, strip, axis)), kHotCue);
    const QString letter(QChar('A' + cue));
    const double boxWidth = metrics.horizontalAdvance(letter) + 4;
    const double boxHeight = metrics.height() + 1;
    QRectF box(strip.x, strip.y, boxWidth, boxHeight);
    // In all four directions the box begins at the mark and extends towards later track time, so
    // the letter lies on the same side of its cue however the strip runs.
    if (axis.isHorizontal()) {
      box.moveLeft(axis.grows ? strip.x + p - 1 : strip.maxX() - p - boxWidth + 1);
    } else {
      box.moveTop(axis.grows ? strip.maxY() - p - boxHeight : strip.y + p);
    }
    painter.fillRect(box, kHotCue);
    painter.setPen(Qt::black);
    // Text is placed by its baseline, hence the ascent added to the top of the box.
    painter.drawText(QPointF(box.x() + 2, box.y() + metrics.ascent()), letter);
  }
}

void MacWaveformView::drawOverviewMarks(QPainter& painter, const ZELMacDeck& deck,
                                        const ZELMacWaveform& source, double duration,
                                        double progress, const WaveformRect& strip) {
  const double length = along(strip, axis);
  // The played part is dimmed before any mark is drawn, so the marks on it keep their full colour.
  if (progress * length > 0) {
    painter.fillRect(qt(spanRect(0, progress * length, strip, axis)),
                     withAlpha(kBackground, kPlayedAlpha));
  }
  // Limits a share of the track to 0..1. NaN fails the comparison and becomes 0, so a mark stays
  // on the strip.
  const auto fraction = [](double f) { return f > 0 ? std::min(f, 1.0) : 0.0; };
  if (deck.state != ZELMacDeckStateEmpty && deck.lengthFrames > 0) {
    const double sr = sampleRate();
    const double f = sr > 0 && duration > 0 ? deck.mainCue / sr / duration
                                            : deck.mainCue / double(deck.lengthFrames);
    painter.fillRect(qt(markerRect(fraction(f) * length, 1.5, strip, axis)), Qt::white);
  }
  const bool timed = source.columnsPerSecond() > 0 && source.columnCount() > 0;
  // The longer of the two lengths: with a duration of 200 s and 31500 columns at 150 per second,
  // or 210 s, a cue at 105 s sits halfway.
  const double total =
      timed ? std::max(duration, double(source.columnCount()) / source.columnsPerSecond()) : 0;
  const auto place = [&](double seconds) {
    return fraction(total <= 1 ? seconds : seconds / total);
  };
  if (duration > 0 && timed) {
    std::vector<std::pair<int, double>> marks;
    for (int cue = 0; cue < 8; ++cue) {
      if ((deck.hotCueMask & (1u << cue)) == 0) continue;
      const double f = place(deck.hotCueSeconds[cue]);
      painter.fillRect(qt(markerRect(f * length, 1.5, strip, axis)), kHotCue);
      marks.emplace_back(cue, f);
    }
    // Labels wait until all the cue lines are drawn, so no line crosses a letter, and the box
    // layout receives all the marks together.
    drawOverviewCueLabels(painter, marks, strip);
  }
  if (deck.slipActive && deck.slipSeconds >= 0 && timed) {
    painter.fillRect(qt(markerRect(place(deck.slipSeconds) * length, 2, strip, axis)), kSlip);
  }
  painter.fillRect(qt(markerRect(progress * length, 2, strip, axis)), Qt::white);
}

void MacWaveformView::drawOverviewCueLabels(QPainter& painter,
                                            const std::vector<std::pair<int, double>>& marks,
                                            const WaveformRect& strip) {
  if (marks.empty()) return;
  // The letters follow the strip's thickness within 4 to 7 points: a strip 8 points across gets 6.
  const QFont font = labelFont(std::clamp(across(strip, axis) - 2, 4.0, 7.0));
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // All boxes take the width of an A, so the layout works with a single box size.
  const double boxWidth = metrics.horizontalAdvance(QStringLiteral("A")) + 3;
  const double boxHeight = metrics.height() + 1;
  for (const CueLabelBox& label : overviewLabelBoxes(marks, strip, axis, boxWidth, boxHeight)) {
    painter.fillRect(qt(label.box), kHotCue);
    painter.drawText(QPointF(label.box.x + 1.5, label.box.y + metrics.ascent()),
                     QString(QChar('A' + label.cue)));
  }
}

}  // namespace zel
