// What a local cursor promises a dataset: records inserted, read in every order both ways,
// numbered, edited and deleted with every index kept in step; edit conflicts between two cursors
// reported by their result codes; and a failed change that leaves the table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "engine/storage/NimbraMemEngine.h"
#include "engine/values/NimbraVariant.h"
#include "tests/engine/local/LocalTestSupport.h"

namespace nimbra {
namespace {

std::string TextOf(int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "S%06d", n);
  return text;
}

// A fresh benchmark table of its own name for each test, deleted afterwards.
class LocalTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetConnected(true);
    Name = std::string("T_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : Name)
      if (c == '/') c = '_';
  }
  void TearDown() override {
    Cursors.clear();
    TTableCursor dropper(Session, Name);
    if (Session.TableExists(Name)) dropper.Cursor->DeleteTable();
  }

  TTableCursor& NewCursor() {
    Cursors.push_back(std::make_unique<TTableCursor>(Session, Name));
    return *Cursors.back();
  }
  TTableCursor& CreateAndOpen(bool withIndexes) {
    TTableCursor& table = NewCursor();
    table.Create(withIndexes);
    table.Open();
    return table;
  }
  // Inserts `count` records with texts and numbers that repeat, so that the string and integer
  // indexes hold equal keys.
  void Fill(TTableCursor& table, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      TModelRow row = table.Insert(TextOf((i * 7919) % (count / 2 + 1)), (i * 31) % 1000);
      Model[row.ID] = row;
    }
  }

  TNimbraLocalSession Session{"MEMORY"};
  std::string Name;
  std::vector<std::unique_ptr<TTableCursor>> Cursors;
  TRecordModel Model;
};

class LocalTableOrdersTest : public LocalTableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalTableOrdersTest, TenThousandRecordsKeepEveryOrderCountAndRecordNumber) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 10000);
  ExpectTableMatches(table, Model);

  // Record numbers round-trip in physical order and in each index's order.
  TNimbraIndexDefs& indexes = table.Cursor->GetIndexDefs();
  for (int32_t order = -1; order < indexes.GetCount(); ++order) {
    table.Cursor->SetIndexName(order < 0 ? "" : indexes.GetIndexDef(order)->Name);
    const std::vector<TModelRow> expected = ModelOrder(Model, order);
    for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{4999}, int64_t{9999}, int64_t{10000}}) {
      table.Cursor->SetRecNo(n);
      EXPECT_EQ(n, table.Cursor->GetRecNo()) << "order " << order;
      ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
      EXPECT_EQ(OrderKey(expected[static_cast<size_t>(n - 1)], order),
                OrderKey(table.Row(), order));
    }
    table.Cursor->SetRecNo(20000);
    EXPECT_EQ(10000, table.Cursor->GetRecNo()) << "a number past the end lands on the last";
    table.Cursor->First();
    EXPECT_EQ(-1, table.Cursor->GetRecNo());
    table.Cursor->Last();
    EXPECT_EQ(-1, table.Cursor->GetRecNo());
  }
  table.Cursor->SetIndexName("");

  // Edit a spread of records through their record numbers, changing every key.
  for (int64_t n = 1; n <= 10000; n += 997) {
    table.Cursor->SetRecNo(n);
    ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
    TModelRow row = table.Row();
    ASSERT_EQ(0, table.Edit(TextOf(900000 + static_cast<int32_t>(n)), -static_cast<int32_t>(n)));
    row.Text = TextOf(900000 + static_cast<int32_t>(n));
    row.Number = -static_cast<int32_t>(n);
    Model[row.ID] = row;
  }
  ExpectTableMatches(table, Model, false);

  // Delete from the front, the middle and the end of physical order.
  for (int64_t position : {int64_t{1}, int64_t{5000}, int64_t{-1}}) {
    for (int i = 0; i < 10; ++i) {
      const int64_t n = position < 0 ? table.Cursor->GetRecordCount() : position;
      table.Cursor->SetRecNo(n);
      ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
      const int32_t id = table.Row().ID;
      ASSERT_EQ(0, table.Delete());
      Model.erase(id);
    }
    ExpectTableMatches(table, Model, false);
  }
  ExpectTableMatches(table, Model);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, LocalTableOrdersTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

TEST_F(LocalTableTest, DeletingMovesToTheNextRecordElseThePreviousElseBeforeTheFirst) {
  TTableCursor& table = CreateAndOpen(true);
  Fill(table, 5);
  table.Cursor->SetIndexName("index1");
  const auto deleteAt = [&](int64_t n) {
    table.Cursor->SetRecNo(n);
    table.Read(grmCurrent);
    Model.erase(table.Row().ID);
    EXPECT_EQ(0, table.Delete());
  };
  deleteAt(3);  // middle: the following record
  EXPECT_EQ(3, table.Cursor->GetRecNo());
  deleteAt(4);  // last in order: the preceding record
  EXPECT_EQ(3, table.Cursor->GetRecNo());
  deleteAt(1);
  deleteAt(1);
  deleteAt(1);  // the only record: before the first
  EXPECT_TRUE(table.Cursor->BeforeFirst);
  EXPECT_EQ(0, table.Cursor->GetRecordCount());
  EXPECT_EQ(-1, table.Cursor->GetRecNo());
  table.Cursor->SetRecNo(1);
  EXPECT_TRUE(table.Cursor->BeforeFirst) << "an empty table leaves the position alone";
  EXPECT_EQ(grrAfterLast, table.Read(grmNext));
  ExpectTableMatches(table, Model);
}

TEST_F(LocalTableTest, PhysicalRecordNumbersFollowLiveRecordsOnly) {
  TTableCursor& a = CreateAndOpen(false);
  Fill(a, 10);
  TTableCursor& b = NewCursor();
  b.Open();
  a.Cursor->SetRecNo(4);
  const TNimbraRecordID fourth = a.Cursor->RecordID;
  a.Table().SetPhysicalRecNo(*a.Cursor, 11);
  EXPECT_EQ(fourth, a.Cursor->RecordID) << "a number past the records leaves the cursor";
  b.Cursor->SetRecNo(4);
  ASSERT_EQ(grrRecordRead, b.Read(grmCurrent));
  Model.erase(b.Row().ID);
  ASSERT_EQ(0, b.Delete());
  EXPECT_EQ(0, a.Table().GetPhysicalRecNo(*a.Cursor)) << "the record is gone";
  EXPECT_EQ(grrNotFound, a.Read(grmCurrent));
  a.Cursor->SetRecNo(4);
  EXPECT_EQ(4, a.Cursor->GetRecNo());
  ASSERT_EQ(grrRecordRead, a.Read(grmCurrent));
  EXPECT_EQ(ModelOrder(Model, -1)[3].ID, a.Row().ID);
  ExpectTableMatches(a, Model);
}

