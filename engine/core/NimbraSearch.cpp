// The table data's search: the record bitmap of a filtered, ranged or distinct cursor, navigation
// within it, locate and key search.
//
// Plan. A filter expression first gives up the comparisons an index can answer
// (`AnalyzeExpressions`); a locate's tree names them in place instead and keeps its buffers for
// the next locate (`TNimbraExpression::PlanLocate`). For each index those comparisons name, the
// tightest lower and upper bound make one index plan whose size the index estimates
// (`EstimateCount`); the smallest plan wins when it promises to read well under the whole table,
// else the search reads every record. An index plan only chooses the candidates: once the
// comparisons are back in their expression, each candidate is judged by the whole expression, so
// the plan never changes which records match. The one exception is a plan the index decides alone
// (an equality on an integer or string field that is all there is of the expression): its
// candidates are the matches, and are not read to be judged.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/storage/NimbraKeyPath.h"
#include "engine/values/NimbraExprNodes.h"
#include "engine/values/NimbraExprProgram.h"
#include "engine/values/NimbraExpressions.h"
#include "engine/values/NimbraScanAnalysis.h"

namespace nimbra {

namespace {

// An index plan reads at most this share of the table, else a physical scan is cheaper.
constexpr int64_t IndexPlanDivisor = 4;

// Points the cursor's record buffer and position at a record of the search for the time of one
// check (a filter callback reads the cursor), and puts them back afterwards.
class TCursorProbe {
 public:
  TCursorProbe(TNimbraCursor& cursor, uint8_t* buffer)
      : FCursor(cursor), FBuffer(cursor.RecordBuffer), FPosition(cursor.SavePosition()) {
    cursor.RecordBuffer = buffer;
  }
  ~TCursorProbe() {
    FCursor.RecordBuffer = FBuffer;
    FCursor.RestorePosition(FPosition);
  }
  TCursorProbe(const TCursorProbe&) = delete;
  TCursorProbe& operator=(const TCursorProbe&) = delete;

  void SetRecord(const TNimbraRecordID& recordID) {
    FCursor.RecordID = recordID;
    FCursor.BeforeFirst = false;
    FCursor.AfterLast = false;
  }

 private:
  TNimbraCursor& FCursor;
  uint8_t* FBuffer;
  TNimbraCursorPosition FPosition;
};

// The bounds of a cursor's range as conditions on its index; null for an open side. The range is
// in the index's own key order, as `RecordInRange` reads it.
struct TRangeConditions {
  TNimbraScanSearchCondition Lower;
  TNimbraScanSearchCondition Upper;
  const TNimbraScanSearchCondition* LowerBound = nullptr;
  const TNimbraScanSearchCondition* UpperBound = nullptr;

