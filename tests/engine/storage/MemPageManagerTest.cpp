// The in-memory page store: page numbers, images, write-back of grown pages, the bounded cache of
// page objects and the stream form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraBTree.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/streams/NimbraStreams.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/storage/BTreeTestSupport.h"

namespace nimbra {

namespace {

class MemPageManagerTest : public ::testing::Test {
 protected:
  // A fresh page with its number, released at once; returns the number.
  int32_t Allocate() {
    TNimbraBTreePage* page = pm.NewPage(&keyRef);
    int32_t no = page->PageNo();
    pm.ReleasePage(page);
    return no;
  }
  void Free(int32_t pageNo) {
    TNimbraBTreePage* page = pm.GetPage(pageNo, &keyRef);
    page->SetDeleted(true);
    pm.ReleasePage(page);
  }

  TNimbraBTreeKeyRef keyRef;
  TNimbraMemoryPageManager pm;
};

TEST_F(MemPageManagerTest, NumbersAreHandedOutLowestFirstAndReused) {
  for (int32_t i = 0; i < 60; ++i) ASSERT_EQ(Allocate(), i);
  EXPECT_EQ(pm.Capacity(), 100u) << "two growth steps of 50";
  EXPECT_EQ(pm.AllocatedPageCount(), 60u);
  EXPECT_EQ(pm.MaxPageNo(), 59u);
  // Mark a freed page's image so that reuse can be seen to keep the old bytes.
  {
    TNimbraBTreePage* page = pm.GetPage(7, &keyRef);
    page->Buffer()[100] = 0xAB;
    pm.ReleasePage(page);
  }
  Free(7);
  Free(3);
  EXPECT_FALSE(pm.IsAllocated(7));
  EXPECT_EQ(pm.AllocatedPageCount(), 58u);
  EXPECT_EQ(pm.PageImage(7)[100], 0xAB) << "a freed image stays for reuse";
  EXPECT_EQ(Allocate(), 3);
  EXPECT_EQ(Allocate(), 7);
  EXPECT_EQ(pm.PageImage(7)[100], 0xAB) << "the B-tree resets only the header";
  EXPECT_EQ(Allocate(), 60);
  for (int32_t i = 0; i <= 60; ++i) Free(i);
  EXPECT_EQ(pm.AllocatedPageCount(), 0u);
  EXPECT_NO_THROW(pm.CheckPagesReleased());
}

TEST_F(MemPageManagerTest, PagesWorkOnTheImageUntilGrown) {
  int32_t no = Allocate();
  TNimbraBTreePage* page = pm.GetPage(no, &keyRef);
  EXPECT_EQ(page->Buffer(), pm.PageImage(no));
  EXPECT_FALSE(page->OwnsBuffer());
  page->GrowBuffer(pm.PageSize() + 64);
  ASSERT_TRUE(page->OwnsBuffer());
  page->Buffer()[50] = 0x5A;
  page->SetModified(true);
  EXPECT_NE(pm.PageImage(no)[50], 0x5A) << "the image is updated only when written back";
  pm.ReleasePage(page);
  pm.FlushPages();
  EXPECT_EQ(pm.PageImage(no)[50], 0x5A);
  Free(no);
}

TEST_F(MemPageManagerTest, UnallocatedNumbersAreRefused) {
  int32_t no = Allocate();
  TNimbraBTreePage probe(&pm, &keyRef);
  probe.SetPageNo(no + 1);
  EXPECT_EQ(NativeErrorOf([&] { pm.ReadPage(probe); }), 10392);
  EXPECT_EQ(NativeErrorOf([&] { pm.WritePage(probe); }), 10393);
  probe.SetPageNo(-5);
  EXPECT_EQ(NativeErrorOf([&] { pm.ReadPage(probe); }), 10392);
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(no + 1, &keyRef); }), 10392);
  EXPECT_EQ(pm.TotalUseCount(), 0) << "a failed fetch keeps no page in use";
  EXPECT_EQ(NativeErrorOf([&] { pm.CheckPagesReleased(); }), 20023);
  Free(no);
}

