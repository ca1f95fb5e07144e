// The nodes of an expression tree and their evaluation.
//
// A filter or locate expression (NimbraExpressions.h) is a tree of `TNimbraExprNode`s. Each node
// owns its operands and keeps its result in its own variant `Value`, which `Evaluate` fills and
// returns; results are reused from one record to the next. Field nodes read their values straight
// out of the record buffer they are bound to, without copying, and operators start from
// references to their operands' values, so a value is copied only when an operation changes it.
//
// Logic is three-valued: a Boolean result is true, false or null (unknown). Comparisons never
// give null (with `RawCompare` a null operand makes every comparison false except `<>`); NOT,
// AND, OR, IN, BETWEEN and LIKE pass null on as SQL does; IS NULL never gives null.
//
// Every node records the height of the subtree it heads; the parser refuses a tree higher than
// `MaxExpressionHeight` (30391), so that evaluation, binding and destruction, which recurse
// through the tree, stay within the stack.
//
// Thread-safety: a tree is used by one thread at a time (its cursor's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraDateFormat.h"
#include "engine/values/NimbraVariant.h"

namespace nimbra {

class TNimbraCursor;

// Node kinds. Switched on by the evaluation and the index-condition analysis; never renumber.
enum class TNimbraExprKind : uint8_t {
  ekNone = 0,  // constants, fields and casts
  ekEqual = 1,
  ekNotEqual = 2,
  ekGreater = 3,
  ekLess = 4,
  ekGreaterOrEqual = 5,
  ekLessOrEqual = 6,
  ekNot = 7,
  ekAnd = 8,
  ekOr = 9,
  ekIn = 10,
  ekNotIn = 11,
  ekBetween = 12,
  ekNotBetween = 13,
  ekLike = 14,
  ekNotLike = 15,
  ekIsNull = 16,
  ekIsNotNull = 17,
  ekAdd = 20,
  ekNegate = 21,
  ekMultiply = 22,
  ekDivide = 23,
  ekConcat = 24,
  ekUpper = 25,
  ekLower = 26,
  ekTrim = 27,
  ekLTrim = 28,
  ekRTrim = 29,
  ekLength = 30,
  ekPos = 31,
  ekSubstring = 32,
  ekSum = 33,
  ekAvg = 34,
  ekMin = 35,
  ekMax = 36,
  ekCount = 37,
  ekCountAll = 38,
  ekSysDate = 39,
  ekCurrentDate = 40,
  ekCurrentTime = 41,
  ekToDate = 42,
  ekToString = 43,
  ekLastAutoInc = 45,
};
using enum TNimbraExprKind;

// The node classes, for callers that must tell them apart (the printer, the index analysis).
enum class TNimbraExprNodeClass : uint8_t {
  ncConst,
  ncField,
  ncComparison,
  ncBoolean,
  ncArithmetic,
  ncStringFunction,
  ncAggregated,
  ncCast,
  ncDateFunction,
};
using enum TNimbraExprNodeClass;

// The highest tree the parser builds.
constexpr int32_t MaxExpressionHeight = 2000;

// Reads a value as a Boolean: a Boolean in place, any other type through its conversion.
// Requires: `value` is not null.
bool TruthOf(const TNimbraVariant& value);
// Stores a Boolean result, in place when the variant already holds a Boolean of its own.
void StoreBoolean(TNimbraVariant& value, bool truth);

// LIKE over single-byte (UTF-8) strings, as the LIKE node computes it: `%` stands for any run of
// characters, `_` for one, characters compare by the locale ignoring case.
bool LikeMatchUTF8(std::string_view text, std::string_view pattern);
// Whether `pattern` is a literal prefix followed by one `%` (no other `%` or `_`).
bool IsLikePrefixPattern(std::string_view pattern);
// `text LIKE prefix%` for the literal `prefix`.
bool LikePrefixMatchUTF8(std::string_view text, std::string_view prefix);

// The text messages give a node kind: its operator or function name, "unknown" for kinds without
// one.
const char* OperatorName(TNimbraExprKind kind);

class TNimbraExprNode;

// Refuses a tree that reads the value of a BLOB, memo or wide-memo field. Such a field's bytes in
// a record refer to its contents in the back-end; they are not the contents, and the value types
// give them no order, no text and no number. A tree may ask only whether such a field is null
// (IS NULL, IS NOT NULL, COUNT), or compare it with a NULL constant, which never reads it. Any
// other use raises, when the tree is built, what its evaluation raises on a field that holds a
// value: 30047 comparing two values of one BLOB type, 30044 comparing a BLOB value with any other
// type, 30120 for LIKE, 30123 for a negation and 30052 wherever the value would be converted
// (string and date functions, casts, arithmetic, a truth value). So the answer never depends on
// which records are null, and never on where a BLOB is kept. A BLOB field as the whole tree is
// refused as a truth value (30052).
// Requires: the tree's field nodes are bound (unbound ones are not checked).
void RefuseBLOBValues(TNimbraExprNode& node);

class TNimbraExprNode {
 public:
  explicit TNimbraExprNode(TNimbraExprKind kind) : Kind(kind) {}
  virtual ~TNimbraExprNode();
  TNimbraExprNode(const TNimbraExprNode&) = delete;
  TNimbraExprNode& operator=(const TNimbraExprNode&) = delete;