  explicit TRangeConditions(const TNimbraCursor& cursor) {
    if (!cursor.HasRange() || !cursor.HasIndex()) return;
    if (cursor.RangeStart) {
      Lower.SearchMode = cursor.RangeStartExclusive ? ssmAbove : ssmAboveOrEqual;
      Lower.KeyBuffer = cursor.RangeStart.get();
      Lower.KeyFieldCount = cursor.RangeStartFieldCount;
      Lower.IndexID = cursor.IndexID;
      LowerBound = &Lower;
    }
    if (cursor.RangeEnd) {
      Upper.SearchMode = cursor.RangeEndExclusive ? ssmBelow : ssmBelowOrEqual;
      Upper.KeyBuffer = cursor.RangeEnd.get();
      Upper.KeyFieldCount = cursor.RangeEndFieldCount;
      Upper.IndexID = cursor.IndexID;
      UpperBound = &Upper;
    }
  }
  bool Bounded() const { return LowerBound != nullptr || UpperBound != nullptr; }
  // Where a scan in the direction starts and where it stops; with one side open, that side's
  // bound is the other one (the index then finds the open end itself).
  const TNimbraScanSearchCondition* Start(bool forward) const {
    const TNimbraScanSearchCondition* start = forward ? LowerBound : UpperBound;
    return start != nullptr ? start : (forward ? UpperBound : LowerBound);
  }
  const TNimbraScanSearchCondition* Stop(bool forward) const {
    const TNimbraScanSearchCondition* stop = forward ? UpperBound : LowerBound;
    return stop != nullptr ? stop : (forward ? LowerBound : UpperBound);
  }
};

// Steps through `index` between the conditions until `accept` takes a record ID, and ends the
// scan on every path. With `first` the walk starts at the conditions' start, otherwise after the
// entry of `recordBuffer` (and `recordID`). True, with `recordID` set, when a record was taken.
template <typename Accept>
bool ScanUntil(TNimbraIndex& index, bool first, bool forward, const uint8_t* recordBuffer,
               const TNimbraScanSearchCondition* stop, const TNimbraScanSearchCondition* start,
               TNimbraRecordID& recordID, Accept&& accept) {
  std::unique_ptr<TNimbraIndexScan> scan = index.BeginScan();
  bool taken = false;
  try {
    while (index.ScanStep(first, forward, scan.get(), recordID, recordBuffer, stop, start)) {
      first = false;
      if (accept(recordID)) {
        taken = true;
        break;
      }
    }
  } catch (...) {
    index.EndScan(scan);
    throw;
  }
  index.EndScan(scan);
  return taken;
}

// The records of `index` between the bounds, in index order. Stops and returns false once there
// are more than `limit` of them.
bool ScanCandidates(TNimbraIndex& index, const TNimbraScanSearchCondition* start,
                    const TNimbraScanSearchCondition* stop,
                    std::vector<TNimbraRecordID>& candidates,
                    int64_t limit = std::numeric_limits<int64_t>::max()) {
  // An equality's records are one run of equal keys, which a B-tree reads off its leaves without
  // the state of a general scan.
  if (start != nullptr && start == stop && start->SearchMode == ssmEqual &&
      start->KeyBuffer != nullptr)
    return index.CollectEqualRun(*start, candidates, limit);
  TNimbraRecordID recordID;
  const bool overLimit =
      ScanUntil(index, true, true, nullptr, stop, start, recordID, [&](const TNimbraRecordID& id) {
        if (static_cast<int64_t>(candidates.size()) >= limit) return true;
        candidates.push_back(id);
        return false;
      });
  return !overLimit;
}

// The cursor's range and filter expressions for a record read in place; the filter callback,
// which reads the cursor's own buffer, is asked separately. `rangeIndex` is the cursor's index
// when it has a range, else null.
bool RecordPasses(TNimbraCursor& cursor, TNimbraIndex* rangeIndex, const uint8_t* record) {
  if (rangeIndex != nullptr) {
    if (cursor.RangeStart) {
      const int c =
          rangeIndex->CompareKeys(record, cursor.RangeStart.get(), cursor.RangeStartFieldCount);
      if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor.RangeEnd) {
      const int c =
          rangeIndex->CompareKeys(record, cursor.RangeEnd.get(), cursor.RangeEndFieldCount);
      if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
    }
  }
  for (TNimbraExpression* filter : {cursor.Filter.get(), cursor.SecondFilter.get()})
    if (filter != nullptr && !filter->IsEmpty() && !filter->EvaluateRecord(record)) return false;
  return true;
}

// Whether an index search on `condition` alone answers the comparison it came from, so that its
// candidates need not be read to be judged: an equality of an integer or single-byte string field
// with a constant of the field's own type. The index compares its key (the constant, stored in
// the field whole) with the field through the same comparison as the expression, with the same
// case option (the analysis takes a string comparison only to an index of its case option).
// Floating values and other types are always judged by the expression.
bool IndexDecidesComparison(const TNimbraScanSearchCondition& condition) {
  if (condition.SearchMode != ssmEqual || condition.KeyFieldCount != 1 ||
      condition.Expression == nullptr)
    return false;
  const auto& node = *static_cast<const TNimbraExprNode*>(condition.Expression);
  if (node.NodeClass() != ncComparison || node.Kind != ekEqual || node.OperandCount() != 2 ||
      static_cast<const TNimbraExprNodeComparison&>(node).PartialCompare)
    return false;
  const bool fieldLeft = node.Operand(0).NodeClass() == ncField;
  const TNimbraExprNode& field = node.Operand(fieldLeft ? 0 : 1);
  const TNimbraExprNode& constant = node.Operand(fieldLeft ? 1 : 0);
  if (field.NodeClass() != ncField || constant.NodeClass() != ncConst) return false;
  const TNimbraDataType type = static_cast<const TNimbraExprNodeField&>(field).DataType;
  const bool decidable = type == dtInt8 || type == dtInt16 || type == dtInt32 || type == dtInt64 ||
                         type == dtUInt8 || type == dtUInt16 || type == dtUInt32 ||
                         type == dtString;
  return decidable && !constant.Value.IsNull() && constant.Value.DataType() == type;
}

// Whether every candidate of a plan on `conditions` satisfies the whole of the expression they
// came from: `nothingLeft` (the expression has nothing left to judge a candidate by), and its
// one index condition is a comparison the index decides.
bool PlanDecidesExpression(bool nothingLeft,
                           std::span<const TNimbraScanSearchCondition> conditions) {
  if (!nothingLeft) return false;
  const TNimbraScanSearchCondition* only = nullptr;
  for (const TNimbraScanSearchCondition& condition : conditions) {
    if (condition.SearchMode == ssmNone) continue;
    if (only != nullptr) return false;
    only = &condition;
  }
  return only != nullptr && IndexDecidesComparison(*only);
}

// One index's bounds among the conditions of a search: the tightest lower and upper bound.
struct TIndexPlan {
  int32_t IndexID = -1;
  const TNimbraScanSearchCondition* Lower = nullptr;
  const TNimbraScanSearchCondition* Upper = nullptr;

