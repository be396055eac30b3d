/*
 * Lays out the bar at the top of the window twice, as a wide row and as a compact row, and shows
 * whichever fits. Both rows are built once in the constructor; after that, signals from the engine
 * and the window settings lead to refresh, which rewrites texts, states and looks in both rows and
 * then lets choose pick one. Controls do not keep state of their own: a click changes the
 * settings, the engine or the content view, and the row follows through the resulting signals. The
 * View menu gives the compact row the options that have no room there.
 */
#include "ZEL/window/ChromeRow.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/ChromeTexts.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ContentView.h"
#include "ZEL/window/DrawnIcon.h"

namespace zel {
namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kWideSpacing = 12;
constexpr int kCompactSpacing = 9;
constexpr int kDeckCountSpacing = 4;
constexpr int kPickerSpacing = 6;
constexpr int kStateLineSpacing = 2;
constexpr int kIconSize = 16;
constexpr int kCountMinimumWidth = 16;
constexpr int kCompactWorkspaceWidth = 160;
constexpr qreal kCaptionPoints = 10;

const char* const kWorkspaceHelp =
    "Mix is the decks. Set Plan edits native audio/video timelines, with manual or automatic "
    "audio and the existing playlist groups.";
const char* const kDeckCountHelp =
    "How many deck cards the window shows. The engine still holds 16.";
const char* const kLayoutHelp =
    "Grid tiles the window. Rows stacks full-width waveforms top to bottom. Columns stands each "
    "deck left to right with a vertical waveform.";
const char* const kRowsTimeHelp =
    "Horizontal time. → upcoming audio is to the right of the playhead. ← upcoming is to the left.";
const char* const kColumnsTimeHelp =
    "Vertical time. ↑ upcoming audio is above the playhead (bottom to top). ↓ upcoming is below "
    "(top to bottom).";
const char* const kControlsHelp = "Deck labels and controls sit on this end of the waveform.";
const char* const kQuantiseHelp =
    "Play, cue and hot cues wait for the next beat. The CDJ QUANTIZE button toggles the same "
    "control.";
// Appended to the chip's label in refreshCommon, hence the leading full stop.
const char* const kFxChipHelpTail =
    ". Click to show or hide the FX rack; this does not toggle the effect. Master FX processes the "
    "master bus, not each isolated mixer output.";
const char* const kRecHelp =
    "Set replay under the decks. Record the applied-control timeline, then replay, pause, rewind, "
    "fast-forward, or take over. Hidden by default so the mix keeps the height.";
const char* const kDvsDuplexHelp =
    "Relative platter on the focused deck from mixer USB 9/10. Twelve RCA into a DJM-A9 LINE jack, "
    "channel on PC A, Settings Utility Control Tone LINE. Lost signal pauses; it does not resume "
    "the tempo fader. It follows MIDI focus, so it lands on the same deck as the transport; "
    "right-click to move focus.";
const char* const kDvsMixOnlyHelp =
    "Needs mixer inputs on the same device as the mix. A V10 that drops its outputs when input is "
    "enabled stays mix-only; this chip is for an A9 (or any mixer that granted duplex).";
const char* const kWorstHelp =
    "Longest audio callback in the last second. Amber at half the buffer, red at three quarters. "
    "If this stays dim and the waveforms still lag, that is drawing, not the mix.";
const char* const kLibraryHelp = "Browse a rekordbox collection and load tracks from a CDJ.";
const char* const kMidiHelp = "Map a CDJ or mixer and load a bundled preset.";
const char* const kLinkHelp =
    "Start a local web surface. Scan the QR from a phone to cover a missing CDJ.";
const char* const kRetryHelp = "Open the default output again.";

// Works on a copy of the widget's palette, so its other colour roles stay as they are.
void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Takes the font by value, so the caller's family and style are kept and only size and weight
// change.
QFont captionFont(QFont font, bool semibold = false) {
  font.setPointSizeF(kCaptionPoints);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

QLabel* caption(QWidget* parent, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setFont(captionFont(label->font()));
  setTextColour(label, secondaryTextColour(label->palette()));
  return label;
}

// A speaker with sound waves, or crossed out, for themes without either icon.
QPixmap drawnSpeaker(bool sounding, const QColor& colour) {
  return drawnIcon(kIconSize, colour, [&](QPainter& painter) {
    // Coordinates fit a square of kIconSize, 16 units a side.
    painter.drawPolygon(QPolygonF({{1, 6}, {4, 6}, {8, 2}, {8, 14}, {4, 10}, {1, 10}}));
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    if (sounding) {
      // Qt counts arc angles in sixteenths of a degree, so this starts at -60 degrees and spans
      // 120, a wave opening to the right.
      painter.drawArc(QRectF(6, 4, 6, 8), -60 * 16, 120 * 16);
      painter.drawArc(QRectF(6, 1, 9, 14), -60 * 16, 120 * 16);
    } else {
      painter.drawLine(QPointF(10, 5), QPointF(15, 11));
      painter.drawLine(QPointF(15, 5), QPointF(10, 11));
    }
  });
}

QPixmap audioIcon(bool running, const QPalette& palette) {
  const QIcon themed = QIcon::fromTheme(running ? QStringLiteral("audio-volume-high")
                                                : QStringLiteral("audio-volume-muted"));
  if (!themed.isNull()) return themed.pixmap(kIconSize);
  // Only the drawn speaker is coloured by state; a themed icon shows it by its shape.
  return drawnSpeaker(running, running ? mintColour() : secondaryTextColour(palette));
}

// The outline is the same in both states; only fill and text change, with black text on the mint
// fill.
PillLook chipLook(bool on, const QColor& offText, const QColor& outline, const QPalette& p) {
  if (on) return {mintColour(), Qt::black, outline};
  return {controlBackgroundColour(p), offText, outline};
}

// Sized to its title: the style's wider push buttons would crowd the rows.
QToolButton* addButton(QWidget* row, const QString& text, const char* help) {
  auto* button = new QToolButton(row);
  button->setText(text);
  if (help) button->setToolTip(QString::fromUtf8(help));
  // The row must already have its layout, and the button goes to its end, so the order of calls is
  // the order on screen.
  row->layout()->addWidget(button);
  return button;
}

}  // namespace

ChromeRow::ChromeRow(EngineModel& engine, ContentView& content, QWidget* parent)
    : QWidget(parent), engine_(engine), content_(content), settings_(content.windowSettings()) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Both rows must exist before anything below: the menu attaches to the compact row's View
  // button, and refresh writes into the parts of both rows.
  buildWideRow();
  buildCompactRow();
  viewMenu_ = new QMenu(QStringLiteral("View"), this);
  // Filled each time it opens, so the menu needs no updates while closed.
  connect(viewMenu_, &QMenu::aboutToShow, this, &ChromeRow::refreshViewMenu);
  compactParts_.view->setMenu(viewMenu_);
  dvsMenu_ = new QMenu(this);

