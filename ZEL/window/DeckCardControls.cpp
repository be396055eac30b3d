// The deck card's controls: the tempo line and fader, the loop, key and sync
// group, beat jumps, stems and the load and play row. Labels, tints and
// enabled states follow the card's deck value; actions go to the engine
// model's deck operations or, after focusing the deck, straight to the
// bridge.

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "ZEL/window/DeckCard.h"
#include "ZEL/window/DeckCardLabels.h"
#include "ZEL/window/DeckCardTexts.h"
#include "ZEL/window/DeckColours.h"
#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/DirectionButton.h"
#include "ZEL/window/PeakView.h"
#include "ZEL/window/WrapLayout.h"

namespace zel {
namespace {

constexpr int kRowSpacing = 6;
// The fader covers a rate of 16 % either side of 1.0, so the normal rate sits in the middle at
// position 1600. faderPosition and faderRate both use these limits and must stay inverse to each
// other.
constexpr double kFaderLow = 0.84;
constexpr double kFaderHigh = 1.16;
constexpr int kFaderSteps = 3200;  // 0.0001 of rate per step
constexpr int64_t kMaxKeyShift = 6;
constexpr double kNudge = 0.5;
// The index is the stem number handed to toggleStemKill and stemDropped, so the order carries
// meaning. Each entry serves as both the button's label and its object name, and the count must
// match the four places in stemKills_.
const char* const kStemNames[] = {"DRUM", "BASS", "VOX", "OTHER"};

// As wide as its text: the platform's push buttons ask for 80 points at
// least, which would make a row of deck controls wider than the card.
class CompactButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // Text width plus 16 for the sides, and with an icon its width plus a gap of 4: a 30 wide text
  // with a 16 wide icon gives 30 + 20 + 16 = 66. Only the height is taken from the platform's
  // button.
  QSize sizeHint() const override {
    const int iconWidth = icon().isNull() ? 0 : iconSize().width() + 4;
    return {fontMetrics().horizontalAdvance(text()) + iconWidth + 16,
            QPushButton::sizeHint().height()};
  }
  // The minimum equals the wanted size, so a layout that respects it never squeezes a button until
  // its label is cut.
  QSize minimumSizeHint() const override { return sizeHint(); }
};

QHBoxLayout* rowLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kRowSpacing);
  return layout;
}

// A row of buttons that continues on the next line in a narrow card.
WrapLayout* buttonRow(QWidget* row) {
  return new WrapLayout(row, kRowSpacing);
}

// Maps a rate to the nearest slider step: 1.05 lies 0.21 above the low end, and 0.21 / 0.32 * 3200
// gives 2100. Rates beyond the range land on the nearer end. NaN and the infinities are replaced
// by 1.0 (position 1600) first, since clamp lets NaN through and rounding it to an integer has no
// defined value.
int faderPosition(double rate) {
  const double clamped = std::isfinite(rate) ? std::clamp(rate, kFaderLow, kFaderHigh) : 1.0;
  return int(std::lround((clamped - kFaderLow) / (kFaderHigh - kFaderLow) * kFaderSteps));
}

// The inverse of faderPosition: 2100 gives 0.84 + 0.32 * 2100 / 3200 = 1.05. The product with the
// position is already a double, so the division does not truncate.
double faderRate(int position) {
  return kFaderLow + (kFaderHigh - kFaderLow) * position / kFaderSteps;
}

// The tint shows as the button's colour; "tint" names it for tests.
void tint(QAbstractButton* button, std::optional<DeckColour> colour) {
  // No colour is stored as an empty name, which the comparison below has to tell apart from a
  // property that was never set.
  const QString name = !colour                         ? QString()
                       : *colour == DeckColour::Orange ? QStringLiteral("orange")
                       : *colour == DeckColour::Cyan   ? QStringLiteral("cyan")
                       : *colour == DeckColour::Mint   ? QStringLiteral("mint")
                                                       : QStringLiteral("other");
  // Every render calls this, so an unchanged tint returns before touching the palette. An unset
  // property also reads as an empty string; without the isValid test the first call with no colour
  // would return here and never apply the standard palette.
  if (button->property("tint").toString() == name && button->property("tint").isValid()) return;
  button->setProperty("tint", name);
  // A disabled button keeps the plain disabled look, so that a tinted one
  // does not look live.
  QPalette palette = button->style()->standardPalette();
  // The palette starts from the style's own, not from the button's current one, so passing no
  // colour wipes the previous tint completely.
  if (colour) {
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::Button, deckColour(*colour));
      palette.setColor(group, QPalette::ButtonText, Qt::black);
    }
  }
  button->setPalette(palette);
}

