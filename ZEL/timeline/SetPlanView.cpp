/*
 * Fills a widget edge to edge with one timeline workspace built from the engine's store and video
 * output, and registers a factory that makes such a widget for the set planning panel.
 */
#include "ZEL/timeline/SetPlanView.h"

#include <QVBoxLayout>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {

SetPlanView::SetPlanView(EngineModel& engine, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  workspace_ = new TimelineWorkspace(engine, engine.timeline(), engine.videoOutput(), this);
  layout->addWidget(workspace_);
}

void registerSetPlanView() {
  registerPanel(Panel::SetPlanWorkspace, [](EngineModel& engine, QWidget* parent) -> QWidget* {
    return new SetPlanView(engine, parent);
  });
}

}  // namespace zel