  // One handler serves every signal, as refresh rereads all values anyway. A signal added to the
  // list must have the same signature as the others, or the list has no single type.
  for (auto changed :
       {&EngineModel::runningChanged, &EngineModel::deviceChanged,
        &EngineModel::visibleDecksChanged, &EngineModel::quantiseChanged,
        &EngineModel::libraryTrackCountChanged, &EngineModel::midiPortsChanged,
        &EngineModel::linkPortChanged, &EngineModel::linkSurfacesChanged,
        &EngineModel::recentWorstMillisChanged, &EngineModel::residentMegabytesChanged,
        &EngineModel::midiFocusDeckChanged, &EngineModel::platterRpmChanged,
        &EngineModel::fxTargetChanged, &EngineModel::fxSelectedTargetChanged,
        &EngineModel::fxStateAvailableChanged}) {
    connect(&engine_, changed, this, &ChromeRow::refresh);
  }
  for (auto changed : {&WindowSettings::workspaceChanged, &WindowSettings::stripsChanged,
                       &WindowSettings::dvsOnChanged, &WindowSettings::layoutChanged}) {
    connect(&settings_, changed, this, &ChromeRow::refresh);
  }
  // The first call fills in the titles that the build steps leave empty and chooses the row to
  // show.
  refresh();
}

