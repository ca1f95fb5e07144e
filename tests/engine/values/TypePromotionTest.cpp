// Type promotion: the common type of two data types, and of two field types.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/foundation/NimbraCodes.h"
#include "engine/values/NimbraTypePromotion.h"

namespace nimbra {

namespace {

TEST(TypePromotion, TableCells) {
  // By stored number, so that the cells also pin the numbering of the data types.
  struct Cell {
    uint8_t L, R, Expected;
  };
  auto result = [](int left, int right) {
    return CodeValue(
        GetResultDataType(static_cast<TNimbraDataType>(left), static_cast<TNimbraDataType>(right)));
  };
  const Cell cells[] = {
      // signed 8/16 with unsigned 16/32 give the unsigned type; the reverse order does not
      {5, 10, 10},
      {10, 5, 7},
      {6, 11, 11},
      {11, 6, 8},
      {7, 11, 8},
      {11, 7, 8},
      {5, 9, 6},
      {9, 5, 6},
      {9, 10, 10},
      {10, 11, 11},
      // currency on the left takes the number's type, on the right it stays currency
      {22, 7, 7},
      {7, 22, 22},
      {22, 13, 13},
      {13, 22, 22},
      {22, 22, 22},
      // texts: the wide type wins, and string over fixed char
      {1, 3, 3},
      {3, 1, 3},
      {1, 2, 2},
      {2, 3, 2},
      {3, 2, 2},
      {2, 4, 4},
      {4, 1, 4},
      {7, 3, 3},
      {3, 7, 3},
      {21, 3, 3},
      {3, 21, 3},
      // floats, dates and times
      {12, 13, 13},
      {14, 12, 14},
      {8, 12, 12},
      {15, 16, 17},
      {16, 15, 17},
      {15, 15, 15},
      {7, 15, 15},
      {15, 7, 15},
      {17, 12, 17},
      // Booleans meet numbers and texts only
      {21, 21, 21},
      {21, 7, 7},
      {7, 21, 7},
      {21, 15, 0},
      {15, 21, 0},
      {21, 22, 0},
      {22, 21, 0},
      {22, 15, 0},
      {15, 22, 0},
      // out of range
      {0, 7, 0},
      {7, 0, 0},
      {25, 7, 0},
      {7, 255, 0},
  };
  for (const Cell& c : cells)
    EXPECT_EQ(result(c.L, c.R), c.Expected) << int(c.L) << " with " << int(c.R);

  // BLOB and byte types meet nothing, themselves included.
  for (int closed : {18, 19, 20, 23, 24})
    for (int other = 0; other <= 24; ++other) {
      EXPECT_EQ(result(closed, other), 0) << closed << " with " << other;
      EXPECT_EQ(result(other, closed), 0) << other << " with " << closed;
    }
}

TEST(TypePromotion, ResultFieldTypeKeepsAnOperandThatCarriesTheResult) {
  EXPECT_EQ(GetResultFieldType(aftAutoInc, aftInteger), aftAutoInc);
  EXPECT_EQ(GetResultFieldType(aftInteger, aftAutoInc), aftInteger);
  EXPECT_EQ(GetResultFieldType(aftShortint, aftWord), aftWord);
  EXPECT_EQ(GetResultFieldType(aftAutoIncShortint, aftDouble), aftDouble);
  // Neither operand's data type: the first field type of the result.
  EXPECT_EQ(GetResultFieldType(aftByte, aftShortint), aftSmallint);
  EXPECT_EQ(GetResultFieldType(aftDate, aftTime), aftDateTime);
}

}  // namespace

}  // namespace nimbra