TEST_F(LocalTableTest, IndexesAreFoundOrBuiltForFieldsAddedAndDropped) {
  TTableCursor& table = CreateAndOpen(false);
  Fill(table, 200);
  // No index serves the strings: a temporary one is built, and stays until the table goes.
  const std::string temporary = table.Cursor->GetIndexNameForFields({"FString"}, {"ASC"}, {"CASE"});
  EXPECT_EQ(0u, temporary.rfind("TEMPORARY_INDEX_", 0)) << temporary;
  table.Cursor->SetIndexName(temporary);
  ExpectOrderMatches(table, Model, FieldString, true);

  TNimbraIndexDef byInteger;
  byInteger.Name = "byInteger";
  byInteger.Columns.push_back(TNimbraIndexColumn{"FInteger", false, false});
  table.Cursor->AddIndex(byInteger);
  EXPECT_EQ(20022, NativeErrorOf([&] { table.Cursor->AddIndex(byInteger); }));
  EXPECT_EQ("byInteger", table.Cursor->GetIndexNameForFields({"FInteger"}, {"ASC"}, {"CASE"}));
  table.Cursor->SetIndexName("byInteger");
  ExpectOrderMatches(table, Model, FieldInteger, false);
  EXPECT_EQ(2, table.Cursor->GetIndexDefs().GetCount());

  EXPECT_EQ(20021, NativeErrorOf([&] { table.Cursor->DeleteIndex("noSuchIndex"); }));
  table.Cursor->SetIndexName("");
  table.Cursor->DeleteIndex("byInteger");
  EXPECT_EQ(1, table.Cursor->GetIndexDefs().GetCount());
  ExpectTableMatches(table, Model);
}

TEST_F(LocalTableTest, TwoCursorsSeeEachOthersChangesAsConflictResults) {
  TTableCursor& a = CreateAndOpen(true);
  Fill(a, 20);
  TTableCursor& b = NewCursor();
  b.Open();
  const auto readBoth = [&](int64_t n) {
    a.Cursor->SetRecNo(n);
    ASSERT_EQ(grrRecordRead, a.Read(grmCurrent));
    b.Cursor->SetRecNo(n);
    ASSERT_EQ(grrRecordRead, b.Read(grmCurrent));
  };

  // -4: the record changed since this cursor read it; the other cursor's change stays.
  readBoth(5);
  TModelRow changed = b.Row();
  ASSERT_EQ(0, b.Edit("CHANGED", 77));
  changed.Text = "CHANGED";
  changed.Number = 77;
  Model[changed.ID] = changed;
  EXPECT_EQ(erUpdateRecordChanged, static_cast<TNimbraEditResult>(a.Edit("LOST", 1)));
  // -5: deleting a record that changed since it was read.
  readBoth(6);
  ASSERT_EQ(0, b.Edit("CHANGED6", 6));
  Model[b.Row().ID] = b.Row();
  EXPECT_EQ(erDeleteRecordChanged, static_cast<TNimbraEditResult>(a.Delete()));
  ExpectTableMatches(a, Model);

  // -6: the record to update is gone; -7: the record to delete is gone.
  readBoth(7);
  Model.erase(b.Row().ID);
  ASSERT_EQ(0, b.Delete());
  TTableCursor& c = NewCursor();
  c.Open();
  c.Buffer = a.Buffer;  // a second dataset holding the same deleted record
  c.Cursor->RecordBuffer = c.Buffer.data();
  // Reading on from the deleted record finds no position, in index order as in physical order.
  a.Cursor->SetIndexName("index2");
  EXPECT_EQ(grrNotFound, a.Cursor->GetRecord(grmNext));
  a.Cursor->SetIndexName("");
  EXPECT_EQ(grrNotFound, a.Cursor->GetRecord(grmCurrent));
  EXPECT_EQ(erUpdateRecordGone, static_cast<TNimbraEditResult>(a.Edit("GONE", 0)));
  EXPECT_EQ(erDeleteRecordGone, static_cast<TNimbraEditResult>(c.Delete()));
  ExpectTableMatches(a, Model);
}