// Makes the parts both rows have, with the row as their parent, but does not place them: each
// build method adds them to its own layout. The only difference between the two sets is what the
// row sets afterwards, such as the picker's width.
void ChromeRow::buildCommonParts(CommonParts& parts, QWidget* row) {
  parts.icon = new QLabel(row);
  parts.icon->setFixedSize(kIconSize, kIconSize);
  parts.audioTitle = new QLabel(row);
  QFont headline = parts.audioTitle->font();
  headline.setWeight(QFont::Bold);
  parts.audioTitle->setFont(headline);
  parts.workspace = new SegmentedPicker(QStringLiteral("Workspace"),
                                        {QStringLiteral("Mix"), QStringLiteral("Set Plan")}, row);
  parts.workspace->setMinimumWidth(160);
  parts.workspace->setMaximumWidth(200);
  parts.workspace->setToolTip(QString::fromUtf8(kWorkspaceHelp));
  connect(parts.workspace, &SegmentedPicker::chosen, this, [this](int index) {
    // Index 1 is the second segment, "Set Plan"; refreshCommon maps the workspace back to the same
    // index.
    settings_.setWorkspace(index == 1 ? Workspace::SetPlan : Workspace::Mix);
  });
  parts.deckCount = buildDeckCount(parts, row);
}

QWidget* ChromeRow::buildDeckCount(CommonParts& parts, QWidget* row) {
  auto* group = new QWidget(row);
  // Set on the group, so the caption, the number and both buttons share the tip.
  group->setToolTip(QString::fromUtf8(kDeckCountHelp));
  auto* layout = new QHBoxLayout(group);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kDeckCountSpacing);
  layout->addWidget(caption(group, QStringLiteral("Decks")));
  parts.removeDeck = new QPushButton(QStringLiteral("−"), group);
  connect(parts.removeDeck, &QPushButton::clicked, this, &ChromeRow::removeDeck);
  layout->addWidget(parts.removeDeck);
  parts.deckCountValue = new QLabel(group);
  QFont count = parts.deckCountValue->font();
  count.setWeight(QFont::DemiBold);
  parts.deckCountValue->setFont(count);
  // The least width keeps the buttons from shifting as the digit changes.
  parts.deckCountValue->setMinimumWidth(kCountMinimumWidth);
  parts.deckCountValue->setAlignment(Qt::AlignCenter);
  layout->addWidget(parts.deckCountValue);
  parts.addDeck = new QPushButton(QStringLiteral("+"), group);
  connect(parts.addDeck, &QPushButton::clicked, this, &ChromeRow::addDeck);
  layout->addWidget(parts.addDeck);
  for (QPushButton* button : {parts.removeDeck, parts.addDeck}) {
    // The width comes from the height, for nearly square buttons: a height of 24 gives 24 + 4 =
    // 28. The style's usual push button would be much wider than its one character.
    button->setFixedWidth(button->sizeHint().height() + kDeckCountSpacing);
  }
  return group;
}

// Creates the picker but leaves placing it to the caller, unlike addChip. Equal minimum and
// maximum widths fix its size, as the Time and Controls pickers use it.
SegmentedPicker* ChromeRow::addPicker(QWidget* row, const QString& title,
                                      const QStringList& segments, int minimumWidth,
                                      int maximumWidth, const char* help) {
  auto* picker = new SegmentedPicker(title, segments, row);
  picker->setMinimumWidth(minimumWidth);
  picker->setMaximumWidth(maximumWidth);
  picker->setToolTip(QString::fromUtf8(help));
  return picker;
}

// Appends to the row's layout, so a chip's place follows from when it is added. The look is set
// later, by refresh.
PillButton* ChromeRow::addChip(QWidget* row, const QString& text) {
  auto* chip = new PillButton(text, kCaptionPoints, row);
  row->layout()->addWidget(chip);
  return chip;
}

PillButton* ChromeRow::addFxChip(QWidget* row) {
  PillButton* chip = addChip(row, QString());
  // The chips of both rows carry this name, so a search by name from the whole bar finds two.
  chip->setObjectName(QStringLiteral("fxStatus"));
  connect(chip, &QAbstractButton::clicked, this, &ChromeRow::toggleFxStrip);
  return chip;
}

