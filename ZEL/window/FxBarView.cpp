/*
 * Lays out and drives the effect strip over the engine model. The constructor builds the top row
 * of pills and the slider row once; deck pills are added or dropped later as the visible deck
 * count changes. Control goes round in a loop: a click or drag calls the bridge, the model's
 * change signals arrive at refresh, and refresh repaints the pills, sliders and strip height from
 * the model. The three optional drag values are the exception: while one is set, it stands in for
 * the model's value on its slider until the drag ends. Deck pills must be built before refresh
 * styles them.
 */
#include "ZEL/window/FxBarView.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/FxSlider.h"
#include "ZEL/window/PillButton.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {

// The order here is also the order of typeButtons_: refreshTopRow pairs pill and type by index, so
// the pills must be built from this table in one pass.
const std::array<FxTypeEntry, 15> kFxTypes = {{
    {BridgeFxTypeFilter, "filter"},
    {BridgeFxTypeDelay, "delay"},
    {BridgeFxTypeEcho, "echo"},
    {BridgeFxTypeLowCutEcho, "lcecho"},
    {BridgeFxTypePingPong, "ping"},
    {BridgeFxTypeSpiral, "spiral"},
    {BridgeFxTypeHelix, "helix"},
    {BridgeFxTypeReverb, "reverb"},
    {BridgeFxTypeFlanger, "flng"},
    {BridgeFxTypePhaser, "phaser"},
    {BridgeFxTypeTrans, "trans"},
    {BridgeFxTypePitch, "pitch"},
    {BridgeFxTypeRoll, "roll"},
    {BridgeFxTypeMobiusSaw, "mobs"},
    {BridgeFxTypeMobiusTri, "mobt"},
}};

// Step i sits at i/6, which lets fxBeatStepIndex find a step by multiplying by 6 instead of
// searching. Steps that were not evenly spaced over 0..1 would break that.
const std::array<FxBeatStep, 7> kFxBeatSteps = {{
    {"1/16", 0},
    {"1/8", 1.0 / 6},
    {"1/4", 1.0 / 3},
    {"1/2", 0.5},
    {"1", 2.0 / 3},
    {"2", 5.0 / 6},
    {"4", 1.0},
}};

namespace {

// Bit n stands for raw type value n. The type test, the parameter's snapping and its label all
// follow from this mask.
constexpr uint16_t kBeatSyncedMask = 0xF4F4;
// Targets share one number line: decks count from 0, so the two special targets are negative and
// cannot collide with a deck index.
constexpr int64_t kNoTarget = -2;
constexpr int64_t kMasterTarget = -1;
constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kStackSpacing = 6;
constexpr int kTopSpacing = 6;
constexpr int kTypeSpacing = 4;
constexpr int kSliderSpacing = 8;
// Shared by the pills and the status label, so their text has the same size.
constexpr qreal kPillPoints = 11;
// A revealed pill keeps part of a neighbour beside it, so the row reads as
// one that goes on.
constexpr int kRevealMargin = 24;

const char* const kOnOffHelp =
    "Toggle FX on the selected destination. Turning off preserves the destination and releases "
    "effect tails.";
const char* const kMasterHelp =
    "FX on the master bus, not separate effects on each deck. Isolated mixer outputs are not the "
    "master bus.";

// An unselected pill takes the palette's Window colour. Callers pass the strip's own palette,
// whose Window role the constructor has changed, so such a pill blends into the strip.
PillLook pillLook(bool selected, const QColor& colour, const QPalette& palette) {
  if (selected) return {colour, Qt::black};
  return {palette.color(QPalette::Window), secondaryTextColour(palette)};
}

// Snaps to the nearest step: 0.4 * 6 = 2.4 rounds to index 2, giving 1/3, the "1/4" step.
double shownBeatStep(double parameter) {
  return kFxBeatSteps[size_t(fxBeatStepIndex(parameter))].parameter;
}

// Every target and state the status line can name.
int widestStatusWidth(const QFont& font) {
  // Measures the 3 x 3 combinations of target and state in the font given, so the caller must pass
  // the label's final font. A longer text coming from the engine model has to be added to these
  // lists, or the fixed width will not allow for it.
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const char* target : {"MASTER", "SELECT DECK", "DECK 8"}) {
    for (const char* state : {"ON", "OFF", "UNAVAILABLE"}) {
      widest = std::max(
          widest,
          metrics.horizontalAdvance(
              QStringLiteral("%1 FX · %2").arg(QLatin1String(target), QLatin1String(state))));
    }
  }
  // Rounding up keeps a fractional width from cutting the last glyph, and two more pixels are
  // spare.
  return int(std::ceil(widest)) + 2;
}

}  // namespace

