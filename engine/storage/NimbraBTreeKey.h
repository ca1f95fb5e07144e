// Keys of a B-tree index: how they are laid out, built from record buffers and compared.
//
// `TNimbraBTreeKeyRef` is the key description of one index object: one `TNimbraBTreeKeyColumn`
// per index column, in index column order. A key is, per column, one null byte (1 = null)
// followed by the field's bytes exactly as in the record buffer, so keys are fixed-length and are
// stored inline in the B-tree's pages. Keys are compared column by column through the engine's
// one value order (`CompareValueBuffersSign`); a descending column inverts its order.
// `TNimbraKeyBuffer` holds one key of a description for the length of a scope.
//
// Ownership: a key description owns its column list; a key buffer owns its block of the engine
// memory manager (`TNimbraBlockPtr`) and releases it on every exit of its scope.
// Thread-safety: none of their own. A key description belongs to its index object and is used
// under the table lock of that index's table, like the tree it describes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/NimbraMemory.h"
#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraValueBuffer.h"
#include "engine/values/NimbraValueCompare.h"

namespace nimbra {

class TNimbraIndexDef;
class TNimbraFieldDefs;
class TNimbraBaseFieldManager;

// Payload of a leaf entry: a record ID.
constexpr int32_t NimbraBTreeLeafPayloadSize = 6;
// Longest key a tree accepts with 4096-byte pages.
constexpr int32_t NimbraMaxKeyLength = 2032;

// One key column.
struct TNimbraBTreeKeyColumn {
  int32_t KeyOffset = 0;     // offset of the column's null byte in the key
  int32_t RecordOffset = 0;  // the field's offset in the record buffer
  int32_t FieldNo = 0;       // position of the field in the field list; its null-bitmap bit
  int32_t Size = 0;          // the field's data size + 1 (the null byte)
  TNimbraDataType DataType = dtUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// How keys of one index are laid out, built from records and compared. One per index object.
class TNimbraBTreeKeyRef {
 public:
  // Fills the columns from an index definition and the table's field list (`FieldNo` is the
  // field's position in that list). Raises 20045 without field list, 20043 "Cannot find index
  // field '%s'" for a missing field and 20046 when the key is longer than `NimbraMaxKeyLength`.
  void Init(const TNimbraIndexDef& indexDef, const TNimbraFieldDefs* fieldDefs);
  // The same from the table's field manager; 20044 without one.
  void Init(const TNimbraIndexDef& indexDef, const TNimbraBaseFieldManager* fieldManager);
  // Fills the columns from descriptors whose `KeyOffset` is computed here; the same length check.
  void InitColumns(std::vector<TNimbraBTreeKeyColumn> columns);

  // Bytes of one key (the sum of the column sizes).
  int32_t KeyLength() const { return FKeyLength; }
  // Bytes stored after the key in a leaf entry and compared by `PayloadEquals` (6, a record ID).
  uint16_t PayloadSize() const { return FPayloadSize; }
  void SetPayloadSize(uint16_t value) { FPayloadSize = value; }
  // Columns that `CompareKeys` uses: all of them, lowered for a search on a leading part of the
  // key. Raises the range error outside 0 .. column count.
  int32_t ColumnCount() const { return FColumnCount; }
  void SetColumnCount(int32_t value);
  const std::vector<TNimbraBTreeKeyColumn>& Columns() const { return FColumns; }
  // Whether any column holds text (single-byte or UTF-16), compared through the collation.
  bool HasTextColumns() const { return FHasTextColumns; }

