#pragma once

// The deck card's reverse button: a tap toggles reverse; a press held for
// 0.2 s without moving 10 points engages slip reverse until it ends. It reads
// "S / R" from the moment a hold starts. Main thread.

#include <QTimer>
#include <QWidget>
#include <functional>

namespace zel {

class DirectionButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHoldMs = 200;
  static constexpr double kMaxMovePoints = 10;

  explicit DirectionButton(QWidget* parent = nullptr);

  bool reverse = false;
  bool slipReverse = false;
  std::function<void()> onTap;
  std::function<void(bool)> onHold;
  bool held() const { return held_; }
  // After `reverse` or `slipReverse` changed.
  void refresh();
  QString label() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void holdReached();
  // Release, a move too far or a cancellation: ends the hold or taps.
  void endPress();

  QTimer holdTimer_;
  QPointF pressPoint_;
  bool pressing_ = false;
  bool held_ = false;
};

}  // namespace zel