// A fetch of a page whose object left the cache attaches the store's image of the number without
// asking `ReadPage`: the image of the number as allocated now, never the one of a freed number or
// one a load has replaced.
TEST_F(MemPageManagerTest, FetchesOutsideTheCacheAttachTheCurrentImageOfAllocatedNumbers) {
  pm.SetCacheCapacity(0);
  const int32_t kept = Allocate(), freed = Allocate();
  ASSERT_EQ(pm.PageObjectCount(), 0) << "released objects leave the cache at once";
  {
    TNimbraPageHolder page(pm.GetPage(kept, &keyRef));
    EXPECT_EQ(page->Buffer(), pm.PageImage(kept));
    EXPECT_FALSE(page->OwnsBuffer());
    page->Buffer()[40] = 0x6B;
  }
  Free(freed);
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(freed, &keyRef); }), 10392);
  EXPECT_EQ(pm.TotalUseCount(), 0);

  TNimbraMemoryStream stream;
  pm.SaveToStream(stream);
  stream.SetPosition(0);
  pm.LoadFromStream(stream);
  {
    TNimbraPageHolder page(pm.GetPage(kept, &keyRef));
    EXPECT_EQ(page->Buffer(), pm.PageImage(kept)) << "the image the load read";
    EXPECT_EQ(page->Buffer()[40], 0x6B);
  }
  EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(freed, &keyRef); }), 10392);
  // The number comes back with its old image.
  EXPECT_EQ(Allocate(), freed);
  {
    TNimbraPageHolder page(pm.GetPage(freed, &keyRef));
    EXPECT_EQ(page->Buffer(), pm.PageImage(freed));
  }
  Free(kept);
  Free(freed);
}

TEST_F(MemPageManagerTest, StreamRoundTripKeepsMapAndImages) {
  for (int i = 0; i < 55; ++i) Allocate();
  Free(10);
  {
    TNimbraBTreePage* page = pm.GetPage(20, &keyRef);
    std::memset(page->Buffer() + 18, 0x42, 100);
    pm.ReleasePage(page);
  }
  TNimbraMemoryStream stream;
  pm.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 24 + 8 + (100 + 7) / 8 + 100 * int64_t{4096});
  // Capacity, MaxPageNo, GrowStep, PageSize, Reserved, AllocatedPageCount, then the page bits'
  // bit count and set-bit count, each 32-bit little-endian.
  std::vector<uint8_t> head(32);
  stream.SetPosition(0);
  stream.Read(head.data(), 32);
  EXPECT_EQ(head, (std::vector<uint8_t>{100, 0, 0, 0, 54, 0, 0, 0, 50,  0, 0, 0, 0,  0x10, 0, 0,
                                        0,   0, 0, 0, 54, 0, 0, 0, 100, 0, 0, 0, 54, 0,    0, 0}));

  TNimbraMemoryPageManager loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Capacity(), 100u);
  EXPECT_EQ(loaded.MaxPageNo(), 54u);
  EXPECT_EQ(loaded.AllocatedPageCount(), 54u);
  EXPECT_FALSE(loaded.IsAllocated(10));
  EXPECT_TRUE(loaded.IsAllocated(54));
  EXPECT_EQ(std::memcmp(loaded.PageImage(20), pm.PageImage(20), 4096), 0);
  TNimbraBTreePage* page = loaded.NewPage(&keyRef);
  EXPECT_EQ(page->PageNo(), 10);
  loaded.ReleasePage(page);
  for (int32_t i = 0; i < 55; ++i) {
    TNimbraBTreePage* p = loaded.GetPage(i, &keyRef);
    p->SetDeleted(true);
    loaded.ReleasePage(p);
  }
  for (int32_t i = 0; i < 55; ++i)
    if (i != 10) Free(i);
}