  // A zero-filled key buffer from the memory manager, owned by the result.
  TNimbraBlockPtr<uint8_t> NewKeyBuffer() const;
  // The same block unowned, for a caller that keeps it in an owner of its own; `FreeKeyBuffer`
  // releases such a block.
  uint8_t* AllocKeyBuffer() const;
  void FreeKeyBuffer(uint8_t*& key) const;
  // The key of a record buffer: per column the null byte (from the record's null bitmap) and, for
  // a value, the field's bytes.
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  // -1, 0 or +1 over the first `ColumnCount` columns; a descending column inverts its order.
  // A key of one integer column (the commonest index) is compared here, inline in the searches
  // of the tree's pages; it gives what the engine's order gives for two integers, and a null
  // operand takes the general path.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const {
    switch (FIntegerKey) {
      case TIntegerKey::None:
        break;
      case TIntegerKey::Int32:
        if ((a[0] | b[0]) == 0)
          return Sign(CompareNumbers(Load<int32_t>(a + 1), Load<int32_t>(b + 1)));
        break;
      case TIntegerKey::Int64:
        if ((a[0] | b[0]) == 0)
          return Sign(CompareNumbers(Load<int64_t>(a + 1), Load<int64_t>(b + 1)));
        break;
      case TIntegerKey::UInt32:
        if ((a[0] | b[0]) == 0)
          return Sign(CompareNumbers(Load<uint32_t>(a + 1), Load<uint32_t>(b + 1)));
        break;
    }
    return CompareColumns(a, b);
  }
  // Runs `search` with a function object that compares `key` with another key of this
  // description, as `CompareKeys(key, other)` does, and returns what `search` returns. A key of
  // one integer column (over the columns compared) whose value is not null is held by the
  // function object as its number, so that each comparison of a bisection is one comparison of
  // numbers, without the choice of the key's kind or a call; any other key compares through
  // `CompareKeys`.
  template <typename Search>
  decltype(auto) WithKeyComparison(const uint8_t* key, Search&& search) const {
    if (key[0] == 0) {
      switch (FIntegerKey) {
        case TIntegerKey::None:
          break;
        case TIntegerKey::Int32:
          return search(TNumberComparison<int32_t>(*this, key));
        case TIntegerKey::Int64:
          return search(TNumberComparison<int64_t>(*this, key));
        case TIntegerKey::UInt32:
          return search(TNumberComparison<uint32_t>(*this, key));
      }
    }
    return search([this, key](const uint8_t* other) { return CompareKeys(key, other); });
  }
  static bool PayloadEquals(const void* a, const void* b, int32_t n) {
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  }
  // The first of `count` keys, `stride` bytes apart from `keys` on, in which a text column that is
  // not null has no terminator within the column, or -1. Texts are compared up to their
  // terminator, so such a key, read from outside, would send `CompareKeys` past it. Keys built by
  // `BuildKey` always pass; a description without text columns passes every key at once.
  int32_t FindUnterminatedKey(const uint8_t* keys, int32_t count, int64_t stride) const;

  // The comparison `WithKeyComparison` hands out for a key of one integer column of type `T`
  // that is not null: its number against the other key's, or the general path when the other
  // key is null. `Cheap` tells a bisection that a comparison costs less than a mispredicted
  // branch, so that it may compare once more to choose its next step without branching.
  template <typename T>
  class TNumberComparison {
   public:
    static constexpr bool Cheap = true;
    TNumberComparison(const TNimbraBTreeKeyRef& keyRef, const uint8_t* key)
        : FKeyRef(keyRef),
          FKey(key),
          FValue(Load<T>(key + 1)),
          FDescending(keyRef.FIntegerDescending) {}
    int operator()(const uint8_t* other) const {
      if (other[0] != 0) return FKeyRef.CompareColumns(FKey, other);
      const int r = CompareNumbers(FValue, Load<T>(other + 1));
      return FDescending ? -r : r;
    }

   private:
    const TNimbraBTreeKeyRef& FKeyRef;
    const uint8_t* FKey;
    T FValue;
    bool FDescending;
  };

 private:
  // The keys `CompareKeys` compares itself: one column (of those compared) of an integer type
  // whose order is that of its numbers (`Descending` in `FIntegerDescending`). Kept by
  // `InitColumns` and `SetColumnCount`.
  enum class TIntegerKey : uint8_t { None, Int32, Int64, UInt32 };

  int Sign(int r) const { return FIntegerDescending ? -r : r; }
  // The general comparison, column by column through the engine's order.
  int CompareColumns(const uint8_t* a, const uint8_t* b) const;
  void ChooseIntegerKey();

  std::vector<TNimbraBTreeKeyColumn> FColumns;
  TIntegerKey FIntegerKey = TIntegerKey::None;
  bool FIntegerDescending = false;
  // Whether any column holds text (single-byte or UTF-16), which `FindUnterminatedKey` checks.
  bool FHasTextColumns = false;
  int32_t FKeyLength = 0;
  int32_t FColumnCount = 0;
  uint16_t FPayloadSize = NimbraBTreeLeafPayloadSize;
};

// A zero-filled key buffer of one key description for the length of a scope: a scratch key.
class TNimbraKeyBuffer {
 public:
  explicit TNimbraKeyBuffer(const TNimbraBTreeKeyRef& keyRef) : FKey(keyRef.NewKeyBuffer()) {}
  uint8_t* Get() const { return FKey.get(); }

 private:
  TNimbraBlockPtr<uint8_t> FKey;
};

}  // namespace nimbra