// Turns a flag into the argument tint expects: off becomes no colour, which clears a tint set by
// an earlier render.
std::optional<DeckColour> when(bool on, DeckColour colour) {
  return on ? std::optional<DeckColour>(colour) : std::nullopt;
}

void setLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// Text colour at 55 % opacity. Callers pass the card rather than the label being coloured: a label
// may still hold the orange or cyan of the last render, and reading it back would dim that instead
// of the plain text colour.
QColor secondary(const QWidget* widget) {
  QColor colour = widget->palette().color(QPalette::WindowText);
  colour.setAlphaF(0.55f);
  return colour;
}

// Every control of a group without help of its own takes the group's.
void groupHelp(QWidget* group, const char* help) {
  // The search is recursive and sees only widgets that already exist, so this has to run after the
  // whole group is built. Help of a control's own must be set before it, as for KEYLOCK and SYNC,
  // or the group's text would be overwritten or left in its place.
  for (QWidget* child : group->findChildren<QWidget*>()) {
    if (child->toolTip().isEmpty()) child->setToolTip(QString::fromUtf8(help));
  }
}

}  // namespace

// The parent owns the button. It takes no keyboard focus, so pressing a control leaves the focus
// where it was. The tint call gives it a known palette and "tint" property before the first
// render.
QPushButton* DeckCard::button(QWidget* parent, const QString& text, const char* name) {
  auto* made = new CompactButton(text, parent);
  made->setObjectName(QString::fromUtf8(name));
  made->setFocusPolicy(Qt::NoFocus);
  tint(made, std::nullopt);
  return made;
}

// Focuses the deck first, then runs the action at once, before returning; callers may therefore
// capture locals by reference. The deck id is read at the time of the call, so a card that has
// been given another deck acts on that one.
void DeckCard::focusThen(const std::function<void(EngineModelBridge&, int64_t)>& action) {
  engine_.focusDeck(inputs_.deck.id);
  action(engine_.bridge(), inputs_.deck.id);
}

QWidget* DeckCard::buildTempoLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  QFont caption = parent->font();
  // A font sized in pixels reports a point size of -1, and Qt rejects sizes of zero or less, so
  // the result is kept at 1 or more.
  caption.setPointSizeF(std::max(1.0, caption.pointSizeF() * 0.85));
  line->setFont(caption);
  QHBoxLayout* layout = rowLayout(line);
  tempo_ = new QLabel(line);
  tempo_->setObjectName(QStringLiteral("tempo"));
  tempo_->setToolTip(QString::fromUtf8(deck_help::kTempo));
  pitch_ = new QLabel(line);
  pitch_->setObjectName(QStringLiteral("pitch"));
  pitch_->setToolTip(QString::fromUtf8(deck_help::kPitch));
  // Digits of one width keep the pitch and output texts from shifting sideways as their values
  // change.
  QFont digits = caption;
  digits.setStyleHint(QFont::Monospace);
  digits.setFamily(QStringLiteral("monospace"));
  pitch_->setFont(digits);
  peak_ = PeakLabel{inputs_.deck.id, &engine_}.makeView(line);
  peak_->setFixedSize(40, 16);
  output_ = new QLabel(line);
  output_->setObjectName(QStringLiteral("output"));
  output_->setFont(digits);
  setLabelColour(output_, secondary(this));
  layout->addWidget(tempo_);
  layout->addWidget(pitch_);
  // The stretch keeps tempo and pitch at the left edge and pushes the peak meter and output label
  // to the right.
  layout->addStretch(1);
  layout->addWidget(peak_);
  layout->addWidget(output_);
  return line;
}

QWidget* DeckCard::buildFader(QWidget* parent) {
  fader_ = new QSlider(Qt::Horizontal, parent);
  fader_->setObjectName(QStringLiteral("fader"));
  fader_->setRange(0, kFaderSteps);
  fader_->setToolTip(QString::fromUtf8(deck_help::kFader));
  // valueChanged also fires when code moves the slider, not just the user. renderControls
  // therefore blocks the signal while it sets the position; without that, every render that moved
  // the handle would send a rate back and focus the deck.
  connect(fader_, &QSlider::valueChanged, this, [this](int position) {
    focusThen([&](EngineModelBridge& bridge, int64_t deck) {
      bridge.setRate(faderRate(position), deck);
    });
  });
  return fader_;
}

