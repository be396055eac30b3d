/*
 * Sets up the window, views and menus around a MacEngine and runs the event loop. run() opens the
 * settings, builds the ZELMacApp on them, connects the signal handling and shows the window. The
 * Quit command and the termination signals both end in quit(), which closes the window at once
 * without a question. The signal path crosses from the handler to the main thread through
 * terminationPipe.
 */
#include "ZEL/ZELMacApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QMenuBar>
#include <QSocketNotifier>
#include <csignal>

#include "ZEL/AppSettings.h"
#include "ZEL/engine/DesktopMacEngineBridge.h"
#include "ZEL/panels/MacFeedbackView.h"
#include "ZEL/panels/MacLinkView.h"
#include "ZEL/panels/MacMidiView.h"
#include "ZEL/panels/library/MacLibraryView.h"
#include "ZEL/timeline/MacSetPlanView.h"
#include "ZEL/timeline/MacTimelineOwnershipBar.h"
#include "ZEL/window/MacFxBarView.h"
#include "ZEL/window/MacSetReplayBarView.h"

namespace zel {
namespace {

// Shared by the handler, which can take no argument of its own, and the notifier that listens on
// index 0.
int terminationPipe[2] = {-1, -1};

// May interrupt the program at any instruction, even inside the allocator, so it makes a single
// write() and touches no Qt object.
void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
}

// SIGTERM and SIGINT quit like the Quit command, so audio stops and settings
// are written before the process ends.
void quitOnTermination(ZELMacApp& app) {
  QMainWindow& window = app.window();
  // On failure the signals keep their former action and end the process without the orderly quit.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0) return;
  auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &window);
  // The window is the context object and a member of `app`, so the connection ends before the
  // captured reference goes stale.
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&app, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = read(terminationPipe[0], &byte, 1);
    // Keeps a second signal from calling quit() again while the first is being carried out.
    notifier->setEnabled(false);
    app.quit();
  });
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Lets an interrupted system call resume where it can, instead of failing with EINTR elsewhere
  // in the program.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

ZELMacApp::ZELMacApp(std::unique_ptr<MacEngineBridge> bridge, QSettings& settings, MediaClock clock)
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
  content_ = new MacContentView(engine_, &window_);
  window_.setCentralWidget(content_);
  buildMenus();
}

void ZELMacApp::buildMenus() {
  QMenuBar* bar = window_.menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  // Comes before the separator and Quit, which keeps Quit below the entries it adds here.
  setPlanCommands_ = new MacSetPlanCommands(engine_, *file, *edit);
  file->addSeparator();
  quit_ = file->addAction(QStringLiteral("Quit ZEL"), QKeySequence(QStringLiteral("Ctrl+Q")),
                          &window_, [this] { quit(); });

  QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
  windowMenu->addAction(QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")),
                        &window_, &QWidget::showMinimized);
  windowMenu->addSeparator();
  videoCommands_ = new MacVideoOutputCommands(engine_.videoOutput(), *windowMenu);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  reportBug_ = help->addAction(QStringLiteral("Report a Bug…"));
  QObject::connect(reportBug_, &QAction::triggered, &engine_, [this] { engine_.showFeedback(); });
}

void ZELMacApp::prepareProcess() { std::signal(SIGXFSZ, SIG_IGN); }

void ZELMacApp::quit() {
  // Closing alone may not end the loop, since Qt does that by itself only when the last visible
  // window has closed; hence the explicit quit().
  window_.close();
  QCoreApplication::quit();
}

int ZELMacApp::run(QApplication& application) {
  prepareProcess();
  QApplication::setApplicationName(QStringLiteral("ZEL"));
  QApplication::setApplicationVersion(QStringLiteral(ZEL_VERSION));
  const std::unique_ptr<QSettings> settings = openUserSettings();
  // Holds a reference to `*settings`, so it must stay declared after them and be destroyed before
  // them.
  ZELMacApp app(std::make_unique<DesktopMacEngineBridge>(ZELMacEngineBackends::desktop()),
                *settings);
  QObject::connect(&app.engine(), &MacEngine::runningChanged, &app.engine(), [&app] {
    if (app.engine().running()) {
      qInfo("ZEL: audio running on %s", qPrintable(app.engine().audioSummary()));
    } else {
      qInfo("ZEL: audio stopped");
    }
  });
  // Connected before exec(); a byte written earlier waits in the socket.
  quitOnTermination(app);
  app.window().show();
  return application.exec();
}

}  // namespace zel
