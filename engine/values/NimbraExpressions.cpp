#include "engine/values/NimbraExpressions.h"

#include <algorithm>
#include <utility>

#include "engine/core/NimbraCursor.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/values/NimbraExprParser.h"
#include "engine/values/NimbraExprProgram.h"
#include "engine/values/NimbraLexer.h"
#include "engine/values/NimbraScanAnalysis.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

TNimbraExpression::TNimbraExpression() = default;
TNimbraExpression::~TNimbraExpression() = default;

void TNimbraExpression::Clear() {
  FProgram.reset();
  // The plan keeps its buffers; its conditions point into the tree.
  if (FLocatePlan) FLocatePlan->Conditions.clear();
  FRoot.reset();
  FLocateComparisons.clear();
  FLocateConstants.clear();
}

void TNimbraExpression::Parse(TNimbraCursor* cursor, std::string_view text, bool partialCompare,
                              bool caseInsensitive) {
  Clear();
  FCursor = cursor;
  PartialCompare = partialCompare;
  CaseInsensitive = caseInsensitive;
  TNimbraLexer lexer(text);
  if (!lexer.NextCommand()) throw ENimbraException(30119, SBlankSQLCommand);
  std::unique_ptr<TNimbraExprNode> root = TNimbraExprParser(lexer, *this).ParseExpression();
  // Plain operands of a root AND first, nested ANDs after them, each group in parsed order: the
  // index analysis looks for comparisons among the root's operands.
  if (root->NodeClass() == ncBoolean && root->Kind == ekAnd)
    std::stable_partition(root->Operands.begin(), root->Operands.end(), [](const auto& operand) {
      return !(operand->NodeClass() == ncBoolean && operand->Kind == ekAnd);
    });
  if (FCursor != nullptr) {
    RefuseBLOBValues(*root);
    root->Prepare();
  }
  FRoot = std::move(root);
}

void TNimbraExpression::BuildLocateExpression(TNimbraCursor* cursor, std::string_view fieldNames,
                                              const std::vector<TNimbraVariant>& keyValues,
                                              bool partialKey, bool caseInsensitive) {
  Clear();
  FCursor = cursor;
  RawCompare = false;
  std::vector<std::string> names;
  size_t begin = 0;
  while (begin <= fieldNames.size() && !fieldNames.empty()) {
    size_t end = fieldNames.find(';', begin);
    if (end == std::string_view::npos) end = fieldNames.size();
    names.push_back(rtl::UpperCase(rtl::Trim(fieldNames.substr(begin, end - begin))));
    begin = end + 1;
  }
  if (names.size() != keyValues.size())
    throw ENimbraException::CreateFmt(30112, SFieldNamesKeyValuesCount,
                                      static_cast<int32_t>(names.size()),
                                      static_cast<int32_t>(keyValues.size()));
  std::vector<std::unique_ptr<TNimbraExprNode>> comparisons;
  std::vector<TNimbraExprNodeConst*> constants;
  for (size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TNimbraExprNodeField>(std::string(), names[i]);
    if (cursor != nullptr) field->BindToCursor(cursor);
    auto constant = std::make_unique<TNimbraExprNodeConst>();
    constant->Value = keyValues[i];
    constants.push_back(constant.get());
    auto comparison = std::make_unique<TNimbraExprNodeComparison>(ekEqual);
    comparison->PartialCompare = partialKey;
    comparison->CaseInsensitive = caseInsensitive;
    comparison->RawCompare = false;
    comparison->AddOperand(std::move(field));
    comparison->AddOperand(std::move(constant));
    comparisons.push_back(std::move(comparison));
  }
  std::vector<TNimbraExprNode*> built;
  for (const auto& comparison : comparisons) built.push_back(comparison.get());
  std::unique_ptr<TNimbraExprNode> root;
  if (comparisons.size() == 1) {
    root = std::move(comparisons[0]);
  } else if (!comparisons.empty()) {
    root = std::make_unique<TNimbraExprNodeBoolean>(ekAnd);
    for (auto& comparison : comparisons) root->AddOperand(std::move(comparison));
  }
  if (root && FCursor != nullptr) {
    RefuseBLOBValues(*root);
    root->Prepare();
  }
  FRoot = std::move(root);
  FLocateComparisons = std::move(built);
  FLocateConstants = std::move(constants);
}

