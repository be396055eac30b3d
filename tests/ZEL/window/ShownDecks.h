#pragma once

// The whole main window over the recording fake, shown at a size with some
// loaded decks in an arrangement, as the window tests look at it.

#include <QApplication>
#include <QScrollArea>
#include <QSize>
#include <string>
#include <vector>

#include "ZEL/AppRig.h"
#include "ZEL/window/DeckGrid.h"

namespace zel::test {

// Decks with long titles and three mode badges each.
inline std::vector<DeckModel> loadedDecks() {
  std::vector<DeckModel> decks;
  for (int64_t id = 0; id < EngineModel::kDecks; ++id) {
    DeckModel deck = DeckModel::initial(id);
    deck.title = QStringLiteral("A Track With A Long Enough Title %1").arg(id + 1);
    deck.state = DeckModel::State::Playing;
    deck.hasBeatgrid = true;
    deck.displayBpm = 128;
    deck.keySync = true;
    deck.slipEnabled = true;
    deck.syncEnabled = true;
    decks.push_back(deck);
  }
  return decks;
}

// The main window at `size` with `count` of `decks` in `arrangement`, after
// the start's first publish (which would empty the decks).
struct ShownDecks {
  ShownDecks(QSize size, int64_t count, DeckArrangement arrangement,
             const std::vector<DeckModel>& decks = loadedDecks()) {
    ContentView& content = shell.app->content();
    content.windowSettings().setArrangement(arrangement);
    EngineModelTestAccess::chooseDeckCount(shell.engine(), count);
    shell.app->window().resize(size);
    shell.app->window().show();
    settle();
    EngineModelTestAccess::setDecks(shell.engine(), decks);
    emit shell.engine().decksChanged();
    settle();
    place = QStringLiteral("%1x%2-%3-decks-%4")
                .arg(size.width())
                .arg(size.height())
                .arg(count)
                .arg(rawValue(arrangement))
                .toStdString();
  }
  static void settle() {
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
  }
  DeckGrid& grid() { return *shell.app->content().deckGrid(); }
  const QScrollArea& scroll() {
    return *qobject_cast<const QScrollArea*>(grid().parentWidget()->parentWidget());
  }
  FakeShell shell;
  std::string place;
};

}  // namespace zel::test
