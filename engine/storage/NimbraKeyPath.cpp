// Key path of the B-tree.
#include "engine/storage/NimbraKeyPath.h"

#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

// Keeps the path in a fixed array under two counters: pushes write at FCurrent, while FCount
// bounds the page search, the comparison and the position. Push and Pop move both together,
// whereas StepUp and StepDown move FCurrent alone.
void TNimbraKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  rtl::CheckIndex(FCurrent, MaxLevels);
  FLevels[FCurrent] = {pageNo, entryNo, entryCount};
  ++FCurrent;
  ++FCount;
}

void TNimbraKeyPath::Pop() {
  // Both are tested because StepUp can bring FCurrent to 0 while levels are still counted.
  if (FCount <= 0 || FCurrent <= 0) rtl::RaiseRangeError();
  --FCurrent;
  --FCount;
}

TNimbraKeyPathLevel& TNimbraKeyPath::Level(int32_t level) {
  rtl::CheckIndex(level, MaxLevels);
  return FLevels[level];
}

const TNimbraKeyPathLevel& TNimbraKeyPath::Level(int32_t level) const {
  rtl::CheckIndex(level, MaxLevels);
  return FLevels[level];
}

bool TNimbraKeyPath::ContainsPage(int32_t pageNo) const {
  for (int32_t i = 0; i < FCount && i < MaxLevels; ++i) {
    if (FLevels[i].PageNo == pageNo) return true;
  }
  return false;
}

int TNimbraKeyPath::ComparePaths(const TNimbraKeyPath& a, const TNimbraKeyPath& b) {
  if (a.FCount != b.FCount) throw ENimbraException::Create(20051, SInvalidIndexKeyPath);
  // Runs from the root down, so the first differing entry decides: everything below it lies in
  // separate subtrees.
  for (int32_t i = 0; i < a.FCount; ++i) {
    const TNimbraKeyPathLevel& levelA = a.Level(i);
    const TNimbraKeyPathLevel& levelB = b.Level(i);
    if (levelA.PageNo != levelB.PageNo) throw ENimbraException::Create(20052, SInvalidIndexKeyPath);
    if (levelA.EntryNo < levelB.EntryNo) return -1;
    if (levelA.EntryNo > levelB.EntryNo) return 1;
  }
  return 0;
}

double TNimbraKeyPath::GetPosition() const {
  int64_t sum = 0;
  int64_t weight = 1;
  // Works as a mixed-radix number, leaf first: entry 1 of 4 above entry 2 of 5 gives 2 + 1 * 5 = 7
  // over 20, or 0.35.
  for (int32_t i = FCount - 1; i >= 0; --i) {
    const TNimbraKeyPathLevel& level = Level(i);
    sum = rtl::CheckedAdd<int64_t>(sum, rtl::CheckedMul<int64_t>(level.EntryNo, weight));
    weight = rtl::CheckedMul<int64_t>(weight, level.EntryCount);
  }
  // A path whose levels recorded empty pages has no extent; it lies at the start.
  if (weight <= 0) return 0.0;
  // An empty path arrives here with 0 over 1 and yields 0.0.
  return static_cast<double>(sum) / static_cast<double>(weight);
}

}  // namespace nimbra
