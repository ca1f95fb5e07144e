// Filter and locate expressions: one expression tree, how it is built, and what the table data
// asks of it.
//
// `TNimbraExpression` owns the tree of nodes (NimbraExprNodes.h) of a cursor's filter or of a
// locate. It builds the tree either by parsing a filter text in the engine's expression language
// (`Parse`) or from field names and key values (`BuildLocateExpression`), and binds its field
// nodes to the cursor whose records it will read; a misspelled field therefore fails the build.
// The table data then points the tree at a record (`SetRecordBuffer`) and asks for its truth
// (`EvaluateBoolean`): true accepts the record, false and null reject it.
//
// The search takes the comparisons an index can answer out of the tree for the duration of one
// search (`ExtractIndexConditions`, driven by NimbraScanAnalysis.h) and puts them back afterwards
// (`RestoreComparison`).
//
// Bad input: a malformed text raises the lexer's or the parser's error with the line and column
// of the offending token and leaves the expression without a tree. Nesting deeper than
// `MaxParseDepth` (30390), a tree higher than `MaxExpressionHeight` (30391) and a text whose
// parse would take more than a bounded number of steps per token (30392) are refused, so no text
// can overflow the stack or make the parser run unbounded.
//
// Thread-safety: an expression belongs to one cursor and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/NimbraExprNodes.h"

namespace nimbra {

class TNimbraCursor;
class TNimbraExprProgram;
class TNimbraIndexDefs;
class TNimbraLocatePlan;
class TNimbraScanSearchConditionArray;
struct TNimbraMovedComparison;
class TNimbraScanWorkList;

// The deepest nesting of parentheses, negations and function arguments the parser follows.
constexpr int32_t MaxParseDepth = 200;

class TNimbraExpression {
 public:
  TNimbraExpression();
  ~TNimbraExpression();
  TNimbraExpression(const TNimbraExpression&) = delete;
  TNimbraExpression& operator=(const TNimbraExpression&) = delete;

  // Frees the tree.
  void Clear();
  // Parses the first command of `text` (up to the first `;`) into the tree, binding field nodes
  // to `cursor` when one is given. Tokens after a complete expression are ignored. Raises 30119
  // "Blank SQL command" for a text without tokens, the lexer's and the parser's errors, 30115
  // for an unknown field, and what `RefuseBLOBValues` raises for a tree that reads a BLOB
  // field's value; after a failure the expression has no tree.
  void Parse(TNimbraCursor* cursor, std::string_view text, bool partialCompare,
             bool caseInsensitive);
  // Builds `field1 = value1 AND field2 = value2 ...` for a locate: `fieldNames` separated by
  // `;`, one key value per name (else 30112). Comparisons are not raw, so a null key value finds
  // records whose field is null; with `partialKey` strings compare over their common prefix. A
  // BLOB field takes only a null key value (`RefuseBLOBValues`).
  void BuildLocateExpression(TNimbraCursor* cursor, std::string_view fieldNames,
                             const std::vector<TNimbraVariant>& keyValues, bool partialKey,
                             bool caseInsensitive);
  // Gives the comparisons of the tree `BuildLocateExpression` made new key values, one per field
  // name (else 30112), so that a locate repeated on the same fields reuses its bound tree; the
  // comparisons are back in their built order, as a new build would have them. Returns false,
  // changing nothing, when the expression holds no locate tree to reuse. Key values refused by
  // `RefuseBLOBValues` raise and leave the expression without a tree.
  bool SetLocateValues(const std::vector<TNimbraVariant>& keyValues);

  bool IsEmpty() const { return FRoot == nullptr; }
  // Points the tree at a record buffer of the bound cursor's layout, then prepares it.
  void SetRecordBuffer(const uint8_t* buffer);
  // The root's value for the current record; none without a tree. A null result becomes false
  // unless `keepNull`.
  const TNimbraVariant* GetValue(bool keepNull);
  // The truth of the tree for the current record (null counts as false); raises 30110 "Value is
  // Null" without a tree.
  bool EvaluateBoolean();
  // `SetRecordBuffer(record)` then `EvaluateBoolean()`, for a scan that asks of many records: the
  // first call readies the tree once (NimbraExprProgram.h), later calls read the record in place.
  // Any change of the tree drops what was readied.
  bool EvaluateRecord(const uint8_t* record);

  // Moves the comparisons that an index of `indexDefs` can answer out of the tree: for each, a
  // key condition on that index is appended to `conditions` and an entry to `workList`, which
  // owns the key buffer and the comparison until `RestoreComparison` puts it back (see
  // NimbraScanAnalysis.h).
  void ExtractIndexConditions(const TNimbraIndexDefs& indexDefs,
                              TNimbraScanSearchConditionArray& conditions,
                              TNimbraScanWorkList& workList);
  // For a tree `BuildLocateExpression` made, as it stands: the index conditions its comparisons
  // give on `indexDefs` (as `ExtractIndexConditions` would derive them), written into the plan
  // the expression keeps, with their keys in the plan's buffers; the tree stays whole. Null for
  // any other tree, which the search then analyses by `ExtractIndexConditions`.
  TNimbraLocatePlan* PlanLocate(const TNimbraIndexDefs& indexDefs);
  // Puts a comparison taken out by `ExtractIndexConditions` back: appended to the root's operands
  // when there is a root, else it becomes the root.
  void RestoreComparison(std::unique_ptr<TNimbraExprNode> comparison);

  TNimbraExprNode* Root() const { return FRoot.get(); }
  TNimbraCursor* Cursor() const { return FCursor; }

  // Copied into every comparison node the parser makes (`RawCompare` false in locate
  // expressions).
  bool CaseInsensitive = true;
  bool PartialCompare = false;
  bool RawCompare = true;

 private:
  std::unique_ptr<TNimbraExprNode> FRoot;
  TNimbraCursor* FCursor = nullptr;
  // The tree readied for scans; null until the first `EvaluateRecord` after a change.
  std::unique_ptr<TNimbraExprProgram> FProgram;
  // The comparisons of a locate tree and their constants, in the order of the field names; empty
  // for a parsed tree.
  std::vector<TNimbraExprNode*> FLocateComparisons;
  std::vector<TNimbraExprNodeConst*> FLocateConstants;
  // The buffers and last conditions of `PlanLocate`; null until its first search.
  std::unique_ptr<TNimbraLocatePlan> FLocatePlan;
};

// A readable one-line form of a tree, for tests and diagnostics: operators and functions as
// `NAME(operand, ...)`, fields by name (`T.Name` with a qualifier), string constants quoted,
// NULL, TRUE and FALSE as words, partial comparisons marked `*`.
std::string DescribeExpression(const TNimbraExprNode* node);

}  // namespace nimbra