// One row of pills without scroll bars: every wheel, the plain vertical one
// too, scrolls it sideways, and the selected type stays in view when the row
// narrows.
class FxTypePicker final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

  // A null pill is allowed and means that nothing is kept in view. The pill is remembered because
  // the first call comes from the strip's constructor, before layout has given the row its final
  // width; the later resize repeats the scroll.
  void keepInView(QWidget* pill) {
    kept_ = pill;
    reveal();
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // The bar is hidden by its policy but still holds the scroll range and position, so handing it
    // the wheel event moves the row.
    QCoreApplication::sendEvent(horizontalScrollBar(), event);
  }
  void resizeEvent(QResizeEvent* event) override {
    // The base class goes first because it updates the scroll range, which reveal then scrolls
    // within.
    QScrollArea::resizeEvent(event);
    reveal();
  }

 private:
  void reveal() {
    if (kept_) ensureWidgetVisible(kept_, kRevealMargin, 0);
  }

  // Becomes null by itself if the pill is deleted, so reveal cannot reach a dead widget.
  QPointer<QWidget> kept_;
};

bool isBeatSyncedFxType(int64_t type) {
  // The range test must come before the shift, since shifting by a negative or too large count is
  // undefined. Type 2 passes, as 0xF4F4 >> 2 = 0x3D3D has its lowest bit set; type 3 gives 0x1E9E
  // and fails.
  return type >= 0 && type < 16 && (kBeatSyncedMask >> type) & 1;
}

int fxBeatStepIndex(double parameter) {
  // NaN and infinities become step 0. The test is needed because NaN would pass through clamp and
  // its conversion to int is undefined. The clamp keeps the result a valid index into
  // kFxBeatSteps.
  const double scaled = std::isfinite(parameter) ? std::clamp(parameter * 6, 0.0, 6.0) : 0;
  return int(std::round(scaled));
}

QString fxPercentText(double value) {
  // Non-finite values read as "0%". There is no clamp, so 0.125 gives "13%" and 1.5 gives "150%".
  const double percent = std::isfinite(value) ? std::round(value * 100) : 0;
  return QString::number(percent, 'f', 0) + QStringLiteral("%");
}