// An update is written only when the stored record is byte for byte the dataset's old image,
// and the old image's tail (record ID, flag byte) the buffer's; the posted buffer is never
// changed by the check, whatever it finds.
TEST_P(LocalTableOrdersTest, AnUpdateIsCheckedAgainstEveryByteOfTheStoredRecord) {
  TTableCursor& a = CreateAndOpen(GetParam());
  Fill(a, 12);
  TTableCursor& b = NewCursor();
  b.Open();
  // The integer is the record's last field: its top byte is the record's last byte.
  ASSERT_EQ(a.Cursor->RecordDataSize,
            a.Cursor->RecordFieldDefs->GetFieldDef(FieldInteger)->MemoryOffset + 4);
  const size_t flagOffset = static_cast<size_t>(a.Cursor->BookmarkOffset) + NimbraRecordIDSize;
  struct TCase {
    const char* What;
    // Changes the stored record through the other cursor, or the image the edit began from.
    std::function<void(TTableCursor& other, std::vector<uint8_t>& oldImage)> Change;
    TNimbraEditResult Expected;
  };
  const TCase cases[] = {
      {"unchanged", [](TTableCursor&, std::vector<uint8_t>&) {}, erDone},
      {"last byte of the record (top byte of the last field)",
       [](TTableCursor& other, std::vector<uint8_t>&) {
         ASSERT_EQ(0, other.Edit(other.Row().Text, other.Row().Number ^ (1 << 24)));
       },
       erUpdateRecordChanged},
      {"null flags, first byte of the record",
       [](TTableCursor& other, std::vector<uint8_t>&) {
         ASSERT_EQ(0, other.Edit("", other.Row().Number));
       },
       erUpdateRecordChanged},
      {"flag byte of the old image",
       [&](TTableCursor&, std::vector<uint8_t>& oldImage) { oldImage[flagOffset] ^= 1; },
       erUpdateRecordChanged},
      {"record deleted",
       [](TTableCursor& other, std::vector<uint8_t>&) { ASSERT_EQ(0, other.Delete()); },
       erUpdateRecordGone},
  };
  int64_t recNo = 1;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    a.Cursor->SetRecNo(recNo);
    ASSERT_EQ(grrRecordRead, a.Read(grmCurrent));
    b.Cursor->SetRecNo(recNo);
    ASSERT_EQ(grrRecordRead, b.Read(grmCurrent));
    TModelRow row = a.Row();
    std::vector<uint8_t> oldImage = a.Buffer;
    c.Change(b, oldImage);
    if (c.Expected == erUpdateRecordGone)
      Model.erase(row.ID);
    else if (c.Expected != erDone)
      Model[row.ID] = b.Row();
    a.OldBuffer = oldImage;
    a.Cursor->OldRecordBuffer = a.OldBuffer.data();
    char text[101] = "EDITED";
    a.Cursor->SetFieldData(FieldString, text, a.Buffer.data());
    const std::vector<uint8_t> posted = a.Buffer;
    a.Cursor->PostRecord(false);
    EXPECT_EQ(c.Expected, static_cast<TNimbraEditResult>(a.Cursor->LastResult));
    EXPECT_EQ(posted, a.Buffer) << "the check leaves the posted buffer alone";
    if (c.Expected == erDone) {
      row.Text = "EDITED";
      Model[row.ID] = row;
      ++recNo;
    }
    ExpectTableMatches(a, Model);
  }
}