  virtual TNimbraExprNodeClass NodeClass() const = 0;
  // Readies the tree for evaluation once it is built and bound; the base prepares every operand.
  virtual void Prepare();
  // Computes the node's value for the current record and returns `Value`.
  virtual TNimbraVariant& Evaluate() = 0;
  virtual bool HasAggregates() const;
  virtual void ResetAggregates();
  virtual void AccumulateAggregates();
  // Binds the field nodes below to `cursor`'s fields and active record buffer.
  virtual void BindToCursor(TNimbraCursor* cursor);
  // Points the field nodes below at `buffer` (a record buffer of the bound cursor's layout).
  virtual void SetRecordBuffer(const uint8_t* buffer);
  // The field type of the result: the operands' types combined left to right; 30283 when none.
  virtual TNimbraFieldType GetFieldType();
  // The size of a string result in characters; 0 for other results.
  virtual int32_t GetSize();

  // Appends `operand` and updates the height.
  void AddOperand(std::unique_ptr<TNimbraExprNode> operand);
  int32_t OperandCount() const { return static_cast<int32_t>(Operands.size()); }
  TNimbraExprNode& Operand(int32_t i) const { return *Operands[static_cast<size_t>(i)]; }
  int32_t Height() const { return FHeight; }

  std::vector<std::unique_ptr<TNimbraExprNode>> Operands;
  TNimbraExprKind Kind;
  TNimbraVariant Value;
  bool CaseInsensitive = true;
  bool PartialCompare = false;

 private:
  int32_t FHeight = 1;
};

class TNimbraExprNodeConst final : public TNimbraExprNode {
 public:
  TNimbraExprNodeConst() : TNimbraExprNode(ekNone) {}
  TNimbraExprNodeClass NodeClass() const override { return ncConst; }
  TNimbraVariant& Evaluate() override { return Value; }
  TNimbraFieldType GetFieldType() override;
  int32_t GetSize() override;
};

class TNimbraExprNodeField final : public TNimbraExprNode {
 public:
  TNimbraExprNodeField(std::string tableName, std::string fieldName)
      : TNimbraExprNode(ekNone), TableName(std::move(tableName)), FieldName(std::move(fieldName)) {}
  TNimbraExprNodeClass NodeClass() const override { return ncField; }
  // Raises 30202 without a cursor and 30115 when the cursor has no field of `FieldName`.
  void BindToCursor(TNimbraCursor* cursor) override;
  // Ignored while unbound: without a layout the field cannot be read from any buffer.
  void SetRecordBuffer(const uint8_t* buffer) override {
    if (NullBit >= 0) RecordBuffer = buffer;
  }
  // Raises 30196 when no record buffer is bound.
  TNimbraVariant& Evaluate() override;
  TNimbraFieldType GetFieldType() override;
  int32_t GetSize() override { return DataSize; }