FxBarView::FxBarView(EngineModel& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setAutoFillBackground(true);
  QPalette background = palette();
  // autoFillBackground paints with the Window role, so the strip's colour is set by replacing that
  // role.
  background.setColor(QPalette::Window, controlBackgroundColour(palette()));
  setPalette(background);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  stack->setSpacing(kStackSpacing);

  auto* top = new QHBoxLayout();
  top->setSpacing(kTopSpacing);
  stack->addLayout(top);
  status_ = new QLabel(this);
  QFont statusFont = status_->font();
  statusFont.setPointSizeF(kPillPoints);
  statusFont.setWeight(QFont::DemiBold);
  status_->setFont(statusFont);
  status_->setObjectName(QStringLiteral("fxRackStatus"));
  status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // As wide as its widest text, so the type pills beside it never move.
  status_->setFixedWidth(widestStatusWidth(statusFont));
  top->addWidget(status_);

  auto* types = new FxTypePicker(this);
  typePicker_ = types;
  types->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  types->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  types->setFrameShape(QFrame::NoFrame);
  // The strip of pills keeps its natural width instead of being squeezed to the viewport; the
  // excess is what can be scrolled.
  types->setWidgetResizable(false);
  auto* typeStrip = new QWidget(types);
  auto* typeRow = new QHBoxLayout(typeStrip);
  typeRow->setContentsMargins(0, 0, 0, 0);
  typeRow->setSpacing(kTypeSpacing);
  for (const FxTypeEntry& entry : kFxTypes) {
    // addPill creates the pill as a child of this view, and adding it to the row moves it under
    // typeStrip.
    PillButton* pill = addPill(typeRow, QString::fromUtf8(entry.label));
    connect(pill, &QAbstractButton::clicked, this,
            [this, type = entry.type] { engine_.bridge().setFxType(type); });
    typeButtons_.push_back(pill);
  }
  // The size must be settled after the last pill is added and before the picker takes its fixed
  // height from the strip.
  typeStrip->adjustSize();
  types->setWidget(typeStrip);
  types->setFixedHeight(typeStrip->height());
  types->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  top->addWidget(types, 1);

  insert_ = addPill(top, QStringLiteral("insert"));
  connect(insert_, &QAbstractButton::clicked, this, [this] { engine_.bridge().setFxMode(false); });
  send_ = addPill(top, QStringLiteral("send"));
  connect(send_, &QAbstractButton::clicked, this, [this] { engine_.bridge().setFxMode(true); });
  // Deck pills have a layout of their own, so those added later still land between "send" and
  // "mst".
  auto* decks = new QHBoxLayout();
  decks->setSpacing(kTopSpacing);
  top->addLayout(decks);
  deckRow_ = decks;
  master_ = addPill(top, QStringLiteral("mst"));
  master_->setAccessibleName(QStringLiteral("Select master FX"));
  master_->setToolTip(QString::fromUtf8(kMasterHelp));
  connect(master_, &QAbstractButton::clicked, this, [this] {
    if (controlsLive()) engine_.bridge().selectFxTarget(kMasterTarget);
  });
  onOff_ = addPill(top, QStringLiteral("OFF"));
  onOff_->setToolTip(QString::fromUtf8(kOnOffHelp));
  connect(onOff_, &QAbstractButton::clicked, this, [this] {
    // Needs a selected destination as well as live controls, the same condition under which
    // refreshTopRow enables this pill.
    if (controlsLive() && engine_.fxSelectedTarget() != kNoTarget) engine_.bridge().toggleFx();
  });
  kill_ = addPill(top, QStringLiteral("kill"));
  // This pill has no selected state, so its look is set once and refreshTopRow leaves it alone.
  kill_->setLook(pillLook(false, orangeColour(), palette()));
  connect(kill_, &QAbstractButton::clicked, this, [this] { engine_.bridge().killFx(); });

  sliderRow_ = new QWidget(this);
  auto* sliders = new QHBoxLayout(sliderRow_);
  sliders->setContentsMargins(0, 0, 0, 0);
  sliders->setSpacing(kSliderSpacing);
  stack->addWidget(sliderRow_);
  param_ = addSlider(orangeColour());
  // The parameter slider is not bound through bindDrag because its position must first be
  // converted to the effect's own range. The other two send the position unchanged.
  connect(param_, &FxSlider::changed, this, &FxBarView::parameterMoved);
  connect(param_, &FxSlider::ended, this, [this] {
    dragParam_.reset();
    refreshSliders();
  });
  second_ = addSlider(orangeColour());
  bindDrag(second_, dragResonance_, &EngineModelBridge::setFxResonance);
  mix_ = addSlider(cyanColour());
  bindDrag(mix_, dragMix_, &EngineModelBridge::setFxMix);

  // These signals share one signature, so one loop can connect them. A change to one value
  // refreshes the whole strip.
  for (auto changed :
       {&EngineModel::runningChanged, &EngineModel::fxStateAvailableChanged,
        &EngineModel::fxTargetChanged, &EngineModel::fxSelectedTargetChanged,
        &EngineModel::fxTypeChanged, &EngineModel::fxSendChanged, &EngineModel::fxMixChanged,
        &EngineModel::fxParamChanged, &EngineModel::fxResonanceChanged}) {
    connect(&engine_, changed, this, &FxBarView::refresh);
  }
  // Separate from the loop above because the number of pills must be right before refresh sets
  // their looks.
  connect(&engine_, &EngineModel::visibleDecksChanged, this, [this] {
    buildDeckButtons();
    refresh();
  });
  // The model may already hold values for which no further signal will come, so the first state is
  // read here.
  buildDeckButtons();
  refresh();
}

PillButton* FxBarView::addPill(QLayout* row, const QString& text) {
  auto* pill = new PillButton(text, kPillPoints, this);
  row->addWidget(pill);
  return pill;
}

FxSlider* FxBarView::addSlider(const QColor& colour) {
  auto* slider = new FxSlider(sliderRow_);
  slider->setColour(colour);
  sliderRow_->layout()->addWidget(slider);
  return slider;
}

// Every movement sends the value and shows it; the end only forgets it.
void FxBarView::bindDrag(FxSlider* slider, std::optional<double>& drag,
                         bool (EngineModelBridge::*send)(double)) {
  // The drag value is captured by reference, so it must be a member of this view. It is stored
  // before the send, so a refresh set off by the send already shows the pointer's value.
  connect(slider, &FxSlider::changed, this, [this, &drag, send](double x) {
    drag = x;
    (engine_.bridge().*send)(x);
    refreshSliders();
  });
  connect(slider, &FxSlider::ended, this, [this, &drag] {
    // With the drag value cleared, the slider goes back to what the model holds.
    drag.reset();
    refreshSliders();
  });
}

