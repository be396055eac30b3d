/*
 * Builds the effect strip once, then redraws it from the engine whenever one of the connected
 * signals fires. Clicks only send a command to the bridge; the new look comes when the engine
 * publishes the change and refresh runs. A slider being dragged is the exception: its value is
 * held in an optional that refreshSliders prefers to the published one until the drag ends. Deck
 * buttons have to exist before refresh can style them, and the slider row shows only while FX is
 * on.
 */
#include "ZEL/window/MacFxBarView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ZEL/engine/MacEngine.h"
#include "ZEL/window/MacColours.h"
#include "ZEL/window/MacFxSlider.h"
#include "ZEL/window/MacPillButton.h"
#include "ZEL/window/MacViewFactory.h"

namespace zel {

// The order here is also the order of typeButtons_, which refreshTopRow relies on when it matches
// the two by index.
const std::array<MacFxTypeEntry, 15> kMacFxTypes = {{
    {ZELMacFxTypeFilter, "filter"},
    {ZELMacFxTypeDelay, "delay"},
    {ZELMacFxTypeEcho, "echo"},
    {ZELMacFxTypeLowCutEcho, "lcecho"},
    {ZELMacFxTypePingPong, "ping"},
    {ZELMacFxTypeSpiral, "spiral"},
    {ZELMacFxTypeHelix, "helix"},
    {ZELMacFxTypeReverb, "reverb"},
    {ZELMacFxTypeFlanger, "flng"},
    {ZELMacFxTypePhaser, "phaser"},
    {ZELMacFxTypeTrans, "trans"},
    {ZELMacFxTypePitch, "pitch"},
    {ZELMacFxTypeRoll, "roll"},
    {ZELMacFxTypeMobiusSaw, "mobs"},
    {ZELMacFxTypeMobiusTri, "mobt"},
}};

// Entry i holds the parameter i/6. fxBeatStepIndex depends on this even spacing, because it
// multiplies by 6 and uses the result as an index into the table.
const std::array<MacFxBeatStep, 7> kMacFxBeatSteps = {{
    {"1/16", 0},
    {"1/8", 1.0 / 6},
    {"1/4", 1.0 / 3},
    {"1/2", 0.5},
    {"1", 2.0 / 3},
    {"2", 5.0 / 6},
    {"4", 1.0},
}};

namespace {

// Bit n stands for the effect type whose raw value is n, so a renumbering of the types needs a new
// mask.
constexpr uint16_t kBeatSyncedMask = 0xF4F4;
// Both special targets are negative, which leaves 0 and up for deck indexes.
constexpr int64_t kNoTarget = -2;
constexpr int64_t kMasterTarget = -1;
constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kStackSpacing = 6;
constexpr int kTopSpacing = 6;
constexpr int kTypeSpacing = 4;
constexpr int kSliderSpacing = 8;
constexpr qreal kPillPoints = 11;

const char* const kOnOffHelp =
    "Toggle FX on the selected destination. Turning off preserves the destination and releases "
    "effect tails.";
const char* const kMasterHelp =
    "FX on the master bus, not separate effects on each deck. Isolated mixer outputs are not the "
    "master bus.";

// An unselected pill takes the palette's Window colour as its fill, so it blends into the strip
// when given the strip's own palette.
MacPillLook pillLook(bool selected, const QColor& colour, const QPalette& palette) {
  if (selected) return {colour, Qt::black};
  return {palette.color(QPalette::Window), secondaryTextColour(palette)};
}

// Snaps a parameter to its step: 0.4 becomes step 2, which is 1/3.
double shownBeatStep(double parameter) {
  return kMacFxBeatSteps[size_t(fxBeatStepIndex(parameter))].parameter;
}

// Every target and state the status line can name.
int widestStatusWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const char* target : {"MASTER", "SELECT DECK", "DECK 8"}) {
    for (const char* state : {"ON", "OFF", "UNAVAILABLE"}) {
      widest = std::max(widest, metrics.horizontalAdvance(QStringLiteral("%1 FX · %2")
                                                              .arg(QLatin1String(target),
                                                                   QLatin1String(state))));
    }
  }
  // Rounds up and adds two pixels so that a fractional advance is not cut off.
  return int(std::ceil(widest)) + 2;
}

}  // namespace

// The range test comes first because a shift by a negative count is undefined. For type 4 the
// shifted mask is 0xF4F, whose low bit is 1, so it is synced; for type 3 it is 0x1E9E, whose low
// bit is 0.
bool isBeatSyncedFxType(int64_t type) {
  return type >= 0 && type < 16 && (kBeatSyncedMask >> type) & 1;
}

