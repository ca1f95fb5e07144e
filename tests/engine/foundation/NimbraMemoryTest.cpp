// TNimbraMemoryManager: guards, running total, limit, reallocation, leak report; MoveMemory.
#include "engine/foundation/NimbraMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

// A fresh manager per test. Its destructor raises on a leak, which a fixture member cannot pass
// on; a test that leaks fails here and abandons its manager instead.
class NimbraMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(MM.AllocatedSize(), 0) << "test leaked blocks";
    // Giving up ownership keeps the manager's destructor from running. It would raise while the
    // fixture is being destroyed, where nothing can catch it.
    if (MM.AllocatedSize() != 0) (void)Owner.release();
  }
  std::unique_ptr<TNimbraMemoryManager> Owner = std::make_unique<TNimbraMemoryManager>();
  // Bound to the object held by Owner, so it has to be declared after it: members are initialized
  // in declaration order.
  TNimbraMemoryManager& MM = *Owner;
};

TEST_F(NimbraMemoryTest, AllocationsAreCountedAlignedAndSized) {
  void* a = MM.GetMem(16);
  void* b = MM.AllocMem(4096);
  // The total and GetMemSize count the bytes asked for; the header and the tail guard are not
  // included.
  EXPECT_EQ(MM.AllocatedSize(), 16 + 4096);
  EXPECT_EQ(MM.GetMemSize(a), 16);
  EXPECT_EQ(MM.GetMemSize(b), 4096);
  EXPECT_EQ(MM.GetMemSize(nullptr), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  const auto* bytes = static_cast<const uint8_t*>(b);
  EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](uint8_t c) { return c == 0; }));

  // If one of these 16 bytes belonged to the tail guard, the release on the next line would raise
  // an overrun.
  std::memset(a, 0xFF, 16);  // the whole block is the caller's
  MM.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(MM.AllocatedSize(), 4096);
  MM.FreeAndNillMem(b);
  MM.FreeAndNillMem(b);  // nil is left alone
}

TEST_F(NimbraMemoryTest, TypedPointersAreReleasedAndNilled) {
  auto* words = static_cast<uint32_t*>(MM.AllocMem(40));
  MM.ReallocMemZeroed(words, 80);
  // 80 bytes are 20 words, so index 19 is the last one in the part added beyond the original 40
  // bytes.
  EXPECT_EQ(words[19], 0u);
  MM.FreeAndNillMem(words);
  EXPECT_EQ(words, nullptr);
}

TEST_F(NimbraMemoryTest, BadSizesRaiseAndCountNothing) {
  void* keep = MM.GetMem(8);
  // Zero has a code of its own and is reported as is, while a negative size is reported under the
  // general GetMem code with the "GetMem error: " prefix.
  auto zero = Raised([&] { MM.GetMem(0); });
  EXPECT_EQ(zero.NativeError(), 30286);
  EXPECT_EQ(zero.Message(), "Cannot alocate 0 bytes - Native error: 30286");
  EXPECT_EQ(Raised([&] { MM.AllocMem(0); }).NativeError(), 30286);
  auto negative = Raised([&] { MM.GetMem(-5); });
  EXPECT_EQ(negative.NativeError(), 30015);
  // rfind with a start position of 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(negative.Message().rfind("GetMem error: ", 0), 0u);
  EXPECT_EQ(MM.AllocatedSize(), 8);
  MM.FreeAndNillMem(keep);
}

TEST_F(NimbraMemoryTest, BlockHeaderAndTailGuardLieAtTheirOffsets) {
  // 0x0105 (261) has two different non-zero bytes, which shows the byte order of the size field.
  // Being odd, it also shows that the tail guard follows the last byte directly, without padding
  // for alignment.
  auto* p = static_cast<uint8_t*>(MM.GetMem(0x0105));
  const uint8_t* block = p - TNimbraMemoryManager::HeaderSize;
  const uint8_t header[16] = {0x05, 0x01, 0,    0,   0, 0, 0, 0,  // the size
                              0,                                  // the method: heap
                              0,    0,    0,                      // padding
                              0xAC, 0xCC, 0xCA, 0xAC};            // the head guard
  EXPECT_EQ(std::memcmp(block, header, 16), 0);
  const uint8_t tail[4] = {0xCE, 0xAC, 0xCE, 0xAC};
  EXPECT_EQ(std::memcmp(p + 0x0105, tail, 4), 0);
  MM.FreeAndNillMem(p);
}