void FxBarView::buildDeckButtons() {
  // Clamped so that an odd count can neither keep the loops from ending nor make pills for decks
  // that do not exist.
  const int64_t wanted = std::clamp<int64_t>(engine_.visibleDecks(), 0, EngineModel::kDecks);
  // Shrinks and grows at the end, so the pills that stay keep their deck index and connection.
  // Going from 4 decks to 2 deletes pills "4" and "3".
  while (int64_t(deckButtons_.size()) > wanted) {
    delete deckButtons_.back();
    deckButtons_.pop_back();
  }
  while (int64_t(deckButtons_.size()) < wanted) {
    // The index is zero-based as the engine expects it, while the text shows it plus one. The
    // click handler captures it by value.
    const int64_t deck = int64_t(deckButtons_.size());
    const QString number = QString::number(deck + 1);
    PillButton* pill = addPill(deckRow_, number);
    pill->setAccessibleName(QStringLiteral("Select FX deck ") + number);
    pill->setToolTip(
        QStringLiteral("Select deck ") + number +
        QStringLiteral(" for FX without turning it on. While on, move FX to this deck."));
    connect(pill, &QAbstractButton::clicked, this, [this, deck] {
      if (controlsLive()) engine_.bridge().selectFxTarget(deck);
    });
    deckButtons_.push_back(pill);
  }
}

bool FxBarView::controlsLive() const {
  return engine_.running() && engine_.fxStateAvailable();
}

// Being on depends on the active target, not the selected one: a destination can be selected while
// the effect is off, and the pills then show it as chosen while the on/off pill reads "OFF".
bool FxBarView::isOn() const {
  return controlsLive() && engine_.fxTarget() != kNoTarget;
}

QScrollArea* FxBarView::typePicker() const {
  return typePicker_;
}

void FxBarView::refresh() {
  // Disabling the strip disables its children too, so the pills need no separate treatment when
  // the engine stops.
  setEnabled(controlsLive());
  refreshTopRow();
  sliderRow_->setVisible(isOn());
  // Hidden sliders are left stale. Turning on changes the target, which comes back through here
  // and fills them in.
  if (isOn()) refreshSliders();
  setFixedHeight(isOn() ? kOnHeight : kOffHeight);
}

void FxBarView::refreshTopRow() {
  const QPalette& colours = palette();
  status_->setText(engine_.fxTargetLabel() + QStringLiteral(" FX · ") + engine_.fxStatusText());
  QPalette statusPalette = status_->palette();
  statusPalette.setColor(QPalette::WindowText, isOn() ? mintColour() : cyanColour());
  status_->setPalette(statusPalette);
  // Stays null when the current type is not in kFxTypes; keepInView then forgets the previous
  // pill.
  PillButton* chosen = nullptr;
  for (size_t index = 0; index < typeButtons_.size(); ++index) {
    const bool selected = engine_.fxType() == kFxTypes[index].type;
    typeButtons_[index]->setChecked(selected);
    typeButtons_[index]->setLook(pillLook(selected, cyanColour(), colours));
    if (selected) chosen = typeButtons_[index];
  }
  // Only a new type scrolls: a refresh must not undo the wheel.
  if (engine_.fxType() != revealedType_) {
    revealedType_ = engine_.fxType();
    typePicker_->keepInView(chosen);
  }
  insert_->setChecked(!engine_.fxSend());
  insert_->setLook(pillLook(!engine_.fxSend(), orangeColour(), colours));
  send_->setChecked(engine_.fxSend());
  send_->setLook(pillLook(engine_.fxSend(), orangeColour(), colours));
  for (size_t deck = 0; deck < deckButtons_.size(); ++deck) {
    // A pill's index is its deck's target number, so with the master (-1) or nothing (-2) selected
    // no deck pill matches.
    const bool selected = engine_.fxSelectedTarget() == int64_t(deck);
    deckButtons_[deck]->setChecked(selected);
    deckButtons_[deck]->setLook(pillLook(selected, mintColour(), colours));
  }
  const bool master = engine_.fxSelectedTarget() == kMasterTarget;
  master_->setChecked(master);
  master_->setLook(pillLook(master, mintColour(), colours));
  onOff_->setText(isOn() ? QStringLiteral("ON") : QStringLiteral("OFF"));
  onOff_->setAccessibleName(isOn() ? QStringLiteral("Turn FX off") : QStringLiteral("Turn FX on"));
  onOff_->setChecked(isOn());
  onOff_->setLook(pillLook(isOn(), mintColour(), colours));
  // Without a destination there is nothing to toggle. Enabling the pill here has no effect while
  // the whole strip is disabled.
  onOff_->setEnabled(engine_.fxSelectedTarget() != kNoTarget);
}

