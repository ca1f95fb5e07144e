// Engine containers: bits array (counting, Select/Rank, stream form), raw-buffer bits, scan
// search condition array, cardinal array, compressed-stream block directory, unique names.
#include "engine/foundation/NimbraTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Classes.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {

namespace {

using rtl::TBytesStream;

void SetBits(TNimbraBitsArray& a, uint32_t size, std::initializer_list<uint32_t> ones) {
  a.SetSize(size);
  for (uint32_t i : ones) a.SetBit(i, true);
}

TEST(RawBitsTest, NumberingIsLeastSignificantFirst) {
  uint8_t buffer[2] = {0, 0};
  SetBitOf(true, 0, buffer);
  SetBitOf(true, 9, buffer);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_TRUE(GetBitOf(9, buffer));
  EXPECT_FALSE(GetBitOf(8, buffer));
  SetBitOf(false, 0, buffer);
  EXPECT_EQ(buffer[0], 0);
}

TEST(NimbraBitsArrayTest, SetAndGetWithCounting) {
  TNimbraBitsArray a;
  EXPECT_EQ(a.Bits(), nullptr);
  a.SetSize(10);
  EXPECT_EQ(a.ByteCount(), 2u);
  EXPECT_EQ(Raised([&] { a.GetBit(10); }).Message(),
            "Invalid bit no = 10, number of bits = 10 - Native error: 10394");
  EXPECT_EQ(Raised([&] { a.SetBit(10, true); }).NativeError(), 10395);
  a.SetBit(9, true);
  a.SetBit(9, true);
  EXPECT_EQ(a.SetCount(), 1u);
  EXPECT_TRUE(a.GetBit(9));
  EXPECT_EQ(a.Bits()[1], 0x02);
  a.SetBit(9, false);
  a.SetBit(9, false);
  EXPECT_EQ(a.SetCount(), 0u);
}

TEST(NimbraBitsArrayTest, SelectAndRank) {
  TNimbraBitsArray a;
  SetBits(a, 10, {2, 5, 7});
  EXPECT_EQ(a.Select(1), 2u);
  EXPECT_EQ(a.Select(3), 7u);
  EXPECT_EQ(Raised([&] { a.Select(4); }).Message(),
            "Invalid bit no = 4, number of bits = 3 - Native error: 10428");
  EXPECT_EQ(Raised([&] { a.Select(0); }).NativeError(), 10428);
  EXPECT_EQ(a.Rank(5), 2u);
  EXPECT_EQ(a.Rank(7), 3u);
  EXPECT_EQ(a.Rank(0), 0u);
  EXPECT_EQ(a.Rank(9), 3u);
  EXPECT_EQ(Raised([&] { a.Rank(10); }).Message(),
            "Invalid bit no = 10, number of bits = 10 - Native error: 10429");
}

TEST(NimbraBitsArrayTest, ResizingClearsBitsThatComeBackIntoRange) {
  TNimbraBitsArray a;
  a.SetSize(16);
  a.SetAll();
  EXPECT_EQ(a.SetCount(), 16u);
  a.SetSize(10);
  EXPECT_EQ(a.SetCount(), 10u);
  a.SetSize(16);
  EXPECT_EQ(a.SetCount(), 10u);
  for (uint32_t i = 10; i < 16; ++i) EXPECT_FALSE(a.GetBit(i)) << i;
  EXPECT_EQ(a.CountSetBits(), 10u);

  // Across word boundaries: shrink into the first word, grow into the third.
  a.SetSize(130);
  a.SetAll();
  a.SetSize(3);
  a.SetSize(200);
  EXPECT_EQ(a.CountSetBits(), 3u);
  EXPECT_EQ(a.SetCount(), 3u);
  a.SetSize(0);
  EXPECT_EQ(a.Bits(), nullptr);
  EXPECT_EQ(a.SetCount(), 0u);
}

// A record bitmap grows a bit at a time; the spare bytes kept for growing must read as zeros
// whatever was set before, and the counts must follow.
TEST(NimbraBitsArrayTest, GrowingABitAtATimeBringsInOnlyZeros) {
  TNimbraBitsArray a;
  uint32_t ones = 0;
  for (uint32_t n = 1; n <= 5000; ++n) {
    a.SetSize(n);
    ASSERT_FALSE(a.GetBit(n - 1)) << n;
    if (n % 3 == 0) {
      a.SetBit(n - 1, true);
      ++ones;
    }
    if (n % 997 == 0) {
      a.SetAll();
      ones = n;
    }
    ASSERT_EQ(a.SetCount(), ones) << n;
  }
  EXPECT_EQ(a.CountSetBits(), ones);
  EXPECT_EQ(a.Rank(4999), ones);
  // Shrinking and growing again within what was allocated brings in zeros too.
  a.SetAll();
  a.SetSize(70);
  a.SetSize(4000);
  EXPECT_EQ(a.CountSetBits(), 70u);
  EXPECT_EQ(a.SetCount(), 70u);
}

TEST(NimbraBitsArrayTest, AResizeRefusedForMemoryChangesNothing) {
  TNimbraBitsArray a;
  a.SetSize(1000);
  a.SetAll();
  TNimbraMemoryManager& mm = MemoryManager();
  mm.SetMemoryLimit(mm.AllocatedSize() + 4);  // too little for the smaller buffer
  const int32_t code = NativeErrorOf([&] { a.SetSize(10); });
  mm.SetMemoryLimit(0);
  EXPECT_EQ(code, 30014);
  EXPECT_EQ(a.BitCount(), 1000u);
  EXPECT_EQ(a.SetCount(), 1000u);
  EXPECT_EQ(a.CountSetBits(), 1000u);
}

TEST(NimbraBitsArrayTest, FindBit) {
  TNimbraBitsArray a;
  uint32_t at = 99;
  EXPECT_FALSE(a.FindBit(false, at));
  EXPECT_FALSE(a.FindBit(true, at));
  a.SetSize(70);
  a.SetAll();
  EXPECT_FALSE(a.FindBit(false, at));  // the padding past bit 69 does not count
  EXPECT_TRUE(a.FindBit(true, at));
  EXPECT_EQ(at, 0u);
  a.SetBit(66, false);
  EXPECT_TRUE(a.FindBit(false, at));
  EXPECT_EQ(at, 66u);
}

// Word-at-a-time answers against a bit-by-bit reference, around word boundaries.
TEST(NimbraBitsArrayTest, MatchesABitByBitReference) {
  std::mt19937 gen(7);
  for (uint32_t size : {1u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
    for (double density : {0.02, 0.5, 0.98}) {
      TNimbraBitsArray a;
      a.SetSize(size);
      std::vector<bool> ref(size);
      std::bernoulli_distribution coin(density);
      for (uint32_t i = 0; i < size; ++i)
        if (coin(gen)) {
          ref[i] = true;
          a.SetBit(i, true);
        }
      std::vector<uint32_t> ones;
      for (uint32_t i = 0; i < size; ++i)
        if (ref[i]) ones.push_back(i);
      ASSERT_EQ(a.SetCount(), ones.size());
      ASSERT_EQ(a.CountSetBits(), ones.size());
      for (uint32_t n = 1; n <= ones.size(); ++n) ASSERT_EQ(a.Select(n), ones[n - 1]) << size;
      uint32_t rank = 0;
      for (uint32_t i = 0; i < size; ++i) {
        rank += ref[i];
        ASSERT_EQ(a.Rank(i), rank) << size << " bit " << i;
      }
      uint32_t at;
      auto firstOne = std::find(ref.begin(), ref.end(), true);
      ASSERT_EQ(a.FindBit(true, at), firstOne != ref.end());
      if (firstOne != ref.end()) {
        EXPECT_EQ(at, uint32_t(firstOne - ref.begin()));
      }
      auto firstZero = std::find(ref.begin(), ref.end(), false);
      ASSERT_EQ(a.FindBit(false, at), firstZero != ref.end());
      if (firstZero != ref.end()) {
        EXPECT_EQ(at, uint32_t(firstZero - ref.begin()));
      }
    }
  }
}

TEST(NimbraBitsArrayTest, SelectDetectsACountChangedBehindItsBack) {
  TNimbraBitsArray a;
  SetBits(a, 20, {1, 4});
  SetBitOf(false, 4, a.Bits());
  EXPECT_EQ(Raised([&] { a.Select(2); }).Message(),
            "Invalid bit no = 1, number of bits = 2 - Native error: 10430");
}

TEST(NimbraBitsArrayTest, StreamFormRoundTrips) {
  TNimbraBitsArray a;
  SetBits(a, 10, {0, 9});
  TBytesStream s;
  a.SaveToStream(s);
  const std::vector<uint8_t> expected = {10, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02};
  ASSERT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Bytes(), expected);

  TNimbraBitsArray b;
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(b.BitCount(), 10u);
  EXPECT_EQ(b.SetCount(), 2u);
  EXPECT_TRUE(b.GetBit(9));
  EXPECT_EQ(b.Select(2), 9u);

  TNimbraBitsArray empty;
  TBytesStream e;
  empty.SaveToStream(e);
  EXPECT_EQ(e.Size(), 8);
  e.SetPosition(0);
  b.LoadFromStream(e);
  EXPECT_EQ(b.BitCount(), 0u);
  EXPECT_EQ(b.Bits(), nullptr);
}

TEST(NimbraBitsArrayTest, DamagedStreamsLeaveTheArrayUnchanged) {
  TNimbraBitsArray target;
  SetBits(target, 5, {3});

  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {{10, 0}, 10401},                       // count cut short
      {{10, 0, 0, 0, 2, 0}, 10426},           // set count cut short
      {{10, 0, 0, 0, 2, 0, 0, 0, 1}, 10402},  // one of two bit bytes
      {{255, 255, 255, 255, 0, 0, 0, 0, 1}, 10402},
  };
  for (const Case& c : cases) {
    TBytesStream s;
    s.Write(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(Raised([&] { target.LoadFromStream(s); }).NativeError(), c.code);
    EXPECT_EQ(target.BitCount(), 5u);
    EXPECT_EQ(target.SetCount(), 1u);
    EXPECT_TRUE(target.GetBit(3));
  }

  // A stored count that disagrees with the bits, and stray bits past the last one.
  const std::vector<uint8_t> wrongCount = {10, 0, 0, 0, 7, 0, 0, 0, 0x01, 0xFE};
  TBytesStream s;
  s.Write(wrongCount.data(), 10);
  s.SetPosition(0);
  target.LoadFromStream(s);
  EXPECT_EQ(target.SetCount(), 2u);
  EXPECT_EQ(target.Select(2), 9u);
}

TEST(NimbraScanSearchConditionArrayTest, AddCopyAndDelete) {
  TNimbraScanSearchConditionArray list;
  int expression = 0;
  list.AddExpression(&expression);
  EXPECT_EQ(list.Items(0).SearchMode, ssmNone);
  EXPECT_EQ(list.Items(0).IndexID, -1);
  EXPECT_EQ(list.Items(0).KeyBuffer, nullptr);
  EXPECT_EQ(list.Items(0).Expression, &expression);

  uint8_t key[4] = {};
  TNimbraScanSearchCondition c{ssmAboveOrEqual, key, 2, 17, nullptr};
  list.AddCondition(c);
  c.IndexID = 99;  // the list holds its own copy
  EXPECT_EQ(list.Items(1).IndexID, 17);
  EXPECT_EQ(list.Items(1).KeyBuffer, key);
  EXPECT_EQ(list.Items(1).KeyFieldCount, 2);
  EXPECT_EQ(list.Items(1).SearchMode, ssmAboveOrEqual);

  TNimbraScanSearchCondition invalid;
  EXPECT_EQ(Raised([&] { list.AddCondition(invalid); }).Message(),
            "Invalid scan condition - indexID = -1, count = 2 - Native error: 10388");
  EXPECT_EQ(list.Count(), 2);

  EXPECT_EQ(Raised([&] { list.Delete(2); }).Message(),
            "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 10413");
  EXPECT_EQ(Raised([&] { list.Delete(-1); }).NativeError(), 10413);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).IndexID, 17);
  EXPECT_THROW(list.Items(1), rtl::ERangeError);
}