bool TNimbraExpression::SetLocateValues(const std::vector<TNimbraVariant>& keyValues) {
  if (!FRoot || FLocateComparisons.empty()) return false;
  // A search puts the comparisons it took out back at the end of the root's operands: restore the
  // order of the field names. A tree that lacks one of them is not reused.
  if (FLocateComparisons.size() == 1) {
    if (FRoot.get() != FLocateComparisons[0]) return false;
  } else {
    auto& operands = FRoot->Operands;
    if (FRoot->NodeClass() != ncBoolean || FRoot->Kind != ekAnd ||
        operands.size() != FLocateComparisons.size())
      return false;
    for (size_t i = 0; i < operands.size(); ++i) {
      if (operands[i].get() == FLocateComparisons[i]) continue;
      auto found =
          std::find_if(operands.begin() + static_cast<std::ptrdiff_t>(i) + 1, operands.end(),
                       [&](const auto& operand) { return operand.get() == FLocateComparisons[i]; });
      if (found == operands.end()) return false;
      std::swap(operands[i], *found);
    }
  }
  if (FLocateConstants.size() != keyValues.size())
    throw ENimbraException::CreateFmt(30112, SFieldNamesKeyValuesCount,
                                      static_cast<int32_t>(FLocateConstants.size()),
                                      static_cast<int32_t>(keyValues.size()));
  FProgram.reset();
  for (size_t i = 0; i < keyValues.size(); ++i) {
    // A value of the fixed-size type the constant holds already is copied into its buffer, which
    // leaves the constant as a copy of the value would; anything else is copied whole.
    TNimbraVariant& constant = FLocateConstants[i]->Value;
    const TNimbraVariant& value = keyValues[i];
    if (!value.IsNull() && !constant.IsNull() && !constant.IsReference() &&
        value.DataType() == constant.DataType() && !IsStringDataType(value.DataType()) &&
        value.DataSize() == constant.DataSize())
      constant.SetValue(value.Data(), value.DataType());
    else
      constant = value;
  }
  // Only a BLOB field can refuse a value, so a tree without one is not walked for it.
  bool blobField = false;
  for (const TNimbraExprNode* comparison : FLocateComparisons)
    for (const auto& operand : comparison->Operands)
      blobField =
          blobField || (operand->NodeClass() == ncField &&
                        IsBLOBDataType(static_cast<TNimbraExprNodeField&>(*operand).DataType));
  if (FCursor != nullptr && blobField) {
    try {
      RefuseBLOBValues(*FRoot);
    } catch (...) {
      // Key values the tree cannot compare leave no tree to reuse.
      Clear();
      throw;
    }
  }
  if (FCursor != nullptr) FRoot->Prepare();
  return true;
}

void TNimbraExpression::SetRecordBuffer(const uint8_t* buffer) {
  if (!FRoot) return;
  FRoot->SetRecordBuffer(buffer);
  FRoot->Prepare();
}

const TNimbraVariant* TNimbraExpression::GetValue(bool keepNull) {
  if (!FRoot) return nullptr;
  TNimbraVariant& value = FRoot->Evaluate();
  if (value.IsNull() && !keepNull) value.SetAsBoolean(false);
  return &value;
}

bool TNimbraExpression::EvaluateBoolean() {
  if (!FRoot) throw ENimbraException(30110, SValueIsNull);
  TNimbraVariant& value = FRoot->Evaluate();
  if (value.IsNull()) return false;
  return TruthOf(value);
}

bool TNimbraExpression::EvaluateRecord(const uint8_t* record) {
  if (!FRoot) throw ENimbraException(30110, SValueIsNull);
  if (!FProgram) {
    SetRecordBuffer(record);
    FProgram = std::make_unique<TNimbraExprProgram>(*FRoot);
  }
  return FProgram->Evaluate(record) > 0;
}

// ---- Index conditions ---------------------------------------------------------------------------

