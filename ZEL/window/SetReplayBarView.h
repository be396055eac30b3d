#pragma once

// The thin strip under the decks for set recording and replay: record or end
// and save, replay the last saved set, and while a replay runs rewind, pause
// and resume, four times speed, take over, and the position. It has no state
// of its own: every published replay value of the engine model redraws it.
// Main thread.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

namespace zel {

class EngineModel;

// The one look of the strip's buttons.
struct ReplayPillStyle {
  QColor fill;
  QColor foreground;
};

// A button drawn as its label (text or icon) on a rounded fill.
class ReplayPill : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ReplayPill(QWidget* parent = nullptr);
  void setPillStyle(const ReplayPillStyle& style);
  const ReplayPillStyle& pillStyle() const { return style_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ReplayPillStyle style_;
};

class SetReplayBarView : public QWidget {
  Q_OBJECT
 public:
  explicit SetReplayBarView(EngineModel& engine, QWidget* parent = nullptr);

  // Redraws from the engine model's published values.
  void refresh();

  ReplayPill* recordButton() const { return record_; }
  ReplayPill* replayButton() const { return replay_; }
  ReplayPill* rewindButton() const { return rewind_; }
  ReplayPill* pauseButton() const { return pause_; }
  ReplayPill* speedButton() const { return speed_; }
  ReplayPill* takeOverButton() const { return takeOver_; }
  QLabel* positionLabel() const { return position_; }
  QLabel* summaryLabel() const { return summary_; }
  QLabel* messageLabel() const { return message_; }

 private:
  ReplayPill* addPill(const QString& text, const ReplayPillStyle& style);
  QLabel* addNote(bool equalDigits);
  void recordPressed();
  void pausePressed();
  void speedPressed();
  void refreshRecord();
  void refreshReplaying();
  void refreshIdle();

  EngineModel& engine_;
  ReplayPill* record_ = nullptr;
  ReplayPill* rewind_ = nullptr;
  ReplayPill* pause_ = nullptr;
  ReplayPill* speed_ = nullptr;
  ReplayPill* takeOver_ = nullptr;
  QLabel* position_ = nullptr;
  ReplayPill* replay_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* message_ = nullptr;
};

// Lets the main window show the strip.
void registerReplayBar();

}  // namespace zel
