/*
 * Lays out the editor's status row and keeps each item in step with the store and the video
 * output. The constructor builds the widgets first, then connects the signals, then runs the
 * refreshes once to show the present state. Each refresh reads current values from the store
 * instead of signal arguments, so it can be called at any time and in any order after the row is
 * built. Run changes also refresh the position text and the repair button, which depend on the
 * same flags.
 */
#include "ZEL/timeline/TimelineStatusBar.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/timeline/TimelineOwnershipBar.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/video/VideoOutput.h"

namespace zel {
namespace {

constexpr int kActivityWidth = 48;

QFont smallFont(QFont font, double scale, bool semibold = false) {
  font.setPointSizeF(font.pointSizeF() * scale);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

constexpr double kCaption = 0.85;
constexpr double kCaption2 = 0.78;

// Sets both text roles, so the same helper works for labels, which draw with WindowText, and
// buttons, which draw with ButtonText.
void colour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

// Setting a label's text relayouts it, so an equal text is not set again.
void setTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

}  // namespace

// Where flags overlap, the first match wins: stopping, then paused, then buffering.
QString automaticStateText(bool stopping, bool paused, bool buffering, double positionSeconds) {
  const char* word = stopping ? "STOPPING" : paused ? "PAUSED" : buffering ? "BUFFERING" : "AUTO";
  return QLatin1String(word) + QStringLiteral("  ") + TimelineWorkspace::timeText(positionSeconds);
}

// The store's text is always entry 0, even when empty, so `refreshStatus` can take entry 1 as the
// video's. With "Ready" and "No display" there are two lines; with "No display: retrying" and "No
// display" only the first remains, as it already says both.
QStringList timelineStatusLines(const QString& storeStatus, const QString& videoStatus) {
  QStringList lines{storeStatus};
  if (!videoStatus.isEmpty() && !storeStatus.startsWith(videoStatus)) lines.append(videoStatus);
  return lines;
}

TimelineStatusBar::TimelineStatusBar(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace), store_(workspace.store()) {
  // Must come before the connections and refreshes, which use the widgets it creates.
  buildRow();
  const auto on = [this](auto signal, void (TimelineStatusBar::*refresh)()) {
    connect(&store_, signal, this, refresh);
  };
  // `refreshRun` reads all of these values, so any one of them changing runs the whole of it.
  for (auto changed :
       {&TimelineStore::busyChanged, &TimelineStore::activeChanged, &TimelineStore::pausedChanged,
        &TimelineStore::stoppingChanged, &TimelineStore::bufferingChanged,
        &TimelineStore::calibrationSessionChanged}) {
    on(changed, &TimelineStatusBar::refreshRun);
  }
  on(&TimelineStore::positionSecondsChanged, &TimelineStatusBar::refreshPosition);
  on(&TimelineStore::videoLateLaneIdChanged, &TimelineStatusBar::refreshLateVideo);
  on(&TimelineStore::statusChanged, &TimelineStatusBar::refreshStatus);
  on(&TimelineStore::documentChanged, &TimelineStatusBar::refreshDocument);
  on(&TimelineStore::missingMediaChanged, &TimelineStatusBar::refreshMissing);
  // The status lines join two sources, so a change in the video output has to rebuild them too.
  connect(&workspace_.video(), &VideoOutput::changed, this, &TimelineStatusBar::refreshStatus);

  connect(pause_, &QPushButton::clicked, this, &TimelineStatusBar::togglePause);
  connect(stop_, &QPushButton::clicked, this, [this] { stopAutomaticSet(store_); });
  connect(takeOver_, &QPushButton::clicked, this, [this] { store_.takeOver(); });
  connect(repair_, &QPushButton::clicked, this, [this] { store_.openMediaRepair(std::nullopt); });
  // `refreshRun` also covers the position and the missing media, so those two need no call of
  // their own here.
  refreshRun();
  refreshLateVideo();
  refreshStatus();
  refreshDocument();
}

void TimelineStatusBar::buildRow() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  activity_ = new QProgressBar(this);
  // A range of 0 to 0 makes Qt show a moving busy indicator instead of a percentage.
  activity_->setRange(0, 0);
  activity_->setTextVisible(false);
  activity_->setFixedWidth(kActivityWidth);
  activity_->setAccessibleName(QStringLiteral("Working"));

  // The state label and its three buttons share one container, so `refreshRun` can show or hide
  // them in one call.
  runControls_ = new QWidget(this);
  auto* run = new QHBoxLayout(runControls_);
  run->setContentsMargins(0, 0, 0, 0);
  state_ = new QLabel(runControls_);
  // With fixed-width digits the text does not shift sideways as the position counts up.
  QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  monospaced.setPointSizeF(font().pointSizeF() * kCaption);
  state_->setFont(monospaced);
  colour(state_, kTimelineCyan);
  pause_ = new QPushButton(QStringLiteral("Pause"), runControls_);
  stop_ = new QPushButton(QStringLiteral("Stop"), runControls_);
  takeOver_ = new QPushButton(QStringLiteral("Take Over"), runControls_);
  for (QWidget* item : std::initializer_list<QWidget*>{state_, pause_, stop_, takeOver_})
    run->addWidget(item);

