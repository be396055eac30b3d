/*
 * Exercises the effects strip from both sides: published engine state goes in and the widgets are
 * read back, then clicks and drags go in and the commands recorded by the fake bridge are read
 * back. The fake's published values change only when a test sets them, so a widget that returns to
 * its old value after a click is showing published state. The first tests use the strip alone at a
 * fixed width; the last two place it in the main window, where the row of types has to scroll.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <set>

#include "ZEL/AppRig.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/FxBarView.h"
#include "ZEL/window/FxSlider.h"
#include "ZEL/window/PillButton.h"
#include "ZEL/window/WindowArtefacts.h"

namespace zel::test {
namespace {

using Access = EngineModelTestAccess;

QColor textColour(const QWidget* widget) {
  return widget->palette().color(QPalette::WindowText);
}

// The strip over the recording fake with audio running and effect state.
struct StripRig {
  // The strip starts switched off with deck 2 selected: target -2 means the effect runs nowhere,
  // and selected 1 is the zero-based deck. The height given to resize() does not last, since the
  // strip sets its own and stands at kOffHeight while off.
  StripRig() {
    app.bridge->running = true;
    app.engine->start();
    Access::setFx(*app.engine, -2, 1, true);
    strip = std::make_unique<FxBarView>(*app.engine);
    strip->resize(1400, FxBarView::kOnHeight);
    strip->show();
  }
  // Publishes a complete effect state in two steps, first the destination, then the type and its
  // values. The target is where the effect runs and the selection is what the buttons show. With 1
  // and 1 the strip is on for deck 2, with -2 and 1 it is off but deck 2 stays chosen, and -1
  // stands for the master in either place.
  void set(int64_t target, int64_t selected, BridgeFxType type, double param = 0,
           double resonance = 0, double mix = 1) {
    Access::setFx(*app.engine, target, selected, true);
    Access::setFxValues(*app.engine, type, param, resonance, mix);
  }
  // The values sent with `prefix`, in order.
  std::vector<double> sent(const std::string& prefix) const {
    // The space after the prefix keeps a command whose name merely begins the same way out of the
    // list. "fxMix 0.5" with prefix "fxMix" yields 0.5. The rest of the call must start with a
    // number, as std::stod throws otherwise.
    std::vector<double> values;
    for (const std::string& call : app.bridge->calls) {
      if (call.rfind(prefix + " ", 0) == 0)
        values.push_back(std::stod(call.substr(prefix.size() + 1)));
    }
    return values;
  }
  // Declared before the strip so that it is destroyed after it: the strip is built on a reference
  // to this app's engine.
  FakeApp app;
  std::unique_ptr<FxBarView> strip;
};

TEST(FxBarRules, BeatStepsPercentagesAndTheBeatSyncedMask) {
  // Seven steps lie a sixth apart and the nearest one wins, so the first border is 1/12 = 0.08333:
  // 0.0833 stays on step 0 and 0.0834 moves to step 1. Likewise 0.58 * 6 = 3.48 gives 3 and 0.59 *
  // 6 = 3.54 gives 4. Values outside 0 to 1 end on the nearest end step.
  const std::pair<double, int> steps[] = {{0, 0},    {0.0833, 0}, {0.0834, 1}, {0.58, 3},
                                          {0.59, 4}, {1, 6},      {1.7, 6},    {-0.3, 0}};
  for (const auto& [param, step] : steps) EXPECT_EQ(fxBeatStepIndex(param), step) << param;
  const std::pair<double, const char*> percents[] = {
      {0.005, "1%"}, {0.004, "0%"}, {0.5, "50%"}, {1, "100%"}, {0.125, "13%"}};
  for (const auto& [value, text] : percents) EXPECT_EQ(fxPercentText(value), text) << value;
  std::set<int64_t> synced;
  // Asks about each number from 0 to 15, so a type wrongly counted as synced fails just as one
  // left out does.
  for (int64_t type = 0; type < 16; ++type) {
    if (isBeatSyncedFxType(type)) synced.insert(type);
  }
  EXPECT_EQ(synced, std::set<int64_t>({2, 4, 5, 6, 7, 10, 12, 13, 14, 15}));
}

TEST(FxBarView, TypeButtonsInOrderAndTheirCommands) {
  StripRig rig;
  QStringList labels;
  for (PillButton* button : rig.strip->typeButtons()) labels << button->text();
  EXPECT_EQ(labels,
            QStringList({"filter", "delay", "echo", "lcecho", "ping", "spiral", "helix", "reverb",
                         "flng", "phaser", "trans", "pitch", "roll", "mobs", "mobt"}));
  // A button's place in the row is not its engine number: the pill at index 6, "helix", sends type
  // 13. The full call list is compared below, so building the strip and publishing state must not
  // send commands of their own.
  QTest::mouseClick(rig.strip->typeButtons()[6], Qt::LeftButton);
  QTest::mouseClick(rig.strip->sendButton(), Qt::LeftButton);
  QTest::mouseClick(rig.strip->insertButton(), Qt::LeftButton);
  QTest::mouseClick(rig.strip->killButton(), Qt::LeftButton);
  EXPECT_EQ(rig.app.bridge->calls,
            std::vector<std::string>({"fxType 13", "fxMode send", "fxMode insert", "killFx"}));

  // With no type published no pill may stay lit, including the one clicked above: the checked
  // state follows the engine and not the click.
  rig.set(-2, 1, BridgeFxTypeNone);
  for (PillButton* button : rig.strip->typeButtons()) EXPECT_FALSE(button->isChecked());
  rig.set(-2, 1, BridgeFxTypeReverb);
  EXPECT_TRUE(rig.strip->typeButtons()[7]->isChecked());
  EXPECT_EQ(rig.strip->typeButtons()[7]->look().fill, cyanColour());
  EXPECT_TRUE(rig.strip->insertButton()->isChecked());
  EXPECT_EQ(rig.strip->insertButton()->look().fill, orangeColour());
}

TEST(FxBarView, DestinationButtonsSelectWithoutTurningOn) {
  StripRig rig;
  Access::setVisibleDecks(*rig.app.engine, 4);
  // Labels count from 1 while commands count from 0, so the pill reading "3" is index 2 and a
  // click on index 3 sends "fxTarget 3". The master goes out as -1.
  const auto& decks = rig.strip->deckButtons();
  ASSERT_EQ(decks.size(), 4u);
  EXPECT_EQ(decks[2]->text(), "3");
  EXPECT_EQ(decks[2]->accessibleName(), "Select FX deck 3");
  EXPECT_EQ(decks[2]->toolTip(),
            "Select deck 3 for FX without turning it on. While on, move FX to this deck.");
  EXPECT_TRUE(decks[1]->isChecked());
  EXPECT_EQ(decks[1]->look().fill, mintColour());
  EXPECT_EQ(rig.strip->masterButton()->accessibleName(), "Select master FX");
  QTest::mouseClick(decks[3], Qt::LeftButton);
  QTest::mouseClick(rig.strip->masterButton(), Qt::LeftButton);
  QTest::mouseClick(rig.strip->onOffButton(), Qt::LeftButton);
  EXPECT_EQ(rig.app.bridge->calls,
            std::vector<std::string>({"fxTarget 3", "fxTarget -1", "toggleFx"}));

  // A new deck count changes the set of buttons, so they are fetched again here. Deck 2 is still
  // the checked one because the published selection is still 1, whatever was clicked above.
  Access::setVisibleDecks(*rig.app.engine, 6);
  ASSERT_EQ(rig.strip->deckButtons().size(), 6u);
  EXPECT_TRUE(rig.strip->deckButtons()[1]->isChecked()) << "the selection stays";
}

// The status line keeps one width whatever it names, so the type pills
// beside it stay where a remembered click lands.
TEST(FxBarView, TypePillsStayPutWhateverTheStatusSays) {
  StripRig rig;
  // Lets the pending layout finish first, or the reference position would be taken from a row that
  // has yet to settle.
  QCoreApplication::processEvents();
  const int first = rig.strip->typeButtons()[0]->mapTo(rig.strip.get(), QPoint()).x();
  // -2: no deck chosen, -1: master.
  for (const int64_t selected : {-2, 0, 7, -1}) {
    // An unavailable effect changes the status text too, so each selection is measured in both
    // states against the same first position.
    for (const bool available : {true, false}) {
      Access::setFx(*rig.app.engine, -2, selected, available);
      Access::setFxValues(*rig.app.engine, BridgeFxTypeFilter, 0, 0, 1);
      QCoreApplication::processEvents();
      EXPECT_EQ(rig.strip->typeButtons()[0]->mapTo(rig.strip.get(), QPoint()).x(), first)
          << selected << " " << available;
    }
  }
}

TEST(FxBarView, NoDestinationDisablesOnOff) {
  StripRig rig;
  rig.set(-2, -2, BridgeFxTypeFilter);
  EXPECT_EQ(rig.strip->statusLabel()->text(), QString::fromUtf8("SELECT DECK FX · OFF"));
  EXPECT_EQ(rig.strip->statusLabel()->objectName(), "fxRackStatus");
  EXPECT_FALSE(rig.strip->onOffButton()->isEnabled());
  EXPECT_EQ(rig.strip->onOffButton()->text(), "OFF");
  EXPECT_EQ(rig.strip->onOffButton()->accessibleName(), "Turn FX on");
}

TEST(FxBarView, OnGrowsTheStripAndOffShrinksIt) {
  StripRig rig;
  EXPECT_EQ(rig.strip->height(), FxBarView::kOffHeight);
  EXPECT_TRUE(rig.strip->sliderRow()->isHidden());
  // Target and selection name the same deck, which turns the strip on. It then grows by itself and
  // reveals the sliders, with no resize from the test.
  rig.set(1, 1, BridgeFxTypeEcho, 0.5, 0.25, 0.8);
  EXPECT_TRUE(rig.strip->isOn());
  EXPECT_EQ(rig.strip->height(), FxBarView::kOnHeight);
  EXPECT_FALSE(rig.strip->sliderRow()->isHidden());
  EXPECT_EQ(rig.strip->statusLabel()->text(), QString::fromUtf8("DECK 2 FX · ON"));
  EXPECT_EQ(textColour(rig.strip->statusLabel()), mintColour());
  EXPECT_EQ(rig.strip->onOffButton()->text(), "ON");
  EXPECT_EQ(rig.strip->onOffButton()->accessibleName(), "Turn FX off");
  // Only the target goes back to -2. The deck stays selected and the echo stays chosen, yet the
  // strip must shrink again and the status lose its mint.
  rig.set(-2, 1, BridgeFxTypeEcho);
  EXPECT_EQ(rig.strip->height(), FxBarView::kOffHeight);
  EXPECT_TRUE(rig.strip->sliderRow()->isHidden());
  EXPECT_EQ(textColour(rig.strip->statusLabel()), cyanColour());
}

TEST(FxBarView, StoppedAudioDisablesEverything) {
  StripRig rig;
  // Switched on first, so that stopping has something to undo: isOn() must turn false although the
  // last published target was a deck.
  rig.set(1, 1, BridgeFxTypeEcho);
  rig.app.engine->stop();
  EXPECT_FALSE(rig.strip->isEnabled());
  EXPECT_FALSE(rig.strip->isOn());
  EXPECT_TRUE(rig.strip->statusLabel()->text().endsWith("UNAVAILABLE"));
  EXPECT_TRUE(rig.strip->sliderRow()->isHidden());
  // Empties the record so that the check below sees nothing but what the two clicks on the
  // disabled strip send.
  rig.app.bridge->calls.clear();
  QTest::mouseClick(rig.strip->deckButtons()[0], Qt::LeftButton);
  QTest::mouseClick(rig.strip->killButton(), Qt::LeftButton);
  EXPECT_TRUE(rig.app.bridge->calls.empty());
}

TEST(FxBarView, SliderRowByType) {
  struct Case {
    BridgeFxType type;
    double param;
    const char* paramLabel;
    bool bipolar;
    const char* second;  // null: no second slider
  };
  // Synced types name the nearest beat step: 1/3 is step 2 and reads "1/4 beat". Others show a
  // percentage, or a bare name when the slider is bipolar. The second slider always gets 0.25
  // here, and its word changes with the type.
  const Case cases[] = {
      {BridgeFxTypeEcho, 0.58, "1/2 beat", false, "feedback 25%"},
      {BridgeFxTypeEcho, 0.59, "1 beat", false, "feedback 25%"},
      {BridgeFxTypeTrans, 0, "1/16 beat", false, "duty 25%"},
      {BridgeFxTypeDelay, 1, "4 beat", false, nullptr},
      {BridgeFxTypeRoll, 1.0 / 3, "1/4 beat", false, nullptr},
      {BridgeFxTypeFlanger, 0.333, "rate 33%", false, "feedback 25%"},
      {BridgeFxTypeReverb, 0.5, "size 50%", false, "damp 25%"},
      {BridgeFxTypePitch, -0.5, "pitch", true, nullptr},
      {BridgeFxTypeFilter, 0.5, "colour", true, nullptr},
      {BridgeFxTypeNone, 0, "colour", true, nullptr},
  };
  StripRig rig;
  for (const Case& c : cases) {
    rig.set(-1, -1, c.type, c.param, 0.25, 0.125);
    EXPECT_EQ(rig.strip->parameterSlider()->label(), c.paramLabel) << c.type;
    EXPECT_EQ(rig.strip->parameterSlider()->bipolar(), c.bipolar) << c.type;
    EXPECT_EQ(rig.strip->secondSlider()->isHidden(), c.second == nullptr) << c.type;
    if (c.second) {
      EXPECT_EQ(rig.strip->secondSlider()->label(), c.second);
    }
    EXPECT_EQ(rig.strip->mixSlider()->label(), "wet 13%");
  }
  rig.set(-1, -1, BridgeFxTypeEcho, 0.58);
  // The knob sits on the step and not on the raw parameter: 0.58 is shown at 3/6 and 0.59 at 4/6.
  EXPECT_DOUBLE_EQ(rig.strip->parameterSlider()->value(), 0.5);
  rig.set(-1, -1, BridgeFxTypeEcho, 0.59);
  EXPECT_DOUBLE_EQ(rig.strip->parameterSlider()->value(), 2.0 / 3);
  rig.set(-1, -1, BridgeFxTypePitch, -0.5);
  // A bipolar range of -1 to 1 is mapped onto 0 to 1, so -0.5 lands at (-0.5 + 1) / 2 = 0.25.
  EXPECT_DOUBLE_EQ(rig.strip->parameterSlider()->value(), 0.25);
}

// A press at the first x, moves through the rest, a release at the last.
void drag(FxSlider* slider, const std::vector<int>& xs) {
  // The list must hold at least one position, as front() and back() are read unchecked. A single
  // position makes a press and a release with no move.
  const int y = slider->height() / 2;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(xs.front(), y));
  for (size_t i = 1; i < xs.size(); ++i) QTest::mouseMove(slider, QPoint(xs[i], y));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(xs.back(), y));
}

TEST(FxBarView, BeatSyncedDragSendsOnlyTheSevenSteps) {
  StripRig rig;
  rig.set(-1, -1, BridgeFxTypeSpiral, 0);
  FxSlider* slider = rig.strip->parameterSlider();
  std::vector<int> xs;
  // Three pixels at a time is fine enough to land on each of the seven steps. The last position
  // may fall up to two pixels short of the right edge and must still give exactly 1.
  for (int x = 0; x <= slider->width(); x += 3) xs.push_back(x);
  drag(slider, xs);
  const std::vector<double> values = rig.sent("fxParam");
  EXPECT_EQ(values.size(), xs.size()) << "one command per movement";
  std::set<double> distinct;
  // The values have been through text in the recorded calls, so both sets are rounded to six
  // decimals before they are compared. Without that 1/6 could differ from itself in the last
  // digits.
  for (double value : values) distinct.insert(std::round(value * 1e6) / 1e6);
  std::set<double> steps;
  for (const FxBeatStep& step : kFxBeatSteps) steps.insert(std::round(step.parameter * 1e6) / 1e6);
  EXPECT_EQ(distinct, steps);
  EXPECT_EQ(values.back(), 1.0);
  EXPECT_EQ(slider->label(), "1/16 beat") << "the published value shows again after the drag";
}

TEST(FxBarView, DraggedValueStaysLocalUntilTheDragEndsAndNothingIsSentAtTheEnd) {
  StripRig rig;
  rig.set(-1, -1, BridgeFxTypeReverb, 0.1, 0.2, 0.3);
  FxSlider* mix = rig.strip->mixSlider();
  const int y = mix->height() / 2;
  QTest::mousePress(mix, Qt::LeftButton, {}, QPoint(mix->width() / 2, y));
  EXPECT_EQ(rig.sent("fxMix").size(), 1u);
  EXPECT_EQ(mix->label(), "wet 50%");
  // The published mix is still 0.3, and the slider must not jump to it while the mouse is down.
  rig.set(-1, -1, BridgeFxTypeReverb, 0.1, 0.2, 0.3);  // a refresh mid-drag
  EXPECT_EQ(mix->label(), "wet 50%");
  // Cleared just before the release, so that a command sent by the release itself would show.
  rig.app.bridge->calls.clear();
  QTest::mouseRelease(mix, Qt::LeftButton, {}, QPoint(mix->width() / 2, y));
  EXPECT_TRUE(rig.app.bridge->calls.empty());
  EXPECT_EQ(mix->label(), "wet 30%");

  FxSlider* second = rig.strip->secondSlider();
  // A click is a drag without moves: it sends once, at a quarter of the width, and the label is
  // then back on the published 0.2.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() / 4, y));
  ASSERT_EQ(rig.sent("fxResonance").size(), 1u);
  EXPECT_NEAR(rig.sent("fxResonance")[0], 0.25, 0.01);
  EXPECT_EQ(second->label(), "damp 20%");
}

TEST(FxBarView, BipolarSliderSendsMinusOneToOneAndFillsFromTheCentre) {
  StripRig rig;
  rig.set(-1, -1, BridgeFxTypeFilter, 0);
  FxSlider* slider = rig.strip->parameterSlider();
  const int y = slider->height() / 2;
  for (int x : {0, slider->width() / 2, slider->width()}) {
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, y));
  }
  const std::vector<double> sent = rig.sent("fxParam");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], -1);
  // The range spans 2 over the whole width, so one pixel is worth 2 / width. That is the error
  // allowed for a middle that falls between two pixels.
  EXPECT_NEAR(sent[1], 0, 2.0 / slider->width());
  EXPECT_EQ(sent[2], 1);
  const QRectF fill = slider->fillRect();
  // The published value is 0 again, and even then a mark 2 wide is kept, starting at the centre.
  // The pixel check below samples inside it and compares with one near the left end.
  EXPECT_DOUBLE_EQ(fill.width(), 2);
  EXPECT_DOUBLE_EQ(fill.left(), slider->width() / 2.0);
  EXPECT_EQ(slider->height(), FxSlider::kHeight);
  EXPECT_GE(slider->width(), FxSlider::kMinimumWidth);
  const QImage image = slider->grab().toImage();
  EXPECT_NE(image.pixel(slider->width() / 2 + 1, y), image.pixel(4, y)) << "the fill is drawn";
}

// The strip in the main window, as a first run on a laptop shows it.
struct WindowStripRig : FakeShell {
  // The window is shown and laid out before the decks and the effect are published, so those
  // changes reach a live strip. The strip pointer is found last; it belongs to the window and is
  // null if none is found, so the tests assert it first.
  WindowStripRig(QSize size, int64_t decks) {
    app->window().resize(size);
    app->window().show();
    QApplication::processEvents();
    EngineModelTestAccess::setVisibleDecks(engine(), decks);
    Access::setFx(engine(), -2, 0, true);
    Access::setFxValues(engine(), BridgeFxTypeFilter, 0, 0, 1);
    QApplication::processEvents();
    strip = app->window().findChild<FxBarView*>();
  }
  // The pill lies wholly inside the part of the type row on screen.
  bool inView(const PillButton* pill) const {
    // The pill's corner is mapped into the viewport's coordinates, where scrolling has already
    // been counted, so a pill scrolled off to the left has a negative x. One that is cut at either
    // edge does not count as in view.
    const QWidget* viewport = strip->typePicker()->viewport();
    return viewport->rect().contains(QRect(pill->mapTo(viewport, QPoint()), pill->size()));
  }
  // Notches of a plain (vertical) mouse wheel over the middle of the type
  // row, as the window system hands them to the window: the window finds the
  // widget under the pointer and what that widget ignores goes to its parent.
  void wheel(int notches) {
    QWidget& window = app->window();
    const QWidget* viewport = strip->typePicker()->viewport();
    const QPoint at = viewport->mapTo(&window, viewport->rect().center());
    // One notch is 120 units of vertical angle. A positive count turns the wheel down, which must
    // move the row towards its last type, and a negative count brings it back.
    QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify(), not sendEvent(): only a spontaneous wheel goes up to the parents.
    QApplication::instance()->notify(window.windowHandle(), &event);
  }
  FxBarView* strip = nullptr;
};

TEST(FxBarViewInWindow, EveryTypeIsReachedByTheMouseWheel) {
  WindowStripRig rig({1280, 720}, 4);
  ASSERT_NE(rig.strip, nullptr);
  const auto& types = rig.strip->typeButtons();
  // If all types fitted, the loops below would pass without turning the wheel at all.
  ASSERT_FALSE(rig.inView(types.back())) << "the window shows every type without scrolling";
  // The limit of 40 notches ends the loop when the wheel has no effect, so the test fails instead
  // of hanging.
  for (int notch = 0; notch < 40 && !rig.inView(types.back()); ++notch) rig.wheel(1);
  saveWindowArtefact(rig.app->window().grab().toImage(), "fx-types-wheeled-1280x720.png");
  EXPECT_TRUE(rig.inView(types.back())) << "the wheel does not reach \"mobt\"";
  for (int notch = 0; notch < 40 && !rig.inView(types.front()); ++notch) rig.wheel(-1);
  EXPECT_TRUE(rig.inView(types.front())) << "the wheel does not come back to \"filter\"";
}

// Chosen from a controller or the engine, after the deck row grew or the
// window narrowed: the selected type is on screen; a refresh that does not
// change the type leaves the row where the wheel put it.
TEST(FxBarViewInWindow, SelectedTypeStaysInView) {
  WindowStripRig rig({1280, 720}, 8);
  ASSERT_NE(rig.strip, nullptr);
  ASSERT_EQ(rig.strip->deckButtons().size(), 8u);
  const auto& types = rig.strip->typeButtons();
  // Pairs a button index with its engine type. Going from the last pill to the first and then to
  // the twelfth makes the row follow the selection in both directions.
  const std::pair<size_t, BridgeFxType> chosen[] = {
      {14, BridgeFxTypeMobiusTri}, {0, BridgeFxTypeFilter}, {11, BridgeFxTypePitch}};
  for (const auto& [index, type] : chosen) {
    Access::setFxValues(rig.engine(), type, 0, 0, 1);
    QApplication::processEvents();
    EXPECT_TRUE(rig.inView(types[index])) << types[index]->text().toStdString();
  }
  saveWindowArtefact(rig.app->window().grab().toImage(), "fx-selected-8-decks-1280x720.png");

  rig.wheel(-20);
  ASSERT_FALSE(rig.inView(types[11]));
  // Same type, other parameter: the row may follow a change of type but not each refresh, or it
  // would pull away from the user's wheel.
  Access::setFxValues(rig.engine(), BridgeFxTypePitch, 0.5, 0, 1);
  EXPECT_FALSE(rig.inView(types[11])) << "a refresh scrolled the row back";

  // Reverb is chosen while the window is wide, then the window narrows with no further change of
  // type. The resize alone has to bring the pill back into view.
  rig.app->window().resize(1920, 1080);
  QApplication::processEvents();
  Access::setFxValues(rig.engine(), BridgeFxTypeReverb, 0, 0, 1);
  rig.app->window().resize(1280, 720);
  QApplication::processEvents();
  EXPECT_TRUE(rig.inView(types[7])) << "reverb left the row as the window narrowed";
}

}  // namespace
}  // namespace zel::test
