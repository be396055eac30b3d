#pragma once

// The row under the editor's toolbar that deals with the timeline cursor: the
// cursor as seconds (typed times are never snapped), jumps to the set start
// and to the selected clip, and "Play from here", which asks the workspace
// for the play confirmation from the cursor. Keeps no state: every control
// follows the store. Main thread.

#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace zel {

class NumberField;
class TimelineWorkspace;

class TimelineCursorBar : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineCursorBar(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  void setCursorSeconds(double seconds);
  void moveCursorToSelectedClip();
  void requestPlayFromCursor();

  NumberField* cursorField() const { return cursor_; }
  QToolButton* toStartButton() const { return toStart_; }
  QPushButton* toClipButton() const { return toClip_; }
  QPushButton* playFromHereButton() const { return playFromHere_; }

 private:
  void refresh();

  TimelineWorkspace& workspace_;
  NumberField* cursor_;
  QToolButton* toStart_;
  QPushButton* toClip_;
  QPushButton* playFromHere_;
};

}  // namespace zel
