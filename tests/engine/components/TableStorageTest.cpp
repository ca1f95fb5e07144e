// Where a table component's records live beyond one program run or beyond memory: saving a table
// to a file or stream and loading it back (into the same or another table component, with its
// records, indexes and auto-increment sequence, refused without harm when the file is bad), and
// temporary tables of the database "TEMP", which spill to temporary files and whose records are
// appended and read but never changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/NimbraMain.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/storage/NimbraTempEngine.h"
#include "engine/streams/NimbraStreams.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/SystemUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {
namespace {

using TRow = std::tuple<int32_t, std::string, int32_t>;  // ID, Name, Num

// "ID" auto-increment, "Name" string of 40, "Num" integer; an index on each of the last two.
void DefineTable(TNimbraTable& table) {
  table.FieldDefs().Clear();
  table.FieldDefs().Add("ID", data::ftAutoInc, 0, false);
  table.FieldDefs().Add("Name", data::ftString, 40, false);
  table.FieldDefs().Add("Num", data::ftInteger, 0, false);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("byName", "Name");
  table.IndexDefs().Add("byNum", "Num");
}

void Fill(TNimbraTable& table, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    table.Append();
    table.FieldByName("Name")->SetAsString("N" + std::to_string(100000 + i * 7919 % count));
    table.FieldByName("Num")->SetAsInteger(i * 31 % 97);
    table.Post();
  }
}

// The rows of the open table in its current order.
std::vector<TRow> Rows(TNimbraTable& table) {
  std::vector<TRow> rows;
  table.First();
  for (; !table.Eof(); table.Next())
    rows.emplace_back(table.FieldByName("ID")->AsInteger(), table.FieldByName("Name")->AsString(),
                      table.FieldByName("Num")->AsInteger());
  return rows;
}

class TableStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FStartSize = MemoryManager().AllocatedSize();
    FileName = rtl::GetTempDirectory() + "/nimbra-table-storage-" + std::to_string(::getpid());
  }
  void TearDown() override {
    for (const char* name : {"saved", "loaded"}) {
      TNimbraTable cleaner;
      cleaner.SetTableName(name);
      if (cleaner.Exists()) cleaner.DeleteTable();
    }
    TNimbraTable cleaner;
    cleaner.SetInMemory(false);
    cleaner.SetTableName("spill");
    if (cleaner.Exists()) cleaner.DeleteTable();
    std::filesystem::remove(FileName);
    EXPECT_EQ(FStartSize, MemoryManager().AllocatedSize());
  }

  // The table "saved" with `count` records, every third of the middle third deleted again.
  void MakeSaved(TNimbraTable& saved, int32_t count) {
    saved.SetTableName("saved");
    DefineTable(saved);
    saved.CreateTable();
    saved.Open();
    Fill(saved, count);
    for (int32_t n = count / 3; n < 2 * count / 3; n += 3) {
      saved.SetRecNo(count / 3);
      saved.Delete();
    }
  }

  std::string FileName;
  int64_t FStartSize = 0;
};

TEST_F(TableStorageTest, SavedFileLoadsIntoAnotherTableWithRecordsIndexesAndSequence) {
  TNimbraTable saved;
  MakeSaved(saved, 300);
  const std::vector<TRow> physical = Rows(saved);
  saved.SetIndexName("byName");
  const std::vector<TRow> byName = Rows(saved);
  saved.Close();
  saved.SaveToFile(FileName, caZlib);

  TNimbraTable loaded;
  loaded.SetTableName("loaded");
  EXPECT_FALSE(loaded.Exists());
  loaded.LoadFromFile(FileName);
  ASSERT_TRUE(loaded.Exists()) << "loading creates the missing table under its own name";
  loaded.Open();
  EXPECT_EQ(physical, Rows(loaded));
  EXPECT_EQ(2, loaded.IndexDefs().Count());
  loaded.SetIndexName("byName");
  EXPECT_EQ(byName, Rows(loaded));
  // The auto-increment sequence goes on where the saved table's stopped.
  loaded.Append();
  loaded.FieldByName("Name")->SetAsString("new");
  loaded.Post();
  EXPECT_EQ(301, loaded.FieldByName("ID")->AsInteger());
  loaded.Close();

  // Loading again replaces the contents; the saved table stays as it was.
  loaded.LoadFromFile(FileName);
  loaded.Open();
  EXPECT_EQ(static_cast<int32_t>(physical.size()), loaded.RecordCount());
  saved.SetIndexName("");
  saved.Open();
  EXPECT_EQ(physical, Rows(saved));
}

