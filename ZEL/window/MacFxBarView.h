#pragma once

// The Beat FX strip under the decks: the destination (master or one deck),
// the effect type, insert or send, on/off, kill and, while on, the parameter,
// second parameter and wet/dry sliders. It keeps no effect state: it shows
// what the engine model republishes and sends every change to the bridge as
// a global command. Only a slider being dragged shows its own value until
// the drag ends. Main thread.

#include <QLabel>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "bridge/ZELMacSnapshot.h"

namespace zel {

class MacEngine;
class MacEngineBridge;
class MacFxSlider;
class MacPillButton;

struct MacFxTypeEntry {
  ZELMacFxType type;
  const char* label;
};
// The types offered, in the strip's order; none is not offered.
extern const std::array<MacFxTypeEntry, 15> kMacFxTypes;

struct MacFxBeatStep {
  const char* label;
  double parameter;
};
extern const std::array<MacFxBeatStep, 7> kMacFxBeatSteps;

// Echo, delay, ping-pong, low-cut echo, spiral, trans, roll, helix and the
// two mobius types (mask 0xF4F4 over the raw values).
bool isBeatSyncedFxType(int64_t type);
// The step nearest to `parameter` times 6, halves away from zero, 0..6.
int fxBeatStepIndex(double parameter);
// The value as a whole percentage, halves away from zero, and "%".
QString fxPercentText(double value);

class MacFxBarView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOffHeight = 38;
  static constexpr int kOnHeight = 74;

  explicit MacFxBarView(MacEngine& engine, QWidget* parent = nullptr);

  bool isOn() const;
  // Redraws from the engine model's published values.
  void refresh();

  QLabel* statusLabel() const { return status_; }
  const std::vector<MacPillButton*>& typeButtons() const { return typeButtons_; }
  MacPillButton* insertButton() const { return insert_; }
  MacPillButton* sendButton() const { return send_; }
  const std::vector<MacPillButton*>& deckButtons() const { return deckButtons_; }
  MacPillButton* masterButton() const { return master_; }
  MacPillButton* onOffButton() const { return onOff_; }
  MacPillButton* killButton() const { return kill_; }
  QWidget* sliderRow() const { return sliderRow_; }
  // Parameter, second parameter and mix; a slider the type lacks is hidden.
  MacFxSlider* parameterSlider() const { return param_; }
  MacFxSlider* secondSlider() const { return second_; }
  MacFxSlider* mixSlider() const { return mix_; }

 private:
  enum class ParameterKind { BeatSteps, Plain, Bipolar };

  MacPillButton* addPill(QLayout* row, const QString& text);
  MacFxSlider* addSlider(const QColor& colour);
  void bindDrag(MacFxSlider* slider, std::optional<double>& drag,
                bool (MacEngineBridge::*send)(double));
  void buildDeckButtons();
  void refreshTopRow();
  void refreshSliders();
  ParameterKind parameterKind() const;
  void parameterMoved(double position);
  bool controlsLive() const;

  MacEngine& engine_;
  std::optional<double> dragParam_;
  std::optional<double> dragResonance_;
  std::optional<double> dragMix_;
  QLabel* status_ = nullptr;
  std::vector<MacPillButton*> typeButtons_;
  MacPillButton* insert_ = nullptr;
  MacPillButton* send_ = nullptr;
  QLayout* deckRow_ = nullptr;
  std::vector<MacPillButton*> deckButtons_;
  MacPillButton* master_ = nullptr;
  MacPillButton* onOff_ = nullptr;
  MacPillButton* kill_ = nullptr;
  QWidget* sliderRow_ = nullptr;
  MacFxSlider* param_ = nullptr;
  MacFxSlider* second_ = nullptr;
  MacFxSlider* mix_ = nullptr;
};

// Lets the main window show the strip.
void registerFxBar();

}  // namespace zel