// A delete goes through only when the stored record is byte for byte the dataset's buffer; the
// buffer is never changed by the check, whatever it finds.
TEST_P(LocalTableOrdersTest, ADeleteIsCheckedAgainstEveryByteOfTheStoredRecord) {
  TTableCursor& a = CreateAndOpen(GetParam());
  Fill(a, 12);
  TTableCursor& b = NewCursor();
  b.Open();
  struct TCase {
    const char* What;
    // Changes the stored record through the other cursor.
    std::function<void(TTableCursor& other)> Change;
    TNimbraEditResult Expected;
  };
  const TCase cases[] = {
      {"last byte of the record (top byte of the last field)",
       [](TTableCursor& other) {
         ASSERT_EQ(0, other.Edit(other.Row().Text, other.Row().Number ^ (1 << 24)));
       },
       erDeleteRecordChanged},
      {"null flags, first byte of the record",
       [](TTableCursor& other) { ASSERT_EQ(0, other.Edit("", other.Row().Number)); },
       erDeleteRecordChanged},
      {"record deleted", [](TTableCursor& other) { ASSERT_EQ(0, other.Delete()); },
       erDeleteRecordGone},
      {"unchanged", [](TTableCursor&) {}, erDone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    a.Cursor->SetRecNo(3);
    ASSERT_EQ(grrRecordRead, a.Read(grmCurrent));
    b.Cursor->SetRecNo(3);
    ASSERT_EQ(grrRecordRead, b.Read(grmCurrent));
    const TModelRow row = a.Row();
    c.Change(b);
    if (c.Expected == erDone || c.Expected == erDeleteRecordGone)
      Model.erase(row.ID);
    else
      Model[row.ID] = b.Row();
    const std::vector<uint8_t> held = a.Buffer;
    EXPECT_EQ(c.Expected, static_cast<TNimbraEditResult>(a.Delete()));
    if (c.Expected != erDone) {
      EXPECT_EQ(held, a.Buffer) << "a refused delete leaves the buffer";
    }
    ExpectTableMatches(a, Model);
  }
}

// Points the open index object and the definition of index `indexNo` at a page that does not
// exist, so that the next key change in that index fails; the returned call puts it back.
std::function<void()> BreakIndex(TNimbraTableData& table, int32_t indexNo) {
  TNimbraBaseIndexManager& indexes = *table.IndexManager();
  TNimbraIndexDef* def = indexes.IndexDefs().GetIndexDef(indexNo);
  const int32_t id = def->ObjectID, root = def->RootPageNo;
  indexes.CloseIndex(id);
  def->RootPageNo = 1000000;
  return [&indexes, id, root] {
    indexes.CloseIndex(id);
    indexes.IndexDefs().GetIndexDef(indexes.IndexDefs().IndexOfID(id))->RootPageNo = root;
  };
}

TEST_F(LocalTableTest, AFailedInsertLeavesRecordsIndexesAndCountAsTheyWere) {
  TTableCursor& table = CreateAndOpen(true);
  Fill(table, 50);
  auto* records = static_cast<TNimbraMemoryRecordManager*>(table.Table().RecordManager());
  const uint32_t nextSlot = records->MaxSlot() + 1;
  std::function<void()> repair = BreakIndex(table.Table(), 1);
  EXPECT_NE(0, NativeErrorOf([&] { table.Insert("S999999", 5); }));
  repair();
  ExpectTableMatches(table, Model);
  // The slot the failed record took is free again.
  TModelRow row = table.Insert("S999999", 5);
  Model[row.ID] = row;
  const uint32_t slot = row.RecordID.RecordNo;
  EXPECT_EQ(nextSlot, slot);
  ExpectTableMatches(table, Model);
}

// The pages of the tree below `pageNo`, that page included.
int64_t TreePageCount(TNimbraBTreeIndex& index, int32_t pageNo) {
  TNimbraPageHolder page(index.IndexManager()->PageManager().GetPage(pageNo, &index.KeyRef()));
  int64_t count = 1;
  if (!page->IsLeaf())
    for (int32_t i = 0; i < page->EntryCount(); ++i)
      count += TreePageCount(index, page->ChildPageNo(i));
  return count;
}

// Index `first` (in definition order) splits its root leaf on an insert that index `failing`
// refuses afterwards.
struct TRootSplitCase {
  int32_t Splitting;
  int32_t Failing;
};

class LocalRootSplitTest : public LocalTableTest,
                           public ::testing::WithParamInterface<TRootSplitCase> {};

// When an insert fails in one index after an earlier index's insert split its root, every index
// lets go of the record again: each tree is sound, each definition names its tree's root, no page
// is lost, and the inserts, deletes and reads that follow see exactly the records stored.
TEST_P(LocalRootSplitTest, AFailedInsertAfterARootSplitLeavesEveryIndexWhole) {
  const TRootSplitCase c = GetParam();
  TTableCursor& table = CreateAndOpen(true);
  TNimbraTableData& data = table.Table();
  TNimbraBaseIndexManager& indexes = *data.IndexManager();
  auto index = [&](int32_t i) {
    return static_cast<TNimbraBTreeIndex*>(
        indexes.GetIndex(indexes.IndexDefs().GetIndexDef(i)->ObjectID));
  };
  auto rootIsFullLeaf = [&] {
    TNimbraBTreeIndex& splitting = *index(c.Splitting);
    if (splitting.RootPageNo() == NimbraNoPage) return false;
    TNimbraPageHolder root(
        indexes.PageManager().GetPage(splitting.RootPageNo(), &splitting.KeyRef()));
    return root->IsLeaf() && !root->Controller().HasRoomForOneMore();
  };
  auto expectRootsAndPages = [&] {
    int64_t pages = 0;
    for (int32_t i = 0; i < indexes.IndexDefs().GetCount(); ++i) {
      TNimbraBTreeIndex& tree = *index(i);
      const int32_t listed = indexes.IndexDefs().GetIndexDef(i)->RootPageNo;
      EXPECT_EQ(listed, tree.RootPageNo()) << "index " << i;
      TNimbraPageHolder root(indexes.PageManager().GetPage(listed, &tree.KeyRef()));
      EXPECT_TRUE(root->IsRoot()) << "index " << i;
      root.Reset();
      EXPECT_NO_THROW(tree.CheckIntegrity()) << "index " << i;
      pages += TreePageCount(tree, listed);
    }
    EXPECT_EQ(pages, int64_t{indexes.PageManager().AllocatedPageCount()}) << "no page lost";
    EXPECT_EQ(indexes.PageManager().TotalUseCount(), 0);
  };

  int32_t next = 0;
  auto insert = [&] {
    TModelRow row = table.Insert(TextOf(next * 7919 % 100000), next % 1000);
    Model[row.ID] = row;
    ++next;
  };
  while (!rootIsFullLeaf()) insert();
  std::function<void()> repair = BreakIndex(data, c.Failing);
  EXPECT_NE(0, NativeErrorOf([&] { table.Insert("S999999", 5); }));
  repair();
  {
    TNimbraBTreeIndex& splitting = *index(c.Splitting);
    TNimbraPageHolder root(
        indexes.PageManager().GetPage(splitting.RootPageNo(), &splitting.KeyRef()));
    ASSERT_FALSE(root->IsLeaf()) << "the failed insert split the root";
  }
  expectRootsAndPages();
  ExpectTableMatches(table, Model);

  for (int32_t i = 0; i < 400; ++i) insert();
  for (int32_t i = 0; i < 150; ++i) {
    table.Cursor->SetRecNo(1 + i * 3 % 200);
    ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
    const int32_t id = table.Row().ID;
    ASSERT_EQ(0, table.Delete());
    Model.erase(id);
  }
  expectRootsAndPages();
  ExpectTableMatches(table, Model);
}

INSTANTIATE_TEST_SUITE_P(Indexes, LocalRootSplitTest,
                         ::testing::Values(TRootSplitCase{0, 1}, TRootSplitCase{0, 2},
                                           TRootSplitCase{1, 2}),
                         [](const auto& info) {
                           return "Split" + std::to_string(info.param.Splitting) + "Fail" +
                                  std::to_string(info.param.Failing);
                         });

TEST_F(LocalTableTest, AFailedUpdateLeavesRecordsIndexesAndCountAsTheyWere) {
  TTableCursor& table = CreateAndOpen(true);
  Fill(table, 50);
  table.Cursor->SetRecNo(10);
  ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
  // Every key changes, so the first index has replaced its key when the second fails.
  std::function<void()> repair = BreakIndex(table.Table(), 1);
  int32_t newID = 1000000;
  EXPECT_NE(0, NativeErrorOf([&] { table.Edit("S999999", -5, &newID); }));
  repair();
  ExpectTableMatches(table, Model);
}

// The record stays, and so does every key of it: the indexes before the failing one take their
// keys back, and the failing one keeps its entry whatever step the failure interrupted.
TEST_F(LocalTableTest, AFailedDeleteLeavesRecordsIndexesAndCountAsTheyWere) {
  TTableCursor& table = CreateAndOpen(true);
  Fill(table, 50);
  for (const int32_t failing : {1, 2}) {
    SCOPED_TRACE(failing);
    table.Cursor->SetRecNo(10);
    ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
    std::function<void()> repair = BreakIndex(table.Table(), failing);
    EXPECT_NE(0, NativeErrorOf([&] { table.Delete(); }));
    repair();
    ExpectTableMatches(table, Model);
  }
  // The record can still be deleted, through every index.
  table.Cursor->SetRecNo(10);
  ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
  Model.erase(table.Row().ID);
  ASSERT_EQ(0, table.Delete());
  ExpectTableMatches(table, Model);
}

// The indexes of a table in memory remember the leaf of every record's entry, the newest one's
// too: the table's record number limit covers every record it stores.
TEST_F(LocalTableTest, EveryRecordOfATableInMemoryHasItsLeafHint) {
  TTableCursor& table = CreateAndOpen(true);
  TNimbraTableData& data = table.Table();
  TNimbraBaseIndexManager& indexes = *data.IndexManager();
  auto* text = static_cast<TNimbraBTreeIndex*>(
      indexes.GetIndex(indexes.IndexDefs().GetIndexDef(FieldString)->ObjectID));
  ASSERT_NE(text->LeafHints(), nullptr);
  auto expectHint = [&](const TNimbraRecordID& id) {
    std::vector<uint8_t> record(static_cast<size_t>(data.GetRecordSize()));
    TNimbraRecordRequest request;
    request.RecordID = id;
    request.RecordBuffer = record.data();
    data.RecordManager()->GetRecord(request);
    ASSERT_EQ(request.GetRecordResult, grrRecordRead);
    TNimbraKeyPath path;
    ASSERT_TRUE(text->FindRecordPath(id, record.data(), &path));
    EXPECT_EQ(text->LeafHints()->Get(id), path.Deepest().PageNo) << id.RecordNo;
  };
  for (int32_t i = 0; i < 2500; ++i) {
    TModelRow row = table.Insert(TextOf(i * 7 % 2500), i);
    Model[row.ID] = row;
    expectHint(row.RecordID);
  }
  for (const auto& [id, row] : Model) expectHint(row.RecordID);
}

TEST_F(LocalTableTest, AutoIncrementValuesAreTheSessionsOwnAndRefusedWhenTheyNoLongerFit) {
  TTableCursor& table = CreateAndOpen(false);
  TModelRow first = table.Insert("A", 1);
  TModelRow second = table.Insert("B", 2);
  EXPECT_EQ(first.ID + 1, second.ID);
  EXPECT_EQ(second.ID, table.Cursor->GetLastAutoincValue(FieldID));
  EXPECT_EQ(30335, NativeErrorOf([&] { table.Cursor->GetLastAutoincValue(3); }));

  auto& memoryTable = static_cast<TNimbraMemoryTableData&>(table.Table());
  const int32_t sequenceID =
      memoryTable.FieldManager()->FieldDefs().GetFieldDef(FieldID)->AutoincSequenceID;
  memoryTable.SequenceManager()->GetSequenceDef(sequenceID)->CurrentValue = INT32_MAX;
  EXPECT_EQ(30375, NativeErrorOf([&] { table.Cursor->InitRecord(table.Buffer.data(), true); }));
  EXPECT_EQ(2, table.Cursor->GetRecordCount());
}

// Key values for a locate.
std::vector<TNimbraVariant> Keys(int32_t number) {
  std::vector<TNimbraVariant> keys(1);
  keys[0].SetAsInteger(number);
  return keys;
}
std::vector<TNimbraVariant> Keys(const std::string& text) {
  std::vector<TNimbraVariant> keys(1);
  keys[0].SetAsString(text);
  return keys;
}

std::vector<TNimbraVariant> TwoKeys(const std::string& text, int32_t number) {
  std::vector<TNimbraVariant> keys = Keys(text);
  keys.emplace_back().SetAsInteger(number);
  return keys;
}

// The records of the model a predicate keeps.
template <typename Keep>
TRecordModel ModelWhere(const TRecordModel& model, Keep keep) {
  TRecordModel kept;
  for (const auto& [id, row] : model)
    if (keep(row)) kept[id] = row;
  return kept;
}

class LocalSearchTest : public LocalTableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalSearchTest, AFilteredCursorSeesExactlyTheMatchingRecordsInEveryOrder) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 2000);
  // An index plan (a narrow integer range) and a physical scan (a wide one plus a string test).
  table.Cursor->SetFilter("FInteger >= 500 AND FInteger < 520", false, false);
  ExpectTableMatches(table, ModelWhere(Model, [](const TModelRow& row) {
                       return row.Number >= 500 && row.Number < 520;
                     }));
  table.Cursor->SetFilter("FInteger > 100 OR FString LIKE 'S0001%'", false, false);
  const TRecordModel wide = ModelWhere(Model, [](const TModelRow& row) {
    return row.Number > 100 || row.Text.starts_with("S0001");
  });
  ExpectTableMatches(table, wide);

  // Record numbers of the filtered cursor round-trip in physical order.
  table.Cursor->SetIndexName("");
  const int64_t count = table.Cursor->GetRecordCount();
  for (int64_t n : {int64_t{1}, count / 2, count}) {
    table.Cursor->SetRecNo(n);
    EXPECT_EQ(n, table.Cursor->GetRecNo());
    ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
    EXPECT_EQ(1u, wide.count(table.Row().ID));
  }

  // A malformed text raises the parse error and leaves the filter in effect.
  EXPECT_NE(0, NativeErrorOf([&] { table.Cursor->SetFilter("FInteger >", false, false); }));
  EXPECT_NE(0, NativeErrorOf([&] { table.Cursor->SetFilter("Missing = 1", false, false); }));
  EXPECT_EQ(static_cast<int64_t>(wide.size()), table.Cursor->GetRecordCount());

  // A record changed through the filtered cursor enters or leaves what it sees.
  table.Cursor->First();
  ASSERT_EQ(grrRecordRead, table.Read(grmNext));
  const TModelRow leaving = table.Row();
  ASSERT_EQ(0, table.Edit("S999999", 7));
  Model[leaving.ID].Text = "S999999";
  Model[leaving.ID].Number = 7;
  EXPECT_EQ(static_cast<int64_t>(wide.size()) - 1, table.Cursor->GetRecordCount());

  table.Cursor->ClearFilter();
  ExpectTableMatches(table, Model, false);
}