TEST_F(MemPageManagerTest, DamagedStreamsAreRefusedAndChangeNothing) {
  Allocate();
  TNimbraMemoryStream good;
  pm.SaveToStream(good);
  Free(0);

  struct TCase {
    const char* what;
    int64_t offset;  // byte to overwrite, or -1 to cut the stream short
    uint32_t value;
    int32_t code;
  };
  const TCase cases[] = {
      {"page size", 12, 8192, 10444}, {"allocated count", 20, 7, 10445},
      {"bit count", 24, 49, 10445},   {"grow step", 8, 1u << 27, 10448},
      {"short image", -1, 0, 10375},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(good.Size()));
    good.SetPosition(0);
    good.Read(bytes.data(), good.Size());
    if (c.offset >= 0)
      std::memcpy(bytes.data() + c.offset, &c.value, 4);
    else
      bytes.resize(bytes.size() - 100);
    TNimbraMemoryStream damaged;
    damaged.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    damaged.SetPosition(0);
    TNimbraMemoryPageManager target;
    int64_t before = MemoryManager().AllocatedSize();
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(damaged); }), c.code) << c.what;
    EXPECT_EQ(target.Capacity(), 0u) << c.what;
    EXPECT_EQ(MemoryManager().AllocatedSize(), before) << c.what << ": nothing kept";
  }
}

// New page numbers continue after MaxPageNo when no freed number is left, so a store whose
// MaxPageNo lies beyond its capacity would hand out numbers its page map does not hold; that holds
// for a store without allocated pages too.
TEST_F(MemPageManagerTest, MaxPageNoMustLieBelowTheCapacityAlsoWithNoPageAllocated) {
  Free(Allocate());
  TNimbraMemoryStream good;
  pm.SaveToStream(good);
  std::vector<uint8_t> bytes(good.Memory(), good.Memory() + good.Size());
  ASSERT_EQ(DecodeFixed32(bytes.data() + 20), 0u) << "no page allocated";
  for (uint32_t maxPageNo : {49u, 50u, 262u}) {
    EncodeFixed32(bytes.data() + 4, maxPageNo);
    TNimbraMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TNimbraMemoryPageManager target;
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(stream); }), maxPageNo < 50 ? 0 : 10445)
        << maxPageNo;
  }
}

// The saved form of a store of `pages` pages whose page 0 is a node of one entry (key length 4)
// pointing at page 1, with `patch` applied to page 0's image: (offset in the image, bytes).
std::vector<uint8_t> StoreWithNode(
    TNimbraMemoryPageManager& pm, TNimbraBTreeKeyRef& keyRef,
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& patch) {
  for (int i = 0; i < 2; ++i) pm.ReleasePage(pm.NewPage(&keyRef));
  TNimbraMemoryStream stream;
  pm.SaveToStream(stream);
  std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
  // The images follow the six header fields and the page bits (8 + 7 bytes for 50 pages).
  const size_t image = 24 + 8 + 7;
  const std::vector<uint8_t> node = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 4,
                                     0, 1, 0,    0,    0,    9,    9,    9,    9,    1,    0, 0, 0};
  std::copy(node.begin(), node.end(), bytes.begin() + image);
  for (const auto& [offset, patched] : patch)
    std::copy(patched.begin(), patched.end(), bytes.begin() + image + offset);
  for (int32_t pageNo = 0; pageNo < 2; ++pageNo) {
    TNimbraBTreePage* page = pm.GetPage(pageNo, nullptr);
    page->SetDeleted(true);
    pm.ReleasePage(page);
  }
  return bytes;
}

