/*
 * Runs the engine against a private session bus whose screen saver peer prints a line for each
 * call it answers, so reading those lines in order shows when the engine takes and gives back its
 * inhibition.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>

#include "ZEL/AppRig.h"
#include "ZEL/PrivateBus.h"
#include "ZEL/ProcessActivity.h"

namespace zel::test {
namespace {

TEST(ProcessActivity, AudioHoldsTheScreenSaverInhibitionUntilStop) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon or the screen saver peer did not start";
  const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "activity");
  ASSERT_TRUE(connection.isConnected());
  RealApp app;
  app.engine->setActivityBus(connection);
  app.engine->start();
  EXPECT_EQ(bus.nextLine(), "inhibit ZEL ZEL is open 41");
  // nextLine() reads in order, so a second inhibition here would turn up where "uninhibit 41" is
  // expected.
  app.engine->start();  // already held: no second inhibition
  app.engine->stop();
  EXPECT_EQ(bus.nextLine(), "uninhibit 41");
  app.engine->start();
  EXPECT_EQ(bus.nextLine(), "inhibit ZEL ZEL is open 42");
  // Destroying a running engine has to release the inhibition as stop() does.
  app.engine.reset();
  EXPECT_EQ(bus.nextLine(), "uninhibit 42");
  QDBusConnection::disconnectFromBus("activity");
}

TEST(ProcessActivity, WithoutABusItIsANoOp) {
  const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
  ProcessActivity noBus(QStringLiteral("ZEL is open"), none);
  EXPECT_FALSE(noBus.cookie());
  QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace zel::test