  const TNimbraScanSearchCondition* Start() const { return Lower != nullptr ? Lower : Upper; }
  const TNimbraScanSearchCondition* Stop() const { return Upper != nullptr ? Upper : Lower; }
};

// The plan of `index`, the index of `conditions[first]`, over all the conditions on that index,
// in order.
TIndexPlan PlanOfIndex(TNimbraIndex& index, std::span<const TNimbraScanSearchCondition> conditions,
                       size_t first) {
  TIndexPlan plan;
  plan.IndexID = conditions[first].IndexID;
  for (size_t i = first; i < conditions.size(); ++i) {
    const TNimbraScanSearchCondition& condition = conditions[i];
    if (condition.SearchMode == ssmNone || condition.IndexID != plan.IndexID) continue;
    const int direction = index.ConditionDirection(condition);
    // An equality bounds both sides and is the tightest condition there is.
    if (direction == 0) {
      plan.Lower = &condition;
      plan.Upper = &condition;
    } else if (direction < 0 && (plan.Lower == nullptr || plan.Lower->SearchMode != ssmEqual)) {
      plan.Lower = &condition;
    } else if (direction > 0 && (plan.Upper == nullptr || plan.Upper->SearchMode != ssmEqual)) {
      plan.Upper = &condition;
    }
  }
  return plan;
}

// The candidate records of the best index plan of `conditions`, in that index's order; false when
// no index plan pays. Each index the conditions name makes one plan, in the order the conditions
// first name them. With `countByReading`, a single plan's candidates are read up to the share a
// plan may read rather than counted by an estimate first: a locate's equality usually names a few
// records, which one index search finds. `planIndexID` tells the index whose order the
// candidates come in.
bool PlanCandidates(TNimbraBaseIndexManager& indexManager,
                    std::span<const TNimbraScanSearchCondition> conditions, int64_t total,
                    std::vector<TNimbraRecordID>& candidates, bool countByReading,
                    int32_t& planIndexID) {
  auto opensPlan = [&](size_t i) {
    if (conditions[i].SearchMode == ssmNone || conditions[i].IndexID == -1) return false;
    for (size_t j = 0; j < i; ++j)
      if (conditions[j].SearchMode != ssmNone && conditions[j].IndexID == conditions[i].IndexID)
        return false;
    return true;
  };
  size_t planCount = 0;
  size_t firstPlan = 0;
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (!opensPlan(i)) continue;
    if (planCount++ == 0) firstPlan = i;
  }
  if (planCount == 0) return false;
  if (countByReading && planCount == 1) {
    TNimbraIndex& index = *indexManager.GetIndex(conditions[firstPlan].IndexID);
    const TIndexPlan plan = PlanOfIndex(index, conditions, firstPlan);
    const bool pays =
        ScanCandidates(index, plan.Start(), plan.Stop(), candidates, total / IndexPlanDivisor);
    if (!pays) candidates.clear();
    planIndexID = plan.IndexID;
    return pays;
  }
  std::optional<TIndexPlan> best;
  int64_t bestCount = total / IndexPlanDivisor;
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (!opensPlan(i)) continue;
    TNimbraIndex& index = *indexManager.GetIndex(conditions[i].IndexID);
    const TIndexPlan plan = PlanOfIndex(index, conditions, i);
    const int64_t count = index.EstimateCount(plan.Lower, plan.Upper, total);
    if (count <= bestCount) {
      best = plan;
      bestCount = count;
    }
  }
  if (!best) return false;
  ScanCandidates(*indexManager.GetIndex(best->IndexID), best->Start(), best->Stop(), candidates);
  planIndexID = best->IndexID;
  return true;
}

