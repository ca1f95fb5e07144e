// Data sources, data links, the record ring they ask for, and master-detail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/DBConsts.h"
#include "tests/support/TestDataSet.h"

namespace data {

// N equals the record number, which lets tests read a position from the value. The definitions are
// added without clearing, so ds must come without any. The first record is current on return.
static void MakeNumbers(TTestDataSet& ds, int n) {
  ds.FieldDefs().Add("N", ftInteger);
  ds.CreateTable();
  ds.Open();
  for (int i = 1; i <= n; ++i) ds.AppendRecord({i});
  ds.First();
}

// A link that records what it was told and what window it sees.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;
  // Full changes and scrolls are counted together, so a test can ask whether the link was told
  // anything without depending on which kind of notice was sent.
  int Changes = 0;

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(int32_t) override { ++Changes; }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "browsing"); }
};

TEST(DataSourceTest, LinksFollowStateAndChanges) {
  TTestDataSet ds;
  TDataSource source;
  TRecordingLink link;
  link.SetDataSource(&source);
  source.SetDataSet(&ds);
  // The link is attached to a source and the source to a dataset, but a link becomes active only
  // once that dataset is open.
  EXPECT_FALSE(link.Active());
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  MakeNumbers(ds, 3);
  EXPECT_TRUE(link.Active());
  ds.Edit();
  ds.FieldByName("N")->SetAsInteger(10);
  ds.Post();
  ds.Close();
  EXPECT_FALSE(link.Active());
  // The editing pair comes from Edit and Post alone; the AppendRecord calls in MakeNumbers add no
  // entries.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"active", "editing", "browsing", "inactive"}));
  // The exact number of state changes is left open. ASSERT stops the test here because front and
  // back must not be called on an empty vector.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), dsBrowse);
  EXPECT_EQ(states.back(), dsInactive);
}

TEST(DataSourceTest, DisabledControlsGetOneChangeAtTheEnd) {
  TTestDataSet ds;
  TDataSource source(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  MakeNumbers(ds, 5);
  // Opening and filling the table has already produced notices, so the count restarts before the
  // part under test.
  link.Changes = 0;
  ds.DisableControls();
  ds.Next();
  ds.Next();
  ds.Last();
  EXPECT_EQ(link.Changes, 0);
  // Three moves were held back, and the link gets one notice for all of them.
  ds.EnableControls();
  EXPECT_EQ(link.Changes, 1);
}

TEST(DataSourceTest, RingHoldsWhatTheLinkAsksForAndKeepsTheActiveRecordInside) {
  TTestDataSet ds;
  TDataSource source(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  // The ring takes its size from the link; without a link the dataset keeps a single buffer.
  link.SetBufferCount(3);
  MakeNumbers(ds, 10);
  EXPECT_EQ(ds.BufferCount(), 3);
  EXPECT_EQ(ds.BufferedRecordCount(), 3);
  EXPECT_EQ(link.ActiveRecord(), 0);
  // Walk forward and back through all records; values and window must stay consistent.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(ds.FieldByName("N")->AsInteger(), i);
    EXPECT_EQ(ds.RecNo(), i);
    EXPECT_GE(link.ActiveRecord(), 0);
    // ActiveRecord is a slot in the ring, not a record number, so it stays between 0 and 2 while
    // RecNo runs to 10.
    EXPECT_LT(link.ActiveRecord(), 3);
    ds.Next();
  }
  EXPECT_TRUE(ds.Eof());
  // At the end the window holds records 8, 9 and 10, with the active one in the last slot; walking
  // back to the start puts it in slot 0.
  EXPECT_EQ(link.ActiveRecord(), 2);
  for (int i = 10; i >= 1; --i) {
    EXPECT_EQ(ds.FieldByName("N")->AsInteger(), i);
    ds.Prior();
  }
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(link.ActiveRecord(), 0);
  ds.SetRecNo(6);  // centred in the ring
  // Slot 1 is the middle of three, so the ring holds records 5, 6 and 7.
  EXPECT_EQ(ds.ActiveRecord(), 1);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 6);
  ds.Last();
  EXPECT_EQ(ds.ActiveRecord(), 2);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 10);
  // Insert in the middle of a full ring, cancel, post.
  ds.SetRecNo(5);
  ds.Insert();
  ds.FieldByName("N")->SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 5);
  // Deleting 5 makes its successor 6 current, as it does with a single buffer.
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 6);
  EXPECT_EQ(ds.RecordCount(), 9);
  // Fewer buffers again: the active record survives the shrink.
  ds.Last();
  // The active record sits in slot 2, which no longer exists in a ring of one, so its data has to
  // move to slot 0. The Prior below then fetches 9 anew.
  link.SetBufferCount(1);
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 10);
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 9);
}