TEST_P(LocalSearchTest, LocateFindsTheFirstMatchInTheCursorsOrder) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 500);
  const TModelRow& target = Model.begin()->second;
  for (const std::string order : {"", "index2", "index3"}) {
    if (!GetParam() && !order.empty()) continue;
    table.Cursor->SetIndexName(order);
    ASSERT_TRUE(table.Cursor->Locate({"ID"}, Keys(Model.rbegin()->first), false, false));
    EXPECT_EQ(Model.rbegin()->first, table.Row().ID);
    // The first record with the text met when walking this order.
    int32_t firstID = 0;
    table.Cursor->First();
    while (firstID == 0 && table.Read(grmNext) == grrRecordRead)
      if (table.Row().Text == target.Text) firstID = table.Row().ID;
    ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(target.Text), false, false));
    EXPECT_EQ(firstID, table.Row().ID) << order;
    // What is not there leaves the cursor where it was.
    const int32_t before = table.Row().ID;
    EXPECT_FALSE(table.Cursor->Locate({"ID"}, Keys(100000), false, false));
    EXPECT_FALSE(table.Cursor->Locate({"FString"}, Keys(std::string("s0")), false, true));
    ASSERT_EQ(grrRecordRead, table.Read(grmCurrent));
    EXPECT_EQ(before, table.Row().ID);
  }
  table.Cursor->SetIndexName("");
  // Partial and case-insensitive keys, and two fields at once.
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(std::string("s0000")), true, true));
  EXPECT_TRUE(table.Row().Text.starts_with("S0000"));
  ASSERT_TRUE(table.Cursor->Locate({"FString", "FInteger"}, TwoKeys(target.Text, target.Number),
                                   false, false));
  EXPECT_EQ(target.ID, table.Row().ID);
  // Locate keeps to the cursor's filter.
  table.Cursor->SetFilter("FInteger <> " + std::to_string(target.Number), false, false);
  EXPECT_FALSE(table.Cursor->Locate({"ID"}, Keys(target.ID), false, false));
}

