/*
 * Keeps one label per badge and shows as many from the left as the width allows, with a single
 * reused label for the count of the rest. New badges and resizes both end in place(), which asks
 * fitting() for the number to show and then positions the labels by hand, without a layout.
 */
#include "ZEL/window/DeckBadgeRow.h"

#include <QResizeEvent>

#include "ZEL/window/DeckBadgeLabel.h"

namespace zel {
namespace {

constexpr int kSpacing = 4;

DeckBadgeStyle badgeStyle(const QColor& fill) {
  return {fill, Qt::black, std::nullopt, 6, 2, 3};
}

QString moreText(int hidden) {
  return QStringLiteral("+%1").arg(hidden);
}

}  // namespace

DeckBadgeRow::DeckBadgeRow(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  more_ = new DeckBadgeLabel(QString(), badgeStyle(deckColour(DeckColour::Player)), this);
  more_->hide();
}

void DeckBadgeRow::setBadges(const std::vector<DeckBadge>& badges) {
  if (badges == badges_) return;
  badges_ = badges;
  for (DeckBadgeLabel* label : labels_) delete label;
  labels_.clear();
  QStringList names;
  for (const DeckBadge& badge : badges_) {
    labels_.push_back(
        new DeckBadgeLabel(badge.text, badgeStyle(deckColour(badge.colour, badge.alpha)), this));
    names << badge.text;
  }
  setToolTip(names.join(QStringLiteral(" · ")));
  updateGeometry();
  place();
}

// Measured in the row's font, which the labels inherit; a label with its own font would no longer
// match this width.
int DeckBadgeRow::badgeWidth(const QString& text) const {
  return QFontMetrics(font()).horizontalAdvance(text) + 2 * badgeStyle({}).padX;
}

int DeckBadgeRow::badgeHeight() const {
  return badges_.empty() ? 0 : QFontMetrics(font()).height() + 2 * badgeStyle({}).padY;
}

QSize DeckBadgeRow::sizeHint() const {
  int width = 0;
  for (const DeckBadge& badge : badges_) {
    width += (width > 0 ? kSpacing : 0) + badgeWidth(badge.text);
  }
  return {width, badgeHeight()};
}

// Room for the "+N" that stands in for every badge.
QSize DeckBadgeRow::minimumSizeHint() const {
  return {badges_.empty() ? 0 : badgeWidth(moreText(int(badges_.size()))), badgeHeight()};
}

void DeckBadgeRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// How many badges fit from the left, leaving room for a "+N" after them
// when not all do.
int DeckBadgeRow::fitting() const {
  const int count = int(badges_.size());
  std::vector<int> ends;
  int x = 0;
  for (const DeckBadge& badge : badges_) {
    ends.push_back(x + badgeWidth(badge.text));
    x = ends.back() + kSpacing;
  }
  // With badges 40 wide the ends are 40, 84 and 128. At width 110 not all fit, and with a "+1" 24
  // wide two badges need 84 + 4 + 24 = 112, so one is shown: 40 + 4 + 24 = 68. At 0 the count
  // stands alone.
  if (count == 0 || ends.back() <= width()) return count;
  int shown = count - 1;
  while (shown > 0 &&
         ends[size_t(shown - 1)] + kSpacing + badgeWidth(moreText(count - shown)) > width()) {
    --shown;
  }
  return shown;
}

void DeckBadgeRow::place() {
  const int shown = fitting();
  const int height = badgeHeight();
  int x = 0;
  for (size_t index = 0; index < labels_.size(); ++index) {
    DeckBadgeLabel* label = labels_[index];
    const bool fits = int(index) < shown;
    label->setVisible(fits);
    if (!fits) continue;
    label->setGeometry(x, 0, badgeWidth(label->text()), height);
    x += label->width() + kSpacing;
  }
  // After the loop x is already one gap past the last shown badge, where the count goes.
  const int hidden = int(labels_.size()) - shown;
  more_->setVisible(hidden > 0);
  if (hidden == 0) return;
  more_->setText(moreText(hidden));
  more_->setGeometry(x, 0, badgeWidth(more_->text()), height);
}

}  // namespace zel
