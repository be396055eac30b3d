#pragma once

// The set plan's menu commands: Undo and Redo in the Edit menu; save, open
// and create in the File menu. Their labels and enabled states follow the
// engine model and the timeline store as they publish. Main thread.

#include <QAction>
#include <QMenu>
#include <QObject>

#include "ZEL/engine/EngineModel.h"

namespace zel {

class SetPlanCommands : public QObject {
  Q_OBJECT

 public:
  SetPlanCommands(EngineModel& engine, QMenu& fileMenu, QMenu& editMenu);

  // Every set plan command is off: not in the Set Plan workspace, a sheet
  // is up, the automatic set runs, or a store job runs (tested in that order).
  static bool isBlocked(const EngineModel& engine, TimelineStore& store);

  QAction* undo() const { return undo_; }
  QAction* redo() const { return redo_; }
  QAction* save() const { return save_; }
  QAction* open() const { return open_; }
  QAction* createSet() const { return create_; }

 private:
  void refresh();
  void saveChosen();
  void createChosen();

  EngineModel& engine_;
  TimelineStore& store_;
  QAction* undo_;
  QAction* redo_;
  QAction* save_;
  QAction* open_;
  QAction* create_;
};

}  // namespace zel