TEST_F(TableStorageTest, StreamsOfEveryAlgorithmRoundTripInTheMiddleOfAStream) {
  TNimbraTable saved;
  MakeSaved(saved, 90);
  const std::vector<TRow> physical = Rows(saved);
  saved.Close();
  for (TNimbraCompressionAlgorithm algorithm : {caNone, caZlib, caBZip2, caPPMd}) {
    SCOPED_TRACE(CodeValue(algorithm));
    rtl::TBytesStream stream;
    stream.Write("head", 4);
    saved.SaveToStream(stream, algorithm, 4096, 5);
    stream.Seek(4, rtl::TSeekOrigin::soBeginning);
    saved.LoadFromStream(stream);
    EXPECT_EQ(stream.Size(), stream.Position()) << "loading ends behind the table stream";
    saved.Open();
    EXPECT_EQ(physical.size(), Rows(saved).size());
    saved.Close();
  }
}

TEST_F(TableStorageTest, SaveAndLoadNeedAClosedDatasetAndABadFileLeavesTheTableAsItWas) {
  TNimbraTable saved;
  MakeSaved(saved, 30);
  const std::vector<TRow> physical = Rows(saved);
  EXPECT_THROW(saved.SaveToFile(FileName), data::EDatabaseError);
  EXPECT_THROW(saved.LoadFromFile(FileName), data::EDatabaseError);
  saved.Close();
  saved.SaveToFile(FileName);
  std::filesystem::resize_file(FileName, std::filesystem::file_size(FileName) / 2);
  EXPECT_NE(0, NativeErrorOf([&] { saved.LoadFromFile(FileName); }));
  EXPECT_EQ(10105, NativeErrorOf([&] { saved.LoadFromFile(FileName + "/missing"); }));
  // Another dataset holding the table open refuses the load.
  TNimbraTable other;
  other.SetTableName("saved");
  other.Open();
  EXPECT_EQ(10072, NativeErrorOf([&] { saved.LoadFromFile(FileName); }));
  other.Close();
  saved.Open();
  EXPECT_EQ(physical, Rows(saved));
}

TEST_F(TableStorageTest, FailedSaveKeepsThePreviousFileAndLeavesNothingBeside) {
  TNimbraTable saved;
  MakeSaved(saved, 30);
  const std::vector<TRow> physical = Rows(saved);
  saved.Close();
  saved.SaveToFile(FileName);
  TNimbraTable missing;
  missing.SetTableName("missing");
  EXPECT_NE(0, NativeErrorOf([&] { missing.SaveToFile(FileName); }));
  const std::filesystem::path file(FileName);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_NE(0u, entry.path().filename().string().rfind(file.filename().string() + ".", 0))
        << "left behind: " << entry.path();

  TNimbraTable loaded;
  loaded.SetTableName("loaded");
  loaded.LoadFromFile(FileName);
  loaded.Open();
  EXPECT_EQ(physical, Rows(loaded));
}

TEST_F(TableStorageTest, TemporaryTableSpillsAppendsAndReadsBackButNeverChanges) {
  TNimbraTable temp;
  temp.SetInMemory(false);
  EXPECT_EQ("TEMP", temp.DatabaseName());
  temp.SetTableName("spill");
  DefineTable(temp);
  {
    // A tenth of what the memory manager reports available is a temporary table's memory.
    const int64_t limit = MemoryManager().MemoryLimit();
    MemoryManager().SetMemoryLimit(MemoryManager().AllocatedSize() + 1'000'000);
    temp.CreateTable();
    MemoryManager().SetMemoryLimit(limit);
  }
  temp.Open();
  constexpr int32_t Count = 3000;
  Fill(temp, Count);
  auto& table = static_cast<TNimbraTemporaryTableData&>(
      *static_cast<TNimbraLocalCursor*>(temp.Cursor())->TableData());
  EXPECT_NE(nullptr, table.TemporaryRecordManager()->SpillFile()) << "records went to a file";

  const std::vector<TRow> physical = Rows(temp);
  ASSERT_EQ(static_cast<size_t>(Count), physical.size());
  for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(i + 1, std::get<0>(physical[i]));
  temp.SetIndexName("byNum");
  const std::vector<TRow> byNum = Rows(temp);
  ASSERT_EQ(static_cast<size_t>(Count), byNum.size());
  EXPECT_TRUE(std::is_sorted(byNum.begin(), byNum.end(), [](const TRow& a, const TRow& b) {
    return std::get<2>(a) < std::get<2>(b);
  }));

  temp.First();
  EXPECT_ANY_THROW({
    temp.Edit();
    temp.FieldByName("Num")->SetAsInteger(-1);
    temp.Post();
  });
  if (temp.State() != data::dsBrowse) temp.Cancel();
  EXPECT_ANY_THROW(temp.Delete());
  temp.SetIndexName("");
  EXPECT_EQ(physical, Rows(temp));
  temp.Close();
  rtl::TBytesStream stream;
  EXPECT_EQ(10468, NativeErrorOf([&] { temp.SaveToStream(stream); }));
  EXPECT_EQ(0, stream.Size());
}

}  // namespace
}  // namespace nimbra
