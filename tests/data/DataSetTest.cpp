// States, navigation, editing, bookmarks, filters, locate and lookup of the dataset framework,
// exercised through the in-memory fixture dataset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/DBConsts.h"
#include "tests/support/TestDataSet.h"

namespace data {

// The benchmark's table: ID auto-increment, FString string(100), FInteger integer.
static void DefineTestTable(TTestDataSet& ds) {
  // The order here is the field order, so the value lists given to AppendRecord and InsertRecord
  // start with ID, then FString, then FInteger.
  ds.FieldDefs().Clear();
  ds.FieldDefs().Add("ID", ftAutoInc);
  ds.FieldDefs().Add("FString", ftString, 100);
  ds.FieldDefs().Add("FInteger", ftInteger);
  ds.CreateTable();
}

// ID is left unset so that Post can assign the auto-increment value. After the call the dataset is
// browsing, with the new record current. Records end up in posting order even though this uses
// Insert: a second call on an empty table leaves RecNo at 2.
static void AddRecord(TTestDataSet& ds, const std::string& s, int32_t i) {
  ds.Insert();
  ds.FieldByName("FString")->SetAsString(s);
  ds.FieldByName("FInteger")->SetAsInteger(i);
  ds.Post();
}

// GoogleTest builds a new fixture object for every test, so a test starts with an open, empty
// table whose auto-increment begins at 1.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name becomes the "Table1: " prefix of error messages, which several tests compare in
    // full.
    ds.SetName("Table1");
    DefineTestTable(ds);
    ds.Open();
  }
  // On a fresh table record i gets ID i, FString "S" plus i and FInteger i * 10, so Fill(3) ends
  // with {3, "S3", 30}. The last record stays current, and tests that need another start position
  // must move there themselves.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) AddRecord(ds, "S" + std::to_string(i), i * 10);
  }
  // Reads through the dataset's own cursor, so the caller's position is lost: afterwards the
  // dataset is at Eof with the last record current.
  std::vector<int32_t> IdsForward() {
    std::vector<int32_t> ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
    return ids;
  }
  TTestDataSet ds;
};

TEST_F(DataSetTest, OpenEmptyDatasetIsAtBofAndEof) {
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 0);
  // -1 stands for having no numbered record; numbering of stored records starts at 1.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_EQ(ds.FieldCount(), 3);
  // No field objects were added before Open, so the dataset made its own from the definitions.
  // Reading one of them without any record gives null and does not throw.
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_TRUE(ds.FieldByName("FString")->IsNull());
}

TEST_F(DataSetTest, InsertPostAssignsAutoIncAndBecomesCurrent) {
  ds.Insert();
  EXPECT_EQ(ds.State(), dsInsert);
  // The record being inserted has no number until it is posted.
  EXPECT_EQ(ds.RecNo(), -1);
  // Insert by itself does not count as a change; the first assignment below sets Modified.
  // Navigation relies on this difference to decide between posting and dropping the record.
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("FInteger")->SetAsInteger(7);
  EXPECT_TRUE(ds.Modified());
  ds.FieldByName("FString")->SetAsString("seven");
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "seven");
  EXPECT_EQ(ds.FieldByName("FInteger")->AsInteger(), 7);
  AddRecord(ds, "eight", 8);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DataSetTest, NavigationVisitsEveryRecordBothWays) {
  Fill(5);
  EXPECT_EQ(IdsForward(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);  // Eof stays on the last record
  std::vector<int32_t> back;
  for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(ds.FieldByName("ID")->AsInteger());
  EXPECT_EQ(back, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  ds.First();
  // MoveBy returns the signed number of records really moved. From record 1, MoveBy(3) reaches 4;
  // MoveBy(10) finds one record left, returns 1 and sets Eof; MoveBy(-10) then goes from 5 back to
  // 1, returns -4 and sets Bof.
  EXPECT_EQ(ds.MoveBy(3), 3);
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(ds.MoveBy(10), 1);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.MoveBy(-10), -4);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(DataSetTest, RecNoPositionsAndReportsErrorsOutOfRange) {
  Fill(4);
  ds.SetRecNo(3);
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "S3");
  // Valid numbers run from 1 to RecordCount, here 4, so 0 and 5 are the values just outside each
  // end.
  for (int32_t bad : {0, -1, 5}) {
    try {
      ds.SetRecNo(bad);
      ADD_FAILURE() << "no error for RecNo " << bad;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "Table1: " + rtl::Format(SRecNoOutOfRange, bad, 4));
    }
  }
  // Still usable and still on record 3.
  EXPECT_EQ(ds.RecNo(), 3);
  // RecNo alone might report a remembered number; stepping on to record 4 shows that the
  // underlying cursor was not disturbed by the failed calls.
  ds.Next();
  EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetTest, EditChangesTheCurrentRecordInPlace) {
  Fill(3);
  ds.SetRecNo(2);
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("FString")->SetAsString("changed");
  ds.FieldByName("FInteger")->SetAsInteger(-5);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.RecordCount(), 3);
  // Moving away and back makes the checks read the stored record rather than values left in the
  // edit buffer.
  ds.First();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "changed");
  EXPECT_EQ(ds.FieldByName("FInteger")->AsInteger(), -5);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