  lateVideo_ = new QLabel(this);
  lateVideo_->setFont(smallFont(font(), kCaption2, true));
  colour(lateVideo_, kTimelineOrange);
  lateVideo_->setToolTip(QStringLiteral(
      "This lane's clip is due but its decoder is not ready. Audio never waits for video; the "
      "picture joins in sync when the first frame lands."));

  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  status_ = new QLabel(this);
  videoStatus_ = new QLabel(this);
  for (QLabel* line : {status_, videoStatus_}) {
    line->setFont(smallFont(font(), kCaption));
    line->setWordWrap(true);
    // Caps each status at two lines of its own font, so a long message cannot make the row grow.
    // It has to follow `setFont`, or the height would come from the old font.
    line->setMaximumHeight(2 * line->fontMetrics().lineSpacing());
    lines->addWidget(line);
  }
  status_->setForegroundRole(QPalette::PlaceholderText);
  colour(videoStatus_, kTimelineOrange);

  beyondEnd_ = new QLabel(QStringLiteral("Clips beyond set end"), this);
  beyondEnd_->setFont(smallFont(font(), kCaption2));
  colour(beyondEnd_, kTimelineOrange);
  beyondEnd_->setToolTip(QStringLiteral(
      "Out-of-range clips remain editable, but automatic audio stops at the chosen set length."));
  // Created without text; `refreshMissing` fills in the count.
  repair_ = new QPushButton(this);
  repair_->setFont(smallFont(font(), kCaption2));
  colour(repair_, kTimelineOrange);

  for (QPushButton* button : {pause_, stop_, takeOver_, repair_}) button->setFlat(true);
  row->addWidget(activity_);
  row->addWidget(runControls_);
  row->addWidget(lateVideo_);
  // The stretch of 1 gives the status lines the spare width and pushes the warnings after them to
  // the far end.
  row->addLayout(lines, 1);
  row->addStretch(0);
  row->addWidget(beyondEnd_);
  row->addWidget(repair_);
}

// Branches on the same flag that names the button, so a click does what the label says. Resuming
// goes through the engine, while pausing uses the helper that also refreshes the store's run
// flags.
void TimelineStatusBar::togglePause() {
  if (store_.paused()) {
    workspace_.engine().startAutomaticPlayback(false);
  } else {
    pauseAutomaticSet(store_);
  }
}

void TimelineStatusBar::refreshRun() {
  // Buffering counts as activity even when no job has marked the store busy.
  activity_->setVisible(store_.busy() || store_.buffering());
  runControls_->setVisible(store_.active());
  const QString pause = store_.paused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
  if (pause_->text() != pause) pause_->setText(pause);
  // A set that is already stopping can be neither paused nor resumed from here.
  pause_->setEnabled(!store_.stopping());
  // The state word is part of the position text, and a pause can change it while the position
  // stands still.
  refreshPosition();
  refreshMissing();
}

void TimelineStatusBar::refreshPosition() {
  // The label is hidden without an active set, so formatting is skipped; `refreshRun` fills it in
  // when a set becomes active.
  if (!store_.active()) return;
  setTextIfChanged(state_, automaticStateText(store_.stopping(), store_.paused(),
                                              store_.buffering(), store_.positionSeconds()));
}

void TimelineStatusBar::refreshLateVideo() {
  const auto& lane = store_.videoLateLaneId();
  // Without a late lane the old text stays in the hidden label and is replaced before it is shown
  // for another lane.
  lateVideo_->setVisible(lane.has_value());
  if (lane)
    setTextIfChanged(lateVideo_, QStringLiteral("VIDEO LATE · ") + store_.videoLaneName(*lane));
}

void TimelineStatusBar::refreshStatus() {
  const QStringList lines = timelineStatusLines(store_.status(), workspace_.video().status());
  setTextIfChanged(status_, lines.value(0));
  videoStatus_->setVisible(lines.size() > 1);
  if (lines.size() > 1) setTextIfChanged(videoStatus_, lines[1]);
}

void TimelineStatusBar::refreshDocument() {
  const SetDocumentModel& document = store_.document();
  // Clips are measured in beats and the set in seconds, so the length is converted: 120 BPM for
  // 3600 s is 7200 beats. A clip ending exactly at 7200 still fits; only a later end shows the
  // warning.
  const double lengthBeats = document.baseBpm * document.durationSeconds / 60;
  beyondEnd_->setVisible(document.contentEndBeat() > lengthBeats);
}

void TimelineStatusBar::refreshMissing() {
  const qsizetype missing = store_.missingMedia().size();
  repair_->setVisible(missing > 0);
  repair_->setText(QStringLiteral("Repair %1 missing…").arg(missing));
  // Repair waits until no set is active, no job is running and no calibration is open.
  // `refreshRun` calls this method because those flags change apart from the missing list.
  repair_->setEnabled(!store_.active() && !store_.busy() && !store_.calibrationSession());
}

}  // namespace zel
