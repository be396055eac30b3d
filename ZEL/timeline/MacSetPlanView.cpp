/*
 * Fills the set plan panel edge to edge with one timeline workspace, fed by the engine's own
 * timeline store and video output, and registers the function that builds this view for the panel.
 */
#include "ZEL/timeline/MacSetPlanView.h"

#include <QVBoxLayout>

#include "ZEL/engine/MacEngine.h"
#include "ZEL/timeline/MacTimelineWorkspace.h"
#include "ZEL/window/MacViewFactory.h"

namespace zel {

MacSetPlanView::MacSetPlanView(MacEngine& engine, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  workspace_ = new MacTimelineWorkspace(engine, engine.timeline(), engine.videoOutput(), this);
  layout->addWidget(workspace_);
}

void registerSetPlanView() {
  registerPanel(MacPanel::SetPlanWorkspace, [](MacEngine& engine, QWidget* parent) -> QWidget* {
    return new MacSetPlanView(engine, parent);
  });
}

}  // namespace zel
