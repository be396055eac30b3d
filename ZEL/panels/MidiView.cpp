/*
 * Builds the MIDI dialog and keeps it in step with the engine model. The constructor creates the
 * fixed widgets, connects the model's change signals to the refresh methods, and runs each refresh
 * once for the starting state. User actions go the other way: they call the model or its bridge,
 * and the widgets follow from the model's signals. The learn choices sit in members that the
 * pickers write and learn() reads. Showing the dialog switches monitoring on, and hiding it
 * switches monitoring off and ends a pending learn.
 */
#include "ZEL/panels/MidiView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/MidiPresets.h"
#include "ZEL/panels/MidiLearnActions.h"
#include "ZEL/panels/MidiMonitorList.h"
#include "ZEL/panels/Stepper.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ViewFactory.h"
#include "controllers/midi/MidiBinding.h"

namespace zel {
namespace {

constexpr int kInset = 16;
constexpr int kHeaderSpacing = 10;
constexpr int kPlayerRowSpacing = 5;
constexpr int kLearnRowSpacing = 8;
constexpr int kTitleInsetX = 12;
constexpr int kTitleInsetY = 6;
constexpr int kBindingsMinWidth = 280;
constexpr int kMonitorMinWidth = 320;
constexpr int kActionPickerMaxWidth = 180;
constexpr int kModePickerMaxWidth = 120;
constexpr int kPlayerDot = 7;
// Wide limits for spans that are not tempo, because a QDoubleSpinBox left alone accepts just 0 to
// 99.99 and would clamp stored values outside that.
constexpr double kRangeLimit = 1e6;
constexpr int kRangeDecimals = 3;
constexpr double kRangeStep = 0.01;
// Tempo spans in percent around rate 1.0; the engine's rates are 0.25 to 4.
constexpr const char* kTempoAction = "rate";
// The rate limits as percent, (rate - 1) * 100: 0.25 gives -75 and 4 gives 300.
constexpr double kTempoPercentFloor = -75.0;
constexpr double kTempoPercentCeiling = 300.0;
constexpr int kTempoDecimals = 2;
constexpr double kTempoPercentStep = 0.5;
const char* const kTempoMissesUnity =
    "a tempo range must reach 0 % (rate 1.0): keep one end at or below 0 % and the other at or "
    "above";

const char* const kNoController = "no controller yet \u2014 press something on it first";

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}

QLabel* dot(const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(sheetDot(kPlayerDot, colour));
  return label;
}

// A column title: caption, semibold, dimmed.
QLabel* title(const QString& text, QWidget* parent) {
  QLabel* label = sheetLabel(text, SheetFont::caption, true, parent);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

// A negative slot means the focused one; the others are shown counting from one, so 0 reads "slot
// 1" and 7 reads "slot 8".
QString slotLabel(int slot) {
  return slot < 0 ? QStringLiteral("slot focus") : QStringLiteral("slot %1").arg(slot + 1);
}

QString paramLabel(int step) {
  if (step > 0) return QStringLiteral("+1");
  return step < 0 ? QStringLiteral("\u22121") : QStringLiteral("reset");
}

}  // namespace

// Order matters here: the refresh methods use the widgets without null checks, so the build calls
// come first. The signals report only later changes, so the refresh calls at the end fill in what
// the model already holds.
MidiView::MidiView(EngineModel& engine, QWidget* parent) : QDialog(parent), engine_(engine) {
  setWindowTitle(QStringLiteral("MIDI"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinWidth, kMinHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader(*column);
  buildLearnRow(*column);
  column->addWidget(sheetDivider(Qt::Horizontal, this));
  buildLists(*column);

  connect(&engine_, &EngineModel::midiEditingDeviceChanged, this, &MidiView::refreshHeader);
  connect(&engine_, &EngineModel::midiBindingsChanged, this, [this] {
    refreshHeader();
    refreshBindings();
  });
  connect(&engine_, &EngineModel::midiPortsChanged, this, &MidiView::refreshPorts);
  connect(&engine_, &EngineModel::midiStatusChanged, this, &MidiView::refreshMidiStatus);
  connect(&engine_, &EngineModel::hidPlayersChanged, this, &MidiView::refreshPlayers);
  connect(&engine_, &EngineModel::midiLogChanged, this, &MidiView::refreshMonitor);
  connect(&engine_, &EngineModel::midiLearningChanged, this, &MidiView::refreshLearnButton);
  connect(&engine_, &EngineModel::midiPresetLoaded, this, &MidiView::setStatus);
  // This does not loop with the checkbox's own connection: setChecked emits toggled only when the
  // state really changes, so an echo of the user's click stops here.
  connect(&engine_, &EngineModel::mixerControlEnabledChanged, this,
          [this] { mixerControl_->setChecked(engine_.mixerControlEnabled()); });
  connect(&engine_, &EngineModel::midiLastLearnedChanged, this, [this] {
    if (!engine_.midiLastLearned().isEmpty()) {
      setStatus(QStringLiteral("bound ") + engine_.midiLastLearned());
    }
  });
  refreshHeader();
  refreshPorts();
  refreshPlayers();
  refreshLearnButton();
  refreshBindings();
  refreshMonitor();
  refreshMidiStatus();
}

MidiView::~MidiView() = default;

void MidiView::buildHeader(QVBoxLayout& column) {
  auto* header = new QHBoxLayout;
  header->setContentsMargins(kInset, kInset, kInset, kInset);
  header->setSpacing(kHeaderSpacing);
  header->addWidget(sheetLabel(QStringLiteral("MIDI"), SheetFont::headline, false, this));
  deviceName_ = new QLabel(this);
  deviceName_->setTextFormat(Qt::PlainText);
  deviceName_->setFont(sheetMonoFont(SheetFont::body, QFont::DemiBold));
  bindingCount_ = sheetLabel(QString(), SheetFont::caption, true, this);
  presets_ = new QToolButton(this);
  presets_->setText(QStringLiteral("Load preset"));
  presets_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(presets_);
  // The action keeps its own copy of the name, as the loop variable is gone by the time it is
  // triggered.
  for (const QString& name : builtInMidiPresetNames()) {
    menu->addAction(name, this, [this, name] { engine_.loadMidiPreset(name); });
  }
  presets_->setMenu(menu);
  identifyHint_ =
      sheetLabel(QStringLiteral("Press a control on a CDJ or mixer to identify it, then load a "
                                "preset."),
                 SheetFont::caption, false, this);
  setTextColour(*identifyHint_, orangeColour());
  mixerControl_ = new QCheckBox(QStringLiteral("MC"), this);
  mixerControl_->setToolTip(QStringLiteral(
      "Mixer Control: drive the focused deck from a connected mixer's controls (e.g. DJM-V10)."));
  // Set before toggled is connected, so that showing the current state does not send it back to
  // the engine model.
  mixerControl_->setChecked(engine_.mixerControlEnabled());
  connect(mixerControl_, &QCheckBox::toggled, &engine_, &EngineModel::setMixerControlEnabled);
  portRow_ = new QHBoxLayout;
  portRow_->setSpacing(kHeaderSpacing);
  clear_ = new QPushButton(QStringLiteral("Clear bindings"), this);
  // Push buttons in a QDialog are auto-default, so Enter in a range field could press one. Each
  // push button of this dialog turns that off.
  clear_->setAutoDefault(false);
  setTextColour(*clear_, redColour());
  connect(clear_, &QPushButton::clicked, this, &MidiView::clearBindings);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::reject);

  for (QWidget* widget : std::initializer_list<QWidget*>{deviceName_, bindingCount_, presets_,
                                                         identifyHint_, mixerControl_}) {
    header->addWidget(widget);
  }
  header->addStretch();
  header->addLayout(portRow_);
  header->addWidget(clear_);
  header->addWidget(done);
  column.addLayout(header);

  // The player rows get a container of their own so that refreshPlayers can hide the whole block,
  // margins included, when there are no players.
  players_ = new QWidget(this);
  playerRows_ = new QVBoxLayout(players_);
  playerRows_->setContentsMargins(kInset, 0, kInset, 8);
  playerRows_->setSpacing(kPlayerRowSpacing);
  column.addWidget(players_);

  statusLine_ = sheetLabel(QString(), SheetFont::caption, true, this);
  statusLine_->setContentsMargins(kInset, 0, kInset, 6);
  statusLine_->hide();
  column.addWidget(statusLine_);

  midiProblems_ = sheetLabel(QString(), SheetFont::caption, false, this);
  midiProblems_->setContentsMargins(kInset, 0, kInset, 6);
  setTextColour(*midiProblems_, orangeColour());
  midiProblems_->hide();
  column.addWidget(midiProblems_);
}

void MidiView::buildLearnRow(QVBoxLayout& column) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(kInset, 0, kInset, 10);
  row->setSpacing(kLearnRowSpacing);
  actionPicker_ = new QComboBox(this);
  actionPicker_->setAccessibleName(QStringLiteral("Action"));
  actionPicker_->setMaximumWidth(kActionPickerMaxWidth);
  // The label is what the user sees, and the id is stored as item data, which pickAction reads
  // back. A string_view need not end in a null, so its length is passed along.
  for (const MidiLearnAction& action : midiLearnActions()) {
    actionPicker_->addItem(QString::fromUtf8(action.label.data(), qsizetype(action.label.size())),
                           QString::fromUtf8(action.id.data(), qsizetype(action.id.size())));
  }
  // Select before connecting: pickAction uses modePicker_ and paramStepper_, which are still null
  // at this point.
  actionPicker_->setCurrentIndex(actionPicker_->findData(learnAction_));
  connect(actionPicker_, &QComboBox::currentIndexChanged, this, &MidiView::pickAction);
  modePicker_ = new QComboBox(this);
  modePicker_->setAccessibleName(QStringLiteral("Mode"));
  modePicker_->setMaximumWidth(kModePickerMaxWidth);
  for (std::string_view mode : midiLearnModes()) {
    modePicker_->addItem(QString::fromUtf8(mode.data(), qsizetype(mode.size())));
  }
  modePicker_->setCurrentText(learnMode_);
  connect(modePicker_, &QComboBox::currentTextChanged, this,
          [this](const QString& mode) { learnMode_ = mode; });
  auto* slot = new Stepper(-1, 7, learnSlot_, slotLabel, this);
  slot->setAccessibleName(QStringLiteral("Slot"));
  connect(slot, &QSpinBox::valueChanged, this, [this](int value) { learnSlot_ = value; });
  auto* modifier = new Stepper(
      0, 8, learnModifier_, [](int value) { return QStringLiteral("shift %1").arg(value); }, this);
  modifier->setAccessibleName(QStringLiteral("Modifier"));
  connect(modifier, &QSpinBox::valueChanged, this, [this](int value) { learnModifier_ = value; });
  // Used for the keyShift action alone. It starts hidden, which matches the initial action, and
  // pickAction shows it when needed.
  paramStepper_ = new Stepper(-1, 1, learnParam_, paramLabel, this);
  paramStepper_->setAccessibleName(QStringLiteral("Key shift step"));
  paramStepper_->hide();
  connect(paramStepper_, &QSpinBox::valueChanged, this, [this](int value) { learnParam_ = value; });
  learnButton_ = new QPushButton(this);
  learnButton_->setAutoDefault(false);
  connect(learnButton_, &QPushButton::clicked, this, &MidiView::learn);
  for (QWidget* widget : std::initializer_list<QWidget*>{actionPicker_, modePicker_, slot, modifier,
                                                         paramStepper_, learnButton_}) {
    row->addWidget(widget);
  }
  row->addStretch();
  column.addLayout(row);
}

void MidiView::buildLists(QVBoxLayout& column) {
  auto* columns = new QHBoxLayout;
  columns->setSpacing(0);

  auto* left = new QVBoxLayout;
  left->setSpacing(0);
  QLabel* bindingsTitle = title(QStringLiteral("Bindings"), this);
  bindingsTitle->setContentsMargins(kTitleInsetX, kTitleInsetY, kTitleInsetX, kTitleInsetY);
  left->addWidget(bindingsTitle);
  bindings_ = new QListWidget(this);
  bindings_->setMinimumWidth(kBindingsMinWidth);
  bindings_->setSelectionMode(QAbstractItemView::NoSelection);
  bindings_->setFrameShape(QFrame::NoFrame);
  left->addWidget(bindings_, 1);

  auto* right = new QVBoxLayout;
  right->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(kTitleInsetX, kTitleInsetY, kTitleInsetX, kTitleInsetY);
  titleRow->addWidget(title(QStringLiteral("Monitor"), this));
  titleRow->addStretch();
  auto* clock = new QCheckBox(QStringLiteral("Clock"), this);
  clock->setFont(sheetFont(clock->font(), SheetFont::caption));
  // Filtering happens on display, so ticking the box also reveals real-time messages already in
  // the log.
  connect(clock, &QCheckBox::toggled, this, [this](bool on) {
    showClock_ = on;
    refreshMonitor();
  });
  titleRow->addWidget(clock);
  right->addLayout(titleRow);
  monitorEmpty_ =
      sheetLabel(QStringLiteral("Nothing received. Press a control."), SheetFont::body, true, this);
  monitorEmpty_->setContentsMargins(kTitleInsetX, kTitleInsetY, kTitleInsetX, kTitleInsetY);
  right->addWidget(monitorEmpty_);
  monitor_ = new MidiMonitorList(this);
  monitor_->setMinimumWidth(kMonitorMinWidth);
  right->addWidget(monitor_, 1);

  columns->addLayout(left, 1);
  columns->addWidget(sheetDivider(Qt::Vertical, this));
  columns->addLayout(right, 1);
  column.addLayout(columns, 1);
}

// Mode "toggle", slot 2 and modifier 1 give "toggle · slot 3 · shift 1"; slot -1 and modifier 0
// give "toggle · focus".
QString MidiView::bindingSummary(const BridgeMidiBinding& binding) {
  QStringList parts{fromStd(binding.mode), binding.slot >= 0
                                               ? QStringLiteral("slot %1").arg(binding.slot + 1)
                                               : QStringLiteral("focus")};
  if (binding.modifier != 0) parts << QStringLiteral("shift %1").arg(binding.modifier);
  return parts.join(QStringLiteral(" \u00b7 "));
}

// The separator keeps pairs apart that would otherwise join to the same text: address "a1" with
// modifier 2 and address "a" with modifier 12 would both be "a12".
QString MidiView::bindingRowId(const BridgeMidiBinding& binding) {
  return fromStd(binding.address) + QChar(0x1F) + QString::number(binding.modifier);
}

std::vector<BridgeMidiEvent> MidiView::monitorRows(const std::vector<BridgeMidiEvent>& log,
                                                   bool showClock) {
  if (showClock) return log;
  std::vector<BridgeMidiEvent> rows;
  std::copy_if(log.begin(), log.end(), std::back_inserter(rows),
               [](const BridgeMidiEvent& event) { return !event.isRealtime; });
  return rows;
}

// A port "X" with 120 messages, 3 dropped and 2 lost reads "X 120 ✕3 · 2 lost"; dropped and lost
// counts of zero are left out.
QString MidiView::portLabel(const BridgeMidiPort& port) {
  QString text = fromStd(port.name) + QLatin1Char(' ') + QString::number(port.messageCount);
  if (port.droppedCount >= 1)
    text += QStringLiteral(" \u2715") + QString::number(port.droppedCount);
  if (port.lostCount >= 1) text += QStringLiteral(" \u00b7 %1 lost").arg(port.lostCount);
  return text;
}

QString MidiView::playerLine(const BridgeHidPlayer& player) {
  // A player without a deck could not be opened; its status says why.
  if (player.deck < 0) return fromStd(player.label) + QStringLiteral(": ") + fromStd(player.status);
  return fromStd(player.label) + QStringLiteral(" \u2192 deck ") +
         QString::number(player.deck + 1) + QStringLiteral(": ") + fromStd(player.status);
}

QStringList MidiView::statusLines(const BridgeMidiStatus& status) {
  QStringList lines;
  if (!status.error.empty()) {
    lines << QStringLiteral("MIDI (%1): %2").arg(fromStd(status.backend), fromStd(status.error));
  }
  for (const BridgeMidiLeftOut& left : status.leftOut) {
    lines << QStringLiteral("left out: %1 (%2)").arg(fromStd(left.name), fromStd(left.reason));
  }
  return lines;
}

// Modes are compared by exact text, so a new mode with a range must be added here, or
// refreshBindings gives its rows no range fields.
bool MidiView::hasRange(const BridgeMidiBinding& binding) {
  return binding.mode == "absolute" || binding.mode == "relative";
}

// One button does two jobs, so a learn in progress is checked first and cancelled. Otherwise a
// device must be known, the choices go to the bridge, and the bridge's answer, not the request,
// decides what the model and the status line say.
void MidiView::learn() {
  if (engine_.midiLearning()) {
    engine_.cancelMidiLearn();
    setStatus(QStringLiteral("learn cancelled"));
    return;
  }
  // The stepper keeps its value while hidden, so the step is passed on for keyShift only and other
  // actions get 0. A step of -1 left from keyShift would otherwise go out with the next action.
  const double param = learnAction_ == QLatin1String("keyShift") ? learnParam_ : 0;
  EngineModelBridge& bridge = engine_.bridge();
  if (bridge.midiEditingDevice().empty()) {
    setStatus(QString::fromUtf8(kNoController));
    return;
  }
  bridge.midiLearn(learnAction_.toStdString(), learnSlot_, learnMode_.toStdString(), learnModifier_,
                   param);
  engine_.setMidiLearning(bridge.midiLearning());
  setStatus(engine_.midiLearning() ? QStringLiteral("press the control to bind")
                                   : QString::fromUtf8(kNoController));
}

// Spontaneous events come from the window system, for example when a minimised window is restored,
// and must not empty the log. The monitoring flag is tested before it is set: the log is cleared
// only when monitoring was off, so messages gathered under monitoring already in progress are
// kept.
void MidiView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (!engine_.monitoringMidi()) engine_.clearMidiLog();
  engine_.setMonitoringMidi(true);
}