// Only IN, OUT and the two nudges are kept in fields, because renderControls updates them later.
// The 4, 8 and RELOOP buttons look the same in every state and stay local.
QWidget* DeckCard::buildLoopPart(QWidget* parent) {
  auto* part = new QWidget(parent);
  WrapLayout* layout = buttonRow(part);
  loopIn_ = button(part, QStringLiteral("IN"), "loopIn");
  loopOut_ = button(part, QStringLiteral("OUT"), "loopOut");
  nudgeDown_ = button(part, QStringLiteral("−"), "nudgeDown");
  nudgeUp_ = button(part, QStringLiteral("+"), "nudgeUp");
  QPushButton* four = button(part, QStringLiteral("4"), "loop4");
  QPushButton* eight = button(part, QStringLiteral("8"), "loop8");
  QPushButton* reloop = button(part, QStringLiteral("RELOOP"), "reloop");
  // Wraps a bridge action into a click handler that focuses the deck first. The action is copied
  // into the handler, since it outlives this method.
  const auto focused = [this](auto&& action) { return [this, action] { focusThen(action); }; };
  connect(loopIn_, &QPushButton::clicked, this,
          focused([](EngineModelBridge& bridge, int64_t deck) { bridge.loopInOnDeck(deck); }));
  connect(loopOut_, &QPushButton::clicked, this,
          focused([](EngineModelBridge& bridge, int64_t deck) { bridge.loopOutOnDeck(deck); }));
  // The nudges leave the focus where it is.
  connect(nudgeDown_, &QPushButton::clicked, this,
          [this] { engine_.bridge().loopAdjustNudge(-kNudge, inputs_.deck.id); });
  connect(nudgeUp_, &QPushButton::clicked, this,
          [this] { engine_.bridge().loopAdjustNudge(kNudge, inputs_.deck.id); });
  connect(four, &QPushButton::clicked, this,
          focused([](EngineModelBridge& bridge, int64_t deck) { bridge.beatLoop(4, deck); }));
  connect(eight, &QPushButton::clicked, this,
          focused([](EngineModelBridge& bridge, int64_t deck) { bridge.beatLoop(8, deck); }));
  connect(reloop, &QPushButton::clicked, this,
          focused([](EngineModelBridge& bridge, int64_t deck) { bridge.reloopExitOnDeck(deck); }));
  for (QWidget* each : {loopIn_, loopOut_, nudgeDown_, nudgeUp_, four, eight, reloop}) {
    layout->addWidget(each);
  }
  groupHelp(part, deck_help::kLoopKeySync);
  return part;
}

QWidget* DeckCard::buildSlipPart(QWidget* parent) {
  auto* part = new QWidget(parent);
  WrapLayout* layout = buttonRow(part);
  slip_ = button(part, QStringLiteral("SLIP"), "slip");
  connect(slip_, &QPushButton::clicked, this, [this] { engine_.toggleSlip(inputs_.deck.id); });
  direction_ = new DirectionButton(part);
  direction_->setObjectName(QStringLiteral("direction"));
  direction_->onTap = [this] { engine_.toggleReverse(inputs_.deck.id); };
  // The held flag is passed on as it comes, so slip reverse follows what the button reports, and
  // the deck is focused on each report.
  direction_->onHold = [this](bool held) {
    focusThen(
        [held](EngineModelBridge& bridge, int64_t deck) { bridge.setSlipReverse(held, deck); });
  };
  keylock_ = button(part, QStringLiteral("KEYLOCK"), "keylock");
  // Set before groupHelp runs, which then leaves this button's text alone.
  keylock_->setToolTip(QString::fromUtf8(deck_help::kKeylock));
  connect(keylock_, &QPushButton::clicked, this,
          [this] { engine_.toggleKeylock(inputs_.deck.id); });
  layout->addWidget(slip_);
  layout->addWidget(direction_);
  layout->addWidget(keylock_);
  groupHelp(part, deck_help::kLoopKeySync);
  return part;
}

