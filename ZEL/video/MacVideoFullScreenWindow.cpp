/*
 * A frameless window that stays on top, paints itself black and turns Escape into a call of
 * leaveFullScreen; other keys go on to QWidget.
 */
#include "ZEL/video/MacVideoFullScreenWindow.h"

#include <QKeyEvent>

namespace zel {

MacVideoFullScreenWindow::MacVideoFullScreenWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_NoSystemBackground);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
}

void MacVideoFullScreenWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
  if (leaveFullScreen) leaveFullScreen();
  event->accept();
}

}  // namespace zel
