#include "engine/values/NimbraExprProgram.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/core/NimbraFieldManager.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraValueBuffer.h"
#include "engine/values/NimbraValueCompare.h"

namespace nimbra {

namespace {

// Whether a field's type is read as a single-byte string by LIKE.
bool IsSingleByteText(TNimbraDataType type) {
  return type == dtString || type == dtFixedChar;
}

// The truth of a comparison from the order of its operands, as the comparison node reads it.
bool ComparisonHolds(TNimbraExprKind kind, int sign) {
  switch (kind) {
    case ekEqual:
      return sign == 0;
    case ekNotEqual:
      return sign != 0;
    case ekGreater:
      return sign > 0;
    case ekLess:
      return sign < 0;
    case ekGreaterOrEqual:
      return sign >= 0;
    case ekLessOrEqual:
      return sign <= 0;
    default:
      return false;
  }
}

// The text of a single-byte string field in place, up to its terminator.
std::string_view FieldText(const uint8_t* record, int32_t offset, int32_t size) {
  const char* data = reinterpret_cast<const char*>(record + offset);
  return std::string_view(data, strnlen(data, static_cast<size_t>(size)));
}

}  // namespace

TNimbraExprProgram::TNimbraExprProgram(TNimbraExprNode& root) {
  Compile(root);
}

int32_t TNimbraExprProgram::Compile(TNimbraExprNode& node) {
  const auto index = static_cast<int32_t>(FSteps.size());
  FSteps.emplace_back();
  TStep step;
  step.Node = &node;
  bool compiled = false;
  switch (node.NodeClass()) {
    case ncComparison:
      compiled = CompileComparison(node, step);
      break;
    case ncBoolean:
      switch (node.Kind) {
        case ekAnd:
        case ekOr:
        case ekNot:
          if (node.Kind == ekNot && node.OperandCount() != 1) break;
          step.Kind = node.Kind == ekAnd  ? TStepKind::skAnd
                      : node.Kind == ekOr ? TStepKind::skOr
                                          : TStepKind::skNot;
          for (int32_t i = 0; i < node.OperandCount(); ++i)
            step.Operands.push_back(Compile(node.Operand(i)));
          compiled = true;
          break;
        case ekIsNull:
        case ekIsNotNull:
          if (node.OperandCount() == 1 && node.Operand(0).NodeClass() == ncField &&
              static_cast<const TNimbraExprNodeField&>(node.Operand(0)).NullBit >= 0) {
            const auto& field = static_cast<const TNimbraExprNodeField&>(node.Operand(0));
            step.Kind = node.Kind == ekIsNull ? TStepKind::skIsNull : TStepKind::skIsNotNull;
            step.NullBit = field.NullBit;
            compiled = true;
          }
          break;
        case ekLike:
        case ekNotLike:
          compiled = CompileLike(node, step);
          break;
        default:
          break;
      }
      break;
    case ncConst:
    case ncField:
    case ncArithmetic:
    case ncStringFunction:
    case ncAggregated:
    case ncCast:
    case ncDateFunction:
      break;
  }
  if (!compiled) {
    step = TStep();
    step.Kind = TStepKind::skNode;
    step.Node = &node;
  }
  FSteps[static_cast<size_t>(index)] = std::move(step);
  return index;
}

bool TNimbraExprProgram::CompileComparison(TNimbraExprNode& node, TStep& step) {
  const auto& comparison = static_cast<const TNimbraExprNodeComparison&>(node);
  if (node.OperandCount() != 2 || comparison.PartialCompare || node.Kind < ekEqual ||
      node.Kind > ekLessOrEqual)
    return false;
  const bool fieldLeft =
      node.Operand(0).NodeClass() == ncField && node.Operand(1).NodeClass() == ncConst;
  const bool fieldRight =
      node.Operand(1).NodeClass() == ncField && node.Operand(0).NodeClass() == ncConst;
  if (!fieldLeft && !fieldRight) return false;
  auto& field = static_cast<TNimbraExprNodeField&>(node.Operand(fieldLeft ? 0 : 1));
  const TNimbraExprNode& constant = node.Operand(fieldLeft ? 1 : 0);
  // An unbound field (no cursor) is left to the tree, which refuses to read it.
  if (constant.Value.IsNull() || field.NullBit < 0 || field.RecordBuffer == nullptr ||
      IsBLOBDataType(field.DataType))
    return false;
  step.Kind = TStepKind::skCompare;
  step.NullBit = field.NullBit;
  step.Offset = field.Offset;
  step.DataSize = field.DataSize;
  step.FieldType = field.DataType;
  step.ConstData = constant.Value.Data();
  step.ConstType = constant.Value.DataType();
  step.Operator = node.Kind;
  step.FieldLeft = fieldLeft;
  step.CaseInsensitive = comparison.CaseInsensitive;
  if (step.FieldType == dtInt32 && step.ConstType == dtInt32) {
    step.Kind = TStepKind::skCompareInt32;
    step.ConstInt32 = Load<int32_t>(step.ConstData);
  }
  // The answer for a null field is the node's own, asked once over a record whose only content
  // is that field's null bit.
  std::vector<uint8_t> nullRecord(
      static_cast<size_t>(std::max(field.Offset + field.DataSize, field.NullBit / 8 + 1)), 0);
  SetNull(true, field.NullBit, nullRecord.data());
  const uint8_t* bound = field.RecordBuffer;
  field.SetRecordBuffer(nullRecord.data());
  try {
    step.NullAnswer = static_cast<int8_t>(TruthOf(node.Evaluate()) ? 1 : 0);
  } catch (...) {
    field.SetRecordBuffer(bound);
    return false;
  }
  field.SetRecordBuffer(bound);
  return true;
}

bool TNimbraExprProgram::CompileLike(TNimbraExprNode& node, TStep& step) {
  if (node.OperandCount() != 2 || node.Operand(0).NodeClass() != ncField ||
      node.Operand(1).NodeClass() != ncConst)
    return false;
  const auto& field = static_cast<const TNimbraExprNodeField&>(node.Operand(0));
  const TNimbraVariant& pattern = node.Operand(1).Value;
  if (field.NullBit < 0 || !IsSingleByteText(field.DataType) || pattern.IsNull() ||
      !IsSingleByteText(pattern.DataType()))
    return false;
  const char* data = static_cast<const char*>(pattern.Data());
  const std::string text(data, strnlen(data, static_cast<size_t>(pattern.DataSize())));
  step.NullBit = field.NullBit;
  step.Offset = field.Offset;
  step.DataSize = field.DataSize;
  step.FieldType = field.DataType;
  step.Negated = node.Kind == ekNotLike;
  if (IsLikePrefixPattern(text)) {
    step.Kind = TStepKind::skLikePrefix;
    step.Pattern = text.substr(0, text.size() - 1);
  } else {
    step.Kind = TStepKind::skLike;
    step.Pattern = text;
  }
  return true;
}

int32_t TNimbraExprProgram::FirstTrue(const uint8_t* first, int32_t count, int32_t stride) {
  TStep& root = FSteps[0];
  const uint8_t* record = first;
  if (root.Kind == TStepKind::skCompareInt32 && root.Operator == ekEqual) {
    // An integer field equal to a constant: the form of a locate on an integer field.
    const bool nullTrue = root.NullAnswer > 0;
    for (int32_t i = 0; i < count; ++i, record += stride)
      if (IsNull(root.NullBit, record) ? nullTrue
                                       : Load<int32_t>(record + root.Offset) == root.ConstInt32)
        return i;
    return count;
  }
  if (root.Kind == TStepKind::skCompare && root.Operator == ekEqual &&
      root.FieldType == root.ConstType && IsSingleByteText(root.FieldType)) {
    // A string field equal to a constant string: the form of a locate on a string field, asked
    // of the collation directly (`Run` would take the same comparison's short path). Most
    // records differ from the constant at a plain letter or digit, which the reject sees from
    // the bytes without a call; equality is symmetric, so the side of the field does not matter
    // to it.
    const bool nullTrue = root.NullAnswer > 0;
    const char* constant = static_cast<const char*>(root.ConstData);
    const TNimbraPlainAsciiReject reject(constant, root.CaseInsensitive);
    for (int32_t i = 0; i < count; ++i, record += stride) {
      if (IsNull(root.NullBit, record)) {
        if (nullTrue) return i;
        continue;
      }
      const char* text = reinterpret_cast<const char*>(record + root.Offset);
      if (reject.Unequal(text)) continue;
      const int answer = root.FieldLeft ? CompareStringsUTF8(text, constant, root.CaseInsensitive)
                                        : CompareStringsUTF8(constant, text, root.CaseInsensitive);
      if (answer == CollationEqual) return i;
      // A comparison that failed is left to the general path, which reports it.
      if (answer == CollationFailed && Run(root, record) > 0) return i;
    }
    return count;
  }
  for (int32_t i = 0; i < count; ++i, record += stride)
    if (Run(root, record) > 0) return i;
  return count;
}

int TNimbraExprProgram::Run(TStep& step, const uint8_t* record) {
  switch (step.Kind) {
    case TStepKind::skCompareInt32: {
      if (IsNull(step.NullBit, record)) return step.NullAnswer;
      const int32_t value = Load<int32_t>(record + step.Offset);
      const int sign = step.FieldLeft ? (value > step.ConstInt32) - (value < step.ConstInt32)
                                      : (step.ConstInt32 > value) - (step.ConstInt32 < value);
      return ComparisonHolds(step.Operator, sign) ? 1 : 0;
    }
    case TStepKind::skCompare: {
      if (IsNull(step.NullBit, record)) return step.NullAnswer;
      const uint8_t* value = record + step.Offset;
      const int sign = step.FieldLeft
                           ? CompareValueBuffersSign(value, step.FieldType, 0, step.ConstData,
                                                     step.ConstType, 0, step.CaseInsensitive)
                           : CompareValueBuffersSign(step.ConstData, step.ConstType, 0, value,
                                                     step.FieldType, 0, step.CaseInsensitive);
      return ComparisonHolds(step.Operator, sign) ? 1 : 0;
    }
    case TStepKind::skLikePrefix:
    case TStepKind::skLike: {
      if (IsNull(step.NullBit, record)) return -1;
      const std::string_view text = FieldText(record, step.Offset, step.DataSize);
      const bool match = step.Kind == TStepKind::skLikePrefix
                             ? LikePrefixMatchUTF8(text, step.Pattern)
                             : LikeMatchUTF8(text, step.Pattern);
      return match != step.Negated ? 1 : 0;
    }
    case TStepKind::skIsNull:
      return IsNull(step.NullBit, record) ? 1 : 0;
    case TStepKind::skIsNotNull:
      return IsNull(step.NullBit, record) ? 0 : 1;
    case TStepKind::skAnd: {
      int truth = 1;
      for (const int32_t operand : step.Operands) {
        const int value = Run(FSteps[static_cast<size_t>(operand)], record);
        if (value < 0) {
          truth = -1;
        } else if (value == 0) {
          return 0;
        }
      }
      return truth;
    }
    case TStepKind::skOr: {
      int truth = 0;
      for (const int32_t operand : step.Operands) {
        const int value = Run(FSteps[static_cast<size_t>(operand)], record);
        if (value < 0) {
          truth = -1;
        } else if (value > 0) {
          return 1;
        }
      }
      return truth;
    }
    case TStepKind::skNot: {
      const int value = Run(FSteps[static_cast<size_t>(step.Operands[0])], record);
      return value < 0 ? -1 : 1 - value;
    }
    case TStepKind::skNode: {
      // Pointed at the record each time: another reader of the tree may have moved it.
      step.Node->SetRecordBuffer(record);
      const TNimbraVariant& value = step.Node->Evaluate();
      if (value.IsNull()) return -1;
      return TruthOf(value) ? 1 : 0;
    }
  }
  return -1;
}

}  // namespace nimbra
