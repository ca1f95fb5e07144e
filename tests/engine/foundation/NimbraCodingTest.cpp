// The fixed-width little-endian codec and the owner of engine memory blocks.
#include "engine/foundation/NimbraCoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"

namespace nimbra {

namespace {

// The underlying type makes the enum one byte wide, and 200 lies outside the range of a signed
// byte.
enum class TStoredCode : uint8_t { scFirst = 1, scLast = 200 };

TEST(NimbraCodingTest, WritesLeastSignificantByteFirstWhateverTheMachine) {
  uint8_t buffer[8] = {};
  EncodeFixed32(buffer, 0x11223344u);
  EXPECT_EQ(buffer[0], 0x44);
  EXPECT_EQ(buffer[3], 0x11);
  // The write starts at an odd offset and replaces bytes 1 and 2 of the value encoded before.
  EncodeFixed16(buffer + 1, 0xABCDu);  // unaligned
  EXPECT_EQ(buffer[1], 0xCD);
  EXPECT_EQ(buffer[2], 0xAB);
  EncodeFixed64(buffer, 0x0102030405060708ull);
  const uint8_t expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
  EXPECT_EQ(DecodeFixed64(buffer), 0x0102030405060708ull);
  // Bytes 4 to 7 are 4, 3, 2, 1, which is the upper half of the 64-bit value; the last two of them
  // give 0x0102.
  EXPECT_EQ(DecodeFixed32(buffer + 4), 0x01020304u);
  EXPECT_EQ(DecodeFixed16(buffer + 6), 0x0102u);
}

TEST(NimbraCodingTest, TypedFormsRoundTripAtTheirOwnWidth) {
  // Nine bytes leave room for an eight-byte value at offset 1.
  uint8_t buffer[9] = {};
  auto roundTrip = [&](auto value) {
    EncodeFixed(buffer + 1, value);
    // The decoded type is taken from the argument, so a value is read back at exactly the width it
    // was written with.
    return DecodeFixed<decltype(value)>(buffer + 1);
  };
  EXPECT_EQ(roundTrip(int16_t{-2}), -2);
  EXPECT_EQ(roundTrip(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(roundTrip(int64_t{-5000000000}), -5000000000);
  EXPECT_EQ(roundTrip(uint8_t{255}), 255);
  EXPECT_EQ(roundTrip(1.5f), 1.5f);
  // -0.1 has no exact binary form, so equality holds only if its bits come back unchanged.
  EXPECT_EQ(roundTrip(-0.1), -0.1);
  EXPECT_EQ(roundTrip(TStoredCode::scLast), TStoredCode::scLast);
  // A negative 32-bit value is stored as its two's complement, low byte first.
  EncodeFixed(buffer, int32_t{-2});
  EXPECT_EQ(buffer[0], 0xFE);
  EXPECT_EQ(buffer[3], 0xFF);
  // A double's IEEE bits, low byte first: 1.0 is 0x3FF0000000000000.
  EncodeFixed(buffer, 1.0);
  EXPECT_EQ(buffer[7], 0x3F);
  EXPECT_EQ(buffer[6], 0xF0);
  EXPECT_EQ(buffer[0], 0x00);
}

TEST(NimbraBlockPtrTest, ReturnsItsBlockToTheManagerAndKeepsContentsOnResize) {
  // The manager is shared by the whole process, so the test compares against the total at its
  // start instead of zero.
  const int64_t before = MemoryManager().AllocatedSize();
  {
    TNimbraBlockPtr<uint8_t> block = NewZeroedBlock(16);
    EXPECT_EQ(MemoryManager().AllocatedSize(), before + 16);
    EXPECT_EQ(block.get()[15], 0);
    block.get()[0] = 42;
    ReallocBlock(block, 64, true);
    EXPECT_EQ(block.get()[0], 42);
    EXPECT_EQ(block.get()[63], 0);
    EXPECT_EQ(MemoryManager().AllocatedSize(), before + 64);
    // Moving empties the source, so the 64 bytes are given back once, when moved goes out of
    // scope.
    TNimbraBlockPtr<uint8_t> moved = std::move(block);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(MemoryManager().AllocatedSize(), before);
}

TEST(NimbraBlockPtrTest, FreeBlockReportsAnOverrunThatTheDestructorMustSwallow) {
  const int64_t before = MemoryManager().AllocatedSize();
  TNimbraBlockPtr<uint8_t> block = NewBlock(8);
  block.get()[8] = 0;  // damages the tail guard
  try {
    FreeBlock(block);
    ADD_FAILURE() << "a damaged tail guard must be reported";
  } catch (const ENimbraException& e) {
    EXPECT_EQ(e.NativeError(), 30137);
  }
  // The error is raised after the block has been released and the pointer cleared, so a caller
  // that catches it has nothing left to free.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(MemoryManager().AllocatedSize(), before);
  {
    // The same damage, this time met by the destructor. An exception escaping from it would end
    // the program, so the block is released and the report is dropped.
    TNimbraBlockPtr<uint8_t> quiet = NewBlock(8);
    quiet.get()[8] = 0;
  }  // released without raising
  EXPECT_EQ(MemoryManager().AllocatedSize(), before);
}

}  // namespace

}  // namespace nimbra