TEST_P(LocalSearchTest, RepeatedLocatesOnTheSameFieldsEachFindTheirOwnFirstRecord) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 300);
  // One number held by more than a quarter of the table, so that no index plan pays for it.
  for (int32_t i = 0; i < 120; ++i) {
    TModelRow row = table.Insert(TextOf(i % 7), 4242);
    Model[row.ID] = row;
  }
  // The first record in physical order, that is the lowest ID, with the key.
  auto firstWhere = [&](auto keep) {
    for (const auto& [id, row] : Model)
      if (keep(row)) return id;
    return 0;
  };
  std::vector<int32_t> numbers = {4242, 1000};
  for (auto it = Model.begin(); it != Model.end(); std::advance(it, 23)) {
    numbers.push_back(it->second.Number);
    if (std::distance(it, Model.end()) <= 23) break;
  }
  for (int32_t number : numbers) {
    const int32_t expected = firstWhere([&](const TModelRow& row) { return row.Number == number; });
    EXPECT_EQ(expected != 0, table.Cursor->Locate({"FInteger"}, Keys(number), false, false));
    if (expected != 0) {
      EXPECT_EQ(expected, table.Row().ID) << number;
    }
  }
  // Two fields, with keys that match together and keys of two different records.
  const std::vector<std::pair<std::string, int32_t>> pairs = {
      {Model.begin()->second.Text, Model.begin()->second.Number},
      {Model.rbegin()->second.Text, Model.rbegin()->second.Number},
      {Model.begin()->second.Text, Model.rbegin()->second.Number},
      {TextOf(3), 4242}};
  for (const auto& pair : pairs) {
    const std::string& text = pair.first;
    const int32_t number = pair.second;
    const int32_t expected =
        firstWhere([&](const TModelRow& row) { return row.Text == text && row.Number == number; });
    EXPECT_EQ(expected != 0,
              table.Cursor->Locate({"FString", "FInteger"}, TwoKeys(text, number), false, false));
    if (expected != 0) {
      EXPECT_EQ(expected, table.Row().ID) << text << " " << number;
    }
  }
  // The same fields with other options, and a count of values that does not fit the fields.
  const std::string lower = "s0000";
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(lower), true, true));
  EXPECT_FALSE(table.Cursor->Locate({"FString"}, Keys(lower), false, false));
  EXPECT_EQ(30112, NativeErrorOf(
                       [&] { table.Cursor->Locate({"FString"}, TwoKeys(lower, 1), true, true); }));
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(lower), true, true));
  EXPECT_TRUE(table.Row().Text.starts_with("S0000"));
}

// A key that has more characters than the field can hold matches no record, even one holding the
// key's first characters, and no index search is made with it (its key would not fit the key
// buffer). Plain ASCII keys and others are measured alike.
TEST_P(LocalSearchTest, LocateWithAKeyLongerThanTheFieldFindsNothing) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 50);
  const std::string full(100, 'K');
  const std::string accented = "\xC3\x84" + std::string(98, 'K');  // 99 characters in 100 bytes
  for (const std::string& text : {full, accented}) {
    const TModelRow row = table.Insert(text, 1);
    Model[row.ID] = row;
  }
  struct TCase {
    std::string Key;
    bool Found;
  };
  const TCase cases[] = {{full, true},
                         {accented, true},
                         {std::string(99, 'K'), false},
                         {full + "K", false},
                         {full + "KK", false},
                         {accented + "KK", false},
                         {full + std::string(60, 'K'), false},
                         {accented + "KKK", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key.size());
    table.Cursor->First();
    EXPECT_EQ(c.Found, table.Cursor->Locate({"FString"}, Keys(c.Key), false, false));
    if (c.Found) {
      EXPECT_EQ(c.Key, table.Row().Text);
    }
  }
}

