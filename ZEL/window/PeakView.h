#pragma once

// One deck's peak level as a small right-aligned whole percentage ("87%").
// Once per display frame it reads the deck's peaks from the engine snapshot
// and repaints only when the whole percentage changed. `PeakLabel` makes,
// updates and takes down the view for a deck card. Main thread.

#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "ZEL/engine/EngineModel.h"

namespace zel {

// The larger peak as a whole percentage: 0 at or below 0 (and for a value
// that is not a number), min(peak, 1) x 100 rounded half away from zero.
int peakPercent(float left, float right);

// The shown level: a new peak shows at once and is held for kHoldSeconds,
// then the level falls at kFallPerSecond (full scale per second) until the
// live peak catches it, so a meter reads as a level, not a flicker.
struct PeakHold {
  static constexpr double kHoldSeconds = 1.0;
  static constexpr double kFallPerSecond = 0.5;
  double level = 0;
  double heldAt = 0;  // media seconds when `level` was last a live peak
  double lastAt = 0;

  // `peak` is the live peak (a number, clamped to 0..1), `now` media
  // seconds; the level to show.
  double step(double peak, double now);
};

class PeakView : public QWidget, public FrameObserver {
  Q_OBJECT

 public:
  static constexpr const char* kHelp = "Peak level of this deck's output pair";

  explicit PeakView(QWidget* parent = nullptr);

  int64_t deckIndex = 0;
  QPointer<EngineModel> engine;
  int percent() const { return percent_; }
  QSize sizeHint() const override { return {40, 16}; }
  void frameDidAdvance() override;
  // Forgets the held level (another deck is shown).
  void forgetHeldLevel() { resetHold(); }
  // Paint passes so far, for tests of the repaint rule.
  int64_t paintCount() const { return paintCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void resetHold() { hold_ = PeakHold{}; }

  PeakHold hold_;
  int percent_ = 0;
  int64_t paintCount_ = 0;
};

struct PeakLabel {
  int64_t deckIndex = 0;
  EngineModel* engine = nullptr;

  // A view registered with the engine's frame observers, already current.
  PeakView* makeView(QWidget* parent) const;
  void updateView(PeakView& view) const;
  void dismantleView(PeakView& view) const;
};

}  // namespace zel