FxBarView::ParameterKind FxBarView::parameterKind() const {
  const int64_t type = engine_.fxType();
  // Tested first, so the switch below decides only for types outside the mask. What it does not
  // name, such as pitch, is treated as bipolar.
  if (isBeatSyncedFxType(type)) return ParameterKind::BeatSteps;
  switch (type) {
    case BridgeFxTypeFlanger:
    case BridgeFxTypePhaser:
    case BridgeFxTypeReverb:
      return ParameterKind::Plain;
    default:
      return ParameterKind::Bipolar;
  }
}

// The labels of the parameter and second sliders by type; an empty second
// label hides that slider.
void FxBarView::refreshSliders() {
  const int64_t type = engine_.fxType();
  // A value under the pointer wins over the model's, which may still lag behind the drag.
  const double parameter = dragParam_.value_or(engine_.fxParam());
  const double resonance = dragResonance_.value_or(engine_.fxResonance());
  QString paramPrefix, secondPrefix;
  switch (type) {
    case BridgeFxTypeEcho:
    case BridgeFxTypePingPong:
    case BridgeFxTypeLowCutEcho:
    case BridgeFxTypeSpiral:
      secondPrefix = QStringLiteral("feedback ");
      break;
    case BridgeFxTypeTrans:
      secondPrefix = QStringLiteral("duty ");
      break;
    case BridgeFxTypeFlanger:
    case BridgeFxTypePhaser:
      paramPrefix = QStringLiteral("rate ");
      secondPrefix = QStringLiteral("feedback ");
      break;
    case BridgeFxTypeReverb:
      paramPrefix = QStringLiteral("size ");
      secondPrefix = QStringLiteral("damp ");
      break;
    default:
      break;
  }
  switch (parameterKind()) {
    case ParameterKind::BeatSteps:
      // Shows the snapped step, not the raw value, so fill and label agree.
      param_->setValue(shownBeatStep(parameter));
      param_->setLabel(QString::fromUtf8(kFxBeatSteps[size_t(fxBeatStepIndex(parameter))].label) +
                       QStringLiteral(" beat"));
      break;
    case ParameterKind::Plain:
      param_->setValue(parameter);
      param_->setLabel(paramPrefix + fxPercentText(parameter));
      break;
    case ParameterKind::Bipolar:
      // Maps -1..1 onto the slider's 0..1, the inverse of parameterMoved: -0.5 is shown at 0.25,
      // and 0 in the centre.
      param_->setValue((parameter + 1) * 0.5);
      param_->setLabel(type == BridgeFxTypePitch ? QStringLiteral("pitch")
                                                 : QStringLiteral("colour"));
      break;
  }
  param_->setBipolar(parameterKind() == ParameterKind::Bipolar);
  second_->setVisible(!secondPrefix.isEmpty());
  second_->setValue(resonance);
  second_->setLabel(secondPrefix + fxPercentText(resonance));
  const double mix = dragMix_.value_or(engine_.fxMix());
  mix_->setValue(mix);
  mix_->setLabel(QStringLiteral("wet ") + fxPercentText(mix));
}

// Turns a slider position into engine units by the current kind: at 0.25 a bipolar type gets -0.5,
// a plain one 0.25, and a beat-synced one 1/3, since 1.5 rounds up to step 2.
void FxBarView::parameterMoved(double position) {
  double parameter = position;
  switch (parameterKind()) {
    case ParameterKind::BeatSteps:
      parameter = shownBeatStep(position);
      break;
    case ParameterKind::Plain:
      break;
    case ParameterKind::Bipolar:
      parameter = 2 * position - 1;
      break;
  }
  // Holds engine units, not the position, because refreshSliders reads it in place of fxParam. The
  // slider therefore jumps from step to step on beat-synced types.
  dragParam_ = parameter;
  engine_.bridge().setFxParam(parameter);
  refreshSliders();
}

void registerFxBar() {
  // The factory makes a new view per call and hands it to the given parent, which owns it.
  registerPanel(Panel::FxBar, [](EngineModel& engine, QWidget* parent) -> QWidget* {
    return new FxBarView(engine, parent);
  });
}

}  // namespace zel
