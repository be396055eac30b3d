/*
 * Watches key presses for the whole application and turns a qualifying Escape into a call of the
 * exit callback. The filter first checks the key itself, then asks whether the current focus,
 * windows and dialogs allow it, and consumes the event only when both agree. Operator windows are
 * held as weak pointers, so their owners may delete them without telling the router.
 */
#include "ZEL/video/VideoEscapeRouter.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>

namespace zel {
namespace {

// The keypad modifier is left out, so it does not block the key.
constexpr Qt::KeyboardModifiers kBlockingModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isTextEditor(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

bool hasOpenDialog(const QWidget* window) {
  // The search is recursive, and a dialog that was created but is hidden does not count.
  const auto dialogs = window->findChildren<QDialog*>();
  return std::any_of(dialogs.begin(), dialogs.end(),
                     [](const QDialog* dialog) { return dialog->isVisible(); });
}

}  // namespace

VideoEscapeRouter::VideoEscapeRouter(std::function<bool()> isFullScreenVisible,
                                     std::function<void()> exitFullScreen)
    : isFullScreenVisible_(std::move(isFullScreenVisible)),
      exitFullScreen_(std::move(exitFullScreen)) {
  if (qApp != nullptr) qApp->installEventFilter(this);
}

VideoEscapeRouter::~VideoEscapeRouter() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

void VideoEscapeRouter::prune() {
  std::erase_if(operators_, [](const QPointer<QWidget>& window) { return window.isNull(); });
}

void VideoEscapeRouter::addOperator(QWidget* window) {
  prune();
  // Adding a window twice keeps one entry, so a single removal is enough.
  if (window == nullptr || isOperator(window)) return;
  operators_.emplace_back(window);
}

void VideoEscapeRouter::removeOperator(QWidget* window) {
  std::erase_if(operators_, [window](const QPointer<QWidget>& entry) {
    return entry.isNull() || entry.data() == window;
  });
}

bool VideoEscapeRouter::isOperator(const QWidget* window) const {
  // A null argument would match an entry whose window was deleted, so callers here rule out null
  // first.
  return std::any_of(operators_.begin(), operators_.end(),
                     [window](const QPointer<QWidget>& entry) { return entry.data() == window; });
}

int VideoEscapeRouter::operatorCount() const {
  // Entries are pruned only on add and remove, so deleted windows may still be in the list and are
  // skipped.
  return int(std::count_if(operators_.begin(), operators_.end(),
                           [](const QPointer<QWidget>& entry) { return !entry.isNull(); }));
}

bool VideoEscapeRouter::takesEscape(const QWidget* target) const {
  if (QApplication::activeModalWidget() != nullptr) return false;
  if (QApplication::activePopupWidget() != nullptr) return false;
  const QWidget* active = QApplication::activeWindow();
  if (active == nullptr || target == nullptr || target->window() != active) return false;
  if (!isOperator(active) || qobject_cast<const QDialog*>(active) != nullptr) return false;
  if (active->windowType() == Qt::Tool || hasOpenDialog(active)) return false;
  if (isTextEditor(QApplication::focusWidget())) return false;
  // The caller's predicate runs last, only after the window and focus checks have passed.
  return isFullScreenVisible_ && isFullScreenVisible_();
}

// Qt offers one key press to several filters on its way up (the widget, then
// its parents); the window's own delivery decides.
bool VideoEscapeRouter::eventFilter(QObject* watched, QEvent* event) {
  // The widget check also makes the later static_cast to QWidget valid, since an application
  // filter sees events for other objects too.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || (key->modifiers() & kBlockingModifiers) != 0 ||
      key->isAutoRepeat()) {
    return false;
  }
  if (!takesEscape(static_cast<QWidget*>(watched))) return false;
  if (exitFullScreen_) exitFullScreen_();
  // The key is consumed even when no exit callback is set.
  return true;
}

}  // namespace zel
