#pragma once

// The first row of the mixing area while an automatic set plays: what the
// set is doing and the two ways back to live control, Stop and Take Over.
// Hidden, divider and all, while no set is active. Follows the store's run
// flags, which the engine model refreshes every frame. Main thread.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ZEL/timeline/TimelineStore.h"

namespace zel {

class EngineModel;

// The word after "Automatic Set · ": stopping > paused > buffering > playing.
QString ownershipStateWord(bool stopping, bool paused, bool buffering);
// Asks the engine to stop or pause the set, then mirrors the run at once.
void stopAutomaticSet(TimelineStore& store);
void pauseAutomaticSet(TimelineStore& store);

class TimelineOwnershipBar : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineOwnershipBar(TimelineStore& store, QWidget* parent = nullptr);

  QLabel* stateLabel() const { return state_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* takeOverButton() const { return takeOver_; }

 private:
  void refreshShown();
  void refreshWord();

  TimelineStore& store_;
  QLabel* state_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* takeOver_ = nullptr;
};

// Makes the main window place the bar over the engine model's store.
void registerOwnershipBar();

}  // namespace zel
