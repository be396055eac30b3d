/*
 * Builds the main window's content and ties the engine's life to its visibility. Below the chrome
 * row a stack shows one of three pages: the audio error, the set plan or the mix area with decks
 * and optional strips. Signals from the engine and the settings choose the page, rebuild the
 * strips, reapply the timecode setup and open or close the sheets. Showing the view starts the
 * engine before timecode is configured, and hiding it stops the engine.
 */
#include "ZEL/window/MacContentView.h"

#include <QFrame>
#include <QHideEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <functional>

#include "ZEL/window/MacChromeRow.h"
#include "ZEL/window/MacDeckGrid.h"
#include "ZEL/video/MacVideoOperatorWindowReader.h"

namespace zel {
namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  return line;
}

void clearLayout(QLayout* layout) {
  // takeAt returns null once the layout is empty, which ends the loop. Deleting an item does not
  // delete its widget, so the widget goes first, while the item can still name it.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

MacContentView::MacContentView(MacEngine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine), settings_(engine.settings()) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setAutoFillBackground(true);
  new MacVideoOperatorWindowReader(&engine_.videoOutput(), this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  chrome_ = new MacChromeRow(engine_, *this, this);
  root->addWidget(chrome_);
  root->addWidget(divider(this));

  workspace_ = new QStackedWidget(this);
  errorPage_ = new QWidget(workspace_);
  auto* errorLayout = new QVBoxLayout(errorPage_);
  errorLayout->setContentsMargins(kErrorInset, kErrorInset, kErrorInset, kErrorInset);
  errorView_ = new MacAudioErrorView(errorPage_);
  errorLayout->addWidget(errorView_);
  connect(errorView_, &MacAudioErrorView::tryAgain, this, &MacContentView::retryAudio);
  setPlanView_ = makePanel(MacPanel::SetPlanWorkspace, engine_, workspace_);
  // An empty page stands in when no set plan panel is made, so the stack has a page to switch to.
  if (setPlanView_ == nullptr) setPlanView_ = new QWidget(workspace_);
  mixArea_ = buildMixArea();
  workspace_->addWidget(errorPage_);
  workspace_->addWidget(setPlanView_);
  workspace_->addWidget(mixArea_);
  root->addWidget(workspace_, 1);

  connect(&engine_, &MacEngine::startupErrorChanged, this, &MacContentView::refreshWorkspace);
  connect(&settings_, &MacWindowSettings::workspaceChanged, this, &MacContentView::workspaceChosen);
  connect(&settings_, &MacWindowSettings::stripsChanged, this, &MacContentView::rebuildStrips);
  for (auto changed : {&MacEngine::midiFocusDeckChanged, &MacEngine::runningChanged,
                       &MacEngine::visibleDecksChanged, &MacEngine::showRoutingPendingChanged}) {
    connect(&engine_, changed, this, &MacContentView::applyTimecode);
  }
  // A device change matters here only when it changes whether the device is duplex, so other
  // changes do not configure timecode again. No device counts as not duplex.
  connect(&engine_, &MacEngine::deviceChanged, this, [this] {
    const bool duplex = engine_.device() && engine_.device()->duplex;
    if (duplex == duplex_) return;
    duplex_ = duplex;
    applyTimecode();
  });
  connect(&settings_, &MacWindowSettings::dvsOnChanged, this, &MacContentView::applyTimecode);
  bindSheet(MacSheet::Library, &MacEngine::showingLibraryChanged, &MacEngine::showingLibrary,
            &MacEngine::setShowingLibrary);
  bindSheet(MacSheet::Midi, &MacEngine::showingMidiChanged, &MacEngine::showingMidi,
            &MacEngine::setShowingMidi);
  bindSheet(MacSheet::Link, &MacEngine::showingLinkChanged, &MacEngine::showingLink,
            &MacEngine::setShowingLink);
  bindSheet(MacSheet::Feedback, &MacEngine::showingFeedbackChanged, &MacEngine::showingFeedback,
            &MacEngine::setShowingFeedback);
  // Picks the first page, since the signals connected above report later changes only.
  refreshWorkspace();
}

QWidget* MacContentView::buildMixArea() {
  auto* area = new QWidget(workspace_);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (QWidget* bar = makePanel(MacPanel::OwnershipBar, engine_, area)) layout->addWidget(bar);
  // Decks that cannot all have their least size scroll instead of clipping.
  auto* scroll = new QScrollArea(area);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  deckGrid_ = new MacDeckGrid(engine_, settings_, scroll);
  scroll->setWidget(deckGrid_);
  layout->addWidget(scroll, 1);
  stripsLayout_ = new QVBoxLayout();
  stripsLayout_->setSpacing(0);
  // The strips' layout must be inside the area before rebuildStrips runs, so that widgets added to
  // it become children of the area.
  layout->addLayout(stripsLayout_);
  rebuildStrips();
  return area;
}

// The replay strip sits above the Beat FX strip; a strip that is hidden, or
// that no part provides, takes its divider with it.
void MacContentView::rebuildStrips() {
  // Strips are thrown away and made again on a settings change, so nothing else may hold on to a
  // strip or its divider.
  clearLayout(stripsLayout_);
  const std::pair<bool, MacPanel> strips[] = {{settings_.showRec(), MacPanel::ReplayBar},
                                              {settings_.showFx(), MacPanel::FxBar}};
  for (const auto& [shown, panel] : strips) {
    if (!shown) continue;
    // The first run comes from buildMixArea, before mixArea_ is assigned, hence the fallback
    // parent. Adding the strip to the layout then moves it to the right one.
    QWidget* strip = makePanel(panel, engine_, mixArea_ ? mixArea_ : workspace_);
    if (strip == nullptr) continue;
    stripsLayout_->addWidget(divider(strip->parentWidget()));
    stripsLayout_->addWidget(strip);
  }
}

void MacContentView::refreshWorkspace() {
  // A startup error outranks the chosen workspace. Choosing another one meanwhile leaves the error
  // page up, and the choice shows once the error clears.
  if (const auto& error = engine_.startupError()) {
    errorView_->setError(*error);
    workspace_->setCurrentWidget(errorPage_);
  } else if (settings_.workspace() == MacWorkspace::SetPlan) {
    workspace_->setCurrentWidget(setPlanView_);
  } else {
    workspace_->setCurrentWidget(mixArea_);
  }
}

void MacContentView::workspaceChosen() {
  const bool setPlan = settings_.workspace() == MacWorkspace::SetPlan;
  engine_.setShowingSetPlan(setPlan);
  // The set plan and the library sheet are not shown together: this lowers the flag that bindSheet
  // watches for that sheet.
  if (setPlan) engine_.setShowingLibrary(false);
  refreshWorkspace();
}

void MacContentView::applyTimecode() {
  // Keeps the deck within the visible ones: with 2 visible, focus 3 becomes deck 1 and a negative
  // focus becomes 0. With none visible the limit is still 0, so the index is not negative.
  const int64_t lastVisible = std::max<int64_t>(engine_.visibleDecks() - 1, 0);
  const int64_t deck = std::min(std::max<int64_t>(engine_.midiFocusDeck(), 0), lastVisible);
  engine_.configureTimecode(settings_.dvsOn(), deck);
}

void MacContentView::retryAudio() {
  // Same order as in showEvent: start first, then configure timecode.
  engine_.start();
  applyTimecode();
}

void MacContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimised window. They
  // must not start the engine again, just as hideEvent ignores them so that minimising does not
  // stop the audio.
  if (event->spontaneous()) return;
  engine_.start();
  applyTimecode();
  // workspaceChosen runs only on a change, so the engine is told of the workspace already set
  // here.
  engine_.setShowingSetPlan(settings_.workspace() == MacWorkspace::SetPlan);
}

