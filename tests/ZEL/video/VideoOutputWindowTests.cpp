/*
 * Checks where the video output appears and what takes it out of full screen: its ordinary window,
 * the full-screen window on a chosen display, the names and numbers of displays, and the stored
 * settings. The fixture needs a screen but no clips, since no picture is decoded. Display numbers
 * link the parts: the list hands them out, selecting one stores it, and full screen looks the
 * screen up by it, falling back to a window with a notice. The Escape router is tested apart from
 * the output, with callbacks in its place.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include "ZEL/AppRig.h"
#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoEscapeRouter.h"
#include "ZEL/video/VideoFullScreenWindow.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoOutputView.h"

namespace zel {
namespace {

// The status must match this text exactly when full screen falls back to a window, and is empty
// once full screen succeeds.
const QString kNotice =
    QStringLiteral("The chosen display is not connected; showing the video output in a window.");

class VideoOutputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Later helpers dereference the primary screen, so a missing one has to stop the test here.
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    output = std::make_unique<VideoOutput>(bridge, rig.settings);
  }
  // The output and its windows go while the bridge and settings still exist; pending window events
  // are then run before the next test.
  void TearDown() override {
    output.reset();
    QApplication::processEvents();
  }
  uint32_t screenNumberOfPrimary() { return screenNumber(*QGuiApplication::primaryScreen()); }

  test::AppRigBase rig;
  test::RecordingBridge bridge;
  std::unique_ptr<VideoOutput> output;
};

TEST_F(VideoOutputWindowTest, WindowedFirstShowHideAndShowAgainAtItsLastFrame) {
  output->setWindowVisible(true);
  QWidget* window = output->window();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(output->windowIsFullScreen());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ZEL Video Output"));
  EXPECT_EQ(window->geometry(), QRect(120, 120, 640, 360));
  EXPECT_EQ(window->minimumSize(), QSize(320, 180));
  EXPECT_TRUE(window->isVisible());
  // Showing the output must not take the focus away from the window the operator works in.
  EXPECT_NE(QApplication::activeWindow(), window);
  // The display is kept awake only for full screen, not for a window.
  EXPECT_FALSE(output->holdsActivity());
  // A position and size unlike the defaults show that the next show restores the last geometry.
  window->setGeometry(200, 150, 500, 300);
  output->setWindowVisible(false);
  EXPECT_FALSE(window->isVisible());
  output->setWindowVisible(true);
  EXPECT_EQ(output->window(), window);  // reused
  EXPECT_EQ(window->geometry(), QRect(200, 150, 500, 300));
  // The close button hides the output and keeps the window.
  window->close();
  EXPECT_FALSE(output->windowVisible());
  EXPECT_EQ(output->window(), window);
}

TEST_F(VideoOutputWindowTest, FullScreenOnTheChosenDisplayOrAWindowWithANotice) {
  output->setWindowVisible(true);
  const QRect windowed = output->window()->geometry();
  struct Case {
    uint32_t display;
    bool full;
    QString status;
  };
  // Number 0 belongs to no display, and flipping the lowest bit of the primary's number gives one
  // that differs from it; both lead to the notice. The valid display comes last because the checks
  // after the loop need full screen to be active.
  for (const Case& c : {Case{0, false, kNotice}, Case{screenNumberOfPrimary() ^ 1u, false, kNotice},
                        Case{screenNumberOfPrimary(), true, QString()}}) {
    output->selectDisplay(c.display);
    output->setFullScreen(true);
    EXPECT_EQ(output->windowIsFullScreen(), c.full) << c.display;
    EXPECT_EQ(output->status(), c.status) << c.display;
    EXPECT_EQ(output->holdsActivity(), c.full) << c.display;
    EXPECT_EQ(output->isFullScreenVisible(), c.full);
  }
  EXPECT_EQ(rig.settings.value("zel.videoOutput.display").toLongLong(), screenNumberOfPrimary());
  EXPECT_TRUE(rig.settings.value("zel.videoOutput.fullScreen").toBool());
  QWidget* full = output->window();
  ASSERT_NE(qobject_cast<VideoFullScreenWindow*>(full), nullptr);
  EXPECT_EQ(full->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_TRUE(full->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(full->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Selecting the same display again runs the whole update.
  full->setGeometry(10, 10, 100, 100);
  output->selectDisplay(screenNumberOfPrimary());
  EXPECT_EQ(full->geometry(), QGuiApplication::primaryScreen()->geometry());
  // The pointer is blank over the picture, and shown again as the window goes.
  auto* view = full->findChild<VideoOutputView*>();
  ASSERT_NE(view, nullptr);
  // The enter event is made by hand, so the test does not depend on where the pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(view, &enter);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
  // Escape with a modifier leaves full screen from the full-screen window.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
  // The full-screen window handles this key itself. The router for operator windows lets Escape
  // with Shift pass, as its own test shows.
  QApplication::sendEvent(full, &escape);
  EXPECT_FALSE(output->fullScreen());
  // The override cursor is global to the application, so one left behind would hide the pointer
  // over the other windows too.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(output->windowIsFullScreen());
  EXPECT_FALSE(output->holdsActivity());
  EXPECT_EQ(output->window()->geometry(), windowed);
  EXPECT_EQ(output->status(), QString());
}

// Numbers must lead back to the same screen, as a stored one is looked up again later. Being
// nonzero leaves 0 free to mean no display. The comparisons with the primary rely on Qt listing it
// first.
TEST_F(VideoOutputWindowTest, DisplaysAreListedWithStableNumbers) {
  const auto displays = VideoOutput::availableDisplays();
  ASSERT_EQ(displays.size(), size_t(QGuiApplication::screens().size()));
  EXPECT_EQ(displays[0].id, screenNumberOfPrimary());
  EXPECT_NE(displays[0].id, 0u);
  EXPECT_EQ(displays[0].name, displayName(*QGuiApplication::screens()[0]));
  EXPECT_EQ(screenWithNumber(displays[0].id), QGuiApplication::screens()[0]);
}

// Displays are named by the system's output name and their pixel size, so
// two projectors of one model read apart ("HDMI-1 · 1920 x 1080").
TEST_F(VideoOutputWindowTest, DisplayNamesCarryTheOutputNameAndSize) {
  for (QScreen* screen : QGuiApplication::screens()) {
    // Qt gives the size in device-independent units: 960 x 540 at a ratio of 2 is named 1920 x
    // 1080.
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    const QString output = screen->name().isEmpty() ? QStringLiteral("Display") : screen->name();
    EXPECT_EQ(displayName(*screen),
              output + QStringLiteral(" \u00B7 %1 x %2").arg(pixels.width()).arg(pixels.height()));
  }
  // The listed name is also checked against a fixed pattern, since the loop builds its expectation
  // from the same screen data.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^.+ \u00B7 [0-9]+ x [0-9]+$"))
                  .match(VideoOutput::availableDisplays()[0].name)
                  .hasMatch());
}

TEST_F(VideoOutputWindowTest, SettingsAreReadAndWrittenThrough) {
  output->setFillAspect(true);
  output->setBlackout(true);
  EXPECT_TRUE(rig.settings.value("zel.videoOutput.fill").toBool());
  EXPECT_TRUE(rig.settings.value("zel.videoOutput.black").toBool());
  // 2 to the power 40 does not fit the 32-bit display number. It must be clamped to the largest
  // value, 4294967295; plain truncation would give 0.
  rig.settings.setValue("zel.videoOutput.display", qlonglong(1) << 40);
  // A second output over the same settings shows that the values are read back from the store and
  // not from the first object.
  VideoOutput again(bridge, rig.settings);
  EXPECT_TRUE(again.fillAspect());
  EXPECT_TRUE(again.blackout());
  EXPECT_EQ(again.displayNumber(), 4294967295u);
}

// The router gets two callbacks, one asking whether full screen is visible and one leaving it.
// Consumed is judged by the number of calls to the second.
TEST(VideoEscapeRouterTest, PlainEscapeInAnOperatorWindowLeavesFullScreen) {
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    bool repeat;
    bool modal;
    bool textFocus;
    bool operatorWindow;
    bool fullScreenVisible;
    bool consumed;
  };
  // The rows after the keypad one differ from the plain row in a single condition, so a failure
  // points at the rule that broke.
  const std::vector<Case> cases = {
      {"plain", Qt::NoModifier, false, false, false, true, true, true},
      {"keypad counts as plain", Qt::KeypadModifier, false, false, false, true, true, true},
      {"shift", Qt::ShiftModifier, false, false, false, true, true, false},
      {"control", Qt::ControlModifier, false, false, false, true, true, false},
      {"alt", Qt::AltModifier, false, false, false, true, true, false},
      {"meta", Qt::MetaModifier, false, false, false, true, true, false},
      {"repeat", Qt::NoModifier, true, false, false, true, true, false},
      {"modal dialog", Qt::NoModifier, false, true, false, true, true, false},
      {"text editing", Qt::NoModifier, false, false, true, true, true, false},
      {"not an operator", Qt::NoModifier, false, false, false, false, true, false},
      {"full screen not visible", Qt::NoModifier, false, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int exits = 0;
    VideoEscapeRouter router([&] { return c.fullScreenVisible; }, [&] { ++exits; });
    QWidget window;
    // The layout, button and text field are children of the window, which deletes them at the end
    // of the round.
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QWidget(&window);
    auto* text = new QLineEdit(&window);
    layout->addWidget(button);
    layout->addWidget(text);
    window.show();
    QApplication::setActiveWindow(&window);
    // Without this call the router does not count the window as an operator's, which is the case
    // of the row that leaves it out.
    if (c.operatorWindow) router.addOperator(&window);
    QWidget* target = c.textFocus ? static_cast<QWidget*>(text) : button;
    target->setFocus();
    // The dialog is declared after its parent so that it is destroyed first; in the other order
    // the window would delete a child that lives on the stack.
    QDialog dialog(&window);
    if (c.modal) {
      dialog.setModal(true);
      dialog.show();
    }
    // The last argument marks the key as auto-repeated, so holding Escape down does not count as a
    // fresh press.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, c.modifiers, QString(), c.repeat);
    // The event is delivered before the call returns, so the count can be read on the next line.
    QApplication::sendEvent(target, &escape);
    EXPECT_EQ(exits, c.consumed ? 1 : 0);
  }
}

}  // namespace
}  // namespace zel