// Leaving the screen always ends a learn under way.
void MidiView::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;
  engine_.setMonitoringMidi(false);
  engine_.bridge().cancelMidiLearn();
  engine_.setMidiLearning(false);
  engine_.cancelMidiLearn();
}

// Changing the mode picker is enough to update learnMode_, because its currentTextChanged
// connection stores the text. An action without a default mode leaves both as they were.
void MidiView::pickAction(int index) {
  learnAction_ = actionPicker_->itemData(index).toString();
  if (const auto mode = defaultLearnMode(learnAction_.toStdString())) {
    modePicker_->setCurrentText(QString::fromUtf8(mode->data(), qsizetype(mode->size())));
  }
  paramStepper_->setVisible(learnAction_ == QLatin1String("keyShift"));
}

// Replaces the previous message, and the line then stays visible. It is also connected directly to
// midiPresetLoaded, so the text of that signal is shown as it comes.
void MidiView::setStatus(const QString& text) {
  status_ = text;
  statusLine_->setText(text);
  statusLine_->show();
}

// The bridge is cleared before the mapping is saved, so that the save follows the change. The
// model then gets the list read back from the bridge instead of an assumed empty one.
void MidiView::clearBindings() {
  EngineModelBridge& bridge = engine_.bridge();
  bridge.clearMidiBindings();
  engine_.saveMidiMapping();
  engine_.setMidiBindings(bridge.midiBindings());
  setStatus(QStringLiteral("bindings cleared"));
}

