#include "ZEL/video/VideoOperatorWindowReader.h"

#include <QEvent>

namespace zel {

VideoOperatorWindowReader::VideoOperatorWindowReader(VideoOutput* video, QWidget* parent)
    : QWidget(parent), video_(video) {
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (parent != nullptr) parent->installEventFilter(this);
  enter();
}

VideoOperatorWindowReader::~VideoOperatorWindowReader() {
  leave();
}

void VideoOperatorWindowReader::setVideo(VideoOutput* video) {
  if (video_ == video) return;
  leave();
  video_ = video;
  enter();
}

// Qt may skip the warning before a move, so entering a new window also
// leaves the old one.
void VideoOperatorWindowReader::enter() {
  if (registered_ == window()) return;
  leave();
  if (!video_) return;
  registered_ = window();
  video_->escapeRouter().addOperator(registered_);
}

void VideoOperatorWindowReader::leave() {
  if (video_ && registered_) video_->escapeRouter().removeOperator(registered_);
  registered_ = nullptr;
}

void VideoOperatorWindowReader::follow(QEvent::Type type) {
  if (type == QEvent::ParentAboutToChange) leave();
  if (type == QEvent::ParentChange) enter();
}

// The widget's own moves and those of the view that carries it.
bool VideoOperatorWindowReader::event(QEvent* event) {
  if (event->type() == QEvent::ParentAboutToChange && parentWidget() != nullptr) {
    parentWidget()->removeEventFilter(this);
  }
  follow(event->type());
  if (event->type() == QEvent::ParentChange && parentWidget() != nullptr) {
    parentWidget()->installEventFilter(this);
  }
  return QWidget::event(event);
}

bool VideoOperatorWindowReader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) follow(event->type());
  return QWidget::eventFilter(watched, event);
}

}  // namespace zel
