/*
 * Builds the column of lane headers and keeps it in step with the store. Store signals lead to
 * refresh, which recreates the cells only when the list of lane ids differs and otherwise updates
 * them in place. Edits go the other way: typing, the remove button and a press on a cell call the
 * store, whose signals bring the result back through refresh. laneIds_, headers_ and the
 * document's lanes share one index, which holds because rebuilding comes before updating.
 */
#include "ZEL/editor/TimelineLaneHeaders.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "ZEL/editor/TimelineAxis.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr int kWidth = TimelineWorkspace::kLaneLabelWidth;
// The extra point leaves a gap below each cell, through which the divider painted by the parent
// shows. It has to equal the canvas's row pitch or headers and rows drift apart.
constexpr int kRowPitch = TimelineWorkspace::kLaneHeight + 1;

QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, QFont::Weight weight) {
  auto* label = new QLabel(text, parent);
  label->setFont(sizedFont(label->font(), 10, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondaryTextColour(palette));
  label->setPalette(palette);
  return label;
}

QWidget* makeCorner(QWidget* parent) {
  auto* corner = new QWidget(parent);
  corner->setGeometry(0, 0, kWidth, TimelineWorkspace::kRulerHeight);
  corner->setToolTip(QStringLiteral(
      "Bars count from 1 in 4/4. Elapsed set time starts at 0:00 and follows the base BPM."));
  auto* column = new QVBoxLayout(corner);
  column->setSpacing(3);
  column->addStretch(1);
  column->addWidget(secondaryLabel(QStringLiteral("BARS · 4⁄4"), corner, QFont::DemiBold));
  column->addWidget(secondaryLabel(QStringLiteral("ELAPSED TIME"), corner, QFont::Normal));
  column->addStretch(1);
  return corner;
}

// One flag per lane in document order, so a lane's index is also its index here. Audio, video,
// audio gives false, true, false.
std::vector<bool> videoKinds(const SetDocumentModel& document) {
  std::vector<bool> video;
  for (const SetDocumentModel::Lane& lane : document.lanes) {
    video.push_back(lane.kind == SetDocumentModel::Kind::video);
  }
  return video;
}

}  // namespace

TimelineLaneHeaders::TimelineLaneHeaders(TimelineStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  corner_ = makeCorner(this);
  for (auto signal : {&TimelineStore::documentChanged, &TimelineStore::selectedLaneChanged,
                      &TimelineStore::activeChanged, &TimelineStore::busyChanged,
                      &TimelineStore::videoLateLaneIdChanged}) {
    connect(&store_, signal, this, &TimelineLaneHeaders::refresh);
  }
  refresh();
}

// Comparing the ids in order catches added, removed and moved lanes. A rename leaves them equal,
// so the name field being typed in is not destroyed by the change it has just caused.
void TimelineLaneHeaders::refresh() {
  QStringList ids;
  for (const SetDocumentModel::Lane& lane : store_.document().lanes) ids.append(lane.id);
  if (ids != laneIds_) {
    laneIds_ = ids;
    rebuild();
  }
  for (size_t index = 0; index < headers_.size(); ++index) updateHeader(index);
}

void TimelineLaneHeaders::rebuild() {
  // Deleting a cell also deletes the field, labels and button inside it, so pointers kept in a
  // Header are dead from here until the list is refilled.
  for (const Header& header : headers_) delete header.cell;
  headers_.clear();
  for (qsizetype index = 0; index < laneIds_.size(); ++index) {
    Header header = makeHeader(laneIds_[index]);
    header.cell->setGeometry(0, TimelineWorkspace::kRulerHeight + int(index) * kRowPitch, kWidth,
                             TimelineWorkspace::kLaneHeight);
    // Cells created after the column is on screen would otherwise stay hidden.
    header.cell->show();
    headers_.push_back(header);
  }
  setFixedSize(kWidth, TimelineWorkspace::kRulerHeight + int(laneIds_.size()) * kRowPitch);
}