int fxBeatStepIndex(double parameter) {
  // The finite test must come before the conversion to int, since NaN passes through clamp and
  // converting it is undefined. NaN and both infinities give step 0. A parameter of 0.25 scales to
  // 1.5 and rounds to step 2, and anything above 1 ends at step 6.
  const double scaled = std::isfinite(parameter) ? std::clamp(parameter * 6, 0.0, 6.0) : 0;
  return int(std::round(scaled));
}

QString fxPercentText(double value) {
  // The value is not clamped, so 1.2 reads "120%"; a value that is not finite reads "0%".
  const double percent = std::isfinite(value) ? std::round(value * 100) : 0;
  return QString::number(percent, 'f', 0) + QStringLiteral("%");
}

MacFxBarView::MacFxBarView(MacEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setAutoFillBackground(true);
  // The palette is set before any pill is given its look, because pillLook reads the Window colour
  // from it.
  QPalette background = palette();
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

  auto* types = new QScrollArea(this);
  types->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  types->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  types->setFrameShape(QFrame::NoFrame);
  // The strip of pills keeps its own size inside the scroll area, so a narrow window hides part of
  // it instead of squashing the pills.
  types->setWidgetResizable(false);
  auto* typeStrip = new QWidget(types);
  auto* typeRow = new QHBoxLayout(typeStrip);
  typeRow->setContentsMargins(0, 0, 0, 0);
  typeRow->setSpacing(kTypeSpacing);
  for (const MacFxTypeEntry& entry : kMacFxTypes) {
    MacPillButton* pill = addPill(typeRow, QString::fromUtf8(entry.label));
    connect(pill, &QAbstractButton::clicked, this,
            [this, type = entry.type] { engine_.bridge().setFxType(type); });
    typeButtons_.push_back(pill);
  }
  // The pills are all in the row by now, so this gives the strip its real height, which the scroll
  // area's fixed height is then taken from.
  typeStrip->adjustSize();
  types->setWidget(typeStrip);
  types->setFixedHeight(typeStrip->height());
  types->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  top->addWidget(types, 1);

  insert_ = addPill(top, QStringLiteral("insert"));
  connect(insert_, &QAbstractButton::clicked, this, [this] { engine_.bridge().setFxMode(false); });
  send_ = addPill(top, QStringLiteral("send"));
  connect(send_, &QAbstractButton::clicked, this, [this] { engine_.bridge().setFxMode(true); });
  // The deck pills get a layout of their own so that ones added later still land between send and
  // master.
  auto* decks = new QHBoxLayout();
  decks->setSpacing(kTopSpacing);
  top->addLayout(decks);
  deckRow_ = decks;
  master_ = addPill(top, QStringLiteral("mst"));
  master_->setAccessibleName(QStringLiteral("Select master FX"));
  master_->setToolTip(QString::fromUtf8(kMasterHelp));
  connect(master_, &QAbstractButton::clicked, this, [this] {
    // Liveness is asked for again at the click, so the command does not rest on the enabled state
    // left by the last refresh.
    if (controlsLive()) engine_.bridge().selectFxTarget(kMasterTarget);
  });
  onOff_ = addPill(top, QStringLiteral("OFF"));
  onOff_->setToolTip(QString::fromUtf8(kOnOffHelp));
  connect(onOff_, &QAbstractButton::clicked, this, [this] {
    // With no target selected there is nothing to switch on, so the click sends nothing.
    if (controlsLive() && engine_.fxSelectedTarget() != kNoTarget) engine_.bridge().toggleFx();
  });
  kill_ = addPill(top, QStringLiteral("kill"));
  // The look of this pill is set once here; refreshTopRow does not touch it.
  kill_->setLook(pillLook(false, orangeColour(), palette()));
  connect(kill_, &QAbstractButton::clicked, this, [this] { engine_.bridge().killFx(); });

  sliderRow_ = new QWidget(this);
  auto* sliders = new QHBoxLayout(sliderRow_);
  sliders->setContentsMargins(0, 0, 0, 0);
  sliders->setSpacing(kSliderSpacing);
  stack->addWidget(sliderRow_);
  param_ = addSlider(orangeColour());
  // This slider does not go through bindDrag because its position has to be converted to a
  // parameter by effect type before it is sent.
  connect(param_, &MacFxSlider::changed, this, &MacFxBarView::parameterMoved);
  connect(param_, &MacFxSlider::ended, this, [this] {
    dragParam_.reset();
    refreshSliders();
  });
  second_ = addSlider(orangeColour());
  bindDrag(second_, dragResonance_, &MacEngineBridge::setFxResonance);
  mix_ = addSlider(cyanColour());
  bindDrag(mix_, dragMix_, &MacEngineBridge::setFxMix);

  for (auto changed :
       {&MacEngine::runningChanged, &MacEngine::fxStateAvailableChanged,
        &MacEngine::fxTargetChanged, &MacEngine::fxSelectedTargetChanged,
        &MacEngine::fxTypeChanged, &MacEngine::fxSendChanged, &MacEngine::fxMixChanged,
        &MacEngine::fxParamChanged, &MacEngine::fxResonanceChanged}) {
    connect(&engine_, changed, this, &MacFxBarView::refresh);
  }
  // The buttons are brought to the new count first, so that the refresh after it also styles those
  // just added.
  connect(&engine_, &MacEngine::visibleDecksChanged, this, [this] {
    buildDeckButtons();
    refresh();
  });
  buildDeckButtons();
  refresh();
}

