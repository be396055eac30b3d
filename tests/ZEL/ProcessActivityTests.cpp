#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>

#include "ZEL/AppRig.h"
#include "ZEL/ProcessActivity.h"

namespace zel::test {
namespace {

// A private session bus with the screen saver peer on it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    peer_.start(ZEL_SCREENSAVER_PEER, {address_});
    if (!peer_.waitForStarted(5000) || !peer_.waitForReadyRead(5000)) return;
    ready_ = peer_.readLine().trimmed() == "ready";
  }
  ~PrivateBus() {
    peer_.kill();
    peer_.waitForFinished(2000);
    daemon_.kill();
    daemon_.waitForFinished(2000);
  }
  bool ready() const { return ready_; }
  const QString& address() const { return address_; }
  // The peer's next line, waiting up to two seconds for it.
  QString nextLine() {
    if (!peer_.canReadLine()) peer_.waitForReadyRead(2000);
    return QString::fromUtf8(peer_.readLine()).trimmed();
  }

 private:
  QProcess daemon_;
  QProcess peer_;
  QString address_;
  bool ready_ = false;
};

TEST(ProcessActivity, AudioHoldsTheScreenSaverInhibitionUntilStop) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ready()) << "dbus-daemon or the screen saver peer did not start";
  const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "activity");
  ASSERT_TRUE(connection.isConnected());
  RealApp app;
  app.engine->setActivityBus(connection);
  app.engine->start();
  EXPECT_EQ(bus.nextLine(), "inhibit ZEL ZEL is open 41");
  app.engine->start();  // already held: no second inhibition
  app.engine->stop();
  EXPECT_EQ(bus.nextLine(), "uninhibit 41");
  app.engine->start();
  EXPECT_EQ(bus.nextLine(), "inhibit ZEL ZEL is open 42");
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
