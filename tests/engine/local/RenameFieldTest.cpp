// Renaming a field of a table through a local cursor: the indexes on the field follow the new
// name, so that records go on being inserted into them, read in their order, found through them
// by a filter or a locate, and saved and loaded with the table; a refused rename changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraVariant.h"
#include "tests/engine/local/LocalTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {
namespace {

class RenameFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetConnected(true);
    Name = std::string("RF_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Table = std::make_unique<TTableCursor>(Session, Name);
    Table->Create(true);
    Table->Open();
    for (int32_t i = 0; i < 200; ++i) Add(i);
  }
  void TearDown() override {
    Table.reset();
    TTableCursor dropper(Session, Name);
    if (Session.TableExists(Name)) dropper.Cursor->DeleteTable();
  }

  void Add(int32_t i) {
    const TModelRow row =
        Table->Insert("S" + std::to_string(1000 + (i * 7919) % 500), i * 37 % 100);
    Model[row.ID] = row;
  }
  // The column names of the table's index definitions, in order.
  std::vector<std::string> IndexColumns() const {
    std::vector<std::string> names;
    const TNimbraIndexDefs& defs = Table->Table().IndexManager()->IndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      names.push_back(defs.GetIndexDef(i)->GetColumn(0).FieldName);
    return names;
  }
  int64_t CountWhereAmountAtLeast(int32_t least) const {
    int64_t count = 0;
    for (const auto& [id, row] : Model) count += row.Number >= least ? 1 : 0;
    return count;
  }

  TNimbraLocalSession Session{"MEMORY"};
  std::string Name;
  std::unique_ptr<TTableCursor> Table;
  TRecordModel Model;
};

TEST_F(RenameFieldTest, IndexesFollowTheFieldThroughInsertsSearchesAndAStreamRoundTrip) {
  Table->Cursor->RenameField("FInteger", "Amount");
  // The old name is matched as field names are, whatever its case.
  Table->Cursor->RenameField("fstring", "Text");
  EXPECT_EQ((std::vector<std::string>{"ID", "Text", "Amount"}), IndexColumns());

  for (int32_t i = 200; i < 260; ++i) Add(i);
  ExpectTableMatches(*Table, Model);

  // The filter and the locate on the new name are served by the field's index: no temporary
  // index is built for the locate.
  Table->Cursor->SetFilter("Amount >= 90", true, false);
  EXPECT_EQ(CountWhereAmountAtLeast(90), Table->Cursor->GetRecordCount());
  Table->Cursor->ClearFilter();
  TNimbraVariant key;
  key.SetAsInteger(42);
  ASSERT_TRUE(Table->Cursor->Locate({"Amount"}, {key}, false, false));
  EXPECT_EQ(42, Table->Row().Number);
  EXPECT_EQ(3, Table->Table().IndexManager()->IndexDefs().GetCount());

  rtl::TBytesStream stream;
  Table->Cursor->Close();
  Table->Cursor->SaveTableToStream(stream, 0, 0, 1);
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  Table->Cursor->LoadTableFromStream(stream);
  Table->Open();
  EXPECT_EQ((std::vector<std::string>{"ID", "Text", "Amount"}), IndexColumns());
  EXPECT_EQ("Amount", Table->Cursor->FieldDefs->GetFieldDef(FieldInteger)->Name);
  // A load gives the records consecutive slots in their physical order.
  std::vector<TModelRow> rows = ModelOrder(Model, -1);
  for (size_t i = 0; i < rows.size(); ++i)
    Model[rows[i].ID].RecordID = TNimbraRecordID{static_cast<uint32_t>(i), 0};
  Add(260);
  ExpectTableMatches(*Table, Model, false);
}

TEST_F(RenameFieldTest, ARefusedRenameLeavesFieldsAndIndexesAsTheyWere) {
  EXPECT_EQ(30343, NativeErrorOf([&] { Table->Table().RenameField("Nope", "Amount"); }));
  EXPECT_EQ(30344, NativeErrorOf([&] { Table->Table().RenameField("FInteger", "fstring"); }));
  EXPECT_EQ((std::vector<std::string>{"ID", "FString", "FInteger"}), IndexColumns());
  EXPECT_EQ("FInteger", Table->Table().FieldManager()->FieldDefs().GetFieldDef(FieldInteger)->Name);
  Add(200);
  ExpectTableMatches(*Table, Model, false);
}

}  // namespace
}  // namespace nimbra
