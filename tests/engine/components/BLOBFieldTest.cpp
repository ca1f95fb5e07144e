// BLOB, memo and wide-memo fields through the table component, as a program uses them: field
// definitions with their compression settings, values written and read back through the
// framework's BLOB fields and streams, several BLOB fields in one record, null and empty, streams
// left open while an edit ends or the table closes, two components on one table, and the engine's
// memory back to where it started once records are deleted or the table emptied.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/NimbraComponentConsts.h"
#include "engine/components/NimbraMain.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/StrUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {
namespace {

using TBytes = std::vector<uint8_t>;

constexpr char TableName[] = "blobs";

// Bytes no algorithm shrinks.
TBytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  TBytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

const std::string MemoText =
    "Gr\xc3\xbc\xc3\x9f"
    "e aus K\xc3\xb6ln \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac";
const std::u16string WideText =
    u"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439 "
    u"\u4e16\u754c \U0001F600 caf\u00e9";

data::TBlobField* Blob(TNimbraTable& table, const char* name) {
  return static_cast<data::TBlobField*>(table.FieldByName(name));
}

// A table "ID" (auto-increment), "Data" (BLOB), "Memo" (memo), "Wide" (wide memo), each BLOB
// field with the given compression; block size 4096 so that the contents span several blocks.
void CreateBlobTable(TNimbraTable& table, TNimbraCompressionAlgorithm algorithm, uint8_t mode) {
  table.Close();
  table.SetTableName(TableName);
  if (table.Exists()) table.DeleteTable();
  table.AdvFieldDefs().Clear();
  auto add = [&](const char* name, TNimbraFieldType type) {
    TNimbraAdvFieldDef& def = *table.AdvFieldDefs().Add();
    def.Name = name;
    def.FieldType = type;
    def.BLOBCompressionAlgorithm = algorithm;
    def.BLOBCompressionMode = mode;
    def.BLOBBlockSize = 4096;
  };
  add("ID", aftAutoInc);
  add("Data", aftBlob);
  add("Memo", aftMemo);
  add("Wide", aftWideMemo);
  table.CreateTable();
  table.Open();
}

class BLOBFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::SetUserLocale("en_US");
    FStart = MemoryManager().AllocatedSize();
  }
  void TearDown() override {
    {
      TNimbraTable cleaner;
      cleaner.SetTableName(TableName);
      if (cleaner.Exists()) cleaner.DeleteTable();
    }
    EXPECT_EQ(FStart, MemoryManager().AllocatedSize()) << "engine memory leaked";
  }

  int64_t FStart = 0;
};

// ---- Definitions -------------------------------------------------------------------------------

TEST_F(BLOBFieldTest, DefinitionsMapToTheFrameworksBlobKindsAndKeepTheirCompression) {
  TNimbraTable table;
  CreateBlobTable(table, caBZip2, 9);
  // The definitions as the engine holds them, read back at open.
  EXPECT_EQ(table.FieldDefs().Find("Data")->DataType(), data::ftBlob);
  EXPECT_EQ(table.FieldDefs().Find("Memo")->DataType(), data::ftMemo);
  EXPECT_EQ(table.FieldDefs().Find("Wide")->DataType(), data::ftWideMemo);
  EXPECT_NE(dynamic_cast<data::TMemoField*>(table.FieldByName("Memo")), nullptr);
  EXPECT_NE(dynamic_cast<data::TWideMemoField*>(table.FieldByName("Wide")), nullptr);
  for (const char* name : {"Data", "Memo", "Wide"}) {
    const TNimbraAdvFieldDef& def = *table.AdvFieldDefs().FindByName(name);
    EXPECT_EQ(def.BLOBCompressionAlgorithm, caBZip2) << name;
    EXPECT_EQ(def.BLOBCompressionMode, 9) << name;
    EXPECT_EQ(def.BLOBBlockSize, 4096) << name;
  }
  EXPECT_EQ(table.AdvFieldDefs().FindByName("Wide")->FieldType, aftWideMemo);

  // Framework definitions alone create the same kinds, with the engine's default settings.
  table.Close();
  table.DeleteTable();
  table.AdvFieldDefs().Clear();
  table.FieldDefs().Clear();
  table.FieldDefs().Add("Data", data::ftBlob);
  table.FieldDefs().Add("Wide", data::ftWideMemo);
  table.CreateTable();
  table.Open();
  EXPECT_EQ(table.AdvFieldDefs().FindByName("Wide")->FieldType, aftWideMemo);
  EXPECT_EQ(table.AdvFieldDefs().FindByName("Data")->BLOBCompressionAlgorithm, caNone);
  EXPECT_EQ(table.AdvFieldDefs().FindByName("Data")->BLOBBlockSize, 102400);
}

