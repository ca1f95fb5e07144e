#include "engine/values/NimbraScanAnalysis.h"

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/values/NimbraExpressions.h"

namespace nimbra {

TNimbraScanWorkList::TNimbraScanWorkList() = default;

TNimbraScanWorkList::~TNimbraScanWorkList() {
  for (TNimbraMovedComparison& entry : Entries)
    if (entry.Expression != nullptr && entry.Detached) {
      try {
        entry.Expression->RestoreComparison(std::move(entry.Detached));
      } catch (...) {
        // Destructors never throw; an expression that cannot take its comparison back keeps
        // what it has, and the comparison is freed with the entry.
      }
    }
}

TNimbraLocatePlan::TNimbraLocatePlan() = default;
TNimbraLocatePlan::~TNimbraLocatePlan() = default;

uint8_t* TNimbraLocatePlan::KeyBuffer(size_t i, int32_t size) {
  if (i >= FKeyBuffers.size()) {
    FKeyBuffers.resize(i + 1);
    FKeyBufferSizes.resize(i + 1, 0);
  }
  return Kept(FKeyBuffers[i], FKeyBufferSizes[i], size);
}

uint8_t* TNimbraLocatePlan::Kept(TNimbraBlockPtr<uint8_t>& block, int32_t& blockSize,
                                 int32_t size) {
  if (!block || blockSize != size) {
    block.reset();
    block = NewZeroedBlock(size);
    blockSize = size;
  }
  return block.get();
}

void AnalyzeExpressions(TNimbraScanSearchConditionArray& conditions,
                        const TNimbraIndexDefs& indexDefs, TNimbraScanWorkList& workList) {
  const int32_t count = conditions.Count();
  for (int32_t i = 0; i < count; ++i) {
    const TNimbraScanSearchCondition& condition = conditions.Items(i);
    if (condition.SearchMode != ssmNone || condition.Expression == nullptr) continue;
    static_cast<TNimbraExpression*>(condition.Expression)
        ->ExtractIndexConditions(indexDefs, conditions, workList);
  }
}

void FreeWorkList(TNimbraScanWorkList& workList) {
  auto& entries = workList.Entries;
  size_t done = 0;
  for (; done < entries.size(); ++done) {
    TNimbraMovedComparison& entry = entries[done];
    if (!entry.KeyBuffer) break;
    if (entry.Comparison == nullptr) break;
    if (entry.Expression == nullptr) break;
    if (entry.Detached) entry.Expression->RestoreComparison(std::move(entry.Detached));
    entry.KeyBuffer.reset();
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(done));
  if (entries.empty()) return;
  const TNimbraMovedComparison& bad = entries.front();
  if (!bad.KeyBuffer) throw ENimbraException(20060, SPointerIsNil);
  if (bad.Comparison == nullptr) throw ENimbraException(20061, SPointerIsNil);
  throw ENimbraException(20062, SPointerIsNil);
}

}  // namespace nimbra
