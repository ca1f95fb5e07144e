// The check that decides whether a loaded table keeps the index pages its stream carried
// (`TStoredIndexCheck`, declared in NimbraTableStream.h).
//
// What a kept tree must be, and how each part is checked:
//   1. Sound pages: every page is allocated, reached once from one tree only, carries the index's
//      key length and has its text keys terminated; the root alone carries the root mark; nodes
//      have entries, leaves lie at one depth and only a root leaf may be empty; each level, read
//      in key order, is one chain of neighbour links. Every allocated page belongs to a tree.
//   2. Ordered keys: read in tree order, every leaf key is at or above the one before it, and
//      every separator lies between the last key of the subtree before it and the first key of
//      its own subtree, and at or below the next separator. Equal bytes are equal keys, so the
//      column order is asked only where the bytes differ.
//   3. The right records: the leaf entries name every loaded record exactly once (a bit per
//      record), and each names it under the key its record gives.
// 1 and 2 are what the tree's own integrity check asks, and more (neighbour links across
// parents, page ownership); they are checked exactly. For 3 the leaves are read in key order and
// the records in slot order, both sequentially: reaching each entry's record would read the
// records in random order, which made most of the cost of a load. The records are hashed as the
// loader reads them, while they are still in the processor's cache. Both sides add up a hash of
// (record number, key bytes) per entry; with every record named exactly once by the leaves and
// once by the records, equal sums mean equal pairs, up to a hash collision.
//
// What a forged stream can still do: the hash is keyed with random seeds drawn for each check, so
// a stream cannot be built offline to collide, and damage collides with a chance of about 2^-64.
// A stream that did collide would keep an entry under a key its record does not give. Every part
// of 1 and 2 still holds, and every record number points at a loaded record, so no walk can leave
// a page or a record: such an index gives wrong search answers, and changing that record raises
// 20027 "Index entry not found". It never makes the engine read outside its memory.
//
// Requires: the page store was just loaded (its images are the pages; no page object changed
// one), and the loaded records fill slots 0 .. count - 1.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraIndexManager.h"
#include "engine/core/NimbraRecordManager.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/storage/NimbraBTreeKey.h"
#include "engine/storage/NimbraBTreePage.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/storage/NimbraTableStream.h"

namespace nimbra {

namespace {

// A B-tree of 4096-byte pages and two entries a node at least never goes deeper than this; a
// stored tree that does is refused before the walk could exhaust the stack.
constexpr int32_t MaxStoredTreeDepth = 64;

// A hash of one index entry, (record number, key bytes), keyed with seeds drawn at construction.
// Each step multiplies two 64-bit words to 128 bits and folds the halves together; the seeds enter
// every step, so which inputs collide depends on seeds the input cannot know. Fast rather than
// cryptographic: the check hashes two entries per record and index.
class TEntryHash {
 public:
  TEntryHash() {
    std::random_device device;
    for (uint64_t& seed : FSeeds)
      seed = (uint64_t{device()} << 32) ^ device() ^ 0x9E3779B97F4A7C15ull;
  }

  uint64_t operator()(uint32_t recordNo, const uint8_t* key, size_t length) const {
    uint64_t h = Fold(recordNo ^ FSeeds[0], length ^ FSeeds[1]);
    size_t at = 0;
    if (length >= 32) {
      // Two chains over alternate 16-byte pieces, so that their multiplications overlap.
      uint64_t other = h ^ FSeeds[3];
      for (; at + 32 <= length; at += 32) {
        h = Fold(DecodeFixed64(key + at) ^ FSeeds[2], DecodeFixed64(key + at + 8) ^ h);
        other =
            Fold(DecodeFixed64(key + at + 16) ^ FSeeds[3], DecodeFixed64(key + at + 24) ^ other);
      }
      h = Fold(h ^ FSeeds[0], other);
    }
    for (; at + 16 <= length; at += 16)
      h = Fold(DecodeFixed64(key + at) ^ FSeeds[2], DecodeFixed64(key + at + 8) ^ h);
    // The last bytes as two words read in place, overlapping what came before when the key is
    // long enough (the length is hashed already, so that is no loss).
    uint64_t a = 0, b = 0;
    if (length >= 16) {
      a = DecodeFixed64(key + length - 16);
      b = DecodeFixed64(key + length - 8);
    } else if (length >= 8) {
      a = DecodeFixed64(key);
      b = DecodeFixed64(key + length - 8);
    } else if (length >= 4) {
      a = DecodeFixed32(key);
      b = DecodeFixed32(key + length - 4);
    } else if (length > 0) {
      a = (uint64_t{key[0]} << 16) | (uint64_t{key[length / 2]} << 8) | key[length - 1];
    }
    return Fold(a ^ FSeeds[3], b ^ h ^ FSeeds[1]);
  }

