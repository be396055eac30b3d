/*
 * Keeps the whole text and displays a copy cut to the current width, made anew at every resize.
 * The copy key compares the two to decide what reaches the clipboard.
 */
#include "ZEL/set/sheets/ElidedLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace zel {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setToolTip(text);
  // With the width ignored, a layout may make the label narrower than its text.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  elide();
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  setText(fontMetrics().elidedText(full_, mode_, std::max(width(), 1)));
}

void ElidedLabel::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && text() != full_ &&
      selectedText().contains(QChar(0x2026))) {
    QGuiApplication::clipboard()->setText(full_);
    return;
  }
  QLabel::keyPressEvent(event);
}

}  // namespace zel
