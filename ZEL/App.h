#pragma once

// The application shell: it owns the one engine model for the life of the
// process, the main window around ContentView and the menu bar's File,
// Edit, Window and Help menus. Main thread.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <memory>

#include "ZEL/QuitGuard.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/SetPlanCommands.h"
#include "ZEL/video/VideoOutputCommands.h"
#include "ZEL/window/ContentView.h"

namespace zel {

class App {
 public:
  // `settings` outlives the application.
  App(std::unique_ptr<EngineModelBridge> bridge, QSettings& settings,
      MediaClock clock = steadyMediaSeconds);
  // Keeps the window's size and place for the next run, then hides it while
  // every widget is whole: hiding stops the engine, and the views that hear
  // it may still build widgets.
  ~App();

  // The program: the desktop bridge and the user's settings; shows the main
  // window and runs until it closes or the process is asked to terminate.
  static int run(QApplication& application);
  // Ignores SIGXFSZ: a write past the process's file-size limit then fails
  // with EFBIG and takes its error path instead of killing the program.
  static void prepareProcess();

  // Closes the main window (audio stops, settings are written) and ends the
  // event loop, whatever output windows are open and whatever plays.
  void quit();
  QAction* quitAction() const { return quit_; }
  // Whether a deck plays or an automatic set runs: Quit and closing the
  // window then ask first.
  bool showIsLive();
  // SIGTERM and SIGINT quit like quit(), without asking.
  void quitOnTermination();

  EngineModel& engine() { return engine_; }
  QMainWindow& window() { return window_; }
  ContentView& content() { return *content_; }
  SetPlanCommands& setPlanCommands() { return *setPlanCommands_; }
  VideoOutputCommands& videoCommands() { return *videoCommands_; }
  QAction* reportBug() const { return reportBug_; }

 private:
  void buildMenus();

  EngineModel engine_;
  QMainWindow window_;
  ContentView* content_ = nullptr;
  SetPlanCommands* setPlanCommands_ = nullptr;
  VideoOutputCommands* videoCommands_ = nullptr;
  QAction* reportBug_ = nullptr;
  QAction* quit_ = nullptr;
  QuitGuard* quitGuard_ = nullptr;
};

}  // namespace zel
