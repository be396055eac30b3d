/*
 * Builds one deck's card in one of three arrangements and keeps it in step with the inputs it is
 * given. A change of arrangement or direction tears the content down and builds it again; other
 * changes just render new values into the existing widgets. In rows and columns the controls form
 * a separate column, whose size the card measures and reports by signal, while the inputs bring
 * back a shared size to which the card fits its own column. The visible time span is held here,
 * and the zoom buttons, the waveform and the linked span all change it through setSecondsAcross.
 */
#include "ZEL/window/DeckCard.h"

#include <QBoxLayout>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "ZEL/window/CardWaveform.h"
#include "ZEL/window/DeckBadgeLabel.h"
#include "ZEL/window/DeckBadgeRow.h"
#include "ZEL/window/DeckCardLabels.h"
#include "ZEL/window/DeckCardTexts.h"
#include "ZEL/window/DeckColours.h"
#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/WaveformGeometry.h"
#include "ZEL/window/WrapLayout.h"

namespace zel {
namespace {

constexpr int kGridPadding = 16;
constexpr int kStripPadding = 10;
constexpr int kGridSpacing = 12;
constexpr int kChromeSpacing = 6;
constexpr int kHeaderItemSpacing = 4;
constexpr double kCornerRadius = 12;
constexpr int kOverlayPadding = 6;
constexpr int kSpanMinimumWidth = 36;

// A 10-point base gives 8.5 points. The floor of 1 keeps the size positive, as setPointSizeF
// requires.
QFont captionFont(const QFont& base, bool bold = false) {
  QFont font = base;
  font.setPointSizeF(std::max(1.0, base.pointSizeF() * 0.85));
  font.setBold(bold);
  return font;
}

// The palette's text colour at 55% opacity, so it follows light and dark palettes.
QColor secondaryColour(const QWidget* widget) {
  QColor colour = widget->palette().color(QPalette::WindowText);
  colour.setAlphaF(0.55f);
  return colour;
}

QColor stateColour(DeckModel::State state, const QWidget* widget) {
  switch (state) {
    case DeckModel::State::Empty:
      return secondaryColour(widget);
    case DeckModel::State::Playing:
      return deckColour(DeckColour::Mint);
    case DeckModel::State::Ready:
    case DeckModel::State::Paused:
      return deckColour(DeckColour::Orange);
  }
  // Reached just for a value outside the enumerators, since the switch handles the named states.
  return secondaryColour(widget);
}

DeckBadgeLabel* playerLabel(const QString& text, int64_t deckId, QWidget* parent) {
  auto* label = new DeckBadgeLabel(
      text, {deckColour(DeckColour::Player), Qt::black, std::nullopt, 6, 2, 3}, parent);
  label->setFont(captionFont(parent->font(), true));
  label->setToolTip(QStringLiteral("This player is driving Deck %1.").arg(deckId + 1));
  return label;
}

// Widgets whose rows wrap get taller as they get narrower, so their size hint alone would give the
// wrong height.
int heightAt(const QWidget& widget, int width) {
  return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

// Replaces every widget of `holder`'s layout by `make`'s.
template <typename Make>
void refill(QWidget* holder, Make&& make) {
  // The holder must already have a layout. The old widgets are deleted at once, so nothing may
  // keep a pointer to them across a refill.
  QLayout* layout = holder->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  make(layout);
}

}  // namespace

DeckCard::DeckCard(EngineModel& engine, const DeckCardInputs& inputs, QWidget* parent)
    : QWidget(parent), engine_(engine), inputs_(inputs) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  root_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  rebuild();
}

DeckCard::~DeckCard() {
  // Takes the waveform off the engine's observers while it still exists, because the base class
  // deletes the child widgets after this body has run.
  if (waveform_ && waveform_->engine) waveform_->engine->removeObserver(waveform_);
}

void DeckCard::setInputs(const DeckCardInputs& inputs) {
  if (inputs == inputs_) return;
  // Both comparisons need the old inputs, so they come before the assignment. The span is set
  // after it, because setSecondsAcross addresses the engine by the new inputs' deck id.
  const bool epochChanged = inputs.linkedWaveformEpoch != inputs_.linkedWaveformEpoch;
  const bool relayout = inputs.arrangement != inputs_.arrangement ||
                        inputs.chromeAtStart != inputs_.chromeAtStart ||
                        inputs.verticalGrowsUp != inputs_.verticalGrowsUp ||
                        inputs.horizontalGrowsRight != inputs_.horizontalGrowsRight;
  inputs_ = inputs;
  if (epochChanged) setSecondsAcross(engine_.linkedWaveformSeconds());
  if (relayout) {
    rebuild();
  } else {
    render();
  }
}

// An unchanged value ends here, which also stops a round trip when a callback hands the same span
// back. A new one goes to the engine, the waveform and the header, where the span text and the
// zoom buttons' limits depend on it.
void DeckCard::setSecondsAcross(double seconds) {
  if (seconds == secondsAcross_) return;
  secondsAcross_ = seconds;
  engine_.setSecondsAcross(seconds, inputs_.deck.id);
  if (waveform_) {
    // A temporary description with the same callbacks as in buildWaveformBox updates the existing
    // view, keeping the axis it was built with.
    CardWaveform{inputs_.deck.id, [this] { return secondsAcross_; },
                 [this](double value) { setSecondsAcross(value); }, waveform_->axis, &engine_}
        .updateView(*waveform_);
  }
  renderHeader();
}

void DeckCard::rebuild() {
  // The observer must go before the delete below, or the engine would be left with a pointer to a
  // destroyed view.
  if (waveform_ && waveform_->engine) waveform_->engine->removeObserver(waveform_);
  // Takes everything built earlier with it, including the column in rows: the view is a child of
  // content_, the scene a child of the view, and the scene's proxy owns the column. The pointers
  // into that tree are reset here or assigned again by the build methods.
  delete content_;
  content_ = nullptr;
  chrome_ = nullptr;
  fullRows_ = nullptr;
  chromeSlot_ = nullptr;
  liveParts_.clear();
  root_->setContentsMargins(padding(), padding(), padding(), padding());
  content_ = new QWidget(this);
  root_->addWidget(content_);
  switch (inputs_.arrangement) {
    case DeckArrangement::Grid: {
      auto* layout = new QVBoxLayout(content_);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(kGridSpacing);
      layout->addWidget(buildHeader(content_));
      layout->addWidget(buildTitle(content_));
      layout->addWidget(buildWaveformBox(content_), 1);
      layout->addWidget(buildTempoLine(content_));
      layout->addWidget(buildFullRows(content_, kGridSpacing, false));
      layout->addWidget(buildLoadPlayRow(content_));
      break;
    }
    case DeckArrangement::Rows: {
      auto* layout = new QHBoxLayout(content_);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(kGridSpacing);
      chrome_ = buildChromeColumn();
      // The column sits in a graphics view because a view can scale live widgets by a transform,
      // which a layout cannot do. Scroll bars are off and the background is transparent, so the
      // card's own fill shows through.
      chromeSlot_ = new QGraphicsView(content_);
      chromeSlot_->setFrameShape(QFrame::NoFrame);
      chromeSlot_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      chromeSlot_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      chromeSlot_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      chromeSlot_->setBackgroundBrush(Qt::NoBrush);
      chromeSlot_->setStyleSheet(QStringLiteral("background: transparent"));
      auto* scene = new QGraphicsScene(chromeSlot_);
      // A scene accepts just a widget without a parent, which is why buildChromeColumn creates the
      // column without one. The columns arrangement gives it a parent afterwards.
      scene->addWidget(chrome_);
      chromeSlot_->setScene(scene);
      QWidget* box = buildWaveformBox(content_);
      if (inputs_.chromeAtStart) {
        layout->addWidget(chromeSlot_, 0, Qt::AlignTop);
        layout->addWidget(box, 1);
      } else {
        layout->addWidget(box, 1);
        layout->addWidget(chromeSlot_, 0, Qt::AlignTop);
      }
      break;
    }
    case DeckArrangement::Columns: {
      auto* layout = new QVBoxLayout(content_);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(kChromeSpacing);
      chrome_ = buildChromeColumn();
      chrome_->setParent(content_);
      QWidget* box = buildWaveformBox(content_);
      if (inputs_.chromeAtStart) {
        layout->addWidget(chrome_);
        layout->addWidget(box, 1);
      } else {
        layout->addWidget(box, 1);
        layout->addWidget(chrome_);
      }
      break;
    }
  }
  // A rebuild can happen while the card is on screen, and a child created then stays hidden until
  // it is shown.
  content_->show();
  render();
}

QWidget* DeckCard::buildChromeColumn() {
  auto* column = new QWidget();
  // Lets eventFilter see the column's layout requests when its rows change size.
  column->installEventFilter(this);
  column->setAttribute(Qt::WA_TranslucentBackground);
  QFont small = font();
  small.setPointSizeF(std::max(1.0, font().pointSizeF() * 0.9));
  // Must come before the rows are built, because they derive their fonts from the column's: 10
  // points become 9 here, and a caption in the header then gets 7.65.
  column->setFont(small);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kChromeSpacing);
  layout->addWidget(buildHeader(column));
  layout->addWidget(buildTitle(column));
  layout->addWidget(buildTempoLine(column));
  layout->addWidget(buildFullRows(column, kChromeSpacing, true));
  layout->addWidget(buildLoadPlayRow(column));
  // Takes up the spare height when placeChrome makes the column taller than its own rows need, so
  // the rows stay together at the top.
  layout->addStretch(1);
  return column;
}

