#pragma once

// One drag slider of the Beat FX strip: a capsule track with a fill from the
// left edge (or from the centre when bipolar) and its label inside. It stores
// nothing: a press or drag reports the pointer's position 0..1 on every move
// and the release once; what it shows next comes back through setValue.
// Main thread.

#include <QColor>
#include <QString>
#include <QWidget>

namespace zel {

class FxSlider : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 22;
  static constexpr int kMinimumWidth = 90;

  explicit FxSlider(QWidget* parent = nullptr);

  // Values outside 0..1 are drawn clamped.
  void setValue(double value);
  void setBipolar(bool bipolar);
  void setColour(const QColor& colour);
  void setLabel(const QString& label);
  double value() const { return value_; }
  bool bipolar() const { return bipolar_; }
  const QString& label() const { return label_; }
  // The fill's span across the slider, in the slider's coordinates.
  QRectF fillRect() const;

 signals:
  void changed(double position);
  void ended();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void report(double x);

  double value_ = 0;
  bool bipolar_ = false;
  QColor colour_;
  QString label_;
  bool dragging_ = false;
};

}  // namespace zel
