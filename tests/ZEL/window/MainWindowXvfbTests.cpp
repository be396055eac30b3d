// The real program on a virtual X screen: its main window comes up on the
// virtual audio device, a screenshot of the screen is not blank, and SIGTERM
// stops audio and ends it with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <set>

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

QString find(const char* program) {
  return QStandardPaths::findExecutable(program);
}

// Runs a program to its end and returns its standard output.
QString output(const QString& program, const QStringList& arguments, const QString& display) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

bool waitForWindow(const QString& display) {
  const QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    if (output("xwininfo", {"-root", "-tree"}, display).contains("\"ZEL\"")) return true;
    QThread::msleep(200);
  }
  return false;
}

// The distinct colours of a screenshot of the display, sampled every 8
// pixels; 0 when no screenshot could be made. The picture is kept as `png`.
size_t screenColours(const QString& display, const QString& png) {
  QFile::remove(png);
  output("ffmpeg",
         {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
          QStringLiteral("%1x%2").arg(kScreenWidth).arg(kScreenHeight), "-i", display,
          "-frames:v", "1", png},
         display);
  const QImage image(png);
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

TEST(MainWindowUnderXvfb, OpensOnTheVirtualDeviceAndEndsCleanlyOnTerminate) {
  for (const char* tool : {"Xvfb", "xwininfo", "ffmpeg"}) {
    if (find(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  QProcess server;
  server.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                        QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight),
                        "-nolisten", "tcp"});
  ASSERT_TRUE(server.waitForStarted(5000));
  ASSERT_TRUE(server.waitForReadyRead(10000)) << "Xvfb printed no display number";
  const QString display = ":" + QString::fromUtf8(server.readLine()).trimmed();

  QProcess app;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("XDG_CONFIG_HOME", qEnvironmentVariable("HOME") + "/xvfb-config");
  environment.insert("LSAN_OPTIONS", "suppressions=" ZEL_SOURCE_DIR "/scripts/lsan.supp");
  app.setProcessEnvironment(environment);
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(ZEL_APP_BINARY, {});
  ASSERT_TRUE(app.waitForStarted(5000));
  const bool shown = waitForWindow(display);
  EXPECT_TRUE(shown) << app.readAll().toStdString();

  if (shown) {
    QDir().mkpath(ZEL_ARTEFACTS_DIR);
    const QString png = QStringLiteral(ZEL_ARTEFACTS_DIR "/main-window.png");
    // The first frames may paint late on a loaded machine: look again until
    // the window shows or the deadline passes.
    size_t colours = 0;
    const QDeadlineTimer deadline(15000);
    do {
      QThread::msleep(300);
      colours = screenColours(display, png);
    } while (colours <= 3 && !deadline.hasExpired());
    EXPECT_GT(colours, 3u) << "the screenshot is uniform";
  }

  kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(15000));
  const QString log = QString::fromUtf8(app.readAll());
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(log.contains("ZEL: audio running on")) << log.toStdString();
  EXPECT_TRUE(log.contains("ZEL: audio stopped")) << log.toStdString();
  server.terminate();
  server.waitForFinished(5000);
}

}  // namespace
