#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

#include "app/peers/BerkeleyDBStore.h"
#include "app/peers/MultiIndexStore.h"
#include "app/peers/PeerDataSet.h"
#include "app/peers/SQLiteStore.h"

namespace korrilat {

namespace {

using TStoreFactory = std::function<std::unique_ptr<TPeerStore>()>;

struct TStoreCase {
  const char* Name;
  // The engine's name, with which the store's messages begin.
  const char* Engine;
  TStoreFactory Create;
};

void PrintTo(const TStoreCase& c, std::ostream* os) {
  *os << c.Name;
}

// A dataset with ID (auto-increment), Name (string 20), Value (integer) and Amount (float).
class PeerDataSetTest : public ::testing::TestWithParam<TStoreCase> {
 protected:
  void SetUp() override { FData = std::make_unique<TPeerDataSet>(GetParam().Create()); }

  void Create(bool indexed, bool uniqueValue = false) {
    FData->Close();
    FData->FieldDefs().Clear();
    FData->FieldDefs().Add("ID", data::ftAutoInc);
    FData->FieldDefs().Add("Name", data::ftString, 20);
    FData->FieldDefs().Add("Value", data::ftInteger);
    FData->FieldDefs().Add("Amount", data::ftFloat);
    FData->IndexDefs().Clear();
    if (indexed) {
      FData->IndexDefs().Add("ixName", "Name");
      FData->IndexDefs().Add(
          "ixValue", "Value",
          uniqueValue ? data::TIndexOptions{data::ixUnique} : data::TIndexOptions{});
    }
    FData->CreateTable();
    FData->Open();
  }

  void Add(const std::string& name, int value) {
    FData->Insert();
    if (!name.empty()) FData->FieldByName("Name")->SetAsString(name);
    FData->FieldByName("Value")->SetAsInteger(value);
    FData->FieldByName("Amount")->SetAsFloat(value / 4.0);
    FData->Post();
  }

  // Five rows: IDs 1..5, names a..e, values 10, 20, 20, 30, 40.
  void Fill() {
    const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
    int values[] = {10, 20, 20, 30, 40};
    for (int i = 0; i < 5; ++i) Add(names[i], values[i]);
  }

  int ID() { return FData->FieldByName("ID")->AsInteger(); }

