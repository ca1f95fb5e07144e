/*
 * Evaluates expression trees against the records of a cursor and tells the type and text size of
 * their results. Evaluation runs from the leaves up: a node evaluates its operands, leaves the
 * result in its own `Value` and returns a reference to it, good until that node is evaluated
 * again. Binding to a cursor comes first, because it gives field nodes the types that `Prepare`
 * and the BLOB check read; `SetRecordBuffer` then moves the tree from record to record. Aggregates
 * need a reset, one accumulation per record, and then `Evaluate`. AND, OR, IN, BETWEEN and LIKE
 * can yield NULL, while comparisons give true or false.
 */
#include "engine/values/NimbraExprNodes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/core/NimbraCursor.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraValueBuffer.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

// Returns static literals, so the pointer may be kept. The switch has no default, which lets a
// compiler warn about a kind that was added but not listed; kinds without a name leave the switch
// and reach the final return.
const char* OperatorName(TNimbraExprKind kind) {
  switch (kind) {
    case ekEqual:
      return "=";
    case ekNotEqual:
      return "<>";
    case ekGreater:
      return ">";
    case ekLess:
      return "<";
    case ekGreaterOrEqual:
      return ">=";
    case ekLessOrEqual:
      return "<=";
    case ekNot:
      return "NOT";
    case ekAnd:
      return "AND";
    case ekOr:
      return "OR";
    case ekLike:
      return "LIKE";
    case ekNotLike:
      return "NOT LIKE";
    case ekIsNull:
      return "IS NULL";
    case ekIsNotNull:
      return "IS NOT NULL";
    case ekAdd:
      return "+";
    case ekNegate:
      return "-";
    case ekMultiply:
      return "*";
    case ekDivide:
      return "/";
    case ekConcat:
      return "||";
    case ekUpper:
      return "UPPER";
    case ekLower:
      return "LOWER";
    case ekTrim:
      return "TRIM";
    case ekLTrim:
      return "LTRIM";
    case ekRTrim:
      return "RTRIM";
    case ekSum:
      return "SUM";
    case ekAvg:
      return "AVG";
    case ekMin:
      return "MIN";
    case ekMax:
      return "MAX";
    case ekCount:
      return "COUNT";
    case ekCountAll:
      return "COUNT(*)";
    // Kinds without a name of their own in messages.
    case ekNone:
    case ekIn:
    case ekNotIn:
    case ekBetween:
    case ekNotBetween:
    case ekLength:
    case ekPos:
    case ekSubstring:
    case ekSysDate:
    case ekCurrentDate:
    case ekCurrentTime:
    case ekToDate:
    case ekToString:
    case ekLastAutoInc:
      break;
  }
  return "unknown";
}

// Reads a stored 16-bit Boolean directly, any nonzero value being true; other types, and NULL, go
// through `AsBoolean`. The Boolean node tests for NULL before it calls this.
bool TruthOf(const TNimbraVariant& value) {
  if (value.DataType() == dtBoolean && !value.IsNull() && value.DataSize() == sizeof(int16_t))
    return Load<int16_t>(value.Data()) != 0;
  return value.AsBoolean();
}

void StoreBoolean(TNimbraVariant& value, bool truth) {
  // A Boolean buffer of the variant's own, holding a value: written in place, as `SetAsBoolean`
  // would, without its checks and copies.
  if (value.DataType() == dtBoolean && !value.IsNull() && !value.IsReference() &&
      value.DataSize() == sizeof(int16_t)) {
    // True is stored as -1, all sixteen bits set. `TruthOf` tests only for nonzero, so it reads
    // this back as true.
    const int16_t stored = truth ? -1 : 0;
    std::memcpy(value.Data(), &stored, sizeof stored);
    return;
  }
  value.SetAsBoolean(truth);
}

namespace {

// The caller passes the code, so the same message carries a different number for each node class,
// such as 30117 for comparisons and 30121 for arithmetic.
[[noreturn]] void RaiseUnknownOperator(int32_t code, TNimbraExprKind kind) {
  throw ENimbraException::CreateFmt(code, SUnknownOperator, std::string(OperatorName(kind)));
}

// The text of a single-byte string value, up to its terminator.
std::string TextOf(const TNimbraVariant& value) {
  if (value.DataType() == dtString || value.DataType() == dtFixedChar) {
    // NULL is checked before the data pointer is used. The scan for the terminator is bounded by
    // the data size, so a text that fills its buffer without a terminator is still read correctly.
    value.CheckNotNull();
    const char* data = static_cast<const char*>(value.Data());
    return std::string(data, strnlen(data, static_cast<size_t>(value.DataSize())));
  }
  return value.AsString();
}

// The text of a single-byte string value in place, or converted into `copy`.
std::string_view TextView(const TNimbraVariant& value, std::string& copy) {
  // The view points either into the value's own buffer or into `copy`. Both must outlive it and
  // stay unchanged, and two views in use together need two different copies.
  if (value.DataType() == dtString || value.DataType() == dtFixedChar) {
    value.CheckNotNull();
    const char* data = static_cast<const char*>(value.Data());
    return std::string_view(data, strnlen(data, static_cast<size_t>(value.DataSize())));
  }
  copy = value.AsString();
  return copy;
}

// The data size is in bytes and is halved to get UTF-16 units; the text ends at the first zero
// unit or at the end of the data.
std::u16string WideTextOf(const TNimbraVariant& value) {
  if (value.IsWideString()) {
    value.CheckNotNull();
    const auto* data = static_cast<const char16_t*>(value.Data());
    size_t n = 0;
    const size_t units = static_cast<size_t>(value.DataSize()) / 2;
    while (n < units && data[n] != 0) ++n;
    return std::u16string(data, n);
  }
  return value.AsWideString();
}

// Code points of UTF-8 and UTF-16 texts; ill-formed sequences become U+FFFD.
std::u32string CodePoints(const std::u16string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra `++i` below steps over the second unit, which would otherwise be added again as a
      // character.
      out += static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<char32_t>(c);
    }
  }
  return out;
}