QWidget* DeckCard::buildKeyPart(QWidget* parent) {
  auto* part = new QWidget(parent);
  WrapLayout* layout = buttonRow(part);
  QPushButton* keyDown = button(part, QStringLiteral("KEY −"), "keyDown");
  keyMiddle_ = button(part, QStringLiteral("KEY 0"), "keyMiddle");
  QPushButton* keyUp = button(part, QStringLiteral("KEY +"), "keyUp");
  keySync_ = button(part, QStringLiteral("KEY SYNC"), "keySync");
  sync_ = button(part, QStringLiteral("SYNC"), "sync");
  sync_->setToolTip(QString::fromUtf8(deck_help::kSync));
  master_ = button(part, QStringLiteral("MST"), "master");
  // Builds a click handler from a function that maps the current key shift to the wanted one. The
  // shift is read when the button is pressed, not when it is built, and the result is held within
  // -6 to 6: KEY + at 6 asks for 7 and sends 6 again.
  const auto shiftTo = [this](auto&& shift) {
    return [this, shift] {
      const int64_t semitones =
          std::clamp<int64_t>(shift(inputs_.deck.keyShift), -kMaxKeyShift, kMaxKeyShift);
      focusThen([semitones](EngineModelBridge& bridge, int64_t deck) {
        bridge.setKeyShift(semitones, deck);
      });
    };
  };
  connect(keyDown, &QPushButton::clicked, this, shiftTo([](int64_t key) { return key - 1; }));
  connect(keyMiddle_, &QPushButton::clicked, this, shiftTo([](int64_t) { return int64_t(0); }));
  connect(keyUp, &QPushButton::clicked, this, shiftTo([](int64_t key) { return key + 1; }));
  connect(keySync_, &QPushButton::clicked, this, [this] {
    focusThen([](EngineModelBridge& bridge, int64_t deck) { bridge.keySyncOnDeck(deck); });
  });
  // The value comes from the latest snapshot at the moment of the press.
  connect(sync_, &QPushButton::clicked, this, [this] {
    const int64_t id = inputs_.deck.id;
    // The range test comes first because the id indexes the snapshot's decks, and the short
    // circuit keeps an id outside 0 to 7 from reaching the array; such an id asks for on.
    // Otherwise the state is flipped: a synced deck sends false.
    const bool on = id > 7 || id < 0 || !engine_.snapshot().decks[id].syncEnabled;
    focusThen([on](EngineModelBridge& bridge, int64_t deck) { bridge.setSync(on, deck); });
  });
  connect(master_, &QPushButton::clicked, this, [this] {
    const int64_t id = inputs_.deck.id;
    // Same bounds rule as for SYNC. Pressing MST on the deck that is already master sends false.
    const bool on = id > 7 || id < 0 || !engine_.snapshot().decks[id].isSyncMaster;
    focusThen([on](EngineModelBridge& bridge, int64_t deck) { bridge.setSyncMaster(on, deck); });
  });
  for (QWidget* each : {static_cast<QWidget*>(keyDown), static_cast<QWidget*>(keyMiddle_),
                        static_cast<QWidget*>(keyUp), static_cast<QWidget*>(keySync_),
                        static_cast<QWidget*>(sync_), static_cast<QWidget*>(master_)}) {
    layout->addWidget(each);
  }
  groupHelp(part, deck_help::kLoopKeySync);
  return part;
}

QWidget* DeckCard::buildBeatJumpRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  WrapLayout* layout = buttonRow(row);
  QPushButton* backOne = button(row, QStringLiteral("◀1"), "jumpBack1");
  QPushButton* forwardOne = button(row, QStringLiteral("1▶"), "jumpForward1");
  // These two stay without text here; renderControls writes the jump length into them, so they are
  // not ready to show until it has run.
  jumpBack_ = button(row, QString(), "jumpBack");
  jumpForward_ = button(row, QString(), "jumpForward");
  // Calls the given function at the press, so the variable jumps use the beat count of that
  // moment: with beatJumpBeats at 16 the back button sends -16.0, matching its label ◀16.
  const auto jump = [this](auto&& beats) {
    return [this, beats] {
      const double by = beats();
      focusThen([by](EngineModelBridge& bridge, int64_t deck) { bridge.beatJump(by, deck); });
    };
  };
  connect(backOne, &QPushButton::clicked, this, jump([] { return -1.0; }));
  connect(forwardOne, &QPushButton::clicked, this, jump([] { return 1.0; }));
  connect(jumpBack_, &QPushButton::clicked, this,
          jump([this] { return -double(inputs_.beatJumpBeats); }));
  connect(jumpForward_, &QPushButton::clicked, this,
          jump([this] { return double(inputs_.beatJumpBeats); }));
  for (QWidget* each : {backOne, forwardOne, jumpBack_, jumpForward_}) layout->addWidget(each);
  groupHelp(row, deck_help::kBeatJump);
  // renderControls enables or disables each widget in this list as a whole, and a disabled parent
  // disables the buttons inside it.
  liveParts_.push_back(row);
  return row;
}

