// The mixing workspace at the first-run window (1280 x 720) and at full HD
// with 2, 4 and 8 decks in each arrangement: every deck label is drawn whole,
// every waveform keeps a readable height, and the card controls are not
// scaled below a readable size. Decks that do not fit scroll instead.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsView>

#include "ZEL/AppRig.h"
#include "ZEL/window/MacContentView.h"
#include "ZEL/window/MacDeckBadgeLabel.h"
#include "ZEL/window/MacDeckCard.h"
#include "ZEL/window/MacDeckGrid.h"
#include "ZEL/window/MacDeckTextLabel.h"
#include "ZEL/window/MacWaveformView.h"

namespace zel::test {
namespace {

// The menu bar's share is taken off the window height, so 720 leaves 690 for the content. The two
// limits below are the smallest accepted: exactly 48 pixels and exactly 0.75 still pass.
constexpr int kMenuBarHeight = 30;
constexpr int kReadableWaveform = 48;
constexpr double kReadableScale = 0.75;

// Fills each deck the engine has, however many are shown, with a long title and many indicators on
// at once, so that the cards are measured when they are crowded.
std::vector<MacDeck> loadedDecks() {
  std::vector<MacDeck> decks;
  for (int64_t id = 0; id < MacEngine::kDecks; ++id) {
    MacDeck deck = MacDeck::initial(id);
    deck.title = QStringLiteral("A Track With A Long Enough Title %1").arg(id + 1);
    deck.state = MacDeck::State::Playing;
    deck.hasBeatgrid = true;
    deck.displayBpm = 128;
    deck.keySync = true;
    deck.slipEnabled = true;
    deck.syncEnabled = true;
    deck.looping = true;
    deck.keyShift = 2;
    deck.midiPlayers = {QStringLiteral("P1"), QStringLiteral("P2")};
    decks.push_back(deck);
  }
  return decks;
}

// What is cut off in one card, one line per fault.
std::vector<std::string> faults(const MacDeckCard& card) {
  std::vector<std::string> found;
  // A label that shortens its text reports the result in shownText(), so any difference from
  // text() means something was cut. Hidden labels take no room and are skipped.
  for (const MacDeckTextLabel* label : card.findChildren<MacDeckTextLabel*>()) {
    if (label->isVisible() && label->shownText() != label->text())
      found.push_back("label \"" + label->text().toStdString() + "\" shows \"" +
                      label->shownText().toStdString() + "\"");
  }
  for (const QAbstractButton* button : card.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    // Compares the bare text width with the full button width, without an allowance for padding,
    // so it reports only text that cannot fit at all.
    const int needed = button->fontMetrics().horizontalAdvance(button->text());
    if (needed > button->width())
      found.push_back("button \"" + button->text().toStdString() + "\" " + std::to_string(needed) +
                      " wide in " + std::to_string(button->width()));
  }
  for (const MacWaveformView* view : card.findChildren<MacWaveformView*>()) {
    // The readable size is measured across the direction of travel: the height of a horizontal
    // waveform, the width of a vertical one.
    const int across = view->axis.isHorizontal() ? view->height() : view->width();
    if (view->isVisible() && across < kReadableWaveform)
      found.push_back("waveform " + std::to_string(across) + " px");
  }
  // Each visible badge is compared with those before it and then added, so an overlapping pair is
  // reported once. Places are in the card's coordinates, which lets badges with different parents
  // be compared.
  std::vector<std::pair<QString, QRect>> badges;
  for (const MacDeckBadgeLabel* badge : card.findChildren<MacDeckBadgeLabel*>()) {
    if (!badge->isVisible()) continue;
    const QRect place(badge->mapTo(&card, QPoint()), badge->size());
    for (const auto& [text, other] : badges) {
      if (place.intersects(other))
        found.push_back("badge \"" + badge->text().toStdString() + "\" over \"" +
                        text.toStdString() + "\"");
    }
    badges.emplace_back(badge->text(), place);
  }
  for (const QGraphicsView* slot : card.findChildren<QGraphicsView*>()) {
    // m11 is the horizontal factor of the view's transform, which is the scale at which the
    // controls inside are drawn.
    const double scale = slot->transform().m11();
    if (slot->isVisible() && scale < kReadableScale)
      found.push_back("controls scaled to " + std::to_string(scale));
  }
  return found;
}

// Two windows, three deck counts and three arrangements make 18 layouts. Each gets a fresh app and
// content view, so no size or scroll position carries over from the one before.
TEST(MacDeckGridFit, EveryLabelWholeAtBothWindowSizesInEveryArrangement) {
  for (const QSize window : {QSize(1280, 720), QSize(1920, 1080)}) {
    for (const int64_t count : {2, 4, 8}) {
      for (const MacDeckArrangement arrangement :
           {MacDeckArrangement::Grid, MacDeckArrangement::Rows, MacDeckArrangement::Columns}) {
        FakeApp app;
        app.bridge->running = true;
        MacEngineTestAccess::chooseDeckCount(*app.engine, count);
        MacEngineTestAccess::setDecks(*app.engine, loadedDecks());
        MacEngineTestAccess::setFx(*app.engine, 0, 0, true);
        MacContentView content(*app.engine);
        content.windowSettings().setWorkspace(MacWorkspace::Mix);
        content.windowSettings().setArrangement(arrangement);
        content.resize(window.width(), window.height() - kMenuBarHeight);
        content.show();
        // Qt posts layout work as events, so sizes read before this call could be out of date.
        QApplication::processEvents();
        const std::string place = std::to_string(window.width()) + "x" +
                                  std::to_string(window.height()) + " " + std::to_string(count) +
                                  " decks " + rawValue(arrangement).toStdString();
        for (int64_t deck = 0; deck < count; ++deck) {
          const MacDeckCard* card = content.deckGrid()->card(deck);
          // A missing card stops the test, since faults() needs a real one. Faults themselves are
          // added without stopping, so one run lists them for all the layouts.
          ASSERT_NE(card, nullptr) << place;
          for (const std::string& fault : faults(*card))
            ADD_FAILURE() << place << " deck " << deck + 1 << ": " << fault;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zel::test
