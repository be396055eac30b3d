#pragma once

// The named colours of the deck cards (the platform's standard orange, cyan,
// mint and red, and the player label grey), at a given opacity. Main thread.

#include <QColor>

namespace zel {

enum class DeckColour { Orange, Cyan, Mint, Red, Player };

inline QColor deckColour(DeckColour colour, double alpha = 1.0) {
  QColor rgb;
  switch (colour) {
    case DeckColour::Orange:
      rgb = QColor(255, 149, 0);
      break;
    case DeckColour::Cyan:
      rgb = QColor(50, 173, 230);
      break;
    case DeckColour::Mint:
      rgb = QColor(0, 199, 190);
      break;
    case DeckColour::Red:
      rgb = QColor(255, 59, 48);
      break;
    case DeckColour::Player:
      rgb = QColor(176, 190, 197);
      break;
  }
  rgb.setAlphaF(float(alpha));
  return rgb;
}

}  // namespace zel
