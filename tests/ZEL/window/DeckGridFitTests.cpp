// The main window at the first-run size (1280 x 720) and at full HD with 2,
// 4 and 8 decks in each arrangement: every control label of every deck card
// is whole and inside its card, every waveform keeps a readable size, and
// the rows' control column is not scaled below a readable size. Decks that
// do not fit scroll instead.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGraphicsView>
#include <QLabel>
#include <QScrollArea>

#include "ZEL/App.h"
#include "ZEL/AppRig.h"
#include "ZEL/window/DeckBadgeLabel.h"
#include "ZEL/window/DeckCard.h"
#include "ZEL/window/DeckGrid.h"
#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/WaveformView.h"

namespace zel::test {
namespace {

constexpr int kReadableWaveform = 48;
constexpr double kReadableScale = 0.75;

// Decks with long titles and three mode badges each.
std::vector<DeckModel> loadedDecks() {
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

std::string named(const QWidget& widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
    return "button \"" + button->text().toStdString() + "\"";
  }
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    return "label \"" + label->text().toStdString() + "\"";
  }
  if (const auto* badge = qobject_cast<const DeckBadgeLabel*>(&widget)) {
    return "badge \"" + badge->text().toStdString() + "\"";
  }
  return widget.metaObject()->className();
}

// A control shorter or narrower than its text needs draws it cut off.
bool holdsItsText(const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->wordWrap() || label->text().isEmpty()) return true;
  } else if (!qobject_cast<const QAbstractButton*>(&widget) &&
             !qobject_cast<const DeckBadgeLabel*>(&widget)) {
    return true;
  }
  const QSize needed = widget.minimumSizeHint();
  return widget.width() >= needed.width() && widget.height() >= needed.height();
}

// What is cut off in one card, one line per fault.
std::vector<std::string> faults(const DeckCard& card) {
  std::vector<std::string> found;
  QList<QWidget*> widgets = card.findChildren<QWidget*>();
  if (QWidget* column = card.chromeColumn(); column && column->window() != card.window()) {
    widgets.push_back(column);
    for (QWidget* each : column->findChildren<QWidget*>()) widgets.push_back(each);
  }
  for (const QWidget* widget : widgets) {
    if (!widget->isVisibleTo(widget->window()) || widget->width() == 0) continue;
    if (const auto* text = qobject_cast<const DeckTextLabel*>(widget)) {
      if (text->objectName() != "title" && text->shownText() != text->text()) {
        found.push_back("\"" + text->text().toStdString() + "\" shows \"" +
                        text->shownText().toStdString() + "\"");
      }
    }
    if (!holdsItsText(*widget)) {
      found.push_back(named(*widget) + " is " + std::to_string(widget->width()) + " x " +
                      std::to_string(widget->height()));
    }
    if (card.isAncestorOf(widget) &&
        !card.rect().contains(QRect(widget->mapTo(&card, QPoint(0, 0)), widget->size()))) {
      found.push_back(named(*widget) + " reaches outside the card");
    }
  }
  if (const WaveformView* view = card.waveformView()) {
    const int across = view->axis.isHorizontal() ? view->height() : view->width();
    if (across < kReadableWaveform) found.push_back("waveform " + std::to_string(across) + " px");
  }
  if (const QGraphicsView* slot = card.chromeSlot()) {
    const double scale = slot->transform().m11();
    if (scale < kReadableScale) found.push_back("controls scaled to " + std::to_string(scale));
    if (card.chromeColumn()->height() * scale > slot->height() + 1) {
      found.push_back("control column cut at the bottom of its slot");
    }
  }
  return found;
}

TEST(DeckGridFit, EveryLabelWholeAtBothWindowSizesInEveryArrangement) {
  for (const QSize window : {QSize(1280, 720), QSize(1920, 1080)}) {
    for (const int64_t count : {2, 4, 8}) {
      for (const DeckArrangement arrangement :
           {DeckArrangement::Grid, DeckArrangement::Rows, DeckArrangement::Columns}) {
        FakeShell shell;
        ContentView& content = shell.app->content();
        content.windowSettings().setArrangement(arrangement);
        EngineModelTestAccess::chooseDeckCount(shell.engine(), count);
        shell.app->window().resize(window);
        shell.app->window().show();
        // After the start's first publish, which would empty the decks.
        for (int settle = 0; settle < 5; ++settle) QApplication::processEvents();
        EngineModelTestAccess::setDecks(shell.engine(), loadedDecks());
        emit shell.engine().decksChanged();
        for (int settle = 0; settle < 5; ++settle) QApplication::processEvents();
        const QString place = QStringLiteral("%1x%2-%3-decks-%4")
                                  .arg(window.width())
                                  .arg(window.height())
                                  .arg(count)
                                  .arg(rawValue(arrangement));
        QDir().mkpath(ZEL_ARTEFACTS_DIR);
        shell.app->window().grab().save(QStringLiteral(ZEL_ARTEFACTS_DIR "/fit-") + place + ".png");
        ASSERT_EQ(content.workspaceContent(), content.mixArea()) << place.toStdString();
        for (int64_t deck = 0; deck < count; ++deck) {
          const DeckCard* card = content.deckGrid()->card(deck);
          ASSERT_NE(card, nullptr) << place.toStdString();
          for (const std::string& fault : faults(*card)) {
            ADD_FAILURE() << place.toStdString() << " deck " << deck + 1 << ": " << fault;
          }
        }
      }
    }
  }
}

// Only a window too small for the decks scrolls: 2 x 2 cards fit whole at
// 1600 x 900 and at full HD, eight full-HD rows scroll, and eight grid decks
// in the first-run window keep the shape chosen for the visible height.
TEST(DeckGridFit, OnlyAWindowTooSmallForTheDecksScrolls) {
  struct Case {
    QSize window;
    int64_t decks;
    DeckArrangement arrangement;
    DeckGridShape shape;
    bool scrolls;
  };
  const Case cases[] = {
      {{1600, 900}, 4, DeckArrangement::Grid, {2, 2}, false},
      {{1920, 1080}, 4, DeckArrangement::Grid, {2, 2}, false},
      {{1920, 1080}, 8, DeckArrangement::Rows, {1, 8}, true},
      {{1280, 720}, 8, DeckArrangement::Grid, {4, 2}, true},
  };
  for (const Case& c : cases) {
    FakeShell shell;
    shell.app->content().windowSettings().setArrangement(c.arrangement);
    EngineModelTestAccess::chooseDeckCount(shell.engine(), c.decks);
    shell.app->window().resize(c.window);
    shell.app->window().show();
    emit shell.engine().visibleDecksChanged();
    for (int settle = 0; settle < 5; ++settle) QApplication::processEvents();
    const DeckGrid& grid = *shell.app->content().deckGrid();
    const auto* scroll = qobject_cast<const QScrollArea*>(grid.parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(grid.shape(), c.shape) << c.window.width();
    EXPECT_EQ(grid.height() > scroll->viewport()->height(), c.scrolls) << c.window.width();
  }
}

}  // namespace
}  // namespace zel::test
