#pragma once

// One line of text cut to fit, such as a file path cut in the middle: the
// whole text is the tooltip, and copying a selection that spans the cut copies
// the whole text. Main thread.

#include <QLabel>

namespace zel {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace zel