// The candidate records of an index plan for `expression`, in the index's order; false when no
// index plan pays. `expression` is analysed and restored before returning. `countByReading` and
// `planIndexID` as for `PlanCandidates`; `decided`, when given, tells whether every candidate
// satisfies the expression (`PlanDecidesExpression`).
bool IndexCandidates(TNimbraBaseIndexManager& indexManager, TNimbraExpression& expression,
                     int64_t total, std::vector<TNimbraRecordID>& candidates,
                     bool countByReading = false, bool* decided = nullptr,
                     int32_t* planIndexID = nullptr) {
  if (decided != nullptr) *decided = false;
  if (expression.IsEmpty() || indexManager.IndexDefs().GetCount() == 0) return false;
  TNimbraScanSearchConditionArray analysed;
  analysed.AddExpression(&expression);
  TNimbraScanWorkList workList;
  AnalyzeExpressions(analysed, indexManager.IndexDefs(), workList);
  std::vector<TNimbraScanSearchCondition> conditions;
  for (int32_t i = 0; i < analysed.Count(); ++i) conditions.push_back(analysed.Items(i));
  int32_t indexID = -1;
  const bool pays =
      PlanCandidates(indexManager, conditions, total, candidates, countByReading, indexID);
  if (pays && decided != nullptr)
    *decided = PlanDecidesExpression(expression.IsEmpty(), conditions);
  if (pays && planIndexID != nullptr) *planIndexID = indexID;
  FreeWorkList(workList);
  return pays;
}

// Whether the entry of record `a` comes before that of record `b` in `index`, whose keys are equal.
bool EntryBefore(TNimbraIndex& index, const TNimbraRecordID& a, const uint8_t* recordA,
                 const TNimbraRecordID& b, const uint8_t* recordB) {
  std::unique_ptr<TNimbraKeyPath> pathA = index.NewKeyPath();
  std::unique_ptr<TNimbraKeyPath> pathB = index.NewKeyPath();
  const bool found = index.FindRecordPath(a, recordA, pathA.get()) &&
                     index.FindRecordPath(b, recordB, pathB.get());
  const bool before = found && index.CompareKeyPaths(pathA.get(), pathB.get()) < 0;
  index.FreeKeyPath(pathA);
  index.FreeKeyPath(pathB);
  return before;
}