void ChromeRow::buildWideRow() {
  wide_ = new QWidget(this);
  WideParts& parts = wideParts_;
  // The layout has to be installed first, because addChip and addButton reach it through the row
  // widget.
  auto* row = new QHBoxLayout(wide_);
  row->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  row->setSpacing(kWideSpacing);
  buildCommonParts(parts, wide_);
  row->addWidget(parts.icon);
  // Made without a parent; addLayout below hands it to the row's layout, which then owns it.
  auto* state = new QVBoxLayout();
  state->setSpacing(kStateLineSpacing);
  state->addWidget(parts.audioTitle);
  // Device names run long; the whole line stays in its tooltip.
  parts.routeLine = new DeckTextLabel(Qt::ElideRight, 1.0, wide_);
  parts.routeLine->setFont(captionFont(parts.routeLine->font()));
  parts.routeLine->setColour(secondaryTextColour(parts.routeLine->palette()));
  state->addWidget(parts.routeLine);
  row->addLayout(state);
  // Takes up the spare width, so the state lines stay left and the controls go to the right end.
  row->addStretch(1);
  row->addWidget(parts.workspace);
  row->addWidget(parts.deckCount);

  auto* pickers = new QHBoxLayout();
  pickers->setSpacing(kPickerSpacing);
  // All five pickers are made here once. refreshWide shows the Time and Controls pair of the
  // current arrangement, and Grid shows neither pair.
  parts.layout =
      addPicker(wide_, QStringLiteral("Layout"),
                {QStringLiteral("Grid"), QStringLiteral("Rows"), QStringLiteral("Columns")}, 180,
                240, kLayoutHelp);
  parts.rowsTime = addPicker(wide_, QStringLiteral("Time"),
                             {QStringLiteral("←"), QStringLiteral("→")}, 72, 72, kRowsTimeHelp);
  parts.rowsControls =
      addPicker(wide_, QStringLiteral("Controls"),
                {QStringLiteral("Left"), QStringLiteral("Right")}, 110, 110, kControlsHelp);
  parts.columnsTime =
      addPicker(wide_, QStringLiteral("Time"), {QStringLiteral("↑"), QStringLiteral("↓")}, 72, 72,
                kColumnsTimeHelp);
  parts.columnsControls =
      addPicker(wide_, QStringLiteral("Controls"),
                {QStringLiteral("Top"), QStringLiteral("Bottom")}, 110, 110, kControlsHelp);
  // The casts give the list one element type.
  for (QWidget* picker :
       {static_cast<QWidget*>(parts.layout), static_cast<QWidget*>(parts.rowsTime),
        static_cast<QWidget*>(parts.rowsControls), static_cast<QWidget*>(parts.columnsTime),
        static_cast<QWidget*>(parts.columnsControls)}) {
    pickers->addWidget(picker);
  }
  row->addLayout(pickers);
  connect(parts.layout, &SegmentedPicker::chosen, this,
          [this](int index) { settings_.setArrangement(DeckArrangement(index)); });
  // "→" and "↑" both mean true, so the two Time pickers read opposite ways.
  connect(parts.rowsTime, &SegmentedPicker::chosen, this,
          [this](int index) { settings_.setHorizontalGrowsRight(index == 1); });
  connect(parts.columnsTime, &SegmentedPicker::chosen, this,
          [this](int index) { settings_.setVerticalGrowsUp(index == 0); });
  // Both Controls pickers write one setting: the first segment, Left or Top, means the start of
  // the waveform. A choice made in Rows therefore holds in Columns too.
  for (SegmentedPicker* controls : {parts.rowsControls, parts.columnsControls}) {
    connect(controls, &SegmentedPicker::chosen, this,
            [this](int index) { settings_.setChromeAtStart(index == 0); });
  }

  parts.quantiseChip = addChip(wide_, QStringLiteral("Quantise"));
  parts.quantiseChip->setToolTip(QString::fromUtf8(kQuantiseHelp));
  connect(parts.quantiseChip, &QAbstractButton::clicked, this, &ChromeRow::toggleQuantise);
  parts.fxChip = addFxChip(wide_);
  parts.recChip = addChip(wide_, QStringLiteral("REC"));
  parts.recChip->setToolTip(QString::fromUtf8(kRecHelp));
  connect(parts.recChip, &QAbstractButton::clicked, this,
          [this] { settings_.setShowRec(!settings_.showRec()); });
  parts.dvsChip = addChip(wide_, QStringLiteral("DVS"));
  // With this policy a right-click arrives as the signal connected below, which opens the deck
  // menu at the pointer.
  parts.dvsChip->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(parts.dvsChip, &QAbstractButton::clicked, this, &ChromeRow::toggleDvs);
  connect(parts.dvsChip, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { dvsDeckMenu()->popup(wideParts_.dvsChip->mapToGlobal(at)); });

  parts.worstMeter = caption(wide_);
  parts.worstMeter->setToolTip(QString::fromUtf8(kWorstHelp));
  row->addWidget(parts.worstMeter);
  parts.memoryMeter = caption(wide_);
  row->addWidget(parts.memoryMeter);

  // These three titles carry counts or a port, so they stay empty until refreshWide.
  parts.library = addButton(wide_, QString(), kLibraryHelp);
  parts.midi = addButton(wide_, QString(), kMidiHelp);
  parts.link = addButton(wide_, QString(), kLinkHelp);
  parts.retry = addButton(wide_, QStringLiteral("Retry"), kRetryHelp);
  parts.help = addButton(wide_, QStringLiteral("Help"), nullptr);
  // Read once, when the row is built; refresh does not touch this tip.
  parts.help->setToolTip(helpButtonTip(engine_.bugReportSettings()));
  connectPanelButtons(parts);
}