// ---- Values through every algorithm ------------------------------------------------------------

struct TAlgorithmCase {
  TNimbraCompressionAlgorithm Algorithm;
  uint8_t Mode;
};

class BLOBAlgorithmTest : public BLOBFieldTest,
                          public ::testing::WithParamInterface<TAlgorithmCase> {};

TEST_P(BLOBAlgorithmTest, WriteReadBackUpdateAndDelete) {
  TNimbraTable table;
  CreateBlobTable(table, GetParam().Algorithm, GetParam().Mode);
  const TBytes data1 = TextBytes(3 * 4096 + 17, 1);  // several blocks, the last one short
  const TBytes data2 = RandomBytes(4096, 2);         // exactly one incompressible block
  table.Insert();
  Blob(table, "Data")->SetAsBytes(data1);
  table.FieldByName("Memo")->SetAsString(MemoText);
  table.FieldByName("Wide")->SetAsWideString(WideText);
  // Read back inside the insert, before it is posted.
  EXPECT_EQ(Blob(table, "Data")->AsBytes(), data1);
  table.Post();
  table.Insert();
  Blob(table, "Data")->SetAsBytes(data2);
  table.Post();

  // Read back from a second component, so nothing comes from the first one's buffers.
  {
    TNimbraTable reader;
    reader.SetTableName(TableName);
    reader.Open();
    ASSERT_EQ(2, reader.RecordCount());
    reader.First();
    EXPECT_EQ(Blob(reader, "Data")->AsBytes(), data1);
    EXPECT_EQ(Blob(reader, "Data")->BlobSize(), static_cast<int64_t>(data1.size()));
    EXPECT_EQ(reader.FieldByName("Memo")->AsString(), MemoText);
    EXPECT_EQ(reader.FieldByName("Wide")->AsWideString(), WideText);
    EXPECT_EQ(reader.FieldByName("Wide")->AsString(), rtl::UTF16ToUTF8(WideText));
    reader.Next();
    EXPECT_EQ(Blob(reader, "Data")->AsBytes(), data2);
    EXPECT_TRUE(reader.FieldByName("Memo")->IsNull());
  }

  // An update replaces one field and keeps the others.
  table.First();
  table.Edit();
  Blob(table, "Data")->SetAsBytes(data2);
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(Blob(table, "Data")->AsBytes(), data2);
  EXPECT_EQ(table.FieldByName("Memo")->AsString(), MemoText);
  EXPECT_EQ(table.FieldByName("Wide")->AsWideString(), WideText);

  // Deleting the records gives every block back.
  while (!table.IsEmpty()) table.Delete();
  table.Close();
  TNimbraTable probe;
  probe.SetTableName(TableName);
  probe.Open();
  EXPECT_EQ(0, probe.RecordCount());
}

std::string AlgorithmCaseName(const ::testing::TestParamInfo<TAlgorithmCase>& info) {
  static const char* names[] = {"none", "zlib", "bzip2", "ppmd"};
  return std::string(names[CodeValue(info.param.Algorithm)]) + std::to_string(info.param.Mode);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, BLOBAlgorithmTest,
                         ::testing::Values(TAlgorithmCase{caNone, 0}, TAlgorithmCase{caZlib, 1},
                                           TAlgorithmCase{caZlib, 9}, TAlgorithmCase{caBZip2, 5},
                                           TAlgorithmCase{caPPMd, 1}, TAlgorithmCase{caPPMd, 5}),
                         AlgorithmCaseName);

// ---- Null and empty ----------------------------------------------------------------------------

