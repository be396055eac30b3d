/*
 * Sets up a frameless, always-on-top window with a black palette and hands Escape to a replaceable
 * callback.
 */
#include "ZEL/video/VideoFullScreenWindow.h"

#include <QKeyEvent>

namespace zel {

VideoFullScreenWindow::VideoFullScreenWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_NoSystemBackground);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
}

void VideoFullScreenWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
  // With no callback set, Escape is still accepted and nothing else happens.
  if (leaveFullScreen) leaveFullScreen();
  event->accept();
}

}  // namespace zel