MacPillButton* MacFxBarView::addPill(QLayout* row, const QString& text) {
  auto* pill = new MacPillButton(text, kPillPoints, this);
  row->addWidget(pill);
  return pill;
}

MacFxSlider* MacFxBarView::addSlider(const QColor& colour) {
  auto* slider = new MacFxSlider(sliderRow_);
  slider->setColour(colour);
  // Sliders appear in the order of the addSlider calls, and sliderRow_ must already have its
  // layout.
  sliderRow_->layout()->addWidget(slider);
  return slider;
}

// Every movement sends the value and shows it; the end only forgets it.
void MacFxBarView::bindDrag(MacFxSlider* slider, std::optional<double>& drag,
                            bool (MacEngineBridge::*send)(double)) {
  // The lambdas keep a reference to the optional and outlive this call, so it must be a member of
  // the view and not a local.
  connect(slider, &MacFxSlider::changed, this, [this, &drag, send](double x) {
    // Stored before the send, so a refresh set off by the send already shows the dragged value.
    drag = x;
    (engine_.bridge().*send)(x);
    refreshSliders();
  });
  connect(slider, &MacFxSlider::ended, this, [this, &drag] {
    drag.reset();
    refreshSliders();
  });
}

void MacFxBarView::buildDeckButtons() {
  // Buttons are added and removed only at the end of the list, so the deck index captured by each
  // remaining one stays right. Going from 4 decks to 2 deletes the buttons for indexes 3 and 2.
  const int64_t wanted = std::clamp<int64_t>(engine_.visibleDecks(), 0, MacEngine::kDecks);
  while (int64_t(deckButtons_.size()) > wanted) {
    delete deckButtons_.back();
    deckButtons_.pop_back();
  }
  while (int64_t(deckButtons_.size()) < wanted) {
    const int64_t deck = int64_t(deckButtons_.size());
    const QString number = QString::number(deck + 1);
    MacPillButton* pill = addPill(deckRow_, number);
    pill->setAccessibleName(QStringLiteral("Select FX deck ") + number);
    pill->setToolTip(QStringLiteral("Select deck ") + number +
                     QStringLiteral(" for FX without turning it on. While on, move FX to this deck."));
    connect(pill, &QAbstractButton::clicked, this, [this, deck] {
      if (controlsLive()) engine_.bridge().selectFxTarget(deck);
    });
    deckButtons_.push_back(pill);
  }
}

bool MacFxBarView::controlsLive() const {
  return engine_.running() && engine_.fxStateAvailable();
}

// This asks for the active target, not the selected one: a deck can be selected while FX is off.
bool MacFxBarView::isOn() const {
  return controlsLive() && engine_.fxTarget() != kNoTarget;
}

void MacFxBarView::refresh() {
  // Disabling the strip disables the pills and sliders inside it too.
  setEnabled(controlsLive());
  refreshTopRow();
  sliderRow_->setVisible(isOn());
  // Hidden sliders are left stale while FX is off; turning it on passes through here and fills
  // them in before they are used.
  if (isOn()) refreshSliders();
  setFixedHeight(isOn() ? kOnHeight : kOffHeight);
}