TEST_F(NimbraMemoryTest, OverrunIsReportedAfterRelease) {
  void* p = MM.GetMem(10);
  static_cast<uint8_t*>(p)[10] = 0;  // one byte past the end, into the tail guard
  auto e = Raised([&] { MM.FreeAndNillMem(p); });
  EXPECT_EQ(e.Message(), "Memory overrun detected - Native error: 30137");
  // The block is gone and no longer counted even though the call raised, so the release must not
  // be tried again.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MM.AllocatedSize(), 0);
}

TEST_F(NimbraMemoryTest, ForeignPointersAreRefusedWithoutChange) {
  // A pointer into the middle of a buffer of ours: the bytes before it are readable but hold no
  // block header.
  alignas(16) uint8_t buffer[64] = {};
  // 32 bytes lie before this pointer, so reading a header there stays inside the buffer and finds
  // zeros in place of the head guard.
  void* foreign = buffer + 32;
  void* live = MM.GetMem(24);

  auto freeError = Raised([&] { MM.FreeAndNillMem(foreign); });
  EXPECT_EQ(freeError.Message(), "Invalid pointer - Native error: 30001");
  EXPECT_EQ(foreign, buffer + 32);
  EXPECT_EQ(MM.AllocatedSize(), 24);

  // Each operation reports a bad pointer under its own code: 30001 for freeing, 30005 for the size
  // and 30002 for reallocating.
  EXPECT_EQ(Raised([&] { MM.GetMemSize(foreign); }).Message(),
            "Invalid pointer - Native error: 30005");

  auto reallocError = Raised([&] { MM.ReallocMem(foreign, 100); });
  // ReallocMem wraps the inner error: its full text, code included, goes after the prefix, and the
  // outer code 30014 comes last. NativeError() gives the outer code.
  EXPECT_EQ(reallocError.Message(),
            "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(foreign, buffer + 32);
  EXPECT_EQ(MM.AllocatedSize(), 24);

  MM.FreeAndNillMem(live);
  EXPECT_EQ(MM.AllocatedSize(), 0);
}

TEST_F(NimbraMemoryTest, ReallocMovesAndKeepsContents) {
  auto* p = static_cast<uint8_t*>(MM.GetMem(8));
  std::iota(p, p + 8, uint8_t{1});

  uint8_t* before = p;
  // The new block is obtained while the old one is still held, so the two addresses must differ.
  // Code that keeps a second pointer into a block cannot rely on it after a reallocation, whatever
  // the size.
  MM.ReallocMem(p, 8);  // the block moves even at the same size
  EXPECT_NE(p, before);
  EXPECT_EQ(p[7], 8);

  MM.ReallocMem(p, 3);  // smaller keeps the first bytes
  EXPECT_EQ(MM.GetMemSize(p), 3);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[2], 3);
  EXPECT_EQ(MM.AllocatedSize(), 3);

  // The block holds 3 bytes at this point, so bytes 3 to 999 are the ones that must be cleared.
  MM.ReallocMemZeroed(p, 1000);  // larger with zeroing: zeros beyond the old size
  EXPECT_EQ(p[2], 3);
  EXPECT_TRUE(std::all_of(p + 3, p + 1000, [](uint8_t c) { return c == 0; }));
  EXPECT_EQ(MM.AllocatedSize(), 1000);
  MM.FreeAndNillMem(p);

  void* fresh = nullptr;  // nil reallocates into a new block
  MM.ReallocMem(fresh, 32);
  EXPECT_EQ(MM.GetMemSize(fresh), 32);
  MM.FreeAndNillMem(fresh);
}

TEST_F(NimbraMemoryTest, FailedReallocKeepsTheBlock) {
  auto* p = static_cast<uint8_t*>(MM.GetMem(4));
  std::memcpy(p, "abcd", 4);
  uint8_t* before = p;

  auto zero = Raised([&] { MM.ReallocMem(p, 0); });
  EXPECT_EQ(zero.Message(),
            "ReallocMem error: Cannot alocate 0 bytes - Native error: 30286 - Native error: 30014");
  // After a failed reallocation the caller's pointer is unchanged and still owns the old block.
  EXPECT_EQ(p, before);

  p[4] = 'X';  // damage the tail guard
  // The damaged guard stops the reallocation before the old block is given up: its contents and
  // its 4 counted bytes remain. Freeing behaves differently and reports the same damage after the
  // release.
  auto overrun = Raised([&] { MM.ReallocMem(p, 64); });
  EXPECT_EQ(overrun.Message(),
            "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: "
            "30014");
  EXPECT_EQ(p, before);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_EQ(MM.AllocatedSize(), 4);
  // The damaged block still has to be freed. This raises again but brings the total to 0, as
  // TearDown requires.
  EXPECT_EQ(Raised([&] { MM.FreeAndNillMem(p); }).NativeError(), 30137);
}

