// The constraint manager through a local cursor: constraints follow their fields and indexes by
// object ID, primary and unique indexes bring and take their constraints, names are generated
// and kept unique, and definitions that name nothing are refused when the table takes them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraConstraintManager.h"
#include "engine/values/NimbraVariant.h"
#include "tests/engine/local/LocalTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {

namespace {

class ConstraintManagerTest : public ::testing::Test {
 protected:
  ConstraintManagerTest() : Session("MEMORY") { Session.SetConnected(true); }

  // Creates and opens the benchmark table with its three plain indexes (or only the first, on
  // ID, as the primary index) and `constraints`.
  std::unique_ptr<TTableCursor> OpenTable(const TNimbraConstraintDefs& constraints,
                                          bool onlyFirstIndex = false) {
    auto table = std::make_unique<TTableCursor>(Session, "Constrained");
    std::unique_ptr<TNimbraIndexDefs> indexes = BenchmarkIndexes(true);
    if (onlyFirstIndex) {
      while (indexes->GetCount() > 1) indexes->Delete(1);
      indexes->GetIndexDef(0)->Primary = true;
    }
    table->Cursor->CreateTable(*BenchmarkFields(), *indexes, constraints);
    table->Open();
    return table;
  }

  // Inserts a record; returns the result and leaves the message in `message`.
  static int32_t Post(TTableCursor& table, const std::string& text, int32_t number,
                      const int32_t* id = nullptr) {
    table.Cursor->InitRecord(table.Buffer.data(), true);
    if (id != nullptr) table.Cursor->SetFieldData(FieldID, id, table.Buffer.data());
    char bytes[101] = {};
    text.copy(bytes, 100);
    table.Cursor->SetFieldData(FieldString, bytes, table.Buffer.data());
    table.Cursor->SetFieldData(FieldInteger, &number, table.Buffer.data());
    table.Cursor->PostRecord(true);
    return table.Cursor->LastResult;
  }

  static std::vector<std::string> ConstraintNames(TTableCursor& table) {
    std::vector<std::string> names;
    const TNimbraConstraintDefs& constraints = *table.Table().ConstraintDefs();
    for (int32_t i = 0; i < constraints.GetCount(); ++i)
      names.push_back(constraints.GetConstraint(i)->Name);
    return names;
  }

  static std::unique_ptr<TNimbraIndexDef> UniqueIndex(const std::string& name,
                                                      const std::string& field, bool primary) {
    auto index = std::make_unique<TNimbraIndexDef>();
    index->Name = name;
    index->Columns.push_back(TNimbraIndexColumn{field, false, false});
    index->Unique = !primary;
    index->Primary = primary;
    return index;
  }

  TNimbraLocalSession Session;
};

TEST_F(ConstraintManagerTest, ConstraintsAreLinkedByObjectIDAndSurviveARenamedField) {
  TNimbraConstraintDefs constraints;
  constraints.AddNotNull()->ObjectName = "FInteger";
  TNimbraConstraintDefCheck* check = constraints.AddCheck();
  check->Name = "Range";
  check->ObjectName = "FInteger";
  check->MaxValue->SetAsInteger(100);
  TNimbraConstraintDefPrimary* primary = constraints.AddPrimary();
  primary->Name = "PK";
  primary->ObjectName = "index1";
  primary->Columns.push_back(TNimbraConstraintColumn{"ID", -1});
  // Index columns keep the field names they hold, so no renamed field may be indexed.
  std::unique_ptr<TTableCursor> table = OpenTable(constraints, true);

  const TNimbraTableData& data = table->Table();
  const TNimbraFieldDefs& fields = data.FieldManager()->FieldDefs();
  const TNimbraConstraintDefs& linked = *data.ConstraintDefs();
  EXPECT_EQ(fields.FindFieldDef("FInteger")->ObjectID, linked.GetConstraint(0)->ObjectID2);
  EXPECT_EQ(fields.FindFieldDef("FInteger")->ObjectID, linked.GetConstraint(1)->ObjectID2);
  EXPECT_EQ(data.IndexManager()->IndexDefs().FindIndexDef("index1")->ObjectID,
            linked.GetConstraint(2)->ObjectID2);
  const auto& key = static_cast<const TNimbraConstraintDefUnique&>(*linked.GetConstraint(2));
  EXPECT_EQ(fields.FindFieldDef("ID")->ObjectID, key.Columns.at(0).FieldID);
  EXPECT_EQ("$C_NotNull$Constrained$FInteger", linked.GetConstraint(0)->Name);

  // The constraints find their fields by ID, and their messages name the fields as they are now.
  table->Table().RenameField("FInteger", "Amount");

  EXPECT_EQ(0, Post(*table, "a", 5));
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "b", 500));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Constraint 'Range' violated. Value in field 'Amount' cannot be greater then "
                    "'100'"));
  const int32_t taken = 1;
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "c", 6, &taken));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Primary Key constraint 'PK' violated. Duplicate found."));

  // A constraint that was never linked (a table stream written before links were stored holds
  // 0) is linked by name when it is first checked.
  table->Table().RenameField("Amount", "FInteger");
  table->Table().ConstraintDefs()->GetConstraint(1)->ObjectID2 = 0;
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "d", 101));
  EXPECT_EQ(fields.FindFieldDef("FInteger")->ObjectID, linked.GetConstraint(1)->ObjectID2);
  table->Cursor->Close();
}

