// ENimbraException: how its text is built from a message and a native code.
#include "engine/foundation/NimbraExcept.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbra {

// The suffix becomes part of the stored text, so Message() and what() agree on it.
TEST(NimbraExceptTest, CreateAppendsFiveDigitCode) {
  ENimbraException e = ENimbraException::Create(30137, SMemoryOverrun);
  EXPECT_EQ(std::string(e.what()), "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(e.Message(), e.what());
  EXPECT_EQ(e.NativeError(), 30137);
}

TEST(NimbraExceptTest, CodeAlwaysWrittenWithFiveDigits) {
  // Shorter codes are padded with zeros on the left: 7 becomes 00007.
  EXPECT_EQ(ENimbraException(7, "x").Message(), "x - Native error: 00007");
  EXPECT_EQ(ENimbraException(10000, "x").Message(), "x - Native error: 10000");
}

TEST(NimbraExceptTest, CreateFmtFormatsArguments) {
  auto e = ENimbraException::CreateFmt(10027, STableNotFound, "test");
  EXPECT_EQ(e.Message(), "Table not found, table name = test - Native error: 10027");
  EXPECT_EQ(e.NativeError(), 10027);

  // A signed and an unsigned argument are both accepted for number placeholders.
  auto f = ENimbraException::CreateFmt(10394, SInvalidBitNo, 10, 10u);
  EXPECT_EQ(f.Message(), "Invalid bit no = 10, number of bits = 10 - Native error: 10394");
}

TEST(NimbraExceptTest, CreateFmtWithoutPlaceholdersKeepsText) {
  auto e = ENimbraException::CreateFmt(20018, SIndexNotFound);
  EXPECT_EQ(e.Message(), "Index not found - Native error: 20018");
}

TEST(NimbraExceptTest, MismatchedArgumentsFallBackToFormatText) {
  // Too few arguments, and an argument of the wrong kind.
  auto few = ENimbraException::CreateFmt(10000, SInvalidFieldNumber, 3);
  EXPECT_EQ(few.Message(),
            "Invalid field number - FieldNo = %d, FieldCount = %d Arguments are invalid! - Native "
            "error: 10000");
  EXPECT_EQ(few.NativeError(), 10000);

  // An integer offered for %s is rejected in the same way instead of being converted to text.
  auto kind = ENimbraException::CreateFmt(10027, STableNotFound, 5);
  EXPECT_EQ(kind.Message(),
            "Table not found, table name = %s Arguments are invalid! - Native error: 10027");
}

// One code can stand for different failures, so 10115 alone does not tell these two apart; the
// text does.
TEST(NimbraExceptTest, SharedCodeInTwoMessages) {
  auto a = ENimbraException::Create(10115, SCannotWriteReadOnlyStream);
  auto b = ENimbraException::CreateFmt(10115, SBlobFieldAlreadyOpened, 2, "Memo");
  EXPECT_EQ(a.Message(), "Cannot write to read only stream - Native error: 10115");
  EXPECT_EQ(b.Message(),
            "BLOB field already opened. FieldNo = 2, FieldName = Memo - Native error: 10115");
}

TEST(NimbraExceptTest, CaughtAsPlatformException) {
  try {
    throw ENimbraException::CreateFmt(30004, SMemoryLimitExceeded, 1000);
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
    return;
  }
  FAIL() << "not caught as Exception";
}

}  // namespace nimbra