void ChromeRow::buildCompactRow() {
  compact_ = new QWidget(this);
  CompactParts& parts = compactParts_;
  auto* row = new QHBoxLayout(compact_);
  row->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  row->setSpacing(kCompactSpacing);
  buildCommonParts(parts, compact_);
  // Replaces the 160 to 200 range from buildCommonParts with one width, so the picker takes no
  // spare room.
  parts.workspace->setFixedWidth(kCompactWorkspaceWidth);
  row->addWidget(parts.icon);
  row->addWidget(parts.audioTitle);
  row->addWidget(parts.workspace);
  row->addWidget(parts.deckCount);
  // An ordinary button, not a chip: its state shows as a check mark in the title, set by
  // refreshCompact.
  parts.quantise = addButton(compact_, QString(), nullptr);
  connect(parts.quantise, &QToolButton::clicked, this, &ChromeRow::toggleQuantise);
  parts.fxChip = addFxChip(compact_);
  parts.view = new QToolButton(compact_);
  parts.view->setText(QStringLiteral("View"));
  // The menu opens on press, with no separate click action. The constructor attaches it once both
  // rows are built.
  parts.view->setPopupMode(QToolButton::InstantPopup);
  row->addWidget(parts.view);
  row->addStretch(1);
  // Library and MIDI keep these short titles for good; of the panel buttons here only the link
  // title is refreshed.
  parts.library = addButton(compact_, QStringLiteral("Library"), nullptr);
  parts.midi = addButton(compact_, QStringLiteral("MIDI"), nullptr);
  parts.link = addButton(compact_, QString(), nullptr);
  parts.retry = addButton(compact_, QStringLiteral("Retry"), nullptr);
  parts.help = addButton(compact_, QStringLiteral("Help"), nullptr);
  connectPanelButtons(parts);
}

// Takes the common base of both part structures, so the two rows behave alike. Library, MIDI and
// Link only raise a flag on the engine, while Retry goes through the content view.
void ChromeRow::connectPanelButtons(CommonParts& parts) {
  connect(parts.library, &QToolButton::clicked, this, [this] { engine_.setShowingLibrary(true); });
  connect(parts.midi, &QToolButton::clicked, this, [this] { engine_.setShowingMidi(true); });
  connect(parts.link, &QToolButton::clicked, this, [this] { engine_.setShowingLink(true); });
  connect(parts.retry, &QToolButton::clicked, this, [this] { content_.retryAudio(); });
  connect(parts.help, &QToolButton::clicked, this, [this] { engine_.showFeedback(); });
}

void ChromeRow::refresh() {
  for (CommonParts* parts :
       {static_cast<CommonParts*>(&wideParts_), static_cast<CommonParts*>(&compactParts_)}) {
    refreshCommon(*parts);
  }
  // Updated only after both rows have compared against it; set any earlier, the second row would
  // keep its old icon.
  iconShowsRunning_ = engine_.running();
  refreshWide();
  refreshCompact();
  // Comes last, because new texts and hidden buttons change the widths it measures.
  choose();
}