// Cancel has two cases. From dsEdit it brings back the stored values of the same record; from
// dsInsert it drops the new record and returns to the one that was current before Insert.
TEST_F(DataSetTest, CancelDiscardsEditsAndInserts) {
  Fill(2);
  ds.First();
  ds.Edit();
  ds.FieldByName("FString")->SetAsString("lost");
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "S1");
  ds.Insert();
  ds.FieldByName("FString")->SetAsString("lost too");
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "S1");  // back on the record it started from
}

TEST_F(DataSetTest, CheckBrowseModePostsModifiedAndCancelsUnmodified) {
  ds.Insert();
  ds.Next();  // an unmodified insert is dropped
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.Insert();
  // This assignment is what separates the second insert from the first: it sets Modified, so the
  // move that follows posts the record instead of dropping it.
  ds.FieldByName("FInteger")->SetAsInteger(1);
  ds.First();  // a modified insert is posted
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.State(), dsBrowse);
}

// With IDs 1, 2, 3 and record 2 current, the deletes leave 3, then 1, then nothing current. A
// further Delete on the empty dataset is an error, not a silent no-op.
TEST_F(DataSetTest, DeleteRepositionsOnANeighbour) {
  Fill(3);
  ds.SetRecNo(2);
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);  // the following record
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);  // no following one: the previous
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
  // The benchmark's loop: delete while records remain.
  Fill(5);
  // From the first record, a Delete brings up the following one, so the loop needs no navigation
  // and empties the table in five passes.
  ds.First();
  while (ds.RecordCount() > 0) ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST_F(DataSetTest, AppendAndInsertRecordTakeValuesInFieldOrder) {
  // The empty Variant holds the ID position while leaving the auto-increment free to supply the
  // value; the second record gets ID 2 this way.
  ds.AppendRecord({Variant(), Variant("first"), Variant(11)});
  // Variant::Null() is an explicit null, and FInteger reads back as null after the post.
  ds.InsertRecord({Variant(), Variant("second"), Variant::Null()});
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "second");
  EXPECT_TRUE(ds.FieldByName("FInteger")->IsNull());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  ds.Append();
  ds.FieldByName("FString")->SetAsString("third");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "third");
  // Too many values is an error and leaves the dataset browsing.
  EXPECT_THROW(ds.AppendRecord({1, "x", 2, 3}), EDatabaseError);
  // Four values were given for three fields. The failed call must not leave an insert pending, and
  // the count of 3 shows that no partly filled record was stored.
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, WrongStatesRaiseAndLeaveTheDatasetUsable) {
  Fill(1);
  // The text in what labels a failure in the test output; message is the bare constant, to which
  // the check adds the dataset name.
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* message;
  };
  // Post, assignment and Clear all need dsEdit or dsInsert, so in dsBrowse they share one error.
  std::vector<Case> cases = {
      {"post while browsing", [&] { ds.Post(); }, SNotEditing},
      {"assign while browsing", [&] { ds.FieldByName("FInteger")->SetAsInteger(3); }, SNotEditing},
      {"clear while browsing", [&] { ds.FieldByName("FString")->Clear(); }, SNotEditing},
  };
  for (const Case& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Table1: ") + c.message) << c.what;
    }
  }
  // The rejected assignment of 3 did not reach the record, which still holds the 10 from Fill(1).
  EXPECT_EQ(ds.FieldByName("FInteger")->AsInteger(), 10);
  ds.Close();
  // On a closed dataset the closed error has to come first, whatever else the operation would
  // check. FieldByName is not used here, so the error comes from the operation itself.
  for (auto op : std::vector<std::function<void()>>{[&] { ds.Edit(); }, [&] { ds.Insert(); },
                                                    [&] { ds.First(); }, [&] { ds.Delete(); }}) {
    try {
      op();
      ADD_FAILURE() << "no error on a closed dataset";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Table1: ") + SDataSetClosed);
    }
  }
  // Closing keeps the fixture's stored records, so the one from Fill(1) is there again.
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, UnknownFieldNameNamesFieldAndDataset) {
  try {
    ds.FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Field 'Nope' not found");
  }
  // FindField reports a missing name with a null pointer, where FieldByName throws. Callers of
  // FindField therefore have to test the result.
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  // Comparing pointers shows that both spellings reach the same field object, not merely fields
  // with equal values.
  EXPECT_EQ(ds.FieldByName("finteger"), ds.FieldByName("FINTEGER"));  // names ignore case
}

