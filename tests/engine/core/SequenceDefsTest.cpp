/*
 * Pins down how a sequence definition draws values and how it is stored. A draw adds Increment to
 * CurrentValue and compares the sum with MaxValue; past it, a cycled sequence restarts at MinValue
 * and an uncycled one raises. The stream tests fix the exact byte layout and require a failed load
 * to leave its target as it was. Each test starts from a freshly constructed definition and
 * changes just the members it depends on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CoreTestSupport.h"
#include "engine/core/NimbraSequenceDefs.h"

namespace nimbra {

TEST(SequenceDefTest, DefaultSequenceCountsFromOneAndWrapsToZeroAfterMaximum) {
  TNimbraSequenceDef sequence;
  EXPECT_EQ(1, sequence.GetNextVal());
  EXPECT_EQ(2, sequence.GetNextVal());
  EXPECT_EQ(3, sequence.GetNextVal());
  // One draw reaches the default maximum, 4294967295, which is still handed out; the following one
  // passes it and wraps.
  sequence.CurrentValue = 4294967294;
  EXPECT_EQ(4294967295, sequence.GetNextVal());
  EXPECT_EQ(0, sequence.GetNextVal());
}

TEST(SequenceDefTest, UncycledOverflowRaisesAndKeepsTheValuePastTheMaximum) {
  TNimbraSequenceDef sequence;
  sequence.Name = "$S_Autoinc$test$ID";
  sequence.MaxValue = 10;
  sequence.CurrentValue = 10;
  sequence.Cycled = false;
  const std::string message = ExpectNimbraError(30009, [&] { sequence.GetNextVal(); });
  EXPECT_EQ("Sequence '$S_Autoinc$test$ID' overflow", message);
  // The sum is stored before the overflow is raised, so CurrentValue ends at 10 + 1 = 11 rather
  // than going back to 10.
  EXPECT_EQ(11, sequence.CurrentValue);
}

TEST(SequenceDefTest, CycledOverflowGivesTheMinimumItself) {
  TNimbraSequenceDef sequence;
  sequence.MinValue = 5;
  sequence.MaxValue = 10;
  sequence.CurrentValue = 9;
  sequence.Increment = 2;
  // 9 + 2 = 11 passes 10, and the excess is dropped: the result is 5 itself, and the next draw
  // gives 5 + 2 = 7.
  EXPECT_EQ(5, sequence.GetNextVal());
  EXPECT_EQ(7, sequence.GetNextVal());
}

TEST(SequenceDefTest, NegativeIncrementHasNoLowerBound) {
  TNimbraSequenceDef sequence;
  // The range check looks at the maximum alone, so a descending sequence goes below zero without
  // wrapping or raising.
  sequence.Increment = -1;
  EXPECT_EQ(-1, sequence.GetNextVal());
  EXPECT_EQ(-2, sequence.GetNextVal());
}

TEST(SequenceDefTest, OverflowOfTheAdditionRaisesAndChangesNothing) {
  TNimbraSequenceDef sequence;
  sequence.MaxValue = INT64_MAX;
  sequence.CurrentValue = INT64_MAX;
  // INT64_MAX + 1 cannot be represented, so the addition itself fails before anything is stored.
  // This differs from passing MaxValue, where the new value is kept.
  EXPECT_THROW(sequence.GetNextVal(), rtl::EIntOverflow);
  EXPECT_EQ(INT64_MAX, sequence.CurrentValue);
}

TEST(SequenceDefTest, StreamFormRoundTripsEveryStoredMember) {
  TNimbraSequenceDef sequence;
  sequence.Name = "seq";
  sequence.ObjectID = 42;
  sequence.DataType = dtInt64;
  sequence.MinValue = -5;
  sequence.MaxValue = 1000;
  sequence.CurrentValue = 17;
  sequence.Increment = 3;
  sequence.Cycled = false;
  TNimbraMemoryStream stream;
  sequence.SaveToStream(stream);
  // header (1 + 3 + 4), data type 1, four int64, cycled 1; every number little-endian
  const std::vector<uint8_t> expected = {
      3,    's',  'e',  'q',  42,   0,    0,    0,     // name, ObjectID
      8,                                               // dtInt64
      0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // MinValue -5
      0xE8, 0x03, 0,    0,    0,    0,    0,    0,     // MaxValue 1000
      17,   0,    0,    0,    0,    0,    0,    0,     // CurrentValue
      3,    0,    0,    0,    0,    0,    0,    0,     // Increment
      0,                                               // Cycled
  };
  // The size is 8 + 1 + 32 + 1 = 42 bytes.
  ASSERT_EQ(static_cast<int64_t>(expected.size()), stream.Size());
  EXPECT_EQ(expected, std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
  // Saving leaves the position at the end of the stream, so it has to go back to the start before
  // loading.
  Rewind(stream);
  TNimbraSequenceDef loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ("seq", loaded.Name);
  EXPECT_EQ(42, loaded.ObjectID);
  EXPECT_EQ(dtInt64, loaded.DataType);
  EXPECT_EQ(-5, loaded.MinValue);
  EXPECT_EQ(1000, loaded.MaxValue);
  EXPECT_EQ(17, loaded.CurrentValue);
  EXPECT_EQ(3, loaded.Increment);
  EXPECT_FALSE(loaded.Cycled);
}

TEST(SequenceDefTest, TruncatedStreamRaisesTheElementCodeAndLeavesTheDefinition) {
  TNimbraSequenceDef sequence;
  sequence.Name = "seq";
  TNimbraMemoryStream stream;
  sequence.SaveToStream(stream);
  // Cut inside CurrentValue: header 8, data type 1, min 8, max 8, then 3 of 8 bytes.
  stream.SetSize(8 + 1 + 16 + 3);
  Rewind(stream);
  TNimbraSequenceDef target;
  target.Name = "keep";
  ExpectNimbraError(10215, [&] { target.LoadFromStream(stream); });
  // The stored name "seq" lies in the intact part of the stream, yet the target still has "keep":
  // members read before the failure are not applied.
  EXPECT_EQ("keep", target.Name);
  EXPECT_EQ(0, target.CurrentValue);
}

}  // namespace nimbra
