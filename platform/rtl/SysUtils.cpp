#include "platform/rtl/SysUtils.h"

#include <cstdio>
#include <vector>

namespace rtl {

namespace {

[[noreturn]] void RaiseFormatError(std::string_view pattern) {
  throw EConvertError("Format '" + std::string(pattern) +
                      "' invalid or incompatible with argument");
}

// Inserts thousands separators into the integer part of a fixed-point text.
std::string GroupThousands(const std::string& text) {
  size_t begin = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  std::string result = text.substr(0, begin);
  for (size_t i = begin; i < end; ++i) {
    result += text[i];
    size_t remaining = end - i - 1;
    if (remaining > 0 && remaining % 3 == 0) result += ',';
  }
  result += text.substr(end);
  return result;
}

}  // namespace

std::string FormatList(std::string_view pattern, std::initializer_list<TFormatArg> args) {
  std::string result;
  result.reserve(pattern.size() + 16 * args.size());
  auto next = args.begin();
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i++];
    if (c != '%') {
      result += c;
      continue;
    }
    if (i >= pattern.size()) RaiseFormatError(pattern);
    if (pattern[i] == '%') {
      result += '%';
      ++i;
      continue;
    }
    // Collect the flags, width and precision into a printf specification.
    std::string spec = "%";
    while (i < pattern.size() &&
           (pattern[i] == '-' || (pattern[i] >= '0' && pattern[i] <= '9') || pattern[i] == '.')) {
      spec += pattern[i++];
    }
    if (i >= pattern.size()) RaiseFormatError(pattern);
    char type = static_cast<char>(pattern[i++] | 0x20);  // placeholders are case-insensitive
    if (next == args.end()) RaiseFormatError(pattern);
    const TFormatArg& arg = *next++;
    std::vector<char> buffer(64);
    auto print = [&](auto value) {
      int n = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
      if (n < 0) RaiseFormatError(pattern);
      if (static_cast<size_t>(n) >= buffer.size()) {
        buffer.resize(n + 1);
        std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
      }
      return std::string(buffer.data(), n);
    };
    using K = TFormatArg::TKind;
    switch (type) {
      case 'd':
        if (arg.Kind() == K::Integer) {
          spec += "lld";
          result += print(static_cast<long long>(arg.Integer()));
        } else if (arg.Kind() == K::Unsigned) {
          spec += "llu";
          result += print(static_cast<unsigned long long>(arg.Unsigned()));
        } else {
          RaiseFormatError(pattern);
        }
        break;
      case 'u':
      case 'x':
        if (arg.Kind() != K::Integer && arg.Kind() != K::Unsigned) RaiseFormatError(pattern);
        spec += type == 'u' ? "llu" : "llX";
        result += print(static_cast<unsigned long long>(
            arg.Kind() == K::Integer ? static_cast<uint64_t>(arg.Integer()) : arg.Unsigned()));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n': {
        if (arg.Kind() != K::Float) RaiseFormatError(pattern);
        bool hasPrecision = spec.find('.') != std::string::npos;
        if (!hasPrecision && type != 'g') spec += ".2";
        spec += type == 'n' ? 'f' : type;
        std::string text = print(static_cast<double>(arg.Float()));
        result += type == 'n' ? GroupThousands(text) : text;
        break;
      }
      case 's': {
        if (arg.Kind() != K::String) RaiseFormatError(pattern);
        std::string value(arg.String());
        spec += 's';
        result += print(value.c_str());
        break;
      }
      default:
        RaiseFormatError(pattern);
    }
  }
  return result;
}

}  // namespace rtl
