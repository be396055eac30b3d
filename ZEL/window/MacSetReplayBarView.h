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

class MacEngine;

// The one look of the strip's buttons.
struct MacReplayPillStyle {
  QColor fill;
  QColor foreground;
};

// A button drawn as its label (text or icon) on a rounded fill.
class MacReplayPill : public QAbstractButton {
  Q_OBJECT
 public:
  explicit MacReplayPill(QWidget* parent = nullptr);
  void setPillStyle(const MacReplayPillStyle& style);
  const MacReplayPillStyle& pillStyle() const { return style_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MacReplayPillStyle style_;
};

class MacSetReplayBarView : public QWidget {
  Q_OBJECT
 public:
  explicit MacSetReplayBarView(MacEngine& engine, QWidget* parent = nullptr);

  // Redraws from the engine model's published values.
  void refresh();

  MacReplayPill* recordButton() const { return record_; }
  MacReplayPill* replayButton() const { return replay_; }
  MacReplayPill* rewindButton() const { return rewind_; }
  MacReplayPill* pauseButton() const { return pause_; }
  MacReplayPill* speedButton() const { return speed_; }
  MacReplayPill* takeOverButton() const { return takeOver_; }
  QLabel* positionLabel() const { return position_; }
  QLabel* summaryLabel() const { return summary_; }
  QLabel* messageLabel() const { return message_; }

 private:
  MacReplayPill* addPill(const QString& text, const MacReplayPillStyle& style);
  QLabel* addNote(bool equalDigits);
  void recordPressed();
  void pausePressed();
  void speedPressed();
  void refreshRecord();
  void refreshReplaying();
  void refreshIdle();

  MacEngine& engine_;
  MacReplayPill* record_ = nullptr;
  MacReplayPill* rewind_ = nullptr;
  MacReplayPill* pause_ = nullptr;
  MacReplayPill* speed_ = nullptr;
  MacReplayPill* takeOver_ = nullptr;
  QLabel* position_ = nullptr;
  MacReplayPill* replay_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* message_ = nullptr;
};

// Lets the main window show the strip.
void registerReplayBar();

}  // namespace zel
