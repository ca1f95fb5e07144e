#include <gtest/gtest.h>

#include "platform/rtl/Checked.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

TEST(Format, FillsPlaceholdersOfEachKind) {
  EXPECT_EQ(Format("Table not found, table name = %s", "test"),
            "Table not found, table name = test");
  EXPECT_EQ(Format("FieldNo = %d, FieldCount = %d", 7, int64_t{-3}),
            "FieldNo = 7, FieldCount = -3");
  EXPECT_EQ(Format("%f|%.3f|%g", 1.5, 2.0, 0.25), "1.50|2.000|0.25");
  EXPECT_EQ(Format("100%% of %u", 5u), "100% of 5");
  EXPECT_EQ(Format("%n", 1234567.5), "1,234,567.50");
}

TEST(Format, RaisesOnArgumentsThatDoNotFit) {
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 3), EConvertError);
  EXPECT_THROW(Format("%f", 3), EConvertError);
  EXPECT_THROW(Format("%d and %d", 3), EConvertError);
  EXPECT_THROW(Format("trailing %"), EConvertError);
  EXPECT_EQ(Format("no placeholders", 1, 2), "no placeholders");
}

TEST(Checked, RaisesInsteadOfWrapping) {
  EXPECT_EQ(CheckedAdd<int32_t>(2, 3), 5);
  EXPECT_THROW(CheckedAdd<int32_t>(INT32_MAX, 1), EIntOverflow);
  EXPECT_THROW(CheckedSub<uint32_t>(0, 1), EIntOverflow);
  EXPECT_THROW(CheckedMul<int64_t>(INT64_MAX / 2, 3), EIntOverflow);
  EXPECT_EQ(CheckedCast<int32_t>(int64_t{-5}), -5);
  EXPECT_THROW(CheckedCast<uint16_t>(70000), ERangeError);
  EXPECT_THROW(CheckedCast<uint32_t>(-1), ERangeError);
  EXPECT_NO_THROW(CheckIndex(0, 1));
  EXPECT_THROW(CheckIndex(1, 1), ERangeError);
  EXPECT_THROW(CheckIndex(-1, 5), ERangeError);
}

}  // namespace rtl