// What a compact card leaves out: the tempo fader, the loop, key and sync
// group (one wrapping row, or three rows in a control column), beat jumps
// and stems.
QWidget* DeckCard::buildFullRows(QWidget* parent, int spacing, bool groupInRows) {
  fullRows_ = new QWidget(parent);
  auto* layout = new QVBoxLayout(fullRows_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->addWidget(buildFader(fullRows_));
  auto* group = new QWidget(fullRows_);
  QLayout* parts = nullptr;
  if (groupInRows) {
    parts = new QVBoxLayout(group);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(4);
  } else {
    parts = new WrapLayout(group, kChromeSpacing);
  }
  // A braced list is evaluated from left to right, so the parts are created and added in the order
  // loop, slip, key.
  for (QWidget* part : {buildLoopPart(group), buildSlipPart(group), buildKeyPart(group)}) {
    parts->addWidget(part);
  }
  liveParts_.push_back(group);
  layout->addWidget(group);
  layout->addWidget(buildBeatJumpRow(fullRows_));
  layout->addWidget(buildStemsRow(fullRows_));
  // compact_ outlives a rebuild, so newly built rows must start in the form the card already has.
  if (compact_) fullRows_->hide();
  return fullRows_;
}

// The track title is the one text that may be cut (in its middle).
QWidget* DeckCard::buildTitle(QWidget* parent) {
  title_ = new DeckTextLabel(Qt::ElideMiddle, 1.0, parent);
  title_->setObjectName(QStringLiteral("title"));
  QFont headline = parent->font();
  headline.setBold(true);
  title_->setFont(headline);
  return title_;
}

QWidget* DeckCard::buildHeader(QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kHeaderItemSpacing);
  auto* deckButton = new QToolButton(header);
  deckButton->setObjectName(QStringLiteral("deckButton"));
  deckButton->setAutoRaise(true);
  deckButton->setFont(captionFont(header->font(), true));
  deckButton->setText(QStringLiteral("DECK %1").arg(inputs_.deck.id + 1));
  deckButton->setToolTip(QString::fromUtf8(deck_help::kDeckButton));
  // The id is read at the time of the click, not copied when the button is made.
  connect(deckButton, &QToolButton::clicked, this, [this] { engine_.focusDeck(inputs_.deck.id); });
  layout->addWidget(deckButton, 0, Qt::AlignLeft);

  auto* zoom = new QWidget(header);
  auto* zoomRow = new QHBoxLayout(zoom);
  zoomRow->setContentsMargins(0, 0, 0, 0);
  zoomRow->setSpacing(2);
  const auto zoomButton = [&](const char* name, const QString& text, const char* help, bool out) {
    auto* button = new QToolButton(zoom);
    button->setObjectName(QString::fromUtf8(name));
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(QString::fromUtf8(help));
    // The local widget named zoom hides the method of that name, hence the explicit this.
    connect(button, &QToolButton::clicked, this, [this, out] { this->zoom(out); });
    return button;
  };
  zoomOut_ = zoomButton("zoomOut", QStringLiteral("−"), deck_help::kZoomOut, true);
  span_ = new QLabel(zoom);
  span_->setObjectName(QStringLiteral("span"));
  // Keeps the buttons on both sides from shifting as the span's text gets shorter or longer.
  span_->setMinimumWidth(kSpanMinimumWidth);
  span_->setAlignment(Qt::AlignCenter);
  span_->setFont(captionFont(header->font()));
  span_->setToolTip(QString::fromUtf8(deck_help::kSpan));
  zoomIn_ = zoomButton("zoomIn", QStringLiteral("+"), deck_help::kZoomIn, false);
  zoomRow->addWidget(zoomOut_);
  zoomRow->addWidget(span_);
  zoomRow->addWidget(zoomIn_);
  layout->addWidget(zoom, 0, Qt::AlignLeft);
  layout->addStretch(1);

  // The state keeps its size; the badges give way to it.
  state_ = new DeckTextLabel(Qt::ElideRight, 1.0, header);
  state_->setObjectName(QStringLiteral("state"));
  state_->setKeepsWhole(true);
  QFont semibold = captionFont(header->font());
  semibold.setWeight(QFont::DemiBold);
  state_->setFont(semibold);
  layout->addWidget(state_);
  badges_ = new DeckBadgeRow(header);
  badges_->setObjectName(QStringLiteral("badges"));
  badges_->setFont(captionFont(header->font(), true));
  layout->addWidget(badges_);
  return header;
}