// Every allocated image is checked as a B-tree page when the store is read, so that no tree walk
// meets a header that sends it outside the page or the store.
TEST_F(MemPageManagerTest, AllocatedImagesThatAreNoSoundBTreePageAreRefused) {
  struct TCase {
    const char* what;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> patch;
    int32_t code;
  };
  const TCase cases[] = {
      {"a sound node", {}, 0},
      {"leaf flag 2", {{1, {2}}}, 10449},
      {"more entries than the page holds", {{14, {0x00, 0x02}}}, 10449},
      {"entries of a longer key beyond the page", {{12, {0x00, 0x10}}}, 10449},
      {"a child beyond the store", {{22, {50, 0, 0, 0}}}, 10449},
      {"a negative child", {{22, {0xFF, 0xFF, 0xFF, 0xFF}}}, 10449},
  };
  for (const TCase& c : cases) {
    TNimbraMemoryPageManager source;
    std::vector<uint8_t> bytes = StoreWithNode(source, keyRef, c.patch);
    TNimbraMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TNimbraMemoryPageManager target;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(stream); }, &message), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(target.AllocatedPageCount(), 2u);
      target.SetAllocatedPageCount(0);
    } else {
      EXPECT_NE(message.find("Index integrity violated. PageNo=0"), std::string::npos) << message;
      EXPECT_EQ(target.Capacity(), 0u) << c.what;
    }
  }
  // A free page keeps whatever bytes it had: it is not read as a B-tree page.
  TNimbraMemoryPageManager source;
  std::vector<uint8_t> bytes = StoreWithNode(source, keyRef, {{1, {7}}});
  bytes[24 + 8] &= 0xFE;  // page 0 free
  bytes[20] = 1;          // one page allocated
  TNimbraMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TNimbraMemoryPageManager target;
  EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(stream); }), 0);
  target.SetAllocatedPageCount(0);
}

// The peak virtual size of this process in KiB, from /proc/self/status.
int64_t PeakVirtualKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7));
  return -1;
}

// A 16 MiB stream whose page bits claim 2^27 pages (a GiB of image pointers, 512 GiB of images)
// is refused before anything is reserved for those pages.
TEST_F(MemPageManagerTest, ACapacityTheStreamCannotHoldReservesNothing) {
  constexpr uint32_t capacity = 1u << 27;
  std::vector<uint8_t> bytes(24 + 8 + capacity / 8, 0);
  const uint32_t fields[] = {capacity, 0, 50, 4096, 0, 0, capacity, 0};
  for (size_t i = 0; i < 8; ++i) EncodeFixed32(bytes.data() + 4 * i, fields[i]);
  TNimbraMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  bytes.clear();
  bytes.shrink_to_fit();
  const int64_t peakBefore = PeakVirtualKiB();
  ASSERT_GT(peakBefore, 0);
  TNimbraMemoryPageManager target;
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(stream); }, &message), 10375);
  EXPECT_NE(message.find("Block size = 549755813888"), std::string::npos) << message;
  EXPECT_LT(PeakVirtualKiB() - peakBefore, 256 * 1024) << "KiB reserved beyond the stream";
  EXPECT_EQ(target.Capacity(), 0u);
}

// The store's images change only through its page objects, so keys checked for a key description
// stay checked when their page object leaves the cache. That holds for that key description only,
// until it is forgotten, and not across a load that replaces the images: each of those fetches
// checks the keys again and refuses an unterminated text.
TEST(MemPageStoreKeyCheckTest, KeysCheckedBeforeEvictionAreCheckedAgainWhenTrustEnds) {
  TNimbraMemoryPageManager manager;
  manager.SetCacheCapacity(0);
  std::unique_ptr<TNimbraBTreeKeyRef> keyRef = MakeKeyRef(dtString, 11);
  TNimbraBTree tree(&manager, keyRef.get());
  tree.CreateRoot();
  for (const char* text : {"alpha", "beta", "gamma"})
    tree.Insert(StringKey(text, 11).data(), RecordID(1).data());
  manager.FlushPages();
  const int32_t root = tree.RootPageNo();
  // Damages the key of entry 2 ("gamma": no terminator left) through a page object fetched for
  // `fetchedFor`, or restores it.
  auto setGamma = [&](TNimbraBTreeKeyRef* fetchedFor, bool damaged) {
    TNimbraPageHolder page(manager.GetPage(root, fetchedFor));
    if (damaged)
      std::memset(page->GetEntry(2) + 1, 'x', 11);
    else
      std::memcpy(page->GetEntry(2), StringKey("gamma", 11).data(), 12);
  };
  auto fetchError = [&](TNimbraBTreeKeyRef* keyRefOfFetch) {
    return NativeErrorOf([&] { manager.ReleasePage(manager.GetPage(root, keyRefOfFetch)); });
  };
  setGamma(keyRef.get(), true);
  ASSERT_EQ(manager.PageObjectCount(), 0) << "the page object left the cache";

  std::unique_ptr<TNimbraBTreeKeyRef> other = MakeKeyRef(dtString, 11);
  EXPECT_EQ(fetchError(other.get()), 20035) << "another key description";
  manager.ForgetKeyRef(keyRef.get());
  EXPECT_EQ(fetchError(keyRef.get()), 20035) << "a forgotten key description";

  setGamma(nullptr, false);
  EXPECT_EQ(fetchError(keyRef.get()), 0) << "sound keys pass";
  setGamma(keyRef.get(), true);
  TNimbraMemoryStream stream;
  manager.SaveToStream(stream);
  stream.SetPosition(0);
  manager.LoadFromStream(stream);
  EXPECT_EQ(fetchError(keyRef.get()), 20035) << "images replaced by a load";

  TNimbraPageHolder page(manager.GetPage(root, nullptr));
  page->SetDeleted(true);
}

