#pragma once

// The mixing workspace's deck area: one deck card per visible deck, laid out
// as a grid, in rows or in columns, with the control columns of every card
// made the same size. On every publish it hands each card its inputs; a card
// renders again only when they changed. Cards are kept by deck index, so a
// card that leaves the screen and returns starts afresh. No card gets less
// than its least size: the grid takes fewer columns when they are too
// narrow, makes every card compact when the rows are too short for whole
// cards, and grows taller than offered (its scroll area scrolls) when they
// are too short even for compact ones. Main thread.

#include <QWidget>
#include <map>
#include <memory>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/DeckCard.h"
#include "ZEL/window/DeckGridLayout.h"
#include "ZEL/window/WindowSettings.h"

namespace zel {

class DeckGrid : public QWidget {
  Q_OBJECT

 public:
  DeckGrid(EngineModel& engine, WindowSettings& settings, QWidget* parent = nullptr);

  // The shared control column size, in whole device pixels.
  const ChromeSize& equalChrome() const { return equalChrome_; }
  DeckGridShape shape() const;
  // The widest of the cards' least widths, and the tallest of their least
  // heights at a cell width in either form: every cell is at least this big.
  double minimumCardWidth() const;
  double minimumCardHeight(double cellWidth, bool compact) const;
  // The card of deck `index`, or null when it is not on screen.
  DeckCard* card(int64_t index) const;
  // Builds every card's inputs and hands them over; adds and removes cards.
  void refresh();
  // The combined chrome report, rounded at the window's scale.
  void chromeSizesChanged();
  // The cells at the cards' least size in the current shape.
  QSize minimumSizeHint() const override { return least_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  DeckCardInputs inputsFor(int64_t index) const;
  std::optional<DeckModelFxState> fxStateFor(int64_t index) const;
  void placeCards();
  void placeCardsOnce();
  double offeredHeight() const;

  static constexpr int kPlacingPasses = 4;

  EngineModel& engine_;
  WindowSettings& settings_;
  std::map<int64_t, DeckCard*> cards_;
  ChromeSize equalChrome_;
  QSize least_;
  bool placing_ = false;
  bool placeAgain_ = false;
};

}  // namespace zel
