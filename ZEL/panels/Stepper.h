#pragma once

// A stepper: an integer in a range moved one step at a time by its arrows,
// showing a label made from the value in place of the number (typing is
// off). Main thread.

#include <QSpinBox>
#include <functional>

namespace zel {

class Stepper : public QSpinBox {
  Q_OBJECT
 public:
  using Label = std::function<QString(int value)>;

  Stepper(int minimum, int maximum, int value, Label label, QWidget* parent = nullptr);

  // The label shown for the current value.
  QString labelText() const { return textFromValue(value()); }

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& position) const override;

 private:
  Label label_;
};

}  // namespace zel
