/*
 * Shows one number as locale text and turns a finished edit back into a number for the owner's
 * callback. The owner's setValue stores the value that display prints; confirm passes a parsed
 * entry to the callback and then prints the stored value again. The line edit's modified flag ties
 * the two paths together: it marks text typed by the user, which setValue must not overwrite and
 * which confirm handles once.
 */
#include "ZEL/editor/NumberField.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr double kCaptionPoints = 9;
constexpr double kFieldFontScale = 0.85;
constexpr int kFractionDigits = 2;

}  // namespace

NumberField::NumberField(const QString& caption, double value, int width, Commit commit,
                         QWidget* parent)
    : QWidget(parent),
      caption_(new QLabel(caption, this)),
      field_(new QLineEdit(this)),
      commit_(std::move(commit)),
      value_(value) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  QFont small = font();
  small.setPointSizeF(kCaptionPoints);
  caption_->setFont(small);
  QPalette dimmed = caption_->palette();
  dimmed.setColor(QPalette::WindowText, secondaryTextColour(palette()));
  caption_->setPalette(dimmed);
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  digits.setPointSizeF(font().pointSizeF() * kFieldFontScale);
  field_->setFont(digits);
  field_->setFixedWidth(width);
  field_->setAccessibleName(caption);
  stack->addWidget(caption_, 0, Qt::AlignLeft);
  stack->addWidget(field_, 0, Qt::AlignLeft);
  connect(field_, &QLineEdit::editingFinished, this, &NumberField::confirm);
  display();
}

QString NumberField::formatted(double value, const QLocale& locale) {
  // Rounds first and trims afterwards: 12.50 becomes 12.5, 3.00 becomes 3, and -0.001 goes through
  // -0.00 and -0 to 0.
  QString text = locale.toString(value, 'f', kFractionDigits);
  const QString point = locale.decimalPoint();
  // Without a decimal point the zeros belong to the number itself; trimming would turn 100 into 1.
  if (!std::isfinite(value) || !text.contains(point)) return text;
  while (text.endsWith(locale.zeroDigit())) text.chop(1);
  if (text.endsWith(point)) text.chop(point.size());
  // A value that rounds to zero reads as zero, whatever its sign.
  if (text == locale.negativeSign() + locale.zeroDigit()) return locale.zeroDigit();
  return text;
}

void NumberField::setValue(double value) {
  value_ = value;
  // An edit in progress stays on screen while the model changes; the new value is kept and appears
  // after confirm.
  if (!field_->hasFocus() || !field_->isModified()) display();
}

void NumberField::setCaption(const QString& caption) {
  if (caption_->text() == caption) return;
  caption_->setText(caption);
  field_->setAccessibleName(caption);
}

void NumberField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) display();
  QWidget::changeEvent(event);
}

// Return and the loss of focus both confirm; only an edit the user made counts.
void NumberField::confirm() {
  if (!field_->isModified()) return;
  // Cleared before the callback, so a setValue from inside it may redraw the field, and a second
  // editingFinished for the same edit returns early.
  field_->setModified(false);
  bool parsed = false;
  const double entered = locale().toDouble(field_->text().trimmed(), &parsed);
  if (parsed && commit_) commit_(entered);
  // Runs after unreadable text too, which is thereby replaced by the stored value.
  display();
}

void NumberField::display() {
  field_->setText(formatted(value_, locale()));
}

}  // namespace zel
