#pragma once

// A private session bus (dbus-daemon) with the screen saver peer on it, which
// writes a line for every Inhibit and UnInhibit it answers.

#include <QProcess>
#include <QString>

namespace zel::test {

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

}  // namespace zel::test