// Waveform and overlay share one grid cell, with the overlay created later and so on top. Time
// runs vertically in columns and horizontally otherwise; the grid arrangement has a fixed
// direction, while the other two take theirs from the inputs.
QWidget* DeckCard::buildWaveformBox(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* stack = new QGridLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  WaveformAxis axis;
  if (inputs_.arrangement == DeckArrangement::Columns) {
    axis = WaveformAxis::vertical(inputs_.verticalGrowsUp);
  } else {
    axis = WaveformAxis::horizontal(inputs_.arrangement == DeckArrangement::Grid ||
                                    inputs_.horizontalGrowsRight);
  }
  waveform_ = CardWaveform{inputs_.deck.id, [this] { return secondsAcross_; },
                           [this](double value) { setSecondsAcross(value); }, axis, &engine_}
                  .makeView(box);
  waveform_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The least size is twice as long along the time axis as across it. minimumHeightForWidth counts
  // on the same extents.
  waveform_->setMinimumSize(axis.isHorizontal() ? 2 * kMinWaveformExtent : kMinWaveformExtent,
                            axis.isHorizontal() ? kMinWaveformExtent : 2 * kMinWaveformExtent);
  stack->addWidget(waveform_, 0, 0);
  overlay_ = new QWidget(box);
  // Clicks and drags on the badges go through to the waveform beneath.
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(overlay_);
  row->setContentsMargins(kOverlayPadding, kOverlayPadding, kOverlayPadding, kOverlayPadding);
  row->setSpacing(kOverlayPadding);
  players_ = new QWidget(overlay_);
  auto* players = new QVBoxLayout(players_);
  players->setContentsMargins(0, 0, 0, 0);
  players->setSpacing(3);
  row->addWidget(players_, 0, Qt::AlignTop);
  row->addStretch(1);
  fxBadge_ = new QWidget(overlay_);
  auto* fx = new QVBoxLayout(fxBadge_);
  fx->setContentsMargins(0, 0, 0, 0);
  row->addWidget(fxBadge_, 0, Qt::AlignTop);
  // Aligned to the top, the overlay is as tall as its badges and does not stretch over the
  // waveform.
  stack->addWidget(overlay_, 0, 0, Qt::AlignTop);
  return box;
}

