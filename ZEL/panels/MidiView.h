#pragma once

// The MIDI sheet: the ports and CDJ players the application hears, learning a
// binding for the edited controller, preset mappings, removing and clearing
// bindings, mixer control and the incoming-MIDI monitor. It keeps only its
// learn choices and a status line: everything shown is the engine model's
// published MIDI state, every change an engine model or bridge call. While
// it is on screen the engine model fills the monitor; leaving the screen
// ends monitoring and any learn under way. Main thread.

#include <QDialog>
#include <optional>
#include <vector>

#include "bridge/BridgeValues.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zel {

class EngineModel;
class MidiMonitorList;
class Stepper;

class MidiView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 720;
  static constexpr int kMinHeight = 420;

  explicit MidiView(EngineModel& engine, QWidget* parent = nullptr);
  ~MidiView() override;

  // The mode, "slot N" or "focus", and "shift N" when on a modifier layer,
  // joined by " · ".
  static QString bindingSummary(const BridgeMidiBinding& binding);
  // A binding row's identity: the address, U+001F, the modifier.
  static QString bindingRowId(const BridgeMidiBinding& binding);
  // The log without real-time messages unless `showClock`, in its order.
  static std::vector<BridgeMidiEvent> monitorRows(const std::vector<BridgeMidiEvent>& log,
                                                  bool showClock);
  // "name count", then " ✕" and the count the monitor did not show, and
  // " · N lost" when messages never arrived.
  static QString portLabel(const BridgeMidiPort& port);
  // "label → deck N: status".
  static QString playerLine(const BridgeHidPlayer& player);
  // One line per problem: the backend's error ("MIDI (JACK): ...") and each
  // source left out ("left out: NAME (reason)"); empty when all is well.
  static QStringList statusLines(const BridgeMidiStatus& status);
  // Whether a binding's mode reads a knob or slider, whose range can change.
  static bool hasRange(const BridgeMidiBinding& binding);

  // The Learn button: arms learn with the row's choices, or cancels one.
  void learn();
  const std::optional<QString>& status() const { return status_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildHeader(QVBoxLayout& column);
  void buildLearnRow(QVBoxLayout& column);
  void buildLists(QVBoxLayout& column);
  void pickAction(int index);
  void setStatus(const QString& text);
  void clearBindings();
  void refreshHeader();
  void refreshPorts();
  void refreshPlayers();
  void refreshLearnButton();
  void refreshBindings();
  void refreshMonitor();
  void refreshMidiStatus();
  void addRangeEditors(QHBoxLayout& line, const BridgeMidiBinding& binding, QWidget* row);

  EngineModel& engine_;
  // Learn choices, fresh on each opening.
  QString learnAction_ = QStringLiteral("playPause");
  int learnSlot_ = 0;
  QString learnMode_ = QStringLiteral("trigger");
  int learnModifier_ = 0;
  int learnParam_ = 0;
  bool showClock_ = false;
  std::optional<QString> status_;

  QLabel* deviceName_ = nullptr;
  QLabel* bindingCount_ = nullptr;
  QToolButton* presets_ = nullptr;
  QLabel* identifyHint_ = nullptr;
  QCheckBox* mixerControl_ = nullptr;
  QHBoxLayout* portRow_ = nullptr;
  std::vector<QLabel*> portLabels_;
  QPushButton* clear_ = nullptr;
  QWidget* players_ = nullptr;
  QVBoxLayout* playerRows_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QLabel* midiProblems_ = nullptr;
  QComboBox* actionPicker_ = nullptr;
  QComboBox* modePicker_ = nullptr;
  Stepper* paramStepper_ = nullptr;
  QPushButton* learnButton_ = nullptr;
  QListWidget* bindings_ = nullptr;
  QLabel* monitorEmpty_ = nullptr;
  MidiMonitorList* monitor_ = nullptr;
};

// Makes the main window open this sheet while the engine model's MIDI flag is
// raised.
void registerMidiSheet();

}  // namespace zel
