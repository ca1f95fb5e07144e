// What the temporary database "TEMP" promises: tables that grow past their memory limits keep
// every record and index entry, spilled to temporary files that no one else can open and that
// vanish with the table; records are appended and read in every order but never changed; and a
// temporary directory that refuses files, or a full disk, gives a clear engine error without
// losing a record already added.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraTempEngine.h"
#include "engine/storage/NimbraTempEnginePageManager.h"
#include "engine/storage/NimbraTempEngineRecordManager.h"
#include "engine/streams/NimbraCompression.h"
#include "tests/engine/local/LocalTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {
namespace {

// Points $TMPDIR at a fresh directory for the test and checks that it is empty at the end.
class TTempDirectory {
 public:
  TTempDirectory() {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/nimbra-temp-test-XXXXXX";
    Path = ::mkdtemp(pattern);
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old != nullptr) FOld = old;
    // Kept apart from FOld so that a variable that was unset and one set to an empty string are
    // each put back as they were.
    FHadOld = old != nullptr;
    ::setenv("TMPDIR", Path.c_str(), 1);
  }
  ~TTempDirectory() {
    if (FHadOld)
      ::setenv("TMPDIR", FOld.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // Removes whatever is left, so a check for leftover files has to run before this object is
    // destroyed.
    std::filesystem::remove_all(Path);
  }
  bool Empty() const { return std::filesystem::is_empty(Path); }

  std::string Path;

 private:
  std::string FOld;
  bool FHadOld = false;
};

// Makes the memory manager report about `bytes` available while a table's stores are created, so
// that a tenth of it runs out after a few thousand records.
class TSmallMemory {
 public:
  // The limit is set relative to what is allocated now, so `bytes` is the headroom however much
  // earlier tests still hold. FOld is read before the body changes the limit, and the destructor
  // puts it back.
  explicit TSmallMemory(int64_t bytes) : FOld(MemoryManager().MemoryLimit()) {
    MemoryManager().SetMemoryLimit(MemoryManager().AllocatedSize() + bytes);
  }
  ~TSmallMemory() { MemoryManager().SetMemoryLimit(FOld); }

 private:
  int64_t FOld;
};

class TempDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetConnected(true);
    // Naming the table after the running test keeps tests from meeting each other's tables.
    Name = std::string("TMP_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // The order matters: the test's own cursor goes first so that it no longer holds the table, then
  // a second cursor deletes it, and only then must the directory be empty. The existence check
  // covers a test whose table was refused at creation.
  void TearDown() override {
    Table.reset();
    TTableCursor dropper(Session, Name);
    if (Session.TableExists(Name)) dropper.Cursor->DeleteTable();
    EXPECT_TRUE(Directory.Empty()) << "no temporary file is left behind";
  }
  // The low limit lasts only for this call. Fill runs under the normal limit again, and records
  // still spill because the stores fixed their own limits when they were created.
  void MakeTable(bool withIndexes) {
    TSmallMemory small(2'000'000);
    Table = std::make_unique<TTableCursor>(Session, Name);
    Table->Create(withIndexes);
    Table->Open();
  }
  // Values are scattered but repeatable: i = 1 gives "S103" and 31, since 7919 % 977 is 103. Names
  // start repeating at i = 977 and numbers at i = 1000, so a long fill also puts duplicate keys in
  // the indexes. The model is keyed by the ID that Insert returns.
  void Fill(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      TModelRow row = Table->Insert("S" + std::to_string((i * 7919) % 977), (i * 31) % 1000);
      Model[row.ID] = row;
    }
  }
  // The cast is unchecked and relies on Session being opened on "TEMP".
  TNimbraTemporaryTableData& TempTable() {
    return static_cast<TNimbraTemporaryTableData&>(Table->Table());
  }

  // Declared first so that TMPDIR points here before the session exists and the directory outlives
  // the session and the table, members being destroyed in reverse order.
  TTempDirectory Directory;
  TNimbraLocalSession Session{"TEMP"};
  std::string Name;
  std::unique_ptr<TTableCursor> Table;
  TRecordModel Model;
};

