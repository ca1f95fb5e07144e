#include "engine/foundation/NimbraTypes.h"

#include <algorithm>

#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {

namespace {

// Gives arrays that keep one capacity-long vector per column the count `n`: the vectors take the
// capacity the growth policy chooses, items that come into use read as zero (also those left over
// from an earlier, larger count), and the policy records the new capacity and count. The policy
// is changed only once the vectors have their new size.
template <typename TInt, typename... TItems>
void SetColumnsCount(TNimbraGrowthPolicy<TInt>& policy, TInt n, std::vector<TItems>&... columns) {
  if (n < 0) rtl::RaiseRangeError();
  TNimbraGrowthPolicy<TInt> next = policy;
  const TInt capacity = next.CapacityFor(n);
  if (capacity != next.Capacity) {
    (columns.resize(static_cast<size_t>(capacity)), ...);
    (columns.shrink_to_fit(), ...);
  }
  if (n > next.Count) (std::fill(columns.begin() + next.Count, columns.begin() + n, TItems{}), ...);
  next.Capacity = capacity;
  next.Count = n;
  policy = next;
}

// Item i of a column whose first `count` items are in use; raises `ERangeError` for any other i.
template <typename TColumn, typename TInt>
auto& ItemInUse(TColumn& column, TInt i, TInt count) {
  rtl::CheckIndex(i, count);
  return column[static_cast<size_t>(i)];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNimbraScanSearchConditionArray

TNimbraScanSearchCondition& TNimbraScanSearchConditionArray::Items(int32_t i) {
  return *ItemInUse(FItems, i, Count());
}

void TNimbraScanSearchConditionArray::AddExpression(void* expression) {
  auto condition = std::make_unique<TNimbraScanSearchCondition>();
  condition->Expression = expression;
  FItems.push_back(std::move(condition));
}

void TNimbraScanSearchConditionArray::AddCondition(const TNimbraScanSearchCondition& condition) {
  if (condition.Expression == nullptr && condition.IndexID == -1)
    throw ENimbraException::CreateFmt(10388, SInvalidScanCondition, condition.IndexID, Count());
  FItems.push_back(std::make_unique<TNimbraScanSearchCondition>(condition));
}

void TNimbraScanSearchConditionArray::Delete(int32_t i) {
  if (i < 0 || i >= Count())
    throw ENimbraException::CreateFmt(10413, SInvalidItemNumber, i, Count());
  if (!FItems[static_cast<size_t>(i)]) throw ENimbraException::Create(10414, SNilPointer);
  FItems.erase(FItems.begin() + i);
}

// ---------------------------------------------------------------------------------------------
// TNimbraCardinalArray

TNimbraCardinalArray::TNimbraCardinalArray(int32_t initialCount, int32_t maxDelta,
                                           int32_t initialDelta)
    : FPolicy{initialDelta, initialDelta, maxDelta} {
  SetCount(initialCount);
}

uint32_t TNimbraCardinalArray::Items(int32_t i) const {
  return ItemInUse(FItems, i, FPolicy.Count);
}

void TNimbraCardinalArray::SetItems(int32_t i, uint32_t value) {
  ItemInUse(FItems, i, FPolicy.Count) = value;
}

void TNimbraCardinalArray::SetCount(int32_t n) {
  SetColumnsCount(FPolicy, n, FItems);
}

void TNimbraCardinalArray::Add(uint32_t value) {
  int32_t at = FPolicy.Count;
  SetCount(rtl::CheckedAdd(at, int32_t{1}));
  FItems[static_cast<size_t>(at)] = value;
}

bool TNimbraCardinalArray::Contains(uint32_t value) const {
  return std::find(FItems.begin(), FItems.begin() + FPolicy.Count, value) !=
         FItems.begin() + FPolicy.Count;
}

// ---------------------------------------------------------------------------------------------
// TNimbraCompressedBlockHeader

namespace {

// Where the stored header's fields lie (layout in the header file).
constexpr int CompressedSizeOffset = 0;
constexpr int UncompressedSizeOffset = 4;
constexpr int Crc32Offset = 8;
constexpr int BlockLengthOffset = 12;
static_assert(BlockLengthOffset + 8 == TNimbraCompressedBlockHeader::EncodedLength);

}  // namespace

void TNimbraCompressedBlockHeader::EncodeTo(uint8_t* dst) const {
  EncodeFixed(dst + CompressedSizeOffset, CompressedSize);
  EncodeFixed(dst + UncompressedSizeOffset, UncompressedSize);
  EncodeFixed(dst + Crc32Offset, Crc32);
  EncodeFixed(dst + BlockLengthOffset, BlockLength);
}

TNimbraCompressedBlockHeader TNimbraCompressedBlockHeader::DecodeFrom(const uint8_t* src) {
  TNimbraCompressedBlockHeader header;
  header.CompressedSize = DecodeFixed<uint32_t>(src + CompressedSizeOffset);
  header.UncompressedSize = DecodeFixed<uint32_t>(src + UncompressedSizeOffset);
  header.Crc32 = DecodeFixed<uint32_t>(src + Crc32Offset);
  header.BlockLength = DecodeFixed<int64_t>(src + BlockLengthOffset);
  return header;
}

// ---------------------------------------------------------------------------------------------
// TNimbraCompressedStreamBlockHeadersArray

TNimbraCompressedBlockHeader& TNimbraCompressedStreamBlockHeadersArray::Headers(int64_t i) {
  return ItemInUse(FHeaders, i, FPolicy.Count);
}

int64_t TNimbraCompressedStreamBlockHeadersArray::Offsets(int64_t i) const {
  return ItemInUse(FOffsets, i, FPolicy.Count);
}

void TNimbraCompressedStreamBlockHeadersArray::SetOffsets(int64_t i, int64_t offset) {
  ItemInUse(FOffsets, i, FPolicy.Count) = offset;
}

void TNimbraCompressedStreamBlockHeadersArray::SetCount(int64_t n) {
  SetColumnsCount(FPolicy, n, FHeaders, FOffsets);
}

void TNimbraCompressedStreamBlockHeadersArray::Add(const TNimbraCompressedBlockHeader& header,
                                                   int64_t offset) {
  int64_t at = FPolicy.Count;
  SetCount(rtl::CheckedAdd(at, int64_t{1}));
  FHeaders[static_cast<size_t>(at)] = header;
  FOffsets[static_cast<size_t>(at)] = offset;
}

int64_t TNimbraCompressedStreamBlockHeadersArray::FindBlock(int64_t position) const {
  auto begin = FOffsets.begin();
  auto end = begin + FPolicy.Count;
  auto after = std::upper_bound(begin, end, position);
  return after == begin ? 0 : (after - begin) - 1;
}

// ---------------------------------------------------------------------------------------------

std::string MakeUniqueName(std::string_view prefix) {
  int64_t number =
      (int64_t{rtl::Random(int32_t{2147483647})} + int64_t{rtl::GetTickCount()}) % 1000000;
  return std::string(prefix) + std::to_string(number);
}

}  // namespace nimbra
