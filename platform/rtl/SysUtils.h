// The run-time library's exceptions and printf-style formatting.
//
// `Exception` is the base of every error the platform and the engine raise; it owns its message.
// The named descendants are the platform's own errors: conversion, range, integer overflow,
// abstract call, stream read/write. `Format` builds a message from a printf-like pattern and a
// typed argument list and raises `EConvertError` when the pattern and the arguments disagree, so
// that callers (the engine exception in particular) can detect a mismatched list.
//
// Thread-safety: everything here is stateless and safe to use from several threads.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A value that cannot be converted to the requested kind, or a format that does not fit its
// arguments.
class EConvertError : public Exception {
  using Exception::Exception;
};
// An index or a value outside the range of its type.
class ERangeError : public Exception {
  using Exception::Exception;
};
// Integer arithmetic whose result does not fit its type.
class EIntOverflow : public Exception {
  using Exception::Exception;
};
// A call of an operation that the class leaves abstract.
class EAbstractError : public Exception {
  using Exception::Exception;
};
// Memory that could not be had.
class EOutOfMemory : public Exception {
  using Exception::Exception;
};
// Byte streams that could not move as many bytes as asked, or files that could not be opened.
class EStreamError : public Exception {
  using Exception::Exception;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};

// One argument of `Format`: an integer, a floating-point number or a string, as given.
class TFormatArg {
 public:
  enum class TKind { Integer, Unsigned, Float, String };

  template <typename T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>)
      TFormatArg(T value)
      : FKind(TKind::Integer), FInteger(value) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
      TFormatArg(T value)
      : FKind(TKind::Unsigned), FUnsigned(value) {}
  template <typename T>
  requires std::is_floating_point_v<T> TFormatArg(T value) : FKind(TKind::Float), FFloat(value) {}
  TFormatArg(const char* value) : FKind(TKind::String), FString(value ? value : "") {}
  TFormatArg(std::string_view value) : FKind(TKind::String), FString(value) {}
  TFormatArg(const std::string& value) : FKind(TKind::String), FString(value) {}

  TKind Kind() const { return FKind; }
  int64_t Integer() const { return FInteger; }
  uint64_t Unsigned() const { return FUnsigned; }
  long double Float() const { return FFloat; }
  std::string_view String() const { return FString; }

 private:
  TKind FKind;
  union {
    int64_t FInteger;
    uint64_t FUnsigned;
    long double FFloat;
  };
  std::string_view FString;
};

// Formats `pattern` with `args`. Placeholders: %[-][width][.precision]type with the types
// d (signed integer), u (unsigned), x (hexadecimal), f, e, g, n (fixed with thousands separators)
// for floating-point numbers, s for strings, and %% for a percent sign. Raises `EConvertError`
// when an argument is missing or is of the wrong kind for its placeholder; surplus arguments are
// ignored.
std::string FormatList(std::string_view pattern, std::initializer_list<TFormatArg> args);

template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  return FormatList(pattern, {TFormatArg(args)...});
}

}  // namespace rtl
