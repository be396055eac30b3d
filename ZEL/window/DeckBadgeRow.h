#pragma once

// The deck card's mode badges on one line of one badge's height: as many as
// fit, in order, and then a "+N" badge for the rest, so a narrow card keeps
// its header one line high and its state readable. The tooltip names every
// badge. Main thread.

#include <QWidget>
#include <vector>

#include "ZEL/window/DeckCardLabels.h"

namespace zel {

class DeckBadgeLabel;

class DeckBadgeRow : public QWidget {
  Q_OBJECT

 public:
  explicit DeckBadgeRow(QWidget* parent = nullptr);

  void setBadges(const std::vector<DeckBadge>& badges);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  int fitting() const;
  int badgeWidth(const QString& text) const;
  int badgeHeight() const;

  std::vector<DeckBadge> badges_;
  std::vector<DeckBadgeLabel*> labels_;
  DeckBadgeLabel* more_ = nullptr;
};

}  // namespace zel
