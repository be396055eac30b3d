/*
 * Builds a deck's starting view state, maps the snapshot's state byte to the enum and the enum to
 * its header text, with Empty as the fallback both ways.
 */
#include "ZEL/engine/MacDeck.h"

namespace zel {

MacDeck MacDeck::initial(int64_t index) {
  MacDeck deck;
  deck.id = index;
  deck.title = QStringLiteral("Deck %1").arg(index + 1);
  return deck;
}

MacDeck::State MacDeck::stateFromSnapshot(uint8_t state) {
  switch (state) {
    case ZELMacDeckStateReady:
      return State::Ready;
    case ZELMacDeckStatePlaying:
      return State::Playing;
    case ZELMacDeckStatePaused:
      return State::Paused;
    default:
      return State::Empty;
  }
}

QString stateText(MacDeck::State state) {
  switch (state) {
    case MacDeck::State::Ready:
      return QStringLiteral("READY");
    case MacDeck::State::Playing:
      return QStringLiteral("PLAYING");
    case MacDeck::State::Paused:
      return QStringLiteral("PAUSED");
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case MacDeck::State::Empty:
      break;
  }
  return QStringLiteral("EMPTY");
}

}  // namespace zel
