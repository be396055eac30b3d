#pragma once

// A short text on a filled rounded rectangle: the deck card's mode badges,
// player labels and Beat FX badge. Never wraps or shrinks. Main thread.

#include <QColor>
#include <QWidget>
#include <optional>

namespace zel {

struct DeckBadgeStyle {
  QColor fill;
  QColor text;
  std::optional<QColor> stroke;
  int padX = 6;
  int padY = 2;
  double radius = 3;
  bool operator==(const DeckBadgeStyle&) const = default;
};

class DeckBadgeLabel : public QWidget {
  Q_OBJECT

 public:
  DeckBadgeLabel(const QString& text, const DeckBadgeStyle& style, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  const DeckBadgeStyle& style() const { return style_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  DeckBadgeStyle style_;
};

}  // namespace zel