TEST_F(ConstraintManagerTest, APrimaryOrUniqueIndexBringsAndTakesItsConstraint) {
  std::unique_ptr<TTableCursor> table = OpenTable(TNimbraConstraintDefs());
  ASSERT_EQ(0, Post(*table, "same", 1));

  std::unique_ptr<TNimbraIndexDef> unique = UniqueIndex("byText", "FString", false);
  table->Cursor->AddIndex(*unique);
  std::unique_ptr<TNimbraIndexDef> primary = UniqueIndex("byNumber", "FInteger", true);
  table->Cursor->AddIndex(*primary);
  EXPECT_EQ((std::vector<std::string>{"C_Unique$FString", "C_PK$FInteger"}),
            ConstraintNames(*table));
  // The cursor's copy follows.
  EXPECT_EQ(2, table->Cursor->Constraints->GetCount());

  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "same", 2));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Constraint unique 'C_Unique$FString' violated. Duplicate found."));
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "other", 1));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Primary Key constraint 'C_PK$FInteger' violated. Duplicate found."));

  // Dropping an index drops its constraint only; the duplicates it refused are accepted. A
  // constraint never linked goes with its index too.
  table->Table().ConstraintDefs()->GetConstraint(0)->ObjectID2 = 0;
  table->Cursor->DeleteIndex("byText");
  EXPECT_EQ((std::vector<std::string>{"C_PK$FInteger"}), ConstraintNames(*table));
  EXPECT_EQ(0, Post(*table, "same", 2));
  table->Cursor->DeleteIndex("byNumber");
  EXPECT_TRUE(ConstraintNames(*table).empty());
  EXPECT_EQ(0, Post(*table, "other", 1));

  // A non-unique index brings nothing; a cursor that skips constraints adds none either.
  std::unique_ptr<TNimbraIndexDef> plain = UniqueIndex("plain", "FString", false);
  plain->Unique = false;
  table->Cursor->AddIndex(*plain);
  table->Cursor->SkipConstraints = true;
  std::unique_ptr<TNimbraIndexDef> skipped = UniqueIndex("skipped", "ID", false);
  table->Cursor->AddIndex(*skipped);
  table->Cursor->SkipConstraints = false;
  EXPECT_TRUE(ConstraintNames(*table).empty());
  EXPECT_EQ(0, Post(*table, "same", 1));
  table->Cursor->Close();
}

TEST_F(ConstraintManagerTest, LinksTravelWithTheTableThroughAStream) {
  TNimbraConstraintDefs constraints;
  TNimbraConstraintDefCheck* check = constraints.AddCheck();
  check->ObjectName = "FInteger";
  check->MaxValue->SetAsInteger(100);
  std::unique_ptr<TTableCursor> table = OpenTable(constraints, true);
  std::unique_ptr<TNimbraIndexDef> unique = UniqueIndex("byText", "FString", false);
  table->Cursor->AddIndex(*unique);
  ASSERT_EQ(0, Post(*table, "kept", 1));
  rtl::TBytesStream stream;
  table->Cursor->Close();
  table->Cursor->SaveTableToStream(stream, 0, 0, 1);
  stream.SetPosition(0);
  table->Cursor->LoadTableFromStream(stream);
  table->Open();

  // The loaded constraints name the loaded fields and indexes, and still refuse.
  const TNimbraTableData& data = table->Table();
  const TNimbraConstraintDefs& loaded = *data.ConstraintDefs();
  ASSERT_EQ(2, loaded.GetCount());
  EXPECT_EQ(data.FieldManager()->FieldDefs().FindFieldDef("FInteger")->ObjectID,
            loaded.GetConstraint(0)->ObjectID2);
  EXPECT_EQ(data.IndexManager()->IndexDefs().FindIndexDef("byText")->ObjectID,
            loaded.GetConstraint(1)->ObjectID2);
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "new", 101));
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "kept", 2));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Constraint unique 'C_Unique$FString' violated. Duplicate found."));
  EXPECT_EQ(0, Post(*table, "new", 2));
  table->Cursor->Close();
}

