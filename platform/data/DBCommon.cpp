/*
 * Names field types for messages, raises the database error and parses ";"-separated field name
 * lists. Both list functions, the splitter and the membership test, run on ExtractFieldName, which
 * reads one entry from a position held by the caller and moves it on, so their loops end once the
 * position reaches the list's length. Nothing is kept between calls.
 */
#include "platform/data/DBCommon.h"

#include "platform/rtl/StrUtils.h"

namespace data {

std::string FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown:
      return "Unknown";
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftWideMemo:
      return "WideMemo";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "Largeint";
    case ftTimeStamp:
      return "TimeStamp";
    // Types without a case above are quoted by number: ftCursor gives "FieldType(22)".
    default:
      return rtl::Format("FieldType(%d)", static_cast<int>(type));
  }
}

// This set is wider than the names above: ftParadoxOle counts as a BLOB here but prints as
// "FieldType(19)". ftBytes and ftVarBytes are not BLOBs.
bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

void DatabaseError(std::string_view message, const TDBComponent* component) {
  // A component without a name gets the bare message, with no leading ": ".
  if (component && !component->Name().empty()) {
    std::string text = component->Name();
    text += ": ";
    text += message;
    throw EDatabaseError(std::move(text));
  }
  throw EDatabaseError(std::string(message));
}

std::string ExtractFieldName(std::string_view names, size_t& pos) {
  size_t start = pos;
  while (pos < names.size() && names[pos] != ';') ++pos;
  std::string name = rtl::Trim(names.substr(start, pos - start));
  // For "ID; Name" the first call returns "ID" and leaves `pos` at 3; the second returns "Name"
  // and leaves it at 8, the length of the list.
  if (pos < names.size()) ++pos;  // past the separator
  return name;
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> result;
  size_t pos = 0;
  while (pos < names.size()) {
    std::string name = ExtractFieldName(names, pos);
    // "A;;B" therefore yields two names, not three.
    if (!name.empty()) result.push_back(std::move(name));
  }
  return result;
}

bool FieldNamesContain(std::string_view names, std::string_view name) {
  size_t pos = 0;
  while (pos < names.size()) {
    // Whole entries are compared, so "Id" is not found in "OrderId;Name".
    if (rtl::SameText(ExtractFieldName(names, pos), name)) return true;
  }
  return false;
}

}  // namespace data
