// Test fixtures for pages and B-trees: a page manager that keeps page images in memory (with a
// configurable page size and injectable failures), key descriptions for integer and string keys,
// key and record-ID builders, and a walk of a tree's leaf chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraBTree.h"
#include "engine/storage/NimbraPage.h"
#include "engine/values/NimbraDataTypes.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

// Page images in memory, one zeroed block per page number, numbers reused lowest first.
class TTestPageManager : public TNimbraPageManager {
 public:
  explicit TTestPageManager(int32_t pageSize = 4096) { SetPageSize(pageSize); }

  void AllocatePage(TNimbraPage& page) override {
    if (FailNextAllocate || (FailAllocationAt > 0 && --FailAllocationAt == 0)) {
      FailNextAllocate = false;
      throw ENimbraException(99001, "allocation refused by the test");
    }
    if (LeaveNextUnnumbered) {
      LeaveNextUnnumbered = false;
      return;
    }
    size_t number = 0;
    while (number < FAllocated.size() && FAllocated[number]) ++number;
    if (number == FAllocated.size()) {
      FAllocated.push_back(false);
      FImages.push_back(std::vector<uint8_t>(static_cast<size_t>(PageSize()), 0));
    }
    FAllocated[number] = true;
    SetAllocatedPageCount(AllocatedPageCount() + 1);
    page.SetPageNo(static_cast<int32_t>(number));
    page.AttachBuffer(FImages[number].data());
  }
  void FreePage(TNimbraPage& page) override {
    FAllocated.at(static_cast<size_t>(page.PageNo())) = false;
    SetAllocatedPageCount(AllocatedPageCount() - 1);
    ++FreeCount;
  }
  void ReadPage(TNimbraPage& page) override {
    const auto number = static_cast<size_t>(page.PageNo());
    if (page.PageNo() < 0 || number >= FAllocated.size() || !FAllocated[number]) {
      throw ENimbraException(10392, "Not released page is allocated");
    }
    page.AttachBuffer(FImages[number].data());
    ++ReadCount;
  }
  void WritePage(TNimbraPage& page) override {
    if (page.OwnsBuffer()) {
      std::memcpy(FImages.at(static_cast<size_t>(page.PageNo())).data(), page.Buffer(),
                  static_cast<size_t>(PageSize()));
    }
    ++WriteCount;
  }

  const uint8_t* Image(int32_t pageNo) const { return FImages.at(pageNo).data(); }
  bool IsAllocated(int32_t pageNo) const { return FAllocated.at(pageNo); }
  // Page numbers handed out so far (allocated or freed since).
  int32_t PageNumberCount() const { return static_cast<int32_t>(FAllocated.size()); }

  bool FailNextAllocate = false;
  // When above 0, the allocation that brings it to 0 is refused (1: the next one).
  int FailAllocationAt = 0;
  bool LeaveNextUnnumbered = false;
  int ReadCount = 0;
  int WriteCount = 0;
  int FreeCount = 0;

 private:
  std::vector<bool> FAllocated;
  std::vector<std::vector<uint8_t>> FImages;
};

// A key description of one column starting at record offset `recordOffset`, field 0.
inline std::unique_ptr<TNimbraBTreeKeyRef> MakeKeyRef(TNimbraDataType dataType, int32_t dataSize,
                                                      bool descending = false,
                                                      bool caseInsensitive = false) {
  auto keyRef = std::make_unique<TNimbraBTreeKeyRef>();
  TNimbraBTreeKeyColumn column;
  column.RecordOffset = 1;
  column.FieldNo = 0;
  column.Size = dataSize + 1;
  column.DataType = dataType;
  column.Descending = descending;
  column.CaseInsensitive = caseInsensitive;
  keyRef->InitColumns({column});
  return keyRef;
}

// Size in a record buffer of a string of 100 characters (terminator included).
constexpr int32_t TestStringDataSize = 101;

inline std::vector<uint8_t> IntKey(int32_t value) {
  std::vector<uint8_t> key(5, 0);
  std::memcpy(key.data() + 1, &value, 4);
  return key;
}

inline std::vector<uint8_t> NullKey(int32_t keyLength) {
  std::vector<uint8_t> key(static_cast<size_t>(keyLength), 0);
  key[0] = 1;
  return key;
}

inline std::vector<uint8_t> StringKey(const std::string& text,
                                      int32_t dataSize = TestStringDataSize) {
  std::vector<uint8_t> key(static_cast<size_t>(dataSize) + 1, 0);
  std::memcpy(key.data() + 1, text.data(), std::min<size_t>(text.size(), dataSize - 1));
  return key;
}

inline std::vector<uint8_t> RecordID(uint32_t recordNo) {
  std::vector<uint8_t> id(6, 0);
  std::memcpy(id.data(), &recordNo, 4);
  return id;
}

inline uint32_t RecordNoOf(const uint8_t* id) {
  uint32_t recordNo;
  std::memcpy(&recordNo, id, 4);
  return recordNo;
}

inline int32_t IntOf(const uint8_t* key) {
  int32_t value;
  std::memcpy(&value, key + 1, 4);
  return value;
}

// One leaf entry seen by a walk.
struct TWalkedEntry {
  int32_t PageNo;
  int32_t EntryNo;
  std::vector<uint8_t> Key;
  uint32_t RecordNo;
};

// The leaf entries in key order, following the leaf chain from the first leaf; checks on the way
// that every leaf's back link names the leaf before it. `backward` walks from the last leaf along
// the back links instead (the result is then in reverse key order).
inline std::vector<TWalkedEntry> WalkLeaves(TNimbraBTree& tree, bool backward = false) {
  std::vector<TWalkedEntry> entries;
  TNimbraKeyPath path;
  if (!(backward ? tree.Last(path) : tree.First(path))) return entries;
  TNimbraPageManager& manager = *tree.PageManager();
  int32_t pageNo = path.Deepest().PageNo;
  int32_t previous = NimbraNoPage;
  while (pageNo != NimbraNoPage) {
    TNimbraPageHolder leaf(manager.GetPage(pageNo, tree.KeyRef()));
    EXPECT_TRUE(leaf->IsLeaf());
    EXPECT_EQ(backward ? leaf->NextPageNo() : leaf->PrevPageNo(), previous);
    const int32_t n = leaf->EntryCount();
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = backward ? n - 1 - k : k;
      const uint8_t* entry = leaf->GetEntry(i);
      entries.push_back({pageNo, i, std::vector<uint8_t>(entry, entry + leaf->KeyLength()),
                         RecordNoOf(leaf->GetPayload(i))});
    }
    previous = pageNo;
    pageNo = backward ? leaf->PrevPageNo() : leaf->NextPageNo();
  }
  return entries;
}

}  // namespace nimbra