// The texts and controls are set first because they decide the column's size, which placeChrome
// then measures. The report comes last, when the card is consistent, since a listener may respond
// with new inputs at once.
void DeckCard::render() {
  ++renderCount_;
  renderHeader();
  title_->setText(inputs_.deck.title);
  renderOverlay();
  renderControls();
  placeChrome();
  update();
  reportChromeSize();
}

void DeckCard::reportChromeSize() {
  const ChromeSize size = chromeSize();
  // Without this check a listener that answers the signal with new inputs would cause another
  // render and another signal without end. An unchanged size ends the round.
  if (size == reported_) return;
  reported_ = size;
  emit chromeSizeChanged();
}

void DeckCard::renderHeader() {
  // No header exists until the first build.
  if (!span_) return;
  const double duration = engine_.trackDuration(inputs_.deck.id);
  span_->setText(QString::fromStdString(waveformSpanText(secondsAcross_)));
  zoomOut_->setEnabled(secondsAcross_ < zoomOutLimit(duration));
  zoomIn_->setEnabled(secondsAcross_ > kZoomInLimit);
  state_->setText(stateText(inputs_.deck.state));
  state_->setColour(stateColour(inputs_.deck.state, this));
  badges_->setBadges(deckBadges(inputs_.deck));
}

void DeckCard::renderOverlay() {
  const int64_t id = inputs_.deck.id;
  // The labels are made anew on each render, so the column of players matches the inputs without
  // comparing old and new.
  refill(players_, [&](QLayout* layout) {
    for (const QString& player : inputs_.deck.midiPlayers) {
      layout->addWidget(playerLabel(player, id, players_));
    }
  });
  refill(fxBadge_, [&](QLayout* layout) {
    // With no state the holder stays empty and no badge appears.
    if (!inputs_.fxState) return;
    struct Look {
      const char* text;
      QColor colour;
      const char* help;
      const char* state;
    };
    const QColor secondary = secondaryColour(this);
    const Look look = *inputs_.fxState == DeckModelFxState::On
                          ? Look{"FX ON", deckColour(DeckColour::Mint), deck_help::kFxOn, "on"}
                      : *inputs_.fxState == DeckModelFxState::Off
                          ? Look{"FX OFF", deckColour(DeckColour::Cyan), deck_help::kFxOff, "off"}
                          : Look{"FX N/A", secondary, deck_help::kFxUnavailable,
                                 "unavailable while audio is stopped"};
    const bool on = *inputs_.fxState == DeckModelFxState::On;
    QColor fill = palette().color(QPalette::Button);
    fill.setAlphaF(0.94f);
    auto* badge = new DeckBadgeLabel(
        QString::fromUtf8(look.text),
        {on ? look.colour : fill, on ? QColor(Qt::black) : look.colour, look.colour, 7, 4, 5},
        fxBadge_);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(10);
    mono.setBold(true);
    badge->setFont(mono);
    badge->setObjectName(QStringLiteral("fxBadge"));
    badge->setToolTip(QString::fromUtf8(look.help));
    // Spells the state out for screen readers; deck id 1 with the effect on reads "Deck 2,
    // selected Beat FX target, on".
    badge->setAccessibleName(QStringLiteral("Deck %1, selected Beat FX target, %2")
                                 .arg(id + 1)
                                 .arg(QString::fromUtf8(look.state)));
    layout->addWidget(badge);
  });
}