 private:
  static uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }

  uint64_t FSeeds[4];
};

// The bytes of a key that its order reads: the bytes of a null column's value are whatever the
// buffer held before (the key builder leaves them), and no comparison reads them. A key with a
// null column is hashed as a copy whose null values are zeros, so that the stored key and the key
// built from the record agree.
class TComparedBytes {
 public:
  explicit TComparedBytes(const TNimbraBTreeKeyRef& keyRef) : FKeyRef(keyRef), FCopy(keyRef) {}

  // `key` itself, or the copy when a column is null.
  const uint8_t* Of(const uint8_t* key) const {
    for (const TNimbraBTreeKeyColumn& column : FKeyRef.Columns()) {
      if (key[column.KeyOffset] == 0) continue;
      std::memcpy(FCopy.Get(), key, static_cast<size_t>(FKeyRef.KeyLength()));
      ClearNullValues(FCopy.Get());
      return FCopy.Get();
    }
    return key;
  }
  // Zeros the value bytes of the null columns of `key`.
  void ClearNullValues(uint8_t* key) const {
    for (const TNimbraBTreeKeyColumn& column : FKeyRef.Columns())
      if (key[column.KeyOffset] != 0)
        std::memset(key + column.KeyOffset + 1, 0, static_cast<size_t>(column.Size - 1));
  }

 private:
  const TNimbraBTreeKeyRef& FKeyRef;
  TNimbraKeyBuffer FCopy;
};

// One page of a stored tree as the walk met it: its number and its neighbour links.
struct TWalkedPage {
  int32_t PageNo;
  int32_t PrevPageNo;
  int32_t NextPageNo;
};

// Walks one stored tree depth first, on the page images, checking parts 1 and 2 of the file's
// comment and summing the entry hashes of its leaves.
class TStoredTreeWalk {
 public:
  TStoredTreeWalk(const TNimbraMemoryPageManager& pages, const TNimbraBTreeKeyRef& keyRef,
                  uint32_t recordCount, const TEntryHash& hash, std::vector<bool>& reached)
      : FPages(pages),
        FKeyRef(keyRef),
        FKeyLength(keyRef.KeyLength()),
        FRecordCount(recordCount),
        FHash(hash),
        FComparedBytes(keyRef),
        FReached(reached),
        FNamed(recordCount, false) {}

  // False at the first fault; otherwise `EntrySum` holds the sum of the leaf entries' hashes.
  bool Run(int32_t rootPageNo) {
    TEnds ends;
    if (!Visit(rootPageNo, 0, ends)) return false;
    if (FEntries != FRecordCount) return false;
    for (const std::vector<TWalkedPage>& level : FLevels) {
      for (size_t i = 0; i < level.size(); ++i) {
        const int32_t prev = i == 0 ? NimbraNoPage : level[i - 1].PageNo;
        const int32_t next = i + 1 == level.size() ? NimbraNoPage : level[i + 1].PageNo;
        if (level[i].PrevPageNo != prev || level[i].NextPageNo != next) return false;
      }
    }
    return true;
  }
  uint64_t EntrySum() const { return FEntrySum; }

 private:
  // The first and last leaf key of a subtree, in its page images; nil for an empty root leaf.
  struct TEnds {
    const uint8_t* First = nullptr;
    const uint8_t* Last = nullptr;
  };

  // Whether key `a` is at or below key `b`.
  bool InOrder(const uint8_t* a, const uint8_t* b) const {
    return std::memcmp(a, b, static_cast<size_t>(FKeyLength)) == 0 ||
           FKeyRef.CompareKeys(a, b) <= 0;
  }

  // Asks for the cache lines of a page image ahead of their use; nothing for no image.
  void Prefetch(const uint8_t* image) const {
    if (image == nullptr) return;
    for (int64_t at = 0; at < FPages.PageSize(); at += 64) __builtin_prefetch(image + at);
  }

