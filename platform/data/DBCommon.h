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

// The framework's field types, with their customary ordinal values. Switched on and quoted by
// number in messages; never renumber.
enum class TFieldType : uint8_t {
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
  // 38 is the fixed-length wide string of the same numbering, which the framework does not carry.
  ftWideMemo = 39,
};
using enum TFieldType;

// The name of a field type for messages: "String", "Integer", "AutoInc", ...
std::string FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

// The states of a dataset. Switched on; never renumber.
enum class TDataSetState : uint8_t {
  dsInactive = 0,
  dsBrowse = 1,
  dsEdit = 2,
  dsInsert = 3,
  dsSetKey = 4,
  dsCalcFields = 5,
  dsFilter = 6,
  dsNewValue = 7,
  dsOldValue = 8,
  dsCurValue = 9,
  dsBlockRead = 10,
  dsInternalCalc = 11,
  dsOpening = 12,
};
using enum TDataSetState;

// The enumerations of the record-buffer contract. Switched on; never renumber.
enum class TGetMode : uint8_t { gmCurrent = 0, gmNext = 1, gmPrior = 2 };
using enum TGetMode;
enum class TGetResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };
using enum TGetResult;
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
using enum TBookmarkFlag;
// How a field gets its value. Switched on; never renumber.
enum class TFieldKind : uint8_t {
  fkData = 0,
  fkCalculated = 1,
  fkLookup = 2,
  fkInternalCalc = 3,
  fkAggregate = 4,
};
using enum TFieldKind;
// How a BLOB stream opens its field. Switched on; never renumber.
enum class TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };
using enum TBlobStreamMode;
// Members of option sets: each value is a bit position in its `TEnumSet`; never renumber.
enum class TResyncModeFlag : uint8_t { rmExact = 0, rmCenter = 1 };
using enum TResyncModeFlag;
enum class TLocateOption : uint8_t { loCaseInsensitive = 0, loPartialKey = 1 };
using enum TLocateOption;
enum class TFilterOption : uint8_t { foCaseInsensitive = 0, foNoPartialCompare = 1 };
using enum TFilterOption;
enum class TIndexOption : uint8_t {
  ixPrimary = 0,
  ixUnique = 1,
  ixDescending = 2,
  ixCaseInsensitive = 3,
  ixExpression = 4,
  ixNonMaintained = 5,
};
using enum TIndexOption;
// What the user chose in an OnPostError/OnEditError/OnDeleteError handler. Switched on; never
// renumber.
enum class TDataAction : uint8_t { daFail = 0, daAbort = 1, daRetry = 2 };
using enum TDataAction;

// Notifications a dataset sends to its data sources and links. Switched on; never renumber.
enum class TDataEvent : uint8_t {
  deFieldChange = 0,
  deRecordChange = 1,
  deDataSetChange = 2,
  deDataSetScroll = 3,
  deLayoutChange = 4,
  deUpdateRecord = 5,
  deUpdateState = 6,
  deCheckBrowseMode = 7,
  dePropertyChange = 8,
  deFieldListChange = 9,
  deFocusControl = 10,
  deParentScroll = 11,
  deConnectChange = 12,
  deDisabledStateChange = 13,
};
using enum TDataEvent;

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