// A locate in physical order reads the stored records in batches: the first match must be found
// wherever it lies, past freed slots, whole freed runs and batch borders, and among records whose
// located field is null.
TEST_P(LocalSearchTest, LocateInPhysicalOrderFindsTheFirstMatchPastFreedSlots) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 3000);
  auto dropped = [](int32_t id) {
    return id <= 100 || id % 3 == 0 || (id > 1000 && id <= 1300) || id > 2950;
  };
  table.Cursor->First();
  TNimbraGetRecordResult result = table.Read(grmNext);
  while (result == grrRecordRead) {
    const int32_t id = table.Row().ID;
    if (!dropped(id)) {
      result = table.Read(grmNext);
      continue;
    }
    ASSERT_EQ(0, table.Delete());
    Model.erase(id);
    result = table.Read(grmCurrent);
  }
  // A record whose text is null, then records whose number is null, after the freed slots at
  // the end.
  table.Cursor->InitRecord(table.Buffer.data(), true);
  const int32_t number = 77;
  table.Cursor->SetFieldData(FieldInteger, &number, table.Buffer.data());
  table.Cursor->PostRecord(true);
  ASSERT_EQ(0, table.Cursor->LastResult);
  for (int32_t i = 0; i < 3; ++i) {
    table.Cursor->InitRecord(table.Buffer.data(), true);
    char bytes[101] = {};
    std::snprintf(bytes, sizeof bytes, "N%d", i);
    table.Cursor->SetFieldData(FieldString, bytes, table.Buffer.data());
    table.Cursor->PostRecord(true);
    ASSERT_EQ(0, table.Cursor->LastResult);
  }
  const int32_t firstNullID = table.Row().ID - 2;
  auto firstWhere = [&](auto keep) {
    for (const auto& [id, row] : Model)
      if (keep(row)) return id;
    return 0;
  };
  for (auto it = Model.begin(); it != Model.end(); std::advance(it, 1)) {
    const TModelRow& row = it->second;
    if (row.ID % 17 != 1 && std::next(it) != Model.end()) continue;
    ASSERT_TRUE(table.Cursor->Locate({"ID"}, Keys(row.ID), false, false));
    EXPECT_EQ(row.ID, table.Row().ID);
    ASSERT_TRUE(table.Cursor->Locate({"FInteger"}, Keys(row.Number), false, false));
    EXPECT_EQ(firstWhere([&](const TModelRow& r) { return r.Number == row.Number; }),
              table.Row().ID);
    ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(row.Text), false, false));
    EXPECT_EQ(firstWhere([&](const TModelRow& r) { return r.Text == row.Text; }), table.Row().ID);
  }
  for (int32_t id : {1, 99, 1200, 2970}) {
    EXPECT_FALSE(table.Cursor->Locate({"ID"}, Keys(id), false, false)) << id;
  }
  // A null key finds the first record whose number is null; no number finds one.
  ASSERT_TRUE(table.Cursor->Locate({"FInteger"}, std::vector<TNimbraVariant>(1), false, false));
  EXPECT_EQ(firstNullID, table.Row().ID);
  EXPECT_FALSE(table.Cursor->Locate({"FInteger"}, Keys(5000), false, false));
  // Texts are compared past the null one: the last record's in another case, and one not there.
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(std::string("n2")), true, false));
  EXPECT_EQ(firstNullID + 2, table.Row().ID);
  EXPECT_FALSE(table.Cursor->Locate({"FString"}, Keys(std::string("n2")), false, false));
  EXPECT_FALSE(table.Cursor->Locate({"FString"}, Keys(std::string("nope")), false, false));
  // Keys of another type than the field's: a whole value finds its records, a fractional one
  // none, and two keys of different records nothing, with an index for each field or without.
  const TModelRow& sample = std::next(Model.begin(), 40)->second;
  const int32_t firstOfSample =
      firstWhere([&](const TModelRow& r) { return r.Number == sample.Number; });
  std::vector<TNimbraVariant> wide(1), fractional(1);
  wide[0].SetAsLargeint(sample.Number);
  fractional[0].SetAsDouble(sample.Number + 0.5);
  ASSERT_TRUE(table.Cursor->Locate({"FInteger"}, wide, false, false));
  EXPECT_EQ(firstOfSample, table.Row().ID);
  EXPECT_FALSE(table.Cursor->Locate({"FInteger"}, fractional, false, false));
  std::vector<TNimbraVariant> idAndNumber(2);
  idAndNumber[0].SetAsInteger(sample.ID);
  idAndNumber[1].SetAsInteger(std::prev(Model.end())->second.Number);
  EXPECT_EQ(sample.Number == idAndNumber[1].AsInteger(),
            table.Cursor->Locate({"ID", "FInteger"}, idAndNumber, false, false));
  idAndNumber[1].SetAsInteger(sample.Number);
  ASSERT_TRUE(table.Cursor->Locate({"ID", "FInteger"}, idAndNumber, false, false));
  EXPECT_EQ(sample.ID, table.Row().ID);
  // With a filter, only the records it keeps are candidates.
  const TModelRow& kept = std::prev(Model.end())->second;
  table.Cursor->SetFilter("FInteger <> " + std::to_string(kept.Number), false, false);
  EXPECT_FALSE(table.Cursor->Locate({"ID"}, Keys(kept.ID), false, false));
  const int32_t other =
      firstWhere([&](const TModelRow& r) { return r.Number != kept.Number && r.ID > 2000; });
  ASSERT_TRUE(table.Cursor->Locate({"ID"}, Keys(other), false, false));
  EXPECT_EQ(other, table.Row().ID);
}

// An equality the index answers alone takes the index's candidates as they are: with an index
// that ignores case, a case-insensitive locate finds the first of the texts that differ only in
// case, and a case-sensitive one (which that index does not serve) only the exact text.
TEST_P(LocalSearchTest, LocateThroughACaseInsensitiveIndexFindsEveryCaseOfTheText) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 400);
  TNimbraIndexDef byText;
  byText.Name = "byTextNoCase";
  byText.Columns.push_back(TNimbraIndexColumn{"FString", false, true});
  table.Cursor->AddIndex(byText);
  const TModelRow upper = table.Insert("MiXeD", 1);
  const TModelRow lower = table.Insert("mixed", 2);
  const TModelRow other = table.Insert("mixee", 3);
  for (const std::string key : {"mixed", "MIXED", "Mixed"}) {
    ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(key), true, false)) << key;
    EXPECT_EQ(upper.ID, table.Row().ID) << key;
  }
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(std::string("mixed")), false, false));
  EXPECT_EQ(lower.ID, table.Row().ID);
  EXPECT_FALSE(table.Cursor->Locate({"FString"}, Keys(std::string("MIXED")), false, false));
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(std::string("MIXEE")), true, false));
  EXPECT_EQ(other.ID, table.Row().ID);
  // In the index's own order the first of them is the one its entries put first.
  table.Cursor->SetIndexName("byTextNoCase");
  ASSERT_TRUE(table.Cursor->Locate({"FString"}, Keys(std::string("MIXED")), true, false));
  const int32_t found = table.Row().ID;
  table.Cursor->First();
  ASSERT_EQ(grrRecordRead, table.Read(grmNext));
  while (table.Row().ID != upper.ID && table.Row().ID != lower.ID)
    ASSERT_EQ(grrRecordRead, table.Read(grmNext));
  EXPECT_EQ(table.Row().ID, found);
}

