// Filters and locates that name BLOB, memo and wide-memo fields, through the table component. A
// BLOB field's bytes in a record refer to its contents; they are not a value that compares,
// converts or matches a pattern. A filter or locate may ask whether such a field is null; any
// other use is refused when the filter is set or the locate starts, whatever the records hold, and
// the filter in effect before stays in effect. Neither ever compares or reads the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/NimbraMain.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/values/NimbraVariant.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Locale.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {
namespace {

constexpr char TableName[] = "blob_filters";

// A table "ID" (auto-increment), "Data" (BLOB), "Memo" (memo), "Wide" (wide memo) holding three
// records: ID 1 with every BLOB field null, ID 2 with "x" in each, ID 3 with "hello" in each.
class BLOBFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::SetUserLocale("en_US");
    FStart = MemoryManager().AllocatedSize();
    FTable.SetTableName(TableName);
    if (FTable.Exists()) FTable.DeleteTable();
    for (auto [name, type] : {std::pair{"ID", aftAutoInc}, std::pair{"Data", aftBlob},
                              std::pair{"Memo", aftMemo}, std::pair{"Wide", aftWideMemo}}) {
      TNimbraAdvFieldDef& def = *FTable.AdvFieldDefs().Add();
      def.Name = name;
      def.FieldType = type;
    }
    FTable.CreateTable();
    FTable.Open();
    for (const char* text : {"", "x", "hello"}) {
      FTable.Append();
      if (*text != 0)
        for (const char* field : {"Data", "Memo", "Wide"})
          FTable.FieldByName(field)->SetAsString(text);
      FTable.Post();
    }
  }
  void TearDown() override {
    FTable.Close();
    FTable.DeleteTable();
    EXPECT_EQ(FStart, MemoryManager().AllocatedSize()) << "engine memory leaked";
  }

  // The IDs the dataset shows, in order.
  std::vector<int32_t> VisibleIDs() {
    std::vector<int32_t> ids;
    for (FTable.First(); !FTable.Eof(); FTable.Next())
      ids.push_back(FTable.FieldByName("ID")->AsInteger());
    return ids;
  }
  std::vector<int32_t> Filtered(const std::string& text) {
    FTable.SetFilter(text);
    FTable.SetFiltered(true);
    return VisibleIDs();
  }

  TNimbraTable FTable;
  int64_t FStart = 0;
};

TEST_F(BLOBFilterTest, AFilterThatReadsABLOBValueIsRefusedAndTheFilterBeforeItStays) {
  struct TCase {
    const char* Text;
    int32_t Code;
  };
  // The first ones reach only the record whose BLOB fields are null, or read the reference as
  // text: they used to match nothing, or something, without a word.
  const TCase cases[] = {
      {"ID = 1 AND Memo = 'x'", 30044},
      {"ID = 1 AND Memo <> 'x'", 30044},
      {"ID = 1 AND Wide LIKE '%x%'", 30120},
      {"LENGTH(Data) > 0", 30052},
      {"UPPER(Data) <> 'X'", 30052},
      {"Data || 'a' = 'xa'", 30052},
      {"Memo = 'x'", 30044},
      {"Memo LIKE '%x%'", 30120},
      {"Memo NOT LIKE 'h%'", 30120},
      {"LENGTH(Memo) = 1", 30052},
      {"Memo IN ('x', 'y')", 30044},
      {"'x' IN (ID, Wide)", 30044},
      {"Memo BETWEEN 'a' AND 'z'", 30044},
      {"Data = Memo", 30044},
      {"Wide = Wide", 30047},
      {"Memo + 1 = 2", 30052},
      {"-Memo = 1", 30123},
      {"CAST(Memo AS INTEGER) = 1", 30052},
      {"SUBSTRING('abc' FROM Data) = 'a'", 30052},
  };
  const std::vector<int32_t> before = Filtered("ID >= 2");
  ASSERT_EQ((std::vector<int32_t>{2, 3}), before);
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(c.Code, NativeErrorOf([&] { Filtered(c.Text); }, &message)) << c.Text;
    EXPECT_EQ(std::string::npos, message.find("Unknown'")) << c.Text << ": " << message;
    EXPECT_EQ(before, VisibleIDs()) << c.Text;
    EXPECT_EQ(2, FTable.RecordCount()) << c.Text;
    FTable.SetFilter("ID >= 2");
  }
  // With no filter in effect before, the dataset stays unfiltered.
  FTable.SetFiltered(false);
  FTable.SetFilter("");
  EXPECT_EQ(30044, NativeErrorOf([&] { Filtered("Memo = 'hello'"); }));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), VisibleIDs());
}

TEST_F(BLOBFilterTest, NullTestsOnBLOBFieldsAnswerAsForAnyField) {
  struct TCase {
    const char* Text;
    std::vector<int32_t> IDs;
  };
  const TCase cases[] = {
      {"Memo IS NULL", {1}},
      {"Data IS NOT NULL", {2, 3}},
      {"Wide IS NULL OR ID = 3", {1, 3}},
      {"NOT (Memo IS NULL) AND ID < 3", {2}},
      {"Memo = NULL", {}},
      {"Memo <> NULL", {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.IDs, Filtered(c.Text)) << c.Text;
    EXPECT_EQ(static_cast<int32_t>(c.IDs.size()), FTable.RecordCount()) << c.Text;
  }
}

TEST_F(BLOBFilterTest, LocateOnABLOBFieldTakesOnlyANullKeyAndARefusalLeavesTheRecord) {
  FTable.Last();
  // ID = 1 rules out every record but the one whose memo is null: the memo was never compared,
  // and the locate used to answer "not found".
  EXPECT_EQ(30044, NativeErrorOf([&] {
              FTable.Locate("ID;Memo", data::Variant::Array({1, "x"}), {});
            }));
  EXPECT_EQ(30044, NativeErrorOf([&] { FTable.Locate("Memo", data::Variant("x"), {}); }));
  EXPECT_EQ(30044, NativeErrorOf(
                       [&] { FTable.Locate("Wide", data::Variant("h"), {data::loPartialKey}); }));
  EXPECT_EQ(30044, NativeErrorOf([&] { FTable.Lookup("Data", data::Variant("x"), "ID"); }));
  EXPECT_EQ(3, FTable.FieldByName("ID")->AsInteger());
  EXPECT_TRUE(FTable.Locate("ID", data::Variant(2), {}));
  EXPECT_EQ(2, FTable.FieldByName("ID")->AsInteger());

  // The engine's locate takes a null key, which finds a record whose field is null; also when it
  // repeats on the same fields with new keys, and after those keys were refused.
  TNimbraCursor& cursor = *FTable.Cursor();
  const std::vector<std::string> names{"ID", "Memo"};
  auto keys = [](int32_t id, const char* memo) {
    std::vector<TNimbraVariant> values(2);
    values[0].SetAsInteger(id);
    if (memo != nullptr) values[1].SetAsString(memo);
    return values;
  };
  EXPECT_TRUE(cursor.Locate(names, keys(1, nullptr), false, false));
  EXPECT_FALSE(cursor.Locate(names, keys(2, nullptr), false, false));
  EXPECT_EQ(30044, NativeErrorOf([&] { cursor.Locate(names, keys(1, "x"), false, false); }));
  EXPECT_TRUE(cursor.Locate(names, keys(1, nullptr), false, false));
}

}  // namespace
}  // namespace nimbra
