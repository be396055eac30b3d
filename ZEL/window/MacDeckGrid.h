#pragma once

// The mixing workspace's deck area: one deck card per visible deck, laid out
// as a grid, in rows or in columns, with the control columns of every card
// made the same size. On every publish it hands each card its inputs; a card
// renders again only when they changed. Cards are kept by deck index, so a
// card that leaves the screen and returns starts afresh. Main thread.

#include <QWidget>
#include <map>
#include <memory>

#include "ZEL/engine/MacEngine.h"
#include "ZEL/window/MacDeckCard.h"
#include "ZEL/window/MacDeckGridLayout.h"
#include "ZEL/window/MacWindowSettings.h"

namespace zel {

class MacDeckGrid : public QWidget {
  Q_OBJECT

 public:
  MacDeckGrid(MacEngine& engine, MacWindowSettings& settings, QWidget* parent = nullptr);

  // The shared control column size, in whole device pixels.
  const MacChromeSize& equalChrome() const { return equalChrome_; }
  MacDeckGridShape shape() const;
  // The card of deck `index`, or null when it is not on screen.
  MacDeckCard* card(int64_t index) const;
  // Builds every card's inputs and hands them over; adds and removes cards.
  void refresh();
  // The combined chrome report, rounded at the window's scale.
  void chromeSizesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  MacDeckCardInputs inputsFor(int64_t index) const;
  std::optional<MacDeckFxState> fxStateFor(int64_t index) const;
  void placeCards();

  MacEngine& engine_;
  MacWindowSettings& settings_;
  std::map<int64_t, MacDeckCard*> cards_;
  MacChromeSize equalChrome_;
};

}  // namespace zel