TimelineLaneHeaders::Header TimelineLaneHeaders::makeHeader(const QString& laneId) {
  Header header;
  header.cell = new QWidget(this);
  header.cell->setAutoFillBackground(true);
  header.cell->installEventFilter(this);
  auto* column = new QVBoxLayout(header.cell);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  auto* symbol = new QLabel(header.cell);
  // The Header does not keep this label, so updateHeader looks it up by this name and uses the
  // result unchecked. The two strings must stay the same.
  symbol->setObjectName(QStringLiteral("kind"));
  header.name = new QLineEdit(header.cell);
  header.name->setFrame(false);
  header.name->setPlaceholderText(QStringLiteral("Lane"));
  header.name->setAccessibleName(QStringLiteral("Lane name"));
  header.name->setFont(sizedFont(header.name->font(), 11, QFont::DemiBold));
  // The id is captured by value, which ties the cell to its lane and not to a row number.
  // textEdited fires only for the user's typing, so the setText in updateHeader does not come back
  // as a rename.
  connect(header.name, &QLineEdit::textEdited, this,
          [this, laneId](const QString& text) { store_.renameLane(laneId, text); });
  row->addWidget(symbol);
  row->addWidget(header.name, 1);
  column->addLayout(row);
  header.role = new QLabel(header.cell);
  header.role->setFont(sizedFont(header.role->font(), 10, QFont::Normal));
  column->addWidget(header.role);
  header.remove = new QPushButton(QStringLiteral("Remove lane"), header.cell);
  header.remove->setFlat(true);
  header.remove->setFont(sizedFont(header.remove->font(), 10, QFont::Normal));
  connect(header.remove, &QPushButton::clicked, this,
          [this, laneId] { store_.removeLane(laneId); });
  column->addWidget(header.remove, 0, Qt::AlignLeft);
  column->addStretch(1);
  return header;
}

void TimelineLaneHeaders::updateHeader(size_t index) {
  const SetDocumentModel& document = store_.document();
  const SetDocumentModel::Lane& lane = document.lanes[qsizetype(index)];
  const Header& header = headers_[index];
  const bool video = lane.kind == SetDocumentModel::Kind::video;
  const QColor kind = video ? kTimelinePurple : kTimelineCyan;
  header.cell->findChild<QLabel*>(QStringLiteral("kind"))
      ->setPixmap(timelineSymbolIcon(video ? TimelineSymbol::Film : TimelineSymbol::Waveform, kind)
                      .pixmap(14, 14));
  // Setting even the same text would move the insertion point to the end, which would disturb
  // someone typing in the middle of a name.
  if (header.name->text() != lane.name) header.name->setText(lane.name);

  // The late mark counts only while the store is active; otherwise the lane shows its ordinary
  // role and colour.
  const bool late = store_.active() && store_.videoLateLaneId() == lane.id;
  header.role->setText(
      QString::fromStdString(axis::laneRoleText(videoKinds(document), index, late)));
  QPalette rolePalette = header.role->palette();
  rolePalette.setColor(QPalette::WindowText,
                       late ? kTimelineOrange : secondaryTextColour(palette()));
  header.role->setPalette(rolePalette);

  // The button is hidden while a clip sits on the lane, and disabled when this is the only lane,
  // so a set keeps at least one lane through this button.
  const bool used =
      std::any_of(document.clips.begin(), document.clips.end(),
                  [&](const SetDocumentModel::Clip& clip) { return clip.laneId == lane.id; });
  header.remove->setVisible(!used);
  header.remove->setEnabled(document.lanes.size() >= 2);

  QColor background = store_.selectedLane() == lane.id ? palette().color(QPalette::Highlight)
                                                       : secondaryTextColour(palette());
  // The alpha makes the selection a light tint. It shows because the cell fills its own background
  // from the Window role set below.
  background.setAlphaF(store_.selectedLane() == lane.id ? 0.14 : 0.04);
  QPalette cellPalette = header.cell->palette();
  cellPalette.setColor(QPalette::Window, background);
  header.cell->setPalette(cellPalette);
  header.cell->setEnabled(!store_.active() && !store_.busy());
}

// Selects the lane whose cell was pressed. The filter sits on the cell alone, so a press that the
// name field or button accepts does not select. The event is passed on, not consumed.
bool TimelineLaneHeaders::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    for (size_t index = 0; index < headers_.size(); ++index) {
      if (headers_[index].cell == watched) store_.setSelectedLane(laneIds_[qsizetype(index)]);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace zel
