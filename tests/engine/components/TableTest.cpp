// The table component as a program uses it: sessions, databases and tables through their public
// operations only. The benchmark's own sequence runs against a model of what the table must
// hold; navigation, bookmarks, conflicts between two components, and closing or destroying things
// while they are in use are checked for clear errors and for nothing lost.
#include "engine/components/NimbraMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/data/DataSource.h"
#include "platform/rtl/Locale.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

using data::ftAutoInc;
using data::ftInteger;
using data::ftString;

// The benchmark's table: "ID" auto-increment, "FString" of 100 characters, "FInteger"; with
// indexes, one per field.
void DefineBenchmarkTable(TNimbraTable& table, bool withIndexes) {
  table.FieldDefs().Clear();
  // The order of these three fields matters beyond this function: other tests reach FInteger by
  // its position, as Items(2) in the field definitions and as field 2 of the cursor's range
  // buffer.
  table.FieldDefs().Add("ID", ftAutoInc, 0, false);
  table.FieldDefs().Add("FString", ftString, 100, false);
  table.FieldDefs().Add("FInteger", ftInteger, 0, false);
  // One component can pass through here several times, so the old definitions are cleared before
  // new ones are added. Without indexes the list then stays empty, and CreateTable takes the index
  // definitions as they stand.
  table.IndexDefs().Clear();
  if (!withIndexes) return;
  table.IndexDefs().Add("index1", "ID");
  table.IndexDefs().Add("index2", "FString");
  table.IndexDefs().Add("index3", "FInteger");
}

// The benchmark's preparation of the table: exists, delete, define, create, open.
void PrepareTable(TNimbraTable& table, bool withIndexes) {
  // Closing comes first because a table that a dataset holds open cannot be deleted; the attempt
  // gives error 20017.
  table.Close();
  // The existence check is needed because deleting a missing table is an error of its own, 10027.
  if (table.Exists()) table.DeleteTable();
  // On a component that was open before, CreateTable builds the structure it had when opened, so
  // from the second call on it is the index definitions set here that decide the result.
  DefineBenchmarkTable(table, withIndexes);
  table.CreateTable();
  table.Open();
}

// The two values a test writes into a record. The ID is left out because the engine assigns it;
// the benchmark's model uses it as the key of its map instead.
struct TRow {
  std::string Text;
  int32_t Number = 0;
};

// Deterministic field values for record `i`, different for each round.
TRow RowFor(int32_t i, int32_t round, int32_t count) {
  TRow row;
  // The count must be at least 10, or the divisor becomes zero. With 1000 records the numbers fall
  // in 0 to 99 and each occurs ten times, so the index on FInteger has to cope with equal keys.
  // Record 1 gets 7919 % 100 = 19 in round 0 and 112648 % 100 = 48 in round 1.
  row.Number = (i * 7919 + round * 104729) % (count / 10);
  // Ending the prefix in the record number makes each text of a round unique. Record 1 of round 0
  // gives "R0-421-1" followed by sixty times 'B'. For 1000 records the longest text is 71
  // characters, which fits the 100 of FString.
  row.Text = "R" + std::to_string(round) + "-" + std::to_string((i * 4409) % 997) + "-" +
             std::to_string(i) + std::string(60, static_cast<char>('A' + (i + round) % 26));
  return row;
}

// Reads the dataset's current record, and during an edit or insert the values not yet posted,
// which the conflict tests rely on.
int32_t IntOf(TNimbraTable& table, const char* field) {
  return table.FieldByName(field)->AsInteger();
}

std::string TextOf(TNimbraTable& table, const char* field) {
  return table.FieldByName(field)->AsString();
}

// Every test leaves the engine's memory as it found it: its tables deleted, its components gone.
class TableTest : public ::testing::Test {
 protected:
  // Fixture members are constructed before SetUp runs, so the components of derived fixtures
  // already exist when this size is taken. Derived fixtures must call this before they create or
  // open tables, or what those take would count as the starting size.
  void SetUp() override { FStartSize = MemoryManager().AllocatedSize(); }
  void TearDown() override {
    // These are the table names used in this suite. A test that creates a table under another name
    // has to add it here, or the table survives the test and the size check below fails.
    for (const char* name : {"test", "master", "detail"}) {
      // A new component for each name, destroyed at the end of the pass, so that its own memory is
      // gone before the sizes are compared.
      TNimbraTable cleaner;
      cleaner.SetTableName(name);
      if (cleaner.Exists()) cleaner.DeleteTable();
    }
    EXPECT_EQ(FStartSize, MemoryManager().AllocatedSize());
  }

  int64_t FStartSize = 0;
};

// ---- The benchmark's sequence ------------------------------------------------------------------

class BenchmarkSequence : public TableTest, public ::testing::WithParamInterface<bool> {};

