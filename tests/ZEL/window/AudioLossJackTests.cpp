// The whole shell over the real bridge on a JACK server with the dummy
// driver: the server is killed under the running window, the error screen
// with "Try Again" replaces the workspace, Try Again plays again on the
// restarted server, and quitting on a dead server returns.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <thread>

#include "ZEL/AppRig.h"
#include "platform/audio/PortAudioSystem.h"
#include "support/JackServer.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<EngineModelBridge> jackBridge() {
  EngineBridgeBackends backends;
  backends.audioSystem = std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack);
  backends.midiSystem = std::make_shared<platform::VirtualMidiSystem>();
  backends.hidSystem = std::make_shared<platform::VirtualHidSystem>();
  backends.folders = platform::userFolders();
  return std::make_unique<DesktopEngineModelBridge>(std::move(backends));
}

// Runs the event loop (the display link's ticks among it) until `done`.
bool runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The chrome row, wide or compact, says audio is unavailable.
bool saysUnavailable(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    const QString text = label->text();
    if (label->isVisible() && (text == "Audio output is unavailable" || text == "Audio unavailable"))
      return true;
  }
  return false;
}

QAction* quitAction(QMainWindow& window) {
  for (QAction* action : window.menuBar()->findChildren<QAction*>())
    if (action->text() == "Quit ZEL") return action;
  return nullptr;
}

// Exit codes name the step that failed.
int killRestartAndQuit() {
  const JackServerOptions options{.periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0};
  JackServer server(options);
  if (!server.running()) return 0;  // no server here: nothing to show
  AppRigBase rig;
  App app(jackBridge(), rig.settings, rig.clock());
  ContentView& content = app.content();
  QWidget* errorPage = content.errorView()->parentWidget();
  app.window().show();
  if (!app.engine().running() || saysUnavailable(app.window())) return 2;

  server.kill();
  if (!runUntil([&] { return content.workspaceContent() == errorPage; })) return 3;
  if (app.engine().running() || !saysUnavailable(app.window())) return 4;
  if (!content.errorView()->errorText().startsWith("The audio output stopped")) return 5;
  if (content.errorView()->tryAgainButton()->text() != "Try Again") return 6;

  server.restart(options);
  if (!server.running()) return 0;
  QTest::mouseClick(content.errorView()->tryAgainButton(), Qt::LeftButton);
  if (!app.engine().running() || content.workspaceContent() != content.mixArea()) return 7;
  if (saysUnavailable(app.window())) return 8;

  server.kill();
  if (!runUntil([&] { return content.workspaceContent() == errorPage; })) return 9;
  QAction* quit = quitAction(app.window());
  if (quit == nullptr) return 10;
  const auto began = std::chrono::steady_clock::now();
  quit->trigger();
  const bool quick = std::chrono::steady_clock::now() - began < 10s;
  return quick && !app.window().isVisible() ? 0 : 11;
}

// Its own process: PortAudio, once its JACK server died, is kept with that
// server's device list for the process's life.
TEST(AudioLossJack, AKilledServerShowsTryAgainWhichPlaysOnTheRestartedServerAndQuitReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(killRestartAndQuit()), testing::ExitedWithCode(0), "");
}

// The same while nothing calls back: a dead server noticed after a quit
// request still lets the window close.
TEST(AudioLossJack, QuitRightAfterTheServerDiesReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto quitOnDeadServer = [] {
    JackServer server({.periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0});
    if (!server.running()) return 0;
    AppRigBase rig;
    App app(jackBridge(), rig.settings, rig.clock());
    app.window().show();
    if (!app.engine().running()) return 2;
    server.kill();
    std::this_thread::sleep_for(200ms);
    const auto began = std::chrono::steady_clock::now();
    app.window().close();
    return std::chrono::steady_clock::now() - began < 10s && !app.engine().running() ? 0 : 3;
  };
  EXPECT_EXIT(std::_Exit(quitOnDeadServer()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zel::test
