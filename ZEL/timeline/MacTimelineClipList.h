#pragma once

// The editor's list of every clip, earliest first, in place of the lane
// canvas while the timeline is hidden. Its selection is the store's
// `selection`, both ways; it scrolls the selected clip to the middle when it
// comes on screen and whenever Check Set asks to reveal a clip. Main thread.

#include <QList>
#include <QListWidget>

#include "ZEL/set/MacSetDocument.h"

namespace zel {

class MacTimelineStore;

// One line of the list.
struct MacClipListLine {
  QString clipId;
  MacSetDocument::Kind kind = MacSetDocument::Kind::audio;
  QString title;
  QString laneName;
  QString times;  // "0:16  →  0:24"
  bool operator==(const MacClipListLine&) const = default;
};

// The lines of `document`: clips by start beat, ties in document order; a
// clip whose media is gone has no line.
QList<MacClipListLine> clipListLines(const MacSetDocument& document);

class MacTimelineClipList : public QListWidget {
  Q_OBJECT

 public:
  explicit MacTimelineClipList(MacTimelineStore& store, QWidget* parent = nullptr);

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

  MacTimelineStore& store_;
  QList<MacClipListLine> lines_;
};

}  // namespace zel
