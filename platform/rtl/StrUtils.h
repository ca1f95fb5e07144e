// String routines: UTF-8/UTF-16 conversion, case mapping by the user's locale, and the ASCII
// case-insensitive comparison used for the names of tables, fields, indexes and other objects.
//
// Single-byte strings hold UTF-8 bytes (`std::string`); wide strings hold UTF-16
// (`std::u16string`). Conversions replace ill-formed sequences with U+FFFD. Case mapping uses ICU
// with the process locale of Locale.h (so Turkish dotted and dotless i map as Turkish users
// expect); ill-formed UTF-8 bytes pass through case mapping unchanged.
//
// Thread-safety: everything here is safe to call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

std::u16string UTF8ToUTF16(std::string_view text);
std::string UTF16ToUTF8(std::u16string_view text);

// Locale-aware full case mapping (the result may differ in length, e.g. German sharp s).
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

// ASCII-only case mapping: letters a-z and A-Z change, every other byte stays.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Equality and order of two names ignoring ASCII letter case. `CompareText` returns <0, 0, >0.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

// The text without leading and trailing ASCII spaces and control characters.
std::string Trim(std::string_view text);

}  // namespace rtl
