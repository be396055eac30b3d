#pragma once

// The Beat FX strip under the decks: the destination (master or one deck),
// the effect type, insert or send, on/off, kill and, while on, the parameter,
// second parameter and wet/dry sliders. It keeps no effect state: it shows
// what the engine model republishes and sends every change to the bridge as
// a global command. Only a slider being dragged shows its own value until
// the drag ends. Main thread.

#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "bridge/BridgeSnapshot.h"

namespace zel {

class EngineModel;
class EngineModelBridge;
class FxSlider;
class FxTypePicker;
class PillButton;

struct FxTypeEntry {
  BridgeFxType type;
  const char* label;
};
// The types offered, in the strip's order; none is not offered.
extern const std::array<FxTypeEntry, 15> kFxTypes;

struct FxBeatStep {
  const char* label;
  double parameter;
};
extern const std::array<FxBeatStep, 7> kFxBeatSteps;

// Echo, delay, ping-pong, low-cut echo, spiral, trans, roll, helix and the
// two mobius types (mask 0xF4F4 over the raw values).
bool isBeatSyncedFxType(int64_t type);
// The step nearest to `parameter` times 6, halves away from zero, 0..6.
int fxBeatStepIndex(double parameter);
// The value as a whole percentage, halves away from zero, and "%".
QString fxPercentText(double value);

class FxBarView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOffHeight = 38;
  static constexpr int kOnHeight = 74;

  explicit FxBarView(EngineModel& engine, QWidget* parent = nullptr);

  bool isOn() const;
  // Redraws from the engine model's published values.
  void refresh();

  QLabel* statusLabel() const { return status_; }
  // The row of type pills, scrolled sideways by any wheel.
  QScrollArea* typePicker() const;
  const std::vector<PillButton*>& typeButtons() const { return typeButtons_; }
  PillButton* insertButton() const { return insert_; }
  PillButton* sendButton() const { return send_; }
  const std::vector<PillButton*>& deckButtons() const { return deckButtons_; }
  PillButton* masterButton() const { return master_; }
  PillButton* onOffButton() const { return onOff_; }
  PillButton* killButton() const { return kill_; }
  QWidget* sliderRow() const { return sliderRow_; }
  // Parameter, second parameter and mix; a slider the type lacks is hidden.
  FxSlider* parameterSlider() const { return param_; }
  FxSlider* secondSlider() const { return second_; }
  FxSlider* mixSlider() const { return mix_; }

 private:
  enum class ParameterKind { BeatSteps, Plain, Bipolar };

  PillButton* addPill(QLayout* row, const QString& text);
  FxSlider* addSlider(const QColor& colour);
  void bindDrag(FxSlider* slider, std::optional<double>& drag,
                bool (EngineModelBridge::*send)(double));
  void buildDeckButtons();
  void refreshTopRow();
  void refreshSliders();
  ParameterKind parameterKind() const;
  void parameterMoved(double position);
  bool controlsLive() const;

  EngineModel& engine_;
  std::optional<double> dragParam_;
  std::optional<double> dragResonance_;
  std::optional<double> dragMix_;
  QLabel* status_ = nullptr;
  FxTypePicker* typePicker_ = nullptr;
  std::vector<PillButton*> typeButtons_;
  int64_t revealedType_ = -1;  // the type whose pill was last brought into view
  PillButton* insert_ = nullptr;
  PillButton* send_ = nullptr;
  QLayout* deckRow_ = nullptr;
  std::vector<PillButton*> deckButtons_;
  PillButton* master_ = nullptr;
  PillButton* onOff_ = nullptr;
  PillButton* kill_ = nullptr;
  QWidget* sliderRow_ = nullptr;
  FxSlider* param_ = nullptr;
  FxSlider* second_ = nullptr;
  FxSlider* mix_ = nullptr;
};

// Lets the main window show the strip.
void registerFxBar();

}  // namespace zel
