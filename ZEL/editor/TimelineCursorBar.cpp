/*
 * Connects a row of cursor controls to the workspace and its store. The controls move the store's
 * cursor or ask the workspace to play, and none of them updates the row itself. Changes return
 * through the store's signals to refresh(), which sets the field's value and decides which
 * controls are enabled.
 */
#include "ZEL/editor/TimelineCursorBar.h"

#include <QHBoxLayout>

#include "ZEL/editor/NumberField.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"

namespace zel {
namespace {

constexpr int kCursorFieldWidth = 75;
constexpr int kRowSpacing = 10;

}  // namespace

TimelineCursorBar::TimelineCursorBar(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      cursor_(new NumberField(
          QStringLiteral("Cursor · sec"), 0, kCursorFieldWidth,
          [this](double seconds) { setCursorSeconds(seconds); }, this)),
      toStart_(new QToolButton(this)),
      toClip_(new QPushButton(QStringLiteral("To clip"), this)),
      playFromHere_(new QPushButton(QStringLiteral("Play from here"), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRowSpacing);
  toStart_->setIcon(
      timelineSymbolIcon(TimelineSymbol::ToStart, palette().color(QPalette::ButtonText)));
  toStart_->setToolTip(QStringLiteral("Move cursor to start"));
  toStart_->setAccessibleName(QStringLiteral("Move cursor to start"));
  toClip_->setToolTip(QStringLiteral("Move cursor to the selected clip's start"));
  playFromHere_->setToolTip(QStringLiteral(
      "Start automatic audio and video at the cursor. Select Automatic audio first."));
  row->addWidget(cursor_);
  row->addWidget(toStart_);
  row->addWidget(toClip_);
  row->addStretch(1);
  row->addWidget(playFromHere_);

  TimelineStore& store = workspace_.store();
  connect(toStart_, &QToolButton::clicked, this, [&store] { store.setCursor(0, 0); });
  connect(toClip_, &QPushButton::clicked, this, &TimelineCursorBar::moveCursorToSelectedClip);
  connect(playFromHere_, &QPushButton::clicked, this, &TimelineCursorBar::requestPlayFromCursor);
  // What refresh() reads depends on several parts of the store, so all these signals lead to the
  // same full update.
  for (auto changed : {&TimelineStore::documentChanged, &TimelineStore::cursorBeatChanged,
                       &TimelineStore::selectionChanged, &TimelineStore::activeChanged,
                       &TimelineStore::busyChanged, &TimelineStore::calibrationSessionChanged}) {
    connect(&store, changed, this, &TimelineCursorBar::refresh);
  }
  // Sets the first state, before any signal has arrived.
  refresh();
}

// Typed times are never snapped; the store clamps them into the set.
void TimelineCursorBar::setCursorSeconds(double seconds) {
  TimelineStore& store = workspace_.store();
  // The store's cursor is in beats, so 30 seconds at 120 BPM become 60. The tempo is read at the
  // time of entry.
  store.setCursor(seconds * store.document().baseBpm / 60.0, 0);
}

// Leaves the cursor where it is if nothing is selected or the selected id matches no clip.
void TimelineCursorBar::moveCursorToSelectedClip() {
  TimelineStore& store = workspace_.store();
  const std::optional<QString> selection = store.selection();
  if (!selection) return;
  for (const SetDocumentModel::Clip& clip : store.document().clips) {
    if (clip.id == *selection) {
      // startBeat is already in beats and needs no conversion.
      store.setCursor(clip.startBeat, 0);
      return;
    }
  }
}

void TimelineCursorBar::requestPlayFromCursor() {
  // This only asks the workspace; playback does not start in this class.
  workspace_.requestPlay(true);
}

void TimelineCursorBar::refresh() {
  const TimelineStore& store = workspace_.store();
  const bool canEdit = workspace_.canEdit();
  cursor_->setValue(store.cursorSeconds());
  cursor_->setEnabled(canEdit);
  toStart_->setEnabled(canEdit);
  // Needs a selection as well as permission to edit, since the jump would otherwise have no
  // target.
  toClip_->setEnabled(canEdit && store.selection().has_value());
  // Does not depend on canEdit: the store has to allow playing from the cursor and the set has to
  // be in automatic mode. A mode change reaches this through documentChanged.
  playFromHere_->setEnabled(store.canPlayFromCursor() &&
                            store.document().playbackMode == SetDocumentModel::Mode::automatic);
}

}  // namespace zel