namespace {

// The key-order search mode of `field kind constant` on a column of the given direction.
TNimbraSearchMode SearchModeFor(TNimbraExprKind kind, bool descending) {
  switch (kind) {
    case ekEqual:
      return ssmEqual;
    case ekLess:
      return descending ? ssmAbove : ssmBelow;
    case ekGreater:
      return descending ? ssmBelow : ssmAbove;
    case ekLessOrEqual:
      return descending ? ssmAboveOrEqual : ssmBelowOrEqual;
    case ekGreaterOrEqual:
      return descending ? ssmBelowOrEqual : ssmAboveOrEqual;
    default:
      return ssmNone;
  }
}

// The comparison read with the field on the left.
TNimbraExprKind Mirrored(TNimbraExprKind kind) {
  switch (kind) {
    case ekLess:
      return ekGreater;
    case ekGreater:
      return ekLess;
    case ekLessOrEqual:
      return ekGreaterOrEqual;
    case ekGreaterOrEqual:
      return ekLessOrEqual;
    default:
      return kind;
  }
}

// The constant of a comparison in the field's data type, when it converts without losing
// anything; an index key written from a rounded or cut value would find the wrong records. Null
// when it does not. A constant of the field's own integer or single-byte string type is its own
// key; other values are converted into `scratch` and checked both ways.
const TNimbraVariant* ExactKeyValue(const TNimbraExprNodeField& field,
                                    const TNimbraVariant& constant, TNimbraVariant& scratch) {
  const TNimbraDataType type = constant.DataType();
  if (type == field.DataType &&
      (type == dtString || type == dtInt8 || type == dtInt16 || type == dtInt32 ||
       type == dtInt64 || type == dtUInt8 || type == dtUInt16 || type == dtUInt32))
    return &constant;
  try {
    scratch = constant;
    scratch.ConvertTo(field.DataType);
    TNimbraVariant back(scratch);
    back.ConvertTo(constant.DataType());
    if (back.Compare(constant, true, false, false) == cvrEqual &&
        scratch.Compare(constant, true, false, false) == cvrEqual)
      return &scratch;
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Characters of a constant's value, as `GetSize` counts them: a single-byte text of plain ASCII
// is counted where it lies, the rest by `GetSize`, which decodes a copy of the text.
int32_t ConstantSize(TNimbraExprNode& constant) {
  const TNimbraVariant& value = constant.Value;
  if (!value.IsNull() && value.DataType() == dtString && value.DataSize() >= 0) {
    const auto* text = static_cast<const unsigned char*>(value.Data());
    const auto limit = static_cast<size_t>(value.DataSize());
    size_t n = 0;
    while (n < limit && text[n] != 0 && text[n] < 0x80) ++n;
    if (n == limit || text[n] == 0) return static_cast<int32_t>(n);
  }
  return constant.GetSize();
}

// What an index can do for one comparison of a tree.
struct TServedComparison {
  TNimbraExprNodeField* Field = nullptr;
  // The key value, in the field's type (null for a null constant).
  const TNimbraVariant* Key = nullptr;
  const TNimbraIndexDef* Index = nullptr;
  TNimbraSearchMode SearchMode = ssmNone;
  // Whether the comparison must stay in the tree and be evaluated per record as well.
  bool Keep = false;
};

// Whether `node`, a comparison `field op constant` (either way round), is served by an index of
// `indexDefs` whose first column is the field: the first such index of the same case option for
// strings, when the constant converts to the field's type exactly and fits the field. `scratch`
// holds a converted key value.
bool ServedByIndex(TNimbraExprNode& node, const TNimbraIndexDefs& indexDefs,
                   TNimbraVariant& scratch, TServedComparison& served) {
  auto& comparison = static_cast<TNimbraExprNodeComparison&>(node);
  if (comparison.OperandCount() != 2 || comparison.PartialCompare || comparison.Kind == ekNotEqual)
    return false;
  TNimbraExprNode* left = comparison.Operands[0].get();
  TNimbraExprNode* right = comparison.Operands[1].get();
  const bool fieldLeft = left->NodeClass() == ncField && right->NodeClass() == ncConst;
  const bool fieldRight = right->NodeClass() == ncField && left->NodeClass() == ncConst;
  if (!fieldLeft && !fieldRight) return false;
  auto& field = static_cast<TNimbraExprNodeField&>(fieldLeft ? *left : *right);
  TNimbraExprNode& constant = fieldLeft ? *right : *left;
  const TNimbraExprKind kind = fieldLeft ? comparison.Kind : Mirrored(comparison.Kind);
  // With raw comparison a null matches nothing, while an index key of null would match.
  if (comparison.RawCompare && constant.Value.IsNull()) return false;
  const TNimbraVariant* key = &constant.Value;
  if (!constant.Value.IsNull()) {
    key = ExactKeyValue(field, constant.Value, scratch);
    if (key == nullptr) return false;
    // A key whose bytes do not fit the field (a text one character longer than the field holds
    // counts as fitting by characters but not with its terminator) cannot be written into a key
    // buffer; no stored value equals it, and a scan compares it as it is.
    if (key->DataSize() > field.DataSize) return false;
  }
  const TNimbraIndexDef* chosen = nullptr;
  // The constant's size, counted when an index on the field first asks for it.
  int32_t constantSize = -1;
  for (int32_t i = 0; i < indexDefs.GetCount() && chosen == nullptr; ++i) {
    const TNimbraIndexDef& index = *indexDefs.GetIndexDef(i);
    if (index.GetColumnCount() == 0) continue;
    const TNimbraIndexColumn& column = index.GetColumn(0);
    if (!rtl::SameText(column.FieldName, field.FieldName)) continue;
    if (IsStringDataType(field.DataType) && column.CaseInsensitive != comparison.CaseInsensitive)
      continue;
    if (constantSize < 0) constantSize = ConstantSize(constant);
    if (field.DataSize < constantSize) continue;
    chosen = &index;
  }
  if (chosen == nullptr) return false;
  if (field.Cursor == nullptr) throw ENimbraException(20054, SPointerIsNil);
  if (chosen->GetColumnCount() == 0) throw ENimbraException(20057, SInvalidIndexForSearch);
  served.Field = &field;
  served.Key = key;
  served.Index = chosen;
  served.SearchMode = SearchModeFor(kind, chosen->GetColumn(0).Descending);
  // A null field satisfies `field < c` and `field <= c` in key order but not in the expression:
  // such a comparison stays in the tree and is still evaluated per record.
  served.Keep = comparison.RawCompare && (kind == ekLess || kind == ekLessOrEqual);
  return true;
}

}  // namespace

void TNimbraExpression::ExtractIndexConditions(const TNimbraIndexDefs& indexDefs,
                                               TNimbraScanSearchConditionArray& conditions,
                                               TNimbraScanWorkList& workList) {
  FProgram.reset();
  if (!FRoot) return;
  std::vector<TNimbraExprNode*> candidates;
  if (FRoot->NodeClass() == ncComparison) {
    candidates.push_back(FRoot.get());
  } else if (FRoot->NodeClass() == ncBoolean && FRoot->Kind == ekAnd) {
    for (auto& operand : FRoot->Operands)
      if (operand->NodeClass() == ncComparison) candidates.push_back(operand.get());
  }
  std::vector<TNimbraExprNode*> moved;
  TNimbraVariant scratch;
  for (TNimbraExprNode* candidate : candidates) {
    TServedComparison served;
    if (!ServedByIndex(*candidate, indexDefs, scratch, served)) continue;
    TNimbraExprNodeField& field = *served.Field;
    TNimbraMovedComparison entry;
    entry.KeyBuffer = field.Cursor->AllocRecordBuffer();
    field.Cursor->SetFieldValue(*served.Key, field.FieldNo, entry.KeyBuffer.get());
    TNimbraScanSearchCondition condition;
    condition.SearchMode = served.SearchMode;
    condition.KeyBuffer = entry.KeyBuffer.get();
    condition.KeyFieldCount = 1;
    condition.IndexID = served.Index->ObjectID;
    condition.Expression = candidate;
    conditions.AddCondition(condition);
    entry.Comparison = candidate;
    entry.Expression = this;
    if (!served.Keep) moved.push_back(candidate);
    workList.Entries.push_back(std::move(entry));
  }
  // Take the moved comparisons out of the tree; the work list owns them until they go back.
  for (TNimbraExprNode* node : moved) {
    auto entry = std::find_if(workList.Entries.begin(), workList.Entries.end(),
                              [&](const TNimbraMovedComparison& e) {
                                return e.Comparison == node && e.Expression == this && !e.Detached;
                              });
    if (FRoot.get() == node) {
      entry->Detached = std::move(FRoot);
      continue;
    }
    auto& operands = FRoot->Operands;
    auto found = std::find_if(operands.begin(), operands.end(),
                              [&](const auto& operand) { return operand.get() == node; });
    if (found == operands.end()) throw ENimbraException(20059, SInvalidIndexNoIndexOf);
    entry->Detached = std::move(*found);
    operands.erase(found);
  }
}

TNimbraLocatePlan* TNimbraExpression::PlanLocate(const TNimbraIndexDefs& indexDefs) {
  if (!FRoot || FLocateComparisons.empty()) return nullptr;
  // The tree as built: the one comparison, or an AND of all of them.
  TNimbraExprNode* single = nullptr;
  if (FLocateComparisons.size() == 1) {
    if (FRoot.get() != FLocateComparisons[0]) return nullptr;
    single = FRoot.get();
  } else if (FRoot->NodeClass() != ncBoolean || FRoot->Kind != ekAnd ||
             FRoot->Operands.size() != FLocateComparisons.size()) {
    return nullptr;
  }
  if (!FLocatePlan) FLocatePlan = std::make_unique<TNimbraLocatePlan>();
  TNimbraLocatePlan& plan = *FLocatePlan;
  plan.Conditions.clear();
  plan.WholeTree = false;
  TNimbraVariant scratch;
  bool kept = false;
  const size_t count = single != nullptr ? 1 : FRoot->Operands.size();
  for (size_t i = 0; i < count; ++i) {
    TNimbraExprNode* node = single != nullptr ? single : FRoot->Operands[i].get();
    // Each comparison has a key buffer of its own, so a buffer only ever holds its own field.
    const auto own = std::find(FLocateComparisons.begin(), FLocateComparisons.end(), node);
    if (own == FLocateComparisons.end()) {
      plan.Conditions.clear();
      return nullptr;
    }
    TServedComparison served;
    if (node->NodeClass() != ncComparison || !ServedByIndex(*node, indexDefs, scratch, served))
      continue;
    TNimbraExprNodeField& field = *served.Field;
    uint8_t* key = plan.KeyBuffer(static_cast<size_t>(own - FLocateComparisons.begin()),
                                  field.Cursor->RecordBufferSize);
    field.Cursor->SetFieldValue(*served.Key, field.FieldNo, key);
    TNimbraScanSearchCondition condition;
    condition.SearchMode = served.SearchMode;
    condition.KeyBuffer = key;
    condition.KeyFieldCount = 1;
    condition.IndexID = served.Index->ObjectID;
    condition.Expression = node;
    plan.Conditions.push_back(condition);
    kept = kept || served.Keep;
  }
  plan.WholeTree = single != nullptr && plan.Conditions.size() == 1 && !kept;
  return &plan;
}

void TNimbraExpression::RestoreComparison(std::unique_ptr<TNimbraExprNode> comparison) {
  FProgram.reset();
  if (!comparison) return;
  if (FRoot)
    FRoot->AddOperand(std::move(comparison));
  else
    FRoot = std::move(comparison);
}

// ---- Printed form -------------------------------------------------------------------------------

namespace {

const char* DescribeName(const TNimbraExprNode& node) {
  switch (node.Kind) {
    case ekIn:
      return "IN";
    case ekNotIn:
      return "NOT IN";
    case ekBetween:
      return "BETWEEN";
    case ekNotBetween:
      return "NOT BETWEEN";
    case ekLength:
      return "LENGTH";
    case ekPos:
      return "POS";
    case ekSubstring:
      return "SUBSTRING";
    case ekSysDate:
      return "SYSDATE";
    case ekCurrentDate:
      return "CURRENT_DATE";
    case ekCurrentTime:
      return "CURRENT_TIME";
    case ekToDate:
      return "TODATE";
    case ekToString:
      return "TOSTRING";
    default:
      return OperatorName(node.Kind);
  }
}

}  // namespace

std::string DescribeExpression(const TNimbraExprNode* node) {
  if (node == nullptr) return "";
  switch (node->NodeClass()) {
    case ncConst: {
      const TNimbraVariant& value = node->Value;
      if (value.IsNull()) return "NULL";
      if (value.DataType() == dtBoolean) return value.AsBoolean() ? "TRUE" : "FALSE";
      if (value.IsString()) {
        // Built piece by piece: "'" + text + "'" trips GCC 12's -Wrestrict at -O3.
        std::string quoted = "'";
        quoted += value.AsString();
        quoted += '\'';
        return quoted;
      }
      return value.AsString();
    }
    case ncField: {
      const auto& field = static_cast<const TNimbraExprNodeField&>(*node);
      return field.TableName.empty() ? field.FieldName : field.TableName + "." + field.FieldName;
    }
    case ncCast:
      return "CAST(" + DescribeExpression(node->Operands.at(0).get()) + " AS " +
             FieldTypeName(static_cast<const TNimbraExprNodeCast&>(*node).TargetFieldType) + ")";
    case ncComparison:
    case ncBoolean:
    case ncArithmetic:
    case ncStringFunction:
    case ncAggregated:
    case ncDateFunction:
      break;
  }
  std::string text = DescribeName(*node);
  if (node->NodeClass() == ncComparison && node->PartialCompare) text += "*";
  if (node->NodeClass() == ncDateFunction &&
      !static_cast<const TNimbraExprNodeDateFunction&>(*node).Format.empty())
    text += "['" + static_cast<const TNimbraExprNodeDateFunction&>(*node).Format + "']";
  if (node->NodeClass() == ncAggregated &&
      static_cast<const TNimbraExprNodeAggregated&>(*node).Distinct)
    text += " DISTINCT";
  // Functions without arguments read as their names alone.
  if (node->Operands.empty() &&
      (node->NodeClass() == ncAggregated || node->NodeClass() == ncDateFunction))
    return text;
  text += "(";
  for (size_t i = 0; i < node->Operands.size(); ++i) {
    if (i > 0) text += ", ";
    text += DescribeExpression(node->Operands[i].get());
  }
  return text + ")";
}

}  // namespace nimbra
