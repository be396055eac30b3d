/*
 * Builds the replay strip once, then shows, hides and relabels its widgets to follow the engine
 * model. Presses go out to the engine or its replay player, and the handlers never touch the
 * widgets themselves. The model's change signals come back to refresh, which updates the record
 * pill and then either the replaying or the idle group. The file also draws the pills and supplies
 * fallback icons, and registerReplayBar hands the panel factory a maker for the strip.
 */
#include "ZEL/window/SetReplayBarView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/DrawnIcon.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {
namespace {

constexpr int kBarHeight = 34;
constexpr int kSideMargin = 12;
constexpr int kSpacing = 6;
constexpr int kPillPadX = 7;
constexpr int kPillPadY = 4;
constexpr qreal kPillRadius = 4;
constexpr qreal kPressedOpacity = 0.68;
constexpr int kIconSize = 12;
constexpr qreal kLabelPoints = 10;
constexpr qreal kTitlePoints = 11;

const QColor& lilac() {
  static const QColor colour(206, 147, 216);
  return colour;
}
const QColor& red() {
  static const QColor colour(239, 83, 80);
  return colour;
}
const QColor& amber() {
  static const QColor colour(255, 183, 77);
  return colour;
}
// The colour is mixed once, from the palette of the first call, and that result is returned from
// then on.
const QColor& muted(const QPalette& palette) {
  static const QColor colour = [&] {
    QColor tertiary = palette.color(QPalette::PlaceholderText);
    tertiary.setAlphaF(0.35f);
    return tertiary;
  }();
  return colour;
}

// The values index themeNames in symbolIcon, so both must keep the same order: Pause is 1 and
// picks "media-playback-pause".
enum class Symbol { RewindToStart, Pause, Play };

// Drawn when the icon theme has no such symbol.
QPixmap drawnSymbol(Symbol symbol, const QColor& colour) {
  return drawnIcon(kIconSize, colour, [symbol](QPainter& painter) {
    switch (symbol) {
      case Symbol::RewindToStart:
        painter.drawRect(QRectF(1, 1, 2, 10));
        // The triangle's tip at x = 3 touches the right edge of the bar, which spans 1 to 3.
        painter.drawPolygon(QPolygonF({{11, 1}, {11, 11}, {3, 6}}));
        break;
      case Symbol::Pause:
        painter.drawRect(QRectF(2, 1, 3, 10));
        painter.drawRect(QRectF(7, 1, 3, 10));
        break;
      case Symbol::Play:
        painter.drawPolygon(QPolygonF({{2, 1}, {2, 11}, {11, 6}}));
        break;
    }
  });
}

// A theme icon wins and keeps its own colours; `colour` reaches only the drawn fallback.
QIcon symbolIcon(Symbol symbol, const QColor& colour) {
  static const char* const themeNames[] = {"media-skip-backward", "media-playback-pause",
                                           "media-playback-start"};
  const QIcon themed = QIcon::fromTheme(QLatin1String(themeNames[int(symbol)]));
  return themed.isNull() ? QIcon(drawnSymbol(symbol, colour)) : themed;
}

QFont pillFont(QFont font) {
  font.setPointSizeF(kLabelPoints);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

ReplayPill::ReplayPill(QWidget* parent) : QAbstractButton(parent) {
  setFont(pillFont(font()));
  setIconSize(QSize(kIconSize, kIconSize));
  setCursor(Qt::PointingHandCursor);
}

void ReplayPill::setPillStyle(const ReplayPillStyle& style) {
  style_ = style;
  update();
}

// An icon takes precedence over text. The height is never less than a line of text, so icon pills
// stand as tall as text pills in the same font. With 12-unit icons and a 15-unit line, an icon
// pill is 12 + 14 = 26 wide and 15 + 8 = 23 high.
QSize ReplayPill::sizeHint() const {
  const QSize label = icon().isNull() ? fontMetrics().size(Qt::TextSingleLine, text()) : iconSize();
  return {label.width() + 2 * kPillPadX,
          std::max(label.height(), fontMetrics().height()) + 2 * kPillPadY};
}

void ReplayPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kPillRadius, kPillRadius);
  painter.setClipPath(shape);
  QColor fill = style_.fill;
  // Scales the fill's own alpha, so a translucent pill dims in proportion: 0.35 becomes about 0.24
  // while pressed.
  if (isDown()) fill.setAlphaF(fill.alphaF() * kPressedOpacity);
  painter.fillPath(shape, fill);
  // Set after the fill, so a disabled pill keeps its background at full strength and only its icon
  // or text fades.
  if (!isEnabled()) painter.setOpacity(0.5);
  if (!icon().isNull()) {
    const QRect target(QPoint(0, 0), iconSize());
    // Moves the icon's rectangle by the distance between the two centres, which centres it in the
    // pill.
    icon().paint(&painter, target.translated(rect().center() - target.center()));
    return;
  }
  painter.setPen(style_.foreground);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

SetReplayBarView::SetReplayBarView(EngineModel& engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  setFixedHeight(kBarHeight);
  // The automatic fill uses the palette's Window colour by default, so the Base colour is placed
  // in that role.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, palette().color(QPalette::Base));
  setPalette(background);
  // Must exist before the first addPill or addNote, since both append to layout(). The order of
  // those calls is the order from left to right.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  layout->setSpacing(kSpacing);

  auto* title = new QLabel(QStringLiteral("set"), this);
  QFont titleFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  titleFont.setPointSizeF(kTitlePoints);
  titleFont.setBold(true);
  title->setFont(titleFont);
  QPalette titlePalette = title->palette();
  titlePalette.setColor(QPalette::WindowText, lilac());
  title->setPalette(titlePalette);
  layout->addWidget(title);

  const QColor white(Qt::white);
  const QColor black(Qt::black);
  // Pills made with empty text get their label or icon later: rewind just below, the others from
  // refresh.
  record_ = addPill(QString(), {muted(palette()), white});
  connect(record_, &QAbstractButton::clicked, this, &SetReplayBarView::recordPressed);

  rewind_ = addPill(QString(), {muted(palette()), white});
  rewind_->setIcon(symbolIcon(Symbol::RewindToStart, white));
  rewind_->setToolTip(QStringLiteral("Rewind replay"));
  connect(rewind_, &QAbstractButton::clicked, this, [this] { engine_.rewindReplay(); });
  pause_ = addPill(QString(), {lilac(), black});
  connect(pause_, &QAbstractButton::clicked, this, &SetReplayBarView::pausePressed);
  speed_ = addPill(QString(), {muted(palette()), white});
  connect(speed_, &QAbstractButton::clicked, this, &SetReplayBarView::speedPressed);
  takeOver_ = addPill(QStringLiteral("take over"), {amber(), black});
  takeOver_->setToolTip(
      QStringLiteral("Release live controls without unloading the sounding mix."));
  connect(takeOver_, &QAbstractButton::clicked, this, [this] { engine_.takeOverReplay(); });
  position_ = addNote(true);

  replay_ = addPill(QStringLiteral("replay"), {lilac(), black});
  connect(replay_, &QAbstractButton::clicked, this, [this] { engine_.startReplay(); });
  summary_ = addNote(true);
  message_ = addNote(false);
  // The stretch at the end takes the spare width and keeps the visible items packed to the left.
  layout->addStretch(1);

  // One slot serves all these signals, because refresh rereads the whole state and need not know
  // which value changed.
  for (auto changed :
       {&EngineModel::replayRecordingChanged, &EngineModel::replaySavingChanged,
        &EngineModel::replayActiveChanged, &EngineModel::replayPausedChanged,
        &EngineModel::replayFastForwardingChanged, &EngineModel::replayPositionFramesChanged,
        &EngineModel::replaySampleRateChanged, &EngineModel::savedReplayChanged,
        &EngineModel::replayMessageChanged}) {
    connect(&engine_, changed, this, &SetReplayBarView::refresh);
  }
  // Comes last because refresh dereferences every pill and note except the title, and it sets the
  // first visibility.
  refresh();
}

ReplayPill* SetReplayBarView::addPill(const QString& text, const ReplayPillStyle& style) {
  auto* pill = new ReplayPill(this);
  pill->setText(text);
  pill->setPillStyle(style);
  layout()->addWidget(pill);
  return pill;
}

// With `equalDigits` a fixed-width font is used, so a running position does not jitter as its
// digits change. The text takes the palette's disabled colour to look secondary, though the label
// stays enabled.
QLabel* SetReplayBarView::addNote(bool equalDigits) {
  auto* label = new QLabel(this);
  QFont font = equalDigits ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : label->font();
  font.setPointSizeF(kLabelPoints);
  label->setFont(font);
  QPalette secondary = label->palette();
  secondary.setColor(QPalette::WindowText,
                     palette().color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(secondary);
  label->setWordWrap(false);
  layout()->addWidget(label);
  return label;
}

void SetReplayBarView::recordPressed() {
  if (engine_.replayRecording()) {
    engine_.stopSetRecording();
  } else {
    engine_.startSetRecording();
  }
}

// Decides by the player's own flag rather than the published one. The player is changed directly,
// so the model is asked to publish afterwards; the strip redraws from published values only.
void SetReplayBarView::pausePressed() {
  SetReplayPlayer& player = engine_.replayPlayer();
  if (player.paused) {
    player.resume();
  } else {
    player.pause();
  }
  engine_.publishReplayState();
}

void SetReplayBarView::speedPressed() {
  engine_.replayPlayer().toggleSpeed();
  engine_.publishReplayState();
}

void SetReplayBarView::refresh() {
  refreshRecord();
  // A paused replay still counts as replaying, so the transport pills stay up to resume it.
  const bool replaying = engine_.replayActive() || engine_.replayPaused();
  for (QWidget* item : {static_cast<QWidget*>(rewind_), static_cast<QWidget*>(pause_),
                        static_cast<QWidget*>(speed_), static_cast<QWidget*>(takeOver_),
                        static_cast<QWidget*>(position_)}) {
    item->setHidden(!replaying);
  }
  // This shows all three idle items when no replay runs; refreshIdle must follow, as it hides the
  // summary or message again where needed.
  for (QWidget* item : {static_cast<QWidget*>(replay_), static_cast<QWidget*>(summary_),
                        static_cast<QWidget*>(message_)}) {
    item->setHidden(replaying);
  }
  if (replaying) {
    refreshReplaying();
  } else {
    refreshIdle();
  }
}

void SetReplayBarView::refreshRecord() {
  const bool recording = engine_.replayRecording();
  const bool saving = engine_.replaySaving();
  // Saving takes precedence over recording in the label, while the red fill follows recording
  // alone.
  record_->setText(saving      ? QStringLiteral("saving…")
                   : recording ? QStringLiteral("end & save")
                               : QStringLiteral("record"));
  record_->setPillStyle({recording ? red() : muted(palette()), QColor(Qt::white)});
  // Recording cannot start or end while a save is under way or a replay is active or paused.
  record_->setEnabled(!saving && !engine_.replayActive() && !engine_.replayPaused());
  record_->updateGeometry();
}

void SetReplayBarView::refreshReplaying() {
  const bool paused = engine_.replayPaused();
  // Icon, speed label and tooltips name what the next press does, not the present state: a paused
  // replay shows Play, and a fast one shows "1×".
  pause_->setIcon(symbolIcon(paused ? Symbol::Play : Symbol::Pause, QColor(Qt::black)));
  pause_->setToolTip(paused ? QStringLiteral("Resume replay") : QStringLiteral("Pause replay"));
  const bool fast = engine_.replayFastForwarding();
  speed_->setText(fast ? QStringLiteral("1×") : QStringLiteral("4×"));
  speed_->setToolTip(fast ? QStringLiteral("Play replay at normal speed")
                          : QStringLiteral("Replay at four times speed"));
  // Without a saved set the total is frame 0, so the position can still be written.
  const int64_t total = engine_.savedReplay() ? engine_.savedReplay()->lastFrame() : 0;
  position_->setText(
      replayDurationText(engine_.replayPositionFrames(), engine_.replaySampleRate()) +
      QStringLiteral(" / ") + replayDurationText(total, engine_.replaySampleRate()));
}

// Replay needs a saved set and neither recording nor saving in progress.
void SetReplayBarView::refreshIdle() {
  const auto& saved = engine_.savedReplay();
  replay_->setEnabled(saved && !engine_.replayRecording() && !engine_.replaySaving());
  summary_->setHidden(!saved);
  if (saved) {
    summary_->setText(QStringLiteral("%1 · %2 MIDI")
                          .arg(replayDurationText(saved->lastFrame(), saved->sampleRate))
                          .arg(saved->midiCount()));
  }
  const auto& message = engine_.replayMessage();
  // The summary and the message exclude each other: a message shows only while there is no saved
  // set.
  message_->setHidden(saved || !message);
  if (message) message_->setText(*message);
}

// Must run before the panel is requested, or makePanel returns null. The view keeps a reference to
// the engine, which therefore has to outlive it.
void registerReplayBar() {
  registerPanel(Panel::ReplayBar, [](EngineModel& engine, QWidget* parent) -> QWidget* {
    return new SetReplayBarView(engine, parent);
  });
}

}  // namespace zel