// In pure ASCII text each byte is one code point, so it is widened directly; a single byte of 0x80
// or above sends the whole text through UTF-16.
std::u32string CodePoints(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::u32string(text.begin(), text.end());
  return CodePoints(rtl::UTF8ToUTF16(text));
}

// Goes through UTF-16 to use the platform's converter. Code points from 0x10000 up are split into
// a pair first: 0x1F600 less 0x10000 is 0xF600, giving D83D from its upper bits and DE00 from its
// low ten.
std::string EncodeUTF8(char32_t c) {
  std::u16string units;
  if (c >= 0x10000) {
    units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    units += static_cast<char16_t>(c);
  }
  return rtl::UTF16ToUTF8(units);
}

// One character of a text against one of a LIKE pattern: the locale's comparison of single
// characters, ignoring case.
bool SameCharacter(char32_t a, char32_t b) {
  // The tests run from cheap to costly: identity, ASCII case folding, then differing ASCII letters
  // and digits, and the collation only for what remains, such as punctuation or accented letters.
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a) == lower(b)) return true;
    // ASCII letters and digits that differ are different characters in every collation.
    auto alnum = [](char32_t c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (alnum(a) && alnum(b)) return false;
  }
  return CompareStringsUTF8(EncodeUTF8(a).c_str(), EncodeUTF8(b).c_str(), true) == CollationEqual;
}

// The code point of the UTF-8 sequence at `i`, moving `i` past it; an ill-formed byte is U+FFFD.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // The lead byte is consumed before any check, so each call advances `i` by at least one and
  // loops over a text come to an end even on malformed input.
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  // Number of continuation bytes the lead byte announces. A byte from 0x80 to 0xBF cannot start a
  // sequence and gets -1.
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) > s.size()) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F for
  // two, 0x07 for three. For C3 A9 this gives 3, and then (3 << 6) | 0x29 = 0xE9.
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    const auto next = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, so the next call reads it as a lead byte of its own.
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  return c;
}