TEST_F(NimbraMemoryTest, LimitRefusesAllocationsBeyondIt) {
  MM.SetMemoryLimit(1000);
  void* a = MM.GetMem(600);
  // 600 + 401 = 1001 is one byte over the limit, and the refused request is not counted.
  auto e = Raised([&] { MM.GetMem(401); });
  EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(MM.AllocatedSize(), 600);

  // The old block still counts while the new one is obtained.
  auto grow = Raised([&] { MM.ReallocMem(a, 500); });
  EXPECT_EQ(grow.NativeError(), 30014);
  EXPECT_NE(grow.Message().find("- Native error: 30004"), std::string::npos);
  EXPECT_EQ(MM.GetMemSize(a), 600);

  void* b = MM.GetMem(400);  // exactly at the limit
  // All 1000 bytes are in use here, yet the result is 1000: with a limit set, the function gives
  // the limit itself and not what is left of it.
  EXPECT_EQ(MM.GetAvailableMemory(), 1000);
  MM.FreeAndNillMem(a);
  MM.FreeAndNillMem(b);

  // Zero does not mean that nothing may be allocated; the available amount is positive again.
  MM.SetMemoryLimit(0);
  EXPECT_GT(MM.GetAvailableMemory(), 0);
}

TEST_F(NimbraMemoryTest, TotalsBeyond32Bits) {
  // This is 3221225472 bytes, too many for a signed 32-bit total. The int64_t operand makes the
  // shift itself 64 bits wide.
  const int64_t big = int64_t{3} << 30;  // only header and tail are touched
  void* p = nullptr;
  try {
    p = MM.GetMem(big);
  } catch (const ENimbraException& e) {
    // A refused request counts nothing and p is still null, so the test can stop here without
    // leaving a block for TearDown to find.
    GTEST_SKIP() << "the system refuses 3 GiB of address space: " << e.Message();
  }
  void* q = MM.GetMem(16);
  EXPECT_EQ(MM.AllocatedSize(), big + 16);
  EXPECT_EQ(MM.GetMemSize(p), big);
  MM.FreeAndNillMem(p);
  MM.FreeAndNillMem(q);
}

// The method byte of a block's header, from the pointer handed out.
constexpr int64_t MethodAt = TNimbraMemoryManager::MethodOffset - TNimbraMemoryManager::HeaderSize;

// Chooses the allocation method by the requested size so that every method is exercised.
class TMethodChoosingManager : public TNimbraMemoryManager {
 public:
  TAllocationMethod Method = amHeap;

 protected:
  // The size is ignored. The answer is whatever the test last stored in Method, so a small block
  // can be sent through a method of the test's choice.
  TAllocationMethod SelectMethod(int64_t) const override { return Method; }
};

