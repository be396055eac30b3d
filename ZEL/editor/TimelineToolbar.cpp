/*
 * Edits the view of the timeline and adds lanes to it. Each control sends the user's input to the
 * workspace or the store, and their signals bring the result back through refresh(), so a change
 * made elsewhere shows here as well. The zoom slider counts whole steps of an exponent, converted
 * one way in its handler and the other way in sliderSteps(). Whether lanes can be added is
 * refreshed separately, as it depends only on the store's run and busy state.
 */
#include "ZEL/editor/TimelineToolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <cmath>

#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr int kSnapWidth = 130;
constexpr int kSliderWidth = 110;

struct SnapChoice {
  const char* label;
  double beats;
};
// Steps in beats; 0 means no snapping and a bar is taken as four beats. refresh() finds the
// current choice by comparing these numbers exactly.
constexpr SnapChoice kSnapChoices[] = {{"Off", 0}, {"Beat", 1}, {"Bar", 4}};

int sliderSteps(double exponent) {
  return static_cast<int>(std::lround(exponent * TimelineToolbar::kSliderStepsPerOctave));
}

QLabel* symbolLabel(QWidget* parent, TimelineSymbol symbol) {
  auto* label = new QLabel(parent);
  const QColor secondary = secondaryTextColour(parent->palette());
  label->setPixmap(timelineSymbolIcon(symbol, secondary).pixmap(16, 16));
  return label;
}

}  // namespace

TimelineToolbar::TimelineToolbar(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);

  addLane_ = new QToolButton(this);
  addLane_->setText(QStringLiteral("Add Lane"));
  addLane_->setAccessibleName(QStringLiteral("Add Lane"));
  addLane_->setPopupMode(QToolButton::InstantPopup);
  addLane_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* menu = new QMenu(addLane_);
  TimelineStore& store = workspace_.store();
  menu->addAction(QStringLiteral("Audio lane"), this, [&store] { store.addLane(false); });
  menu->addAction(QStringLiteral("Video lane"), this, [&store] { store.addLane(true); });
  addLane_->setMenu(menu);

  snap_ = new QComboBox(this);
  snap_->setAccessibleName(QStringLiteral("Snap"));
  snap_->setFixedWidth(kSnapWidth);
  // The beats travel as item data, so neither the handler nor refresh() depends on the order of
  // the choices.
  for (const SnapChoice& choice : kSnapChoices)
    snap_->addItem(QLatin1String(choice.label), choice.beats);
  connect(snap_, &QComboBox::activated, this,
          [this](int index) { workspace_.setSnap(snap_->itemData(index).toDouble()); });

  zoom_ = new QSlider(Qt::Horizontal, this);
  zoom_->setAccessibleName(QStringLiteral("Zoom"));
  zoom_->setFixedWidth(kSliderWidth);
  // valueChanged also fires when code moves the slider, which is why refresh() blocks it.
  connect(zoom_, &QSlider::valueChanged, this,
          [this](int steps) { workspace_.setZoomExponent(double(steps) / kSliderStepsPerOctave); });

  fit_ = new QToolButton(this);
  fit_->setText(QStringLiteral("Fit"));
  fit_->setAccessibleName(QStringLiteral("Fit"));
  fit_->setToolTip(QStringLiteral(
      "Fit the set and overflow clips from the beginning. Follows resizing and edits until you "
      "zoom manually."));
  connect(fit_, &QToolButton::clicked, this, [this] { workspace_.fitToWindow(); });

  inspector_ = new QToolButton(this);
  inspector_->setAccessibleName(QStringLiteral("Inspector"));
  inspector_->setIcon(timelineSymbolIcon(TimelineSymbol::SidebarBottom,
                                         palette().color(QPalette::Active, QPalette::ButtonText)));
  connect(inspector_, &QToolButton::clicked, this,
          [this] { workspace_.setShowInspector(!workspace_.showInspector()); });

  row->addWidget(addLane_);
  row->addWidget(snap_);
  row->addStretch(1);
  row->addWidget(symbolLabel(this, TimelineSymbol::ZoomOut));
  row->addWidget(zoom_);
  row->addWidget(symbolLabel(this, TimelineSymbol::ZoomIn));
  row->addWidget(fit_);
  row->addWidget(inspector_);

  // Signals of one type can share a loop. The axis input depends on more than the zoom, so width,
  // document and gesture changes also lead to a new slider range.
  for (auto signal : {&TimelineWorkspace::zoomChanged, &TimelineWorkspace::snapChanged,
                      &TimelineWorkspace::showInspectorChanged,
                      &TimelineWorkspace::timelineViewportWidthChanged}) {
    connect(&workspace_, signal, this, &TimelineToolbar::refresh);
  }
  for (auto signal : {&TimelineStore::documentChanged, &TimelineStore::gestureExtentBeatsChanged}) {
    connect(&store, signal, this, &TimelineToolbar::refresh);
  }
  for (auto signal : {&TimelineStore::activeChanged, &TimelineStore::busyChanged}) {
    connect(&store, signal, this, &TimelineToolbar::refreshEnabled);
  }
  refresh();
  refreshEnabled();
}

// No manual scale means that automatic fitting is in force, and the Fit button shows this by its
// colour.
bool TimelineToolbar::fitTinted() const {
  return !workspace_.zoom().manualScale.has_value();
}

void TimelineToolbar::refresh() {
  // Without this, setRange() or setValue() could reach setZoomExponent() as if the user had
  // dragged the slider.
  const QSignalBlocker quiet(zoom_);
  const axis::SliderRange range = axis::zoomRange(workspace_.axisInput());
  // The range comes before the value, because setValue() clamps to the range in force at that
  // time.
  zoom_->setRange(sliderSteps(range.lower), sliderSteps(range.upper));
  zoom_->setValue(sliderSteps(workspace_.zoomExponent()));

  for (int index = 0; index < snap_->count(); ++index) {
    // A snap value outside the table matches nothing and leaves the selection as it was.
    if (snap_->itemData(index).toDouble() == workspace_.snap()) snap_->setCurrentIndex(index);
  }
  // Starts from the toolbar's own palette each time, so the highlight disappears once fitting
  // ends.
  QPalette tint = palette();
  if (fitTinted()) tint.setColor(QPalette::ButtonText, palette().color(QPalette::Highlight));
  fit_->setPalette(tint);
  inspector_->setToolTip(workspace_.showInspector() ? QStringLiteral("Hide clip inspector")
                                                    : QStringLiteral("Show clip inspector"));
}

void TimelineToolbar::refreshEnabled() {
  // Lanes can be added only while the set is neither running nor busy.
  addLane_->setEnabled(!workspace_.store().active() && !workspace_.store().busy());
}

}  // namespace zel