  bool Visit(int32_t pageNo, int32_t depth, TEnds& ends) {
    if (depth >= MaxStoredTreeDepth || !FPages.IsAllocated(pageNo)) return false;
    const auto slot = static_cast<size_t>(pageNo);
    if (slot >= FReached.size() || FReached[slot]) return false;
    FReached[slot] = true;
    const uint8_t* image = FPages.PageImage(pageNo);
    if (image == nullptr) return false;
    // The page store checked when it loaded that the leaf flag is 0 or 1 and that the entries
    // fit the page for the key length the page carries.
    const bool isRoot = image[TNimbraBTreePage::kIsRootOffset] != 0;
    const bool isLeaf = image[TNimbraBTreePage::kIsLeafOffset] != 0;
    if (isRoot != (depth == 0)) return false;
    if (DecodeFixed<uint16_t>(image + TNimbraBTreePage::kKeyLengthOffset) != FKeyLength)
      return false;
    const int32_t n = DecodeFixed<uint16_t>(image + TNimbraBTreePage::kEntryCountOffset);
    const int64_t entrySize =
        FKeyLength + (isLeaf ? NimbraBTreeLeafPayloadSize : NimbraBTreeNodePayloadSize);
    const uint8_t* entries = image + TNimbraBTreePage::kHeaderSize;
    // Keys are compared up to their texts' terminators.
    if (FKeyRef.FindUnterminatedKey(entries, n, entrySize) >= 0) return false;
    if (FLevels.size() <= static_cast<size_t>(depth))
      FLevels.resize(static_cast<size_t>(depth) + 1);
    FLevels[static_cast<size_t>(depth)].push_back(
        TWalkedPage{pageNo, DecodeFixed<int32_t>(image + TNimbraBTreePage::kPrevPageNoOffset),
                    DecodeFixed<int32_t>(image + TNimbraBTreePage::kNextPageNoOffset)});
    return isLeaf ? VisitLeaf(entries, n, entrySize, depth, ends)
                  : VisitNode(entries, n, entrySize, depth, ends);
  }

  bool VisitNode(const uint8_t* entries, int32_t n, int64_t entrySize, int32_t depth, TEnds& ends) {
    if (n == 0) return false;
    const uint8_t* lastBefore = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* entry = entries + i * entrySize;
      // The next child's image is brought into the cache while this child is walked: pages lie
      // wherever the memory manager put them, so the hardware does not see the walk coming.
      if (i + 1 < n)
        Prefetch(FPages.PageImage(DecodeFixed<int32_t>(entry + entrySize + FKeyLength)));
      TEnds child;
      if (!Visit(DecodeFixed<int32_t>(entry + FKeyLength), depth + 1, child) ||
          child.First == nullptr)
        return false;
      if (i == 0) {
        ends.First = child.First;
      } else {
        // Entry 0 carries no separator; entry i separates child i - 1 from child i.
        if (!InOrder(lastBefore, entry) || !InOrder(entry, child.First)) return false;
        if (i + 1 < n && !InOrder(entry, entry + entrySize)) return false;
      }
      lastBefore = child.Last;
    }
    ends.Last = lastBefore;
    return true;
  }

  bool VisitLeaf(const uint8_t* entries, int32_t n, int64_t entrySize, int32_t depth, TEnds& ends) {
    if (FLeafDepth < 0) FLeafDepth = depth;
    if (depth != FLeafDepth || (n == 0 && depth != 0)) return false;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* entry = entries + i * entrySize;
      const TNimbraRecordID recordID = DecodeRecordID(entry + FKeyLength);
      if (recordID.HighNo != 0 || recordID.RecordNo >= FRecordCount || FNamed[recordID.RecordNo])
        return false;
      FNamed[recordID.RecordNo] = true;
      if (FPrevious != nullptr && !InOrder(FPrevious, entry)) return false;
      FPrevious = entry;
      FEntrySum +=
          FHash(recordID.RecordNo, FComparedBytes.Of(entry), static_cast<size_t>(FKeyLength));
      ++FEntries;
    }
    if (n > 0) {
      ends.First = entries;
      ends.Last = entries + (n - 1) * entrySize;
    }
    return true;
  }

  const TNimbraMemoryPageManager& FPages;
  const TNimbraBTreeKeyRef& FKeyRef;
  const int32_t FKeyLength;
  const uint32_t FRecordCount;
  const TEntryHash& FHash;
  TComparedBytes FComparedBytes;
  // Which pages some tree reached already: a page reached twice is shared or closes a circle.
  std::vector<bool>& FReached;
  // Which records an entry of this tree named already.
  std::vector<bool> FNamed;
  // The pages of each depth in key order.
  std::vector<std::vector<TWalkedPage>> FLevels;
  // The leaf entry met last, in key order.
  const uint8_t* FPrevious = nullptr;
  int32_t FLeafDepth = -1;
  uint32_t FEntries = 0;
  uint64_t FEntrySum = 0;
};