// The column's height as its rows wrap at the width it is given: the capped
// slot width in rows, the card's inner width in columns.
ChromeSize DeckCard::chromeSize() const {
  if (!chrome_) return {};
  const QSize hint = chrome_->sizeHint();
  const bool rows = inputs_.arrangement == DeckArrangement::Rows;
  const int inner = width() - 2 * padding();
  // Before the card has a usable width the hint stands in for the inner width, and the column's
  // own minimum is the floor in both arrangements. In columns the height is measured at the real
  // width but the hint's width is reported: a card 220 wide has 200 inside, so a column with hint
  // 260 and minimum 180 gives its height at 200 and a width of 260.
  const int width = std::max(rows        ? std::min(hint.width(), kRowsSlotMax)
                             : inner > 0 ? inner
                                         : hint.width(),
                             chrome_->minimumSizeHint().width());
  const int height = heightAt(*chrome_, width);
  return {double(rows ? width : hint.width()), double(height)};
}

// Uses the shared height, not this card's own, so cards with equal content heights get the same
// scale. A content height of 300 against a shared 400 gives 0.75, unless kMinChromeScale is
// larger. It does not exceed 1, and it is 1 while either height is unknown.
double DeckCard::chromeScale() const {
  const double height = content_ ? content_->height() : 0;
  const double chromeHeight = inputs_.equalChrome.height;
  if (height > 0 && chromeHeight > 0) {
    return std::clamp(height / chromeHeight, kMinChromeScale, 1.0);
  }
  return 1.0;
}