// The first record of the cursor (its bitmap, when it has one) in physical order for which
// `expression` holds; false when there is none.
bool FirstInPhysicalOrder(TNimbraBaseRecordManager& recordManager, TNimbraCursor& cursor,
                          TNimbraExpression& expression, uint8_t* scratch, TNimbraRecordID& found) {
  // The stored records are lent a run at a time and the expression is asked of them in a
  // compiled form of its own, so that no record costs a virtual call or a copy.
  std::unique_ptr<TNimbraExprProgram> program;
  if (!expression.IsEmpty()) {
    expression.SetRecordBuffer(scratch);
    program = std::make_unique<TNimbraExprProgram>(*expression.Root());
  }
  TNimbraRecordBitmap* bitmap = cursor.NeedsBitmap() ? cursor.Bitmap.get() : nullptr;
  // Finding where a run ends reads its free-slot bits, so a run is kept short enough that a match
  // near its start does not pay for a long one.
  constexpr int32_t MaxRun = 1024;
  TNimbraRecordRun run;
  TNimbraRecordRequest request;
  request.GetRecordMode = grmNext;
  request.RecordBuffer = scratch;
  request.BeforeFirst = true;
  while (recordManager.ReadRecordRun(request, run, MaxRun)) {
    int32_t hit = run.Count;
    if (bitmap != nullptr) {
      for (int32_t i = 0; i < run.Count && hit == run.Count; ++i)
        if (bitmap->Contains(run.RecordID(i)) && (!program || program->Evaluate(run.Record(i)) > 0))
          hit = i;
    } else {
      hit = program ? program->FirstTrue(run.First, run.Count, run.Stride) : 0;
    }
    if (hit < run.Count) {
      found = run.RecordID(hit);
      return true;
    }
    request.BeforeFirst = false;
    request.AfterLast = false;
  }
  return false;
}

}  // namespace

// --- Acceptance and the bitmap ------------------------------------------------------------------