// The store binds page objects only to the pages in use and the most recently released ones, also
// while many pages change between flushes (an index built over a filled table flushes once at the
// end): a page working on its image leaves the cache without a write, a grown one after copying
// its image back. Nothing written before a page left the cache may be lost.
TEST(MemPageStoreCacheTest, ObjectsStayWithinCapacityWhilePagesChangeWithoutFlush) {
  const int64_t startSize = MemoryManager().AllocatedSize();
  {
    TNimbraMemoryPageManager manager;
    std::unique_ptr<TNimbraBTreeKeyRef> keyRef = MakeKeyRef(dtInt32, 4);
    TNimbraBTree tree(&manager, keyRef.get());
    tree.CreateRoot();
    constexpr int32_t count = 200000;
    // Values in a scattered order, so that pages split all over the tree.
    auto valueAt = [](int32_t i) { return static_cast<int32_t>((int64_t{i} * 7919) % count); };
    int32_t mostObjects = 0;
    for (int32_t i = 0; i < count; ++i) {
      tree.Insert(IntKey(valueAt(i)).data(), RecordID(static_cast<uint32_t>(i)).data());
      mostObjects = std::max(mostObjects, manager.PageObjectCount());
    }
    ASSERT_GT(manager.AllocatedPageCount(), 4u * TNimbraMemoryPageManager::MemoryCacheCapacity);
    // Beyond the capacity only the pages one insert holds at once.
    EXPECT_LE(mostObjects, TNimbraMemoryPageManager::MemoryCacheCapacity + 16);

    // Every other value goes, merging pages, still without a flush.
    for (int32_t i = 0; i < count; i += 2)
      ASSERT_TRUE(
          tree.Delete(IntKey(valueAt(i)).data(), RecordID(static_cast<uint32_t>(i)).data()));
    EXPECT_LE(manager.PageObjectCount(), TNimbraMemoryPageManager::MemoryCacheCapacity + 16);

    const std::vector<TWalkedEntry> entries = WalkLeaves(tree);
    ASSERT_EQ(entries.size(), static_cast<size_t>(count / 2));
    for (size_t k = 0; k < entries.size(); ++k) {
      ASSERT_EQ(entries[k].RecordNo % 2, 1u) << k;
      ASSERT_EQ(IntOf(entries[k].Key.data()), valueAt(static_cast<int32_t>(entries[k].RecordNo)))
          << k;
      if (k > 0) {
        ASSERT_LT(IntOf(entries[k - 1].Key.data()), IntOf(entries[k].Key.data())) << k;
      }
    }
    EXPECT_NO_THROW(tree.CheckIntegrity());
    manager.FlushPages();
    tree.Drop();
    manager.FlushPages();
    EXPECT_EQ(manager.AllocatedPageCount(), 0u);
    EXPECT_EQ(manager.TotalUseCount(), 0);
  }
  EXPECT_EQ(MemoryManager().AllocatedSize(), startSize);
}

}  // namespace

}  // namespace nimbra