TEST_F(DataSetTest, FailedPostKeepsTheInsertStateAndItsValues) {
  ds.Close();
  ds.FieldDefs().Clear();
  // The last argument makes Name required, so Post throws as long as it has no value.
  ds.FieldDefs().Add("Name", ftString, 10, true);
  ds.FieldDefs().Add("N", ftInteger);
  ds.CreateTable();
  ds.Open();
  ds.Insert();
  ds.FieldByName("N")->SetAsInteger(4);
  EXPECT_THROW(ds.Post(), EDatabaseError);
  // The dataset stays in dsInsert with N intact, so the caller can supply the missing value and
  // post again without retyping the rest.
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 4);
  ds.FieldByName("Name")->SetAsString("ok");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, PostErrorHandlerCanRetryOrAbort) {
  ds.Close();
  ds.FieldDefs().Clear();
  ds.FieldDefs().Add("Name", ftString, 10, true);
  ds.CreateTable();
  ds.Open();
  int calls = 0;
  // Post calls the handler when storing fails and reads its decision from action. The handler has
  // to repair the record before choosing daRetry, as the same post is tried again; a final count
  // of 1 shows that the second try succeeded.
  ds.OnPostError = [&](TDataSet& d, const EDatabaseError&, TDataAction& action) {
    ++calls;
    d.FieldByName("Name")->SetAsString("fixed");
    action = daRetry;
  };
  ds.Insert();
  ds.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "fixed");
  // daAbort makes Post throw EDatabaseAbort in place of the original error. The record is still
  // being inserted afterwards, which is why the test ends with Cancel.
  ds.OnPostError = [](TDataSet&, const EDatabaseError&, TDataAction& action) { action = daAbort; };
  ds.Insert();
  EXPECT_THROW(ds.Post(), EDatabaseAbort);
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
}

TEST_F(DataSetTest, ReadOnlyDatasetRefusesModification) {
  Fill(1);
  // Read-only is switched on while the dataset is open and takes effect at once. Edit and Insert
  // refuse before changing the state.
  ds.SetReadOnly(true);
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Insert(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, EventsRunInOrder) {
  std::vector<std::string> log;
  // The returned handler copies name because that parameter is gone once note returns, while log
  // is taken by reference so that all handlers write to one list. The names are string literals,
  // so the copied pointers stay valid.
  auto note = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeInsert = note("BeforeInsert");
  ds.OnNewRecord = note("OnNewRecord");
  ds.AfterInsert = note("AfterInsert");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeEdit = note("BeforeEdit");
  ds.AfterEdit = note("AfterEdit");
  ds.BeforeCancel = note("BeforeCancel");
  ds.AfterCancel = note("AfterCancel");
  ds.BeforeDelete = note("BeforeDelete");
  ds.AfterDelete = note("AfterDelete");
  ds.BeforeClose = note("BeforeClose");
  ds.AfterClose = note("AfterClose");
  ds.BeforeOpen = note("BeforeOpen");
  ds.AfterOpen = note("AfterOpen");
  ds.Insert();
  ds.FieldByName("FInteger")->SetAsInteger(1);
  ds.Post();
  ds.Edit();
  ds.Cancel();
  ds.Delete();
  ds.Close();
  ds.Open();
  // Comparing the whole list checks order and number together: fifteen handlers, fifteen entries,
  // no event twice. OnNewRecord falls between BeforeInsert and AfterInsert, so AfterInsert already
  // sees the defaults it sets.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost",
                     "BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeDelete",
                     "AfterDelete", "BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"}));
  ds.BeforeClose = nullptr;  // `log` ends with this test; the fixture closes later
  ds.AfterClose = nullptr;
}

