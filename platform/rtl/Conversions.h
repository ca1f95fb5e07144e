// Text forms of integers, floating-point numbers, currency amounts and Booleans.
//
// Integers: decimal with an optional sign, or hexadecimal after "$" or "0x"; leading blanks are
// allowed, anything else after the number is an error; a value outside the target type is an
// error (no wrapping). Floating point is written in the general format with up to 15 significant
// digits and the locale's decimal separator (fixed notation unless the exponent is below -5 or
// above 14, then "1.5E-7", "1E20"). Floating-point text is always read with "." as the decimal
// separator, whatever the locale, so stored and typed numbers mean the same everywhere.
// Currency amounts are written like floating-point numbers rounded to four decimals, without a
// currency symbol, and read with the locale's decimal separator.
//
// Every reader raises `EConvertError` naming the offending text.
//
// Thread-safety: everything here is safe to call from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Locale.h"

namespace rtl {

std::string IntToStr(int64_t value);

int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);

std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);

double StrToFloat(std::string_view text);
long double StrToExtended(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToExtended(std::string_view text, long double& value);

std::string CurrToStr(double value);
std::string CurrToStr(double value, const TFormatSettings& settings);
double StrToCurr(std::string_view text);
double StrToCurr(std::string_view text, const TFormatSettings& settings);

// "True" or "False".
std::string BoolToStr(bool value);

}  // namespace rtl
