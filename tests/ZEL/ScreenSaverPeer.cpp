// A screen saver service for the process activity tests: it owns
// org.freedesktop.ScreenSaver on the bus given as its argument and prints
// "inhibit <application> <reason> <cookie>" and "uninhibit <cookie>" lines.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <cstdio>

class ScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    std::printf("inhibit %s %s %u\n", qPrintable(application), qPrintable(reason), ++cookie_);
    std::fflush(stdout);
    return cookie_;
  }
  void UnInhibit(uint cookie) {
    std::printf("uninhibit %u\n", cookie);
    std::fflush(stdout);
  }

 private:
  uint cookie_ = 40;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), "peer");
  ScreenSaver saver;
  if (!bus.registerObject("/org/freedesktop/ScreenSaver", &saver,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.ScreenSaver")) {
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "ScreenSaverPeer.moc"
