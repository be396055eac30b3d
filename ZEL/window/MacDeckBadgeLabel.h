#pragma once

// A short text on a filled rounded rectangle: the deck card's mode badges,
// player labels and Beat FX badge. Never wraps or shrinks. Main thread.

#include <QColor>
#include <QWidget>
#include <optional>

namespace zel {

struct MacDeckBadgeStyle {
  QColor fill;
  QColor text;
  std::optional<QColor> stroke;
  int padX = 6;
  int padY = 2;
  double radius = 3;
  bool operator==(const MacDeckBadgeStyle&) const = default;
};

class MacDeckBadgeLabel : public QWidget {
  Q_OBJECT

 public:
  MacDeckBadgeLabel(const QString& text, const MacDeckBadgeStyle& style, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const MacDeckBadgeStyle& style() const { return style_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  MacDeckBadgeStyle style_;
};

}  // namespace zel
