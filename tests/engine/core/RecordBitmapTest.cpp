/*
 * Exercises the 48-bit record ID with its stored bytes, and a bitmap that holds a set of record
 * IDs and turns an ID into its one-based position among the included ones and back. The bitmap
 * reaches its bits through a slot map, and the map used here takes the record number as the slot.
 * Expected sizes, counts and positions can therefore be worked out directly from the IDs.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "engine/core/NimbraRecordBitmap.h"

namespace nimbra {

namespace {

// The memory back-end's mapping: the slot is the 32-bit record number, the 16-bit part is 0.
class TSlotIsRecordNo : public TNimbraRecordSlotMap {
 public:
  int64_t RecordIDToSlot(const TNimbraRecordID& recordID) override { return recordID.RecordNo; }
  void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) override {
    recordID.RecordNo = static_cast<uint32_t>(slot);
    recordID.HighNo = 0;
  }
};

// Builds an ID from its low 32 bits alone, so Id(7) stands for slot 7 in the map above.
TNimbraRecordID Id(uint32_t recordNo) {
  TNimbraRecordID id;
  id.RecordNo = recordNo;
  return id;
}

}  // namespace

TEST(RecordIDTest, SixBytesReadAsOne48BitNumber) {
  // The low 32 bits, 0x89ABCDEF, go to RecordNo and the 16 bits above them, 0x1234, go to HighNo.
  const TNimbraRecordID id = TNimbraRecordID::FromUInt48(0x1234'89ABCDEFull);
  EXPECT_EQ(0x89ABCDEFu, id.RecordNo);
  EXPECT_EQ(0x1234u, id.HighNo);
  EXPECT_EQ(0x1234'89ABCDEFull, id.ToUInt48());
  // The stored form is that number's six bytes, least significant first.
  uint8_t bytes[NimbraRecordIDSize];
  EncodeRecordID(bytes, id);
  const uint8_t expected[] = {0xEF, 0xCD, 0xAB, 0x89, 0x34, 0x12};
  for (int i = 0; i < NimbraRecordIDSize; ++i) EXPECT_EQ(expected[i], bytes[i]) << i;
  EXPECT_EQ(id, DecodeRecordID(bytes));
}

TEST(RecordBitmapTest, RecordNumbersCountAmongTheIncludedSlots) {
  TSlotIsRecordNo table;
  TNimbraRecordBitmap bitmap(&table);
  EXPECT_FALSE(bitmap.Active());
  bitmap.SetSize(10);
  bitmap.Include(Id(3));
  bitmap.Include(Id(7));
  EXPECT_EQ(2, bitmap.GetCount());
  EXPECT_EQ(1, bitmap.GetRecNo(Id(3)));
  // A position counts the set bits up to and including the ID's own slot: slots 3 and 7 are set,
  // so slot 7 is second.
  EXPECT_EQ(2, bitmap.GetRecNo(Id(7)));
  TNimbraRecordID found;
  bitmap.GetRecordIDByRecNo(found, 1);
  EXPECT_EQ(Id(3), found);
  bitmap.GetRecordIDByRecNo(found, 2);
  EXPECT_EQ(Id(7), found);
  EXPECT_TRUE(bitmap.Contains(Id(7)));
  EXPECT_FALSE(bitmap.Contains(Id(4)));
  // Positions run from 1 to the count, so 3 is past the end while two bits are set.
  ExpectNimbraError(10428, [&] { bitmap.GetRecordIDByRecNo(found, 3); });
  // Positions are not stable: once slot 3 is cleared, record 7 moves from position 2 to 1.
  bitmap.Exclude(Id(3));
  EXPECT_EQ(1, bitmap.GetCount());
  EXPECT_EQ(1, bitmap.GetRecNo(Id(7)));
}

TEST(RecordBitmapTest, IncludeAndExcludeGrowTheBitmapInsteadOfFailing) {
  TSlotIsRecordNo table;
  TNimbraRecordBitmap bitmap(&table);
  EXPECT_FALSE(bitmap.Contains(Id(100)));
  bitmap.Include(Id(100));
  // Slots start at 0, so reaching slot 100 takes 101 bits.
  EXPECT_EQ(101, bitmap.GetSize());
  EXPECT_TRUE(bitmap.Contains(Id(100)));
  // Clearing a bit beyond the end also grows the bitmap, to 201 bits here, and leaves the count at
  // 1.
  bitmap.Exclude(Id(200));
  EXPECT_EQ(201, bitmap.GetSize());
  EXPECT_EQ(1, bitmap.GetCount());
}

TEST(RecordBitmapTest, IncludeAllSetsEveryBitOfTheCurrentSize) {
  TSlotIsRecordNo table;
  TNimbraRecordBitmap bitmap(&table);
  bitmap.SetSize(5);
  bitmap.IncludeAll();
  EXPECT_EQ(5, bitmap.GetCount());
  EXPECT_EQ(5, bitmap.GetRecNo(Id(4)));
  bitmap.SetSize(0);
  EXPECT_EQ(0, bitmap.GetCount());
}

TEST(RecordBitmapTest, MissingTableAndSizesBeyond32BitsAreRefused) {
  ExpectNimbraError(10425, [] { TNimbraRecordBitmap bitmap(nullptr); });
  TSlotIsRecordNo table;
  TNimbraRecordBitmap bitmap(&table);
  // This size is one more than an unsigned 32-bit number can hold.
  EXPECT_THROW(bitmap.SetSize(int64_t{1} << 32), rtl::ERangeError);
  EXPECT_THROW(bitmap.SetSize(-1), rtl::ERangeError);
}

}  // namespace nimbra
