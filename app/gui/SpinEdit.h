// The record-count field of the main window: a spin edit that accepts any text while it is typed.
//
// `TSpinEdit` shows its value with the locale's group separators ("100,000,000") and is wide
// enough for its maximum written that way. A text that is not a number counts as the minimum; a
// number outside the range is clamped when the edit loses focus (and by `Clamp`, which a run calls
// before it reads the value). Group separators and spaces in a typed number are ignored.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QSpinBox>

namespace korrilat {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);
  // The value the current text stands for, clamped into the range.
  int ClampedValue() const;
  // Writes `ClampedValue` back into the edit and returns it.
  int Clamp();
  // Replaces the text as if typed.
  void SetText(const QString& text);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // `text` read as a whole number without group separators; false when it is not one.
  bool ParseNumber(const QString& text, qlonglong& value) const;
};

}  // namespace korrilat
