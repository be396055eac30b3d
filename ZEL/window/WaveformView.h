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

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/WaveformGeometry.h"
#include "ZEL/window/WaveformStrip.h"

class QNativeGestureEvent;

namespace zel {

class WaveformView : public QWidget, public FrameObserver {
  Q_OBJECT

 public:
  explicit WaveformView(QWidget* parent = nullptr);

  int64_t deckIndex = 0;
  double secondsAcross = 8.0;
  WaveformAxis axis;
  int waveformStyle = kWaveformStyleRgb;
  QPointer<EngineModel> engine;
  std::function<void(double)> onSecondsAcrossChanged;
  bool isPinching = false;
  double pinchAnchor = 8.0;

  void frameDidAdvance() override;

  // Computations shared by drawing and gestures.
  double displayPlayheadSeconds(const BridgeDeck& deck) const;
  double trackSeconds(const BridgeDeck& deck, const BridgeWaveform* waveform) const;
  double fallbackTrackSeconds(const BridgeDeck& deck, const BridgeWaveform* waveform) const;
  double trackSecondsAcross(const BridgeDeck& deck) const;
  double currentTrackSeconds() const;
  double updateDisplayPlayhead(const BridgeDeck& deck, uint64_t generation);
  uint64_t waveformGeneration() const;
  // The deck this view shows; all zero outside 0..7 or without engine.
  BridgeDeck deckRecord() const;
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
  double rateFactor(const BridgeDeck& deck) const;
  double sampleRate() const;
  const BridgeWaveform* detailWaveform() const;
  double extrapolation(const BridgeDeck& deck) const;

  // Drawing (WaveformDrawing.cpp).
  void drawWaveform(QPainter& painter);
  void drawEmptyLine(QPainter& painter);
  // Where the main strip stands this frame, in waveform columns.
  struct StripPlace {
    double cps = 0;           // columns per second
    double perPoint = 0;      // columns per point along
    double perPixel = 0;      // columns per device pixel along
    double start = 0;         // the column at the start edge
    int64_t firstBucket = 0;  // the bucket at the start edge, in whole pixels
  };
  void drawMainStrip(QPainter& painter, const BridgeDeck& deck, const BridgeWaveform& waveform,
                     const WaveformRect& strip, const WaveformRect& aligned, double scale,
                     const StripPlace& place);
  void drawOverviewBars(QPainter& painter, const BridgeWaveform& source,
                        const WaveformRect& aligned, int64_t pixels, double scale);
  void bakeOverview(const BridgeWaveform& source, const WaveformRect& aligned, int64_t pixels,
                    double scale);
  void drawBeatGrid(QPainter& painter, const BridgeDeck& deck, const WaveformRect& strip,
                    double cps, double perPoint, double start, bool ticks);
  void drawLoopAndSlip(QPainter& painter, const BridgeDeck& deck, const WaveformRect& strip,
                       double cps, double perPoint, double start);
  void drawCueMarkers(QPainter& painter, const BridgeDeck& deck, double start, double perPoint,
                      double cps, double duration, const WaveformRect& strip);
  void drawOverviewMarks(QPainter& painter, const BridgeDeck& deck, const BridgeWaveform& source,
                         double duration, double progress, const WaveformRect& strip);
  void drawOverviewCueLabels(QPainter& painter, const std::vector<std::pair<int, double>>& marks,
                             const WaveformRect& strip);

  // The main strip's background, grid lines and bars, opaque, so a frame
  // copies its window rather than blending it.
  WaveformStripCache strip_;
  BackgroundLines stripLines_;  // this frame's, reused between passes
  // What the overview image shows; it changes only with these.
  struct OverviewKey {
    uint64_t generation = 0;
    int style = 0;
    WaveformAxis axis;
    WaveformRect rect;
    double scale = 0;
    bool operator==(const OverviewKey&) const = default;
  };
  std::optional<OverviewKey> overviewKey_;
  QImage overview_;  // the overview's bars blended over its background, opaque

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