TEST_F(TempDatabaseTest, RecordsAndIndexPagesPastTheMemoryLimitReadBackInEveryOrder) {
  MakeTable(true);
  TNimbraTemporaryRecordManager& records = *TempTable().TemporaryRecordManager();
  const auto& pages =
      static_cast<const TNimbraTemporaryPageManager&>(TempTable().IndexManager()->PageManager());
  // Together the two bounds make the test meaningful: some records stay in memory, and 6000
  // records are certain to pass the limit.
  ASSERT_GT(records.MemoryRecordLimit(), 100u);
  ASSERT_LT(records.MemoryRecordLimit(), 4000u);
  Fill(6000);
  ASSERT_NE(nullptr, records.SpillFile()) << "records went to the spill file";
  ASSERT_NE(nullptr, pages.PageFile()) << "index pages went to the page file";
  EXPECT_GT(records.SpillFile()->Size(), 0);
  // Checked while both files are still open and in use, so they have already lost their names and
  // cannot be opened by path.
  EXPECT_TRUE(Directory.Empty()) << "spill files have no name in the directory";
  // Physical order and the three index orders, both ways, and every tree sound.
  ExpectTableMatches(*Table, Model);
  // Physical record numbers are positions.
  Table->Cursor->SetIndexName("");
  // Record 5000 lies beyond the 4000 ceiling asserted above, so this read is served from the spill
  // file.
  Table->Cursor->SetRecNo(5000);
  ASSERT_EQ(grrRecordRead, Table->Read(grmCurrent));
  EXPECT_EQ(5000, Table->Row().ID);
}

TEST_F(TempDatabaseTest, BLOBsOfEveryAlgorithmPastTheMemoryLimitReadBackInEveryOrder) {
  // "ID" integer, "Name" string, then one BLOB field per algorithm.
  const TNimbraCompressionAlgorithm algorithms[] = {caNone, caZlib, caBZip2, caPPMd};
  // Field numbers count from 0, so the BLOB fields are 2 to 5, after "ID" and "Name".
  constexpr int32_t FirstBLOB = 2, BLOBCount = 4;
  TNimbraFieldDefs fields;
  TNimbraFieldDef* id = fields.AddFieldDef();
  id->Name = "ID";
  id->SetDataType(aftInteger, 0);
  TNimbraFieldDef* name = fields.AddFieldDef();
  name->Name = "Name";
  name->SetDataType(aftString, 20);
  for (int32_t b = 0; b < BLOBCount; ++b) {
    TNimbraFieldDef* field = fields.AddFieldDef();
    field->Name = "B" + std::to_string(b);
    field->SetDataType(b == 1 ? aftMemo : aftBlob, 0);
    field->BLOBCompressionAlgorithm = algorithms[b];
    field->BLOBCompressionMode = 1;
    field->BLOBBlockSize = 256;
  }
  TNimbraIndexDefs indexes;
  for (const char* column : {"ID", "Name"}) {
    TNimbraIndexDef* index = indexes.AddIndexDef();
    index->Name = std::string("by") + column;
    index->Columns.push_back(TNimbraIndexColumn{column, false, false});
  }
  {
    // Covers creation only, which is when the stores take their limits; the table is opened and
    // filled under the normal one.
    TSmallMemory small(1'000'000);
    Table = std::make_unique<TTableCursor>(Session, Name);
    Table->Cursor->CreateTable(fields, indexes, TNimbraConstraintDefs());
  }
  Table->Open();
  TNimbraLocalCursor& cursor = *Table->Cursor;
  uint8_t* buffer = Table->Buffer.data();
  // Every fifth value of a field stays null.
  auto isNullValue = [](int32_t n, int32_t b) { return (n + b) % 5 == 0; };
  // Derived from the actual limit, so that 500 records spill whatever the limit turns out to be.
  const int32_t count =
      static_cast<int32_t>(TempTable().TemporaryRecordManager()->MemoryRecordLimit()) + 500;
  // Also keeps the names distinct: 7919 is a prime larger than count, so n * 7919 % count takes a
  // different value for each n.
  ASSERT_LT(count, 5000);
  for (int32_t n = 0; n < count; ++n) {
    cursor.InitRecord(buffer, true);
    // Keys run down from count to 1, so the order by ID is the reverse of the physical one. The
    // reading loop gets n back as count - key.
    const int32_t key = count - n;
    char text[21] = {};
    std::snprintf(text, sizeof text, "N%06d", n * 7919 % count);
    cursor.SetFieldData(0, &key, buffer);
    cursor.SetFieldData(1, text, buffer);
    for (int32_t b = 0; b < BLOBCount; ++b) {
      if (isNullValue(n, b)) continue;
      // The first argument differs for each record and field, for example 9 for n = 2 and b = 1,
      // and the reading loop rebuilds the expected bytes from the same number.
      const std::vector<uint8_t> bytes = BLOBContent(n * BLOBCount + b, 440);
      rtl::TStream* stream = cursor.OpenBLOB(false, FirstBLOB + b, bomWrite);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()),
                stream->Write(bytes.data(), static_cast<int64_t>(bytes.size())));
      cursor.CloseBLOB(FirstBLOB + b);
    }
    cursor.PostRecord(true);
    ASSERT_EQ(0, cursor.LastResult) << n;
  }
  ASSERT_NE(nullptr, TempTable().TemporaryRecordManager()->SpillFile()) << "records spilled";
  ASSERT_NE(nullptr, TempTable().BLOBFile());
  EXPECT_GT(TempTable().BLOBFile()->Size(), 0);
  EXPECT_TRUE(Directory.Empty()) << "the BLOB file has no name in the directory";

  // Physical order, then both indexes: every record once, each BLOB as written.
  for (const char* order : {"", "byID", "byName"}) {
    SCOPED_TRACE(order);
    cursor.SetIndexName(order);
    cursor.First();
    int32_t seen = 0, previousKey = 0;
    while (Table->Read(grmNext) == grrRecordRead) {
      int32_t key = 0;
      cursor.GetFieldData(0, &key, buffer);
      const int32_t n = count - key;
      if (std::string(order) == "byID") {
        // Keys start at 1, so the initial previousKey of 0 lets the first record pass. Strictly
        // rising keys together with the final count show that no record came twice or was missed.
        EXPECT_GT(key, previousKey);
      }
      previousKey = key;
      for (int32_t b = 0; b < BLOBCount; ++b) {
        // The null flag is compared before any stream is opened, so a lost or invented null shows
        // up here and not as a content mismatch.
        ASSERT_EQ(isNullValue(n, b), IsNull(FirstBLOB + b, buffer)) << n << " " << b;
        if (isNullValue(n, b)) continue;
        rtl::TStream* stream = cursor.OpenBLOB(false, FirstBLOB + b, bomRead);
        // Sized by what the stream reports, so a BLOB of the wrong length also fails the
        // comparison below.
        std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
        stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        cursor.CloseBLOB(FirstBLOB + b);
        ASSERT_EQ(BLOBContent(n * BLOBCount + b, 440), bytes) << n << " " << b;
      }
      ++seen;
    }
    EXPECT_EQ(count, seen);
  }

  // Emptying the table closes the BLOB file for good.
  cursor.Close();
  cursor.EmptyTable();
  Table->Open();
  EXPECT_EQ(nullptr, TempTable().BLOBFile());
  cursor.InitRecord(buffer, true);
  // With no BLOB file, opening a BLOB for reading even on a freshly initialised record is an
  // engine error and not an empty stream.
  EXPECT_EQ(10140, NativeErrorOf([&] { cursor.OpenBLOB(false, FirstBLOB, bomRead); }));
}