QWidget* DeckCard::buildStemsRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  WrapLayout* layout = buttonRow(row);
  stems_ = button(row, QStringLiteral("STEMS"), "stems");
  connect(stems_, &QPushButton::clicked, this, [this] { engine_.toggleStems(inputs_.deck.id); });
  layout->addWidget(stems_);
  // The loop number is captured by value, so each button keeps its own stem, and it is also the
  // button's place in stemKills_, where renderControls finds it.
  for (int64_t stem = 0; stem < 4; ++stem) {
    QPushButton* kill = button(row, QString::fromUtf8(kStemNames[stem]), kStemNames[stem]);
    connect(kill, &QPushButton::clicked, this,
            [this, stem] { engine_.toggleStemKill(stem, inputs_.deck.id); });
    stemKills_[size_t(stem)] = kill;
    layout->addWidget(kill);
  }
  groupHelp(row, deck_help::kStems);
  liveParts_.push_back(row);
  return row;
}

// One line between Load… and Play, so a message never makes its card taller
// than its neighbours; a long one is cut and read whole in its tooltip.
QWidget* DeckCard::buildErrorLine(QWidget* parent) {
  error_ = new DeckTextLabel(Qt::ElideRight, 1.0, parent);
  error_->setObjectName(QStringLiteral("error"));
  // Ignoring the width hint lets the layout shrink the line to whatever room is left, so a long
  // message cannot widen the card.
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QFont caption = parent->font();
  caption.setPointSizeF(std::max(1.0, caption.pointSizeF() * 0.85));
  error_->setFont(caption);
  error_->setColour(deckColour(DeckColour::Red));
  return error_;
}

QWidget* DeckCard::buildLoadPlayRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  QHBoxLayout* layout = rowLayout(row);
  load_ = button(row, QStringLiteral("Load…"), "load");
  connect(load_, &QPushButton::clicked, this, [this] { engine_.openFile(inputs_.deck.id); });
  play_ = button(row, QStringLiteral("Play"), "play");
  // Bold text is wider; CompactButton measures with the button's own font, so the width follows.
  QFont bold = play_->font();
  bold.setBold(true);
  play_->setFont(bold);
  connect(play_, &QPushButton::clicked, this, [this] { engine_.togglePlay(inputs_.deck.id); });
  layout->addWidget(load_);
  // With a message showing, this line's stretch factor takes all the spare width. When it is
  // hidden it takes none, and the empty stretch after it fills the gap, so Play stays at the right
  // edge either way.
  layout->addWidget(buildErrorLine(row), 1, Qt::AlignVCenter);
  layout->addStretch(0);
  layout->addWidget(play_);
  return row;
}

