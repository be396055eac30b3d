#pragma once

// Shown in place of the workspace while audio could not start: a muted
// speaker, "ZEL could not start audio", the reason and "Try Again".

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace zel {

class AudioErrorView : public QWidget {
  Q_OBJECT

 public:
  explicit AudioErrorView(QWidget* parent = nullptr);

  void setError(const QString& text);
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QString errorText() const { return error_->text(); }

 signals:
  void tryAgain();

 private:
  QLabel* error_;
  QPushButton* tryAgain_;
};

}  // namespace zel