// LIKE: `%` stands for any run of characters and `_` for one; there is no escape character. A `%`
// matches at least one character less than what remains of the text unless it is the whole rest
// of the pattern, so 'a' LIKE 'a%%' is false. Computed as a table over (text position, pattern
// position) from the ends, in time text length x pattern length and without recursion.
bool LikeMatch(const std::u32string& text, const std::u32string& pattern) {
  // Worked example, 'ab' LIKE 'a%b': `next` starts as 0,0,1 for the exhausted pattern; 'b' makes
  // it 0,1,0; '%' makes it 1,1,0, standing for an empty run at position 1; 'a' makes it 1,0,0. The
  // answer is `next[0]`, so the text matches.
  const size_t n = text.size(), m = pattern.size();
  // next[t] answers for pattern position p + 1, row[t] for p.
  std::vector<char> next(n + 1, 0), row(n + 1, 0);
  next[n] = 1;  // an exhausted pattern matches an exhausted text only
  // Counts `p` down from m - 1 to 0 without letting the unsigned index wrap inside the body. An
  // empty pattern skips the loop and so matches an empty text only.
  for (size_t p = m; p-- > 0;) {
    const char32_t pc = pattern[p];
    // A final `%` accepts whatever is left, the empty remainder included, so every text position
    // matches.
    if (pc == U'%' && p == m - 1) {
      std::fill(row.begin(), row.end(), 1);
    } else if (pc == U'%') {
      // Any of t .. n-1 onwards matching the rest; never the empty remainder.
      char any = 0;
      row[n] = 0;
      for (size_t t = n; t-- > 0;) {
        // `any` gathers `next[t]` to `next[n - 1]` as `t` falls, so one pass answers for each
        // possible length of the run instead of trying every length at each position.
        any = static_cast<char>(any || next[t]);
        row[t] = any;
      }
    } else {
      // An ordinary character or `_` needs a character to consume, so the end of the text fails.
      // It has to be written each time, because after the swap `row` still holds the values of an
      // earlier pattern position.
      row[n] = 0;
      for (size_t t = 0; t < n; ++t)
        row[t] = static_cast<char>(next[t + 1] && (pc == U'_' || SameCharacter(text[t], pc)));
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

}  // namespace

// True when the only wildcard is one `%` at the very end: 'ab%' and a lone '%' qualify, 'a_%' and
// 'a%%' do not. For such patterns a match is a plain comparison of the leading characters.
bool IsLikePrefixPattern(std::string_view pattern) {
  return !pattern.empty() && pattern.back() == '%' &&
         pattern.substr(0, pattern.size() - 1).find_first_of("%_") == std::string_view::npos;
}

// Takes the prefix without its `%` and ignores whatever text follows it, so an empty prefix
// matches every text. The two positions advance separately, because characters that compare equal
// may take different numbers of bytes.
bool LikePrefixMatchUTF8(std::string_view text, std::string_view prefix) {
  size_t t = 0, p = 0;
  while (p < prefix.size()) {
    if (t >= text.size()) return false;
    // The same ASCII byte is the same character; anything else is compared as characters.
    const auto a = static_cast<unsigned char>(text[t]);
    if (a < 0x80 && a == static_cast<unsigned char>(prefix[p])) {
      ++t;
      ++p;
      continue;
    }
    if (!SameCharacter(NextCodePoint(text, t), NextCodePoint(prefix, p))) return false;
  }
  return true;
}

// Prefix patterns are matched on the bytes in place; the others need both texts decoded to code
// points and the table of `LikeMatch`.
bool LikeMatchUTF8(std::string_view text, std::string_view pattern) {
  if (IsLikePrefixPattern(pattern))
    return LikePrefixMatchUTF8(text, pattern.substr(0, pattern.size() - 1));
  return LikeMatch(CodePoints(text), CodePoints(pattern));
}

namespace {

// Characters (code points) of a text value.
int32_t CharacterLength(const TNimbraVariant& value) {
  if (value.IsWideString()) return static_cast<int32_t>(CodePoints(WideTextOf(value)).size());
  return static_cast<int32_t>(CodePoints(TextOf(value)).size());
}

// Takes the three-valued result used by the Boolean node: negative is NULL, 0 is false, and
// anything else is true.
void SetBoolean(TNimbraVariant& value, int truth) {
  if (truth < 0)
    value.SetNull();
  else
    StoreBoolean(value, truth != 0);
}

}  // namespace

// ---- BLOB fields ------------------------------------------------------------------------------

namespace {

// The data type of a bound BLOB field node, else `dtUnknown`.
TNimbraDataType BLOBFieldType(const TNimbraExprNode& node) {
  // The node class is tested first because the cast to a field node relies on it. `DataType` is
  // filled by `BindToCursor`, so the answer means something only for a bound tree.
  if (node.NodeClass() != ncField) return dtUnknown;
  const TNimbraDataType type = static_cast<const TNimbraExprNodeField&>(node).DataType;
  return IsBLOBDataType(type) ? type : dtUnknown;
}

bool IsNullConstant(const TNimbraExprNode& node) {
  return node.NodeClass() == ncConst && node.Value.IsNull();
}

// The data type an operand's values have, as far as the tree tells before evaluation.
TNimbraDataType OperandDataType(TNimbraExprNode& node) {
  if (node.NodeClass() == ncField) return static_cast<TNimbraExprNodeField&>(node).DataType;
  if (node.NodeClass() == ncConst) return node.Value.DataType();
  // For a computed operand the type has to be derived, which raises when it cannot be determined.
  // That error is turned into `dtUnknown`, so the caller still reports its own refusal and not a
  // secondary one.
  try {
    return FieldTypeToDataType(node.GetFieldType());
  } catch (const ENimbraException&) {
    return dtUnknown;
  }
}

[[noreturn]] void RefuseConversion(TNimbraDataType blob, TNimbraDataType target) {
  throw ENimbraException::CreateFmt(30052, SCannotCast, DataTypeName(blob), DataTypeName(target));
}

// `left` compared with `right`, one of them a BLOB field: what comparing their values raises.
// A NULL constant is never compared with anything.
void RefuseComparison(TNimbraExprNode& left, TNimbraExprNode& right) {
  if (IsNullConstant(left) || IsNullConstant(right)) return;
  const TNimbraDataType a = OperandDataType(left), b = OperandDataType(right);
  // Two operands of the same BLOB type get a different error from two of unlike types, for which
  // the message names both.
  if (a == b) throw ENimbraException::CreateFmt(30047, SUnknownDataType, DataTypeName(a));
  throw ENimbraException::CreateFmt(30044, SIncompatibleDataTypes, DataTypeName(a),
                                    DataTypeName(b));
}

// Refuses the use `node` makes of its operand `i`, a BLOB field of type `blob`.
void RefuseBLOBOperand(TNimbraExprNode& node, size_t i, TNimbraDataType blob) {
  // Returns without raising where the operand's content is not needed or not compared, as in IS
  // NULL or next to a NULL constant; `RefuseBLOBValues` then goes on with the rest of the tree.
  std::vector<std::unique_ptr<TNimbraExprNode>>& operands = node.Operands;
  switch (node.NodeClass()) {
    case ncComparison:
      if (operands.size() == 2) RefuseComparison(*operands[0], *operands[1]);
      return;
    case ncBoolean:
      switch (node.Kind) {
        case ekIsNull:
        case ekIsNotNull:
          return;
        case ekIn:
        case ekNotIn:
        case ekBetween:
        case ekNotBetween:
          // The value is compared with every other operand; an element with the value only.
          if (i == 0) {
            // Elements are tried in order, and NULL constants pass: for blob IN (NULL, 'x') the
            // first element raises nothing and the second one does.
            for (size_t j = 1; j < operands.size(); ++j)
              RefuseComparison(*operands[0], *operands[j]);
          } else {
            RefuseComparison(*operands[0], *operands[i]);
          }
          return;
        case ekLike:
        case ekNotLike:
          // With exactly two operands `i` is 0 or 1, so `1 - i` is the other one. A NULL constant
          // there makes LIKE yield NULL before any type is looked at, hence no error.
          if (operands.size() == 2 && !IsNullConstant(*operands[1 - i]))
            throw ENimbraException::CreateFmt(30120, SNotStringArgument, std::string("LIKE"));
          return;
        default:
          // `RefuseConversion` is declared not to return, so this case and those below that end in
          // it need no `break`.
          RefuseConversion(blob, dtBoolean);
      }
    case ncArithmetic:
      if (node.Kind == ekNegate)
        throw ENimbraException::CreateFmt(30123, SCannotInvertNonNumeric, DataTypeName(blob));
      // The sum or product would first convert the value to the other operand's type.
      for (size_t j = 0; j < operands.size(); ++j)
        if (j != i && BLOBFieldType(*operands[j]) == dtUnknown)
          RefuseConversion(blob, OperandDataType(*operands[j]));
      // Reached when the other operands are BLOB fields as well, so no operand offers a target
      // type to name in the message.
      RefuseConversion(blob, dtUnknown);
    case ncStringFunction:
      // SUBSTRING's start and count are numbers; everything else is read as text.
      RefuseConversion(blob, node.Kind == ekSubstring && i > 0 ? dtInt32 : dtString);
    case ncCast:
      RefuseConversion(
          blob, FieldTypeToDataType(static_cast<TNimbraExprNodeCast&>(node).TargetFieldType));
    case ncDateFunction:
      RefuseConversion(blob, node.Kind == ekToString ? dtDateTime : dtString);
    case ncAggregated:
      // Nothing accumulates in a filter or a locate: an aggregate never reads its operand here.
    case ncConst:
    case ncField:
      return;
  }
}

}  // namespace

// Walks the tree before any record is read, so that an unsupported use of a BLOB field raises even
// if no record would reach it. A BLOB operand is judged by its parent and not descended into, so
// the test of the node itself can raise only for the root, whose value would be taken as a
// Boolean. The tree must be bound first.
void RefuseBLOBValues(TNimbraExprNode& node) {
  const TNimbraDataType own = BLOBFieldType(node);
  if (own != dtUnknown) RefuseConversion(own, dtBoolean);
  for (size_t i = 0; i < node.Operands.size(); ++i) {
    const TNimbraDataType blob = BLOBFieldType(*node.Operands[i]);
    if (blob != dtUnknown)
      RefuseBLOBOperand(node, i, blob);
    else
      RefuseBLOBValues(*node.Operands[i]);
  }
}

// ---- Base ---------------------------------------------------------------------------------------

TNimbraExprNode::~TNimbraExprNode() = default;

void TNimbraExprNode::Prepare() {
  for (auto& operand : Operands) operand->Prepare();
}

bool TNimbraExprNode::HasAggregates() const {
  for (const auto& operand : Operands)
    if (operand->HasAggregates()) return true;
  return false;
}

void TNimbraExprNode::ResetAggregates() {
  for (auto& operand : Operands) operand->ResetAggregates();
}

// Called once for each record, with the fields already on that record. Plain nodes only pass the
// call down; an aggregate node overrides it and evaluates its operand instead of passing it on.
void TNimbraExprNode::AccumulateAggregates() {
  for (auto& operand : Operands) operand->AccumulateAggregates();
}

void TNimbraExprNode::BindToCursor(TNimbraCursor* cursor) {
  for (auto& operand : Operands) operand->BindToCursor(cursor);
}

// Hands the next record to the fields below. Only the buffer changes; the offsets and types taken
// when binding stay in force, so the record must have the layout of the bound cursor.
void TNimbraExprNode::SetRecordBuffer(const uint8_t* buffer) {
  for (auto& operand : Operands) operand->SetRecordBuffer(buffer);
}

// Folds the operand types from left to right: for three operands the type of the first two is
// combined with the third. The first type is taken as it is, so the initial `aftUnknown` is not
// mixed in; a node without operands keeps it and raises.
TNimbraFieldType TNimbraExprNode::GetFieldType() {
  TNimbraFieldType result = aftUnknown;
  for (size_t i = 0; i < Operands.size(); ++i) {
    const TNimbraFieldType type = Operands[i]->GetFieldType();
    result = i == 0 ? type : GetResultFieldType(result, type);
  }
  if (result == aftUnknown) throw ENimbraException(30283, SCannotDetermineExpressionType);
  return result;
}

// Only a sum or concatenation of strings has a text size here, the sum of its parts: operands of
// 10 and 5 give 15. Finding that out derives the field type, which can raise.
int32_t TNimbraExprNode::GetSize() {
  if ((Kind != ekAdd && Kind != ekConcat) || !IsStringDataType(FieldTypeToDataType(GetFieldType())))
    return 0;
  int32_t size = 0;
  for (auto& operand : Operands) size += operand->GetSize();
  return size;
}

// Keeps the height at one more than the tallest operand. The operand's height is read once, before
// the move, so a subtree must be complete when it is added: growth below it later does not reach
// its parents.
void TNimbraExprNode::AddOperand(std::unique_ptr<TNimbraExprNode> operand) {
  FHeight = std::max(FHeight, operand->FHeight + 1);
  Operands.push_back(std::move(operand));
}

// ---- Constant and field ---------------------------------------------------------------------

TNimbraFieldType TNimbraExprNodeConst::GetFieldType() {
  return DataTypeToFieldType(Value.DataType());
}

int32_t TNimbraExprNodeConst::GetSize() {
  // NULL is sorted out first, because `CharacterLength` insists on a value. For strings the size
  // is in characters, not bytes.
  if (Value.IsNull() || !Value.IsString()) return 0;
  return CharacterLength(Value);
}

// Looks the field up by name once and copies its layout, so that `Evaluate` can go straight to the
// bytes of a record. Must be repeated when the tree is to read another cursor.
void TNimbraExprNodeField::BindToCursor(TNimbraCursor* cursor) {
  if (cursor == nullptr) throw ENimbraException(30202, SValueIsNull);
  const TNimbraFieldDefs& fields = *cursor->FieldDefs;
  const int32_t index = fields.IndexOfName(FieldName);
  if (index < 0) throw ENimbraException::CreateFmt(30115, SFieldNotFound, FieldName);
  const TNimbraFieldDef& field = *fields.GetFieldDef(index);
  Cursor = cursor;
  FieldNo = index;
  // The null flag is addressed by the definition's own field number, which is kept apart from the
  // index in the definition list stored in `FieldNo`.
  NullBit = field.FieldNo;
  Offset = field.MemoryOffset;
  DataSize = field.MemoryDataSize;
  FieldType = field.FieldType;
  DataType = FieldTypeToDataType(field.FieldType);
  // Starts on the cursor's current record; a later `SetRecordBuffer` replaces it.
  SetRecordBuffer(cursor->RecordBuffer);
}

TNimbraVariant& TNimbraExprNodeField::Evaluate() {
  if (RecordBuffer == nullptr) throw ENimbraException(30196, SDatasetAndAONotAssigned);
  // The null flag decides alone: the data bytes of a NULL field are not looked at.
  if (IsNull(NullBit, RecordBuffer)) {
    Value.SetNull();
    return Value;
  }
  const uint8_t* data = RecordBuffer + Offset;
  int32_t size = DataSize;
  // A string refers to its characters and terminator only, not to the whole width of the field,
  // so that the variant's length is the string's.
  if (DataType == dtString || DataType == dtFixedChar) {
    const size_t n = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(DataSize));
    // For a 21-byte field holding 'abc', `n` is 3 and the size becomes 4 with the terminator. If
    // no terminator is found, the full width stays.
    if (n < static_cast<size_t>(DataSize)) size = static_cast<int32_t>(n) + 1;
  } else if (IsWideStringDataType(DataType)) {
    // Counts units up to the zero unit, at most one less than the field holds: in a 22-byte field
    // 'ab' gives 2 units and a size of 6, and a full field gives 22. Testing the two bytes of a
    // unit separately needs no alignment of the record data.
    int32_t units = 0;
    while (units + 1 < DataSize / 2 && (data[2 * units] != 0 || data[2 * units + 1] != 0)) ++units;
    size = 2 * (units + 1);
  }
  // The value refers to the record buffer, so it must be used before that buffer is refilled or
  // released.
  Value.SetData(data, size, false, DataType);
  return Value;
}

TNimbraFieldType TNimbraExprNodeField::GetFieldType() {
  if (FieldType == aftUnknown) throw ENimbraException(30284, SCannotDetermineExpressionType);
  return FieldType;
}

// ---- Comparison -------------------------------------------------------------------------------

void TNimbraExprNodeComparison::Prepare() {
  // Converts a wide constant once, before the records are read, when it is compared with a
  // single-byte string field, which spares a conversion for each record. Both orders are tried, so
  // Name = 'x' and 'x' = Name are treated alike. It reads the field's type, so binding must come
  // first.
  if (Operands.size() != 2) return;
  for (int side = 0; side < 2; ++side) {
    TNimbraExprNode& field = *Operands[static_cast<size_t>(side)];
    TNimbraExprNode& constant = *Operands[static_cast<size_t>(1 - side)];
    if (field.NodeClass() != ncField || constant.NodeClass() != ncConst) continue;
    const TNimbraFieldType fieldType = static_cast<TNimbraExprNodeField&>(field).FieldType;
    if (IsStringFieldType(fieldType) && !IsWideStringFieldType(fieldType) &&
        constant.Value.IsWideString())
      constant.Value.ConvertTo(dtString);
  }
}

TNimbraVariant& TNimbraExprNodeComparison::Evaluate() {
  // The range test relies on the six comparison kinds standing together in the enumeration, from
  // `ekEqual` to `ekLessOrEqual`. It runs before any operand is evaluated.
  if (Kind < ekEqual || Kind > ekLessOrEqual) RaiseUnknownOperator(30117, Kind);
  // Gives `Value` its type on the first call. From then on it stays Boolean, which lets
  // `StoreBoolean` write in place.
  if (Value.DataType() != dtBoolean) Value.Clear(dtBoolean);
  // Both references stay good together, because each operand holds its result in a `Value` of its
  // own.
  const TNimbraVariant& left = Operands.at(0)->Evaluate();
  const TNimbraVariant& right = Operands.at(1)->Evaluate();
  TNimbraCompareResult r;
  if (!PartialCompare && !left.IsNull() && !right.IsNull()) {
    // Two values: the engine's order, with its short path for keys of one type.
    const int sign = CompareValueBuffersSign(left.Data(), left.DataType(), 0, right.Data(),
                                             right.DataType(), 0, CaseInsensitive);
    r = sign < 0 ? cvrLess : sign > 0 ? cvrGreater : cvrEqual;
  } else {
    r = left.Compare(right, RawCompare, PartialCompare, CaseInsensitive);
  }
  bool result = false;
  // A NULL on either side gives a definite answer, not NULL: `<>` is true and the other five are
  // false, so NULL = NULL is false and NULL <> NULL is true.
  if (r == cvrFirstNull || r == cvrSecondNull || r == cvrBothNull) {
    result = Kind == ekNotEqual;
  } else {
    switch (Kind) {
      case ekEqual:
        result = r == cvrEqual;
        break;
      case ekNotEqual:
        result = r != cvrEqual;
        break;
      case ekGreater:
        result = r == cvrGreater;
        break;
      case ekLess:
        result = r == cvrLess;
        break;
      case ekGreaterOrEqual:
        result = r == cvrEqual || r == cvrGreater;
        break;
      case ekLessOrEqual:
        result = r == cvrEqual || r == cvrLess;
        break;
      default:
        RaiseUnknownOperator(30117, Kind);
    }
  }
  StoreBoolean(Value, result);
  return Value;
}

// ---- Boolean ----------------------------------------------------------------------------------

TNimbraVariant& TNimbraExprNodeBoolean::Evaluate() {
  if (Value.DataType() != dtBoolean) Value.Clear(dtBoolean);
  // Three-valued result: -1 is NULL, 0 false, 1 true. Cases that break early because of a NULL
  // operand leave it at -1.
  int truth = -1;
  switch (Kind) {
    case ekNot: {
      const TNimbraVariant& v = Operands.at(0)->Evaluate();
      if (!v.IsNull()) truth = TruthOf(v) ? 0 : 1;
      break;
    }
    case ekAnd:
      // A NULL turns the result to NULL but the loop goes on, since a later false still decides:
      // NULL AND FALSE is false, NULL AND TRUE is NULL. The first false ends the loop, so the
      // operands after it are not evaluated.
      truth = 1;
      for (auto& operand : Operands) {
        const TNimbraVariant& v = operand->Evaluate();
        if (v.IsNull()) {
          truth = -1;
        } else if (!TruthOf(v)) {
          truth = 0;
          break;
        }
      }
      break;
    case ekOr:
      // The mirror image of AND: a NULL is remembered while a later true can still win, so NULL OR
      // TRUE is true and NULL OR FALSE is NULL.
      truth = 0;
      for (auto& operand : Operands) {
        const TNimbraVariant& v = operand->Evaluate();
        if (v.IsNull()) {
          truth = -1;
        } else if (TruthOf(v)) {
          truth = 1;
          break;
        }
      }
      break;
    case ekIn:
    case ekNotIn: {
      const TNimbraVariant& v = Operands.at(0)->Evaluate();
      if (v.IsNull()) break;
      truth = 0;
      for (size_t i = 1; i < Operands.size(); ++i) {
        const TNimbraVariant& element = Operands[i]->Evaluate();
        // NULL elements are passed over and do not make the result NULL: 5 IN (1, NULL) is false
        // and 5 NOT IN (1, NULL) is true.
        if (element.IsNull()) continue;
        // The flags are those of the comparison node: raw, not partial, ignoring case. Here they
        // are fixed, so 'a' IN ('A') is true whatever a comparison elsewhere is set to.
        if (v.Compare(element, true, false, true) == cvrEqual) {
          truth = 1;
          break;
        }
      }
      // Only 0 or 1 gets here. A -1 would become 2 and be stored as true, which is why the NULL
      // case leaves the switch earlier.
      if (Kind == ekNotIn) truth = 1 - truth;
      break;
    }
    case ekBetween:
    case ekNotBetween: {
      const TNimbraVariant& v = Operands.at(0)->Evaluate();
      const TNimbraVariant& lower = Operands.at(1)->Evaluate();
      const TNimbraVariant& upper = Operands.at(2)->Evaluate();
      if (v.IsNull() || lower.IsNull() || upper.IsNull()) break;
      const TNimbraCompareResult low = v.Compare(lower, true, false, true);
      const TNimbraCompareResult high = v.Compare(upper, true, false, true);
      // Both bounds belong to the range: 5 BETWEEN 5 AND 7 is true. Bounds in reverse order are
      // not swapped, so 6 BETWEEN 7 AND 5 is false.
      truth = (low == cvrEqual || low == cvrGreater) && (high == cvrEqual || high == cvrLess);
      if (Kind == ekNotBetween) truth = 1 - truth;
      break;
    }
    case ekLike:
    case ekNotLike: {
      const TNimbraVariant& text = Operands.at(0)->Evaluate();
      const TNimbraVariant& pattern = Operands.at(1)->Evaluate();
      if (text.IsNull() || pattern.IsNull()) break;
      // If either side is wide, or their combined type is, both are matched as UTF-16 texts. The
      // NULL test comes first, so a NULL operand yields NULL and no type error.
      const TNimbraDataType type = GetResultDataType(text.DataType(), pattern.DataType());
      if (!IsStringDataType(type))
        throw ENimbraException::CreateFmt(30120, SNotStringArgument, std::string("LIKE"));
      bool match = false;
      if (IsWideStringDataType(type)) {
        match = LikeMatch(CodePoints(WideTextOf(text)), CodePoints(WideTextOf(pattern)));
      } else {
        // Texts held as single-byte strings are read in place.
        std::string textCopy, patternCopy;
        match = LikeMatchUTF8(TextView(text, textCopy), TextView(pattern, patternCopy));
      }
      // True when the match agrees with the operator: LIKE with a match, or NOT LIKE without one.
      truth = (Kind == ekLike) == match ? 1 : 0;
      break;
    }
    case ekIsNull:
      truth = Operands.at(0)->Evaluate().IsNull() ? 1 : 0;
      break;
    case ekIsNotNull:
      truth = Operands.at(0)->Evaluate().IsNull() ? 0 : 1;
      break;
    default:
      RaiseUnknownOperator(30116, Kind);
  }
  SetBoolean(Value, truth);
  return Value;
}

// ---- Arithmetic -------------------------------------------------------------------------------

TNimbraVariant& TNimbraExprNodeArithmetic::Evaluate() {
  if (Kind < ekAdd || Kind > ekDivide) RaiseUnknownOperator(30121, Kind);
  // The first operand becomes the running result, and the others are folded into it from left to
  // right, so 2 + 3 + 4 is computed as (2 + 3) + 4.
  Value.Assign(Operands.at(0)->Evaluate(), false);
  switch (Kind) {
    case ekAdd:
      for (size_t i = 1; i < Operands.size(); ++i) Value.Add(Operands[i]->Evaluate());
      break;
    case ekNegate:
      Value.Negate();
      break;
    case ekMultiply:
      for (size_t i = 1; i < Operands.size(); ++i) Value.Multiply(Operands[i]->Evaluate());
      break;
    case ekDivide:
      Value.Divide(Operands.at(1)->Evaluate());
      break;
    default:
      RaiseUnknownOperator(30121, Kind);
  }
  return Value;
}

// ---- String functions -------------------------------------------------------------------------

TNimbraVariant& TNimbraExprNodeStringFunction::Evaluate() {
  if (Kind < ekConcat || Kind > ekSubstring) RaiseUnknownOperator(30131, Kind);
  // The first operand is evaluated for every kind, then turned into text if it is not a string, so
  // the cases below can rely on a string value that may still be NULL.
  Value.Assign(Operands.at(0)->Evaluate(), false);
  if (!Value.IsString()) Value.ConvertTo(dtString);
  // Cuts every character with a code of 32 or less, so tabs and line breaks go as well as spaces.
  // For two spaces, 'ab' and one space, `begin` is 2 and `end` is 4; a blank text ends with both
  // equal and becomes an empty string.
  auto trim = [this](bool left, bool right) {
    if (Value.IsNull()) return;
    if (Value.IsWideString()) {
      std::u16string text = WideTextOf(Value);
      size_t begin = 0, end = text.size();
      while (left && begin < end && text[begin] <= 32) ++begin;
      while (right && end > begin && text[end - 1] <= 32) --end;
      Value.SetAsWideString(text.substr(begin, end - begin));
    } else {
      std::string text = TextOf(Value);
      // The bytes are compared as unsigned: where `char` is signed, the bytes of accented letters
      // are negative and would pass for blanks.
      size_t begin = 0, end = text.size();
      while (left && begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
      while (right && end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
      Value.SetAsString(text.substr(begin, end - begin));
    }
  };
  switch (Kind) {
    case ekConcat:
      for (size_t i = 1; i < Operands.size(); ++i) Value.Add(Operands[i]->Evaluate());
      break;
    case ekUpper:
    case ekLower:
      if (Value.IsNull()) break;
      if (Value.IsWideString()) {
        const std::u16string text = WideTextOf(Value);
        Value.SetAsWideString(Kind == ekUpper ? rtl::WideUpperCase(text)
                                              : rtl::WideLowerCase(text));
      } else {
        const std::string text = TextOf(Value);
        Value.SetAsString(Kind == ekUpper ? rtl::AnsiUpperCase(text) : rtl::AnsiLowerCase(text));
      }
      break;
    case ekTrim:
      trim(true, true);
      break;
    case ekLTrim:
      trim(true, false);
      break;
    case ekRTrim:
      trim(false, true);
      break;
    case ekLength: {
      // LENGTH of NULL is 0, not NULL. The length has to be taken before `Clear`, which replaces
      // the text with an integer value.
      const int32_t length = Value.IsNull() ? 0 : CharacterLength(Value);
      Value.Clear(dtInt32);
      Value.SetAsInteger(length);
      break;
    }
    case ekPos: {
      // The first operand is the text looked for, the second the one searched. A NULL in either is
      // refused, unlike in LIKE.
      const TNimbraVariant& haystack = Operands.at(1)->Evaluate();
      Value.CheckNotNull();
      haystack.CheckNotNull();
      int32_t position = 0;
      if (haystack.IsWideString()) {
        const std::u16string hay = WideTextOf(haystack);
        const std::u16string needle =
            Value.IsWideString() ? WideTextOf(Value) : rtl::UTF8ToUTF16(TextOf(Value));
        // The search is exact, with no folding of case. The needle was first brought to the
        // encoding of the haystack, since units of different encodings cannot be compared.
        const size_t at = hay.find(needle);
        if (at != std::u16string::npos)
          position = static_cast<int32_t>(CodePoints(hay.substr(0, at)).size()) + 1;
      } else {
        const std::string hay = haystack.IsString() ? TextOf(haystack) : haystack.AsString();
        const std::string needle =
            Value.IsWideString() ? rtl::UTF16ToUTF8(WideTextOf(Value)) : TextOf(Value);
        // `find` gives a byte offset, which is turned into a character position counted from 1: in
        // 'éb' the 'b' is at byte 2, after one character, so the result is 2. Not found is 0, and
        // an empty needle gives 1.
        const size_t at = hay.find(needle);
        if (at != std::string::npos)
          position =
              static_cast<int32_t>(CodePoints(std::string_view(hay).substr(0, at)).size()) + 1;
      }
      Value.Clear(dtInt32);
      Value.SetAsInteger(position);
      break;
    }
    case ekSubstring: {
      const int32_t start = Operands.at(1)->Evaluate().AsInteger();
      // Without a count the whole length is used; `substr` stops at the end of the text, so the
      // excess does no harm.
      const int32_t count = Operands.size() > 2 ? Operands[2]->Evaluate().AsInteger()
                                                : (Value.IsNull() ? 0 : CharacterLength(Value));
      if (Value.IsNull()) break;
      const bool wide = Value.IsWideString();
      const std::u32string text = wide ? CodePoints(WideTextOf(Value)) : CodePoints(TextOf(Value));
      // The start counts from 1, and smaller values are taken as 1. For 'abcdef' with start 3 and
      // count 10, `from` is 2 and the part is 'cdef'.
      const size_t from = static_cast<size_t>(std::max(start, 1)) - 1;
      std::u32string part;
      // A start past the end or a negative count gives an empty string, not NULL. The tests are
      // needed because `substr` throws for a start beyond the text, and a negative count would
      // turn into a huge one when cast.
      if (from < text.size() && count >= 0) part = text.substr(from, static_cast<size_t>(count));
      std::u16string units;
      for (char32_t c : part) {
        if (c >= 0x10000) {
          units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
          units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          units += static_cast<char16_t>(c);
        }
      }
      if (wide)
        Value.SetAsWideString(units);
      else
        Value.SetAsString(rtl::UTF16ToUTF8(units));
      break;
    }
    default:
      RaiseUnknownOperator(30131, Kind);
  }
  return Value;
}

// LENGTH and POS return numbers whatever their operands are, so the rule of the base class, which
// combines operand types, does not apply to them.
TNimbraFieldType TNimbraExprNodeStringFunction::GetFieldType() {
  if (Kind == ekLength || Kind == ekPos) return aftInteger;
  return TNimbraExprNode::GetFieldType();
}

int32_t TNimbraExprNodeStringFunction::GetSize() {
  switch (Kind) {
    case ekConcat: {
      int32_t size = 0;
      for (auto& operand : Operands) size += operand->GetSize();
      return size;
    }
    case ekLength:
    case ekPos:
      return 0;
    default:
      return Operands.empty() ? 0 : Operands[0]->GetSize();
  }
}

// ---- Aggregates -------------------------------------------------------------------------------

void TNimbraExprNodeAggregated::ResetAggregates() {
  // A NULL in `Value` also marks that MIN or MAX has seen no value yet. The operands are not reset
  // along with the node.
  Count = 0;
  Value.SetNull();
  if (Kind == ekAvg) Sum.SetNull();
}

void TNimbraExprNodeAggregated::AccumulateAggregates() {
  // COUNT(*) counts records and has to return before the operand is asked for, since it does not
  // need one.
  if (Kind == ekCountAll) {
    ++Count;
    return;
  }
  const TNimbraVariant& v = Operands.at(0)->Evaluate();
  switch (Kind) {
    case ekSum:
    case ekAvg:
      if (!v.IsNumeric())
        throw ENimbraException::CreateFmt(Kind == ekSum ? 30132 : 30133, SNotNumericArgument,
                                          std::string(OperatorName(Kind)));
      // NULLs enter neither the sum nor the count, so AVG over 2, NULL and 4 is 6 / 2 = 3.
      if (v.IsNull()) break;
      if (Kind == ekSum) {
        Value.Add(v);
      } else {
        Sum.Add(v);
        ++Count;
      }
      break;
    case ekMin:
    case ekMax:
      if (Value.IsNull()) {
        // The kept value must survive the move to the next record, while `v` may refer to the
        // record buffer; hence the assignment with `true`, where nodes working within one record
        // pass `false`.
        Value.Assign(v, true);
      } else if (!v.IsNull()) {
        const TNimbraCompareResult r = v.Compare(Value, true, false, true);
        // Only a strictly better value replaces the kept one. As case is ignored, of 'a' and 'A'
        // the one met first stays.
        if (r == (Kind == ekMin ? cvrLess : cvrGreater)) Value.Assign(v, true);
      }
      break;
    case ekCount:
      if (!v.IsNull()) ++Count;
      break;
    default:
      RaiseUnknownOperator(30134, Kind);
  }
}

TNimbraVariant& TNimbraExprNodeAggregated::Evaluate() {
  switch (Kind) {
    case ekAvg: {
      // Works on a copy of `Sum`, so the node can be evaluated repeatedly and can go on
      // accumulating afterwards. The copy is made a Double before the division, in line with the
      // type `GetFieldType` reports for AVG.
      Value.Assign(Sum, true);
      Value.ConvertTo(dtDouble);
      TNimbraVariant count;
      count.SetAsInteger(Count);
      Value.Divide(count);
      break;
    }
    case ekCount:
    case ekCountAll:
      Value.Clear(dtInt32);
      Value.SetAsInteger(Count);
      break;
    case ekSum:
    // These keep their result in `Value` while accumulating, so nothing is left to compute.
    case ekMin:
    case ekMax:
      break;
    default:
      RaiseUnknownOperator(30134, Kind);
  }
  return Value;
}

TNimbraFieldType TNimbraExprNodeAggregated::GetFieldType() {
  switch (Kind) {
    case ekSum: {
      const TNimbraFieldType type = Operands.at(0)->GetFieldType();
      if (type == aftSingle || type == aftDouble || type == aftExtended || type == aftCurrency)
        return type;
      // Every type other than the floating-point and currency ones above is reported as a large
      // integer, so a sum of integers is not declared with the narrower type of its operand.
      return aftLargeint;
    }
    case ekAvg:
      return aftDouble;
    case ekMin:
    case ekMax:
      return Operands.at(0)->GetFieldType();
    case ekCount:
    case ekCountAll:
      return aftInteger;
    default:
      RaiseUnknownOperator(30134, Kind);
  }
}

// ---- Cast and date functions ------------------------------------------------------------------

TNimbraVariant& TNimbraExprNodeCast::Evaluate() {
  // The conversion is applied to this node's `Value`, and the target type is the one given to the
  // cast, not one derived from the operand.
  Value.Assign(Operands.at(0)->Evaluate(), false);
  Value.ConvertTo(FieldTypeToDataType(TargetFieldType));
  return Value;
}

TNimbraVariant& TNimbraExprNodeDateFunction::Evaluate() {
  switch (Kind) {
    case ekSysDate:
      // The clock is read at each evaluation, so two records, or two calls in one expression, can
      // get different times.
      Value.SetAsDateTime(rtl::Now());
      break;
    case ekCurrentDate:
      Value.SetDateFromDateTime(rtl::Now());
      break;
    case ekCurrentTime:
      Value.SetTimeFromDateTime(rtl::Now());
      break;
    case ekToDate: {
      // Each value starts untyped, so that a date read after a time is not forced into a time.
      Value.Clear(dtDateTime);
      const TNimbraVariant& text = Operands.at(0)->Evaluate();
      if (text.IsNull()) break;
      const rtl::TDateTime x = Formatter.ParseText(
          text.IsString() && !text.IsWideString() ? TextOf(text) : text.AsString());
      Value.SetAsDateTime(x);
      // The whole days, by truncation; what is left is the time of day. 0.5 has no days and
      // becomes a time (12:00), 45000.0 has no fraction and becomes a date, and 45000.25 stays a
      // date-time. Day 0 is 30 December 1899, which the formatter uses for texts without a
      // complete date.
      const double days = static_cast<double>(static_cast<int64_t>(x));
      if (days == 0)
        Value.ConvertTo(dtTime);
      else if (x - days == 0)
        Value.ConvertTo(dtDate);
      break;
    }
    case ekToString: {
      // Clearing first means that a NULL operand does not leave the text of the previous record
      // behind.
      Value.Clear(dtString);
      const TNimbraVariant& v = Operands.at(0)->Evaluate();
      if (!v.IsNull()) Value.SetAsString(Formatter.FormatValue(v.AsDateTime()));
      break;
    }
    default:
      RaiseUnknownOperator(30130, Kind);
  }
  return Value;
}

// The type is declared before any value is known, so TODATE reports a date-time even though a
// single result may be narrowed to a date or a time.
TNimbraFieldType TNimbraExprNodeDateFunction::GetFieldType() {
  switch (Kind) {
    case ekSysDate:
    case ekCurrentDate:
    case ekCurrentTime:
    case ekToDate:
      return aftDateTime;
    case ekToString:
      return aftString;
    default:
      RaiseUnknownOperator(30287, Kind);
  }
}

// Only TOSTRING produces text, and its size is the longest the format can give, not the length of
// a particular value.
int32_t TNimbraExprNodeDateFunction::GetSize() {
  return Kind == ekToString ? Formatter.GetMaxLength() : 0;
}

}  // namespace nimbra
