#include "app/gui/SpinEdit.h"

#include <algorithm>
#include <limits>

#include <QLineEdit>
#include <QRegularExpression>

namespace korrilat {

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  setGroupSeparatorShown(true);
}

bool TSpinEdit::ParseNumber(const QString& text, qlonglong& value) const {
  QString digits = text;
  digits.remove(locale().groupSeparator());
  digits.remove(QRegularExpression("\\s"));
  bool ok = false;
  value = digits.toLongLong(&ok);
  if (ok) return true;
  // A run of digits too long for any integer is still a number, far out of range.
  static const QRegularExpression longNumber("^[+-]?[0-9]+$");
  if (!longNumber.match(digits).hasMatch()) return false;
  value = digits.startsWith('-') ? std::numeric_limits<qlonglong>::min()
                                 : std::numeric_limits<qlonglong>::max();
  return true;
}

int TSpinEdit::ClampedValue() const {
  qlonglong value = 0;
  if (!ParseNumber(cleanText(), value)) return minimum();
  return static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum()));
}

int TSpinEdit::Clamp() {
  int value = ClampedValue();
  setValue(value);
  // setValue leaves the text alone when the value did not change.
  lineEdit()->setText(textFromValue(value));
  return value;
}

void TSpinEdit::SetText(const QString& text) {
  lineEdit()->setText(text);
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  QValidator::State state = QSpinBox::validate(input, pos);
  // Anything may be typed; the text is settled when the edit loses focus.
  return state == QValidator::Invalid ? QValidator::Intermediate : state;
}

void TSpinEdit::fixup(QString& input) const {
  qlonglong value = 0;
  int clamped = ParseNumber(input, value)
                    ? static_cast<int>(std::clamp<qlonglong>(value, minimum(), maximum()))
                    : minimum();
  input = textFromValue(clamped);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  Clamp();
  QSpinBox::focusOutEvent(event);
}

}  // namespace korrilat
