#pragma once

// The set plan's menu commands: Undo and Redo in the Edit menu; save, open
// and create in the File menu. Their labels and enabled states follow the
// engine model and the timeline store as they publish. Main thread.

#include <QAction>
#include <QMenu>
#include <QObject>

#include "ZEL/engine/MacEngine.h"

namespace zel {

class MacSetPlanCommands : public QObject {
  Q_OBJECT

 public:
  MacSetPlanCommands(MacEngine& engine, QMenu& fileMenu, QMenu& editMenu);

  // Every set plan command is off: not in the Set Plan workspace, a sheet
  // is up, the automatic set runs, or a store job runs (tested in that order).
  static bool isBlocked(const MacEngine& engine, MacTimelineStore& store);

  QAction* undo() const { return undo_; }
  QAction* redo() const { return redo_; }
  QAction* save() const { return save_; }
  QAction* open() const { return open_; }
  QAction* createSet() const { return create_; }

 private:
  void refresh();
  void saveChosen();
  void createChosen();

  MacEngine& engine_;
  MacTimelineStore& store_;
  QAction* undo_;
  QAction* redo_;
  QAction* save_;
  QAction* open_;
  QAction* create_;
};

}  // namespace zel
