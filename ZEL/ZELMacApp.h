#pragma once

// The application shell: it owns the one engine model for the life of the
// process, the main window around MacContentView and the menu bar's File,
// Edit, Window and Help menus. Main thread.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <memory>

#include "ZEL/window/MacContentView.h"
#include "ZEL/engine/MacEngine.h"
#include "ZEL/engine/MacSetPlanCommands.h"
#include "ZEL/video/MacVideoOutputCommands.h"

namespace zel {

class ZELMacApp {
 public:
  // `settings` outlives the application.
  ZELMacApp(std::unique_ptr<MacEngineBridge> bridge, QSettings& settings,
            MediaClock clock = steadyMediaSeconds);
  // Hides the window while every widget is whole: hiding stops the engine,
  // and the views that hear it may still build widgets.
  ~ZELMacApp() { window_.hide(); }

  // The program: the desktop bridge and the user's settings; shows the main
  // window and runs until it closes or the process is asked to terminate.
  static int run(QApplication& application);
  // Ignores SIGXFSZ: a write past the process's file-size limit then fails
  // with EFBIG and takes its error path instead of killing the program.
  static void prepareProcess();

  // Closes the main window (audio stops, settings are written) and ends the
  // event loop, whatever output windows are open.
  void quit();
  QAction* quitAction() const { return quit_; }

  MacEngine& engine() { return engine_; }
  QMainWindow& window() { return window_; }
  MacContentView& content() { return *content_; }
  MacSetPlanCommands& setPlanCommands() { return *setPlanCommands_; }
  MacVideoOutputCommands& videoCommands() { return *videoCommands_; }
  QAction* reportBug() const { return reportBug_; }

 private:
  void buildMenus();

  MacEngine engine_;
  QMainWindow window_;
  MacContentView* content_ = nullptr;
  MacSetPlanCommands* setPlanCommands_ = nullptr;
  MacVideoOutputCommands* videoCommands_ = nullptr;
  QAction* reportBug_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace zel
