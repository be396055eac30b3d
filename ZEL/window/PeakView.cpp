/*
 * Shows a deck's louder channel as a percentage that holds and then falls. Each frame the view
 * takes the snapshot's peaks, passes them through the hold and repaints only if the whole number
 * changed. PeakLabel creates the view, points it at a deck and ends its observing.
 */
#include "ZEL/window/PeakView.h"

#include <QFontDatabase>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zel {

// NaN counts as silence and levels above 1 as 100, so 0.256 and NaN give 26.
int peakPercent(float left, float right) {
  const auto level = [](float value) { return std::isnan(value) ? 0.0 : double(value); };
  const double peak = std::max(level(left), level(right));
  if (peak <= 0) return 0;
  return int(std::round(std::min(peak, 1.0) * 100.0));
}

double PeakHold::step(double peak, double now) {
  const double live = std::clamp(peak, 0.0, 1.0);
  if (live >= level) {
    level = live;
    heldAt = lastAt = now;
    return level;
  }
  // The fall runs from the end of the hold or the last step, whichever is later, so no stretch of
  // time is subtracted twice.
  const double fallFrom = std::max(heldAt + kHoldSeconds, lastAt);
  if (now > fallFrom) level = std::max(live, level - kFallPerSecond * (now - fallFrom));
  lastAt = std::max(lastAt, now);
  return level;
}

PeakView::PeakView(QWidget* parent) : QWidget(parent) {
  setToolTip(QString::fromUtf8(kHelp));
  setAttribute(Qt::WA_TranslucentBackground);
}

void PeakView::frameDidAdvance() {
  if (!engine) return;
  int value = 0;
  if (deckIndex >= 0 && deckIndex < EngineModel::kDecks) {
    const BridgeDeck& deck = engine->snapshot().decks[deckIndex];
    const double live = peakPercent(deck.peakL, deck.peakR) / 100.0;
    value = int(std::lround(hold_.step(live, engine->mediaNow()) * 100.0));
  }
  if (value == percent_) return;
  percent_ = value;
  update();
}

void PeakView::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  painter.setFont(font);
  QColor secondary = palette().color(QPalette::WindowText);
  secondary.setAlphaF(0.55f);
  painter.setPen(secondary);
  painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1%").arg(percent_));
}

PeakView* PeakLabel::makeView(QWidget* parent) const {
  auto* view = new PeakView(parent);
  view->deckIndex = deckIndex;
  view->engine = engine;
  if (engine) engine->addObserver(view);
  // Fills in the first value without waiting for a frame.
  view->frameDidAdvance();
  return view;
}

void PeakLabel::updateView(PeakView& view) const {
  if (view.deckIndex == deckIndex && view.engine && view.engine == engine) return;
  view.deckIndex = deckIndex;
  view.engine = engine;
  // Otherwise the old deck's held peak would fade out under the new one.
  view.forgetHeldLevel();
  view.frameDidAdvance();
}

void PeakLabel::dismantleView(PeakView& view) const {
  if (view.engine) view.engine->removeObserver(&view);
}

}  // namespace zel
