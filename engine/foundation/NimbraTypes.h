// The small containers every engine layer shares.
//
// - Bits arrays and raw-buffer bit access (`NimbraBitsArray.h`, gathered here).
// - `TNimbraScanSearchCondition` and its owning array: the parsed form of one search condition,
//   either a key comparison that an index can serve or an expression to evaluate per record.
// - `TNimbraCardinalArray`: a growable array of 32-bit unsigned values whose growth step doubles
//   up to a maximum, and which gives memory back only when a shrink frees more than its step.
// - `TNimbraCompressedStreamBlockHeadersArray`: the block directory of a compressed stream, one
//   block header and one header position per block, with the same growth policy in 64 bits.
// - `MakeUniqueName`: a prefix with a pseudo-random decimal suffix, for temporary index names.
//
// Misuse raises `ENimbraException` (10388, 10413, 10414) or the platform's `ERangeError` for an
// item index out of bounds; a call that raises changes nothing.
//
// Thread-safety: none of their own; each owner's lock guards them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/NimbraBitsArray.h"

namespace nimbra {

// Search modes of a scan search condition. Switched on by the index search; never renumber.
enum class TNimbraSearchMode : uint8_t {
  ssmNone = 0,  // the condition only carries an expression
  ssmEqual = 1,
  ssmBelow = 2,
  ssmAbove = 3,
  ssmBelowOrEqual = 4,
  ssmAboveOrEqual = 5,
};
using enum TNimbraSearchMode;

struct TNimbraScanSearchCondition {
  TNimbraSearchMode SearchMode = ssmNone;
  // A record buffer holding the comparison values in the fields of the index columns; not owned.
  void* KeyBuffer = nullptr;
  // Number of leading index columns the comparison uses.
  int32_t KeyFieldCount = 0;
  // Object ID of the index that can serve the condition; -1 for none.
  int32_t IndexID = -1;
  // The expression the condition came from (a filter expression for mode 0, the comparison node
  // that was taken out of one for modes 1 to 5); not owned, interpreted by the search.
  void* Expression = nullptr;
};

// Owns its conditions; each is a copy of what was added.
class TNimbraScanSearchConditionArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Condition i; an index outside 0 .. Count-1 raises `ERangeError`.
  TNimbraScanSearchCondition& Items(int32_t i);

  // Appends a condition that only carries `expression` (mode 0, no key, no index).
  void AddExpression(void* expression);
  // Appends a copy of `condition`. One with neither an expression nor an index raises 10388.
  void AddCondition(const TNimbraScanSearchCondition& condition);
  // Frees condition i and closes the gap; raises 10413 for i outside 0 .. Count-1.
  void Delete(int32_t i);
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TNimbraScanSearchCondition>> FItems;
};

// The growth policy shared by the growable arrays: the step doubles before it is used, up to
// `MaxDelta`, and storage shrinks only when the items dropped exceed the shrink step.
template <typename TInt>
struct TNimbraGrowthPolicy {
  TInt GrowDelta;
  TInt ShrinkDelta;
  TInt MaxDelta;
  TInt Capacity = 0;
  TInt Count = 0;

  // The capacity for a count of `n`; updates the steps as a side effect.
  TInt CapacityFor(TInt n) {
    if (n == 0) return 0;
    if (n > Capacity) {
      GrowDelta = GrowDelta * 2 < MaxDelta ? GrowDelta * 2 : MaxDelta;
      TInt grown = Capacity + GrowDelta;
      return grown >= n ? grown : n;
    }
    if (n < Count && Capacity - n > ShrinkDelta) {
      ShrinkDelta = ShrinkDelta * 2 < MaxDelta ? ShrinkDelta * 2 : MaxDelta;
      return n;
    }
    return Capacity;
  }
};

class TNimbraCardinalArray {
 public:
  // `GrowDelta` and `ShrinkDelta` start at `initialDelta`, `MaxDelta` is `maxDelta`; then
  // `SetCount(initialCount)`.
  TNimbraCardinalArray(int32_t initialCount, int32_t maxDelta, int32_t initialDelta);

  int32_t Count() const { return FPolicy.Count; }
  int32_t Capacity() const { return FPolicy.Capacity; }
  int32_t GrowDelta() const { return FPolicy.GrowDelta; }
  int32_t ShrinkDelta() const { return FPolicy.ShrinkDelta; }
  int32_t MaxDelta() const { return FPolicy.MaxDelta; }
  // Item i; an index outside 0 .. Count-1 raises `ERangeError`.
  uint32_t Items(int32_t i) const;
  void SetItems(int32_t i, uint32_t value);
  const uint32_t* Data() const { return FItems.data(); }

  // Items that come into use are 0. A negative count raises `ERangeError`.
  void SetCount(int32_t n);
  void Add(uint32_t value);
  bool Contains(uint32_t value) const;

 private:
  TNimbraGrowthPolicy<int32_t> FPolicy;
  std::vector<uint32_t> FItems;  // Capacity long
};

// One block header of a compressed stream: the compressed bytes after the header, the bytes the
// block decompresses to, the checksum of those bytes, and the distance from this header to the
// next (EncodedLength + CompressedSize). Stored form, little-endian, without padding:
//
//   offset  size  field
//   0       4     CompressedSize
//   4       4     UncompressedSize
//   8       4     Crc32
//   12      8     BlockLength
struct TNimbraCompressedBlockHeader {
  static constexpr int64_t EncodedLength = 20;

  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t BlockLength = 0;

  // Requires: `dst` holds `EncodedLength` bytes.
  void EncodeTo(uint8_t* dst) const;
  // Requires: `src` holds `EncodedLength` bytes.
  static TNimbraCompressedBlockHeader DecodeFrom(const uint8_t* src);
};

class TNimbraCompressedStreamBlockHeadersArray {
 public:
  int64_t Count() const { return FPolicy.Count; }
  int64_t Capacity() const { return FPolicy.Capacity; }
  int64_t GrowDelta() const { return FPolicy.GrowDelta; }
  int64_t ShrinkDelta() const { return FPolicy.ShrinkDelta; }
  int64_t MaxDelta() const { return FPolicy.MaxDelta; }

  // Block i; an index outside 0 .. Count-1 raises `ERangeError`.
  TNimbraCompressedBlockHeader& Headers(int64_t i);
  int64_t Offsets(int64_t i) const;
  void SetOffsets(int64_t i, int64_t offset);

  void SetCount(int64_t n);
  // Appends one block whose header lies at `offset`; offsets are expected to ascend.
  void Add(const TNimbraCompressedBlockHeader& header, int64_t offset);
  // The index of the last block whose offset is not above `position`; 0 when the directory is
  // empty or `position` lies before the second block.
  int64_t FindBlock(int64_t position) const;

 private:
  TNimbraGrowthPolicy<int64_t> FPolicy{10, 10, 10000};
  std::vector<TNimbraCompressedBlockHeader> FHeaders;  // Capacity long
  std::vector<int64_t> FOffsets;                       // Capacity long
};

// `prefix` followed by a decimal number below 1000000 drawn from the process-wide random
// generator and the tick count.
std::string MakeUniqueName(std::string_view prefix);

}  // namespace nimbra
