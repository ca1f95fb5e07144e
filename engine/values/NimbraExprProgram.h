// A filter or locate expression readied for a scan: the tree flattened once into steps that read
// a record in place.
//
// The tree's nodes (NimbraExprNodes.h) evaluate through variants and virtual calls, and are
// pointed at each record before they read it. A scan asks the same question of many records, so
// `TNimbraExprProgram` turns the parts that dominate filters and locates into steps that take the
// record as an argument: a field compared with a constant, a single-byte string field LIKE a
// constant pattern, a field IS [NOT] NULL, and AND, OR and NOT over them. Every other subtree is
// kept as a step that points the subtree at the record and evaluates it as the tree would.
//
// Each step answers exactly what its subtree would: comparisons go through the engine's one
// order (`CompareValueBuffersSign`) with the same operands, a null field gives the answer the
// comparison node gives for a null (asked of the node itself when the program is built), and the
// three-valued logic is the tree's.
//
// Requires: the tree stays unchanged and bound to the same layout while the program is used; the
// owning expression drops its program whenever its tree changes.
//
// Thread-safety: one scan at a time (the owning expression's cursor).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraExprNodes.h"

namespace nimbra {

class TNimbraExprProgram {
 public:
  // Flattens `root`, which must be prepared and bound.
  explicit TNimbraExprProgram(TNimbraExprNode& root);
  TNimbraExprProgram(const TNimbraExprProgram&) = delete;
  TNimbraExprProgram& operator=(const TNimbraExprProgram&) = delete;

  // The truth of the expression for `record` (a record buffer of the bound layout): 1 true,
  // 0 false, -1 null.
  int Evaluate(const uint8_t* record) { return Run(FSteps[0], record); }
  // The first of `count` records (record buffers of the bound layout, `stride` bytes apart from
  // `first` on) for which the expression is true, or `count` when it is true for none: what
  // `Evaluate` answers record by record, with the common form of a locate tested in a loop of its
  // own.
  int32_t FirstTrue(const uint8_t* first, int32_t count, int32_t stride);

 private:
  enum class TStepKind : uint8_t {
    skCompareInt32,  // an Int32 field with an Int32 constant
    skCompare,       // a field with a constant of any ordered type
    skLikePrefix,    // a single-byte string field LIKE 'literal%'
    skLike,          // a single-byte string field LIKE any other constant pattern
    skIsNull,
    skIsNotNull,
    skAnd,
    skOr,
    skNot,
    skNode,  // any other subtree, evaluated by the tree
  };

  struct TStep {
    TStepKind Kind = TStepKind::skNode;
    // Field steps: where the field lies in the record.
    int32_t NullBit = 0;
    int32_t Offset = 0;
    int32_t DataSize = 0;
    TNimbraDataType FieldType = dtUnknown;
    // Comparisons: the constant, the operator as seen from the field, the answer for a null
    // field.
    const void* ConstData = nullptr;
    TNimbraDataType ConstType = dtUnknown;
    int32_t ConstInt32 = 0;
    TNimbraExprKind Operator = ekEqual;
    bool FieldLeft = true;
    bool CaseInsensitive = true;
    int8_t NullAnswer = 0;
    // LIKE: the pattern (without its final `%` for the prefix form) and NOT LIKE.
    std::string Pattern;
    bool Negated = false;
    // AND, OR, NOT: operand steps.
    std::vector<int32_t> Operands;
    // skNode: the subtree.
    TNimbraExprNode* Node = nullptr;
  };

  int32_t Compile(TNimbraExprNode& node);
  bool CompileComparison(TNimbraExprNode& node, TStep& step);
  bool CompileLike(TNimbraExprNode& node, TStep& step);
  int Run(TStep& step, const uint8_t* record);

  std::vector<TStep> FSteps;
};

}  // namespace nimbra
