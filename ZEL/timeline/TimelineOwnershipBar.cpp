/*
 * Builds the bar that shows the state of an automatic set and offers Stop and Take Over. Clicks go
 * to the store, and the bar changes only when the store's signals come back, so it keeps no run
 * state of its own. The run flags feed the word, while the active flag alone decides whether the
 * bar is visible. The stop and pause helpers are free functions, so other controls can share them.
 */
#include "ZEL/timeline/TimelineOwnershipBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {
namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 7;
constexpr int kRowSpacing = 8;

// Expects a font sized in points, since Qt reports -1 for one sized in pixels. A 20 point font
// becomes 17.
QFont captionFont(QFont font, bool semibold) {
  font.setPointSizeF(font.pointSizeF() * 0.85);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// The flags may overlap, so the order decides: a set that is both paused and buffering reads
// "paused".
QString ownershipStateWord(bool stopping, bool paused, bool buffering) {
  if (stopping) return QStringLiteral("stopping");
  if (paused) return QStringLiteral("paused");
  if (buffering) return QStringLiteral("buffering");
  return QStringLiteral("playing");
}

// The refresh must follow the bridge call, or the store would still mirror the run as it was
// before the request.
void stopAutomaticSet(TimelineStore& store) {
  store.bridge().stopNativeSet();
  store.refreshNativeRun();
}

void pauseAutomaticSet(TimelineStore& store) {
  store.bridge().pauseNativeSet();
  store.refreshNativeRun();
}

TimelineOwnershipBar::TimelineOwnershipBar(TimelineStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  row->setSpacing(kRowSpacing);  // a nested row takes the column's 0 otherwise
  state_ = new QLabel(this);
  state_->setFont(captionFont(font(), true));
  // The palette is copied, changed in one role and set back, which leaves the label's other
  // colours alone.
  QPalette cyan = state_->palette();
  cyan.setColor(QPalette::WindowText, kTimelineCyan);
  state_->setPalette(cyan);
  auto* owns = new QLabel(QStringLiteral("Timeline owns live controls."), this);
  owns->setFont(captionFont(font(), false));
  owns->setForegroundRole(QPalette::PlaceholderText);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  takeOver_ = new QPushButton(QStringLiteral("Take Over"), this);
  for (QPushButton* button : {stop_, takeOver_}) button->setAccessibleName(button->text());
  row->addWidget(state_);
  row->addWidget(owns);
  row->addStretch(1);
  row->addWidget(stop_);
  row->addWidget(takeOver_);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  connect(stop_, &QPushButton::clicked, this, [this] { stopAutomaticSet(store_); });
  connect(takeOver_, &QPushButton::clicked, this, [this] { store_.takeOver(); });
  connect(&store_, &TimelineStore::activeChanged, this, &TimelineOwnershipBar::refreshShown);
  // One slot serves all three flags, because each can change which word wins.
  for (auto changed : {&TimelineStore::stoppingChanged, &TimelineStore::pausedChanged,
                       &TimelineStore::bufferingChanged}) {
    connect(&store_, changed, this, &TimelineOwnershipBar::refreshWord);
  }
  // Signals tell only of later changes, so the state at construction has to be read here, once the
  // label exists.
  refreshWord();
  refreshShown();
}

void TimelineOwnershipBar::refreshShown() {
  setVisible(store_.active());
}

// The flags change a few times per run, so the label is only touched then.
void TimelineOwnershipBar::refreshWord() {
  state_->setText(QStringLiteral("Automatic Set · ") +
                  ownershipStateWord(store_.stopping(), store_.paused(), store_.buffering()));
}

void registerOwnershipBar() {
  // The bar keeps a reference to the engine's store, so the engine must outlive it; the parent
  // owns the widget.
  registerPanel(Panel::OwnershipBar, [](EngineModel& engine, QWidget* parent) -> QWidget* {
    return new TimelineOwnershipBar(engine.timeline(), parent);
  });
}

}  // namespace zel