TEST_F(BLOBFieldTest, EmptyContentIsNullAndClearingRemovesTheValue) {
  TNimbraTable table;
  CreateBlobTable(table, caZlib, 1);
  table.Insert();
  for (const char* name : {"Data", "Memo", "Wide"}) {
    EXPECT_TRUE(table.FieldByName(name)->IsNull()) << name;
    EXPECT_EQ(table.FieldByName(name)->AsString(), "") << name;
    EXPECT_TRUE(table.FieldByName(name)->AsVariant().IsNull()) << name;
  }
  table.FieldByName("Memo")->SetAsString("");
  table.FieldByName("Wide")->SetAsString("x");
  Blob(table, "Data")->SetAsBytes(TBytes{0});  // one zero byte is content, not null
  table.Post();
  EXPECT_TRUE(table.FieldByName("Memo")->IsNull());
  EXPECT_FALSE(table.FieldByName("Wide")->IsNull());
  EXPECT_EQ(Blob(table, "Data")->AsBytes(), TBytes{0});

  table.Edit();
  table.FieldByName("Wide")->Clear();
  table.FieldByName("Data")->SetAsVariant(data::Variant::Null());
  EXPECT_TRUE(table.FieldByName("Wide")->IsNull());
  table.Post();
  EXPECT_TRUE(table.FieldByName("Wide")->IsNull());
  EXPECT_TRUE(table.FieldByName("Data")->IsNull());
  EXPECT_EQ(Blob(table, "Data")->BlobSize(), 0);
}

// ---- Streams -----------------------------------------------------------------------------------

TEST_F(BLOBFieldTest, StreamsFollowTheirModesAndStates) {
  TNimbraTable table;
  CreateBlobTable(table, caPPMd, 3);
  table.Insert();
  table.FieldByName("Memo")->SetAsString("hello");
  table.Post();

  // Writing needs the edit or insert state; reading does not.
  data::TField* memo = table.FieldByName("Memo");
  EXPECT_EQ(NativeErrorOf([&] { table.CreateBlobStream(memo, data::bmWrite); }), 10111);
  EXPECT_EQ(NativeErrorOf([&] { table.CreateBlobStream(memo, data::bmReadWrite); }), 10111);
  {
    std::unique_ptr<rtl::TStream> reader = table.CreateBlobStream(memo, data::bmRead);
    EXPECT_EQ(reader->Size(), 5);
    EXPECT_EQ(NativeErrorOf([&] { reader->WriteBuffer("x", 1); }), 10115);
  }

  table.Edit();
  int changes = 0;
  memo->OnChange = [&](data::TField&) { ++changes; };
  {
    // Read-write keeps the content and takes writes at any position.
    std::unique_ptr<rtl::TStream> stream = table.CreateBlobStream(memo, data::bmReadWrite);
    stream->Seek(0, rtl::TSeekOrigin::soEnd);
    stream->WriteBuffer(" world", 6);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(Blob(table, "Memo")->Modified());
  EXPECT_EQ(memo->AsString(), "hello world");
  {
    // Write discards the content.
    std::unique_ptr<rtl::TStream> stream = table.CreateBlobStream(memo, data::bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("new", 3);
  }
  EXPECT_EQ(memo->AsString(), "new");
  EXPECT_EQ(changes, 2);
  // A write stream on a null field that writes nothing changes nothing.
  data::TField* data = table.FieldByName("Data");
  int dataChanges = 0;
  data->OnChange = [&](data::TField&) { ++dataChanges; };
  table.CreateBlobStream(data, data::bmWrite).reset();
  EXPECT_EQ(dataChanges, 0);
  EXPECT_FALSE(Blob(table, "Data")->Modified());

  // Streams of the framework: load and save.
  const TBytes bytes = TextBytes(10000, 7);
  rtl::TBytesStream source(bytes.data(), bytes.size());
  Blob(table, "Data")->LoadFromStream(source);
  table.Post();
  rtl::TBytesStream saved;
  Blob(table, "Data")->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), bytes);
  EXPECT_EQ(memo->AsString(), "new");
  memo->OnChange = nullptr;
  data->OnChange = nullptr;

  // A read-only dataset refuses write streams at once.
  table.Close();
  table.SetReadOnly(true);
  table.Open();
  memo = table.FieldByName("Memo");  // the fields were made again at open
  table.Edit();
  EXPECT_EQ(NativeErrorOf([&] { table.CreateBlobStream(memo, data::bmWrite); }), 10107);
  EXPECT_EQ(NativeErrorOf([&] { table.CreateBlobStream(memo, data::bmReadWrite); }), 10107);
  EXPECT_EQ(memo->AsString(), "new");
  table.Cancel();
}

