// What BLOB fields promise through a local cursor on the in-memory back-end: contents written
// through a BLOB stream come back byte for byte with every algorithm, also read with seeks; an
// update replaces them and an empty stream makes the field null; several BLOB fields of one
// record keep to themselves; every block goes back to the memory manager when its record is
// deleted, the table emptied or an edit cancelled; a failed write or post leaves the stored BLOB
// as it was; and a corrupt block raises its code without touching the record's other fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/local/NimbraLocalBLOBStream.h"
#include "engine/storage/NimbraMemEngine.h"
#include "tests/engine/local/LocalTestSupport.h"

namespace nimbra {
namespace {

using TBytes = std::vector<uint8_t>;

// The settings of one BLOB field.
struct TBLOBSettings {
  TNimbraCompressionAlgorithm Algorithm = caZlib;
  uint8_t Mode = 1;
  int32_t BlockSize = 1000;
};

std::string Describe(const TBLOBSettings& s) {
  static const char* names[] = {"none", "zlib", "bzip2", "ppmd"};
  return std::string(names[CodeValue(s.Algorithm)]) + "_" + std::to_string(s.Mode);
}

constexpr int32_t FieldKey = 0;

// A table "ID" integer, then one BLOB field per settings ("B1", "B2", ...; the second is a memo),
// opened through one cursor with its own record buffers. Every test starts from a fresh table
// and checks that the engine's allocated size is back where it was once the table is gone.
class LocalBLOBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetConnected(true);
    Name = std::string("B_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : Name)
      if (c == '/') c = '_';
    StartAllocated = MemoryManager().AllocatedSize();
  }
  void TearDown() override {
    Cursors.clear();
    TTableCursor dropper(Session, Name);
    if (Session.TableExists(Name)) dropper.Cursor->DeleteTable();
    MemoryManager().SetMemoryLimit(0);
    EXPECT_EQ(StartAllocated, MemoryManager().AllocatedSize()) << "engine memory leaked";
  }

  TTableCursor& Create(const std::vector<TBLOBSettings>& blobs) {
    TNimbraFieldDefs fields;
    TNimbraFieldDef* key = fields.AddFieldDef();
    key->Name = "ID";
    key->SetDataType(aftInteger, 0);
    for (size_t i = 0; i < blobs.size(); ++i) {
      TNimbraFieldDef* field = fields.AddFieldDef();
      field->Name = "B" + std::to_string(i + 1);
      field->SetDataType(i == 1 ? aftMemo : aftBlob, 0);
      field->BLOBCompressionAlgorithm = blobs[i].Algorithm;
      field->BLOBCompressionMode = blobs[i].Mode;
      field->BLOBBlockSize = blobs[i].BlockSize;
    }
    TTableCursor& table = NewCursor();
    table.Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs());
    table.Open();
    return table;
  }
  TTableCursor& NewCursor() {
    Cursors.push_back(std::make_unique<TTableCursor>(Session, Name));
    return *Cursors.back();
  }
  TTableCursor& OpenCursor() {
    TTableCursor& table = NewCursor();
    table.Open();
    return table;
  }