void MacContentView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  engine_.stop();
}

// Each sheet is built afresh when its flag is raised; closing it lowers the
// flag through the same setter. A sheet no part provides cannot open.
void MacContentView::bindSheet(MacSheet sheet, void (MacEngine::*changed)(),
                               bool (MacEngine::*showingFlag)() const,
                               void (MacEngine::*setShowingFlag)(bool)) {
  // Binding the getter and setter to the engine lets one handler serve every sheet. The bound
  // address requires the engine to outlive these connections.
  const std::function<bool()> showing = std::bind(showingFlag, &engine_);
  const std::function<void(bool)> setShowing =
      std::bind(setShowingFlag, &engine_, std::placeholders::_1);
  connect(&engine_, changed, this, [this, sheet, showing, setShowing] {
    QPointer<QDialog>& open = sheets_[size_t(sheet)];
    if (!showing()) {
      if (open) open->close();
      return;
    }
    // A flag raised again while its sheet is open does not build a second one.
    if (open) return;
    open = makeSheet(sheet, engine_, this);
    if (!open) {
      // Lowering the flag keeps it from claiming a sheet that does not exist. If that signals a
      // change, the nested call finds nothing open and returns.
      setShowing(false);
      return;
    }
    // Deletion on close also empties the QPointer, which is what lets the next raise build a new
    // sheet.
    open->setAttribute(Qt::WA_DeleteOnClose);
    connect(open, &QDialog::finished, this, [setShowing] { setShowing(false); });
    // open returns at once instead of blocking, so the result arrives through finished, which must
    // be connected beforehand.
    open->open();
  });
}

}  // namespace zel
