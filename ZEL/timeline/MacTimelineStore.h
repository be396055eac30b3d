#pragma once

// The owner of the open set and of the automatic set's run state, as the
// engine model, the menus and the main window use it. Main thread.

#include <QObject>
#include <QString>

#include "ZEL/engine/MacEngineBridge.h"

namespace zel {

class MacTimelineStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool legacyGroups READ legacyGroups WRITE setLegacyGroups NOTIFY changed)
  Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
  Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY changed)

 public:
  explicit MacTimelineStore(MacEngineBridge& bridge, QObject* parent = nullptr);

  MacEngineBridge& bridge() { return bridge_; }

  bool active() const { return active_; }
  bool busy() const { return busy_; }
  bool stopping() const { return stopping_; }
  bool paused() const { return paused_; }
  bool buffering() const { return buffering_; }
  double positionSeconds() const { return positionSeconds_; }
  bool legacyGroups() const { return legacyGroups_; }
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  QString status() const { return status_; }
  double cursorSeconds() const { return 0; }

  void setLegacyGroups(bool on);
  void setStatus(const QString& status);
  // The store's own jobs and the document history move these.
  void setBusy(bool busy);
  void setUndoState(bool canUndo, bool canRedo);

  // Copies the automatic set's run state from the bridge; every frame.
  void refreshNativeRun();
  // Document commands: each refuses while the store is busy (and the
  // history and open commands also while a set plays).
  void undo();
  void redo();
  void save(bool forceSaveAs);
  void openSet(bool autosaved);
  void newSet();

 signals:
  void changed();

 private:
  template <typename T>
  void publish(T& field, const T& value);
  bool documentLocked() const { return active_ || busy_; }

  MacEngineBridge& bridge_;
  bool active_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  bool paused_ = false;
  bool buffering_ = false;
  double positionSeconds_ = 0;
  bool legacyGroups_ = false;
  bool canUndo_ = false;
  bool canRedo_ = false;
  QString status_;
};

}  // namespace zel