// Copies the current inputs into the widgets. It uses the pointers set by the build methods
// without checking them, so all of those must have run first. It sends no command to the engine.
void DeckCard::renderControls() {
  const DeckModel& deck = inputs_.deck;
  // While an automatic set holds the decks they take no commands.
  const bool ours = inputs_.hasOutput && !inputs_.automaticSet;
  // Play, the fader and the rows in liveParts_ need a loaded deck on top of an output and no
  // automatic set.
  const bool live = deck.state != DeckModel::State::Empty && ours;
  tempo_->setText(tempoText(deck));
  // Master wins over sync: a deck that is both shows orange, one that only follows shows cyan.
  setLabelColour(tempo_, deck.isSyncMaster  ? deckColour(DeckColour::Orange)
                         : deck.syncEnabled ? deckColour(DeckColour::Cyan)
                                            : secondary(this));
  pitch_->setText(pitchText(deck));
  setLabelColour(pitch_, pitchIsOff(deck) ? deckColour(DeckColour::Orange) : secondary(this));
  output_->setText(QStringLiteral("· ") + inputs_.outputLabel);
  PeakLabel{deck.id, &engine_}.updateView(*peak_);

  fader_->setEnabled(live);
  // While the user holds the handle its position is left alone, or a render in the middle of a
  // drag would pull it back to an older rate.
  if (!fader_->isSliderDown()) {
    // Besides the echo, an unblocked update would change the rate itself: 1.3 is shown at the top
    // end, position 3200, and would be sent back as 1.16.
    const QSignalBlocker quiet(fader_);
    fader_->setValue(faderPosition(deck.userRate));
  }
  for (QWidget* part : liveParts_) part->setEnabled(live);
  // The nudges move a loop point being adjusted, so they work only while IN or OUT is in that
  // mode.
  const bool adjusting = deck.loopAdjustIn || deck.loopAdjustOut;
  tint(loopIn_, when(deck.loopAdjustIn, DeckColour::Mint));
  tint(loopOut_, when(deck.loopAdjustOut, DeckColour::Mint));
  nudgeDown_->setEnabled(adjusting);
  nudgeUp_->setEnabled(adjusting);
  tint(slip_, when(deck.slipEnabled || deck.slipActive, DeckColour::Cyan));
  // The direction button draws from its own copies of the two flags, so it is refreshed only when
  // one of them differs.
  if (direction_->reverse != deck.reverse || direction_->slipReverse != deck.slipReverse) {
    direction_->reverse = deck.reverse;
    direction_->slipReverse = deck.slipReverse;
    direction_->refresh();
  }
  tint(keylock_, when(deck.keylock, DeckColour::Cyan));
  keyMiddle_->setText(deck.keyShift == 0 ? QStringLiteral("KEY 0") : keyShiftText(deck.keyShift));
  tint(keyMiddle_, when(deck.keyShift != 0, DeckColour::Orange));
  // Whether key sync is possible comes from the card's inputs, not from the deck value; only the
  // tint below reads the deck.
  keySync_->setEnabled(inputs_.keySyncAvailable);
  tint(keySync_, when(deck.keySync, DeckColour::Orange));
  sync_->setEnabled(deck.hasBeatgrid);
  master_->setEnabled(deck.hasBeatgrid);
  // The colour separates the roles of a synced deck: orange for the master, cyan for a follower. A
  // master with sync off leaves SYNC plain while MST is still orange.
  tint(sync_, !deck.syncEnabled   ? std::nullopt
              : deck.isSyncMaster ? std::optional(DeckColour::Orange)
                                  : std::optional(DeckColour::Cyan));
  tint(master_, when(deck.isSyncMaster, DeckColour::Orange));
  jumpBack_->setText(QStringLiteral("◀%1").arg(inputs_.beatJumpBeats));
  jumpForward_->setText(QStringLiteral("%1▶").arg(inputs_.beatJumpBeats));
  stems_->setText(stemsText(deck));
  tint(stems_, stemsTint(deck));
  for (int64_t stem = 0; stem < 4; ++stem) {
    QPushButton* kill = stemKills_[size_t(stem)];
    // This sets only the button's own state. Inside a disabled stems row it stays disabled, and
    // takes effect once the row is enabled again.
    kill->setEnabled(deck.stemsAvailable && deck.stemsEnabled);
    tint(kill, when(stemDropped(deck, stem), DeckColour::Orange));
  }
  error_->setText(deck.error.value_or(QString()));
  error_->setToolTip(deck.error.value_or(QString()));
  // Hidden without an error, which frees its width in the row.
  error_->setVisible(deck.error.has_value());
  // Loading asks for less than the other controls: an empty deck is not live, yet it must accept a
  // file.
  load_->setEnabled(ours);
  const bool playing = deck.state == DeckModel::State::Playing;
  play_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
  // A theme without this icon gives a null one, and CompactButton then reserves no room for it.
  play_->setIcon(QIcon::fromTheme(playing ? QStringLiteral("media-playback-pause")
                                          : QStringLiteral("media-playback-start")));
  play_->setEnabled(live);
  // An empty deck is plain, a playing one mint and a loaded deck in any other state orange. The
  // tint is set even when the button is disabled, but shows only once it is enabled.
  tint(play_, deck.state == DeckModel::State::Empty ? std::nullopt
              : playing                             ? std::optional(DeckColour::Mint)
                                                    : std::optional(DeckColour::Orange));
}

}  // namespace zel
