/*
 * Asks the sink for a due frame at each timer tick and repaints when there is one; painting reads
 * the sink's current picture and layout, so a repaint for another reason needs no new frame. Sizes
 * go the other way, to the output as its viewport. Override cursors stack in the application, so
 * one flag pairs each hiding of the pointer with one restore.
 */
#include "ZEL/video/VideoOutputView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTransform>
#include <cmath>

namespace zel {
namespace {

constexpr double kFallbackRefreshHz = 60;

// The layer's transform has y pointing up; the widget's points down.
QTransform widgetTransform(const VideoLayerLayout& layout) {
  const VideoAffine& t = layout.transform;
  // Turning y over on both sides negates b and c alone: a quarter turn of (0, 1, -1, 0) becomes
  // (0, -1, 1, 0).
  return QTransform(t.a, -t.b, -t.c, t.d, layout.positionX, layout.positionY);
}

}  // namespace

VideoOutputView::VideoOutputView(VideoOutput& output, bool hidesCursor, QWidget* parent)
    : QWidget(parent), output_(&output), hidesCursor_(hidesCursor) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  const QScreen* screen = QWidget::screen();
  // A rate of 1 Hz or less counts as unknown. The interval is in whole milliseconds: 60 Hz gives
  // 16.67, rounded to 17.
  const double hz =
      screen != nullptr && screen->refreshRate() > 1 ? screen->refreshRate() : kFallbackRefreshHz;
  frameTimer_.setTimerType(Qt::PreciseTimer);
  frameTimer_.setInterval(int(std::lround(1000.0 / hz)));
  connect(&frameTimer_, &QTimer::timeout, this, &VideoOutputView::tick);
  frameTimer_.start();
}

VideoOutputView::~VideoOutputView() {
  unhideCursor();
}

void VideoOutputView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!hidesCursor_ || cursorHidden_) return;
  QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  cursorHidden_ = true;
}

void VideoOutputView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  unhideCursor();
}

// A view can be hidden with the pointer still over it; the override would then stay on for the
// whole application.
void VideoOutputView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  unhideCursor();
}

void VideoOutputView::unhideCursor() {
  if (!cursorHidden_) return;
  QGuiApplication::restoreOverrideCursor();
  cursorHidden_ = false;
}

void VideoOutputView::tick() {
  if (output_ && output_->presentation().sink().showDueFrame()) update();
}

void VideoOutputView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (output_) output_->setViewport({0, 0, double(width()), double(height())});
}

void VideoOutputView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // Blackout stops only the drawing; the timer goes on taking due frames.
  if (!output_ || output_->blackout()) return;
  const VideoSink& sink = output_->presentation().sink();
  const QImage picture = sink.picture();
  if (picture.isNull()) return;
  const VideoLayerLayout layout = sink.layout();
  const double width = layout.bounds.width;
  const double height = layout.bounds.height;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(widgetTransform(layout));
  // The transform puts the origin at the layout's position, so a rectangle centred on zero turns
  // about its own middle.
  painter.drawImage(QRectF(-width / 2, -height / 2, width, height), picture);
}

}  // namespace zel
