#pragma once

// The row under the workspace header that edits the set as a whole: its
// name, length, base tempo and playback mode; the button that starts, pauses
// and resumes automatic playback; and, while the set has a video lane, where
// the program video goes and how far the picture is shifted against the
// audio. Keeps no state: it shows the store and the video output and sends
// every change straight to them. Main thread.

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/timeline/TimelineSymbols.h"

namespace zel {

class NumberField;
class TimelineVideoMenu;
class TimelineWorkspace;
class VideoOutput;

class TimelineSetBar : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineSetBar(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  // What the play button shows for the store's run state.
  struct PlayButton {
    bool shown = false;
    TimelineSymbol symbol = TimelineSymbol::Play;
    QString tip;
    bool enabled = false;
  };
  static PlayButton playButton(SetDocumentModel::Mode mode, bool active, bool paused, bool busy,
                               bool stopping);
  // One second to seven days, in minutes.
  static bool acceptsLength(double minutes);
  static bool acceptsBaseBpm(double bpm);

  // Pauses a playing set, resumes a paused one, else asks to play from the start.
  void togglePlayback();
  // Not finite: ignored; else clamped to ±1000 ms, stored and applied.
  static void setVideoOffset(VideoOutput& video, double milliseconds);

  QLineEdit* nameField() const { return name_; }
  NumberField* lengthField() const { return length_; }
  NumberField* baseBpmField() const { return bpm_; }
  QComboBox* audioPicker() const { return mode_; }
  QToolButton* playButton() const { return play_; }
  QWidget* videoControls() const { return videoControls_; }
  TimelineVideoMenu* videoMenu() const { return videoMenu_; }
  NumberField* videoOffsetField() const { return offset_; }

 private:
  QWidget* buildAudioPicker();
  QWidget* buildVideoControls();
  void refresh();
  void refreshVideo();

  TimelineWorkspace& workspace_;
  QLineEdit* name_;
  NumberField* length_;
  NumberField* bpm_;
  QComboBox* mode_ = nullptr;
  QToolButton* play_;
  QWidget* audio_;
  QWidget* videoControls_ = nullptr;
  TimelineVideoMenu* videoMenu_ = nullptr;
  NumberField* offset_ = nullptr;
};

}  // namespace zel
