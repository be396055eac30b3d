/*
 * Paints the visible decks as a column of striped rows. Titles and states are read afresh from the
 * engine at paint time, while shown_ is only what frameDidAdvance compares a new frame against to
 * decide on a repaint. The engine's two deck signals repaint without that comparison.
 */
#include "ZEL/window/MacDeckListView.h"

#include <QPainter>

namespace zel {
namespace {
constexpr int kRowHeight = 28;
constexpr int kInset = 16;
}  // namespace

MacDeckListView::MacDeckListView(MacEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  setMinimumHeight(kRowHeight);
  engine_.addObserver(this);
  connect(&engine_, &MacEngine::visibleDecksChanged, this, qOverload<>(&QWidget::update));
  connect(&engine_, &MacEngine::decksChanged, this, qOverload<>(&QWidget::update));
}

// Qt drops the signal connections by itself but not the observer registration, which would leave
// the engine calling a destroyed view.
MacDeckListView::~MacDeckListView() {
  engine_.removeObserver(this);
}

std::vector<MacDeck::State> MacDeckListView::currentStates() const {
  std::vector<MacDeck::State> states;
  // Both bounds apply, so a visible count above kDecks adds no rows and a count of 0 gives an
  // empty list.
  for (int64_t deck = 0; deck < engine_.visibleDecks() && deck < MacEngine::kDecks; ++deck) {
    states.push_back(MacDeck::stateFromSnapshot(engine_.snapshot().decks[deck].state));
  }
  return states;
}

void MacDeckListView::frameDidAdvance() {
  std::vector<MacDeck::State> states = currentStates();
  if (states == shown_) return;
  shown_ = std::move(states);
  update();
}

QStringList MacDeckListView::lines() const {
  QStringList lines;
  const std::vector<MacDeck::State> states = currentStates();
  for (size_t deck = 0; deck < states.size(); ++deck) {
    lines << engine_.decks()[deck].title + QStringLiteral(" · ") + stateText(states[deck]);
  }
  return lines;
}

void MacDeckListView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QStringList rows = lines();
  for (int row = 0; row < rows.size(); ++row) {
    const QRect band(0, row * kRowHeight, width(), kRowHeight);
    // Two pixels off the top and bottom leave a 4 pixel gap between neighbouring bands.
    painter.fillRect(band.adjusted(kInset / 2, 2, -kInset / 2, -2),
                     palette().color(row % 2 ? QPalette::Base : QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(band.adjusted(kInset, 0, -kInset, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     rows[row]);
  }
}

}  // namespace zel