// The model maps each engine-assigned ID to the row last written for it. Inserts fill it, edits
// replace its rows, the forward walk compares every record with it, and the deletes empty it
// again.
TEST_P(BenchmarkSequence, InsertEditAndDeleteKeepTheTableEqualToTheModel) {
  constexpr int32_t N = 1000;
  const bool withIndexes = GetParam();
  TNimbraTable table;
  table.SetTableName("test");
  // Twice, so that the second preparation finds, deletes and replaces the first table.
  for (int round = 0; round < 2; ++round) {
    PrepareTable(table, withIndexes);
    ASSERT_TRUE(table.Exists());
    ASSERT_EQ(0, table.RecordCount());
    EXPECT_EQ(withIndexes ? 3 : 0, table.IndexDefs().Count());

    // The model starts empty on each pass, matching the newly created table, whose numbering
    // starts again at 1.
    std::map<int32_t, TRow> model;
    for (int32_t i = 1; i <= N; ++i) {
      const TRow row = RowFor(i, 0, N);
      table.Insert();
      table.FieldByName("FInteger")->SetAsInteger(row.Number);
      table.FieldByName("FString")->SetAsString(row.Text);
      table.Post();
      // The engine numbers the records itself, from 1 in steps of 1.
      ASSERT_EQ(i, IntOf(table, "ID"));
      model[i] = row;
    }
    ASSERT_EQ(N, table.RecordCount());

    // The benchmark's edit: every record by its number, in the dataset's order.
    for (int32_t i = 1; i <= N; ++i) {
      // No index order is set, so changing FInteger or FString does not move a record and each
      // number from 1 to N meets a different one. In FInteger order an edit could shift the record
      // and the loop would visit some twice and others not at all.
      table.SetRecNo(i);
      ASSERT_EQ(i, table.RecNo());
      const TRow row = RowFor(i, 1, N);
      table.Edit();
      table.FieldByName("FInteger")->SetAsInteger(row.Number);
      table.FieldByName("FString")->SetAsString(row.Text);
      table.Post();
      // The key is the ID read back from the record, not the loop counter, so the model stays
      // right even if record number and ID should differ.
      model[IntOf(table, "ID")] = row;
    }

    // Record by record against the model, forwards.
    table.First();
    int32_t seen = 0;
    while (!table.Eof()) {
      const int32_t id = IntOf(table, "ID");
      // The lookup must come before model[id] is used: on a std::map that operator would add an
      // empty row for an unknown ID and hide the real failure.
      ASSERT_EQ(1u, model.count(id)) << "unknown ID " << id;
      EXPECT_EQ(model[id].Text, TextOf(table, "FString")) << "ID " << id;
      EXPECT_EQ(model[id].Number, IntOf(table, "FInteger")) << "ID " << id;
      ++seen;
      table.Next();
    }
    EXPECT_EQ(N, seen);

    // The benchmark's delete: the current record while any is left.
    int32_t deleted = 0;
    // Nothing navigates in this loop. The walk above ended past the last record, so it also
    // depends on the dataset standing on a remaining record after each delete.
    while (table.RecordCount() > 0) {
      const int32_t id = IntOf(table, "ID");
      // The erase returns 1 just once per ID, so a record that came back after its deletion would
      // be noticed here.
      ASSERT_EQ(1u, model.erase(id)) << "deleted an unknown ID " << id;
      table.Delete();
      ++deleted;
    }
    EXPECT_EQ(N, deleted);
    EXPECT_TRUE(model.empty());
    EXPECT_TRUE(table.IsEmpty());
  }
  table.Close();
}