// An empty device name means that no controller has been identified. The hint then takes the place
// of the name, count, presets and Clear button; the presets button also needs at least one entry
// in its menu.
void MidiView::refreshHeader() {
  const bool identified = !engine_.midiEditingDevice().isEmpty();
  deviceName_->setText(engine_.midiEditingDevice());
  bindingCount_->setText(QString::number(engine_.midiBindings().size()) +
                         QStringLiteral(" bindings"));
  deviceName_->setVisible(identified);
  bindingCount_->setVisible(identified);
  presets_->setVisible(identified && !presets_->menu()->actions().isEmpty());
  identifyHint_->setVisible(!identified);
  clear_->setVisible(identified);
}

// Labels are matched to ports by position and reused, so a change of counts does not rebuild the
// row. Going from three ports to two deletes the last label, whichever port went away, and the
// loop at the end rewrites the remaining two.
void MidiView::refreshPorts() {
  const std::vector<BridgeMidiPort>& ports = engine_.midiPorts();
  while (portLabels_.size() > ports.size()) {
    delete portLabels_.back();
    portLabels_.pop_back();
  }
  while (portLabels_.size() < ports.size()) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sheetMonoFont(SheetFont::caption));
    portRow_->addWidget(label);
    label->show();
    portLabels_.push_back(label);
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    portLabels_[i]->setText(portLabel(ports[i]));
    // Messages the monitor had no room to show were routed all the same:
    // only messages that never arrived are a fault.
    portLabels_[i]->setToolTip(
        QStringLiteral("%1 messages routed, %2 not shown in the monitor, %3 lost on the way")
            .arg(ports[i].messageCount)
            .arg(ports[i].droppedCount)
            .arg(ports[i].lostCount));
    setTextColour(*portLabels_[i], ports[i].lostCount >= 1
                                       ? redColour()
                                       : palette().color(QPalette::PlaceholderText));
  }
}