void ChromeRow::refreshCommon(CommonParts& parts) {
  const bool running = engine_.running();
  // The icon is made anew only on first use or when the running state flips, not on every meter
  // update.
  if (parts.icon->pixmap().isNull() || iconShowsRunning_ != running) {
    parts.icon->setPixmap(audioIcon(running, palette()));
  }
  parts.workspace->setCurrent(settings_.workspace() == Workspace::SetPlan ? 1 : 0);
  // These two lines keep the buttons within 1 to 8 decks: at 1 the minus is disabled, at 8 the
  // plus. The click handlers do not check the range themselves.
  parts.removeDeck->setEnabled(engine_.visibleDecks() >= 2);
  parts.addDeck->setEnabled(engine_.visibleDecks() <= 7);
  parts.deckCountValue->setText(QString::number(engine_.visibleDecks()));

  const int64_t target = engine_.fxSelectedTarget();
  const QString label = engine_.fxTargetLabel() + QStringLiteral(" FX · ") + engine_.fxStatusText();
  parts.fxChip->setText(fxChipTitle(target, engine_.fxStatusText()));
  // The full label goes to the accessible name and the tooltip, while the chip shows what
  // fxChipTitle makes of the same target and status.
  parts.fxChip->setAccessibleName(label);
  parts.fxChip->setToolTip(label + QString::fromUtf8(kFxChipHelpTail));
  // An effect left on still shows as off while audio is stopped.
  const bool fxOn = running && engine_.fxIsOn();
  parts.fxChip->setChecked(fxOn);
  // Target -2 is the special case: a transparent outline and, while off, dim text. Every other
  // target has a cyan outline and cyan text while off.
  const QColor frame = target == -2 ? QColor(Qt::transparent) : cyanColour();
  parts.fxChip->setLook(chipLook(fxOn, target == -2 ? secondaryTextColour(palette()) : cyanColour(),
                                 frame, palette()));
  // Retry is offered only while audio is not running. Its coming and going changes the row's least
  // width.
  parts.retry->setVisible(!running);
}

void ChromeRow::refreshWide() {
  WideParts& parts = wideParts_;
  const bool running = engine_.running();
  parts.audioTitle->setText(running ? QStringLiteral("ZEL is routing audio")
                                    : QStringLiteral("Audio output is unavailable"));
  const QString route = routeSummary(engine_.device(), engine_.visibleDecks());
  parts.routeLine->setText(route);
  // The label cuts a long route short, so the tip repeats it whole.
  parts.routeLine->setToolTip(route);

  const DeckArrangement arrangement = settings_.arrangement();
  parts.layout->setCurrent(int(arrangement));
  // The indexes mirror the handlers in buildWideRow: right is segment 1, but up is segment 0.
  parts.rowsTime->setCurrent(settings_.horizontalGrowsRight() ? 1 : 0);
  parts.columnsTime->setCurrent(settings_.verticalGrowsUp() ? 0 : 1);
  parts.rowsControls->setCurrent(settings_.chromeAtStart() ? 0 : 1);
  parts.columnsControls->setCurrent(settings_.chromeAtStart() ? 0 : 1);
  parts.rowsTime->setVisible(arrangement == DeckArrangement::Rows);
  parts.rowsControls->setVisible(arrangement == DeckArrangement::Rows);
  parts.columnsTime->setVisible(arrangement == DeckArrangement::Columns);
  parts.columnsControls->setVisible(arrangement == DeckArrangement::Columns);

  const QColor dim = secondaryTextColour(palette());
  // While audio is stopped the chip cannot be clicked but still shows the last known state.
  parts.quantiseChip->setEnabled(running);
  parts.quantiseChip->setChecked(engine_.quantise());
  parts.quantiseChip->setLook(chipLook(engine_.quantise(), dim, Qt::transparent, palette()));
  parts.recChip->setChecked(settings_.showRec());
  parts.recChip->setLook(chipLook(settings_.showRec(), dim, Qt::transparent, palette()));
  parts.dvsChip->setText(dvsChipTitle(dvsLive(), engine_.midiFocusDeck(), engine_.platterRpm()));
  parts.dvsChip->setEnabled(running && duplex());
  // Checked follows dvsLive, not the bare setting: with DVS switched on and a device without
  // duplex, the chip shows off and is disabled, and the tip explains what is needed.
  parts.dvsChip->setChecked(dvsLive());
  parts.dvsChip->setLook(chipLook(dvsLive(), dim, Qt::transparent, palette()));
  parts.dvsChip->setToolTip(QString::fromUtf8(duplex() ? kDvsDuplexHelp : kDvsMixOnlyHelp));

  // The meters describe running audio, so both disappear with it and free their width for choose.
  parts.worstMeter->setVisible(running);
  parts.memoryMeter->setVisible(running);
  parts.worstMeter->setText(worstCallbackText(engine_.recentWorstMillis()));
  const MeterLevel level = callbackMeterLevel(engine_.device(), engine_.recentWorstMillis());
  // Any level other than Red or Amber uses the dim colour, so the meter stands out only when the
  // callback runs long.
  setTextColour(parts.worstMeter, level == MeterLevel::Red     ? redColour()
                                  : level == MeterLevel::Amber ? orangeColour()
                                                               : dim);
  parts.memoryMeter->setText(QString::number(engine_.residentMegabytes()) +
                             QStringLiteral(" MB loaded"));

  parts.library->setText(libraryButtonLabel(engine_.libraryTrackCount()));
  parts.midi->setText(midiButtonLabel(int64_t(engine_.midiPorts().size())));
  parts.link->setText(linkButtonLabel(engine_.linkPort(), engine_.linkSurfaces()));
}