// A locate repeated on the same fields keeps its tree and buffers from one search to the next:
// whatever changes between two locates (the table's indexes, through this cursor or another, the
// cursor's order, filter and range, a field's name, the table's layout), the next one still finds
// the first record with the key in the cursor's order, as walking the cursor finds it.
TEST_P(LocalSearchTest, ARepeatedLocateFindsItsRecordAfterEveryChangeAroundIt) {
  TTableCursor& table = CreateAndOpen(GetParam());
  Fill(table, 600);
  std::vector<std::string> texts;
  for (auto it = Model.begin(); texts.size() < 4; std::advance(it, 97))
    texts.push_back(it->second.Text);
  // A text that is a prefix of another one held by the table, and one not held at all.
  const TModelRow longer = table.Insert(texts[0] + "9", 1);
  Model[longer.ID] = longer;
  texts.push_back(longer.Text);
  texts.push_back(texts[0]);
  texts.push_back("S999999");
  std::string field = "FString";
  auto expectLocated = [&](const std::string& step) {
    for (const std::string& text : texts) {
      int32_t expected = 0;
      table.Cursor->First();
      while (expected == 0 && table.Read(grmNext) == grrRecordRead)
        if (table.Row().Text == text) expected = table.Row().ID;
      EXPECT_EQ(expected != 0, table.Cursor->Locate({field}, Keys(text), false, false))
          << step << " " << text;
      if (expected != 0) {
        EXPECT_EQ(expected, table.Row().ID) << step << " " << text;
      }
    }
  };
  expectLocated("as created");

  // Another cursor adds a descending text index and a number index; this one then walks them.
  TTableCursor& other = NewCursor();
  other.Open();
  TNimbraIndexDef byText;
  byText.Name = "byTextDown";
  byText.Columns.push_back(TNimbraIndexColumn{"FString", true, false});
  other.Cursor->AddIndex(byText);
  TNimbraIndexDef byNumber;
  byNumber.Name = "byNumber";
  byNumber.Columns.push_back(TNimbraIndexColumn{"FInteger", false, false});
  other.Cursor->AddIndex(byNumber);
  expectLocated("indexes added by another cursor");
  table.Cursor->GetIndexDefs();
  table.Cursor->SetIndexName("byTextDown");
  expectLocated("in the descending text index's order");
  table.Cursor->SetIndexName("byNumber");
  expectLocated("in the number index's order");
  // The text index the locate was served by goes; the other text index serves it then.
  if (GetParam()) other.Cursor->DeleteIndex("index2");
  other.Cursor->DeleteIndex("byTextDown");
  expectLocated("text indexes dropped");
  table.Cursor->GetIndexDefs();
  other.Cursor->AddIndex(byText);
  expectLocated("text index added again");

  // Filter and range.
  table.Cursor->SetFilter("FInteger >= 500", false, false);
  expectLocated("filtered");
  table.Cursor->ClearFilter();
  auto numberKey = [&](int32_t number) {
    TNimbraBlockPtr<uint8_t> key = table.Cursor->AllocRecordBuffer();
    table.Cursor->SetFieldData(FieldInteger, &number, key.get());
    return key;
  };
  table.Cursor->SetRange(numberKey(200), numberKey(700), false, true, 1, 1);
  expectLocated("ranged");
  table.Cursor->CancelRange();
  table.Cursor->SetIndexName("");
  expectLocated("physical order again");

  // A renamed field is located by its new name only.
  table.Cursor->RenameField("FString", "Text");
  EXPECT_EQ(30115,
            NativeErrorOf([&] { table.Cursor->Locate({field}, Keys(texts[0]), false, false); }));
  field = "Text";
  expectLocated("field renamed");

  // The table made again with a narrower text field, so that records and keys are smaller.
  other.Cursor->Close();
  table.Cursor->Close();
  auto fields = BenchmarkFields();
  fields->GetFieldDef(FieldString)->SetDataType(aftString, 20);
  table.Cursor->CreateTable(*fields, *BenchmarkIndexes(GetParam()), TNimbraConstraintDefs());
  table.Open();
  Model.clear();
  Fill(table, 300);
  field = "FString";
  expectLocated("table made again");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, LocalSearchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

TEST_F(LocalTableTest, AStringFieldsValueHasItsOwnLengthWithoutThePadding) {
  TTableCursor& table = CreateAndOpen(false);
  table.Insert("abc", 1);
  TNimbraVariant value;
  table.Cursor->GetFieldValue(value, FieldString, table.Buffer.data());
  EXPECT_EQ("abc", value.AsString());
  EXPECT_EQ(3u, value.AsString().size());
  // A value that fills the field's whole width keeps every character.
  const std::string full(100, 'x');
  table.Insert(full, 2);
  table.Cursor->GetFieldValue(value, FieldString, table.Buffer.data());
  EXPECT_EQ(full, value.AsString());
}

TEST_F(LocalTableTest, DistinctAndKeySearchUseTheIndex) {
  TTableCursor& table = CreateAndOpen(true);
  Fill(table, 300);
  table.Cursor->SetDistinct({"FInteger"}, {"ASC"}, {"CASE"});
  EXPECT_EQ("index3", table.Cursor->IndexName);
  std::map<int32_t, int32_t> firstOfNumber;
  for (const auto& [id, row] : Model) firstOfNumber.emplace(row.Number, id);
  EXPECT_EQ(static_cast<int64_t>(firstOfNumber.size()), table.Cursor->GetRecordCount());
  table.Cursor->First();
  std::vector<int32_t> numbers;
  while (table.Read(grmNext) == grrRecordRead) numbers.push_back(table.Row().Number);
  ASSERT_EQ(firstOfNumber.size(), numbers.size());
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));

  TTableCursor& keyed = NewCursor();
  keyed.Open();
  keyed.Cursor->SetIndexName("index3");
  keyed.Cursor->SearchKeyBuffer = keyed.Cursor->AllocScratchBuffer();
  keyed.Cursor->SearchKeyFieldCount = 1;
  const int32_t wanted = Model.begin()->second.Number;
  keyed.Cursor->SetFieldData(FieldInteger, &wanted, keyed.Cursor->SearchKeyBuffer.get());
  ASSERT_TRUE(keyed.Cursor->FindKey(0));
  ASSERT_EQ(grrRecordRead, keyed.Read(grmCurrent));
  EXPECT_EQ(wanted, keyed.Row().Number);
  // Nearest: the first key at or after a value that is not there.
  const int32_t missing = 1000;
  keyed.Cursor->SetFieldData(FieldInteger, &missing, keyed.Cursor->SearchKeyBuffer.get());
  EXPECT_FALSE(keyed.Cursor->FindKey(0));
  const int32_t gap = 999;
  keyed.Cursor->SetFieldData(FieldInteger, &gap, keyed.Cursor->SearchKeyBuffer.get());
  int32_t nearest = -1;
  for (const auto& [id, row] : Model)
    if (row.Number >= gap && (nearest < 0 || row.Number < nearest)) nearest = row.Number;
  EXPECT_EQ(nearest >= 0, keyed.Cursor->FindKey(1));
}

}  // namespace
}  // namespace nimbra