TEST(DataSourceTest, SourceAndLinkDetachWhenEitherGoes) {
  // The source is declared outside the block so that it outlives the dataset; afterwards its
  // pointer must be null and not dangling. The second block does the same for a link that outlives
  // its source.
  TDataSource source;
  {
    TTestDataSet ds;
    source.SetDataSet(&ds);
    EXPECT_EQ(source.DataSet(), &ds);
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  TRecordingLink link;
  {
    TDataSource temporary;
    link.SetDataSource(&temporary);
    EXPECT_EQ(temporary.LinkCount(), 1);
  }
  EXPECT_EQ(link.DataSource(), nullptr);
}

class MasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master.SetName("Master");
    master.FieldDefs().Add("ID", ftInteger);
    master.FieldDefs().Add("Name", ftString, 10);
    master.Open();
    master.AppendRecord({1, "one"});
    master.AppendRecord({2, "two"});
    master.AppendRecord({3, "three"});
    master.First();
    masterSource.SetDataSet(&master);

    detail.SetName("Detail");
    detail.FieldDefs().Add("MasterID", ftInteger);
    detail.FieldDefs().Add("Item", ftString, 10);
    detail.Open();
    // The items are interleaved by key: master 1 owns a and c, master 2 owns b, d and e, and
    // master 3 has none.
    for (auto [id, item] :
         std::vector<std::pair<int, const char*>>{{1, "a"}, {2, "b"}, {1, "c"}, {2, "d"}, {2, "e"}})
      detail.AppendRecord({id, item});
    // MasterID in the detail is matched against ID in the master, and the source supplies the
    // master's current record.
    detail.SetDetailFields("MasterID");
    detail.SetMasterFields("ID");
    detail.SetMasterSource(&masterSource);
  }
  // This moves the detail's cursor to its end but leaves the master where it is.
  std::vector<std::string> DetailItems() {
    std::vector<std::string> items;
    for (detail.First(); !detail.Eof(); detail.Next())
      items.push_back(detail.FieldByName("Item")->AsString());
    return items;
  }
  // Members are destroyed in reverse order, so the detail goes first, then the source it follows,
  // then the master.
  TTestDataSet master;
  TDataSource masterSource;
  TTestDataSet detail;
};