TEST_F(TempDatabaseTest, RecordsAreNeverChangedAndTablesHaveNoStreamForm) {
  MakeTable(false);
  Fill(3);
  Table->Cursor->SetRecNo(2);
  ASSERT_EQ(grrRecordRead, Table->Read(grmCurrent));
  Table->Cursor->BeginEdit();
  // The refusal is reported through LastResult; BeginEdit does not throw here.
  EXPECT_EQ(static_cast<int32_t>(erTemporaryEditRefused), Table->Cursor->LastResult);
  // A dataset that posts all the same is refused by the table.
  EXPECT_EQ(static_cast<int32_t>(erUpdateRefused), Table->Edit("changed", 1));
  EXPECT_EQ(static_cast<int32_t>(erTemporaryDeleteRefused), Table->Delete());
  // These two calls go straight to the table data, below the cursor's own checks, and it refuses
  // them as well.
  EXPECT_FALSE(TempTable().DeleteRecord(*Table->Cursor));
  EXPECT_FALSE(TempTable().UpdateRecord(*Table->Cursor));
  ExpectTableMatches(*Table, Model);

  rtl::TBytesStream stream;
  Table->Cursor->Close();
  EXPECT_EQ(10468, NativeErrorOf([&] { Table->Cursor->SaveTableToStream(stream, 0, 0, 1); }));
  EXPECT_EQ(10469, NativeErrorOf([&] { Table->Cursor->LoadTableFromStream(stream); }));
  // The save was refused before a single byte reached the stream.
  EXPECT_EQ(0, stream.Size());
  // Closing and reopening keeps the records; the table goes when it is deleted.
  Table->Open();
  ExpectTableMatches(*Table, Model);
}

