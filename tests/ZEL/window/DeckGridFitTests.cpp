// The main window at the first-run size (1280 x 720) and at full HD with 2,
// 4 and 8 decks in each arrangement: every control label of every deck card
// is whole and inside its card, every waveform keeps a readable size, and
// the rows' control column is not scaled below a readable size. Four decks
// in the first-run window and eight at full HD show at once, compact when
// whole cards would not fit; only decks that do not fit even so scroll.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGraphicsView>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "ZEL/App.h"
#include "ZEL/AppRig.h"
#include "ZEL/window/DeckBadgeLabel.h"
#include "ZEL/window/DeckCard.h"
#include "ZEL/window/DeckGrid.h"
#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/ShownDecks.h"
#include "ZEL/window/WaveformView.h"
#include "ZEL/window/WindowArtefacts.h"

namespace zel::test {
namespace {

const DeckArrangement kArrangements[] = {DeckArrangement::Grid, DeckArrangement::Rows,
                                         DeckArrangement::Columns};

constexpr int kReadableWaveform = 48;
constexpr double kReadableScale = 0.75;

// The named control of a card shows whole: inside the card, or in rows
// inside the slot that shows the scaled control column.
bool showsWhole(const DeckCard& card, const char* name) {
  const bool rows = card.inputs().arrangement == DeckArrangement::Rows;
  const QWidget& holder = rows ? *card.chromeColumn() : static_cast<const QWidget&>(card);
  const auto* widget = holder.findChild<const QWidget*>(QString::fromUtf8(name));
  if (widget == nullptr || !widget->isVisibleTo(&holder)) return false;
  const QRect placed(widget->mapTo(&holder, QPoint(0, 0)), widget->size());
  if (!rows) return holder.rect().contains(placed);
  const double scale = card.chromeSlot()->transform().m11();
  return placed.right() * scale <= card.chromeSlot()->width() + 1 &&
         placed.bottom() * scale <= card.chromeSlot()->height() + 1;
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
      const bool mayBeCut = text->objectName() == "title" || text->objectName() == "error";
      if (!mayBeCut && text->shownText() != text->text()) {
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
      for (const DeckArrangement arrangement : kArrangements) {
        ShownDecks shown(window, count, arrangement);
        const std::string& place = shown.place;
        ContentView& content = shown.shell.app->content();
        QDir().mkpath(ZEL_ARTEFACTS_DIR);
        shown.shell.app->window().grab().save(
            QString::fromStdString(ZEL_ARTEFACTS_DIR "/fit-" + place + ".png"));
        ASSERT_EQ(content.workspaceContent(), content.mixArea()) << place;
        for (int64_t deck = 0; deck < count; ++deck) {
          const DeckCard* card = shown.grid().card(deck);
          ASSERT_NE(card, nullptr) << place;
          for (const std::string& fault : faults(*card)) {
            ADD_FAILURE() << place << " deck " << deck + 1 << ": " << fault;
          }
        }
      }
    }
  }
}

// Only a window too small for the decks scrolls: 2 x 2 cards fit whole at
// 1600 x 900 and at full HD, eight full-HD rows and eight grid decks in the
// first-run window fit compact (the grid keeping the shape chosen for the
// visible height), and eight rows in the first-run window are too short even
// for compact cards.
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
      {{1920, 1080}, 8, DeckArrangement::Rows, {1, 8}, false},
      {{1280, 720}, 8, DeckArrangement::Grid, {4, 2}, false},
      {{1280, 720}, 8, DeckArrangement::Rows, {1, 8}, true},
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

// Four decks in the first-run window and eight at full HD, in every
// arrangement: every card lies wholly inside the visible deck area with
// nothing to scroll, and still shows its waveform, title, tempo and its
// Load and Play buttons.
TEST(DeckGridFit, EveryDeckOnScreenAtOnce) {
  struct Case {
    QSize window;
    int64_t decks;
  };
  for (const Case& c : {Case{{1280, 720}, 4}, Case{{1920, 1080}, 8}}) {
    for (const DeckArrangement arrangement : kArrangements) {
      ShownDecks shown(c.window, c.decks, arrangement);
      const QWidget& viewport = *shown.scroll().viewport();
      EXPECT_EQ(shown.scroll().verticalScrollBar()->maximum(), 0) << shown.place;
      for (int64_t deck = 0; deck < c.decks; ++deck) {
        const DeckCard& card = *shown.grid().card(deck);
        const QRect placed(card.mapTo(&viewport, QPoint(0, 0)), card.size());
        EXPECT_TRUE(viewport.rect().contains(placed)) << shown.place << " deck " << deck + 1;
        EXPECT_TRUE(card.waveformView()->isVisible()) << shown.place << " deck " << deck + 1;
        for (const char* name : {"deckButton", "state", "title", "tempo", "load", "play"}) {
          EXPECT_TRUE(showsWhole(card, name)) << shown.place << " deck " << deck + 1 << " " << name;
        }
      }
    }
  }
}

// Where whole cards fit they stay whole: four decks at full HD keep every
// control row in each arrangement.
TEST(DeckGridFit, WholeCardsWhereTheyFit) {
  for (const DeckArrangement arrangement : kArrangements) {
    ShownDecks shown({1920, 1080}, 4, arrangement);
    for (int64_t deck = 0; deck < 4; ++deck) {
      const DeckCard& card = *shown.grid().card(deck);
      for (const char* name : {"fader", "reloop", "sync", "jumpBack1", "stems"}) {
        EXPECT_TRUE(showsWhole(card, name)) << shown.place << " deck " << deck + 1 << " " << name;
      }
    }
  }
}

// Many mode badges stay on the header's one line: a "+N" badge stands in
// for those that do not fit, the badges' tooltip names them all, the state
// keeps its full size, and the waveform starts where its neighbour's does.
TEST(DeckGridFit, BadgesKeepToOneLine) {
  std::vector<DeckModel> decks = loadedDecks();
  DeckModel& busy = decks[0];
  busy.isSyncMaster = busy.looping = busy.loopAdjustIn = busy.reverse = true;
  busy.keyShift = 2;
  DeckModel& plain = decks[1];
  plain.syncEnabled = plain.slipEnabled = plain.keySync = false;
  const QStringList all = {"MASTER", "IN ADJ", "SLIP", "REV", "KEY +2", "KEY SYNC"};
  for (const DeckArrangement arrangement : kArrangements) {
    ShownDecks shown({1920, 1080}, 8, arrangement, decks);
    saveWindowArtefact(shown.shell.app->window().grab().toImage(),
                       QString::fromStdString("badges-" + shown.place + ".png"));
    const DeckCard& card = *shown.grid().card(0);
    const DeckCard& neighbour = *shown.grid().card(1);
    const QWidget& holder = arrangement == DeckArrangement::Rows
                                ? *card.chromeColumn()
                                : static_cast<const QWidget&>(card);
    std::vector<const DeckBadgeLabel*> badges;
    for (const auto* badge : holder.findChildren<const DeckBadgeLabel*>()) {
      const bool mode = all.contains(badge->text()) || badge->text().startsWith('+');
      if (mode && badge->isVisibleTo(&holder)) badges.push_back(badge);
    }
    ASSERT_GE(badges.size(), 2u) << shown.place;
    const QWidget& row = *badges.front()->parentWidget();
    EXPECT_EQ(row.toolTip(), all.join(" · ")) << shown.place;
    QStringList texts;
    for (const DeckBadgeLabel* badge : badges) texts << badge->text();
    const QStringList whole = texts.filter(QRegularExpression("^[A-Z]"));
    EXPECT_EQ(whole, all.mid(0, whole.size())) << shown.place << " shows the first in order";
    EXPECT_EQ(texts.size(), whole.size() + 1) << shown.place;
    EXPECT_TRUE(texts.contains(QStringLiteral("+%1").arg(all.size() - whole.size())))
        << shown.place << " shows " << texts.join(",").toStdString();
    for (const DeckBadgeLabel* badge : badges) {
      const QRect placed(badge->mapTo(&holder, QPoint(0, 0)), badge->size());
      EXPECT_EQ(placed.top(), badges.front()->mapTo(&holder, QPoint(0, 0)).y())
          << shown.place << " " << badge->text().toStdString() << " on another line";
      EXPECT_TRUE(row.geometry().contains(badge->geometry().translated(row.pos())))
          << shown.place << " " << badge->text().toStdString();
    }
    const auto* state = holder.findChild<const DeckTextLabel*>("state");
    EXPECT_EQ(state->shownText(), "PLAYING") << shown.place;
    EXPECT_EQ(state->fittedScale(), 1.0) << shown.place;
    const auto top = [](const DeckCard& each) {
      return each.waveformView()->mapTo(&each, QPoint(0, 0)).y();
    };
    EXPECT_EQ(top(card), top(neighbour)) << shown.place;
    EXPECT_EQ(card.waveformView()->height(), neighbour.waveformView()->height()) << shown.place;
  }
}

}  // namespace
}  // namespace zel::test
