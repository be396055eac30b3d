/*
 * Stands between a wish to quit and the function that does it. The Quit command enters through
 * request() and a window close through the event filter; both test live_ and meet in ask(), which
 * holds at most one open question.
 */
#include "ZEL/QuitGuard.h"

#include <QCloseEvent>
#include <QPushButton>

namespace zel {

QuitGuard::QuitGuard(QWidget& window, std::function<bool()> live, std::function<void()> quit)
    : QObject(&window), window_(window), live_(std::move(live)), quit_(std::move(quit)) {
  window_.installEventFilter(this);
}

void QuitGuard::request() {
  if (allowed_ || !live_()) {
    quit_();
  } else {
    ask();
  }
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Close && !allowed_ && live_()) {
    // ignore() tells Qt that the close was refused, and returning true keeps the event from the
    // window's own handler.
    event->ignore();
    ask();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Cancel is the default, so a second stray key (Return) keeps the show going.
void QuitGuard::ask() {
  if (question_) {
    question_->raise();
    question_->activateWindow();
    return;
  }
  auto* question =
      new QMessageBox(QMessageBox::Question, QStringLiteral("ZEL"),
                      QString::fromUtf8(kQuitWhilePlayingText), QMessageBox::NoButton, &window_);
  question->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* quit = question->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
  question->setDefaultButton(question->addButton(QMessageBox::Cancel));
  connect(question, &QDialog::finished, this, [this] { question_ = nullptr; });
  connect(quit, &QPushButton::clicked, this, [this] {
    // Set first, because quit_ may close the watched window and would otherwise meet the question
    // again.
    allow();
    quit_();
  });
  question_ = question;
  question->open();
}

}  // namespace zel
