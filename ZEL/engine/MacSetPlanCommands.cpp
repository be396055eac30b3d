/*
 * Builds the menu actions, ties each to a call on the engine or the timeline store, and keeps
 * their state in step with both. Every connected change signal leads to the same refresh, which
 * reads all the state anew, so it does not matter which signal came or in what order. The engine
 * and the store are held by reference and must outlive this object.
 */
#include "ZEL/engine/MacSetPlanCommands.h"

namespace zel {

// The Edit menu is the parent and deletes this object; each action belongs to the menu that it was
// added to, so nothing is deleted here.
MacSetPlanCommands::MacSetPlanCommands(MacEngine& engine, QMenu& fileMenu, QMenu& editMenu)
    : QObject(&editMenu), engine_(engine), store_(engine.timeline()) {
  undo_ = editMenu.addAction(QStringLiteral("Undo"), QKeySequence(QStringLiteral("Ctrl+Z")));
  redo_ = editMenu.addAction(QStringLiteral("Redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
  // Created without a text because refresh() picks the label, which depends on legacyGroups().
  save_ = fileMenu.addAction(QString(), QKeySequence(QStringLiteral("Ctrl+S")));
  open_ =
      fileMenu.addAction(QStringLiteral("Open ZEL Set…"), QKeySequence(QStringLiteral("Ctrl+O")));
  create_ = fileMenu.addAction(QStringLiteral("Create Set"),
                               QKeySequence(QStringLiteral("Ctrl+Shift+N")));
  connect(undo_, &QAction::triggered, this, [this] { engine_.undoPlanEdit(); });
  connect(redo_, &QAction::triggered, this, [this] { engine_.redoPlanEdit(); });
  connect(save_, &QAction::triggered, this, &MacSetPlanCommands::saveChosen);
  connect(open_, &QAction::triggered, this, [this] { store_.openSet(false); });
  connect(create_, &QAction::triggered, this, &MacSetPlanCommands::createChosen);

  for (auto changed : {&MacTimelineStore::activeChanged, &MacTimelineStore::busyChanged,
                       &MacTimelineStore::legacyGroupsChanged, &MacTimelineStore::canUndoChanged,
                       &MacTimelineStore::canRedoChanged}) {
    connect(&store_, changed, this, &MacSetPlanCommands::refresh);
  }
  for (auto changed : {&MacEngine::showingSetPlanChanged, &MacEngine::showingLibraryChanged,
                       &MacEngine::showingMidiChanged, &MacEngine::showingLinkChanged,
                       &MacEngine::showingFeedbackChanged, &MacEngine::setPlanCanUndoChanged,
                       &MacEngine::setPlanCanRedoChanged, &MacEngine::setPlanUsbDirtyChanged}) {
    connect(&engine_, changed, this, &MacSetPlanCommands::refresh);
  }
  // No signal has come yet, so this first call sets the save label and the enabled states.
  refresh();
}

bool MacSetPlanCommands::isBlocked(const MacEngine& engine, MacTimelineStore& store) {
  if (!engine.showingSetPlan()) return true;
  if (engine.showingLibrary() || engine.showingMidi() || engine.showingLink() ||
      engine.showingFeedback()) {
    return true;
  }
  if (store.active()) return true;
  return store.busy();
}

void MacSetPlanCommands::refresh() {
  const bool blocked = isBlocked(engine_, store_);
  // This flag decides whose undo and redo state counts: the engine's for playlist groups,
  // otherwise the store's.
  const bool groups = store_.legacyGroups();
  const bool canUndo = groups ? engine_.setPlanCanUndo() : store_.canUndo();
  const bool canRedo = groups ? engine_.setPlanCanRedo() : store_.canRedo();
  undo_->setEnabled(!blocked && canUndo);
  redo_->setEnabled(!blocked && canRedo);
  save_->setText(groups ? QStringLiteral("Save Playlist Groups to USB")
                        : QStringLiteral("Save ZEL Set…"));
  // Only playlist groups need unsaved changes to be saved: with groups on and setPlanUsbDirty()
  // false the action is off, while a ZEL set can be saved whenever nothing blocks.
  save_->setEnabled(!blocked && !(groups && !engine_.setPlanUsbDirty()));
  open_->setEnabled(!blocked);
  create_->setEnabled(!blocked);
}

void MacSetPlanCommands::saveChosen() {
  if (store_.legacyGroups()) {
    engine_.savePlaylistGroupsToUsb();
  } else {
    store_.save(false);
  }
}

void MacSetPlanCommands::createChosen() {
  store_.newSet();
  store_.setLegacyGroups(false);
}

}  // namespace zel
