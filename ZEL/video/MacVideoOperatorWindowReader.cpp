/*
 * An invisible, zero-size child widget that keeps the window it sits in registered as an operator
 * window of the video output's escape router. Events about parent changes, its own or its
 * parent's, lead through follow() to leave() and enter(), so the registration moves along with the
 * widget.
 */
#include "ZEL/video/MacVideoOperatorWindowReader.h"

#include <QEvent>

namespace zel {

MacVideoOperatorWindowReader::MacVideoOperatorWindowReader(MacVideoOutput* video, QWidget* parent)
    : QWidget(parent), video_(video) {
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // When the parent itself is moved to another window, Qt sends the event to the parent, not to
  // this child, hence the filter.
  if (parent != nullptr) parent->installEventFilter(this);
  enter();
}

MacVideoOperatorWindowReader::~MacVideoOperatorWindowReader() {
  leave();
}

void MacVideoOperatorWindowReader::setVideo(MacVideoOutput* video) {
  // Leaving must come before the swap, so that the window is removed from the old output's router.
  if (video_ == video) return;
  leave();
  video_ = video;
  enter();
}

// Qt may skip the warning before a move, so entering a new window also
// leaves the old one.
void MacVideoOperatorWindowReader::enter() {
  if (registered_ == window()) return;
  leave();
  if (!video_) return;
  registered_ = window();
  video_->escapeRouter().addOperator(registered_);
}

void MacVideoOperatorWindowReader::leave() {
  if (video_ && registered_) video_->escapeRouter().removeOperator(registered_);
  registered_ = nullptr;
}

void MacVideoOperatorWindowReader::follow(QEvent::Type type) {
  if (type == QEvent::ParentAboutToChange) leave();
  if (type == QEvent::ParentChange) enter();
}

// The widget's own moves and those of the view that carries it.
bool MacVideoOperatorWindowReader::event(QEvent* event) {
  // At this point parentWidget() is still the old parent, so this is the moment to take the filter
  // off it.
  if (event->type() == QEvent::ParentAboutToChange && parentWidget() != nullptr) {
    parentWidget()->removeEventFilter(this);
  }
  follow(event->type());
  if (event->type() == QEvent::ParentChange && parentWidget() != nullptr) {
    parentWidget()->installEventFilter(this);
  }
  return QWidget::event(event);
}

bool MacVideoOperatorWindowReader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) follow(event->type());
  return QWidget::eventFilter(watched, event);
}

}  // namespace zel
