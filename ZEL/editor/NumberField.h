#pragma once

// The editor's captioned number field: a small caption over a text field that
// edits one number in the user's locale (0 to 2 fraction digits). It holds no
// number of its own: it shows the value its owner sets, and a confirmed edit
// (Return, or leaving the field) that parses calls `commit` once; what the
// field shows next is again its owner's value, so a refused edit reverts.
// Main thread.

#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace zel {

class NumberField : public QWidget {
  Q_OBJECT

 public:
  using Commit = std::function<void(double)>;

  NumberField(const QString& caption, double value, int width, Commit commit,
              QWidget* parent = nullptr);

  // The owner's value, read from its model on every change.
  void setValue(double value);
  double value() const { return value_; }
  // The caption, which also names the field for accessibility.
  void setCaption(const QString& caption);
  QString caption() const { return caption_->text(); }
  QLineEdit* field() const { return field_; }

  // The number in the current locale with at most two fraction digits.
  static QString formatted(double value, const QLocale& locale);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void confirm();
  void display();

  QLabel* caption_;
  QLineEdit* field_;
  Commit commit_;
  double value_;
};

}  // namespace zel
