#pragma once

// The editor's list of every clip, earliest first, in place of the lane
// canvas while the timeline is hidden. Its selection is the store's
// `selection`, both ways; it scrolls the selected clip to the middle when it
// comes on screen and whenever Check Set asks to reveal a clip. Main thread.

#include <QList>
#include <QListWidget>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

class TimelineStore;

// One line of the list.
struct ClipListLine {
  QString clipId;
  SetDocumentModel::Kind kind = SetDocumentModel::Kind::audio;
  QString title;
  QString laneName;
  QString times;  // "0:16  →  0:24"
  bool operator==(const ClipListLine&) const = default;
};

// The lines of `document`: clips by start beat, ties in document order; a
// clip whose media is gone has no line.
QList<ClipListLine> clipListLines(const SetDocumentModel& document);

class TimelineClipList : public QListWidget {
  Q_OBJECT

 public:
  explicit TimelineClipList(TimelineStore& store, QWidget* parent = nullptr);

  // Centres the selected clip's line; nothing without a selection.
  void revealSelection();
  // The clip id of line `row`.
  QString clipIdAt(int row) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  void showSelection();
  void choose();
  QListWidgetItem* itemFor(const QString& clipId) const;

  TimelineStore& store_;
  QList<ClipListLine> lines_;
};

}  // namespace zel
