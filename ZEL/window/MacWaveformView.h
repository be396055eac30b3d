#pragma once

// One deck's waveform: the track scrolling past a playhead fixed at a third
// of the strip, with beat grid, loop, cues and slip mark, and an overview of
// the whole track beside it. Once per display frame it compares the engine
// snapshot with what it last showed and repaints only when the deck moves or
// a mark changed. A pinch sets the span, a drag scrubs. Main thread.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ZEL/engine/MacEngine.h"
#include "ZEL/window/MacWaveformGeometry.h"

class QNativeGestureEvent;

namespace zel {

class MacWaveformView : public QWidget, public MacFrameObserver {
  Q_OBJECT

 public:
  explicit MacWaveformView(QWidget* parent = nullptr);

  int64_t deckIndex = 0;
  double secondsAcross = 8.0;
  MacWaveformAxis axis;
  int waveformStyle = kWaveformStyleRgb;
  QPointer<MacEngine> engine;
  std::function<void(double)> onSecondsAcrossChanged;
  bool isPinching = false;
  double pinchAnchor = 8.0;

  void frameDidAdvance() override;

  // Computations shared by drawing and gestures.
  double displayPlayheadSeconds(const ZELMacDeck& deck) const;
  double trackSeconds(const ZELMacDeck& deck, const ZELMacWaveform* waveform) const;
  double fallbackTrackSeconds(const ZELMacDeck& deck, const ZELMacWaveform* waveform) const;
  double trackSecondsAcross(const ZELMacDeck& deck) const;
  double currentTrackSeconds() const;
  double updateDisplayPlayhead(const ZELMacDeck& deck, uint64_t generation);
  uint64_t waveformGeneration() const;
  // The deck this view shows; all zero outside 0..7 or without engine.
  ZELMacDeck deckRecord() const;
  // A gesture (pinch or drag) is in progress: the view keeps its own span.
  bool gestureActive() const { return isPinching || scrubbing_; }
  std::optional<double> displayPlayhead() const { return displayPlayhead_; }
  std::optional<double> scrubPlayhead() const { return scrubPlayhead_; }
  // Paint passes so far, for tests of the redraw rule.
  int64_t paintCount() const { return paintCount_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class GestureState { Began, Changed, Ended, Cancelled };
  void pinch(GestureState state, double magnification);
  void scrub(GestureState state, QPointF translation);
  double rateFactor(const ZELMacDeck& deck) const;
  double sampleRate() const;
  const ZELMacWaveform* detailWaveform() const;
  double extrapolation(const ZELMacDeck& deck) const;

  // Drawing (MacWaveformDrawing.cpp).
  void drawWaveform(QPainter& painter);
  void drawEmptyLine(QPainter& painter);
  void drawMainStrip(QPainter& painter, const ZELMacDeck& deck, const WaveformRect& strip,
                     const WaveformRect& aligned, double scale, double cps, double perPoint,
                     double start);
  void drawOverviewBars(QPainter& painter, const ZELMacWaveform& source,
                        const WaveformRect& aligned, int64_t pixels, double scale);
  void bakeOverview(const ZELMacWaveform& source, const WaveformRect& aligned, int64_t pixels,
                    double scale);
  QSize layOutBars(const std::vector<uint8_t>& heights, const std::vector<uint32_t>& colours,
                   const WaveformRect& rect, double scale);
  // The pixel lines along a strip at its first, middle and last distance
  // across.
  using BackgroundLines = std::array<QImage, 3>;
  BackgroundLines backgroundLines(QSize size, const QColor& colour, double scale) const;
  int lineAcross(int i, QSize size) const;
  void writeBars(QImage& image, const BackgroundLines& lines) const;
  void drawBeatGrid(QPainter& painter, const ZELMacDeck& deck, const WaveformRect& strip,
                    double cps, double perPoint, double start, bool ticks);
  void drawLoopAndSlip(QPainter& painter, const ZELMacDeck& deck, const WaveformRect& strip,
                       double cps, double perPoint, double start);
  void drawCueMarkers(QPainter& painter, const ZELMacDeck& deck, double start, double perPoint,
                      double cps, double duration, const WaveformRect& strip);
  void drawOverviewMarks(QPainter& painter, const ZELMacDeck& deck, const ZELMacWaveform& source,
                         double duration, double progress, const WaveformRect& strip);
  void drawOverviewCueLabels(QPainter& painter, const std::vector<std::pair<int, double>>& marks,
                             const WaveformRect& strip);

  std::vector<uint8_t> columnHeights_;
  std::vector<uint32_t> columnColours_;
  // Each pixel line along a strip: its bar's first and last pixel across
  // and its colour (reused between passes).
  struct BarSpans {
    std::vector<int> from;
    std::vector<int> to;
    std::vector<uint32_t> colour;
  };
  BarSpans spans_;
  // The main strip's background, grid lines and bars, opaque, so a frame
  // copies it rather than blending it (reused between passes).
  QImage strip_;
  // What the overview image shows; it changes only with these.
  struct OverviewKey {
    uint64_t generation = 0;
    int style = 0;
    MacWaveformAxis axis;
    WaveformRect rect;
    double scale = 0;
    bool operator==(const OverviewKey&) const = default;
  };
  std::optional<OverviewKey> overviewKey_;
  QImage overview_;  // the overview's bars with their opacity baked in

  uint32_t lastCueMask_ = 0;
  uint64_t lastGeneration_ = 0;
  bool lastLooping_ = false;
  float lastLoopIn_ = -1.0f;
  float lastLoopOut_ = -1.0f;
  double lastPlayhead_ = -1.0;
  std::optional<double> displayPlayhead_;
  double displayRawPlayhead_ = -1.0;
  double displayTick_ = 0.0;
  uint64_t displayGeneration_ = 0;
  std::optional<double> scrubPlayhead_;
  bool scrubbing_ = false;
  double pinchMagnification_ = 0;
  QPointF lastDragPoint_;
  int64_t paintCount_ = 0;
};

}  // namespace zel
