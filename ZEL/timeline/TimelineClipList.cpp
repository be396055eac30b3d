/*
 * Turns the store's document into sorted text lines and shows each as a list row with a custom
 * widget. Document changes go through rebuild, which compares the new lines with the last ones
 * before it touches any row. Selection runs both ways: showSelection copies the store's choice to
 * the list with signals blocked, and choose writes the user's choice back. Rows carry the clip id
 * as item data, and that id links a row to the store.
 */
#include "ZEL/timeline/TimelineClipList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <algorithm>

#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"

namespace zel {
namespace {

constexpr int kClipIdRole = Qt::UserRole;
constexpr int kSymbolSize = 14;

QWidget* lineView(const ClipListLine& line, QWidget* parent) {
  auto* view = new QWidget(parent);
  QFont caption = view->font();
  // Scales the inherited size, so 10 points become 8.5; the labels inherit the font from view.
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  view->setFont(caption);
  auto* row = new QHBoxLayout(view);
  row->setContentsMargins(6, 2, 6, 2);
  const bool video = line.kind == SetDocumentModel::Kind::video;
  auto* symbol = new QLabel(view);
  symbol->setPixmap(timelineSymbolIcon(video ? TimelineSymbol::Film : TimelineSymbol::Waveform,
                                       video ? kTimelinePurple : kTimelineCyan)
                        .pixmap(kSymbolSize, kSymbolSize));
  auto* title = new QLabel(line.title, view);
  auto* lane = new QLabel(line.laneName, view);
  auto* times = new QLabel(line.times, view);
  times->setObjectName(QStringLiteral("times"));
  row->addWidget(symbol);
  row->addWidget(title);
  row->addStretch(1);
  row->addWidget(lane);
  row->addWidget(times);
  return view;
}

}  // namespace

QList<ClipListLine> clipListLines(const SetDocumentModel& document) {
  QList<SetDocumentModel::Clip> clips = document.clips;
  std::stable_sort(clips.begin(), clips.end(),
                   [](const auto& a, const auto& b) { return a.startBeat < b.startBeat; });
  QList<ClipListLine> lines;
  // At 120 BPM a beat lasts 0.5 seconds, so a clip from beat 32 with a length of 16 beats runs
  // from 16 to 24 seconds.
  const double secondsPerBeat = 60 / document.baseBpm;
  for (const SetDocumentModel::Clip& clip : clips) {
    const SetDocumentModel::Media* media = document.mediaFor(clip);
    if (media == nullptr) continue;
    // A clip whose lane id matches no lane still gets its line, with an empty lane name.
    const auto lane =
        std::find_if(document.lanes.begin(), document.lanes.end(),
                     [&](const auto& candidate) { return candidate.id == clip.laneId; });
    const double endBeat = clip.startBeat + document.clipLengthBeats(clip).first;
    lines.append(
        {clip.id, media->kind, media->title, lane == document.lanes.end() ? QString() : lane->name,
         TimelineWorkspace::timeText(clip.startBeat * secondsPerBeat) + QStringLiteral("  →  ") +
             TimelineWorkspace::timeText(endBeat * secondsPerBeat)});
  }
  return lines;
}

TimelineClipList::TimelineClipList(TimelineStore& store, QWidget* parent)
    : QListWidget(parent), store_(store) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAccessibleName(QStringLiteral("Clip list"));
  connect(&store_, &TimelineStore::documentChanged, this, &TimelineClipList::rebuild);
  connect(&store_, &TimelineStore::selectionChanged, this, &TimelineClipList::showSelection);
  connect(&store_, &TimelineStore::setCheckClipRevealChanged, this,
          &TimelineClipList::revealSelection);
  connect(this, &QListWidget::itemSelectionChanged, this, &TimelineClipList::choose);
  rebuild();
}

QString TimelineClipList::clipIdAt(int row) const {
  const QListWidgetItem* line = item(row);
  return line ? line->data(kClipIdRole).toString() : QString();
}

// Drags publish a new document on every move; lines are rebuilt only when
// what they show has changed.
void TimelineClipList::rebuild() {
  QList<ClipListLine> lines = clipListLines(store_.document());
  if (lines == lines_ && count() == lines.size()) return;
  lines_ = std::move(lines);
  // Stays in force through showSelection below, so emptying and refilling the list never reaches
  // choose.
  const QSignalBlocker quiet(this);
  clear();
  for (const ClipListLine& line : lines_) {
    auto* entry = new QListWidgetItem(this);
    entry->setData(kClipIdRole, line.clipId);
    QWidget* view = lineView(line, this);
    // The item has no text of its own, so the row takes its height from the widget.
    entry->setSizeHint(view->sizeHint());
    setItemWidget(entry, view);
  }
  showSelection();
}

QListWidgetItem* TimelineClipList::itemFor(const QString& clipId) const {
  for (int row = 0; row < count(); ++row) {
    if (item(row)->data(kClipIdRole).toString() == clipId) return item(row);
  }
  return nullptr;
}

void TimelineClipList::showSelection() {
  const auto& selected = store_.selection();
  QListWidgetItem* line = selected ? itemFor(*selected) : nullptr;
  // Nothing to do when the right row is already current and selected, or when neither side has
  // one.
  if (line == currentItem() && (line == nullptr || line->isSelected())) return;
  // Without the block, clearSelection and setSelected would call choose while the list is half
  // updated.
  const QSignalBlocker quiet(this);
  clearSelection();
  if (line != nullptr) {
    setCurrentItem(line);
    line->setSelected(true);
  }
}

// Choosing a line selects its clip; the lane selection stays as it is.
void TimelineClipList::choose() {
  const QList<QListWidgetItem*> chosen = selectedItems();
  // Clearing the list's selection leaves the store's selection as it was.
  if (chosen.isEmpty()) return;
  const QString id = chosen.first()->data(kClipIdRole).toString();
  // The comparison ends the round trip: an id that the store already holds is not set again.
  if (store_.selection() != id) store_.setSelection(id);
}

void TimelineClipList::revealSelection() {
  const auto& selected = store_.selection();
  if (!selected) return;
  // A selected clip can lack a line, for instance when its media is gone; the list then stays
  // where it is.
  if (QListWidgetItem* line = itemFor(*selected))
    scrollToItem(line, QAbstractItemView::PositionAtCenter);
}

void TimelineClipList::showEvent(QShowEvent* event) {
  QListWidget::showEvent(event);
  revealSelection();
}

}  // namespace zel
