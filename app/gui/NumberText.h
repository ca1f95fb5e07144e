// Whole numbers as the window writes them for people: with the locale's group separators.
//
// Thread-safety: stateless.
#pragma once

#include <QLocale>
#include <QString>

namespace korrilat {

// `value` with the group separators of the default locale ("1,234,567" in English), also in
// locales such as C that leave them out unless asked.
inline QString GroupedNumber(qlonglong value) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(value);
}

}  // namespace korrilat
