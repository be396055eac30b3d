/*
 * The constructor builds the error page, the set planning page and the mix area once, and later
 * changes only pick which page the stack shows or rebuild the strips below the decks. Signals from
 * the engine model and the window settings lead to handlers that read the current state afresh, so
 * the signals carry no values. Showing the view starts audio and then hands over the timecode
 * setting; hiding it stops audio. The sheets follow a second path, in which a flag in the engine
 * model opens or closes a dialog and the finished dialog lowers the flag.
 */
#include "ZEL/window/ContentView.h"

#include <QFrame>
#include <QHideEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <functional>

#include "ZEL/video/VideoOperatorWindowReader.h"
#include "ZEL/window/ChromeRow.h"
#include "ZEL/window/DeckGrid.h"

namespace zel {
namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

// A layout item does not own its widget, so both are deleted, and taking index 0 until null
// empties the layout. For an item that holds no widget the first delete gets null and does
// nothing.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

ContentView::ContentView(EngineModel& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), settings_(engine.settings()) {
  setAutoFillBackground(true);
  new VideoOperatorWindowReader(&engine_.videoOutput(), this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  chrome_ = new ChromeRow(engine_, *this, this);
  root->addWidget(chrome_);
  root->addWidget(divider(this));

  workspace_ = new QStackedWidget(this);
  errorPage_ = new QWidget(workspace_);
  auto* errorLayout = new QVBoxLayout(errorPage_);
  errorLayout->setContentsMargins(kErrorInset, kErrorInset, kErrorInset, kErrorInset);
  errorView_ = new AudioErrorView(errorPage_);
  errorLayout->addWidget(errorView_);
  connect(errorView_, &AudioErrorView::tryAgain, this, &ContentView::retryAudio);
  // Without a panel an empty widget takes the page's place, so refreshWorkspace has a page to
  // switch to.
  setPlanView_ = makePanel(Panel::SetPlanWorkspace, engine_, workspace_);
  if (setPlanView_ == nullptr) setPlanView_ = new QWidget(workspace_);
  // mixArea_ is still null while this call runs, and rebuildStrips, which it calls, allows for
  // that.
  mixArea_ = buildMixArea();
  workspace_->addWidget(errorPage_);
  workspace_->addWidget(setPlanView_);
  workspace_->addWidget(mixArea_);
  root->addWidget(workspace_, 1);

  connect(&engine_, &EngineModel::startupErrorChanged, this, &ContentView::refreshWorkspace);
  connect(&settings_, &WindowSettings::workspaceChanged, this, &ContentView::workspaceChosen);
  connect(&settings_, &WindowSettings::stripsChanged, this, &ContentView::rebuildStrips);
  for (auto changed :
       {&EngineModel::midiFocusDeckChanged, &EngineModel::runningChanged,
        &EngineModel::visibleDecksChanged, &EngineModel::showRoutingPendingChanged}) {
    connect(&engine_, changed, this, &ContentView::applyTimecode);
  }
  // Of the device's changes just a flip of duplex matters to the timecode input. With no device
  // duplex counts as false, which is also the starting value, so a first duplex device passes the
  // check.
  connect(&engine_, &EngineModel::deviceChanged, this, [this] {
    const bool duplex = engine_.device() && engine_.device()->duplex;
    if (duplex == duplex_) return;
    duplex_ = duplex;
    applyTimecode();
  });
  connect(&settings_, &WindowSettings::dvsOnChanged, this, &ContentView::applyTimecode);
  bindSheet(SheetKind::Library, &EngineModel::showingLibraryChanged, &EngineModel::showingLibrary,
            &EngineModel::setShowingLibrary);
  bindSheet(SheetKind::Midi, &EngineModel::showingMidiChanged, &EngineModel::showingMidi,
            &EngineModel::setShowingMidi);
  bindSheet(SheetKind::Link, &EngineModel::showingLinkChanged, &EngineModel::showingLink,
            &EngineModel::setShowingLink);
  bindSheet(SheetKind::Feedback, &EngineModel::showingFeedbackChanged,
            &EngineModel::showingFeedback, &EngineModel::setShowingFeedback);
  // The stack shows its first page, the error page, until this picks the right one.
  refreshWorkspace();
}

QSize ContentView::minimumSizeHint() const {
  return QWidget::minimumSizeHint().expandedTo(QSize(kMinimumWidth, kMinimumHeight));
}

QWidget* ContentView::buildMixArea() {
  auto* area = new QWidget(workspace_);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (QWidget* bar = makePanel(Panel::OwnershipBar, engine_, area)) layout->addWidget(bar);
  // Decks that cannot all have their least size scroll instead of clipping.
  auto* scroll = new QScrollArea(area);
  scroll->setFrameShape(QFrame::NoFrame);
  // The grid fills the viewport while there is room, and scroll bars appear when the viewport is
  // below the grid's least size.
  scroll->setWidgetResizable(true);
  deckGrid_ = new DeckGrid(engine_, settings_, scroll);
  scroll->setWidget(deckGrid_);
  layout->addWidget(scroll, 1);
  stripsLayout_ = new QVBoxLayout();
  stripsLayout_->setSpacing(0);
  layout->addLayout(stripsLayout_);
  rebuildStrips();
  return area;
}

// The replay strip sits above the Beat FX strip; a strip that is hidden, or
// that no part provides, takes its divider with it.
void ContentView::rebuildStrips() {
  // Both strips are built again on any change, which keeps their order without tracking which one
  // was there.
  clearLayout(stripsLayout_);
  const std::pair<bool, Panel> strips[] = {{settings_.showRec(), Panel::ReplayBar},
                                           {settings_.showFx(), Panel::FxBar}};
  for (const auto& [shown, panel] : strips) {
    if (!shown) continue;
    // During construction the strip starts under workspace_, and adding it to the layout, which
    // already belongs to the mix area, moves it there.
    QWidget* strip = makePanel(panel, engine_, mixArea_ ? mixArea_ : workspace_);
    if (strip == nullptr) continue;
    stripsLayout_->addWidget(divider(strip->parentWidget()));
    stripsLayout_->addWidget(strip);
  }
}

// A startup error wins over the chosen workspace, which stays in the settings and shows again once
// the error is gone.
void ContentView::refreshWorkspace() {
  if (const auto& error = engine_.startupError()) {
    errorView_->setError(*error, engine_.audioStopped());
    workspace_->setCurrentWidget(errorPage_);
  } else if (settings_.workspace() == Workspace::SetPlan) {
    workspace_->setCurrentWidget(setPlanView_);
  } else {
    workspace_->setCurrentWidget(mixArea_);
  }
}

void ContentView::workspaceChosen() {
  const bool setPlan = settings_.workspace() == Workspace::SetPlan;
  engine_.setShowingSetPlan(setPlan);
  if (setPlan) engine_.setShowingLibrary(false);
  refreshWorkspace();
}

void ContentView::applyTimecode() {
  // The focus deck is clamped to the visible ones: focus 6 with 4 visible decks gives 3, focus -1
  // gives 0, and no visible decks also gives 0.
  const int64_t lastVisible = std::max<int64_t>(engine_.visibleDecks() - 1, 0);
  const int64_t deck = std::min(std::max<int64_t>(engine_.midiFocusDeck(), 0), lastVisible);
  engine_.configureTimecode(settings_.dvsOn(), deck);
}

void ContentView::retryAudio() {
  engine_.start();
  applyTimecode();
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored, and must not start audio again. hideEvent makes the same check so that minimising
  // does not stop it.
  if (event->spontaneous()) return;
  engine_.start();
  applyTimecode();
  engine_.setShowingSetPlan(settings_.workspace() == Workspace::SetPlan);
}

void ContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  engine_.stop();
}

// Each sheet is built afresh when its flag is raised; closing it lowers the
// flag through the same setter. A sheet no part provides cannot open.
void ContentView::bindSheet(SheetKind sheet, void (EngineModel::*changed)(),
                            bool (EngineModel::*showingFlag)() const,
                            void (EngineModel::*setShowingFlag)(bool)) {
  const std::function<bool()> showing = std::bind(showingFlag, &engine_);
  const std::function<void(bool)> setShowing =
      std::bind(setShowingFlag, &engine_, std::placeholders::_1);
  connect(&engine_, changed, this, [this, sheet, showing, setShowing] {
    // The QPointer turns null when the dialog is deleted, so a null entry means the sheet can be
    // built. The enum's value is the index and must stay below the array's size.
    QPointer<QDialog>& open = sheets_[size_t(sheet)];
    if (!showing()) {
      if (open) open->close();
      return;
    }
    if (open) return;
    open = makeSheet(sheet, engine_, this);
    if (!open) {
      // Lowers the flag again, so that it does not claim a sheet is showing.
      setShowing(false);
      return;
    }
    open->setAttribute(Qt::WA_DeleteOnClose);
    connect(open, &QDialog::finished, this, [setShowing] { setShowing(false); });
    // Opens window-modal and returns at once; the result comes back through finished.
    open->open();
  });
}

}  // namespace zel
