// The output window on two real screens: an X server (Xvfb) with two screens
// and Qt's xcb platform, and the display kept awake through a private session
// bus whose screen saver peer logs every call. Run by ctest under xvfb-run.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "ZEL/AppRig.h"
#include "ZEL/PrivateBus.h"
#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoOutputView.h"

namespace zel::test {
namespace {

class VideoOutputTwoDisplays : public testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs an X server with two screens";
    ASSERT_TRUE(bus.ready()) << "dbus-daemon or the screen saver peer did not start";
    connection = QDBusConnection::connectToBus(bus.address(), "video-activity");
    ASSERT_TRUE(connection.isConnected());
    output = std::make_unique<VideoOutput>(bridge, rig.settings);
    output->setActivityBus(connection);
    output->audioSyncRoute = VideoSyncAudioRoute{"pcm", 48000, 256, 2, "external"};
    output->audioSyncName = QStringLiteral("Room");
  }
  void TearDown() override {
    output.reset();
    QApplication::processEvents();
    QDBusConnection::disconnectFromBus("video-activity");
  }
  QString profileNameOn(const QScreen* screen) const {
    return displayName(*screen) + QStringLiteral(" \u00B7 Room");
  }

  AppRigBase rig;
  RecordingBridge bridge;
  PrivateBus bus;
  QDBusConnection connection{QString()};
  std::unique_ptr<VideoOutput> output;
};

TEST_F(VideoOutputTwoDisplays, FullScreenMovesBetweenScreensAndKeepsOneInhibition) {
  QScreen* primary = QGuiApplication::primaryScreen();
  QScreen* second = QGuiApplication::screens().at(1);
  ASSERT_NE(primary, second);
  output->setWindowVisible(true);
  const QRect windowed = output->window()->geometry();
  EXPECT_EQ(output->syncProfileName(), profileNameOn(primary));

  output->selectDisplay(screenNumber(*second));
  output->setFullScreen(true);
  EXPECT_TRUE(QTest::qWaitForWindowActive(output->window()));
  for (QScreen* screen : {second, primary, second}) {
    output->selectDisplay(screenNumber(*screen));
    output->setFullScreen(true);
    QWidget* full = output->window();
    ASSERT_TRUE(output->windowIsFullScreen()) << screen->name().toStdString();
    EXPECT_EQ(full->screen(), screen);
    EXPECT_EQ(full->geometry(), screen->geometry());
    EXPECT_EQ(output->syncProfileName(), profileNameOn(screen));
  }
  // One inhibition however often full screen moved.
  EXPECT_EQ(bus.nextLine(), "inhibit ZEL ZEL video output 41");

  auto* view = output->window()->findChild<VideoOutputView*>();
  ASSERT_NE(view, nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(view, &enter);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

  output->setFullScreen(false);
  EXPECT_EQ(bus.nextLine(), "uninhibit 41");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(output->window()->geometry(), windowed);
  // The sync screen is the window's own, even after full screen elsewhere.
  EXPECT_EQ(output->syncProfileName(), profileNameOn(output->window()->screen()));
}

TEST_F(VideoOutputTwoDisplays, TheWindowsOwnScreenChoosesTheSyncProfile) {
  QScreen* second = QGuiApplication::screens().at(1);
  output->setWindowVisible(true);
  output->setOffsetMilliseconds(-40);  // saved for the primary screen
  output->window()->setScreen(second);
  QApplication::processEvents();
  EXPECT_EQ(output->syncProfileName(), profileNameOn(second));
  EXPECT_EQ(output->offsetMilliseconds(), 0);
  output->setOffsetMilliseconds(25);
  // Hidden, the output keeps the screen it last showed on.
  output->setWindowVisible(false);
  output->refreshSyncProfile();
  EXPECT_EQ(output->syncProfileName(), profileNameOn(second));
  EXPECT_EQ(output->offsetMilliseconds(), 25);
}

}  // namespace
}  // namespace zel::test
