// What a waveform view paints: the main strip with grid, bars, loop, slip,
// cues and playhead, then the overview strip with its marks. Columns go
// through one image per strip, one bucket per device pixel.

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ZEL/window/WaveformView.h"

namespace zel {
namespace {

const QColor kBackground(13, 16, 19);
const QColor kEmptyLine(35, 40, 47);
const QColor kHotCue(77, 208, 225);
const QColor kLoop(80, 220, 140);
const QColor kSlip(77, 208, 225);
const QColor kBeatLine = QColor::fromRgbF(0.16f, 0.19f, 0.23f);
const QColor kBarLine = QColor::fromRgbF(0.30f, 0.35f, 0.42f);

constexpr double kMarkSlack = 2;  // marks this far outside the strip still show
constexpr double kLoopAlpha = 0.22;
constexpr double kOverviewBarAlpha = 0.55;
constexpr double kPlayedAlpha = 0.45;
constexpr double kBandRows = 64;  // Qt threads a fill from 96 rows on
constexpr double kFarBucket = 0x1p52;

QRectF qt(const WaveformRect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// Edges rounded to the nearest device pixel.
WaveformRect pixelAligned(const WaveformRect& rect, double scale) {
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

// The ratio of the pixels the painter writes: a view rendered into a pixmap
// of another ratio than its screen's draws at the pixmap's, as on a screen
// of that ratio, rather than drawing at its screen's and being scaled.
double writtenPixelRatio(QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  return engine && engine->paintDevice() ? engine->paintDevice()->devicePixelRatioF()
                                         : painter.device()->devicePixelRatioF();
}

bool insideSlack(double p, double extent) {
  return p >= -kMarkSlack && p <= extent + kMarkSlack;
}

// Qt's raster engine hands a translucent fill of many pixel rows to its
// thread pool, and on a loaded machine the wait for those threads costs far
// more than the fill. Bands of kBandRows device rows stay on this thread and
// blend the same pixels.
void fillInBands(QPainter& painter, const QRectF& rect, const QColor& colour) {
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale || !(device.m22() > 0)) {
    painter.fillRect(rect, colour);
    return;
  }
  const double bottomRow = device.m22() * rect.bottom() + device.dy();
  double from = rect.top();
  // Cuts on whole device rows, so each row falls in exactly one band.
  for (double row = std::floor(device.m22() * from + device.dy()) + kBandRows; row < bottomRow;
       row += kBandRows) {
    const double to = (row - device.dy()) / device.m22();
    painter.fillRect(QRectF(rect.left(), from, rect.width(), to - from), colour);
    from = to;
  }
  painter.fillRect(QRectF(rect.left(), from, rect.width(), rect.bottom() - from), colour);
}

// On whole device pixels, with the strip's length a whole number of them,
// the strip's image covers every pixel of the strip a beat line would.
bool imageCoversStrip(QPainter& painter, const WaveformRect& strip, WaveformAxis axis,
                      double scale) {
  const QTransform device = painter.deviceTransform();
  const double length = along(strip, axis) * scale;
  return device.type() <= QTransform::TxScale && device.dx() == std::round(device.dx()) &&
         device.dy() == std::round(device.dy()) && length == std::round(length);
}

// The background outside the main strip's image, which starts at the
// view's origin and covers the rest.
void fillBeside(QPainter& painter, const WaveformRect& image, const WaveformRect& bounds) {
  if (bounds.maxX() > image.maxX()) {
    painter.fillRect(QRectF(image.maxX(), 0, bounds.maxX() - image.maxX(), bounds.maxY()),
                     kBackground);
  }
  if (bounds.maxY() > image.maxY()) {
    painter.fillRect(QRectF(0, image.maxY(), image.maxX(), bounds.maxY() - image.maxY()),
                     kBackground);
  }
}

}  // namespace

void WaveformView::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  drawWaveform(painter);
}

void WaveformView::drawEmptyLine(QPainter& painter) {
  painter.setPen(QPen(kEmptyLine, 1));
  const QRectF b = rect();
  if (axis.isHorizontal()) {
    painter.drawLine(QPointF(0, b.center().y()), QPointF(b.width(), b.center().y()));
  } else {
    painter.drawLine(QPointF(b.center().x(), 0), QPointF(b.center().x(), b.height()));
  }
}

void WaveformView::drawWaveform(QPainter& painter) {
  const BridgeWaveform* waveform = detailWaveform();
  // A waveform without a time scale cannot be placed: drawn as none.
  if (!engine || !waveform || waveform->columnCount() <= 0 || !waveform->columns() ||
      !(waveform->columnsPerSecond() > 0)) {
    painter.fillRect(rect(), kBackground);
    drawEmptyLine(painter);
    return;
  }
  const BridgeDeck deck = deckRecord();
  const WaveformRect bounds{0, 0, double(width()), double(height())};
  const WaveformStrips strips = stripRects(bounds, axis);
  const WaveformRect& main = strips.main;
  double scale = writtenPixelRatio(painter);
  scale = scale <= 1 ? 1 : std::min(scale, 4.0);
  const int64_t pixels =
      std::max<int64_t>(1, roundedCount(scale * std::max(1.0, along(main, axis)), kMaxStripPixels));
  const int64_t overviewPixels = std::max<int64_t>(
      1, roundedCount(scale * std::max(1.0, along(strips.overview, axis)), kMaxStripPixels));

  const double playhead = displayPlayheadSeconds(deck);
  const double duration = trackSeconds(deck, waveform);
  const double share = playhead / duration;
  const double progress = duration > 0 && std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0;
  const double cps = waveform->columnsPerSecond();
  const double columnsAcross = cps * trackSecondsAcross(deck);
  const double perPixel = columnsAcross / double(pixels);
  const double perPoint = columnsAcross / std::max(1.0, along(main, axis));
  const double start = playhead * cps - columnsAcross / 3;
  const double extent = along(main, axis);

  // An unreadable position places nothing.
  if (std::isfinite(start) && perPixel > 0 && std::isfinite(perPixel) && perPoint > 0) {
    // Past this the strip shows no bucket of any waveform, nor does it
    // move a whole pixel in a frame.
    const double firstBucket = std::clamp(std::round(start / perPixel), -kFarBucket, kFarBucket);
    const StripPlace place{cps, perPoint, perPixel, start, int64_t(firstBucket)};
    const WaveformRect aligned = pixelAligned(main, scale);
    fillBeside(painter, aligned, bounds);
    // Beat lines reach the strip's edge, which may lie past the image's last
    // whole pixel; under the image they are drawn again.
    if (!imageCoversStrip(painter, main, axis, scale)) {
      drawBeatGrid(painter, deck, main, cps, perPoint, start, false);
    }
    drawMainStrip(painter, deck, *waveform, main, aligned, scale, place);
    drawBeatGrid(painter, deck, main, cps, perPoint, start, true);
    drawLoopAndSlip(painter, deck, main, cps, perPoint, start);
    drawCueMarkers(painter, deck, start, perPoint, cps, duration, main);
  } else {
    painter.fillRect(rect(), kBackground);
  }
  painter.fillRect(qt(markerRect(extent / 3, 2, main, axis)), Qt::white);

  const std::optional<BridgeWaveform>& overview = engine->overviewWaveform(deckIndex);
  const BridgeWaveform& source = overview ? *overview : *waveform;
  if (!source.columns() || source.columnCount() <= 0) return;
  drawOverviewBars(painter, source, pixelAligned(strips.overview, scale), overviewPixels, scale);
  drawOverviewMarks(painter, deck, source, duration, progress, strips.overview);
}

// The background, grid lines and bars of the main strip: the kept image
// is brought to this frame's window and that is copied.
void WaveformView::drawMainStrip(QPainter& painter, const BridgeDeck& deck,
                                 const BridgeWaveform& waveform, const WaveformRect& strip,
                                 const WaveformRect& aligned, double scale,
                                 const StripPlace& place) {
  const StripPixels pixels(aligned, axis, scale);
  const QSize size = pixels.imageSize(pixels.along);
  // The strip starts at the view's origin; its lines fall on the pixels
  // they would on the device, whose origin may lie between pixels.
  const QTransform device = painter.deviceTransform();
  const QPointF shift((device.dx() - std::round(device.dx())) / scale,
                      (device.dy() - std::round(device.dy())) / scale);
  fillBackgroundLines(stripLines_, size, axis, kBackground, scale);
  for (int i = 0; i < int(stripLines_.size()); ++i) {
    // Each line is the strip's pixels at one distance across it.
    const double across = double(lineAcross(i, size, axis)) / scale;
    QPainter grid(&stripLines_[size_t(i)]);
    grid.translate(axis.isHorizontal() ? QPointF(shift.x(), shift.y() - across)
                                       : QPointF(shift.x() - across, shift.y()));
    drawBeatGrid(grid, deck, strip, place.cps, place.perPoint, place.start, false);
  }
  const WaveformStripCache::Key key{
      waveformGeneration(), waveform.columns(), waveform.columnCount(), waveformStyle, pixels,
      place.perPixel};
  const std::span<const uint8_t> bytes(waveform.columns(), size_t(waveform.columnCount()) * 4);
  const QRect window = strip_.update(key, bytes, place.firstBucket, stripLines_);
  // At the device's own pixel ratio the window is copied, not scaled.
  painter.drawImage(QRectF(aligned.x, aligned.y, size.width() / scale, size.height() / scale),
                    strip_.image(), window);
}

// The overview changes only with the track, style or size: its image is
// made once then and each frame only draws it.
void WaveformView::drawOverviewBars(QPainter& painter, const BridgeWaveform& source,
                                    const WaveformRect& aligned, int64_t pixels, double scale) {
  const OverviewKey key{waveformGeneration(), waveformStyle, axis, aligned, scale};
  if (overviewKey_ != key) {
    overviewKey_ = key;
    bakeOverview(source, aligned, pixels, scale);
  }
  painter.drawImage(QPointF(aligned.x, aligned.y), overview_);
}

// The bars drawn at the overview's opacity onto a clear image, blended
// once over the background (nothing else lies under the overview), so a
// frame copies the overview rather than blending it.
void WaveformView::bakeOverview(const BridgeWaveform& source, const WaveformRect& aligned,
                                int64_t pixels, double scale) {
  std::vector<uint8_t> heights(size_t(pixels), 0);
  std::vector<uint32_t> colours(size_t(pixels), 0);
  const std::span<const uint8_t> bytes(source.columns(), size_t(source.columnCount()) * 4);
  fillBuckets(bytes, source.columnCount(), heights, colours, 0,
              double(source.columnCount()) / double(pixels), waveformStyle);
  const StripPixels strip(aligned, axis, scale);
  BarSpans spans;
  layOutBars(strip, heights, colours, spans);
  const QSize size = strip.imageSize(strip.along);
  QImage bars(size, QImage::Format_ARGB32_Premultiplied);
  BackgroundLines clear;
  fillBackgroundLines(clear, size, axis, Qt::transparent, scale);
  writeBars(bars, axis, spans, clear, 0, strip.along, 0);
  QImage faded(size, QImage::Format_ARGB32_Premultiplied);
  faded.fill(Qt::transparent);
  {
    QPainter baker(&faded);
    baker.setOpacity(kOverviewBarAlpha);
    baker.drawImage(0, 0, bars);
  }
  overview_ = QImage(size, QImage::Format_RGB32);
  overview_.fill(kBackground);
  {
    QPainter baker(&overview_);
    baker.drawImage(0, 0, faded);
  }
  overview_.setDevicePixelRatio(scale);
}

void WaveformView::drawBeatGrid(QPainter& painter, const BridgeDeck& deck,
                                const WaveformRect& strip, double cps, double perPoint,
                                double start, bool ticks) {
  if (!(deck.bpm > 0) || !deck.hasBeatgrid) return;
  const double perBeat = cps * 60 / deck.bpm;
  if (!(perBeat > 1)) return;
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

void WaveformView::drawLoopAndSlip(QPainter& painter, const BridgeDeck& deck,
                                   const WaveformRect& strip, double cps, double perPoint,
                                   double start) {
  const double extent = along(strip, axis);
  const auto position = [&](double seconds) { return (seconds * cps - start) / perPoint; };
  if (deck.looping && deck.loopInSeconds >= 0 && deck.loopOutSeconds > deck.loopInSeconds &&
      cps > 0) {
    const double a = position(deck.loopInSeconds);
    const double b = position(deck.loopOutSeconds);
    const double lo = std::max(-kMarkSlack, std::min(a, b));
    const double hi = std::min(extent + kMarkSlack, std::max(a, b));
    if (hi > lo) {
      fillInBands(painter, qt(spanRect(lo, hi, strip, axis)), withAlpha(kLoop, kLoopAlpha));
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

void WaveformView::drawCueMarkers(QPainter& painter, const BridgeDeck& deck, double start,
                                  double perPoint, double cps, double duration,
                                  const WaveformRect& strip) {
  if (!(duration > 0)) return;
  const double extent = along(strip, axis);
  const auto position = [&](double seconds) { return (cps * seconds - start) / perPoint; };
  if (deck.state != BridgeDeckStateEmpty && deck.lengthFrames > 0) {
    const double sr = sampleRate();
    const double seconds =
        sr > 0 ? deck.mainCue / sr : duration * deck.mainCue / double(deck.lengthFrames);
    const double p = position(seconds);
    if (insideSlack(p, extent)) painter.fillRect(qt(markerRect(p, 2, strip, axis)), Qt::white);
  }
  const QFont font = labelFont(8);
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  for (int cue = 0; cue < 8; ++cue) {
    if ((deck.hotCueMask & (1u << cue)) == 0) continue;
    const double p = position(deck.hotCueSeconds[cue]);
    if (!insideSlack(p, extent)) continue;
    painter.fillRect(qt(markerRect(p, 2, strip, axis)), kHotCue);
    const QString letter(QChar('A' + cue));
    const double boxWidth = metrics.horizontalAdvance(letter) + 4;
    const double boxHeight = metrics.height() + 1;
    QRectF box(strip.x, strip.y, boxWidth, boxHeight);
    if (axis.isHorizontal()) {
      box.moveLeft(axis.grows ? strip.x + p - 1 : strip.maxX() - p - boxWidth + 1);
    } else {
      box.moveTop(axis.grows ? strip.maxY() - p - boxHeight : strip.y + p);
    }
    painter.fillRect(box, kHotCue);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(box.x() + 2, box.y() + metrics.ascent()), letter);
  }
}

void WaveformView::drawOverviewMarks(QPainter& painter, const BridgeDeck& deck,
                                     const BridgeWaveform& source, double duration, double progress,
                                     const WaveformRect& strip) {
  const double length = along(strip, axis);
  if (progress * length > 0) {
    fillInBands(painter, qt(spanRect(0, progress * length, strip, axis)),
                withAlpha(kBackground, kPlayedAlpha));
  }
  const auto fraction = [](double f) { return f > 0 ? std::min(f, 1.0) : 0.0; };
  if (deck.state != BridgeDeckStateEmpty && deck.lengthFrames > 0) {
    const double sr = sampleRate();
    const double f = sr > 0 && duration > 0 ? deck.mainCue / sr / duration
                                            : deck.mainCue / double(deck.lengthFrames);
    painter.fillRect(qt(markerRect(fraction(f) * length, 1.5, strip, axis)), Qt::white);
  }
  const bool timed = source.columnsPerSecond() > 0 && source.columnCount() > 0;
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
    drawOverviewCueLabels(painter, marks, strip);
  }
  if (deck.slipActive && deck.slipSeconds >= 0 && timed) {
    painter.fillRect(qt(markerRect(place(deck.slipSeconds) * length, 2, strip, axis)), kSlip);
  }
  painter.fillRect(qt(markerRect(progress * length, 2, strip, axis)), Qt::white);
}

void WaveformView::drawOverviewCueLabels(QPainter& painter,
                                         const std::vector<std::pair<int, double>>& marks,
                                         const WaveformRect& strip) {
  if (marks.empty()) return;
  const QFont font = labelFont(std::clamp(across(strip, axis) - 2, 4.0, 7.0));
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const double boxWidth = metrics.horizontalAdvance(QStringLiteral("A")) + 3;
  const double boxHeight = metrics.height() + 1;
  for (const CueLabelBox& label : overviewLabelBoxes(marks, strip, axis, boxWidth, boxHeight)) {
    painter.fillRect(qt(label.box), kHotCue);
    painter.drawText(QPointF(label.box.x + 1.5, label.box.y + metrics.ascent()),
                     QString(QChar('A' + label.cue)));
  }
}

}  // namespace zel