TEST_F(TempDatabaseTest, UnwritableTemporaryDirectoryGivesAnErrorAndKeepsEveryRecord) {
  MakeTable(false);
  // Filling exactly to the limit leaves every record in memory and no spill file made yet. The
  // next insert is the first to need one, so it is the one that meets the missing directory.
  const uint32_t limit = TempTable().TemporaryRecordManager()->MemoryRecordLimit();
  Fill(static_cast<int32_t>(limit));
  ::setenv("TMPDIR", (Directory.Path + "/missing").c_str(), 1);
  std::string message;
  EXPECT_EQ(10480, NativeErrorOf([&] { Table->Insert("one too many", 1); }, &message));
  EXPECT_NE(std::string::npos, message.find("Cannot create file")) << message;
  ::setenv("TMPDIR", Directory.Path.c_str(), 1);
  // Insert threw before the model was touched, so a match also shows that the refused row was not
  // half added.
  ExpectTableMatches(*Table, Model);
  // Once the directory takes files again, adding goes on.
  TModelRow row = Table->Insert("after", 2);
  Model[row.ID] = row;
  ExpectTableMatches(*Table, Model);
}

TEST_F(TempDatabaseTest, ATableWhoseBLOBFileCannotBeCreatedIsNotCreated) {
  TNimbraFieldDefs fields;
  TNimbraFieldDef* blob = fields.AddFieldDef();
  blob->Name = "B";
  blob->SetDataType(aftBlob, 0);
  Table = std::make_unique<TTableCursor>(Session, Name);
  ::setenv("TMPDIR", (Directory.Path + "/missing").c_str(), 1);
  std::string message;
  // Unlike the record spill file, which waits for the first record past the limit, the BLOB file
  // is needed at creation, so the error comes from CreateTable itself.
  EXPECT_EQ(
      10488,
      NativeErrorOf(
          [&] { Table->Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs()); },
          &message));
  ::setenv("TMPDIR", Directory.Path.c_str(), 1);
  EXPECT_NE(std::string::npos, message.find("Cannot create file")) << message;
  EXPECT_FALSE(Session.TableExists(Name));
}

// A record store whose spill file is a full disk.
class TFullDiskRecordManager : public TNimbraTemporaryRecordManager {
 public:
  using TNimbraTemporaryRecordManager::TNimbraTemporaryRecordManager;

 protected:
  std::unique_ptr<rtl::TStream> NewSpillFile() override {
    // On Linux, writes to /dev/full fail with "no space left", while reads return zero bytes. A
    // record wrongly taken as written would therefore read back as zeros and fail the comparison.
    return std::make_unique<TNimbraFileStream>("/dev/full", TNimbraFileStream::fmOpenReadWrite);
  }
};

// Neighbouring records differ in every byte: record 0 starts 0, 1, 2 and record 1 starts 13, 14,
// 15. Bytes wrap at 256, so contents repeat after 256 records.
std::vector<uint8_t> RecordOf(uint32_t n) {
  std::vector<uint8_t> record(64);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(n * 13 + i);
  return record;
}