void MacFxBarView::refreshTopRow() {
  const QPalette& colours = palette();
  status_->setText(engine_.fxTargetLabel() + QStringLiteral(" FX · ") + engine_.fxStatusText());
  QPalette statusPalette = status_->palette();
  statusPalette.setColor(QPalette::WindowText, isOn() ? mintColour() : cyanColour());
  status_->setPalette(statusPalette);
  for (size_t index = 0; index < typeButtons_.size(); ++index) {
    const bool selected = engine_.fxType() == kMacFxTypes[index].type;
    typeButtons_[index]->setChecked(selected);
    typeButtons_[index]->setLook(pillLook(selected, cyanColour(), colours));
  }
  insert_->setChecked(!engine_.fxSend());
  insert_->setLook(pillLook(!engine_.fxSend(), orangeColour(), colours));
  send_->setChecked(engine_.fxSend());
  send_->setLook(pillLook(engine_.fxSend(), orangeColour(), colours));
  for (size_t deck = 0; deck < deckButtons_.size(); ++deck) {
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
  // Passing true does not enable the button while the strip itself is disabled, since Qt keeps the
  // children of a disabled widget disabled.
  onOff_->setEnabled(engine_.fxSelectedTarget() != kNoTarget);
}

// The kind decides how a slider position maps to a parameter, and refreshSliders and
// parameterMoved must agree on it. Beat synced types are sorted out first; a type that neither
// test knows is treated as bipolar.
MacFxBarView::ParameterKind MacFxBarView::parameterKind() const {
  const int64_t type = engine_.fxType();
  if (isBeatSyncedFxType(type)) return ParameterKind::BeatSteps;
  switch (type) {
    case ZELMacFxTypeFlanger:
    case ZELMacFxTypePhaser:
    case ZELMacFxTypeReverb:
      return ParameterKind::Plain;
    default:
      return ParameterKind::Bipolar;
  }
}

// The labels of the parameter and second sliders by type; an empty second
// label hides that slider.
void MacFxBarView::refreshSliders() {
  const int64_t type = engine_.fxType();
  // dragParam_ holds the converted parameter, not the slider position, so it can stand in for the
  // engine's value directly.
  const double parameter = dragParam_.value_or(engine_.fxParam());
  const double resonance = dragResonance_.value_or(engine_.fxResonance());
  QString paramPrefix, secondPrefix;
  switch (type) {
    case ZELMacFxTypeEcho:
    case ZELMacFxTypePingPong:
    case ZELMacFxTypeLowCutEcho:
    case ZELMacFxTypeSpiral:
      secondPrefix = QStringLiteral("feedback ");
      break;
    case ZELMacFxTypeTrans:
      secondPrefix = QStringLiteral("duty ");
      break;
    case ZELMacFxTypeFlanger:
    case ZELMacFxTypePhaser:
      paramPrefix = QStringLiteral("rate ");
      secondPrefix = QStringLiteral("feedback ");
      break;
    case ZELMacFxTypeReverb:
      paramPrefix = QStringLiteral("size ");
      secondPrefix = QStringLiteral("damp ");
      break;
    default:
      break;
  }
  switch (parameterKind()) {
    case ParameterKind::BeatSteps:
      param_->setValue(shownBeatStep(parameter));
      param_->setLabel(QString::fromUtf8(kMacFxBeatSteps[size_t(fxBeatStepIndex(parameter))].label) +
                       QStringLiteral(" beat"));
      break;
    case ParameterKind::Plain:
      param_->setValue(parameter);
      param_->setLabel(paramPrefix + fxPercentText(parameter));
      break;
    case ParameterKind::Bipolar:
      // Maps -1..1 onto the slider's 0..1, so 0 sits in the middle and -0.5 at 0.25.
      // parameterMoved does the reverse.
      param_->setValue((parameter + 1) * 0.5);
      param_->setLabel(type == ZELMacFxTypePitch ? QStringLiteral("pitch") : QStringLiteral("colour"));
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

void MacFxBarView::parameterMoved(double position) {
  double parameter = position;
  switch (parameterKind()) {
    case ParameterKind::BeatSteps:
      // A drag sends only table values: position 0.4 sends 1/3, and the slider then jumps to that
      // step.
      parameter = shownBeatStep(position);
      break;
    case ParameterKind::Plain:
      break;
    case ParameterKind::Bipolar:
      // The inverse of the mapping in refreshSliders: position 0.25 gives -0.5.
      parameter = 2 * position - 1;
      break;
  }
  dragParam_ = parameter;
  engine_.bridge().setFxParam(parameter);
  refreshSliders();
}

// Must run before makePanel is asked for FxBar, which gives null until a maker is registered.
void registerFxBar() {
  registerPanel(MacPanel::FxBar, [](MacEngine& engine, QWidget* parent) -> QWidget* {
    return new MacFxBarView(engine, parent);
  });
}

}  // namespace zel