TEST_F(DataSetTest, OnNewRecordDefaultsAreNotAModification) {
  // The handler uses the ordinary setter, yet Modified is still false after Insert. An insert
  // holding nothing but defaults thus counts as untouched.
  ds.OnNewRecord = [](TDataSet& d) { d.FieldByName("FInteger")->SetAsInteger(99); };
  ds.Insert();
  EXPECT_FALSE(ds.Modified());
  EXPECT_EQ(ds.FieldByName("FInteger")->AsInteger(), 99);
  ds.FieldByName("FString")->SetAsString("x");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("FInteger")->AsInteger(), 99);
}

// Close differs from navigation here: First posts a modified insert, but Close discards it, so the
// record holding 5 is missing after reopening.
TEST_F(DataSetTest, CloseCancelsAPendingInsert) {
  Fill(1);
  ds.Insert();
  ds.FieldByName("FInteger")->SetAsInteger(5);
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, BookmarksReturnToTheirRecordAndCompareInOrder) {
  Fill(5);
  ds.SetRecNo(2);
  TBookmark second = ds.GetBookmark();
  ds.SetRecNo(4);
  TBookmark fourth = ds.GetBookmark();
  ASSERT_EQ(second.size(), 8u);
  ds.GotoBookmark(second);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.CompareBookmarks(second, fourth), -1);
  EXPECT_EQ(ds.CompareBookmarks(fourth, second), 1);
  EXPECT_EQ(ds.CompareBookmarks(second, second), 0);
  // An empty bookmark sorts before one that refers to a record, whichever side it is passed on.
  EXPECT_EQ(ds.CompareBookmarks(TBookmark{}, second), -1);
  EXPECT_EQ(ds.CompareBookmarks(second, TBookmark{}), 1);
  EXPECT_TRUE(ds.BookmarkValid(fourth));
  // Going to the bookmark first makes its own record the one deleted. That bookmark is then
  // invalid and jumping to it throws, while the bookmark of record 2 keeps working.
  ds.GotoBookmark(fourth);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(fourth));
  EXPECT_FALSE(ds.BookmarkValid(TBookmark{}));
  EXPECT_THROW(ds.GotoBookmark(fourth), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.GotoBookmark(second);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  ds.Insert();
  EXPECT_TRUE(ds.GetBookmark().empty());  // an unposted record has no bookmark
  ds.Cancel();
}

TEST_F(DataSetTest, FilterRecordHidesRecordsAndCountsOnlyVisibleOnes) {
  Fill(6);
  // Fill(6) gives FInteger 10 to 60, so the handler accepts 20, 40 and 60, the records with IDs 2,
  // 4 and 6.
  ds.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("FInteger")->AsInteger() % 20 == 0; });
  EXPECT_EQ(ds.RecordCount(), 6);  // the handler alone does not filter
  ds.SetRecNo(5);
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecNo(), 1);  // switching the filter returns to the first record
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(IdsForward(), (std::vector<int32_t>{2, 4, 6}));
  // Record numbers count visible records while filtered: number 2 is the second accepted record,
  // ID 4.
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(DataSetTest, FilterHandlerExceptionAcceptsTheRecordAndReachesTheHandler) {
  Fill(2);
  int reported = 0;
  // The exception handler is set by a free function, not on the dataset, and it captures a local
  // variable by reference. It has to be reset before the test ends.
  SetDataSetExceptionHandler([&](const std::exception_ptr&) { ++reported; });
  ds.SetOnFilterRecord([](TDataSet&, bool&) { throw rtl::Exception("bad filter"); });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 2);
  // The test asks for at least one report, since how often the filter is evaluated is not part of
  // the contract.
  EXPECT_GT(reported, 0);
  SetDataSetExceptionHandler(nullptr);
}