TEST_F(ConstraintManagerTest, GeneratedNamesStayUnique) {
  TNimbraConstraintDefs constraints;
  // Two unnamed constraints of one kind on one field, and a name a derived constraint will want.
  constraints.AddNotNull()->ObjectName = "FString";
  constraints.AddNotNull()->ObjectName = "FString";
  TNimbraConstraintDefNotNull* taken = constraints.AddNotNull();
  taken->Name = "c_unique$finteger";
  taken->ObjectName = "FInteger";
  std::unique_ptr<TTableCursor> table = OpenTable(constraints);
  std::unique_ptr<TNimbraIndexDef> unique = UniqueIndex("byNumber", "FInteger", false);
  table->Cursor->AddIndex(*unique);

  const std::vector<std::string> names = ConstraintNames(*table);
  ASSERT_EQ(4u, names.size());
  const std::string notNull = "$C_NotNull$Constrained$FString";
  EXPECT_EQ(notNull, names[0]);
  ASSERT_GT(names[1].size(), notNull.size());
  EXPECT_EQ(notNull, names[1].substr(0, notNull.size()));
  const int suffix = std::stoi(names[1].substr(notNull.size()));
  EXPECT_GE(suffix, 0);
  EXPECT_LT(suffix, 65535);
  EXPECT_NE(names[3], "C_Unique$FInteger");
  EXPECT_EQ(0u, names[3].find("C_Unique$FInteger"));

  // A name is cut to the 255 bytes a definition stores, never inside a character.
  const std::string base = std::string(254, 'x') + "\xC3\xA9";
  EXPECT_EQ(std::string(254, 'x'), table->Table().ConstraintManager()->UniqueConstraintName(base));
  EXPECT_EQ(std::string(253, 'x') + "\xC3\xA9",
            table->Table().ConstraintManager()->UniqueConstraintName(base.substr(1)));
  table->Cursor->Close();
}

TEST_F(ConstraintManagerTest, ADefinitionNamingNothingIsRefusedWhenTheTableTakesIt) {
  struct TCase {
    const char* What;
    int32_t Code;
    std::function<void(TNimbraConstraintDefs&)> Add;
  };
  const TCase cases[] = {
      {"a not-null constraint on a missing field", 30027,
       [](TNimbraConstraintDefs& c) { c.AddNotNull()->ObjectName = "Missing"; }},
      {"a check on a missing field", 30027,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefCheck* check = c.AddCheck();
         check->Name = "C";
         check->ObjectName = "Missing";
       }},
      {"a primary key on a missing index", 30325,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefPrimary* key = c.AddPrimary();
         key->Name = "PK";
         key->ObjectName = "noIndex";
       }},
      {"a unique constraint on a missing index", 30326,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefUnique* key = c.AddUnique();
         key->Name = "U";
         key->ObjectName = "noIndex";
       }},
      {"a primary key over a missing field", 30331,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefPrimary* key = c.AddPrimary();
         key->Name = "PK";
         key->ObjectName = "index1";
         key->Columns.push_back(TNimbraConstraintColumn{"Missing", -1});
       }},
      {"a unique constraint over a missing field", 30332,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefUnique* key = c.AddUnique();
         key->Name = "U";
         key->ObjectName = "index2";
         key->Columns.push_back(TNimbraConstraintColumn{"Missing", -1});
       }},
      {"an unnamed primary key", 30038,
       [](TNimbraConstraintDefs& c) {
         TNimbraConstraintDefPrimary* key = c.AddPrimary();
         key->ObjectName = "index1";
         key->Columns.push_back(TNimbraConstraintColumn{"ID", -1});
       }},
  };
  for (const TCase& c : cases) {
    TNimbraConstraintDefs constraints;
    c.Add(constraints);
    TTableCursor table(Session, "Refused");
    EXPECT_EQ(c.Code, NativeErrorOf([&] {
                table.Cursor->CreateTable(*BenchmarkFields(), *BenchmarkIndexes(true), constraints);
              }))
        << c.What;
    EXPECT_FALSE(Session.TableExists("Refused")) << c.What;
  }
}

TEST_F(ConstraintManagerTest, ACheckWithOnlyAMinimumAcceptsItsBoundAboveAndNull) {
  TNimbraConstraintDefs constraints;
  TNimbraConstraintDefCheck* check = constraints.AddCheck();
  check->ObjectName = "FInteger";
  check->MinValue->SetAsInteger(10);
  std::unique_ptr<TTableCursor> table = OpenTable(constraints);
  EXPECT_EQ(0, Post(*table, "at", 10));
  EXPECT_EQ(0, Post(*table, "above", 2000000000));
  EXPECT_EQ(static_cast<int32_t>(erConstraintViolated), Post(*table, "below", 9));
  EXPECT_EQ(0u, table->Cursor->LastErrorMessage.find(
                    "Constraint '$C_Check$Constrained$FInteger' violated. Value in field "
                    "'FInteger' cannot be lower then '10'"));
  table->Cursor->InitRecord(table->Buffer.data(), true);
  table->Cursor->SetFieldData(FieldInteger, nullptr, table->Buffer.data());
  table->Cursor->PostRecord(true);
  EXPECT_EQ(0, table->Cursor->LastResult) << table->Cursor->LastErrorMessage;
  table->Cursor->Close();
}

}  // namespace

}  // namespace nimbra
