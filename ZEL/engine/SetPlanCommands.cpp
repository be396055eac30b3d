/*
 * Builds five menu actions, sends each one to the engine model or the timeline store, and keeps
 * their labels and enabled states current. The constructor ties a set of change signals to
 * refresh, which derives every state anew from the getters, so the order of the signals does not
 * matter. The store's legacyGroups flag decides whose undo state is shown and where a save goes.
 */
#include "ZEL/engine/SetPlanCommands.h"

namespace zel {

// The Edit menu is the QObject parent and deletes this object. Each action belongs to the menu
// that made it, so the File menu must live as long as refresh can still be called.
SetPlanCommands::SetPlanCommands(EngineModel& engine, QMenu& fileMenu, QMenu& editMenu)
    : QObject(&editMenu), engine_(engine), store_(engine.timeline()) {
  undo_ = editMenu.addAction(QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")));
  redo_ = editMenu.addAction(QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
  save_ = fileMenu.addAction(QString(), QKeySequence(QStringLiteral("Ctrl+S")));
  open_ =
      fileMenu.addAction(QStringLiteral("Open ZEL Set…"), QKeySequence(QStringLiteral("Ctrl+O")));
  create_ = fileMenu.addAction(QStringLiteral("Create Set"),
                               QKeySequence(QStringLiteral("Ctrl+Shift+N")));
  connect(undo_, &QAction::triggered, this, [this] { engine_.undoPlanEdit(); });
  connect(redo_, &QAction::triggered, this, [this] { engine_.redoPlanEdit(); });
  connect(save_, &QAction::triggered, this, &SetPlanCommands::saveChosen);
  connect(open_, &QAction::triggered, this, [this] { store_.openSet(false); });
  connect(create_, &QAction::triggered, this, &SetPlanCommands::createChosen);

  for (auto changed : {&TimelineStore::activeChanged, &TimelineStore::busyChanged,
                       &TimelineStore::legacyGroupsChanged, &TimelineStore::canUndoChanged,
                       &TimelineStore::canRedoChanged}) {
    connect(&store_, changed, this, &SetPlanCommands::refresh);
  }
  for (auto changed : {&EngineModel::showingSetPlanChanged, &EngineModel::showingLibraryChanged,
                       &EngineModel::showingMidiChanged, &EngineModel::showingLinkChanged,
                       &EngineModel::showingFeedbackChanged, &EngineModel::setPlanCanUndoChanged,
                       &EngineModel::setPlanCanRedoChanged, &EngineModel::setPlanUsbDirtyChanged}) {
    connect(&engine_, changed, this, &SetPlanCommands::refresh);
  }
  // Sets the first states, as no signal has come yet; the save action has no text until this runs.
  refresh();
}

bool SetPlanCommands::isBlocked(const EngineModel& engine, TimelineStore& store) {
  if (!engine.showingSetPlan()) return true;
  if (engine.showingLibrary() || engine.showingMidi() || engine.showingLink() ||
      engine.showingFeedback()) {
    return true;
  }
  if (store.active()) return true;
  return store.busy();
}

void SetPlanCommands::refresh() {
  const bool blocked = isBlocked(engine_, store_);
  const bool groups = store_.legacyGroups();
  const bool canUndo = groups ? engine_.setPlanCanUndo() : store_.canUndo();
  const bool canRedo = groups ? engine_.setPlanCanRedo() : store_.canRedo();
  undo_->setEnabled(!blocked && canUndo);
  redo_->setEnabled(!blocked && canRedo);
  save_->setText(groups ? QStringLiteral("Save Playlist Groups to USB")
                        : QStringLiteral("Save ZEL Set…"));
  // With groups on and nothing dirty, !(true && !false) is false and save goes grey. With groups
  // off the dirty flag has no say.
  save_->setEnabled(!blocked && !(groups && !engine_.setPlanUsbDirty()));
  open_->setEnabled(!blocked);
  create_->setEnabled(!blocked);
}

void SetPlanCommands::saveChosen() {
  if (store_.legacyGroups()) {
    engine_.savePlaylistGroupsToUsb();
  } else {
    store_.save(false);
  }
}

void SetPlanCommands::createChosen() {
  store_.newSet();
  // From here on saveChosen goes to the store, not to USB.
  store_.setLegacyGroups(false);
}

}  // namespace zel