TEST(TemporaryRecordManagerTest, FullDiskRefusesTheAddAndKeepsEveryRecordReadable) {
  std::unique_ptr<TFullDiskRecordManager> records;
  {
    TSmallMemory small(20'000);
    // Records of 64 bytes, a grow step of 10 and a cache of 4 spilled records.
    records = std::make_unique<TFullDiskRecordManager>(64, 10, 4);
  }
  const uint32_t limit = records->MemoryRecordLimit();
  ASSERT_LT(limit, 1000u);
  TNimbraRecordID id;
  // The memory records, then a full cache of spilled records: nothing written yet.
  for (uint32_t n = 0; n < limit + 4; ++n) ASSERT_TRUE(records->AddRecord(RecordOf(n).data(), id));
  // The next spilled record flushes the cache, which the disk refuses.
  EXPECT_FALSE(records->AddRecord(RecordOf(999).data(), id));
  ASSERT_TRUE(records->LastAddError());
  try {
    std::rethrow_exception(records->LastAddError());
  } catch (const ENimbraException& e) {
    EXPECT_EQ(10125, e.NativeError());
  }
  // The refused record is not counted, and the four cached ones are kept although they could not
  // be written.
  ASSERT_EQ(limit + 4, records->RecordCount());
  std::vector<uint8_t> buffer(64);
  TNimbraRecordRequest request;
  request.RecordBuffer = buffer.data();
  // Set once only: the request carries the position from one GetRecord call to the next, so the
  // same object has to serve the whole walk.
  request.BeforeFirst = true;
  request.GetRecordMode = grmNext;
  for (uint32_t n = 0; n < limit + 4; ++n) {
    records->GetRecord(request);
    ASSERT_EQ(grrRecordRead, request.GetRecordResult) << n;
    EXPECT_EQ(RecordOf(n), buffer) << n;
  }
  records->GetRecord(request);
  EXPECT_EQ(grrAfterLast, request.GetRecordResult);
}

TEST(TemporaryRecordManagerTest, IDsArePositionsAndTheCacheIsWrittenWhenFull) {
  TTempDirectory directory;
  std::unique_ptr<TNimbraTemporaryRecordManager> records;
  {
    TSmallMemory small(20'000);
    records = std::make_unique<TNimbraTemporaryRecordManager>(64, 10, 4);
  }
  const uint32_t limit = records->MemoryRecordLimit();
  TNimbraRecordID id;
  for (uint32_t n = 0; n < limit + 10; ++n) {
    ASSERT_TRUE(records->AddRecord(RecordOf(n).data(), id));
    EXPECT_EQ(n, id.ToUInt48());
  }
  // Ten spilled records with a cache of four: two full caches are in the file, two in the cache.
  EXPECT_EQ(2u, records->CacheCount());
  EXPECT_EQ(8 * 64, records->SpillFile()->Size());
  // Record numbers count from 1 and IDs from 0, so ID 4 is record 5. The ID just past the last
  // record gives -1.
  EXPECT_EQ(5, records->EstimateRecNo(TNimbraRecordID::FromUInt48(4)));
  EXPECT_EQ(-1, records->EstimateRecNo(TNimbraRecordID::FromUInt48(limit + 10)));
  std::vector<uint8_t> buffer(64);
  TNimbraRecordRequest request;
  request.RecordBuffer = buffer.data();
  request.AfterLast = true;
  request.GetRecordMode = grmPrior;
  // Counts from limit + 9 down to 0 without the unsigned counter wrapping inside the loop. Going
  // backwards, the walk passes through the cache, the file and then memory.
  for (uint32_t n = limit + 10; n-- > 0;) {
    records->GetRecord(request);
    ASSERT_EQ(grrRecordRead, request.GetRecordResult) << n;
    EXPECT_EQ(RecordOf(n), buffer) << n;
  }
  records->GetRecord(request);
  EXPECT_EQ(grrBeforeFirst, request.GetRecordResult);
  records->EmptyRecords();
  EXPECT_EQ(nullptr, records->SpillFile());
  EXPECT_TRUE(directory.Empty());
}

// A record store whose IDs begin above 2^32, as those of a temporary table that has taken more
// than four billion records; underneath, the store keeps its positions from 0.
class THighIDRecordManager : public TNimbraTemporaryRecordManager {
 public:
  // The low 32 bits are just 7, so an ID cut to 32 bits anywhere would come back as a small number
  // that names no record or the wrong one.
  static constexpr uint64_t Offset = (uint64_t{1} << 32) + 7;
  using TNimbraTemporaryRecordManager::TNimbraTemporaryRecordManager;

  bool AddRecord(const uint8_t* recordBuffer, TNimbraRecordID& recordID) override {
    if (!TNimbraTemporaryRecordManager::AddRecord(recordBuffer, recordID)) return false;
    // Shifted only after a successful add; a refused one leaves the ID as the base class left it.
    recordID = Shifted(recordID, Offset);
    return true;
  }
  bool DeleteRecord(const TNimbraRecordID& recordID) override {
    return TNimbraTemporaryRecordManager::DeleteRecord(Shifted(recordID, 0 - Offset));
  }
  void GetRecord(TNimbraRecordRequest& request) override {
    // The ID is both input and output: it is brought down to a store position for the base class,
    // and the result is raised again for the caller.
    request.RecordID = Shifted(request.RecordID, 0 - Offset);
    TNimbraTemporaryRecordManager::GetRecord(request);
    request.RecordID = Shifted(request.RecordID, Offset);
  }
  int64_t EstimateRecNo(const TNimbraRecordID& recordID) override {
    return TNimbraTemporaryRecordManager::EstimateRecNo(Shifted(recordID, 0 - Offset));
  }

 private:
  // Passing 0 - Offset subtracts, because unsigned addition wraps: Offset + 3 shifted by it gives
  // 3.
  static TNimbraRecordID Shifted(const TNimbraRecordID& recordID, uint64_t by) {
    return TNimbraRecordID::FromUInt48(recordID.ToUInt48() + by);
  }
};

class THighIDTable : public TNimbraTemporaryTableData {
 public:
  using TNimbraTemporaryTableData::TNimbraTemporaryTableData;

 protected:
  std::unique_ptr<TNimbraTemporaryRecordManager> NewRecordManager(int32_t recordSize) override {
    return std::make_unique<THighIDRecordManager>(recordSize, RecordGrowStep, CacheRecords);
  }
};

class THighIDDatabase : public TNimbraTemporaryDatabaseData {
 public:
  TNimbraTableData* CreateTableData(TNimbraCursor& cursor) override {
    // The database takes ownership of the table; callers get a plain pointer and must not delete
    // it.
    return AddTableData(std::make_unique<THighIDTable>(this, cursor.TableName));
  }
};

TEST(TemporaryTableDataTest, RecordIDsAbove32BitsReachTheIndexesWhole) {
  TTempDirectory directory;
  THighIDDatabase database;
  TNimbraLocalSession session("TEMP");
  TNimbraLocalCursor cursor(&session);
  cursor.TableName = "HIGH_IDS";
  // Made directly by this database and not through the session, so that the table uses the shifted
  // record store.
  TNimbraTableData& table = *database.CreateTableData(cursor);
  table.CreateTable(cursor, *BenchmarkFields(), TNimbraConstraintDefs(), *BenchmarkIndexes(true));
  const TNimbraFieldDefs& fields = table.FieldManager()->FieldDefs();
  // Sized after CreateTable, once the record layout is known. The cursor keeps a raw pointer into
  // this vector, so it must not be resized afterwards.
  std::vector<uint8_t> buffer(static_cast<size_t>(cursor.RecordBufferSize));
  cursor.RecordBuffer = buffer.data();
  constexpr int32_t Count = 40;
  for (int32_t n = 0; n < Count; ++n) {
    // The zeros also end the string, since only its characters are copied in, without a
    // terminator.
    std::fill(buffer.begin(), buffer.end(), 0);
    // IDs descend, so that no index order is the physical one.
    const int32_t id = Count - n;
    const std::string text = "S" + std::to_string(n * 7 % Count + 100);
    // 7 and 13 share no factor with 40, so strings and numbers are each a different shuffle with
    // no duplicates: n = 1 gives ID 39, "S107" and 13.
    const int32_t number = n * 13 % Count;
    std::memcpy(buffer.data() + fields.GetFieldDef(FieldID)->MemoryOffset, &id, 4);
    std::memcpy(buffer.data() + fields.GetFieldDef(FieldString)->MemoryOffset, text.data(),
                text.size());
    std::memcpy(buffer.data() + fields.GetFieldDef(FieldInteger)->MemoryOffset, &number, 4);
    ASSERT_TRUE(table.InsertRecord(cursor));
    EXPECT_EQ(THighIDRecordManager::Offset + static_cast<uint64_t>(n), cursor.RecordID.ToUInt48());
  }
  // Each index entry holds the whole ID: a walk in every index order reads every record by it.
  const TNimbraIndexDefs& indexes = table.IndexManager()->IndexDefs();
  ASSERT_EQ(3, indexes.GetCount());
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    SCOPED_TRACE(indexes.GetIndexDef(i)->Name);
    cursor.IndexID = indexes.GetIndexDef(i)->ObjectID;
    // The previous walk left the cursor past the end, so it is put back before the first entry for
    // each index.
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
    std::vector<int32_t> ids;
    while (table.NavigateCursor(cursor, grmNext) == grrRecordRead) {
      int32_t id = 0;
      std::memcpy(&id, buffer.data() + fields.GetFieldDef(FieldID)->MemoryOffset, 4);
      ids.push_back(id);
    }
    ASSERT_EQ(static_cast<size_t>(Count), ids.size());
    // Relies on the index on the ID field standing at the position equal to that field's number.
    // For the other two only completeness is checked, not order.
    if (i == FieldID) {
      for (int32_t k = 0; k < Count; ++k) EXPECT_EQ(k + 1, ids[static_cast<size_t>(k)]);
    }
    // unique drops only adjacent repeats, hence the sort. 40 IDs read and 40 distinct means none
    // was repeated in place of another.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(Count, std::unique(ids.begin(), ids.end()) - ids.begin()) << "each record once";
  }
}

}  // namespace
}  // namespace nimbra