  // Writes `bytes` through a write stream into field `fieldNo` of the record buffer (closing the
  // stream stores it); no bytes empty the stream, which stores the field as null.
  static void Write(TTableCursor& table, int32_t fieldNo, const TBytes& bytes) {
    rtl::TStream* stream = table.Cursor->OpenBLOB(false, fieldNo, bomWrite);
    if (bytes.empty()) {
      stream->SetSize(0);
    } else {
      ASSERT_EQ(int64_t(bytes.size()), stream->Write(bytes.data(), int64_t(bytes.size())));
    }
    table.Cursor->CloseBLOB(fieldNo);
  }
  // Inserts a record with the key and the BLOB contents given per field (others null).
  static void Insert(TTableCursor& table, int32_t id, const std::map<int32_t, TBytes>& blobs) {
    table.Cursor->InitRecord(table.Buffer.data(), true);
    table.Cursor->SetFieldData(FieldKey, &id, table.Buffer.data());
    for (const auto& [fieldNo, bytes] : blobs) Write(table, fieldNo, bytes);
    table.Cursor->PostRecord(true);
    ASSERT_EQ(0, table.Cursor->LastResult);
  }
  // Moves to the record with key `id` and reads it into the record buffer.
  static void Find(TTableCursor& table, int32_t id) {
    table.Cursor->First();
    while (table.Read(grmNext) == grrRecordRead) {
      int32_t key = 0;
      table.Cursor->GetFieldData(FieldKey, &key, table.Buffer.data());
      if (key == id) return;
    }
    FAIL() << "no record " << id;
  }
  // The BLOB of field `fieldNo` of the record buffer; none when the field is null.
  static std::optional<TBytes> Read(TTableCursor& table, int32_t fieldNo) {
    if (IsNull(fieldNo, table.Buffer.data())) return std::nullopt;
    rtl::TStream* stream = table.Cursor->OpenBLOB(false, fieldNo, bomRead);
    TBytes bytes(static_cast<size_t>(stream->Size()));
    const int64_t got = bytes.empty() ? 0 : stream->Read(bytes.data(), int64_t(bytes.size()));
    table.Cursor->CloseBLOB(fieldNo);
    EXPECT_EQ(int64_t(bytes.size()), got);
    return bytes;
  }
  // Begins an edit of the record in the buffer, as the dataset does.
  static void BeginEdit(TTableCursor& table) {
    table.Cursor->BeginEdit();
    table.OldBuffer = table.Buffer;
    table.Cursor->OldRecordBuffer = table.OldBuffer.data();
  }
  static int32_t Post(TTableCursor& table) {
    table.Cursor->PostRecord(false);
    return table.Cursor->LastResult;
  }
  static uint8_t* StoredBlock(TTableCursor& table, int32_t fieldNo) {
    return BLOBBlockOf(table.Buffer.data(),
                       *table.Table().FieldManager()->FieldDefs().GetFieldDef(fieldNo));
  }

  // Makes the stored record's block of field 1 hold `bytes` (a new block), as a corrupt table
  // stream would leave it; the update releases the block it replaces.
  static void Store(TTableCursor& table, const TBytes& bytes) {
    Find(table, 1);
    BeginEdit(table);
    TNimbraBlockPtr<uint8_t> block = NewBlock(int64_t(bytes.size()));
    std::memcpy(block.get(), bytes.data(), bytes.size());
    const TNimbraFieldDef& field = *table.Table().FieldManager()->FieldDefs().GetFieldDef(1);
    SetBLOBBlockOf(table.Buffer.data(), field, block.release());
    ASSERT_EQ(0, Post(table));
  }

  TNimbraLocalSession Session{"MEMORY"};
  std::string Name;
  std::vector<std::unique_ptr<TTableCursor>> Cursors;
  int64_t StartAllocated = 0;
};

// --- Round trips -------------------------------------------------------------------------------

class LocalBLOBAlgorithmTest : public LocalBLOBTest,
                               public ::testing::WithParamInterface<TBLOBSettings> {};