// Bool() supplies false and then true, so the whole sequence runs without indexes and with the
// three of them; the generator turns the parameter into a readable test name.
INSTANTIATE_TEST_SUITE_P(Indexes, BenchmarkSequence, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithIndexes" : "Without"; });

// ---- Navigation and bookmarks ------------------------------------------------------------------

class NavigationTest : public TableTest {
 protected:
  // Leaves ten records with ID 1 to 10, where ID n holds FInteger 101 - n and FString "S" followed
  // by n - 1. For example ID 4 holds 97 and "S3". The expected values in the tests below follow
  // from this.
  void SetUp() override {
    TableTest::SetUp();
    FTable.SetTableName("test");
    PrepareTable(FTable, true);
    // Numbers in descending insertion order, so that index order differs from physical order.
    for (int32_t i = 0; i < 10; ++i) {
      FTable.Insert();
      FTable.FieldByName("FInteger")->SetAsInteger(100 - i);
      FTable.FieldByName("FString")->SetAsString("S" + std::to_string(i));
      FTable.Post();
    }
  }
  // The dataset must be closed before the base class deletes "test", since an open one would block
  // the deletion.
  void TearDown() override {
    FTable.Close();
    TableTest::TearDown();
  }

  // Still alive when the base class compares memory sizes, so closing it has to give back whatever
  // opening and using it took.
  TNimbraTable FTable;
};

TEST_F(NavigationTest, RecordNumbersFollowTheCurrentOrder) {
  FTable.SetRecNo(1);
  EXPECT_EQ(1, IntOf(FTable, "ID"));
  // In ascending FInteger order the records run from 91 (ID 10) to 100 (ID 1), the reverse of the
  // order they were inserted in.
  FTable.SetIndexFieldNames("FInteger");
  EXPECT_EQ("FInteger", FTable.IndexFieldNames());
  EXPECT_EQ("", FTable.IndexName());
  FTable.SetRecNo(1);
  EXPECT_EQ(91, IntOf(FTable, "FInteger"));
  EXPECT_EQ(10, IntOf(FTable, "ID"));
  // Beyond the count: the last record.
  FTable.SetRecNo(500);
  EXPECT_EQ(10, FTable.RecNo());
  EXPECT_EQ(100, IntOf(FTable, "FInteger"));
  // A new record has no number yet.
  FTable.Insert();
  EXPECT_EQ(-1, FTable.RecNo());
  FTable.Cancel();
  FTable.SetIndexName("index1");
  FTable.SetRecNo(3);
  EXPECT_EQ(3, IntOf(FTable, "ID"));
}

TEST_F(NavigationTest, NoIndexForTheFieldsIsRefusedOnAnOpenTable) {
  // Each field has an index of its own, but no index covers the pair, and on an open table that is
  // refused at once.
  EXPECT_THROW(FTable.SetIndexFieldNames("FString;FInteger"), data::EDatabaseError);
  // The refused order leaves the table in the one it had.
  EXPECT_EQ("", FTable.IndexFieldNames());
  FTable.SetRecNo(2);
  EXPECT_EQ(2, IntOf(FTable, "ID"));
}

TEST_F(NavigationTest, CompareBookmarksFollowsTheIndexOrder) {
  FTable.SetIndexFieldNames("FInteger");
  std::vector<data::TBookmark> marks;
  // The marks are taken in ascending record order, so their positions in the vector can be
  // compared directly with the order expected of the bookmarks. The loop ends with the dataset on
  // record 9.
  for (int32_t recNo : {2, 5, 9}) {
    FTable.SetRecNo(recNo);
    marks.push_back(FTable.GetBookmark());
  }
  EXPECT_EQ(0, FTable.CompareBookmarks(marks[1], marks[1]));
  EXPECT_EQ(-1, FTable.CompareBookmarks(marks[0], marks[1]));
  EXPECT_EQ(1, FTable.CompareBookmarks(marks[2], marks[0]));
  // An empty bookmark counts as lying after a real one, whichever side it stands on.
  EXPECT_EQ(-1, FTable.CompareBookmarks(marks[2], {}));
  EXPECT_EQ(1, FTable.CompareBookmarks({}, marks[2]));
  // Comparing does not move the dataset.
  EXPECT_EQ(9, FTable.RecNo());
  FTable.GotoBookmark(marks[0]);
  EXPECT_EQ(2, FTable.RecNo());
}

TEST_F(NavigationTest, ABookmarkOfADeletedRecordIsNotValid) {
  FTable.SetRecNo(4);
  const data::TBookmark deleted = FTable.GetBookmark();
  FTable.SetRecNo(6);
  const data::TBookmark kept = FTable.GetBookmark();
  FTable.SetRecNo(4);
  EXPECT_TRUE(FTable.BookmarkValid(deleted));
  // Deleting ID 4 shifts the later records up by one number. The bookmark of ID 6 stays valid all
  // the same, because it belongs to the record and not to its number.
  FTable.Delete();
  EXPECT_FALSE(FTable.BookmarkValid(deleted));
  EXPECT_TRUE(FTable.BookmarkValid(kept));
  EXPECT_FALSE(FTable.BookmarkValid({}));
  EXPECT_EQ(9, FTable.RecordCount());
}

TEST_F(NavigationTest, AnEmptyTableHasNoRecordNumber) {
  while (FTable.RecordCount() > 0) FTable.Delete();
  // The same -1 that a new, unposted record reports; here it means that there is no current record
  // at all.
  EXPECT_EQ(-1, FTable.RecNo());
  EXPECT_TRUE(FTable.GetBookmark().empty());
}

TEST_F(NavigationTest, LocateMovesToTheRecordAndAMissOrBadTextLeavesTheDataset) {
  FTable.SetIndexFieldNames("FInteger");
  EXPECT_TRUE(FTable.Locate("ID", data::Variant(3), {}));
  EXPECT_EQ(3, IntOf(FTable, "ID"));
  // ID 3 holds 98, the eighth value counted from 91, so a locate by ID also leaves the record
  // number right for the FInteger order.
  EXPECT_EQ(8, FTable.RecNo());
  // With several fields the values are matched by position: "S4" belongs to FString and 96 to
  // FInteger, and both must fit the same record.
  EXPECT_TRUE(FTable.Locate("FString;FInteger", data::Variant::Array({"S4", 96}), {}));
  EXPECT_EQ(5, IntOf(FTable, "ID"));
  EXPECT_TRUE(FTable.Locate("FString", data::Variant("s7"), {data::loCaseInsensitive}));
  EXPECT_EQ(8, IntOf(FTable, "ID"));
  // There is no ID 99, and the dataset must still stand on ID 8 from the search before.
  EXPECT_FALSE(FTable.Locate("ID", data::Variant(99), {}));
  EXPECT_EQ(8, IntOf(FTable, "ID"));
  // Lookup returns the value of the result field without moving the dataset, and null when nothing
  // matches. "S3" is in ID 4, whose FInteger is 97.
  EXPECT_EQ(data::Variant(97), FTable.Lookup("FString", data::Variant("S3"), "FInteger"));
  EXPECT_TRUE(FTable.Lookup("FString", data::Variant("S33"), "FInteger").IsNull());
  EXPECT_EQ(8, IntOf(FTable, "ID"));
}

// The dataset keeps the field names and values of one search for the next: each search must still
// find by its own fields and values, whatever the one before it searched with.
TEST_F(NavigationTest, EachLocateSearchesByItsOwnFieldsAndValues) {
  struct TCase {
    const char* Fields;
    data::Variant Values;
    int32_t ID;  // 0 = not found
  };
  // The order of the cases is part of the test. Neighbouring cases change the field, the value's
  // type, the number of fields or their order, so that something kept from the previous search
  // would give a wrong result. "S12" also shows that a stored "S1" is no match for a longer text.
  const TCase cases[] = {
      {"FInteger", data::Variant(96), 5},
      // Another framework type in the same place: a string, not a number made of it.
      {"FString", data::Variant("S7"), 8},
      {"FString", data::Variant("S1"), 2},
      {"FString", data::Variant("S12"), 0},
      {"FInteger", data::Variant(int64_t{93}), 8},
      {"FInteger;FString", data::Variant::Array({95, "S5"}), 6},
      {"FInteger;FString", data::Variant::Array({95, "S4"}), 0},
      {"FString;FInteger", data::Variant::Array({"S4", 96}), 5},
      {"FInteger", data::Variant(99), 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + ", case " + std::to_string(&c - cases));
    // Each search starts from ID 10, which no case looks for. A hit therefore has to move the
    // dataset, and a miss shows by its staying on 10.
    FTable.SetRecNo(10);
    EXPECT_EQ(c.ID != 0, FTable.Locate(c.Fields, c.Values, {}));
    EXPECT_EQ(c.ID != 0 ? c.ID : 10, IntOf(FTable, "ID"));
  }
  EXPECT_EQ(data::Variant(97), FTable.Lookup("FString", data::Variant("S3"), "FInteger"));
  // Reopened, the dataset searches as a new one does.
  FTable.Close();
  FTable.Open();
  EXPECT_TRUE(FTable.Locate("FString", data::Variant("S3"), {}));
  EXPECT_EQ(4, IntOf(FTable, "ID"));
}

// A null search value finds the records whose field is null, through an index and without one.
TEST_F(NavigationTest, ANullSearchValueFindsTheRecordWhoseFieldIsNull) {
  for (const bool withIndexes : {true, false}) {
    SCOPED_TRACE(withIndexes ? "with indexes" : "without indexes");
    // Rebuilding the table starts the numbering at 1 again, so in both passes the record with i =
    // 3 is ID 4.
    PrepareTable(FTable, withIndexes);
    for (int32_t i = 0; i < 5; ++i) {
      FTable.Insert();
      FTable.FieldByName("FInteger")->SetAsInteger(i);
      // For i = 3 the field is never assigned, which leaves it null instead of an empty string.
      if (i != 3) FTable.FieldByName("FString")->SetAsString("S" + std::to_string(i));
      FTable.Post();
    }
    FTable.First();
    EXPECT_TRUE(FTable.Locate("FString", data::Variant::Null(), {}));
    EXPECT_EQ(4, IntOf(FTable, "ID"));
    EXPECT_TRUE(FTable.Locate("FInteger;FString", data::Variant::Array({3, data::Variant::Null()}),
                              {data::loCaseInsensitive}));
    EXPECT_EQ(4, IntOf(FTable, "ID"));
    FTable.First();
    // Every record has a number, so a null must not match here, least of all the 0 stored in ID 1.
    // The dataset stays on the first record.
    EXPECT_FALSE(FTable.Locate("FInteger", data::Variant::Null(), {}));
    EXPECT_EQ(1, IntOf(FTable, "ID"));
    EXPECT_EQ(data::Variant(3), FTable.Lookup("FString", data::Variant::Null(), "FInteger"));
    // FindKey works on the current index, so this part makes sense just for the pass that has
    // indexes.
    if (!withIndexes) continue;
    FTable.SetIndexFieldNames("FString");
    EXPECT_TRUE(FTable.FindKey(data::Variant::Null()));
    EXPECT_EQ(4, IntOf(FTable, "ID"));
    // The next pass builds the table without indexes, so the order by FString is dropped before
    // that.
    FTable.SetIndexFieldNames("");
  }
}

TEST_F(NavigationTest, AFilterShowsItsRecordsAndABadTextKeepsThePreviousOne) {
  // The values above 96 are 97 to 100, held by ID 4 down to ID 1.
  FTable.SetFilter("FInteger > 96");
  FTable.SetFiltered(true);
  EXPECT_EQ(4, FTable.RecordCount());
  FTable.First();
  std::vector<int32_t> ids;
  for (; !FTable.Eof(); FTable.Next()) ids.push_back(IntOf(FTable, "ID"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), ids);
  // Backwards in index order.
  FTable.SetIndexFieldNames("FInteger");
  ids.clear();
  // In FInteger order the last record is 100 (ID 1), so walking backwards gives the same IDs as
  // the forward walk without an index did.
  for (FTable.Last(); !FTable.Bof(); FTable.Prior()) ids.push_back(IntOf(FTable, "ID"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), ids);
  // Record numbers count the filtered records alone: 97 is number 1 and 98, with ID 3, is number
  // 2.
  FTable.SetRecNo(2);
  EXPECT_EQ(3, IntOf(FTable, "ID"));
  EXPECT_EQ(2, FTable.RecNo());

  // A text the engine refuses is not stored, and the filter in effect stays.
  EXPECT_NE(0, NativeErrorOf([&] { FTable.SetFilter("FInteger > "); }));
  EXPECT_EQ("FInteger > 96", FTable.Filter());
  EXPECT_EQ(4, FTable.RecordCount());
  // A record handler narrows what the text lets through.
  FTable.SetOnFilterRecord(
      [](data::TDataSet& set, bool& accept) { accept = set.FieldByName("ID")->AsInteger() % 2; });
  // The handler accepts odd IDs, so of 1 to 4 there remain 1 and 3. ID 3 comes first because its
  // 98 precedes the 100 of ID 1 in the current order.
  EXPECT_EQ(2, FTable.RecordCount());
  FTable.First();
  EXPECT_EQ(3, IntOf(FTable, "ID"));
  FTable.SetOnFilterRecord(nullptr);
  FTable.SetFiltered(false);
  EXPECT_EQ(10, FTable.RecordCount());
}

TEST_F(NavigationTest, KeySearchAndRangesWorkOnTheCurrentIndex) {
  // Without a current index there is no key to search by, so this must be an error and not just a
  // miss.
  EXPECT_EQ(20018, NativeErrorOf([&] { FTable.FindKey(data::Variant(95)); }));
  FTable.SetIndexFieldNames("FInteger");
  EXPECT_TRUE(FTable.FindKey(data::Variant(95)));
  EXPECT_EQ(6, IntOf(FTable, "ID"));
  EXPECT_FALSE(FTable.FindKey(data::Variant(50)));
  EXPECT_EQ(6, IntOf(FTable, "ID"));
  // The nearest record is the first one at or after the key. For 50 that is 91, with ID 10.
  FTable.FindNearest(data::Variant(50));
  EXPECT_EQ(10, IntOf(FTable, "ID"));
  // No key reaches 200, so the search ends on the last record, 100 with ID 1.
  FTable.FindNearest(data::Variant(200));
  EXPECT_EQ(1, IntOf(FTable, "ID"));

  auto ids = [&] {
    std::vector<int32_t> seen;
    for (FTable.First(); !FTable.Eof(); FTable.Next()) seen.push_back(IntOf(FTable, "ID"));
    return seen;
  };
  // Both ends belong to the range: 93, 94, 95 and 96 give ID 8, 7, 6 and 5. Record numbers are
  // counted inside it, so number 3 is 95.
  FTable.SetRange(data::Variant(93), data::Variant(96));
  EXPECT_EQ(4, FTable.RecordCount());
  EXPECT_EQ((std::vector<int32_t>{8, 7, 6, 5}), ids());
  FTable.SetRecNo(3);
  EXPECT_EQ(6, IntOf(FTable, "ID"));
  // Key search keeps to the range.
  EXPECT_FALSE(FTable.FindKey(data::Variant(99)));
  // Open ends.
  FTable.SetRange(data::Variant::Null(), data::Variant(92));
  EXPECT_EQ((std::vector<int32_t>{10, 9}), ids());
  FTable.SetRange(data::Variant(99), data::Variant::Null());
  EXPECT_EQ((std::vector<int32_t>{2, 1}), ids());
  FTable.CancelRange();
  EXPECT_EQ(10, FTable.RecordCount());
}

// ---- Editing -----------------------------------------------------------------------------------

class ConflictTest : public TableTest {
 protected:
  // Two datasets on one table stand for two users. The table holds ID 1 to 3 with FInteger 0 to 2
  // and has no indexes.
  void SetUp() override {
    TableTest::SetUp();
    FFirst.SetTableName("test");
    FSecond.SetTableName("test");
    PrepareTable(FFirst, false);
    for (int32_t i = 0; i < 3; ++i) {
      FFirst.Insert();
      FFirst.FieldByName("FInteger")->SetAsInteger(i);
      FFirst.Post();
    }
    // This dataset can open only after the first one has created the table.
    FSecond.Open();
  }
  void TearDown() override {
    FFirst.Close();
    FSecond.Close();
    TableTest::TearDown();
  }

  TNimbraTable FFirst;
  TNimbraTable FSecond;
};

// Both datasets enter the edit while the record still holds 1. The first post succeeds, and the
// second must notice that the stored record is no longer the one its edit began with.
TEST_F(ConflictTest, TheSecondPostOfOneRecordIsRefusedAndKeepsItsEdit) {
  FFirst.SetRecNo(2);
  FSecond.SetRecNo(2);
  FFirst.Edit();
  FSecond.Edit();
  FFirst.FieldByName("FInteger")->SetAsInteger(10);
  FSecond.FieldByName("FInteger")->SetAsInteger(20);
  FFirst.Post();
  try {
    FSecond.Post();
    FAIL() << "the second post was accepted";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ("Error updating record - record was modified by other process", e.Message());
  }
  // A refused post leaves the dataset in its edit with the value typed in, so the user can still
  // save or drop that work.
  EXPECT_EQ(data::dsEdit, FSecond.State());
  EXPECT_EQ(20, IntOf(FSecond, "FInteger"));
  // The edit is dropped before the refresh, which then reads the 10 posted by the first dataset.
  FSecond.Cancel();
  FSecond.Refresh();
  EXPECT_EQ(10, IntOf(FSecond, "FInteger"));
}

// A locate's dataset shows the located record as stored; what it shows afterwards is read again,
// so a change made through another dataset appears at the next refresh.
TEST_F(ConflictTest, ARefreshAfterALocateShowsAChangeMadeMeanwhile) {
  ASSERT_TRUE(FFirst.Locate("FInteger", data::Variant(1), {}));
  const int32_t id = IntOf(FFirst, "ID");
  EXPECT_EQ(1, IntOf(FFirst, "FInteger"));
  ASSERT_TRUE(FSecond.Locate("ID", data::Variant(id), {}));
  FSecond.Edit();
  FSecond.FieldByName("FInteger")->SetAsInteger(30);
  FSecond.Post();
  // The first dataset goes on showing the value it read, although the stored one is already 30.
  EXPECT_EQ(1, IntOf(FFirst, "FInteger"));
  FFirst.Refresh();
  EXPECT_EQ(id, IntOf(FFirst, "ID"));
  EXPECT_EQ(30, IntOf(FFirst, "FInteger"));
  // The same after a locate that found nothing.
  EXPECT_FALSE(FFirst.Locate("FInteger", data::Variant(99), {}));
  // The second dataset has stayed on the same record since its own locate, so this edit changes
  // that record again.
  FSecond.Edit();
  FSecond.FieldByName("FInteger")->SetAsInteger(31);
  FSecond.Post();
  FFirst.Refresh();
  EXPECT_EQ(31, IntOf(FFirst, "FInteger"));
}

TEST_F(ConflictTest, DeletingOrUpdatingARecordAnotherDeletedIsRefused) {
  FFirst.SetRecNo(1);
  FSecond.SetRecNo(1);
  FFirst.Delete();
  try {
    FSecond.Delete();
    FAIL() << "deleted a record twice";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ("Error deleting record - record was deleted by other process", e.Message());
  }
  // The first deletion has gone through, so record 1 is now ID 2 in both datasets.
  FFirst.SetRecNo(1);
  FSecond.SetRecNo(1);
  // The edit has to begin before the other dataset deletes the record, so that the loss is
  // discovered at the post.
  FSecond.Edit();
  FFirst.Delete();
  FSecond.FieldByName("FInteger")->SetAsInteger(5);
  try {
    FSecond.Post();
    FAIL() << "updated a deleted record";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ("Error updating record - record was deleted by other process", e.Message());
  }
  FSecond.Cancel();
  EXPECT_EQ(1, FFirst.RecordCount());
}

TEST_F(ConflictTest, AReadOnlyTableEntersEditButCannotPostOrDelete) {
  // The dataset is closed while it is switched to read-only and takes up the setting when it opens
  // again.
  FSecond.Close();
  FSecond.SetReadOnly(true);
  FSecond.Open();
  FSecond.Edit();
  FSecond.FieldByName("FInteger")->SetAsInteger(99);
  EXPECT_EQ(10032, NativeErrorOf([&] { FSecond.Post(); }));
  FSecond.Cancel();
  // The refused post leaves the edit pending, so it is cancelled first; deleting then fails with a
  // code of its own, different from that of posting.
  EXPECT_EQ(10069, NativeErrorOf([&] { FSecond.Delete(); }));
  EXPECT_EQ(3, FFirst.RecordCount());
}

TEST_F(ConflictTest, ACancelledInsertUsesUpItsNumber) {
  FFirst.Insert();
  // The number is assigned as soon as the insert begins, before a post. Cancelling does not hand
  // it back, so the next record gets 5 and a gap remains.
  EXPECT_EQ(4, IntOf(FFirst, "ID"));
  FFirst.Cancel();
  FFirst.Insert();
  FFirst.Post();
  EXPECT_EQ(5, IntOf(FFirst, "ID"));
}

// ---- Closing and destroying things in use ------------------------------------------------------

TEST_F(ConflictTest, ClosingInTheMiddleOfAnEditLosesNothingStored) {
  FFirst.SetRecNo(3);
  FFirst.Edit();
  FFirst.FieldByName("FInteger")->SetAsInteger(777);
  // Closing drops the pending edit instead of posting it: the other dataset still reads 2 in this
  // record, not 777.
  FFirst.Close();
  EXPECT_FALSE(FFirst.Active());
  FSecond.SetRecNo(3);
  EXPECT_EQ(2, IntOf(FSecond, "FInteger"));
  FSecond.Insert();
  FSecond.FieldByName("FInteger")->SetAsInteger(888);
  // The same holds for a pending insert, so three records remain when the first dataset opens
  // again.
  FSecond.Close();
  FFirst.Open();
  EXPECT_EQ(3, FFirst.RecordCount());
}

TEST_F(ConflictTest, DeletingATableAnotherDatasetHasOpenIsRefused) {
  FFirst.Close();
  // The first dataset is closed, but the second still has the table open, and that alone is enough
  // to block the deletion.
  EXPECT_EQ(20017, NativeErrorOf([&] { FFirst.DeleteTable(); }));
  EXPECT_TRUE(FFirst.Exists());
  EXPECT_EQ(3, FSecond.RecordCount());
  FFirst.Open();
  EXPECT_EQ(3, FFirst.RecordCount());
}

TEST_F(TableTest, DestroyingASessionClosesItsDatasets) {
  // Held by pointer so that the session can be destroyed while the table component that uses it is
  // still alive.
  auto session = std::make_unique<TNimbraSession>();
  session->SetSessionName("Bench");
  TNimbraTable table;
  table.SetSessionName("Bench");
  table.SetTableName("test");
  PrepareTable(table, false);
  table.Insert();
  table.FieldByName("FInteger")->SetAsInteger(1);
  table.Post();
  // At this point one value is posted and another is still being edited, so the end of the test
  // can tell which of the two survived.
  table.Edit();
  table.FieldByName("FInteger")->SetAsInteger(2);
  ASSERT_TRUE(session->Active());
  ASSERT_EQ(1, session->DatabaseCount());
  session.reset();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(nullptr, table.Database());
  // The session is gone: a clear error, not a dangling one.
  EXPECT_EQ(20002, NativeErrorOf([&] { table.Open(); }));
  // The record posted before stays; the unposted edit is dropped.
  table.SetSessionName("");
  table.Open();
  ASSERT_EQ(1, table.RecordCount());
  EXPECT_EQ(1, IntOf(table, "FInteger"));
  table.Close();
}

// ---- Sessions and databases --------------------------------------------------------------------

TEST_F(TableTest, TheDefaultSessionServesTheEmptyName) {
  TNimbraSession& defaultSession = Sessions().DefaultSession();
  EXPECT_EQ("Default", defaultSession.SessionName());
  EXPECT_EQ(&defaultSession, Sessions().FindSession(""));
  // Session names ignore case, which is also why the name "DEFAULT" is refused further down.
  EXPECT_EQ(&defaultSession, &Sessions().GetSession("default"));
  EXPECT_EQ(20002, NativeErrorOf([] { Sessions().GetSession("NoSuchSession"); }));

  TNimbraSession named;
  EXPECT_THROW(named.SetActive(true), data::EDatabaseError);  // no name yet
  named.SetSessionName("Named");
  EXPECT_THROW(named.SetSessionName("DEFAULT"), data::EDatabaseError);
  named.SetActive(true);
  // Activating the named session has made the default session active as well.
  EXPECT_TRUE(defaultSession.Active());
  // A session keeps its name while it is active.
  EXPECT_THROW(named.SetSessionName("Other"), data::EDatabaseError);
}

TEST_F(TableTest, ADatabaseOpenedOnTheFlyIsFreedWhenItsSessionStops) {
  TNimbraSession session;
  session.SetSessionName("Fly");
  // Has to be set before the table is prepared, as it decides whether the database opened for the
  // table stays once nobody uses it.
  session.SetKeepConnections(false);
  TNimbraTable table;
  table.SetSessionName("Fly");
  table.SetTableName("test");
  PrepareTable(table, false);
  ASSERT_EQ(1, session.DatabaseCount());
  EXPECT_TRUE(session.Databases(0)->Temporary());
  EXPECT_EQ("MEMORY", session.Databases(0)->DatabaseName());
  // Without KeepConnections the last user hands it back and it goes.
  table.Close();
  EXPECT_EQ(0, session.DatabaseCount());
  table.Open();
  EXPECT_EQ(1, session.DatabaseCount());
  // Stopping the session closes the table that is still open as well as removing the database.
  session.SetActive(false);
  EXPECT_EQ(0, session.DatabaseCount());
  EXPECT_FALSE(table.Active());
}

TEST_F(TableTest, APlacedDatabaseRefusesRenamingWhileConnectedAndClosesItsDatasets) {
  TNimbraDatabase unnamed;
  // A database needs a name before it can open.
  EXPECT_THROW(unnamed.Open(), data::EDatabaseError);
  TNimbraDatabase database;
  database.SetDatabaseName("MEMORY");
  database.SetKeepConnection(true);
  TNimbraTable table;
  table.SetTableName("test");
  PrepareTable(table, false);
  // The table found the placed database of its name in the default session.
  EXPECT_EQ(&database, table.Database());
  // Datasets find a database by its name, so the name is fixed while there is a connection.
  EXPECT_THROW(database.SetDatabaseName("OTHER"), data::EDatabaseError);
  EXPECT_EQ(1, database.DataSetCount());
  database.Close();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(0, database.DataSetCount());
}

// ---- Definitions -------------------------------------------------------------------------------

TEST(AdvFieldDefs, StartWithTheEngineDefaultsAndFindNamesIgnoringCase) {
  TNimbraAdvFieldDefs defs;
  TNimbraAdvFieldDef& def = *defs.Add();
  def.Name = "Amount";
  EXPECT_EQ(1, def.AutoincIncrement);
  EXPECT_EQ(INT64_MAX, def.AutoincMaxValue);
  EXPECT_EQ(102400, def.BLOBBlockSize);
  EXPECT_TRUE(def.DefaultValue->IsNull());
  EXPECT_EQ(&def, defs.FindByName("AMOUNT"));
  EXPECT_EQ(nullptr, defs.FindByName("Other"));
  def.MinValue->SetAsInteger(3);
  // Assign must copy the value objects themselves. The last check compares the pointers: shared
  // ones would let a change in one list reach the other.
  TNimbraAdvFieldDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(1, copy.Count());
  EXPECT_EQ(3, copy.Items(0)->MinValue->AsInteger());
  EXPECT_NE(def.MinValue.get(), copy.Items(0)->MinValue.get());
}

TEST_F(TableTest, IndexDefinitionsAreCheckedAndComeBackFromTheEngine) {
  TNimbraTable table;
  table.SetTableName("test");
  DefineBenchmarkTable(table, false);
  // The definition is accepted without a check of its field; CreateTable is where the unknown name
  // is found.
  table.IndexDefs().Add("byMissing", "Nope");
  std::string message;
  EXPECT_EQ(20050, NativeErrorOf([&] { table.CreateTable(); }, &message));
  EXPECT_NE(std::string::npos, message.find("'Nope'"));
  // The failed creation must leave nothing behind, or the second CreateTable below would start
  // from a half-made table.
  EXPECT_FALSE(table.Exists());

  table.IndexDefs().Clear();
  table.IndexDefs().Add("pk", "ID", {data::ixPrimary});
  table.IndexDefs().Add("pair", "FString;FInteger", {data::ixUnique})->SetDescFields("FInteger");
  table.CreateTable();
  table.IndexDefs().Clear();
  // Marks the list as out of date, so that Update reads the definitions from the engine. With the
  // list cleared just before, what comes back cannot be left over from the definitions added
  // above.
  table.IndexDefs().SetUpdated(false);
  table.IndexDefs().Update();
  ASSERT_EQ(2, table.IndexDefs().Count());
  EXPECT_EQ("FString;FInteger", table.IndexDefs().Items(1)->Fields());
  EXPECT_EQ("FInteger", table.IndexDefs().Items(1)->DescFields());
  EXPECT_TRUE(table.IndexDefs().Items(0)->Options().Contains(data::ixPrimary));

  table.Open();
  std::vector<std::string> names;
  // The primary and the unique index each appear as a constraint too, named after its kind and
  // fields.
  for (int32_t i = 0; i < table.Cursor()->Constraints->GetCount(); ++i)
    names.push_back(table.Cursor()->Constraints->GetConstraint(i)->Name);
  EXPECT_EQ((std::vector<std::string>{"C_PK$ID", "C_Unique$FString$FInteger"}), names);
  table.Close();
}

TEST_F(TableTest, FieldDefinitionsOfAClosedTableComeFromTheEngine) {
  TNimbraTable table;
  table.SetTableName("test");
  DefineBenchmarkTable(table, false);
  table.FieldDefs().Items(2)->SetRequired(true);
  table.CreateTable();
  // A second component that was given no definitions of its own, so whatever it reports must come
  // from the stored table.
  TNimbraTable reader;
  reader.SetTableName("test");
  reader.FieldDefs().SetUpdated(false);
  reader.FieldDefs().Update();
  ASSERT_EQ(3, reader.FieldDefs().Count());
  EXPECT_EQ(ftAutoInc, reader.FieldDefs().Items(0)->DataType());
  EXPECT_EQ(100, reader.FieldDefs().Items(1)->Size());
  EXPECT_TRUE(reader.FieldDefs().Items(2)->Required());
  EXPECT_TRUE(reader.AdvFieldDefs().FindByName("finteger")->Required);
  // Reading the definitions needs a connection for a moment, and the reader must have let go of it
  // afterwards.
  EXPECT_EQ(nullptr, reader.Database());
}

// Once a table was opened, its structure as the engine holds it is what CreateTable builds; the
// index definitions are taken as they are now, so none gives a table without indexes.
TEST_F(TableTest, AfterAnOpenCreateTableBuildsTheOpenedStructure) {
  TNimbraTable table;
  table.SetTableName("test");
  PrepareTable(table, true);
  table.Close();
  table.FieldDefs().Clear();
  table.FieldDefs().Add("Other", ftInteger, 0, false);
  table.IndexDefs().Clear();
  // The table from the preparation still exists here, so this call replaces it. The three old
  // fields return, "Other" is ignored, and the indexes are gone because their list was cleared.
  table.CreateTable();
  ASSERT_EQ(3, table.FieldDefs().Count());
  EXPECT_EQ("FString", table.FieldDefs().Items(1)->Name());
  table.Open();
  EXPECT_EQ(0, table.IndexDefs().Count());
  EXPECT_EQ(3, table.FieldCount());
  table.Insert();
  table.Post();
  EXPECT_EQ(1, IntOf(table, "ID"));
  table.Close();
}

TEST_F(TableTest, AMissingTableNameOrTableIsAClearError) {
  TNimbraTable table;
  EXPECT_THROW(table.Open(), data::EDatabaseError);
  EXPECT_FALSE(table.Active());
  table.SetTableName("test");
  // Opening and deleting a missing table report different codes. A failed open must also leave the
  // component without a database.
  EXPECT_EQ(10028, NativeErrorOf([&] { table.Open(); }));
  EXPECT_EQ(10027, NativeErrorOf([&] { table.DeleteTable(); }));
  EXPECT_EQ(nullptr, table.Database());
}

TEST(DataSetVersion, IsWrittenWithAPointWhateverTheLocale) {
  // The locale is shared by the whole program, so the old one is saved here and put back at the
  // end.
  const std::string saved = rtl::UserLocaleName();
  rtl::SetUserLocale("de_DE");
  // Makes sure the comma is really in effect, since otherwise the version check below would prove
  // nothing.
  ASSERT_EQ(",", rtl::CurrentFormatSettings()->DecimalSeparator);
  TNimbraTable table;
  EXPECT_EQ("1.01 ", table.CurrentVersion());
  rtl::SetUserLocale(saved);
}

// ---- Master-detail -----------------------------------------------------------------------------

TEST_F(TableTest, ADetailFollowsItsMastersKeyThroughItsIndex) {
  TNimbraTable master;
  master.SetTableName("master");
  PrepareTable(master, false);
  for (int32_t i = 0; i < 2; ++i) {
    master.Insert();
    master.FieldByName("FInteger")->SetAsInteger(i + 1);
    master.Post();
  }
  TNimbraTable detail;
  detail.SetTableName("detail");
  PrepareTable(detail, true);
  // The details get ID 1 to 3: the first belongs to master 1, the other two to master 2.
  for (int32_t owner : {1, 2, 2}) {
    detail.Insert();
    detail.FieldByName("FInteger")->SetAsInteger(owner);
    detail.Post();
  }
  detail.SetIndexFieldNames("FInteger");
  master.First();
  data::TDataSource source(&master);
  // Master fields are matched with the fields of the detail's current index, so here the master's
  // ID selects on the detail's FInteger. That is why the index order is set before the link.
  detail.SetMasterFields("ID");
  detail.SetMasterSource(&source);
  EXPECT_EQ(1, detail.RecordCount());
  EXPECT_EQ(1, IntOf(detail, "FInteger"));
  // Moving the master is enough: the detail selects its records anew, without a call of its own.
  master.Next();
  EXPECT_EQ(2, detail.RecordCount());
  std::vector<int32_t> ids;
  for (detail.First(); !detail.Eof(); detail.Next()) ids.push_back(IntOf(detail, "ID"));
  // Equal keys come in the index's order, whichever that is.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<int32_t>{2, 3}), ids);
  master.First();
  EXPECT_EQ(1, detail.RecordCount());
  // A master linked back to its own detail is refused.
  data::TDataSource back(&detail);
  EXPECT_THROW(master.SetMasterSource(&back), data::EDatabaseError);

  // The link works as a range on the detail's cursor. Its start record holds the master's key,
  // which is 1 after the return to the first master record.
  ASSERT_NE(nullptr, detail.Cursor());
  EXPECT_TRUE(detail.Cursor()->HasRange());
  EXPECT_EQ(1, detail.Cursor()->RangeStartFieldCount);
  int32_t masterID = 0;
  // Field numbers count from 0, so 2 is FInteger, the one field that the range covers.
  ASSERT_TRUE(detail.Cursor()->GetFieldData(2, &masterID, detail.Cursor()->RangeStart.get()));
  EXPECT_EQ(1, masterID);
  // Without a master the range must go as well, or the detail would stay limited to the last key.
  detail.SetMasterSource(nullptr);
  EXPECT_FALSE(detail.Cursor()->HasRange());
  detail.Close();
  master.Close();
}

}  // namespace

}  // namespace nimbra
