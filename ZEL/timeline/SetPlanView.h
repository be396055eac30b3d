#pragma once

// The set planning workspace of the main window: the timeline workspace over
// the engine model's store and video output, both made on first use. Main
// thread.

#include <QWidget>

namespace zel {

class EngineModel;
class TimelineWorkspace;

class SetPlanView : public QWidget {
  Q_OBJECT

 public:
  explicit SetPlanView(EngineModel& engine, QWidget* parent = nullptr);

  TimelineWorkspace* workspace() const { return workspace_; }

 private:
  TimelineWorkspace* workspace_ = nullptr;
};

// Makes the main window show this view while its switch stands on set planning.
void registerSetPlanView();

}  // namespace zel