bool TNimbraTableData::RecordInRange(TNimbraCursor& cursor) {
  if (!cursor.HasRange()) return true;
  std::lock_guard lock(TableLock());
  TNimbraIndex* index = FIndexManager->GetIndex(cursor.IndexID);
  if (cursor.RangeStart) {
    const int c = index->CompareKeys(cursor.RecordBuffer, cursor.RangeStart.get(),
                                     cursor.RangeStartFieldCount);
    if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEnd) {
    const int c =
        index->CompareKeys(cursor.RecordBuffer, cursor.RangeEnd.get(), cursor.RangeEndFieldCount);
    if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TNimbraTableData::RecordAccepted(TNimbraCursor& cursor) {
  if (!RecordInRange(cursor)) return false;
  for (TNimbraExpression* filter : {cursor.Filter.get(), cursor.SecondFilter.get()}) {
    if (filter == nullptr || filter->IsEmpty()) continue;
    if (!filter->EvaluateRecord(cursor.RecordBuffer)) return false;
  }
  return !cursor.FilterCallback || cursor.FilterCallback(cursor);
}

void TNimbraTableData::BuildBitmap(TNimbraCursor& cursor) {
  std::lock_guard lock(TableLock());
  if (!cursor.Bitmap) cursor.Bitmap = std::make_unique<TNimbraRecordBitmap>(this);
  TNimbraRecordBitmap& bitmap = *cursor.Bitmap;
  bitmap.SetActive(false);
  bitmap.SetSize(0);
  const int64_t total = GetRecordCount();
  TNimbraBlockPtr<uint8_t> scratch =
      NewZeroedBlock(std::max(cursor.RecordBufferSize, GetRecordSize()));
  TCursorProbe probe(cursor, scratch.get());
  // Records are judged where they are stored, unless a filter callback must read them through
  // the cursor's buffer.
  const bool inPlace = !cursor.FilterCallback;
  TNimbraIndex* rangeIndex = cursor.HasRange() ? FIndexManager->GetIndex(cursor.IndexID) : nullptr;
  const auto recordSize = static_cast<size_t>(GetRecordSize());
  auto judge = [&](const TNimbraRecordID& recordID, const uint8_t* record) {
    if (inPlace) {
      if (RecordPasses(cursor, rangeIndex, record)) bitmap.Include(recordID);
      return;
    }
    if (record != scratch.get()) std::memcpy(scratch.get(), record, recordSize);
    probe.SetRecord(recordID);
    if (RecordAccepted(cursor)) bitmap.Include(recordID);
  };
  std::vector<TNimbraRecordID> candidates;
  bool planned =
      cursor.Filter && IndexCandidates(*FIndexManager, *cursor.Filter, total, candidates);
  const TRangeConditions range(cursor);
  if (!planned && range.Bounded()) {
    // A narrow range reads its records through the cursor's index.
    TNimbraIndex& index = *FIndexManager->GetIndex(cursor.IndexID);
    if (index.EstimateCount(range.LowerBound, range.UpperBound, total) <=
        total / IndexPlanDivisor) {
      ScanCandidates(index, range.Start(true), range.Stop(true), candidates);
      planned = true;
    }
  }
  if (planned) {
    for (const TNimbraRecordID& recordID : candidates) {
      TNimbraRecordRequest request;
      request.RecordID = recordID;
      request.RecordBuffer = scratch.get();
      const uint8_t* record = FRecordManager->ReadRecordInPlace(request);
      if (record != nullptr) judge(recordID, record);
    }
  } else {
    TNimbraRecordRequest request;
    request.GetRecordMode = grmNext;
    request.RecordBuffer = scratch.get();
    request.BeforeFirst = true;
    for (;;) {
      const uint8_t* record = FRecordManager->ReadRecordInPlace(request);
      if (record == nullptr) break;
      judge(request.RecordID, record);
      request.BeforeFirst = false;
      request.AfterLast = false;
    }
  }
  if (cursor.HasDistinct() && cursor.HasIndex())
    FIndexManager->GetIndex(cursor.IndexID)->KeepDistinctKeys(&bitmap, cursor.DistinctFieldCount);
  bitmap.SetActive(true);
}

// --- Navigation within the bitmap ---------------------------------------------------------------

bool TNimbraTableData::Search(TNimbraCursor& cursor, TNimbraGetRecordMode mode) {
  std::lock_guard lock(TableLock());
  if (mode == grmCurrent) return !cursor.BeforeFirst && !cursor.AfterLast;
  if (!cursor.Bitmap || !cursor.Bitmap->Active()) BuildBitmap(cursor);
  TNimbraRecordBitmap& bitmap = *cursor.Bitmap;
  const bool forward = mode == grmNext;
  if (bitmap.GetCount() == 0) return false;

  if (!cursor.HasIndex()) {
    // Physical order of a filtered cursor is the order of the bitmap's slots.
    int64_t recNo;
    if (cursor.BeforeFirst) {
      recNo = forward ? 1 : 0;
    } else if (cursor.AfterLast) {
      recNo = forward ? bitmap.GetCount() + 1 : bitmap.GetCount();
    } else {
      const int64_t slot = RecordIDToSlot(cursor.RecordID);
      // The number of set records at or before the current one.
      const int64_t rank =
          slot < bitmap.GetSize() ? bitmap.GetRecNo(cursor.RecordID) : bitmap.GetCount();
      recNo = forward ? rank + 1 : (bitmap.Contains(cursor.RecordID) ? rank - 1 : rank);
    }
    if (recNo < 1 || recNo > bitmap.GetCount()) return false;
    TNimbraRecordID found;
    bitmap.GetRecordIDByRecNo(found, recNo);
    cursor.RecordID = found;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
    return true;
  }

  // Index order: step through the index, skipping the records the bitmap leaves out.
  TNimbraIndex& index = *FIndexManager->GetIndex(cursor.IndexID);
  TNimbraBlockPtr<uint8_t> scratch = NewZeroedBlock(GetRecordSize());
  const bool fromEnd = cursor.BeforeFirst || cursor.AfterLast;
  if (fromEnd && (cursor.BeforeFirst ? !forward : forward)) return false;
  TNimbraRecordID recordID = cursor.RecordID;
  if (!fromEnd) {
    TNimbraRecordRequest current;
    current.RecordID = recordID;
    current.RecordBuffer = scratch.get();
    FRecordManager->GetRecord(current);
    if (current.GetRecordResult != grrRecordRead) return false;
  }
  // A range bounds the walk: it starts at the range's first entry, not at the index's.
  const TRangeConditions range(cursor);
  if (!ScanUntil(index, fromEnd, forward, scratch.get(), range.Stop(forward), range.Start(forward),
                 recordID, [&](const TNimbraRecordID& id) { return bitmap.Contains(id); }))
    return false;
  cursor.RecordID = recordID;
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  return true;
}

// --- Locate -------------------------------------------------------------------------------------

bool TNimbraTableData::LocateRecord(TNimbraCursor& cursor, const TNimbraExpression& condition) {
  std::lock_guard lock(TableLock());
  const int64_t count = GetRecordCount();
  if (count == 0) return false;
  if (cursor.NeedsBitmap() && (!cursor.Bitmap || !cursor.Bitmap->Active())) BuildBitmap(cursor);
  auto& expression = const_cast<TNimbraExpression&>(condition);
  const int32_t recordSize = GetRecordSize();
  const int32_t scratchSize = std::max(cursor.RecordBufferSize, recordSize);
  // A locate tree keeps its buffers in its plan from one locate to the next and is planned without
  // taking its comparisons out; any other expression is analysed, and its buffers made, afresh.
  TNimbraLocatePlan* plan = FIndexManager->IndexDefs().GetCount() == 0
                                ? nullptr
                                : expression.PlanLocate(FIndexManager->IndexDefs());
  std::vector<TNimbraRecordID> ownCandidates;
  TNimbraBlockPtr<uint8_t> ownScratch;
  TNimbraBlockPtr<uint8_t> ownBestRecord;
  std::vector<TNimbraRecordID>& candidates = plan != nullptr ? plan->Candidates : ownCandidates;
  candidates.clear();
  uint8_t* scratch = nullptr;
  if (plan != nullptr) {
    scratch = plan->Record(scratchSize);
  } else {
    ownScratch = NewZeroedBlock(scratchSize);
    scratch = ownScratch.get();
  }
  // Candidates of an index plan that decides the whole condition match without being read.
  bool decided = false;
  auto matches = [&](const TNimbraRecordID& recordID, const uint8_t* record) {
    if (cursor.NeedsBitmap() && !cursor.Bitmap->Contains(recordID)) return false;
    return decided || expression.IsEmpty() || expression.EvaluateRecord(record);
  };

  bool have = false;
  TNimbraRecordID best;
  int32_t planIndexID = -1;
  bool planned = false;
  if (plan != nullptr) {
    planned = !plan->Conditions.empty() && PlanCandidates(*FIndexManager, plan->Conditions, count,
                                                          candidates, true, planIndexID);
    decided = planned && PlanDecidesExpression(plan->WholeTree, plan->Conditions);
  } else {
    planned = IndexCandidates(*FIndexManager, expression, count, candidates, true, &decided,
                              &planIndexID);
  }
  if (planned) {
    // The first match in the cursor's own order. Candidates are judged where they are stored;
    // only an index order keeps a copy of the best one to compare keys with. Candidates of the
    // cursor's own index come in its order already, so the first match is the answer.
    TNimbraIndex* order = cursor.HasIndex() ? FIndexManager->GetIndex(cursor.IndexID) : nullptr;
    const bool inOrder = order != nullptr && planIndexID == cursor.IndexID;
    uint8_t* bestRecord = nullptr;
    if (order != nullptr && !inOrder) {
      if (plan != nullptr) {
        bestRecord = plan->BestRecord(recordSize);
      } else {
        ownBestRecord = NewZeroedBlock(recordSize);
        bestRecord = ownBestRecord.get();
      }
    }
    // Candidates an index decides all match; in physical order only their record IDs choose the
    // first, so they are not read.
    const bool byIDOnly = decided && order == nullptr;
    for (const TNimbraRecordID& recordID : candidates) {
      if (byIDOnly) {
        if (cursor.NeedsBitmap() && !cursor.Bitmap->Contains(recordID)) continue;
        if (!have || FRecordManager->CompareRecordIDs(recordID, best) < 0) best = recordID;
        have = true;
        continue;
      }
      TNimbraRecordRequest request;
      request.RecordID = recordID;
      request.RecordBuffer = scratch;
      const uint8_t* record = FRecordManager->ReadRecordInPlace(request);
      if (record == nullptr || !matches(recordID, record)) continue;
      if (inOrder) {
        have = true;
        best = recordID;
        break;
      }
      bool better = !have;
      if (have && order != nullptr) {
        const int c = order->CompareKeys(record, bestRecord, 0);
        better = c < 0 || (c == 0 && EntryBefore(*order, recordID, record, best, bestRecord));
      } else if (have) {
        better = FRecordManager->CompareRecordIDs(recordID, best) < 0;
      }
      if (!better) continue;
      have = true;
      best = recordID;
      if (order != nullptr) std::memcpy(bestRecord, record, static_cast<size_t>(recordSize));
    }
  } else if (!cursor.HasIndex()) {
    have = FirstInPhysicalOrder(*FRecordManager, cursor, expression, scratch, best);
  } else {
    // Read in the cursor's order and stop at the first match.
    TNimbraRecordRequest request;
    request.GetRecordMode = grmNext;
    request.IndexID = cursor.IndexID;
    request.RecordBuffer = scratch;
    request.BeforeFirst = true;
    for (;;) {
      ReadRecord(request);
      if (request.GetRecordResult != grrRecordRead) break;
      if (matches(request.RecordID, scratch)) {
        have = true;
        best = request.RecordID;
        break;
      }
      request.BeforeFirst = false;
      request.AfterLast = false;
    }
  }
  if (!have) return false;
  cursor.RecordID = best;
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  TNimbraRecordRequest found;
  found.RecordID = best;
  found.RecordBuffer = cursor.RecordBuffer;
  if (cursor.RecordBuffer != nullptr) FRecordManager->GetRecord(found);
  return true;
}

// --- Key search ---------------------------------------------------------------------------------

bool TNimbraTableData::FindKey(TNimbraCursor& cursor, int32_t searchType) {
  std::lock_guard lock(TableLock());
  if (!cursor.HasIndex()) throw ENimbraException(20018, SIndexNotFound);
  if (!cursor.SearchKeyBuffer) throw ENimbraException(10015, SNilPointer);
  TNimbraIndex& index = *FIndexManager->GetIndex(cursor.IndexID);
  TNimbraScanSearchCondition condition;
  condition.SearchMode = searchType == 0 ? ssmEqual : ssmAboveOrEqual;
  condition.KeyBuffer = cursor.SearchKeyBuffer.get();
  condition.KeyFieldCount = cursor.SearchKeyFieldCount;
  condition.IndexID = cursor.IndexID;
  if (cursor.NeedsBitmap() && (!cursor.Bitmap || !cursor.Bitmap->Active())) BuildBitmap(cursor);
  TNimbraRecordID recordID;
  if (!ScanUntil(index, true, true, nullptr, searchType == 0 ? &condition : nullptr, &condition,
                 recordID, [&](const TNimbraRecordID& id) {
                   return !cursor.NeedsBitmap() || cursor.Bitmap->Contains(id);
                 }))
    return false;
  cursor.RecordID = recordID;
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  return true;
}

bool TNimbraTableData::IsDuplicateKey(int32_t indexID, const uint8_t* newRecord,
                                      const TNimbraRecordID&, bool inserting,
                                      const uint8_t* oldRecord) {
  std::lock_guard lock(TableLock());
  if (GetRecordCount() == 0) return false;
  TNimbraIndex& index = *FIndexManager->GetIndex(indexID);
  if (!inserting && oldRecord != nullptr) return !index.KeyIsFreeForUpdate(oldRecord, newRecord);
  return !index.KeyIsFree(newRecord);
}

}  // namespace nimbra
