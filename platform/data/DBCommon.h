// Types every unit of the dataset framework shares: field types, dataset states, the enumerations
// of the record-buffer contract, option sets, the database error and the named component base.
//
// `EDatabaseError` is the framework's usage error (wrong state, unknown field, failed post, ...).
// `DatabaseError(message, component)` prefixes the message with the component's name and ": "
// when the component has a name, so that a user with several datasets can tell which one failed.
//
// Thread-safety: none of these types keeps shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace data {

// The framework's field types, with their customary ordinal values.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

// The name of a field type for messages: "String", "Integer", "AutoInc", ...
std::string FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TResyncModeFlag : uint8_t { rmExact, rmCenter };
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
enum TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
// What the user chose in an OnPostError/OnEditError/OnDeleteError handler.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// Notifications a dataset sends to its data sources and links.
enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deDisabledStateChange,
};

// A small set of enumeration members (at most 32), spelt like the framework's sets:
// `TLocateOptions{loCaseInsensitive}`, `options.Contains(loPartialKey)`, `{}` for the empty set.
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() noexcept = default;
  constexpr TEnumSet(std::initializer_list<E> members) noexcept {
    for (E m : members) FBits |= Bit(m);
  }
  constexpr bool Contains(E member) const noexcept { return (FBits & Bit(member)) != 0; }
  constexpr void Include(E member) noexcept { FBits |= Bit(member); }
  constexpr void Exclude(E member) noexcept { FBits &= ~Bit(member); }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr uint32_t Bits() const noexcept { return FBits; }
  constexpr bool operator==(const TEnumSet&) const noexcept = default;

 private:
  static constexpr uint32_t Bit(E member) noexcept {
    return uint32_t{1} << static_cast<unsigned>(member);
  }
  uint32_t FBits = 0;
};

using TResyncMode = TEnumSet<TResyncModeFlag>;
using TLocateOptions = TEnumSet<TLocateOption>;
using TFilterOptions = TEnumSet<TFilterOption>;
using TIndexOptions = TEnumSet<TIndexOption>;

// A record buffer: raw bytes laid out by the dataset that allocated it.
using TRecordBuffer = uint8_t*;
// A bookmark: a copy of the dataset's bookmark bytes; empty means "no bookmark".
using TBookmark = std::vector<uint8_t>;

// The framework's usage error.
class EDatabaseError : public rtl::Exception {
  using rtl::Exception::Exception;
};

// Raised when an error handler answers daAbort: the operation stops without an error message.
class EDatabaseAbort : public rtl::Exception {
  using rtl::Exception::Exception;
};

// Something that has a name for messages: datasets and data sources.
class TDBComponent {
 public:
  virtual ~TDBComponent() = default;
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

 private:
  std::string FName;
};

[[noreturn]] void DatabaseError(std::string_view message, const TDBComponent* component = nullptr);

template <typename... Args>
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, const TDBComponent* component,
                                   const Args&... args) {
  DatabaseError(rtl::Format(pattern, args...), component);
}

// The next name of a ";"-separated list of field names, starting at `pos`; `pos` moves past the
// separator. Blanks around a name are dropped. Returns "" at the end.
std::string ExtractFieldName(std::string_view names, size_t& pos);
// All names of a ";"-separated list, empty entries dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);
// Whether `names` (a ";"-separated list) holds `name`, ignoring ASCII case.
bool FieldNamesContain(std::string_view names, std::string_view name);

}  // namespace data