void MidiView::refreshPlayers() {
  // takeAt passes on ownership of the item, so widget and item are both deleted here; a row's dot
  // and text go with it as its children. playerRows_ holds only widgets, which makes
  // item->layout() null and its delete a no-op.
  while (QLayoutItem* item = playerRows_->takeAt(0)) {
    delete item->widget();
    delete item->layout();
    delete item;
  }
  const std::vector<BridgeHidPlayer>& players = engine_.hidPlayers();
  players_->setVisible(!players.empty());
  if (players.empty()) return;
  QLabel* heading = title(QStringLiteral("CDJ HID"), players_);
  playerRows_->addWidget(heading);
  heading->show();
  for (const BridgeHidPlayer& player : players) {
    auto* row = new QWidget(players_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kPlayerRowSpacing);
    line->addWidget(dot(player.controlsActive ? greenColour() : orangeColour(), row));
    auto* text = new QLabel(playerLine(player), row);
    text->setTextFormat(Qt::PlainText);
    text->setFont(sheetMonoFont(SheetFont::caption));
    line->addWidget(text);
    line->addStretch();
    playerRows_->addWidget(row);
    row->show();
  }
}

void MidiView::refreshLearnButton() {
  const bool listening = engine_.midiLearning();
  learnButton_->setText(listening ? QStringLiteral("Listening\u2026") : QStringLiteral("Learn"));
  const QColor tint = listening ? orangeColour() : palette().color(QPalette::Highlight);
  learnButton_->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 5px; "
                     "padding: 4px 14px; font-weight: 600; }")
          .arg(tint.name()));
}

