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

#include "ZEL/set/MacSetDocument.h"
#include "ZEL/timeline/MacTimelineSymbols.h"

namespace zel {

class MacNumberField;
class MacTimelineVideoMenu;
class MacTimelineWorkspace;
class MacVideoOutput;

class MacTimelineSetBar : public QWidget {
  Q_OBJECT

 public:
  explicit MacTimelineSetBar(MacTimelineWorkspace& workspace, QWidget* parent = nullptr);

  // What the play button shows for the store's run state.
  struct PlayButton {
    bool shown = false;
    MacTimelineSymbol symbol = MacTimelineSymbol::Play;
    QString tip;
    bool enabled = false;
  };
  static PlayButton playButton(MacSetDocument::Mode mode, bool active, bool paused, bool busy,
                               bool stopping);
  // One second to seven days, in minutes.
  static bool acceptsLength(double minutes);
  static bool acceptsBaseBpm(double bpm);

  // Pauses a playing set, resumes a paused one, else asks to play from the start.
  void togglePlayback();
  // Not finite: ignored; else clamped to ±1000 ms, stored and applied.
  static void setVideoOffset(MacVideoOutput& video, double milliseconds);

  QLineEdit* nameField() const { return name_; }
  MacNumberField* lengthField() const { return length_; }
  MacNumberField* baseBpmField() const { return bpm_; }
  QComboBox* audioPicker() const { return mode_; }
  QToolButton* playButton() const { return play_; }
  QWidget* videoControls() const { return videoControls_; }
  MacTimelineVideoMenu* videoMenu() const { return videoMenu_; }
  MacNumberField* videoOffsetField() const { return offset_; }

 private:
  QWidget* buildAudioPicker();
  QWidget* buildVideoControls();
  void refresh();
  void refreshVideo();

  MacTimelineWorkspace& workspace_;
  QLineEdit* name_;
  MacNumberField* length_;
  MacNumberField* bpm_;
  QComboBox* mode_ = nullptr;
  QToolButton* play_;
  QWidget* audio_;
  QWidget* videoControls_ = nullptr;
  MacTimelineVideoMenu* videoMenu_ = nullptr;
  MacNumberField* offset_ = nullptr;
};

}  // namespace zel