void ChromeRow::refreshCompact() {
  CompactParts& parts = compactParts_;
  const bool running = engine_.running();
  parts.audioTitle->setText(running ? QStringLiteral("ZEL") : QStringLiteral("Audio unavailable"));
  // This row has no route line, so the title's tip carries the route.
  parts.audioTitle->setToolTip(routeSummary(engine_.device(), engine_.visibleDecks()));
  parts.quantise->setText(engine_.quantise() ? QStringLiteral("Quantise ✓")
                                             : QStringLiteral("Quantise"));
  parts.quantise->setEnabled(running);
  parts.link->setText(compactLinkTitle(engine_.linkPort()));
}

// Refills the menu before returning it, so a caller can read current entries without opening it.
QMenu* ChromeRow::viewMenu() {
  refreshViewMenu();
  return viewMenu_;
}

void ChromeRow::refreshViewMenu() {
  viewMenu_->clear();
  const DeckArrangement arrangement = settings_.arrangement();
  QMenu* layout = viewMenu_->addMenu(QStringLiteral("Layout"));
  // An action group is exclusive by default, so the three arrangements act as radio choices.
  auto* choices = new QActionGroup(layout);
  const std::pair<const char*, DeckArrangement> arrangements[] = {
      {"Grid", DeckArrangement::Grid},
      {"Rows", DeckArrangement::Rows},
      {"Columns", DeckArrangement::Columns}};
  for (const auto& [title, value] : arrangements) {
    QAction* choice = layout->addAction(QString::fromUtf8(title));
    choice->setCheckable(true);
    choice->setChecked(arrangement == value);
    choices->addAction(choice);
    connect(choice, &QAction::triggered, this,
            [this, value = value] { settings_.setArrangement(value); });
  }
  // Adds a checkable entry showing the given state and returns it, so the caller can hide or
  // disable it. The setter hangs on triggered, which reports clicks and not setChecked, so filling
  // the menu writes nothing back.
  const auto toggle = [this](const QString& title, bool on, std::function<void(bool)> set) {
    QAction* action = viewMenu_->addAction(title);
    action->setCheckable(true);
    action->setChecked(on);
    connect(action, &QAction::triggered, this, std::move(set));
    return action;
  };
  WindowSettings& settings = settings_;
  toggle(QStringLiteral("Time grows right"), settings.horizontalGrowsRight(), [&settings](bool on) {
    settings.setHorizontalGrowsRight(on);
  })->setVisible(arrangement == DeckArrangement::Rows);
  toggle(QStringLiteral("Time grows up"), settings.verticalGrowsUp(), [&settings](bool on) {
    settings.setVerticalGrowsUp(on);
  })->setVisible(arrangement == DeckArrangement::Columns);
  toggle(QStringLiteral("Controls at start"), settings.chromeAtStart(),
         [&settings](bool on) { settings.setChromeAtStart(on); });
  viewMenu_->addSeparator();
  toggle(QStringLiteral("Beat FX rack"), settings.showFx(),
         [&settings](bool on) { settings.setShowFx(on); });
  toggle(QStringLiteral("Set replay strip"), settings.showRec(),
         [&settings](bool on) { settings.setShowRec(on); });
  toggle(QStringLiteral("DVS"), settings.dvsOn(), [&settings](bool on) {
    settings.setDvsOn(on);
  })->setEnabled(engine_.running() && duplex());
  viewMenu_->addSeparator();
  // The last two entries are disabled because they only inform: the route and the meter values
  // that the compact row has no room for.
  viewMenu_->addAction(routeSummary(engine_.device(), engine_.visibleDecks()))->setEnabled(false);
  viewMenu_->addAction(diagnosticsLine(engine_.recentWorstMillis(), engine_.residentMegabytes()))
      ->setEnabled(false);
}