int DeckCard::padding() const {
  return inputs_.arrangement == DeckArrangement::Grid ? kGridPadding : kStripPadding;
}

void DeckCard::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  // Relies on fullRows_, which rebuild creates in all three arrangements.
  fullRows_->setVisible(!compact);
  // Drops the cached sizes of the layout around the rows, so that the next measurement counts them
  // in or out.
  fullRows_->parentWidget()->layout()->invalidate();
  updateGeometry();
}

// Includes the one gap that comes and goes with the rows, because a layout leaves out hidden
// widgets and their spacing: rows 120 tall at a spacing of 12 account for 132.
int DeckCard::fullRowsHeight(int contentWidth) const {
  return heightAt(*fullRows_, contentWidth) + fullRows_->parentWidget()->layout()->spacing();
}

// Rows: the column at its smallest scale; columns: the column over the
// waveform's least height; grid: the content's smallest height with its rows
// wrapped at `width`.
int DeckCard::minimumHeightForWidth(int width, bool compact) const {
  const int inner = std::max(width - 2 * padding(), 0);
  // What the asked form adds to the shown one, or takes from it.
  const auto formChange = [&](int columnWidth) {
    return compact == compact_ ? 0
           : compact           ? -fullRowsHeight(columnWidth)
                               : fullRowsHeight(columnWidth);
  };
  switch (inputs_.arrangement) {
    case DeckArrangement::Rows: {
      // The whole column is as wide as its widest row, within the cap.
      const ChromeSize natural = chromeSize();
      const int wholeWidth =
          std::min(std::max(int(natural.width), fullRows_->sizeHint().width()), kRowsSlotMax);
      const double chrome = natural.height + formChange(wholeWidth);
      // Column and waveform stand side by side, so the taller one decides. The column counts at
      // its smallest scale because chromeScale can shrink it that far.
      return std::max(int(std::ceil(chrome * kMinChromeScale)), kMinWaveformExtent) + 2 * padding();
    }
    case DeckArrangement::Columns:
      // Here the two are stacked, so their heights add up with the gap between them, and the
      // vertical waveform needs its doubled extent.
      return heightAt(*chrome_, inner) + formChange(inner) + kChromeSpacing +
             2 * kMinWaveformExtent + 2 * padding();
    case DeckArrangement::Grid:
      break;
  }
  const int least = content_->layout()->minimumHeightForWidth(inner);
  // The layout answers -1 when nothing in it depends on the width, and then the plain minimum
  // height applies.
  return (least >= 0 ? least : content_->minimumSizeHint().height()) + formChange(inner) +
         2 * padding();
}