TEST_F(DataSetTest, FindFirstNextPriorLastUseTheFilterEvenWhenNotFiltered) {
  Fill(6);
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = d.FieldByName("FInteger")->AsInteger() % 30 == 0;  // IDs 3 and 6
  });
  // Filtered was never set, so these calls consult the handler themselves while ordinary
  // navigation and RecordCount still cover all six records.
  ASSERT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(ds.Found());
  ASSERT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 6);
  EXPECT_FALSE(ds.FindNext());
  EXPECT_FALSE(ds.Found());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 6);  // a failed find does not move
  // This reaches ID 3 because the failed FindNext left the cursor on ID 6.
  ASSERT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  ASSERT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 6);
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST_F(DataSetTest, LocateFindsByOneOrSeveralFieldsWithOptions) {
  // The data has two records with FInteger 2 and two spellings of cherry, so the cases can tell
  // which of several matches is chosen.
  AddRecord(ds, "Apple", 1);
  AddRecord(ds, "banana", 2);
  AddRecord(ds, "Cherry", 2);
  AddRecord(ds, "cherry", 3);
  ds.First();
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int32_t expectId;  // 0: not found
  };
  // The first match in record order wins: FInteger 2 fits IDs 2 and 3 and yields 2, and "CHERRY"
  // without case yields 3 before 4. Without loPartialKey "ch" matches nothing, as the whole value
  // must be equal. With two fields both must match, so "cherry" with 2 skips ID 4, whose number is
  // 3.
  std::vector<Case> cases = {
      {"FInteger", Variant(2), {}, 2},
      {"FString", Variant("cherry"), {}, 4},
      {"FString", Variant("CHERRY"), {loCaseInsensitive}, 3},
      {"FString", Variant("Ch"), {loPartialKey}, 3},
      {"FString", Variant("ch"), {loPartialKey}, 4},
      {"FString", Variant("ch"), {}, 0},
      {"FString;FInteger", VarArrayOf({"cherry", 2}), {loCaseInsensitive}, 3},
      {"FString;FInteger", VarArrayOf({"cherry", 1}), {}, 0},
      {"FInteger", Variant(42), {}, 0},
      {"ID", Variant(3), {}, 3},
  };
  for (const Case& c : cases) {
    // A known start lets the check below also prove that a failed search leaves the cursor on ID
    // 1.
    ds.SetRecNo(1);
    bool found = ds.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expectId != 0) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), c.expectId ? c.expectId : 1)
        << c.fields << " " << c.values.AsString();
  }
  // After a failed locate the dataset still navigates from where it was.
  ds.SetRecNo(2);
  EXPECT_FALSE(ds.Locate("FInteger", Variant(99), {}));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
}

TEST_F(DataSetTest, LocateRejectsMismatchedKeysAndUnknownFields) {
  Fill(2);
  // The number of values must equal the number of fields, in both directions: two fields with one
  // value, then one field with two. An unknown field raises the same error class, but a value that
  // cannot be converted to the field's type raises EConvertError.
  EXPECT_THROW(ds.Locate("FString;FInteger", Variant("S1"), {}), EDatabaseError);
  EXPECT_THROW(ds.Locate("FInteger", VarArrayOf({1, 2}), {}), EDatabaseError);
  EXPECT_THROW(ds.Locate("Missing", Variant(1), {}), EDatabaseError);
  EXPECT_THROW(ds.Locate("FInteger", Variant("abc"), {}), rtl::EConvertError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Locate("FInteger", Variant(20), {}));
}