void MidiView::refreshBindings() {
  bindings_->clear();
  const std::vector<BridgeMidiBinding>& bindings = engine_.midiBindings();
  if (bindings.empty()) {
    auto* item =
        new QListWidgetItem(QStringLiteral("Nothing bound on this device yet."), bindings_);
    item->setForeground(palette().color(QPalette::PlaceholderText));
    return;
  }
  for (const BridgeMidiBinding& binding : bindings) {
    auto* item = new QListWidgetItem(bindings_);
    item->setData(Qt::UserRole, bindingRowId(binding));
    auto* row = new QWidget(bindings_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(6, 3, 6, 3);
    auto* address = new QLabel(fromStd(binding.address), row);
    address->setTextFormat(Qt::PlainText);
    address->setFont(sheetMonoFont(SheetFont::caption));
    line->addWidget(address);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(sheetLabel(fromStd(binding.action), SheetFont::body, false, row));
    texts->addWidget(sheetLabel(bindingSummary(binding), SheetFont::caption2, true, row));
    line->addLayout(texts);
    line->addStretch();
    if (hasRange(binding)) addRangeEditors(*line, binding, row);
    auto* remove = new QToolButton(row);
    remove->setAutoRaise(true);
    remove->setIcon(
        sheetSymbol(SheetSymbol::trash, palette().color(QPalette::Active, QPalette::ButtonText)));
    remove->setAccessibleName(QStringLiteral("Remove binding"));
    // Copied for the lambda, because `binding` refers into the model's list, which may have
    // changed by the time of the click. Address and modifier together pick the binding, the same
    // pair that bindingRowId uses.
    const QString boundAddress = fromStd(binding.address);
    const int64_t modifier = binding.modifier;
    connect(remove, &QToolButton::clicked, this,
            [this, boundAddress, modifier] { engine_.removeMidiBinding(boundAddress, modifier); });
    line->addWidget(remove);
    // A list item does not take its height from its widget; without this hint the row would be
    // sized for an empty text item and cut the widget off.
    item->setSizeHint(row->sizeHint());
    bindings_->setItemWidget(item, row);
  }
}

// Two fields, "from" and "to", for the span the binding's control covers; a
// tempo span in percent around rate 1.0, whatever form it is stored in.
void MidiView::addRangeEditors(QHBoxLayout& line, const BridgeMidiBinding& binding, QWidget* row) {
  const QString address = fromStd(binding.address);
  const int64_t modifier = binding.modifier;
  const bool tempo = binding.action == kTempoAction;
  // Only a tempo binding uses this result; other actions show the stored min and max directly.
  const MidiRatePercent percent = midiRatePercent(binding.min, binding.max);
  std::array<QDoubleSpinBox*, 2> ends{};
  const std::array<double, 2> values =
      tempo ? std::array{percent.from, percent.to} : std::array{binding.min, binding.max};
  const std::array<QString, 2> names{QStringLiteral("Range from"), QStringLiteral("Range to")};
  for (size_t i = 0; i < ends.size(); ++i) {
    ends[i] = new QDoubleSpinBox(row);
    // Range and decimals go before setValue, which clamps and rounds to whatever is set at that
    // moment: under the defaults 250 would become 99.99 and 0.126 would become 0.13.
    ends[i]->setRange(tempo ? kTempoPercentFloor : -kRangeLimit,
                      tempo ? kTempoPercentCeiling : kRangeLimit);
    ends[i]->setDecimals(tempo ? kTempoDecimals : kRangeDecimals);
    ends[i]->setSingleStep(tempo ? kTempoPercentStep : kRangeStep);
    if (tempo) ends[i]->setSuffix(QStringLiteral(" %"));
    ends[i]->setValue(values[i]);
    ends[i]->setAccessibleName(names[i]);
    ends[i]->setFont(sheetMonoFont(SheetFont::caption2));
    line.addWidget(ends[i]);
  }
  // A second loop, because each lambda copies the ends array. Connected in the first loop, the
  // lambda of the "from" field would hold a null pointer for "to".
  for (QDoubleSpinBox* end : ends) {
    connect(end, &QDoubleSpinBox::editingFinished, this,
            [this, address, modifier, ends, tempo, values] {
              double min = ends[0]->value();
              double max = ends[1]->value();
              // For tempo, min and max go in as percent and come back in the stored form. If the
              // span is refused, such as 5 to 10, which misses 0, the fields return to the values
              // they were built with and the binding is left alone. Other actions skip the
              // conversion and send the numbers as entered.
              if (tempo && !midiRateRangeFromPercent({min, max}, min, max)) {
                setStatus(QString::fromUtf8(kTempoMissesUnity));
                for (size_t i = 0; i < ends.size(); ++i) ends[i]->setValue(values[i]);
                return;
              }
              engine_.setMidiBindingRange(address, modifier, min, max);
            });
  }
}

void MidiView::refreshMonitor() {
  std::vector<BridgeMidiEvent> rows = monitorRows(engine_.midiLog(), showClock_);
  // Must come before the move below, after which the vector's content is unspecified.
  monitorEmpty_->setVisible(rows.empty());
  monitor_->setRows(std::move(rows));
}

// Two places report trouble: the lines under the header show the error and the sources left out,
// while the empty monitor shows the error alone. The second is visible only while there are no
// rows, which refreshMonitor decides.
void MidiView::refreshMidiStatus() {
  const QStringList lines = statusLines(engine_.midiStatus());
  midiProblems_->setText(lines.join(QLatin1Char('\n')));
  midiProblems_->setVisible(!lines.isEmpty());
  const std::string& error = engine_.midiStatus().error;
  monitorEmpty_->setText(error.empty() ? QStringLiteral("Nothing received. Press a control.")
                                       : QStringLiteral("No MIDI: ") + fromStd(error));
}

void registerMidiSheet() {
  // Registers a factory only; each call makes a new dialog, so the learn choices start from their
  // defaults.
  registerSheet(SheetKind::Midi, [](EngineModel& engine, QWidget* parent) -> QDialog* {
    return new MidiView(engine, parent);
  });
}

}  // namespace zel