TEST_P(LocalBLOBAlgorithmTest, ContentsComeBackWholeAndWithSeeksAcrossBlocks) {
  const TBLOBSettings settings = GetParam();
  TTableCursor& table = Create({settings});
  const int32_t bs = settings.BlockSize;
  const std::vector<size_t> sizes = {1, size_t(bs - 1), size_t(bs), size_t(bs + 1),
                                     size_t(3 * bs + 7)};
  for (size_t i = 0; i < sizes.size(); ++i)
    Insert(table, int32_t(i), {{1, TextBytes(sizes[i], i)}});
  const int64_t allocated = MemoryManager().AllocatedSize();
  Insert(table, 99, {{1, {}}});
  EXPECT_EQ(allocated, MemoryManager().AllocatedSize());

  // Read back through a second cursor, so that nothing comes from the writer's buffers.
  TTableCursor& reader = OpenCursor();
  for (size_t i = 0; i < sizes.size(); ++i) {
    Find(reader, int32_t(i));
    const TBytes expected = TextBytes(sizes[i], i);
    EXPECT_EQ(expected, Read(reader, 1)) << "size " << sizes[i];

    // The block holds the stored form behind its 12-byte header, and nothing more.
    auto* stream = static_cast<TNimbraLocalBLOBStream*>(reader.Cursor->OpenBLOB(false, 1, bomRead));
    auto& inner = static_cast<TNimbraMemoryBLOBStream&>(stream->InnerStream());
    EXPECT_EQ(inner.StoredLength() + 12, MemoryManager().GetMemSize(StoredBlock(reader, 1)));
    // Reads that start and end inside different blocks.
    for (int64_t at : {int64_t(0), int64_t(bs - 3), int64_t(2 * bs - 1), int64_t(sizes[i]) - 1}) {
      if (at < 0 || at >= int64_t(sizes[i])) continue;
      TBytes part(7);
      EXPECT_EQ(at, stream->Seek(at, rtl::TSeekOrigin::soBeginning));
      const int64_t got = stream->Read(part.data(), 7);
      const int64_t want = std::min<int64_t>(7, int64_t(sizes[i]) - at);
      ASSERT_EQ(want, got) << "at " << at;
      EXPECT_TRUE(std::equal(part.begin(), part.begin() + want, expected.begin() + at));
    }
    reader.Cursor->CloseBLOB(1);
  }
  // An empty stream stores nothing: the field is null and no block was taken.
  Find(reader, 99);
  EXPECT_TRUE(IsNull(1, reader.Buffer.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, LocalBLOBAlgorithmTest,
    ::testing::Values(TBLOBSettings{caNone, 0, 1000}, TBLOBSettings{caZlib, 1, 1000},
                      TBLOBSettings{caZlib, 9, 1000}, TBLOBSettings{caBZip2, 1, 1000},
                      TBLOBSettings{caBZip2, 9, 1000}, TBLOBSettings{caPPMd, 1, 1000},
                      TBLOBSettings{caPPMd, 5, 1000}, TBLOBSettings{caZlib, 0, 1000}),
    [](const auto& info) { return Describe(info.param); });

TEST_F(LocalBLOBTest, UpdatesReplaceAppendAndClearAndReleaseTheReplacedBlocks) {
  TTableCursor& table = Create({{caZlib, 5, 500}});
  Insert(table, 1, {});
  const int64_t withoutBLOB = MemoryManager().AllocatedSize();

  Find(table, 1);
  BeginEdit(table);
  Write(table, 1, TextBytes(1200, 1));
  ASSERT_EQ(0, Post(table));
  Find(table, 1);
  EXPECT_EQ(TextBytes(1200, 1), Read(table, 1));

  // Write mode replaces the contents.
  BeginEdit(table);
  Write(table, 1, TextBytes(700, 2));
  ASSERT_EQ(0, Post(table));
  Find(table, 1);
  EXPECT_EQ(TextBytes(700, 2), Read(table, 1));

  // Read-write mode keeps them and appends.
  BeginEdit(table);
  rtl::TStream* stream = table.Cursor->OpenBLOB(false, 1, bomReadWrite);
  TBytes tail = TextBytes(900, 3);
  stream->Seek(0, rtl::TSeekOrigin::soEnd);
  ASSERT_EQ(900, stream->Write(tail.data(), 900));
  ASSERT_EQ(0, Post(table));  // the post stores the open stream
  Find(table, 1);
  TBytes expected = TextBytes(700, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(expected, Read(table, 1));

  // Editing another field keeps the BLOB; an unmodified writer changes nothing.
  BeginEdit(table);
  const int32_t newKey = 2;
  table.Cursor->SetFieldData(FieldKey, &newKey, table.Buffer.data());
  table.Cursor->OpenBLOB(false, 1, bomWrite);
  ASSERT_EQ(0, Post(table));
  Find(table, 2);
  EXPECT_EQ(expected, Read(table, 1));

  // An empty stream makes the field null, and every replaced block is gone.
  BeginEdit(table);
  Write(table, 1, {});
  ASSERT_EQ(0, Post(table));
  Find(table, 2);
  EXPECT_EQ(std::nullopt, Read(table, 1));
  EXPECT_EQ(withoutBLOB, MemoryManager().AllocatedSize());
}

TEST_F(LocalBLOBTest, SeveralBLOBFieldsOfOneRecordKeepToThemselves) {
  TTableCursor& table =
      Create({{caPPMd, 1, 4096}, {caBZip2, 3, 2000}, {caNone, 0, 100}, {caZlib, 6, 300}});
  Insert(table, 1, {{1, TextBytes(5000, 1)}, {2, TextBytes(4100, 2)}, {3, TextBytes(250, 3)}});
  Insert(table, 2, {{2, TextBytes(10, 4)}, {4, TextBytes(901, 5)}});

  Find(table, 1);
  EXPECT_EQ(TextBytes(5000, 1), Read(table, 1));
  EXPECT_EQ(TextBytes(4100, 2), Read(table, 2));
  EXPECT_EQ(TextBytes(250, 3), Read(table, 3));
  EXPECT_EQ(std::nullopt, Read(table, 4));

  // Changing one field of the record leaves the others as they were.
  BeginEdit(table);
  Write(table, 2, TextBytes(33, 6));
  Write(table, 4, TextBytes(3000, 7));
  ASSERT_EQ(0, Post(table));
  TTableCursor& reader = OpenCursor();
  Find(reader, 1);
  EXPECT_EQ(TextBytes(5000, 1), Read(reader, 1));
  EXPECT_EQ(TextBytes(33, 6), Read(reader, 2));
  EXPECT_EQ(TextBytes(250, 3), Read(reader, 3));
  EXPECT_EQ(TextBytes(3000, 7), Read(reader, 4));
  Find(reader, 2);
  EXPECT_EQ(std::nullopt, Read(reader, 1));
  EXPECT_EQ(TextBytes(10, 4), Read(reader, 2));
  EXPECT_EQ(TextBytes(901, 5), Read(reader, 4));
}

// --- Stale and copied record buffers -----------------------------------------------------------

// A buffer read before another cursor replaced the BLOB names a released block: the read goes to
// the record as stored; once the record is deleted it is refused (the address sanitizer build
// shows any read of the released block).
TEST_F(LocalBLOBTest, StaleBuffersReadTheStoredRecordNeverAReleasedBlock) {
  TTableCursor& stale = Create({{caNone, 0, 1000}});
  Insert(stale, 1, {{1, TextBytes(2500, 1)}});
  TTableCursor& writer = OpenCursor();
  Find(stale, 1);
  Find(writer, 1);
  BeginEdit(writer);
  Write(writer, 1, TextBytes(2600, 2));
  ASSERT_EQ(0, Post(writer));
  EXPECT_EQ(TextBytes(2600, 2), Read(stale, 1));
  Find(writer, 1);
  ASSERT_EQ(0, writer.Delete());
  EXPECT_EQ(10541, NativeErrorOf([&] { stale.Cursor->OpenBLOB(false, 1, bomReadWrite); }));
  EXPECT_TRUE(stale.Cursor->BLOBStreams.empty());
}

// Inserting a copy of a stored record's buffer gives the copy blocks of its own: deleting the
// original leaves the copy whole, and each block is released once. A copy of a record that is
// gone is refused before anything is read.
TEST_F(LocalBLOBTest, AnInsertedCopyOfAStoredRecordOwnsItsBlocks) {
  TTableCursor& table = Create({{caZlib, 1, 1000}, {caNone, 0, 1000}});
  Insert(table, 1, {{1, TextBytes(3000, 1)}, {2, TextBytes(1500, 2)}});
  const int64_t oneRecord = MemoryManager().AllocatedSize();
  Find(table, 1);
  const int32_t copyKey = 2;
  table.Cursor->SetFieldData(FieldKey, &copyKey, table.Buffer.data());
  table.Cursor->PostRecord(true);
  ASSERT_EQ(0, table.Cursor->LastResult);
  EXPECT_LT(oneRecord, MemoryManager().AllocatedSize());

  Find(table, 1);
  const uint8_t* original = StoredBlock(table, 1);
  ASSERT_EQ(0, table.Delete());
  Find(table, 2);
  EXPECT_NE(original, StoredBlock(table, 1));
  EXPECT_EQ(TextBytes(3000, 1), Read(table, 1));
  EXPECT_EQ(TextBytes(1500, 2), Read(table, 2));

  // A copy read before another cursor deleted its record.
  TTableCursor& other = OpenCursor();
  Find(other, 2);
  ASSERT_EQ(0, other.Delete());
  const int32_t lateKey = 3;
  table.Cursor->SetFieldData(FieldKey, &lateKey, table.Buffer.data());
  EXPECT_EQ(10542, NativeErrorOf([&] { table.Cursor->PostRecord(true); }));
  table.Cursor->CancelRecord(true);
  table.Cursor->First();
  EXPECT_EQ(grrAfterLast, table.Read(grmNext));
}

// --- Memory -------------------------------------------------------------------------------------

TEST_F(LocalBLOBTest, DeletingRecordsAndEmptyingTheTableReleaseEveryBlock) {
  TTableCursor& table = Create({{caZlib, 1, 1000}, {caPPMd, 1, 2000}});
  const int64_t empty = MemoryManager().AllocatedSize();
  Insert(table, 0, {});
  const int64_t oneRecord = MemoryManager().AllocatedSize();
  for (int32_t id = 1; id <= 20; ++id)
    Insert(table, id, {{1, TextBytes(size_t(id) * 150, id)}, {2, TextBytes(3000, id)}});
  EXPECT_LT(oneRecord, MemoryManager().AllocatedSize());

  for (int32_t id = 1; id <= 10; ++id) {
    Find(table, id);
    ASSERT_EQ(0, table.Delete());
  }
  Find(table, 15);
  EXPECT_EQ(TextBytes(15 * 150, 15), Read(table, 1));
  for (int32_t id = 11; id <= 20; ++id) {
    Find(table, id);
    ASSERT_EQ(0, table.Delete());
  }
  EXPECT_EQ(oneRecord, MemoryManager().AllocatedSize());

  for (int32_t id = 1; id <= 20; ++id) Insert(table, id, {{1, TextBytes(size_t(id) * 150, id)}});
  table.Cursor->EmptyTable();  // closes the cursor first
  EXPECT_EQ(empty, MemoryManager().AllocatedSize());
  EXPECT_EQ(0, OpenCursor().Cursor->GetRecordCount());
}

TEST_F(LocalBLOBTest, CancellingOrClosingLosesNothingPostedAndKeepsNothingElse) {
  TTableCursor& table = Create({{caBZip2, 1, 1000}});
  Insert(table, 1, {{1, TextBytes(2500, 1)}});
  const int64_t posted = MemoryManager().AllocatedSize();

  // An insert cancelled with its BLOB written and another still open.
  table.Cursor->InitRecord(table.Buffer.data(), true);
  Write(table, 1, TextBytes(1800, 2));
  rtl::TStream* open = table.Cursor->OpenBLOB(false, 1, bomReadWrite);
  open->Write("more", 4);
  table.Cursor->CancelRecord(true);
  EXPECT_TRUE(table.Cursor->BLOBStreams.empty());
  EXPECT_EQ(posted, MemoryManager().AllocatedSize());

  // An edit that wrote the BLOB twice, cancelled.
  Find(table, 1);
  BeginEdit(table);
  Write(table, 1, TextBytes(900, 3));
  Write(table, 1, TextBytes(1900, 4));
  table.Cursor->CancelRecord(false);
  EXPECT_EQ(posted, MemoryManager().AllocatedSize());
  Find(table, 1);
  EXPECT_EQ(TextBytes(2500, 1), Read(table, 1));

  // A cursor closed in the middle of an edit, with a stored and an open writer; the dataset
  // stream on top is told.
  BeginEdit(table);
  Write(table, 1, TextBytes(10, 5));
  auto* writer = static_cast<TNimbraLocalBLOBStream*>(table.Cursor->OpenBLOB(false, 1, bomWrite));
  bool told = false;
  writer->AttachDataSetStream(nullptr, [&] { told = true; });
  writer->Write("x", 1);
  table.Cursor->Close();
  EXPECT_TRUE(told);
  EXPECT_EQ(posted, MemoryManager().AllocatedSize());
  TTableCursor& reader = OpenCursor();
  Find(reader, 1);
  EXPECT_EQ(TextBytes(2500, 1), Read(reader, 1));
}

// --- Failures -----------------------------------------------------------------------------------

TEST_F(LocalBLOBTest, AFailedWriteOrPostLeavesTheStoredBLOBAsItWas) {
  TTableCursor& table = Create({{caZlib, 1, 4096}});
  Insert(table, 1, {{1, TextBytes(5000, 1)}});
  const int64_t posted = MemoryManager().AllocatedSize();

  // Out of memory half-way through a write: the stream is not stored, the post goes through with
  // the field as it was.
  Find(table, 1);
  BeginEdit(table);
  rtl::TStream* stream = table.Cursor->OpenBLOB(false, 1, bomWrite);
  const TBytes big = TextBytes(200000, 2);
  MemoryManager().SetMemoryLimit(MemoryManager().AllocatedSize() + 30000);
  const std::set<int32_t> refusals = {30004, 30014, 30015};  // the memory manager's
  EXPECT_TRUE(
      refusals.count(NativeErrorOf([&] { stream->Write(big.data(), int64_t(big.size())); })));
  MemoryManager().SetMemoryLimit(0);
  ASSERT_EQ(0, Post(table));
  Find(table, 1);
  EXPECT_EQ(TextBytes(5000, 1), Read(table, 1));
  EXPECT_EQ(posted, MemoryManager().AllocatedSize());

  // A post refused because another cursor changed the record: that cursor's BLOB stays, and the
  // refused edit's block goes with the cancel.
  TTableCursor& other = OpenCursor();
  Find(other, 1);
  Find(table, 1);
  BeginEdit(other);
  Write(other, 1, TextBytes(3000, 3));
  ASSERT_EQ(0, Post(other));
  BeginEdit(table);
  Write(table, 1, TextBytes(4000, 4));
  EXPECT_EQ(-4, Post(table));
  table.Cursor->CancelRecord(false);
  Find(table, 1);
  EXPECT_EQ(TextBytes(3000, 3), Read(table, 1));

  // A mode the algorithm refuses fails the write; the record keeps its BLOB.
  TTableCursor& refusing = NewCursor();
  refusing.Cursor->TableName = Name + "_bzip2_0";
  {
    TNimbraFieldDefs fields;
    TNimbraFieldDef* key = fields.AddFieldDef();
    key->Name = "ID";
    key->SetDataType(aftInteger, 0);
    TNimbraFieldDef* blob = fields.AddFieldDef();
    blob->Name = "B1";
    blob->SetDataType(aftBlob, 0);
    blob->BLOBCompressionAlgorithm = caBZip2;
    blob->BLOBCompressionMode = 0;
    refusing.Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs());
  }
  refusing.Open();
  refusing.Cursor->InitRecord(refusing.Buffer.data(), true);
  rtl::TStream* bz = refusing.Cursor->OpenBLOB(false, 1, bomWrite);
  EXPECT_EQ(10085, NativeErrorOf([&] { bz->Write("abc", 3); }));
  refusing.Cursor->PostRecord(true);
  EXPECT_EQ(0, refusing.Cursor->LastResult);
  refusing.Cursor->First();
  ASSERT_EQ(grrRecordRead, refusing.Read(grmNext));
  EXPECT_TRUE(IsNull(1, refusing.Buffer.data()));
  refusing.Cursor->DeleteTable();
}

TEST_F(LocalBLOBTest, StreamModesAndFieldChecks) {
  TTableCursor& table = Create({{caZlib, 1, 100}, {caNone, 0, 100}});
  Insert(table, 1, {{1, TextBytes(250, 1)}});
  Find(table, 1);

  rtl::TStream* reader = table.Cursor->OpenBLOB(false, 1, bomRead);
  EXPECT_EQ(10115, NativeErrorOf([&] { reader->Write("x", 1); }));
  EXPECT_EQ(10116, NativeErrorOf([&] { reader->SetSize(3); }));
  EXPECT_EQ(120, reader->Seek(-130, rtl::TSeekOrigin::soEnd));
  uint8_t byte = 0;
  EXPECT_EQ(1, reader->Read(&byte, 1));
  EXPECT_EQ(TextBytes(250, 1)[120], byte);
  // Two readers of one field are fine; two writers are not.
  table.Cursor->OpenBLOB(false, 1, bomRead);
  BeginEdit(table);
  rtl::TStream* writer = table.Cursor->OpenBLOB(false, 1, bomReadWrite);
  EXPECT_EQ(250, writer->Size());
  EXPECT_EQ(10115, NativeErrorOf([&] { table.Cursor->OpenBLOB(false, 1, bomWrite); }));
  writer->SetSize(100);
  table.Cursor->CloseBLOB(1);
  EXPECT_TRUE(table.Cursor->BLOBStreams.empty());
  ASSERT_EQ(0, Post(table));
  Find(table, 1);
  const TBytes whole = TextBytes(250, 1);
  EXPECT_EQ(TBytes(whole.begin(), whole.begin() + 100), Read(table, 1));

  // Only the BLOB fields of the table have streams.
  EXPECT_EQ(10110, NativeErrorOf([&] { table.Cursor->OpenBLOB(false, 3, bomRead); }));
  EXPECT_EQ(10110, NativeErrorOf([&] { table.Cursor->OpenBLOB(false, FieldKey, bomRead); }));
  EXPECT_EQ(10118, NativeErrorOf([&] { table.Cursor->CloseBLOB(-1); }));
}

TEST_F(LocalBLOBTest, RawBytesBeyondTheDeclaredSizeStayOutOfTheBLOB) {
  TTableCursor& table = Create({{caNone, 0, 100}});
  Insert(table, 1, {{1, TextBytes(300, 1)}});
  Find(table, 1);
  const uint8_t* stored = StoredBlock(table, 1);
  TBytes longer(stored, stored + MemoryManager().GetMemSize(stored));
  longer.resize(longer.size() + 50, 0xEE);
  Store(table, longer);

  Find(table, 1);
  EXPECT_EQ(TextBytes(300, 1), Read(table, 1));
  BeginEdit(table);
  rtl::TStream* stream = table.Cursor->OpenBLOB(false, 1, bomReadWrite);
  stream->Seek(0, rtl::TSeekOrigin::soEnd);
  ASSERT_EQ(4, stream->Write("tail", 4));
  ASSERT_EQ(0, Post(table));
  Find(table, 1);
  TBytes expected = TextBytes(300, 1);
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(expected, Read(table, 1));
}

// --- Corrupt blocks -----------------------------------------------------------------------------

// One way of damaging a stored BLOB block (header at 0, stored form from 12, first block header
// at 12, its compressed bytes from 32), and the code that reading it must raise.
struct TCorruption {
  const char* Name;
  std::function<void(TBytes&)> Damage;
  int32_t Code;
};

class LocalBLOBCorruptTest : public LocalBLOBTest,
                             public ::testing::WithParamInterface<TBLOBSettings> {};

TEST_P(LocalBLOBCorruptTest, ACorruptBlockRaisesItsCodeAndLeavesTheRecordWhole) {
  const TBLOBSettings settings = GetParam();
  TTableCursor& table = Create({settings, {caZlib, 1, 1000}});
  const TBytes contents = TextBytes(3 * 1000 + 7, 1);
  const TBytes other = TextBytes(1500, 2);
  Insert(table, 1, {{1, contents}, {2, other}});
  Find(table, 1);
  const uint8_t* stored = StoredBlock(table, 1);
  const TBytes pristine(stored, stored + MemoryManager().GetMemSize(stored));

  auto setHeader = [](uint32_t count, int64_t size) {
    return [=](TBytes& b) {
      TNimbraMemoryBLOBHeader header{count, size};
      header.EncodeTo(b.data());
    };
  };
  const bool raw = settings.Algorithm == caNone;
  std::vector<TCorruption> cases = {
      {"block shorter than its header", [](TBytes& b) { b.resize(5); }, 10082},
      {"header cut off the stored form", [](TBytes& b) { b.resize(b.size() - 5); },
       raw ? 10081 : 10082},
      {"huge size", setHeader(4, int64_t(1) << 60), raw ? 10081 : 10084},
      {"negative size", setHeader(4, -5), 10084},
  };
  if (!raw) {
    cases.push_back({"block count off by one", setHeader(5, 3007), 10084});
    cases.push_back(
        {"huge size and count", setHeader(0xFFFFFFFFu, int64_t(0xFFFFFFFFu) * 1000), 10082});
    cases.push_back({"size one more", setHeader(4, 3008), 10088});
    cases.push_back({"block's own size wrong",
                     [](TBytes& b) { EncodeFixed32(b.data() + 12 + 4, 999); }, 10088});
    cases.push_back(
        {"block length wrong",
         [](TBytes& b) { EncodeFixed64(b.data() + 12 + 12, DecodeFixed64(b.data() + 24) + 1); },
         10083});
    cases.push_back({"checksum wrong", [](TBytes& b) { b[12 + 8] ^= 0x01; }, 10089});
    // The next block's header is then looked for inside the first block's bytes.
    cases.push_back({"zero compressed size",
                     [](TBytes& b) {
                       EncodeFixed32(b.data() + 12, 0);
                       EncodeFixed64(b.data() + 24, 20);
                     },
                     10083});
  }
  if (settings.Algorithm == caPPMd)
    cases.push_back({"wrong info word", [](TBytes& b) { b[32 + 1] ^= 0x80; }, 10087});

  // A bit flipped anywhere in the stored form gives one of the codes of a corrupt header or block,
  // never wrong data.
  const std::set<int32_t> decodeCodes = {10082, 10083, 10087, 10088, 10089};
  for (const TCorruption& corruption : cases) {
    SCOPED_TRACE(corruption.Name);
    TBytes damaged = pristine;
    corruption.Damage(damaged);
    Store(table, damaged);
    Find(table, 1);
    // Nothing is allocated from a declared size before it is checked.
    MemoryManager().SetMemoryLimit(MemoryManager().AllocatedSize() + (8 << 20));
    const int32_t code = NativeErrorOf([&] { Read(table, 1); });
    MemoryManager().SetMemoryLimit(0);
    EXPECT_EQ(corruption.Code, code);
    table.Cursor->CloseAllBLOBs(false);
    int32_t key = 0;
    table.Cursor->GetFieldData(FieldKey, &key, table.Buffer.data());
    EXPECT_EQ(1, key);
    EXPECT_EQ(other, Read(table, 2));
  }
  if (!raw) {
    for (size_t at = 32; at < pristine.size(); at += 97) {
      TBytes damaged = pristine;
      damaged[at] ^= 0x10;
      Store(table, damaged);
      Find(table, 1);
      std::optional<TBytes> got;
      const int32_t code = NativeErrorOf([&] { got = Read(table, 1); });
      table.Cursor->CloseAllBLOBs(false);
      if (code == 0)
        EXPECT_EQ(contents, got) << "flipped byte " << at;  // a bit the format does not use
      else
        EXPECT_TRUE(decodeCodes.count(code)) << "flipped byte " << at << " gave " << code;
    }
  }
  Store(table, pristine);
  Find(table, 1);
  EXPECT_EQ(contents, Read(table, 1));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, LocalBLOBCorruptTest,
                         ::testing::Values(TBLOBSettings{caNone, 0, 1000},
                                           TBLOBSettings{caZlib, 6, 1000},
                                           TBLOBSettings{caBZip2, 1, 1000},
                                           TBLOBSettings{caPPMd, 1, 1000}),
                         [](const auto& info) { return Describe(info.param); });

}  // namespace
}  // namespace nimbra
