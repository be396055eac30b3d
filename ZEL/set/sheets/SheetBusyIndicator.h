#pragma once

// The small circular progress indicator of the set's sheets: spokes that turn
// while the indicator is shown. Main thread.

#include <QTimer>
#include <QWidget>

namespace zel {

class SheetBusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit SheetBusyIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer turn_;
  int step_ = 0;
};

}  // namespace zel