TEST_F(DataSetTest, LookupReadsValuesWithoutMoving) {
  Fill(3);
  ds.SetRecNo(1);
  // The arguments are key fields, key values and result fields. One result field gives a plain
  // value; several give an array in the order they are listed.
  EXPECT_EQ(ds.Lookup("FInteger", Variant(30), "FString").AsString(), "S3");
  Variant both = ds.Lookup("ID", Variant(2), "FString;FInteger");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "S2");
  EXPECT_EQ(both[1].AsInteger(), 20);
  // No match is reported as a null Variant, not as an exception.
  EXPECT_TRUE(ds.Lookup("FInteger", Variant(31), "FString").IsNull());
  EXPECT_EQ(ds.RecNo(), 1);
  // A failed lookup leaves the dataset browsing its current record.
  EXPECT_THROW(ds.Lookup("ID", Variant(2), "Missing"), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("FString")->AsString(), "S1");
  ds.Next();
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DataSetTest, CalculatedAndLookupFieldsAreComputedPerRecord) {
  // This dataset is a local variable and is destroyed before the fixture's ds, whose Label field
  // points to it. The test therefore closes ds and clears its fields at the end.
  TTestDataSet names;
  names.FieldDefs().Add("Code", ftInteger);
  names.FieldDefs().Add("Label", ftString, 20);
  names.Open();
  names.AppendRecord({10, "ten"});
  names.AppendRecord({20, "twenty"});

  ds.Close();
  // Adding any field object turns off the automatic ones, so the three stored fields have to be
  // created explicitly beside the calculated and lookup fields.
  for (int32_t i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs()[i]->CreateField(&ds);
  auto doubled = std::make_unique<TIntegerField>();
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(fkCalculated);
  ds.AddField(std::move(doubled));
  auto label = std::make_unique<TStringField>(20);
  label->SetFieldName("Label");
  label->SetFieldKind(fkLookup);
  // For each record the value of FInteger is searched in Code of names, and the Label found there
  // becomes this field's value.
  label->SetLookupDataSet(&names);
  label->SetKeyFields("FInteger");
  label->SetLookupKeyFields("Code");
  label->SetLookupResultField("Label");
  ds.AddField(std::move(label));
  ds.OnCalcFields = [](TDataSet& d) {
    TField* n = d.FieldByName("FInteger");
    if (!n->IsNull()) d.FieldByName("Doubled")->SetAsInteger(n->AsInteger() * 2);
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  // Doubled takes 4 + 1 bytes and Label 21 + 1, where 21 is the 20 characters plus one; together
  // 27. The stored fields do not count here.
  EXPECT_EQ(ds.CalcFieldsSize(), (4 + 1) + (21 + 1));
  Fill(3);
  ds.First();
  EXPECT_EQ(ds.FieldByName("Doubled")->AsInteger(), 20);
  EXPECT_EQ(ds.FieldByName("Label")->AsString(), "ten");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Label")->AsString(), "twenty");
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("Label")->IsNull());  // no code 30
  EXPECT_EQ(ds.FieldByName("Doubled")->AsInteger(), 60);
  // Editing the key recomputes the calculated fields at once.
  ds.Edit();
  ds.FieldByName("FInteger")->SetAsInteger(10);
  EXPECT_EQ(ds.FieldByName("Doubled")->AsInteger(), 20);
  EXPECT_EQ(ds.FieldByName("Label")->AsString(), "ten");
  // Cancel has to recompute as well: FInteger returns from 10 to 30, so Doubled goes from 20 back
  // to 60.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Doubled")->AsInteger(), 60);
  ds.Close();
  ds.Fields().Clear();
}

TEST_F(DataSetTest, PersistentFieldsMustMatchTheStructure) {
  ds.Close();
  // FInteger is defined as an integer, so binding a string field to it makes Open fail. In the
  // message, "expecting" is the field object's type and "actual" the one in the definition.
  auto wrong = std::make_unique<TStringField>(100);
  wrong->SetFieldName("FInteger");
  ds.AddField(std::move(wrong));
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Table1: Type mismatch for field 'FInteger', expecting: String actual: Integer");
  }
  EXPECT_FALSE(ds.Active());
  // With the wrong field removed, Open builds its own fields again and succeeds, so the failed
  // attempt left nothing behind that blocks it.
  ds.Fields().Clear();
  ds.Open();
  EXPECT_TRUE(ds.Active());
}

TEST_F(DataSetTest, RefreshKeepsThePosition) {
  Fill(3);
  ds.SetRecNo(2);
  ds.Refresh();
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DataSetTest, GetCurrentRecordCopiesTheActiveRecord) {
  Fill(2);
  ds.SetRecNo(2);
  // The call takes a bare pointer and no size, so the caller must provide room for a whole record.
  std::vector<uint8_t> copy(256);
  EXPECT_TRUE(ds.GetCurrentRecord(copy.data()));
  ds.Insert();
  // While inserting there is no stored current record to copy, which is reported by false rather
  // than by an exception.
  EXPECT_FALSE(ds.GetCurrentRecord(copy.data()));
  ds.Cancel();
}

TEST_F(DataSetTest, NonVisualDatasetKeepsOneBuffer) {
  Fill(10);
  EXPECT_EQ(ds.BufferCount(), 1);
  // The read counter runs on from earlier calls, so the test compares the difference.
  int64_t before = ds.GetRecordCalls();
  ds.SetRecNo(5);
  // One read for the new position; no records around it.
  EXPECT_EQ(ds.GetRecordCalls() - before, 1);
}

}  // namespace data