  TNimbraCursor* Cursor = nullptr;
  const uint8_t* RecordBuffer = nullptr;
  std::string TableName;
  std::string FieldName;
  // The field's number in the cursor's field list; -1 while unbound.
  int32_t FieldNo = -1;
  // The field's null bit in the record's null bitmap.
  int32_t NullBit = -1;
  int32_t Offset = 0;
  TNimbraFieldType FieldType = aftUnknown;
  TNimbraDataType DataType = dtUnknown;
  int32_t DataSize = 0;
};

class TNimbraExprNodeComparison final : public TNimbraExprNode {
 public:
  using TNimbraExprNode::TNimbraExprNode;
  TNimbraExprNodeClass NodeClass() const override { return ncComparison; }
  // A wide string constant compared with a single-byte string field is narrowed once here.
  void Prepare() override;
  TNimbraVariant& Evaluate() override;

  bool RawCompare = true;
};

class TNimbraExprNodeBoolean final : public TNimbraExprNode {
 public:
  using TNimbraExprNode::TNimbraExprNode;
  TNimbraExprNodeClass NodeClass() const override { return ncBoolean; }
  TNimbraVariant& Evaluate() override;
};

class TNimbraExprNodeArithmetic final : public TNimbraExprNode {
 public:
  using TNimbraExprNode::TNimbraExprNode;
  TNimbraExprNodeClass NodeClass() const override { return ncArithmetic; }
  TNimbraVariant& Evaluate() override;
};

class TNimbraExprNodeStringFunction final : public TNimbraExprNode {
 public:
  using TNimbraExprNode::TNimbraExprNode;
  TNimbraExprNodeClass NodeClass() const override { return ncStringFunction; }
  TNimbraVariant& Evaluate() override;
  TNimbraFieldType GetFieldType() override;
  int32_t GetSize() override;
};

class TNimbraExprNodeAggregated final : public TNimbraExprNode {
 public:
  using TNimbraExprNode::TNimbraExprNode;
  TNimbraExprNodeClass NodeClass() const override { return ncAggregated; }
  bool HasAggregates() const override { return true; }
  void ResetAggregates() override;
  void AccumulateAggregates() override;
  TNimbraVariant& Evaluate() override;
  TNimbraFieldType GetFieldType() override;

  int32_t Count = 0;
  bool Distinct = false;
  TNimbraVariant Sum;
};

class TNimbraExprNodeCast final : public TNimbraExprNode {
 public:
  explicit TNimbraExprNodeCast(TNimbraFieldType target)
      : TNimbraExprNode(ekNone), TargetFieldType(target) {}
  TNimbraExprNodeClass NodeClass() const override { return ncCast; }
  TNimbraVariant& Evaluate() override;
  TNimbraFieldType GetFieldType() override { return TargetFieldType; }

  TNimbraFieldType TargetFieldType;
};

class TNimbraExprNodeDateFunction final : public TNimbraExprNode {
 public:
  // `format` is the date format of TODATE and TOSTRING, empty for the others.
  TNimbraExprNodeDateFunction(TNimbraExprKind kind, const std::string& format)
      : TNimbraExprNode(kind), Format(format), Formatter(format) {}
  TNimbraExprNodeClass NodeClass() const override { return ncDateFunction; }
  TNimbraVariant& Evaluate() override;
  TNimbraFieldType GetFieldType() override;
  int32_t GetSize() override;

  std::string Format;
  TDateFormater Formatter;
};

}  // namespace nimbra