// One index as the records see it: its key description (built from the loaded definitions, not
// the index's own, which follows the table's fields and so is only right once the loaded table is
// installed), a scratch key, the sum of the entry hashes its records give.
struct TRecordSide {
  TRecordSide(const TNimbraIndexDef& indexDef, const TNimbraFieldDefs& fieldDefs)
      : KeyRef(MakeKeyRef(indexDef, fieldDefs)), ComparedBytes(KeyRef), Key(KeyRef) {}

  static TNimbraBTreeKeyRef MakeKeyRef(const TNimbraIndexDef& indexDef,
                                       const TNimbraFieldDefs& fieldDefs) {
    TNimbraBTreeKeyRef keyRef;
    keyRef.Init(indexDef, &fieldDefs);
    keyRef.SetPayloadSize(NimbraRecordIDSize);
    return keyRef;
  }

  const TNimbraBTreeKeyRef KeyRef;
  TComparedBytes ComparedBytes;
  TNimbraKeyBuffer Key;
  uint64_t EntrySum = 0;
};

}  // namespace

struct TStoredIndexCheck::TState {
  const TEntryHash Hash;
  // One per index, in the order of the index definitions.
  std::vector<std::unique_ptr<TRecordSide>> Sides;
  // False once a record could not be hashed.
  bool Usable = true;
};

TStoredIndexCheck::TStoredIndexCheck(const TNimbraIndexDefs& indexDefs,
                                     const TNimbraFieldDefs& fieldDefs) noexcept {
  try {
    FState = std::make_unique<TState>();
    for (int32_t i = 0; i < indexDefs.GetCount(); ++i)
      FState->Sides.push_back(std::make_unique<TRecordSide>(*indexDefs.GetIndexDef(i), fieldDefs));
  } catch (...) {
    FState.reset();
  }
}

TStoredIndexCheck::~TStoredIndexCheck() = default;

void TStoredIndexCheck::AddRecord(uint32_t slot, const uint8_t* record) noexcept {
  if (!FState || !FState->Usable) return;
  try {
    for (const std::unique_ptr<TRecordSide>& side : FState->Sides) {
      side->KeyRef.BuildKey(record, side->Key.Get());
      side->ComparedBytes.ClearNullValues(side->Key.Get());
      side->EntrySum +=
          FState->Hash(slot, side->Key.Get(), static_cast<size_t>(side->KeyRef.KeyLength()));
    }
  } catch (...) {
    FState->Usable = false;
  }
}

bool TStoredIndexCheck::Matches(TNimbraBaseIndexManager& indexManager,
                                const TNimbraMemoryRecordManager& records) noexcept {
  if (!FState || !FState->Usable) return false;
  try {
    const auto* pages = dynamic_cast<const TNimbraMemoryPageManager*>(&indexManager.PageManager());
    if (pages == nullptr) return false;
    const int64_t recordCount = records.RecordCount();
    if (recordCount > 0 &&
        (records.MinSlot() != 0 || records.MaxSlot() + int64_t{1} != recordCount))
      return false;
    const TNimbraIndexDefs& defs = indexManager.IndexDefs();
    if (static_cast<size_t>(defs.GetCount()) != FState->Sides.size()) return false;
    std::vector<bool> reached(pages->Capacity(), false);
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TNimbraIndexDef& def = *defs.GetIndexDef(i);
      if (def.Temporary) return false;
      auto* index = dynamic_cast<TNimbraBTreeIndex*>(indexManager.GetIndex(def.ObjectID));
      if (index == nullptr) return false;
      TStoredTreeWalk walk(*pages, index->KeyRef(), static_cast<uint32_t>(recordCount),
                           FState->Hash, reached);
      if (!walk.Run(def.RootPageNo) ||
          walk.EntrySum() != FState->Sides[static_cast<size_t>(i)]->EntrySum)
        return false;
    }
    return static_cast<uint32_t>(std::count(reached.begin(), reached.end(), true)) ==
           pages->AllocatedPageCount();
  } catch (...) {
    return false;
  }
}

}  // namespace nimbra
