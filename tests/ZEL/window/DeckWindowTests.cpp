// Deck cards in the main window as a DJ meets them: a failed load's message
// and an automatic set that holds the decks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QSlider>
#include <QTest>
#include <algorithm>

#include "ZEL/window/DeckCard.h"
#include "ZEL/window/ShownDecks.h"
#include "ZEL/window/WaveformView.h"
#include "ZEL/window/WindowArtefacts.h"

namespace zel::test {
namespace {

template <typename T = QAbstractButton>
T* control(const QWidget& card, const char* name) {
  T* found = card.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

bool called(const RecordingBridge& bridge, const std::string& call) {
  return std::find(bridge.calls.begin(), bridge.calls.end(), call) != bridge.calls.end();
}

// A failed load says so on its card's Load and Play row: the card keeps its
// neighbours' size, a long message is cut and read whole in its tooltip. It
// goes when the deck starts playing, or ten seconds on.
TEST(DeckWindow, ALoadErrorKeepsTheCardsSizeAndGoes) {
  const std::string file = "A Track Whose File Name Runs On For Quite A While.mp3";
  const std::string reason = "the decoder found no audio stream it can read in this file";
  struct Case {
    QSize window;
    int64_t decks;
  };
  for (const Case& c : {Case{{1280, 720}, 4}, Case{{1920, 1080}, 8}}) {
    ShownDecks shown(c.window, c.decks, DeckArrangement::Grid);
    EngineModel& engine = shown.shell.engine();
    const DeckCard& card = *shown.grid().card(1);
    const auto* error = card.findChild<const QWidget*>("error");
    ASSERT_NE(error, nullptr);
    const auto fail = [&] {
      engine.applyLoadResult({.deck = 1, .path = "/music/" + file, .error = reason});
      ShownDecks::settle();
    };
    const auto refresh = [&](double seconds) {
      shown.shell.now += seconds;
      engine.refreshPublishedState();
      ShownDecks::settle();
    };
    fail();
    saveWindowArtefact(shown.shell.app->window().grab().toImage(),
                       QString::fromStdString("load-error-" + shown.place + ".png"));
    ASSERT_TRUE(error->isVisible()) << shown.place;
    EXPECT_EQ(error->toolTip().toStdString(), file + ": " + reason) << shown.place;
    const QWidget& play = *control(card, "play");
    const QRect placed(error->mapTo(&card, QPoint(0, 0)), error->size());
    const QRect playPlaced(play.mapTo(&card, QPoint(0, 0)), play.size());
    EXPECT_TRUE(card.rect().contains(placed)) << shown.place;
    EXPECT_GE(placed.top(), playPlaced.top()) << shown.place << ": on Play's row";
    EXPECT_LE(placed.bottom(), playPlaced.bottom()) << shown.place << ": on Play's row";
    EXPECT_EQ(card.waveformView()->height(), shown.grid().card(0)->waveformView()->height())
        << shown.place;

    refresh(9.9);
    EXPECT_TRUE(error->isVisible()) << shown.place;
    refresh(0.2);
    EXPECT_FALSE(error->isVisible()) << shown.place << ": ten seconds on";

    fail();
    ASSERT_TRUE(error->isVisible()) << shown.place;
    BridgeSnapshot playing{};
    playing.decks[1].state = BridgeDeckStatePlaying;
    shown.shell.bridge->nextSnapshot = playing;
    EngineModelTestAccess::setSnapshot(engine, playing);
    refresh(0.2);
    EXPECT_FALSE(error->isVisible()) << shown.place << ": the deck plays";
  }
}

// While an automatic set holds the decks every deck control but the deck
// button and the zoom is disabled and looks it (Play loses its tint), and a
// click on Play reaches no deck; when the set ends they are live again.
TEST(DeckWindow, AnAutomaticSetLeavesTheDeckControlsPlainlyInactive) {
  ShownDecks shown({1920, 1080}, 4, DeckArrangement::Grid);
  FakeShell& shell = shown.shell;
  const DeckCard& card = *shown.grid().card(0);
  QAbstractButton* play = control(card, "play");
  const auto redOf = [play] {
    const QImage face = play->grab().toImage();
    double red = 0;
    for (int y = 0; y < face.height(); ++y) {
      for (int x = 0; x < face.width(); ++x) red += face.pixelColor(x, y).red();
    }
    return red / (face.width() * face.height());
  };
  const double liveRed = redOf();
  ASSERT_TRUE(play->isEnabled());
  const auto runSet = [&shell](bool active) {
    shell.bridge->run.active = active;
    shell.engine().timeline().refreshNativeRun();
    ShownDecks::settle();
  };

  runSet(true);
  saveWindowArtefact(shell.app->window().grab().toImage(), "automatic-set-1920x1080-4-decks.png");
  const char* held[] = {"load",    "play", "loop4",     "reloop", "slip",
                        "keylock", "sync", "jumpBack1", "stems"};
  for (const char* name : held) EXPECT_FALSE(control(card, name)->isEnabled()) << name;
  EXPECT_FALSE(control<QSlider>(card, "fader")->isEnabled());
  EXPECT_FALSE(control<QWidget>(card, "direction")->isEnabled());
  EXPECT_TRUE(control(card, "deckButton")->isEnabled());
  EXPECT_TRUE(control(card, "zoomIn")->isEnabled());
  EXPECT_GT(redOf(), liveRed + 60) << "a disabled Play is grey, not mint";
  shell.bridge->calls.clear();
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_FALSE(called(*shell.bridge, "togglePlay 0"));

  runSet(false);
  EXPECT_TRUE(play->isEnabled());
  EXPECT_TRUE(control(card, "loop4")->isEnabled());
}

}  // namespace
}  // namespace zel::test
