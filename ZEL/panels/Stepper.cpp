#include "ZEL/panels/Stepper.h"

#include <QLineEdit>

namespace zel {

Stepper::Stepper(int minimum, int maximum, int value, Label label, QWidget* parent)
    : QSpinBox(parent), label_(std::move(label)) {
  setRange(minimum, maximum);
  setValue(value);
  lineEdit()->setReadOnly(true);
  setFocusPolicy(Qt::TabFocus);
}

QString Stepper::textFromValue(int value) const {
  return label_(value);
}

// The line is read-only: the only text to read back is the value's own label.
int Stepper::valueFromText(const QString& text) const {
  for (int candidate = minimum(); candidate <= maximum(); ++candidate) {
    if (label_(candidate) == text) return candidate;
  }
  return value();
}

QValidator::State Stepper::validate(QString&, int&) const {
  return QValidator::Acceptable;
}

}  // namespace zel
