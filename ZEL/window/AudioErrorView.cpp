/*
 * Builds a centred column of icon, title, reason and button, and changes only its two texts
 * afterwards. A click on the button is passed on as the tryAgain signal; restarting audio is left
 * to whoever listens.
 */
#include "ZEL/window/AudioErrorView.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "ZEL/window/DrawnIcon.h"

namespace zel {
namespace {

constexpr int kSpacing = 12;
constexpr int kIconSize = 32;
const char* const kCouldNotStart = "ZEL could not start audio";
// Holds a non-ASCII apostrophe, so the titles are read as UTF-8.
const char* const kStopped = "ZEL’s audio stopped";

// A speaker with a slash, for icon themes without a muted speaker.
QPixmap drawnMutedSpeaker(const QColor& colour) {
  return drawnIcon(kIconSize, colour, [&](QPainter& painter) {
    // The coordinates are laid out for a square of kIconSize, 32 units a side.
    const QPolygonF speaker({{4, 12}, {10, 12}, {18, 5}, {18, 27}, {10, 20}, {4, 20}});
    painter.drawPolygon(speaker);
    painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(28, 28));
  });
}

}  // namespace

AudioErrorView::AudioErrorView(QWidget* parent) : QWidget(parent) {
  const QColor dimmed = palette().color(QPalette::Disabled, QPalette::WindowText);
  auto* icon = new QLabel(this);
  const QIcon themed = QIcon::fromTheme(QStringLiteral("audio-volume-muted"));
  // Only the drawn icon takes the dimmed colour; a themed one keeps its own.
  icon->setPixmap(themed.isNull() ? drawnMutedSpeaker(dimmed) : themed.pixmap(kIconSize));
  icon->setAlignment(Qt::AlignCenter);

  title_ = new QLabel(QString::fromUtf8(kCouldNotStart), this);
  QFont titleFont = title_->font();
  // Relative to the default font, so a 10 point font gives a 12.5 point title.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignCenter);

  error_ = new QLabel(this);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  QPalette secondary = error_->palette();
  secondary.setColor(QPalette::WindowText, dimmed);
  error_->setPalette(secondary);

  tryAgain_ = new QPushButton(QStringLiteral("Try Again"), this);
  connect(tryAgain_, &QPushButton::clicked, this, &AudioErrorView::tryAgain);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(kSpacing);
  // Equal stretches above and below keep the column in the middle.
  layout->addStretch();
  layout->addWidget(icon);
  layout->addWidget(title_);
  layout->addWidget(error_);
  // The alignment keeps the button at its own width instead of filling the column.
  layout->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  layout->addStretch();
}

// Sets the title on every call, so one view can serve both cases in turn.
void AudioErrorView::setError(const QString& text, bool stopped) {
  title_->setText(QString::fromUtf8(stopped ? kStopped : kCouldNotStart));
  error_->setText(text);
}

}  // namespace zel
