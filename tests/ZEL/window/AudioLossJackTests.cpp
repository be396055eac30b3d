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
#include <cstring>
#include <functional>
#include <thread>

#include "ZEL/AppRig.h"
#include "ZEL/LinkPhone.h"
#include "platform/audio/PortAudioSystem.h"
#include "platform/midi/DefaultMidiSystem.h"
#include "support/JackServer.h"
#include "support/PortHolder.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<EngineModelBridge> jackBridge(
    std::shared_ptr<platform::MidiSystem> midi = std::make_shared<platform::VirtualMidiSystem>()) {
  EngineBridgeBackends backends;
  backends.audioSystem = std::make_unique<platform::PortAudioSystem>(platform::PortAudioHost::Jack);
  backends.midiSystem = std::move(midi);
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
    if (label->isVisible() &&
        (text == "Audio output is unavailable" || text == "Audio unavailable"))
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

// The MIDI source polls the way the frame loop drives it, without the frame
// loop, so the window has not noticed the loss yet.
void pollMidiOnly(EngineBridge& bridge, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    bridge.sendMidiFeedbackWithDeckTitles({});
    std::this_thread::sleep_for(5ms);
  }
}

// JACK MIDI and audio and the phones' Link server run when the server is
// killed. In the racing order MIDI finds its client dead and tries to open
// again before the window notices the audio loss: nothing crashes, the
// screen says the audio stopped, a server restarted at another rate is named
// as the cause, and Try Again at the first rate brings back audio, MIDI on
// JACK and the Link server, which the phone pairs with again.
int killInTheRacingOrderThenTryAgain() {
  const JackServerOptions options{.periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0};
  JackServer server(options);
  if (!server.running()) return 0;
  AppRigBase rig;
  App app(jackBridge(platform::defaultMidiSystem()), rig.settings, rig.clock());
  EngineModel& engine = app.engine();
  PortHolder freePort(0);
  const uint16_t linkPort = freePort.port();
  freePort.release();
  EngineModelTestAccess::setLinkListenPort(engine, linkPort);
  ContentView& content = app.content();
  QWidget* errorPage = content.errorView()->parentWidget();
  app.window().show();
  if (!engine.running()) return 2;
  EngineBridge& bridge = static_cast<DesktopEngineModelBridge&>(engine.bridge()).bridge();
  const auto midiOnJack = [&] {
    return bridge.midiSource().running() &&
           std::strcmp(bridge.midiSource().systemName(), "JACK") == 0;
  };
  if (!midiOnJack()) return 3;
  if (!engine.startLink() || !phonePairs(linkPort, engine.linkPairingCode().toStdString()))
    return 4;

  server.kill();
  pollMidiOnly(bridge, [&] { return !bridge.midiSource().running(); });
  if (bridge.midiSource().running()) return 5;
  pollMidiOnly(bridge, [&] { return !bridge.midiSource().opening(); });
  if (!runUntil([&] { return content.workspaceContent() == errorPage; })) return 6;
  if (content.errorView()->titleText() != QString::fromUtf8("ZEL\u2019s audio stopped")) return 7;
  if (engine.linkPort() != 0) return 8;

  server.restart(
      {.sampleRate = 44100, .periodFrames = 1024, .playbackPorts = 2, .capturePorts = 0});
  if (!server.running()) return 0;
  QTest::mouseClick(content.errorView()->tryAgainButton(), Qt::LeftButton);
  if (engine.running() || !content.errorView()->errorText().contains("runs at 44100 Hz")) return 9;
  if (content.errorView()->titleText() != "ZEL could not start audio") return 10;

  server.restart(options);
  if (!server.running()) return 0;
  QTest::mouseClick(content.errorView()->tryAgainButton(), Qt::LeftButton);
  if (!engine.running() || content.workspaceContent() != content.mixArea()) return 11;
  if (engine.linkPort() != linkPort ||
      !phonePairs(linkPort, engine.linkPairingCode().toStdString()))
    return 12;
  if (!runUntil([&] { return midiOnJack(); })) return 13;
  engine.stop();
  return 0;
}

TEST(AudioLossJack, AKillInTheRacingOrderThenTryAgainBringsBackAudioMidiAndThePhones) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(killInTheRacingOrderThenTryAgain()), testing::ExitedWithCode(0), "");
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