// As wide as the whole form needs even while compact, so that going compact
// does not change the grid's shape.
QSize DeckCard::minimumSizeHint() const {
  const int width = std::max(QWidget::minimumSizeHint().width(),
                             fullRows_->minimumSizeHint().width() + 2 * padding());
  // The height follows the form now shown, so going compact does free height.
  return {width, minimumHeightForWidth(width, compact_)};
}

// Rows: the column at its natural size, scaled into a slot of the shared
// width; columns: the column as tall as the tallest one.
void DeckCard::placeChrome() {
  // The grid arrangement has no separate column, so there is nothing to place.
  if (!chrome_) return;
  const ChromeSize natural = chromeSize();
  if (inputs_.arrangement == DeckArrangement::Columns) {
    // The shared height is 0 until the inputs supply one, and the card's own height serves until
    // then.
    const double shared = inputs_.equalChrome.height;
    chrome_->setFixedHeight(int(std::ceil(shared > 0 ? shared : natural.height)));
    return;
  }
  // The column is laid out at full size and the view's transform does the shrinking, so its rows
  // wrap the same way at any scale.
  chrome_->setFixedSize(int(std::ceil(natural.width)), int(std::ceil(natural.height)));
  const double scale = chromeScale();
  const double width =
      inputs_.equalChrome.width > 0
          ? std::clamp(inputs_.equalChrome.width, double(kRowsSlotMin), double(kRowsSlotMax))
          : double(kRowsSlotDefault);
  // The slot shrinks with its content: a shared width of 300, if within the slot's limits, takes
  // 225 pixels at scale 0.75. The height is kept at 1 or more for a card that has no size yet.
  chromeSlot_->setFixedSize(int(std::round(width * scale)), std::max(content_->height(), 1));
  chromeSlot_->setTransform(QTransform::fromScale(scale, scale));
  // Pins the scene to the column's own area, so the view starts at the column's top left corner.
  chromeSlot_->setSceneRect(0, 0, natural.width, natural.height);
}

// The column's rows change height after the card placed it (a badge comes
// or goes, a row wraps): place it again once its layout has caught up.
bool DeckCard::eventFilter(QObject* watched, QEvent* event) {
  // chrome_ is null while a column is being built, so requests from a half-built one are ignored
  // here.
  if (watched == chrome_ && event->type() == QEvent::LayoutRequest) {
    // Must come first, because placeChrome measures size hints that are stale until the layout has
    // run. The event then goes on to the column as usual.
    chrome_->layout()->activate();
    placeChrome();
    reportChromeSize();
  }
  return QWidget::eventFilter(watched, event);
}

void DeckCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The card's width sets how the rows wrap in columns, and its height sets the scale in rows, so
  // a resize can change the column's size and must report it.
  placeChrome();
  reportChromeSize();
}

void DeckCard::zoom(bool out) {
  const double duration = engine_.trackDuration(inputs_.deck.id);
  // Goes through setSecondsAcross, so a button has the same effect on engine, waveform and header
  // as a zoom in the waveform.
  setSecondsAcross(out ? zoomedOut(secondsAcross_, duration) : zoomedIn(secondsAcross_, duration));
}

QColor DeckCard::borderColour() const {
  // Tested first, so a sync master that also has sync enabled shows orange, not cyan.
  if (inputs_.deck.isSyncMaster) return deckColour(DeckColour::Orange);
  if (inputs_.deck.syncEnabled) return deckColour(DeckColour::Cyan);
  return Qt::transparent;
}

void DeckCard::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // One pixel of inset leaves room for the outer half of the 2-pixel border.
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
  // The text colour at 5% opacity darkens the card slightly in a light palette and lightens it in
  // a dark one.
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.05f);
  painter.fillPath(shape, fill);
  painter.strokePath(shape, QPen(borderColour(), 2));
}

}  // namespace zel