TEST(NimbraCardinalArrayTest, GrowthAndShrinkPolicy) {
  TNimbraCardinalArray a(0, 100, 10);
  EXPECT_EQ(a.Capacity(), 0);
  a.Add(5);
  EXPECT_EQ(a.Capacity(), 20);  // the step doubles before it is used
  EXPECT_EQ(a.Items(0), 5u);
  for (uint32_t v = 1; v < 21; ++v) a.Add(v);
  EXPECT_EQ(a.Count(), 21);
  EXPECT_EQ(a.Capacity(), 60);
  a.SetCount(250);  // beyond one step: exactly what is asked
  EXPECT_EQ(a.Capacity(), 250);
  EXPECT_EQ(a.GrowDelta(), 80);
  a.SetCount(245);  // dropping fewer than the shrink step keeps the storage
  EXPECT_EQ(a.Capacity(), 250);
  a.SetCount(100);
  EXPECT_EQ(a.Capacity(), 100);
  EXPECT_EQ(a.ShrinkDelta(), 20);
  EXPECT_TRUE(a.Contains(20));
  EXPECT_FALSE(a.Contains(21));
  a.SetCount(3);
  a.SetCount(10);  // items coming back into use are 0
  EXPECT_EQ(a.Items(2), 2u);
  EXPECT_EQ(a.Items(5), 0u);
  EXPECT_FALSE(a.Contains(20));
  EXPECT_THROW(a.Items(10), rtl::ERangeError);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);

  TNimbraCardinalArray capped(3, 16, 10);
  EXPECT_EQ(capped.Count(), 3);
  EXPECT_EQ(capped.Capacity(), 16);  // doubling stops at the maximum step
}

