#pragma once

// A one-line label that first shrinks its text down to a minimum scale of
// its font and only then elides it (middle or end), drawn in its own colour.
// Main thread.

#include <QColor>
#include <QWidget>

namespace zel {

class DeckTextLabel : public QWidget {
  Q_OBJECT

 public:
  DeckTextLabel(Qt::TextElideMode elide, double minimumScale, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setColour(const QColor& colour);
  // A label that must never elide asks for its width at the minimum scale.
  void setKeepsWhole(bool whole);
  // The font scale and the text as last drawn at the current width.
  double fittedScale() const;
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont fontAt(double scale) const;
  double naturalWidth() const;

  Qt::TextElideMode elide_;
  double minimumScale_;
  QString text_;
  QColor colour_;
  bool keepsWhole_ = false;
};

}  // namespace zel