  std::unique_ptr<TPeerDataSet> FData;
};

TEST_P(PeerDataSetTest, InsertNumbersAndNavigates) {
  Create(false);
  Fill();
  EXPECT_EQ(FData->RecordCount(), 5);
  EXPECT_EQ(ID(), 5);
  EXPECT_EQ(FData->RecNo(), 5);
  // Arbitrary jumps and neighbour steps in both directions.
  for (int recNo : {3, 4, 2, 1, 5, 4}) {
    FData->SetRecNo(recNo);
    EXPECT_EQ(FData->RecNo(), recNo);
    EXPECT_EQ(ID(), recNo);
  }
  EXPECT_DOUBLE_EQ(FData->FieldByName("Amount")->AsFloat(), 7.5);
  std::vector<int> seen;
  for (FData->First(); !FData->Eof(); FData->Next()) seen.push_back(ID());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  FData->Last();
  EXPECT_EQ(FData->RecNo(), 5);
  FData->Prior();
  EXPECT_EQ(ID(), 4);
  EXPECT_THROW(FData->SetRecNo(0), data::EDatabaseError);
  EXPECT_THROW(FData->SetRecNo(6), data::EDatabaseError);
}

TEST_P(PeerDataSetTest, LocateWithAndWithoutIndexes) {
  for (bool indexed : {false, true}) {
    Create(indexed);
    Fill();
    FData->SetRecNo(1);
    EXPECT_TRUE(FData->Locate("Name", data::Variant("delta"), {})) << indexed;
    EXPECT_EQ(ID(), 4);
    EXPECT_EQ(FData->RecNo(), 4);
    EXPECT_TRUE(FData->Locate("Value", data::Variant(20), {}));
    EXPECT_EQ(FData->FieldByName("Value")->AsInteger(), 20);
    EXPECT_TRUE(FData->Locate("ID", data::Variant(3), {}));
    EXPECT_EQ(FData->FieldByName("Name")->AsString(), "charlie");
    // A miss leaves the current record alone.
    EXPECT_FALSE(FData->Locate("Name", data::Variant("Delta"), {}));
    EXPECT_FALSE(FData->Locate("Value", data::Variant(25), {}));
    EXPECT_FALSE(FData->Locate("ID", data::Variant(99), {}));
    EXPECT_EQ(ID(), 3);
    EXPECT_TRUE(FData->Locate("Name", data::Variant("DELTA"), {data::loCaseInsensitive}));
    EXPECT_EQ(ID(), 4);
    EXPECT_TRUE(FData->Locate("Name", data::Variant("ch"), {data::loPartialKey}));
    EXPECT_EQ(ID(), 3);
  }
}

TEST_P(PeerDataSetTest, EditKeepsIndexesUpToDate) {
  Create(true);
  Fill();
  FData->SetRecNo(2);
  FData->Edit();
  FData->FieldByName("Name")->SetAsString("zulu");
  FData->FieldByName("Value")->SetAsInteger(99);
  FData->Post();
  EXPECT_EQ(ID(), 2);
  EXPECT_EQ(FData->RecordCount(), 5);
  EXPECT_FALSE(FData->Locate("Name", data::Variant("bravo"), {}));
  EXPECT_TRUE(FData->Locate("Name", data::Variant("zulu"), {}));
  EXPECT_EQ(ID(), 2);
  EXPECT_TRUE(FData->Locate("Value", data::Variant(99), {}));
  EXPECT_EQ(ID(), 2);
}

TEST_P(PeerDataSetTest, DeleteMovesToTheNextRecordOrTheOneBefore) {
  Create(true);
  Fill();
  FData->SetRecNo(2);
  FData->Delete();
  EXPECT_EQ(FData->RecordCount(), 4);
  EXPECT_EQ(ID(), 3);
  EXPECT_EQ(FData->RecNo(), 2);
  FData->SetRecNo(4);
  FData->Delete();
  EXPECT_EQ(ID(), 4);
  EXPECT_EQ(FData->RecNo(), 3);
  EXPECT_FALSE(FData->Locate("Name", data::Variant("bravo"), {}));
  EXPECT_FALSE(FData->Locate("Value", data::Variant(40), {}));
  while (FData->RecordCount() > 0) FData->Delete();
  EXPECT_TRUE(FData->IsEmpty());
  EXPECT_EQ(FData->RecNo(), -1);
  EXPECT_THROW(FData->Delete(), data::EDatabaseError);
  // The table stays usable, and auto-increment values are not reused.
  Add("foxtrot", 50);
  EXPECT_EQ(ID(), 6);
}

TEST_P(PeerDataSetTest, DeleteAtTheFrontMiddleAndEndKeepsTheCursorNumbered) {
  Create(true);
  Fill();
  struct {
    int RecNo;
    int NextID;  // the record that becomes current
    int NextRecNo;
  } steps[] = {{1, 2, 1}, {2, 4, 2}, {3, 4, 2}, {1, 4, 1}};  // front, middle, end, front
  int count = 5;
  for (const auto& step : steps) {
    FData->SetRecNo(step.RecNo);
    FData->Delete();
    --count;
    EXPECT_EQ(FData->RecordCount(), count) << step.RecNo;
    EXPECT_EQ(ID(), step.NextID) << step.RecNo;
    EXPECT_EQ(FData->RecNo(), step.NextRecNo) << step.RecNo;
  }
  FData->Delete();
  EXPECT_TRUE(FData->IsEmpty());
}

// The store's record numbers agree with a plain list of the remaining keys through deletions
// taken in turn from the front, the middle and the end of the record order.
TEST_P(PeerDataSetTest, StoreNumbersRecordsThroughDeletionsAnywhere) {
  std::unique_ptr<TPeerStore> store = GetParam().Create();
  TPeerSchema schema;
  schema.TableName = "test";
  schema.Columns = {{.Name = "ID", .AutoIncrement = true}, {.Name = "Value"}};
  schema.Indexes = {{.Name = "ixValue", .Column = 1}};
  store->Create(schema);
  std::vector<TPeerKey> model;
  for (int64_t i = 0; i < 60; ++i) {
    TPeerRow row{std::monostate(), i % 7};
    model.push_back(store->Insert(row));
  }
  auto expectNumbering = [&](const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(store->Count(), static_cast<int64_t>(model.size()));
    if (model.empty()) {
      EXPECT_EQ(store->First(), std::nullopt);
      EXPECT_EQ(store->Last(), std::nullopt);
      return;
    }
    EXPECT_EQ(store->First(), model.front());
    EXPECT_EQ(store->Last(), model.back());
    for (size_t i = 0; i < model.size(); ++i) {
      int64_t recNo = static_cast<int64_t>(i) + 1;
      ASSERT_EQ(store->KeyAt(recNo), model[i]) << "record number " << recNo;
      ASSERT_EQ(store->RecNoOf(model[i]), recNo) << "key " << model[i];
      std::optional<TPeerKey> next, prior;
      if (i + 1 < model.size()) next = model[i + 1];
      if (i > 0) prior = model[i - 1];
      ASSERT_EQ(store->Next(model[i]), next) << "key " << model[i];
      ASSERT_EQ(store->Prior(model[i]), prior) << "key " << model[i];
    }
  };
  expectNumbering("after inserting");
  for (int round = 0; !model.empty(); ++round) {
    size_t position = round % 3 == 0 ? 0 : round % 3 == 1 ? model.size() / 2 : model.size() - 1;
    TPeerKey key = model[position];
    store->Delete(key);
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(position));
    TPeerRow row;
    EXPECT_FALSE(store->Fetch(key, row));
    expectNumbering("after deleting record number " + std::to_string(position + 1) + " of " +
                    std::to_string(model.size() + 1));
  }
  // Keys are not reused once their rows are gone.
  TPeerRow row{std::monostate(), int64_t{1}};
  model.push_back(store->Insert(row));
  EXPECT_EQ(model.back(), 61u);
  expectNumbering("after inserting into the emptied table");
}

TEST_P(PeerDataSetTest, UniqueIndexRefusesADuplicateAndKeepsTheRows) {
  Create(true, true);
  Add("alpha", 10);
  Add("bravo", 20);
  FData->Insert();
  FData->FieldByName("Value")->SetAsInteger(10);
  EXPECT_THROW(FData->Post(), data::EDatabaseError);
  EXPECT_EQ(FData->State(), data::dsInsert);
  FData->Cancel();
  EXPECT_EQ(FData->RecordCount(), 2);
  FData->SetRecNo(2);
  FData->Edit();
  FData->FieldByName("Value")->SetAsInteger(10);
  EXPECT_THROW(FData->Post(), data::EDatabaseError);
  FData->Cancel();
  EXPECT_EQ(FData->FieldByName("Value")->AsInteger(), 20);
  EXPECT_TRUE(FData->Locate("Value", data::Variant(10), {}));
  EXPECT_EQ(ID(), 1);
}

TEST_P(PeerDataSetTest, NullsAndBookmarks) {
  Create(true);
  Add("", 10);
  Add("bravo", 20);
  FData->SetRecNo(1);
  EXPECT_TRUE(FData->FieldByName("Name")->IsNull());
  EXPECT_TRUE(FData->Locate("Name", data::Variant::Null(), {}));
  EXPECT_EQ(ID(), 1);
  data::TBookmark first = FData->GetBookmark();
  FData->SetRecNo(2);
  data::TBookmark second = FData->GetBookmark();
  EXPECT_LT(FData->CompareBookmarks(first, second), 0);
  FData->GotoBookmark(first);
  EXPECT_EQ(ID(), 1);
  FData->Delete();
  EXPECT_FALSE(FData->BookmarkValid(first));
  EXPECT_TRUE(FData->BookmarkValid(second));
  EXPECT_THROW(FData->GotoBookmark(first), data::EDatabaseError);
}

TEST_P(PeerDataSetTest, TableLifecycleAndRefusedDefinitions) {
  EXPECT_FALSE(FData->Exists());
  EXPECT_THROW(FData->Open(), data::EDatabaseError);
  Create(false);
  Add("alpha", 1);
  FData->Close();
  EXPECT_TRUE(FData->Exists());
  FData->Open();  // a closed table keeps its rows
  EXPECT_EQ(FData->RecordCount(), 1);
  EXPECT_THROW(FData->DeleteTable(), data::EDatabaseError);  // open
  FData->Close();
  FData->DeleteTable();
  EXPECT_FALSE(FData->Exists());

  FData->FieldDefs().Clear();
  FData->FieldDefs().Add("Picture", data::ftBlob);
  EXPECT_THROW(FData->CreateTable(), data::EDatabaseError);
  FData->FieldDefs().Clear();
  FData->FieldDefs().Add("A", data::ftInteger);
  FData->FieldDefs().Add("B", data::ftInteger);
  FData->IndexDefs().Clear();
  FData->IndexDefs().Add("ixAB", "A;B");
  EXPECT_THROW(FData->CreateTable(), data::EDatabaseError);
  FData->IndexDefs().Clear();
  FData->IndexDefs().Add("ixC", "C");
  EXPECT_THROW(FData->CreateTable(), data::EDatabaseError);
  EXPECT_FALSE(FData->Exists());
}

// The store itself refuses what does not fit its table with the framework's error, in a message
// that begins with the engine's name, and keeps the rows it had.
TEST_P(PeerDataSetTest, StoreRefusalsNameTheEngineAndKeepTheRows) {
  std::unique_ptr<TPeerStore> store = GetParam().Create();
  TPeerSchema schema;
  schema.TableName = "test";
  schema.Columns = {
      {.Name = "ID", .AutoIncrement = true},
      {.Name = "Name", .Kind = TPeerColumnKind::pckString, .Size = 20, .Required = true}};
  store->Create(schema);
  TPeerRow row{std::monostate(), std::string("alpha")};
  TPeerKey key = store->Insert(row);

  auto refusal = [](const std::function<void()>& operation) -> std::string {
    try {
      operation();
    } catch (const data::EDatabaseError& e) {
      return e.Message();
    }
    return "(nothing raised)";
  };
  const std::string engine = GetParam().Engine;
  TPeerRow tooShort{std::monostate()};
  TPeerRow noName{std::monostate(), std::monostate()};
  EXPECT_EQ(refusal([&] { store->Insert(tooShort); }), engine + ": row does not fit the table");
  EXPECT_EQ(refusal([&] { store->Update(key, tooShort); }),
            engine + ": row does not fit the table");
  EXPECT_EQ(refusal([&] { store->KeyAt(0); }), engine + ": record number out of range");
  EXPECT_EQ(refusal([&] { store->KeyAt(2); }), engine + ": record number out of range");
  EXPECT_EQ(refusal([&] { store->Locate(2, int64_t{1}, {}); }), engine + ": no such column");
  EXPECT_EQ(refusal([&] { store->Locate(-1, int64_t{1}, {}); }), engine + ": no such column");
  // SQLite refuses the missing value itself, in its own words after the engine's name.
  std::string missing = refusal([&] { store->Insert(noName); });
  EXPECT_EQ(missing.rfind(engine + ": ", 0), 0u) << missing;
  if (engine != "SQLite") {
    EXPECT_EQ(missing, engine + ": field 'Name' must have a value");
  }

  EXPECT_EQ(store->Count(), 1);
  TPeerRow stored;
  ASSERT_TRUE(store->Fetch(key, stored));
  EXPECT_EQ(stored, (TPeerRow{int64_t{1}, std::string("alpha")}));

  store->Drop();
  EXPECT_FALSE(store->Exists());
  EXPECT_EQ(refusal([&] { store->First(); }), engine + ": the table does not exist");
  EXPECT_EQ(refusal([&] { store->Insert(row); }), engine + ": the table does not exist");
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PeerDataSetTest,
    ::testing::Values(
        TStoreCase{"SQLite", "SQLite",
                   [] { return std::unique_ptr<TPeerStore>(new TSQLiteStore()); }},
        TStoreCase{"BerkeleyDB", "Berkeley DB",
                   [] { return std::unique_ptr<TPeerStore>(new TBerkeleyDBStore()); }},
        TStoreCase{"MultiIndex", "Boost.MultiIndex",
                   [] { return std::unique_ptr<TPeerStore>(new TMultiIndexStore()); }}),
    [](const ::testing::TestParamInfo<TStoreCase>& info) { return std::string(info.param.Name); });

// A SQLite store whose database can be limited in size.
class TLimitedSQLiteStore : public TSQLiteStore {
 public:
  void LimitPages(int64_t pages) {
    std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
    ASSERT_EQ(sqlite3_exec(Connection(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  bool InTransaction() const { return sqlite3_get_autocommit(Connection()) == 0; }
};

// The SQLite store keeps one transaction open. A failed statement is undone alone; when the
// database is full SQLite rolls back the whole transaction itself, and the store then reports
// the error, counts what is left and carries on in a new transaction.
TEST(SQLiteStore, KeepsOneTransactionOpenAndSurvivesSQLiteRollingItBack) {
  TLimitedSQLiteStore store;
  TPeerSchema schema;
  schema.TableName = "test";
  schema.Columns = {
      {.Name = "ID", .AutoIncrement = true},
      {.Name = "Name", .Kind = TPeerColumnKind::pckString, .Size = 200, .Required = true}};
  schema.Indexes = {{.Name = "ixName", .Column = 1, .Unique = true}};
  store.Create(schema);
  EXPECT_TRUE(store.InTransaction());

  TPeerRow alpha{std::monostate(), std::string("alpha")};
  store.Insert(alpha);
  EXPECT_THROW(store.Insert(alpha), data::EDatabaseError);  // unique
  EXPECT_TRUE(store.InTransaction());
  EXPECT_EQ(store.Count(), 1);

  store.LimitPages(30);
  int inserted = 0;
  std::string error;
  try {
    for (;;) {
      TPeerRow row{std::monostate(), std::string(150, 'x') + std::to_string(inserted)};
      store.Insert(row);
      ++inserted;
    }
  } catch (const data::EDatabaseError& e) {
    error = e.Message();
  }
  EXPECT_GT(inserted, 10);
  EXPECT_EQ(error.rfind("SQLite: inserting a row: ", 0), 0u) << error;
  // SQLite undid every change since the table was created; the count says so.
  EXPECT_EQ(store.Count(), 0);
  EXPECT_EQ(store.First(), std::nullopt);
  EXPECT_TRUE(store.InTransaction());

  store.LimitPages(1000000);
  TPeerRow after{std::monostate(), std::string("after")};
  TPeerKey key = store.Insert(after);
  EXPECT_EQ(store.Count(), 1);
  EXPECT_EQ(store.KeyAt(1), key);
  EXPECT_EQ(store.RecNoOf(key), 1);
}

}  // namespace

}  // namespace korrilat
