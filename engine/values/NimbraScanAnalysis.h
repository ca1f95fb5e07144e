// Scan-condition analysis: turning the comparisons of filter expressions into index conditions.
//
// Before a search, `AnalyzeExpressions` lets every expression condition of a condition list take
// out the comparisons an index can answer (`field op constant` on the first column of an index);
// each becomes a key condition on that index (`SearchMode` 1 to 5, a key buffer holding the
// constant in the field, `KeyFieldCount` 1, the comparison as its `Expression`). The search then
// merges and weighs those conditions; an expression left empty needs no evaluation per record.
// Afterwards `FreeWorkList` puts every comparison back into its expression and releases the key
// buffers, so that the cursor's filter is unchanged. A work list that is destroyed without
// `FreeWorkList` (a search that raised) restores its entries quietly in its destructor.
//
// A comparison that a null field would satisfy in the index's order but not in the expression
// (with raw comparison, `field < c` and `field <= c` are false for a null field, while nulls sort
// first in every index) stays in its expression as well, so that it is still evaluated per
// record; the key condition only narrows the scan.
//
// A locate repeats one tree with new key values, so it does not take comparisons out: its
// expression works out the index conditions of each search into a `TNimbraLocatePlan` it keeps
// (`TNimbraExpression::PlanLocate`), and the plan keeps the buffers of one search for the next.
//
// Thread-safety: used under the table lock of the search, by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/NimbraRecordManager.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraTypes.h"

namespace nimbra {

class TNimbraExprNode;
class TNimbraExpression;
class TNimbraIndexDefs;
class TNimbraScanSearchConditionArray;

// One comparison taken out of an expression for a search.
struct TNimbraMovedComparison {
  // The key buffer the key condition points at.
  TNimbraBlockPtr<uint8_t> KeyBuffer;
  // The comparison the key condition came from.
  TNimbraExprNode* Comparison = nullptr;
  // Owns the comparison while it is out of its expression; empty when it stayed in the tree.
  std::unique_ptr<TNimbraExprNode> Detached;
  // The expression to put it back into.
  TNimbraExpression* Expression = nullptr;
};

class TNimbraScanWorkList {
 public:
  TNimbraScanWorkList();
  // Restores what is still moved, without raising.
  ~TNimbraScanWorkList();
  TNimbraScanWorkList(const TNimbraScanWorkList&) = delete;
  TNimbraScanWorkList& operator=(const TNimbraScanWorkList&) = delete;

  std::vector<TNimbraMovedComparison> Entries;
};

// The index conditions of one search of a locate tree and the buffers a search needs, kept by the
// locate's expression so that a repeated locate allocates nothing. Only storage outlives a
// search: the conditions are worked out again for each one from the index definitions of the
// moment and the key values of the tree, so no change of indexes, fields or cursor leaves a stale
// plan behind. Owned by one expression; used under the table lock of the search.
class TNimbraLocatePlan {
 public:
  TNimbraLocatePlan();
  ~TNimbraLocatePlan();
  TNimbraLocatePlan(const TNimbraLocatePlan&) = delete;
  TNimbraLocatePlan& operator=(const TNimbraLocatePlan&) = delete;

  // The index conditions of this search (each `Expression` is the comparison it serves), in the
  // order of the tree's comparisons.
  std::vector<TNimbraScanSearchCondition> Conditions;
  // Whether the tree is a single comparison that the one condition serves: nothing else of the
  // tree is left to judge a candidate by.
  bool WholeTree = false;
  // The candidates of the search, kept for their capacity.
  std::vector<TNimbraRecordID> Candidates;

  // Key buffer `i` of `size` bytes: zeroed when it is first made (or made again for another
  // size); afterwards it keeps what the last search wrote into it.
  uint8_t* KeyBuffer(size_t i, int32_t size);
  // Scratch records of `size` bytes, kept like the key buffers.
  uint8_t* Record(int32_t size) { return Kept(FRecord, FRecordSize, size); }
  uint8_t* BestRecord(int32_t size) { return Kept(FBestRecord, FBestRecordSize, size); }

 private:
  static uint8_t* Kept(TNimbraBlockPtr<uint8_t>& block, int32_t& blockSize, int32_t size);

  std::vector<TNimbraBlockPtr<uint8_t>> FKeyBuffers;
  std::vector<int32_t> FKeyBufferSizes;
  TNimbraBlockPtr<uint8_t> FRecord;
  int32_t FRecordSize = 0;
  TNimbraBlockPtr<uint8_t> FBestRecord;
  int32_t FBestRecordSize = 0;
};

// For every condition of `conditions` (as it stands on entry) that carries an expression (a
// `TNimbraExpression`), derives index conditions on `indexDefs` from it and appends them to
// `conditions`, recording the moved comparisons in `workList`.
void AnalyzeExpressions(TNimbraScanSearchConditionArray& conditions,
                        const TNimbraIndexDefs& indexDefs, TNimbraScanWorkList& workList);

// Puts every moved comparison of `workList` back into its expression and releases the key
// buffers, leaving the list empty. An entry without its key buffer raises 20060, without its
// comparison 20061, without its expression 20062 "Pointer is nil"; the entries before it are
// restored, it and the ones after it stay in the list.
void FreeWorkList(TNimbraScanWorkList& workList);

}  // namespace nimbra