TEST_F(MasterDetailTest, DetailFollowsTheMastersCurrentRecord) {
  EXPECT_EQ(DetailItems(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Next();
  EXPECT_EQ(DetailItems(), (std::vector<std::string>{"b", "d", "e"}));
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  master.First();
  EXPECT_EQ(detail.RecordCount(), 2);
}

TEST_F(MasterDetailTest, NewDetailRecordsTakeTheMasterKey) {
  master.SetRecNo(3);
  detail.Insert();
  // Insert itself has filled in the key from the master; nothing has been assigned yet. Without it
  // the posted record would fall outside the current detail set.
  EXPECT_EQ(detail.FieldByName("MasterID")->AsInteger(), 3);
  detail.FieldByName("Item")->SetAsString("f");
  detail.Post();
  EXPECT_EQ(DetailItems(), (std::vector<std::string>{"f"}));
}

TEST_F(MasterDetailTest, ChangingTheMasterKeyMovesTheDetail) {
  master.Edit();
  // The detail reacts to the edited value before Post: key 2 shows three records, and Cancel
  // restores key 1 with two.
  master.FieldByName("ID")->SetAsInteger(2);
  EXPECT_EQ(detail.RecordCount(), 3);
  master.Cancel();
  EXPECT_EQ(detail.RecordCount(), 2);
}

TEST_F(MasterDetailTest, ClosingTheMasterReleasesTheDetail) {
  master.Close();
  // Without an active master nothing restricts the detail, so all five records show. Reopening
  // puts the master on its first record and the restriction returns.
  EXPECT_EQ(detail.RecordCount(), 5);
  master.Open();
  EXPECT_EQ(detail.RecordCount(), 2);
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  TDataSource detailSource(&detail);
  // master -> detail exists; detail's source as master of master closes a circle.
  try {
    master.SetMasterSource(&detailSource);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Master: Circular datalinks are not allowed");
  }
  // The refused source was not stored, so the failed call leaves no half-made link.
  EXPECT_EQ(master.MasterSource(), nullptr);
  // A source may not be pointed at a dataset that leads back to it either.
  try {
    masterSource.SetDataSet(&detail);
    FAIL();
  } catch (const EDatabaseError& e) {
    // Here the source raises the error, so the text has no dataset name in front. The source also
    // keeps its former dataset.
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(masterSource.DataSet(), &master);
  // A dataset cannot be its own master.
  EXPECT_THROW(detail.SetMasterSource(&detailSource), EDatabaseError);
}

TEST_F(MasterDetailTest, UnknownMasterFieldIsReported) {
  // The fixture has already attached an open master, so the setter can check the name and throws
  // at once.
  EXPECT_THROW(detail.SetMasterFields("NoSuchField"), EDatabaseError);
}

TEST(DataSourceTest, FailureWhileFillingTheRingLeavesTheDatasetAtItsEndAndLinksInformed) {
  TTestDataSet ds;
  ds.FieldDefs().Add("N", ftInteger);
  ds.CreateTable();
  // As soon as a calculated field is added, the stored field needs its own object too.
  ds.FieldDefs()[0]->CreateField(&ds);
  auto calc = std::make_unique<TIntegerField>();
  calc->SetFieldName("Twice");
  calc->SetFieldKind(fkCalculated);
  ds.AddField(std::move(calc));
  // The handler captures this flag by reference, so the test can make the calculation fail and
  // recover without replacing the handler.
  bool fail = false;
  ds.OnCalcFields = [&](TDataSet& d) {
    if (fail) throw rtl::Exception("calculation failed");
    d.FieldByName("Twice")->SetAsInteger(d.FieldByName("N")->AsInteger() * 2);
  };
  ds.Open();
  for (int i = 1; i <= 3; ++i) ds.AppendRecord({i});
  TDataSource source(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);

  // A row pairs a move with the test for the end it should reach and the value of N there, so
  // First and Last run through the same checks.
  struct End {
    const char* name;
    void (TDataSet::*move)();
    bool (TDataSet::*atEnd)() const;
    int32_t value;
  };
  for (End end : {End{"First", &TDataSet::First, &TDataSet::Bof, 1},
                  End{"Last", &TDataSet::Last, &TDataSet::Eof, 3}}) {
    fail = true;
    link.Changes = 0;
    EXPECT_THROW((ds.*end.move)(), rtl::Exception) << end.name;
    // The exception leaves the move before it completes, yet the link must still be told, or it
    // would go on showing the old window.
    EXPECT_GE(link.Changes, 1) << end.name;
    EXPECT_EQ(ds.State(), dsBrowse) << end.name;  // not left in the calculation state
    EXPECT_TRUE((ds.*end.atEnd)()) << end.name;
    // With the fault removed the same move succeeds from the state the failure left: First gives 1
    // and 2, Last gives 3 and 6.
    fail = false;
    (ds.*end.move)();
    EXPECT_EQ(ds.FieldByName("N")->AsInteger(), end.value) << end.name;
    EXPECT_EQ(ds.FieldByName("Twice")->AsInteger(), end.value * 2) << end.name;
  }
  // The handler refers to fail, which is destroyed before ds, so the dataset is closed while both
  // still exist.
  ds.Close();
  ds.Fields().Clear();
}

}  // namespace data