TEST(NimbraBlockDirectoryTest, FindBlockAndGrowth) {
  TNimbraCompressedStreamBlockHeadersArray d;
  EXPECT_EQ(d.GrowDelta(), 10);
  EXPECT_EQ(d.MaxDelta(), 10000);
  EXPECT_EQ(d.FindBlock(500), 0);
  for (int64_t offset : {0, 100, 200}) {
    TNimbraCompressedBlockHeader h;
    h.CompressedSize = static_cast<uint32_t>(offset + 1);
    d.Add(h, offset);
  }
  EXPECT_EQ(d.Capacity(), 20);
  EXPECT_EQ(d.Headers(1).CompressedSize, 101u);
  EXPECT_EQ(d.Offsets(2), 200);
  struct Case {
    int64_t position, block;
  };
  for (Case c : {Case{-5, 0}, Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{150, 1}, Case{199, 1},
                 Case{200, 2}, Case{1000000, 2}})
    EXPECT_EQ(d.FindBlock(c.position), c.block) << c.position;
  d.SetCount(1);
  EXPECT_EQ(d.FindBlock(150), 0);
  EXPECT_THROW(d.Offsets(1), rtl::ERangeError);
}

TEST(NimbraBlockHeaderTest, StoredFormIsTwentyLittleEndianBytes) {
  TNimbraCompressedBlockHeader h;
  h.CompressedSize = 0x04030201u;
  h.UncompressedSize = 0x08070605u;
  h.Crc32 = 0xDDCCBBAAu;
  h.BlockLength = 0x0102030405060718;
  uint8_t bytes[TNimbraCompressedBlockHeader::EncodedLength + 1];
  bytes[20] = 0x5A;
  h.EncodeTo(bytes);
  const uint8_t expected[20] = {1,    2,    3,    4,    5,    6, 7, 8, 0xAA, 0xBB,
                                0xCC, 0xDD, 0x18, 0x07, 0x06, 5, 4, 3, 2,    1};
  EXPECT_EQ(std::memcmp(bytes, expected, 20), 0);
  EXPECT_EQ(bytes[20], 0x5A);  // nothing written past the header

  TNimbraCompressedBlockHeader back = TNimbraCompressedBlockHeader::DecodeFrom(bytes);
  EXPECT_EQ(back.CompressedSize, h.CompressedSize);
  EXPECT_EQ(back.UncompressedSize, h.UncompressedSize);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.BlockLength, h.BlockLength);
}

TEST(MakeUniqueNameTest, PrefixAndBoundedNumber) {
  for (int i = 0; i < 20; ++i) {
    std::string name = MakeUniqueName("TEMPORARY_INDEX_");
    ASSERT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
    std::string digits = name.substr(16);
    ASSERT_FALSE(digits.empty());
    ASSERT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << name;
    EXPECT_LT(std::stol(digits), 1000000);
  }
}

}  // namespace

}  // namespace nimbra