TEST(NimbraMemoryMethodTest, EveryMethodAllocatesAndReleases) {
  TMethodChoosingManager mm;
  for (TNimbraMemoryManager::TAllocationMethod method :
       {TNimbraMemoryManager::amHeap, TNimbraMemoryManager::amVirtual,
        TNimbraMemoryManager::amGlobal}) {
    mm.Method = method;
    auto* p = static_cast<uint8_t*>(mm.AllocMem(5000));
    EXPECT_EQ(p[MethodAt], CodeValue(method));
    // The last of the 5000 bytes is zero, so AllocMem delivers cleared memory under each of the
    // three methods.
    EXPECT_EQ(p[4999], 0);
    mm.ReallocMem(p, 9000);
    mm.FreeAndNillMem(p);
  }
  // 7 is none of the methods used above. The selection error 30340 arrives wrapped in GetMem's own
  // 30015, and no bytes stay counted for the failed request.
  mm.Method = static_cast<TNimbraMemoryManager::TAllocationMethod>(7);
  auto e = Raised([&] { mm.GetMem(10); });
  EXPECT_EQ(e.Message(),
            "GetMem error: Unknown GetMem method type: 7 - Native error: 30340 - Native error: "
            "30015");
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(NimbraMemoryMethodTest, DefaultTableTakesEveryBlockFromTheHeap) {
  TNimbraMemoryManager mm;
  // The method byte has to read heap for the smallest and largest of these sizes and on both sides
  // of the two neighbouring pairs.
  for (int64_t size : {1, 700, 713, 714, 64487, 64488, 100000}) {
    auto* p = static_cast<uint8_t*>(mm.GetMem(size));
    EXPECT_EQ(p[MethodAt], CodeValue(TNimbraMemoryManager::amHeap)) << size;
    mm.FreeAndNillMem(p);
  }
}

TEST(NimbraMemoryLeakTest, DestructionWithLiveBytesReportsTheLoss) {
  // Declared outside the try block so that the address outlives the manager and the block can
  // still be freed afterwards.
  void* lost = nullptr;
  std::string message;
  try {
    TNimbraMemoryManager mm;
    // Leaving the try block destroys the manager with these 100 bytes live, so the exception comes
    // from the destructor and not from GetMem.
    lost = mm.GetMem(100);
  } catch (const ENimbraException& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Memory Leak Found. Lost 100 byte(s) - Native error: 30003");
  // Hand the block back to the heap directly so the test itself does not leak.
  std::free(static_cast<uint8_t*>(lost) - TNimbraMemoryManager::HeaderSize);
}

TEST(NimbraMemoryConcurrencyTest, TotalStaysExactAcrossThreads) {
  TNimbraMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&mm, t] {
      std::vector<void*> blocks;
      // Sizes cycle through 1 to 300, shifted by the thread number so that the threads ask for
      // different sizes at the same step.
      for (int i = 0; i < 2000; ++i) blocks.push_back(mm.GetMem(1 + (i + t) % 300));
      for (void*& p : blocks) mm.FreeAndNillMem(p);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.AllocatedSize(), 0);

  // Blocks taken by one thread and released by another still balance.
  std::vector<void*> handed;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) handed.push_back(mm.GetMem(10 + i));
  });
  // Joining first makes the producer's writes to handed visible here, so the vector needs no lock.
  producer.join();
  // The sizes are 10 to 109 bytes: 100 * 10 plus the sum of 0 to 99, which is 4950, makes 5950.
  EXPECT_EQ(mm.AllocatedSize(), 100 * 10 + 99 * 100 / 2);
  for (void*& p : handed) mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(NimbraMemoryConcurrencyTest, ManyManagersOnOneThreadKeepSeparateTotals) {
  // More managers than a thread caches counters for, used in turn.
  std::vector<std::unique_ptr<TNimbraMemoryManager>> managers;
  for (int m = 0; m < 12; ++m) managers.push_back(std::make_unique<TNimbraMemoryManager>());
  std::vector<void*> blocks;
  for (int round = 0; round < 3; ++round)
    for (int m = 0; m < 12; ++m) blocks.push_back(managers[m]->GetMem(m + 1));
  // Manager m served three rounds of m + 1 bytes, so the last one, m = 11, holds 36. A total
  // credited to the wrong manager would show up here.
  for (int m = 0; m < 12; ++m) EXPECT_EQ(managers[m]->AllocatedSize(), 3 * (m + 1)) << m;
  // Blocks were appended in rounds of 12, so block k came from manager k % 12 and has to go back
  // to that one.
  for (size_t k = 0; k < blocks.size(); ++k) managers[k % 12]->FreeAndNillMem(blocks[k]);
  for (int m = 0; m < 12; ++m) EXPECT_EQ(managers[m]->AllocatedSize(), 0) << m;
}

TEST(NimbraMemoryGlobalTest, ProcessWideManagerServesBlocks) {
  TNimbraMemoryManager& mm = MemoryManager();
  EXPECT_EQ(&mm, &MemoryManager());
  // Other code in the process may hold blocks from this manager, so the test looks at the change
  // in the total.
  int64_t before = mm.AllocatedSize();
  void* p = mm.GetMem(64);
  EXPECT_EQ(mm.AllocatedSize(), before + 64);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.AllocatedSize(), before);
}

TEST(MoveMemoryTest, OverlappingShiftsMatchACopyThroughABuffer) {
  struct Case {
    int from, to, count;
  };
  // The shifts by 1, 2, 3 and 17 overlap in both directions, {5, 5, 10} moves a range onto itself
  // and {0, 40, 0} moves nothing.
  const Case cases[] = {{0, 1, 50}, {0, 2, 50},  {0, 3, 50},  {1, 0, 50}, {2, 0, 50},
                        {3, 0, 50}, {0, 17, 60}, {17, 0, 60}, {5, 5, 10}, {0, 40, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(100);
    // The 100 bytes hold distinct values, so a byte copied from the wrong place, or one
    // overwritten too early, makes the comparison fail.
    std::iota(buf.begin(), buf.end(), uint8_t{0});
    std::vector<uint8_t> expected = buf;
    // The separate copy is taken before anything is written, which gives the right answer whatever
    // the overlap.
    std::vector<uint8_t> slice(buf.begin() + c.from, buf.begin() + c.from + c.count);
    std::copy(slice.begin(), slice.end(), expected.begin() + c.to);
    // The source comes first and the destination second, the reverse of memmove.
    MoveMemory(buf.data() + c.from, buf.data() + c.to, c.count);
    EXPECT_EQ(buf, expected) << c.from << " -> " << c.to;
  }
}

}  // namespace

}  // namespace nimbra
