/*
 * Builds the main window, its views and menus around one engine model and runs the Qt event loop
 * until the program ends. run() opens the settings before it constructs the App, then installs the
 * signal handling and shows the window. The Quit command passes through quitGuard_, which asks
 * while showIsLive() is true, whereas a termination signal travels through terminationPipe into
 * the event loop and calls quit() directly. The window geometry that the destructor stores is what
 * the constructor restores.
 */
#include "ZEL/App.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QMenuBar>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>

#include "ZEL/AppSettings.h"
#include "ZEL/engine/DesktopEngineModelBridge.h"
#include "ZEL/panels/FeedbackView.h"
#include "ZEL/panels/LinkView.h"
#include "ZEL/panels/MidiView.h"
#include "ZEL/panels/library/LibraryView.h"
#include "ZEL/timeline/SetPlanView.h"
#include "ZEL/timeline/TimelineOwnershipBar.h"
#include "ZEL/window/FxBarView.h"
#include "ZEL/window/SetReplayBarView.h"

namespace zel {
namespace {

constexpr const char* kMainWindowGeometryKey = "zel.mainWindow.geometry";

// The signal handler writes to index 1 and the notifier reads index 0. A handler gets no context
// pointer, so the pair has to live outside App.
int terminationPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed, so the
// real work is left to the event loop.
void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
}

// Menu shortcuts reach the commands from every window of the program, the
// video output window among them.
void shortcutsInEveryWindow(const QMenuBar& bar) {
  // The search is recursive, so submenus are covered too. Actions added after this call keep their
  // window-only shortcuts.
  for (const QMenu* menu : bar.findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) {
      if (!action->shortcut().isEmpty()) action->setShortcutContext(Qt::ApplicationShortcut);
    }
  }
}

}  // namespace

// Audio stops and settings are written before the process ends; a signal
// does not ask, since no one may be there to answer.
void App::quitOnTermination() {
  // Without the socket pair no handler is installed, and both signals keep the action they had.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &window_);
  QObject::connect(notifier, &QSocketNotifier::activated, &window_, [this, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = read(terminationPipe[0], &byte, 1);
    // One byte is enough to quit; further signals must not start quit() again while the window
    // closes.
    notifier->setEnabled(false);
    quit();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

App::App(std::unique_ptr<EngineModelBridge> bridge, QSettings& settings, MediaClock clock)
    : engine_(std::move(bridge), settings, std::move(clock)) {
  window_.setWindowTitle(QStringLiteral("ZEL"));
  registerReplayBar();
  registerFxBar();
  registerMidiSheet();
  registerLinkSheet();
  registerLibrarySheet();
  registerFeedbackSheet();
  registerSetPlanView();
  registerOwnershipBar();
  content_ = new ContentView(engine_, &window_);
  window_.setCentralWidget(content_);
  window_.restoreGeometry(settings.value(kMainWindowGeometryKey).toByteArray());
  // The guard becomes a child of window_, which deletes it.
  quitGuard_ = new QuitGuard(
      window_, [this] { return showIsLive(); }, [this] { quit(); });
  buildMenus();
}

// window_ is declared after engine_ and so is destroyed first: the views go while the engine they
// refer to still exists.
App::~App() {
  engine_.settings().setValue(kMainWindowGeometryKey, window_.saveGeometry());
  window_.hide();
}

void App::buildMenus() {
  QMenuBar* bar = window_.menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  // Gets both menus before the separator and Quit are added, so entries it adds at once stand
  // above them.
  setPlanCommands_ = new SetPlanCommands(engine_, *file, *edit);
  file->addSeparator();
  quit_ = file->addAction(QStringLiteral("Quit ZEL"), QKeySequence(QStringLiteral("Ctrl+Q")),
                          &window_, [this] { quitGuard_->request(); });

  QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
  windowMenu->addAction(QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")),
                        &window_, &QWidget::showMinimized);
  windowMenu->addSeparator();
  videoCommands_ = new VideoOutputCommands(engine_.videoOutput(), *windowMenu);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  reportBug_ = help->addAction(QStringLiteral("Report a Bug…"));
  QObject::connect(reportBug_, &QAction::triggered, &engine_, [this] { engine_.showFeedback(); });
  shortcutsInEveryWindow(*bar);
}

void App::prepareProcess() {
  std::signal(SIGXFSZ, SIG_IGN);
}

bool App::showIsLive() {
  const auto playing = [](const DeckModel& deck) {
    return deck.state == DeckModel::State::Playing;
  };
  return engine_.timeline().active() || std::ranges::any_of(engine_.decks(), playing);
}

void App::quit() {
  // Must precede close(): otherwise the guard would refuse the close of a live show and ask again.
  quitGuard_->allow();
  window_.close();
  QCoreApplication::quit();
}

int App::run(QApplication& application) {
  prepareProcess();
  QApplication::setApplicationName(QStringLiteral("ZEL"));
  QApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));
  const std::unique_ptr<QSettings> settings = openUserSettings();
  // Declared after `settings`, so it is destroyed first and its destructor can still write to
  // them.
  App app(std::make_unique<DesktopEngineModelBridge>(EngineBridgeBackends::desktop()), *settings);
  QObject::connect(&app.engine(), &EngineModel::runningChanged, &app.engine(), [&app] {
    if (app.engine().running()) {
      qInfo("ZEL: audio running on %s", qPrintable(app.engine().audioSummary()));
    } else {
      qInfo("ZEL: audio stopped");
    }
  });
  // A signal that arrives before exec() leaves its byte in the socket until the loop reads it.
  app.quitOnTermination();
  app.window().show();
  return application.exec();
}

}  // namespace zel
