#pragma once

// Shown in place of the workspace while audio does not run: a muted
// speaker, "ZEL could not start audio" (or, for audio that ran and stopped,
// "ZEL's audio stopped"), the reason and "Try Again".

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace zel {

class AudioErrorView : public QWidget {
  Q_OBJECT

 public:
  explicit AudioErrorView(QWidget* parent = nullptr);

  void setError(const QString& text, bool stopped);
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QString errorText() const { return error_->text(); }
  QString titleText() const { return title_->text(); }

 signals:
  void tryAgain();

 private:
  QLabel* title_;
  QLabel* error_;
  QPushButton* tryAgain_;
};

}  // namespace zel
