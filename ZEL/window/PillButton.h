#pragma once

// A button whose whole face is its text on a rounded fill, with an optional
// one-point frame: the status chips of the chrome row and the pills of the
// Beat FX strip. It shows the state it is given; a click does not change it.
// Main thread.

#include <QAbstractButton>
#include <QColor>

namespace zel {

struct PillLook {
  QColor fill;
  QColor text;
  QColor outline = Qt::transparent;
  bool operator==(const PillLook&) const = default;
};

class PillButton : public QAbstractButton {
  Q_OBJECT
 public:
  // `points`: the semibold title's size.
  PillButton(const QString& text, qreal points, QWidget* parent = nullptr);

  void setLook(const PillLook& look);
  const PillLook& look() const { return look_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The state follows the model, never the click.
  void nextCheckState() override {}

 private:
  PillLook look_;
};

}  // namespace zel