// A stream left open when the edit ends or the table closes: what was posted stays, what was not
// goes, and the stream, detached, raises instead of touching anything.
TEST_F(BLOBFieldTest, StreamsLeftOpenLoseNothingThatWasPosted) {
  TNimbraTable table;
  CreateBlobTable(table, caZlib, 5);
  table.Insert();
  table.FieldByName("Memo")->SetAsString("posted");
  table.Post();

  // Cancelled: the written content is dropped, the stored one stays.
  table.Edit();
  std::unique_ptr<rtl::TStream> cancelled =
      table.CreateBlobStream(table.FieldByName("Memo"), data::bmWrite);
  cancelled->WriteBuffer("dropped", 7);
  table.Cancel();
  EXPECT_EQ(NativeErrorOf([&] { cancelled->WriteBuffer("x", 1); }), 10540);
  cancelled.reset();
  EXPECT_EQ(table.FieldByName("Memo")->AsString(), "posted");

  // Posted with the stream still open: the post stores what was written.
  table.Edit();
  std::unique_ptr<rtl::TStream> open =
      table.CreateBlobStream(table.FieldByName("Memo"), data::bmWrite);
  open->WriteBuffer("second", 6);
  table.Post();
  EXPECT_EQ(NativeErrorOf([&] { open->Size(); }), 10540);
  open.reset();
  EXPECT_EQ(table.FieldByName("Memo")->AsString(), "second");

  // Closed mid-edit with a writer and a reader open; both outlive the table's fields.
  table.Edit();
  std::unique_ptr<rtl::TStream> writer =
      table.CreateBlobStream(table.FieldByName("Data"), data::bmWrite);
  writer->WriteBuffer("lost", 4);
  std::unique_ptr<rtl::TStream> reader =
      table.CreateBlobStream(table.FieldByName("Memo"), data::bmRead);
  table.Close();
  EXPECT_EQ(NativeErrorOf([&] { reader->Size(); }), 10540);
  writer.reset();
  reader.reset();
  table.Open();
  EXPECT_EQ(table.FieldByName("Memo")->AsString(), "second");
  EXPECT_TRUE(table.FieldByName("Data")->IsNull());
}

// ---- Two components on one table ---------------------------------------------------------------

// A component whose record buffer still names a block another component replaced or released reads
// what the table holds, never the released block (the address sanitizer build shows it).
TEST_F(BLOBFieldTest, StaleBuffersReadTheStoredBlobNeverAReleasedBlock) {
  TNimbraTable writer;
  CreateBlobTable(writer, caNone, 0);
  const TBytes first = TextBytes(5000, 1);
  const TBytes second = TextBytes(6000, 2);
  writer.Insert();
  Blob(writer, "Data")->SetAsBytes(first);
  writer.Post();

  TNimbraTable stale;
  stale.SetTableName(TableName);
  stale.Open();
  ASSERT_EQ(Blob(stale, "Data")->AsBytes(), first);

  // The writer replaces the BLOB: its old block is released; the stale buffer still names it.
  writer.Edit();
  Blob(writer, "Data")->SetAsBytes(second);
  writer.Post();
  EXPECT_EQ(Blob(stale, "Data")->AsBytes(), second);

  // The writer deletes the record: the stale component's read is refused.
  writer.Delete();
  EXPECT_EQ(NativeErrorOf([&] { Blob(stale, "Data")->AsBytes(); }), 10541);
  try {
    stale.Delete();
    ADD_FAILURE() << "deleting a record another component deleted succeeded";
  } catch (const data::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SDeleteRecordDeleted);
  }
}

// ---- Memory
// --------------------------------------------------------------------------------------

TEST_F(BLOBFieldTest, EmptyingTheTableGivesEveryBlockBack) {
  TNimbraTable table;
  CreateBlobTable(table, caBZip2, 1);
  table.Close();
  const int64_t emptyTable = MemoryManager().AllocatedSize();
  table.Open();
  for (int i = 0; i < 20; ++i) {
    table.Insert();
    Blob(table, "Data")->SetAsBytes(TextBytes(2000 + 100 * i, i));
    table.FieldByName("Wide")->SetAsWideString(WideText);
    table.Post();
  }
  // An edit replaced and one cancelled.
  table.First();
  table.Edit();
  table.FieldByName("Memo")->SetAsString(MemoText);
  table.Post();
  table.Next();
  table.Edit();
  table.FieldByName("Memo")->SetAsString(MemoText);
  table.Cancel();
  table.Close();
  EXPECT_GT(MemoryManager().AllocatedSize(), emptyTable);
  table.EmptyTable();
  EXPECT_EQ(MemoryManager().AllocatedSize(), emptyTable);
  table.Open();
  EXPECT_EQ(0, table.RecordCount());
}

}  // namespace
}  // namespace nimbra