// Rebuilt on each call, since the number of visible decks changes. Decks count from 0 inside and
// from 1 in the title: deck 0 reads "Deck 1".
QMenu* ChromeRow::dvsDeckMenu() {
  dvsMenu_->clear();
  for (int64_t deck = 0; deck < engine_.visibleDecks(); ++deck) {
    QAction* item = dvsMenu_->addAction(QStringLiteral("Deck ") + QString::number(deck + 1));
    connect(item, &QAction::triggered, this, [this, deck] { chooseDvsDeck(deck); });
  }
  return dvsMenu_;
}

// The wide row at its ideal size when that fits, down to its least size,
// else the compact row at the band's full width.
void ChromeRow::choose() {
  // Style polish changes the controls' sizes, and a hidden row's layout keeps
  // stale hints: measure the row as it will show.
  wide_->ensurePolished();
  // Nested layouts cache their own hints, so each one is invalidated, and the row's top layout
  // after them.
  for (QLayout* layout : wide_->findChildren<QLayout*>()) layout->invalidate();
  wide_->layout()->invalidate();
  const QSize ideal = wide_->sizeHint();
  // With a least width of 900 and an ideal of 1200, a bar of 1000 shows the wide row squeezed to
  // 1000, a bar of 1400 shows it at 1200, and a bar of 800 shows the compact row.
  const bool wide = wide_->minimumSizeHint().width() <= width();
  // Set before the hints are read below, because sizeHint takes its height from the row marked as
  // shown.
  showsWide_ = wide;
  wide_->setVisible(wide);
  compact_->setVisible(!wide);
  if (wide) {
    wide_->setGeometry(0, 0, std::min(ideal.width(), width()), ideal.height());
  } else {
    compact_->setGeometry(0, 0, width(), compact_->sizeHint().height());
  }
  // The window follows the band's height and least width.
  const QSize reported(minimumSizeHint().width(), sizeHint().height());
  // Reporting only real changes matters: updateGeometry can make the parent lay out again, which
  // can resize this widget and lead back here.
  if (reported != reported_) {
    reported_ = reported;
    updateGeometry();
  }
}

// The width is the wide row's even while the compact row shows, so the parent keeps offering the
// room needed to switch back. The height is that of the shown row.
QSize ChromeRow::sizeHint() const {
  const QWidget* shown = showsWide_ ? wide_ : compact_;
  return {wide_->sizeHint().width(), shown->sizeHint().height()};
}

// The compact row whole: a narrower window would lay its parts over each
// other.
QSize ChromeRow::minimumSizeHint() const {
  return {compact_->minimumSizeHint().width(), sizeHint().height()};
}

void ChromeRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width may call for the other row.
  choose();
}

void ChromeRow::removeDeck() {
  // The deck count stays fixed while the bridge reports an active native set; the click then does
  // nothing.
  if (engine_.bridge().nativeSetActive()) return;
  engine_.chooseVisibleDecks(engine_.visibleDecks() - 1);
}

void ChromeRow::addDeck() {
  if (engine_.bridge().nativeSetActive()) return;
  engine_.chooseVisibleDecks(engine_.visibleDecks() + 1);
}

// The chip follows when the engine's next refresh publishes the change.
void ChromeRow::toggleQuantise() {
  engine_.bridge().setQuantise(!engine_.quantise());
}

// Shows or hides the rack only; whether the effect is on does not change.
void ChromeRow::toggleFxStrip() {
  settings_.setShowFx(!settings_.showFx());
}

void ChromeRow::toggleDvs() {
  // The setting is changed before applyTimecode, so that the content view finds the new value.
  settings_.setDvsOn(!settings_.dvsOn());
  content_.applyTimecode();
}

// Picking a deck also turns DVS on if it was off. Focus moves first, so the timecode is applied
// with the chosen deck already in focus.
void ChromeRow::chooseDvsDeck(int64_t deck) {
  engine_.focusDeck(deck);
  settings_.setDvsOn(true);
  content_.applyTimecode();
}

bool ChromeRow::duplex() const {
  // Without a device this is false, which disables the DVS controls.
  return engine_.device() && engine_.device()->duplex;
}

// The setting may stay on while the device has no duplex; DVS then counts as not live until such a
// device is in use.
bool ChromeRow::dvsLive() const {
  return settings_.dvsOn() && duplex();
}

}  // namespace zel
