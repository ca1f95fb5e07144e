// What a table stream promises: a table saved and loaded back through a local cursor holds the
// same definitions, records, sequences and indexes, whatever body compression was chosen and
// whatever slots the saved table had freed; the stream can sit inside another stream; and a
// corrupt, truncated or forged stream is refused with a native code and leaves the table that was
// to receive it exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/storage/NimbraMemEngine.h"
#include "engine/storage/NimbraTableStream.h"
#include "engine/streams/NimbraCompression.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/local/LocalTestSupport.h"
#include "tests/support/BytesStream.h"

namespace nimbra {
namespace {

using THeader = TNimbraTableStreamHeader;

std::string TextOf(int32_t n) {
  return "S" + std::to_string(100000 + n);
}

class TableStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.SetConnected(true);
    Name = std::string("TS_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : Name)
      if (c == '/') c = '_';
  }
  void TearDown() override {
    Table.reset();
    for (const std::string& name : {Name, Name + "_2"}) {
      TTableCursor dropper(Session, name);
      if (Session.TableExists(name)) dropper.Cursor->DeleteTable();
    }
  }

  // Creates the benchmark table, fills it with `count` records and deletes every third one from
  // the middle third when `withHoles`, so that the saved slots are not consecutive.
  void MakeTable(int32_t count, bool withHoles, bool withIndexes = true) {
    Table = std::make_unique<TTableCursor>(Session, Name);
    Table->Create(withIndexes);
    Table->Open();
    for (int32_t i = 0; i < count; ++i) {
      TModelRow row = Table->Insert(TextOf((i * 7919) % (count / 2 + 1)), (i * 31) % 1000);
      Model[row.ID] = row;
    }
    if (!withHoles) return;
    for (int32_t id = count / 3; id < 2 * count / 3; id += 3) {
      Table->Cursor->SetIndexName("");
      Table->Cursor->SetRecNo(Table->Cursor->GetRecordCount() / 2);
      ASSERT_EQ(grrRecordRead, Table->Read(grmCurrent));
      Model.erase(Table->Row().ID);
      ASSERT_EQ(0, Table->Delete());
    }
  }

  void Save(rtl::TStream& stream, TNimbraCompressionAlgorithm algorithm = caNone,
            int32_t blockSize = 0, uint8_t mode = 1) {
    Table->Cursor->Close();
    Table->Cursor->SaveTableToStream(stream, CodeValue(algorithm), blockSize, mode);
  }
  void Load(rtl::TStream& stream) {
    Table->Cursor->Close();
    Table->Cursor->LoadTableFromStream(stream);
    Table->Open();
  }
  // A load gives the records consecutive slots in their physical order.
  void RenumberModel() {
    std::vector<TModelRow> rows = ModelOrder(Model, -1);
    for (size_t i = 0; i < rows.size(); ++i)
      Model[rows[i].ID].RecordID = TNimbraRecordID{static_cast<uint32_t>(i), 0};
  }
  std::vector<uint8_t> Saved(TNimbraCompressionAlgorithm algorithm = caNone) {
    rtl::TBytesStream stream;
    Save(stream, algorithm);
    Table->Open();
    return stream.Bytes();
  }

  TNimbraLocalSession Session{"MEMORY"};
  std::string Name;
  std::unique_ptr<TTableCursor> Table;
  TRecordModel Model;
};

class TableStreamAlgorithmTest : public TableStreamTest,
                                 public ::testing::WithParamInterface<TNimbraCompressionAlgorithm> {
};

TEST_P(TableStreamAlgorithmTest, TableWithHolesRoundTripsWithIndexesAndSequence) {
  MakeTable(3000, true);
  const int32_t lastID = Model.rbegin()->first;
  rtl::TBytesStream stream;
  Save(stream, GetParam(), 4096, 6);
  // The table is replaced by what the stream holds, not merged with it.
  Table->Open();
  Table->Insert("extra", 1);
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  Load(stream);
  RenumberModel();
  ExpectTableMatches(*Table, Model);
  // The auto-increment sequence goes on after the last value drawn before the save.
  TModelRow row = Table->Insert("new", 5);
  EXPECT_EQ(lastID + 1, row.ID);
}

INSTANTIATE_TEST_SUITE_P(EachBodyAlgorithm, TableStreamAlgorithmTest,
                         ::testing::Values(caNone, caZlib, caBZip2, caPPMd),
                         [](const auto& info) { return std::to_string(CodeValue(info.param)); });

TEST_F(TableStreamTest, EmptyTableRoundTripsWithItsDefinitions) {
  MakeTable(0, false);
  rtl::TBytesStream stream;
  Save(stream, caZlib);
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  Load(stream);
  EXPECT_EQ(0, Table->Cursor->GetRecordCount());
  EXPECT_EQ(3, Table->Cursor->GetIndexDefs().GetCount());
  EXPECT_EQ(3, Table->Cursor->FieldDefs->GetCount());
  TModelRow row = Table->Insert("first", 1);
  Model[row.ID] = row;
  ExpectTableMatches(*Table, Model);
}

TEST_F(TableStreamTest, HeaderCarriesSignatureVersionCountNameAndBodySizes) {
  MakeTable(10, false);
  const std::vector<uint8_t> bytes = Saved(caNone);
  ASSERT_GT(bytes.size(), size_t{THeader::FixedLength});
  EXPECT_EQ(0, std::memcmp(bytes.data(), "NMBR", 4));
  EXPECT_EQ(1.01, DecodeFixed<double>(bytes.data() + THeader::VersionOffset));
  EXPECT_EQ(10u, DecodeFixed64(bytes.data() + THeader::RecordCountOffset));
  const uint8_t nameLength = bytes[THeader::NameLengthOffset];
  EXPECT_EQ(Name, std::string(bytes.begin() + THeader::FixedLength,
                              bytes.begin() + THeader::FixedLength + nameLength));
  // Without compression the body is its uncompressed bytes, right after the counter.
  const int64_t bodySize = DecodeFixed<int64_t>(bytes.data() + THeader::BodySizeOffset);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), THeader::FixedLength + nameLength + 8 + bodySize);
  EXPECT_EQ(1, bytes[THeader::BodyModeOffset]) << "mode 1 as given";
}

TEST_F(TableStreamTest, EveryFieldTypeAndNullValueRoundTripsByteForByte) {
  Table = std::make_unique<TTableCursor>(Session, Name);
  TNimbraFieldDefs fields;
  for (uint8_t type = CodeValue(aftChar); type <= CodeValue(aftWideMemo); ++type) {
    TNimbraFieldDef* field = fields.AddFieldDef();
    field->Name = "F" + std::to_string(type);
    const auto fieldType = static_cast<TNimbraFieldType>(type);
    const bool sized = fieldType == aftChar || fieldType == aftString || fieldType == aftWideChar ||
                       fieldType == aftWideString || fieldType == aftBytes ||
                       fieldType == aftVarBytes;
    field->SetDataType(fieldType, sized ? 12 : 0);
  }
  Table->Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs());
  Table->Open();
  TNimbraLocalCursor& cursor = *Table->Cursor;
  for (int32_t r = 0; r < 20; ++r) {
    cursor.InitRecord(Table->Buffer.data(), true);
    for (int32_t f = 0; f < cursor.FieldDefs->GetCount(); ++f) {
      const TNimbraFieldDef& field = *cursor.FieldDefs->GetFieldDef(f);
      if (IsBLOBDataType(field.DataType) || IsAutoIncFieldType(field.FieldType)) continue;
      if ((r + f) % 4 == 0) continue;  // left null
      std::vector<uint8_t> value(static_cast<size_t>(field.MemoryDataSize), 0);
      for (size_t b = 0; b + 2 < value.size(); ++b)  // room for a wide terminator
        value[b] = static_cast<uint8_t>('a' + (r * 7 + f + static_cast<int32_t>(b)) % 26);
      if (field.FieldType == aftBoolean) value[0] = 1;
      cursor.SetFieldData(f, value.data(), Table->Buffer.data());
    }
    cursor.PostRecord(true);
    ASSERT_EQ(0, cursor.LastResult);
  }
  auto records = [&] {
    std::vector<std::vector<uint8_t>> all;
    cursor.First();
    while (Table->Read(grmNext) == grrRecordRead)
      all.emplace_back(Table->Buffer.begin(), Table->Buffer.begin() + cursor.RecordDataSize);
    return all;
  };
  const std::vector<std::vector<uint8_t>> before = records();
  ASSERT_EQ(20u, before.size());
  rtl::TBytesStream stream;
  Save(stream, caZlib);
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  Load(stream);
  EXPECT_EQ(before, records());
  for (int32_t f = 0; f < cursor.FieldDefs->GetCount(); ++f) {
    EXPECT_EQ(fields.GetFieldDef(f)->Name, cursor.FieldDefs->GetFieldDef(f)->Name);
    EXPECT_EQ(fields.GetFieldDef(f)->DataType, cursor.FieldDefs->GetFieldDef(f)->DataType);
  }
}

// A table "ID" integer and one BLOB field per compression algorithm; the value of field b of
// record n is null when `BLOBIsNull` (n, b), so that some records hold a null first field and a
// value in the next.
class TableStreamBLOBTest : public TableStreamTest,
                            public ::testing::WithParamInterface<TNimbraCompressionAlgorithm> {
 protected:
  static constexpr TNimbraCompressionAlgorithm Algorithms[] = {caNone, caZlib, caBZip2, caPPMd};
  static constexpr int32_t BLOBCount = 4;
  static bool BLOBIsNull(int32_t n, int32_t b) { return (n + b) % 3 == 0; }

  void MakeBLOBTable(int32_t count) {
    TNimbraFieldDefs fields;
    TNimbraFieldDef* id = fields.AddFieldDef();
    id->Name = "ID";
    id->SetDataType(aftInteger, 0);
    for (int32_t b = 0; b < BLOBCount; ++b) {
      TNimbraFieldDef* field = fields.AddFieldDef();
      field->Name = "B" + std::to_string(b);
      field->SetDataType(b == 2 ? aftMemo : aftBlob, 0);
      field->BLOBCompressionAlgorithm = Algorithms[b];
      field->BLOBCompressionMode = 5;
      field->BLOBBlockSize = 1024;
    }
    Table = std::make_unique<TTableCursor>(Session, Name);
    Table->Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs());
    Table->Open();
    TNimbraLocalCursor& cursor = *Table->Cursor;
    for (int32_t n = 0; n < count; ++n) {
      cursor.InitRecord(Table->Buffer.data(), true);
      cursor.SetFieldData(0, &n, Table->Buffer.data());
      for (int32_t b = 0; b < BLOBCount; ++b) {
        if (BLOBIsNull(n, b)) continue;
        const std::vector<uint8_t> bytes = BLOBContent(n * BLOBCount + b, 3000);
        rtl::TStream* stream = cursor.OpenBLOB(false, b + 1, bomWrite);
        stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        cursor.CloseBLOB(b + 1);
      }
      cursor.PostRecord(true);
      ASSERT_EQ(0, cursor.LastResult);
    }
  }
  // Every record of the open table holds the values it was made with.
  void ExpectBLOBs(int32_t count) {
    TNimbraLocalCursor& cursor = *Table->Cursor;
    uint8_t* buffer = Table->Buffer.data();
    cursor.First();
    int32_t n = 0;
    for (; Table->Read(grmNext) == grrRecordRead; ++n) {
      int32_t id = -1;
      cursor.GetFieldData(0, &id, buffer);
      ASSERT_EQ(n, id);
      for (int32_t b = 0; b < BLOBCount; ++b) {
        ASSERT_EQ(BLOBIsNull(n, b), IsNull(b + 1, buffer)) << n << " " << b;
        if (BLOBIsNull(n, b)) continue;
        rtl::TStream* stream = cursor.OpenBLOB(false, b + 1, bomRead);
        std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
        stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        cursor.CloseBLOB(b + 1);
        ASSERT_EQ(BLOBContent(n * BLOBCount + b, 3000), bytes) << n << " " << b;
      }
    }
    EXPECT_EQ(count, n);
  }
};

TEST_P(TableStreamBLOBTest, BLOBsOfEveryAlgorithmRoundTripAndGoBackWithTheTable) {
  const int64_t allocated = MemoryManager().AllocatedSize();
  MakeBLOBTable(40);
  rtl::TBytesStream stream;
  Save(stream, GetParam(), 2048, 3);
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  Load(stream);
  ExpectBLOBs(40);
  // The loaded table is saved as the same bytes: positions, descriptors and values agree.
  rtl::TBytesStream again;
  Save(again, GetParam(), 2048, 3);
  EXPECT_EQ(stream.Bytes(), again.Bytes());
  Table->Cursor->DeleteTable();
  Table.reset();
  EXPECT_EQ(allocated, MemoryManager().AllocatedSize()) << "every BLOB block went with the table";
}

INSTANTIATE_TEST_SUITE_P(EachBodyAlgorithm, TableStreamBLOBTest,
                         ::testing::Values(caNone, caZlib, caBZip2, caPPMd),
                         [](const auto& info) { return std::to_string(CodeValue(info.param)); });

TEST_F(TableStreamBLOBTest, BLOBPositionsFollowTheRecordAndForgedOnesAreRefused) {
  MakeBLOBTable(2);
  const std::vector<uint8_t> good = Saved(caNone);
  // Record 0 has B0 null and B1 set: B1's descriptor lies right after the record buffer, which
  // is where B1's 8 bytes point (positions count from the body's start).
  const int64_t bodyStart = THeader::FixedLength + static_cast<int64_t>(Name.size()) + 8;
  const TNimbraFieldDefs& fields = Table->Table().FieldManager()->FieldDefs();
  const int64_t recordSize = fields.RecordSize();
  const int64_t bodySize = DecodeFixed<int64_t>(good.data() + THeader::BodySizeOffset);
  // The first record starts where the B1 value of record 0 points, less the record size: find it
  // by its position field.
  int64_t recordAt = -1;
  for (int64_t at = bodyStart; at + recordSize <= bodyStart + bodySize; ++at) {
    const uint8_t* record = good.data() + at;
    int32_t id = -1;
    std::memcpy(&id, record + fields.GetFieldDef(0)->MemoryOffset, 4);
    if (id != 0 || !IsNull(1, record) || IsNull(2, record)) continue;
    if (static_cast<int64_t>(DecodeFixed64(record + fields.GetFieldDef(2)->MemoryOffset)) ==
        at - bodyStart + recordSize) {
      recordAt = at;
      break;
    }
  }
  ASSERT_GE(recordAt, 0) << "record 0 with B1 pointing right after it";
  std::vector<uint8_t> forged = good;
  EncodeFixed64(forged.data() + recordAt + fields.GetFieldDef(2)->MemoryOffset, 0);
  rtl::TBytesStream stream(forged.data(), forged.size());
  Table->Cursor->Close();
  EXPECT_EQ(10202, NativeErrorOf([&] { Table->Cursor->LoadTableFromStream(stream); }));
  Table->Open();
  ExpectBLOBs(2);
}

TEST_F(TableStreamBLOBTest, ANullBLOBFieldIsSavedWithoutTheAddressItsBufferStillHeld) {
  MakeBLOBTable(1);
  // A second record posted from the first one's buffer with B1 made null: the field's address
  // bytes in the buffer still hold the block of record 0's B1.
  TNimbraLocalCursor& cursor = *Table->Cursor;
  const TNimbraFieldDef& b1 = *Table->Table().FieldManager()->FieldDefs().GetFieldDef(2);
  uint8_t address[8];
  std::memcpy(address, Table->Buffer.data() + b1.MemoryOffset, sizeof address);
  ASSERT_NE(0u, DecodeFixed64(address));
  const int32_t id = 1;
  cursor.SetFieldData(0, &id, Table->Buffer.data());
  cursor.SetFieldData(2, nullptr, Table->Buffer.data());
  ASSERT_TRUE(IsNull(2, Table->Buffer.data()));
  cursor.PostRecord(true);
  ASSERT_EQ(0, cursor.LastResult);
  const std::vector<uint8_t> saved = Saved(caNone);
  EXPECT_EQ(saved.end(), std::search(saved.begin(), saved.end(), address, address + 8))
      << "the saved table carries a block address of this process";
  rtl::TBytesStream stream(saved.data(), saved.size());
  Table->Cursor->Close();
  Table->Cursor->LoadTableFromStream(stream);
  Table->Open();
  EXPECT_EQ(saved, Saved(caNone));
}

TEST_F(TableStreamTest, StreamsSitInsideAnotherStreamOneAfterAnother) {
  MakeTable(200, true);
  const TRecordModel first = Model;
  rtl::TBytesStream stream;
  const uint8_t prefix[5] = {1, 2, 3, 4, 5};
  stream.Write(prefix, 5);
  Save(stream, caZlib);
  EXPECT_EQ(stream.Size(), stream.Position()) << "saving ends behind the table stream";
  // A second table, then trailing bytes.
  Table->Open();
  Table->Insert("second table", 9);
  Save(stream, caBZip2);
  const uint8_t suffix[3] = {7, 8, 9};
  stream.Write(suffix, 3);

  stream.Seek(5, rtl::TSeekOrigin::soBeginning);
  Load(stream);
  Model = first;
  RenumberModel();
  ExpectTableMatches(*Table, Model);
  Load(stream);
  EXPECT_EQ(static_cast<int64_t>(first.size()) + 1, Table->Cursor->GetRecordCount());
  uint8_t rest[3] = {};
  ASSERT_EQ(3, stream.Read(rest, 3)) << "loading ends behind the table stream";
  EXPECT_EQ(0, std::memcmp(rest, suffix, 3));
}

TEST_F(TableStreamTest, StreamOfAnotherTableLoadsUnderTheReceivingTablesName) {
  MakeTable(40, false);
  const TRecordModel source = Model;
  rtl::TBytesStream stream;
  Save(stream, caZlib);
  Table->Open();
  TTableCursor other(Session, Name + "_2");
  other.Create(false);
  other.Open();
  other.Insert("replaced", 1);
  other.Cursor->Close();
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  other.Cursor->LoadTableFromStream(stream);
  EXPECT_EQ(Name + "_2", other.Cursor->TableName);
  // Each name names one table: the saved one and the one that received its stream.
  std::vector<std::string> names;
  Session.GetTableNames(names);
  for (const std::string& name : {Name, Name + "_2"})
    EXPECT_EQ(1, std::count_if(names.begin(), names.end(),
                               [&](const std::string& n) {
                                 return rtl::AnsiUpperCase(n) == rtl::AnsiUpperCase(name);
                               }))
        << name;
  other.Open();
  ExpectTableMatches(other, source);
  ExpectTableMatches(*Table, source);
}

class TableStreamKeptIndexTest : public TableStreamTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(TableStreamKeptIndexTest, StoredIndexesAreKeptWhenTheyHoldTheRecords) {
  // Edits move keys between pages, so that the trees differ from trees built anew from the
  // records: a table that saves to the same bytes after loading kept its stored pages. A table
  // with freed slots is saved with its index entries naming the slots the records get on
  // loading.
  MakeTable(600, GetParam());
  for (int32_t recNo = 1; recNo <= static_cast<int32_t>(Model.size()); recNo += 7) {
    Table->Cursor->SetIndexName("");
    Table->Cursor->SetRecNo(recNo);
    ASSERT_EQ(grrRecordRead, Table->Read(grmCurrent));
    const TModelRow row = Table->Row();
    ASSERT_EQ(0, Table->Edit(TextOf(recNo * 13 % 600), row.Number + 500));
    Model[row.ID].Text = TextOf(recNo * 13 % 600);
    Model[row.ID].Number = row.Number + 500;
  }
  const std::vector<uint8_t> saved = Saved(caNone);
  rtl::TBytesStream stream(saved.data(), saved.size());
  Load(stream);
  RenumberModel();
  ExpectTableMatches(*Table, Model);
  EXPECT_EQ(saved, Saved(caNone));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutFreedSlots, TableStreamKeptIndexTest,
                         ::testing::Values(false, true));

TEST_F(TableStreamTest, ATableOfSeveralRecordChunksAndIndexPieces) {
  // Records across several storage chunks and index pages across several of the reader's pieces:
  // both are read straight into place, a piece and a chunk at a time.
  MakeTable(20000, true);
  const std::vector<uint8_t> saved = Saved(caNone);
  rtl::TBytesStream stream(saved.data(), saved.size());
  Load(stream);
  RenumberModel();
  ExpectTableMatches(*Table, Model);
  // Loaded again from what it saved, the table saves the same bytes.
  const std::vector<uint8_t> again = Saved(caNone);
  rtl::TBytesStream second(again.data(), again.size());
  Load(second);
  EXPECT_EQ(again, Saved(caNone));
  ExpectTableMatches(*Table, Model);
}

// The offsets in `bytes` of leaf page images whose keys are `keyLength` bytes long: those of the
// index on "FInteger" (null byte and 4 bytes) or on "FString" (null byte and 101 bytes), found by
// their header.
std::vector<size_t> LeafPages(const std::vector<uint8_t>& bytes, uint16_t keyLength) {
  const int32_t perPage = (4096 - 18) / (keyLength + NimbraRecordIDSize);
  std::vector<size_t> pages;
  for (size_t at = 0; at + 4096 <= bytes.size(); ++at) {
    const uint8_t* page = bytes.data() + at;
    const uint16_t entries = DecodeFixed<uint16_t>(page + 14);
    if (page[0] <= 1 && page[1] == 1 && page[11] == 0 &&
        DecodeFixed<uint16_t>(page + 12) == keyLength && entries >= 2 && entries <= perPage &&
        page[16] == 0 && page[17] == 0 && page[18] == 0)
      pages.push_back(at);
  }
  return pages;
}

// Each forgery changes the first two entries of a leaf of the "FInteger" or the "FString" index.
// Stored indexes are kept only when they still hold every record under the key its record gives;
// whether they were kept shows in the table saved again after the load: kept pages are saved as
// they were read.
TEST_F(TableStreamTest, StoredIndexesThatDoNotMatchTheRecordsAreRebuilt) {
  MakeTable(500, false);
  const std::vector<uint8_t> good = Saved(caNone);
  constexpr uint16_t IntegerKey = 5, StringKey = 102;
  const std::vector<size_t> integerLeaves = LeafPages(good, IntegerKey);
  const std::vector<size_t> stringLeaves = LeafPages(good, StringKey);
  ASSERT_FALSE(integerLeaves.empty());
  ASSERT_FALSE(stringLeaves.empty());
  // The "FString" leaf whose first two entries have equal keys (the table's texts repeat).
  size_t equalPair = 0;
  for (size_t leaf : stringLeaves)
    if (std::memcmp(&good[leaf + 18], &good[leaf + 18 + StringKey + NimbraRecordIDSize],
                    StringKey) == 0 &&
        equalPair == 0)
      equalPair = leaf;
  ASSERT_NE(0u, equalPair);
  const size_t integerEntry = IntegerKey + NimbraRecordIDSize;
  const size_t stringEntry = StringKey + NimbraRecordIDSize;
  const auto swapRecords = [](uint8_t* entry0, size_t entrySize, size_t keyLength) {
    for (size_t b = 0; b < NimbraRecordIDSize; ++b)
      std::swap(entry0[keyLength + b], entry0[entrySize + keyLength + b]);
  };
  const struct {
    const char* Name;
    size_t Leaf;
    std::function<void(uint8_t* entry0)> Forge;
    bool Kept;
  } forgeries[] = {
      {"two entries name each other's records", integerLeaves.front(),
       [&](uint8_t* entry0) { swapRecords(entry0, integerEntry, IntegerKey); }, false},
      {"an entry names a record beyond the table", integerLeaves.front(),
       [](uint8_t* entry0) { EncodeFixed<uint32_t>(entry0 + 5, 100000); }, false},
      {"an entry names another record", integerLeaves.front(),
       [](uint8_t* entry0) { entry0[5] ^= 1; }, false},
      {"a key no record has", integerLeaves.front(), [](uint8_t* entry0) { entry0[1] ^= 0x40; },
       false},
      // Equal as keys, and in order, but not the bytes the record gives.
      {"a text key that differs from its record's past the terminator", stringLeaves.front(),
       [](uint8_t* entry0) { entry0[StringKey - 1] ^= 0x20; }, false},
      {"two entries of equal keys name each other's records", equalPair,
       [&](uint8_t* entry0) { swapRecords(entry0, stringEntry, StringKey); }, true},
  };
  for (const auto& forgery : forgeries) {
    SCOPED_TRACE(forgery.Name);
    std::vector<uint8_t> bytes = good;
    forgery.Forge(bytes.data() + forgery.Leaf + 18);
    ASSERT_NE(good, bytes);
    rtl::TBytesStream stream(bytes.data(), bytes.size());
    Load(stream);
    ExpectTableMatches(*Table, Model, false);
    EXPECT_EQ(forgery.Kept, Saved(caNone) == bytes);
  }
}

TEST_F(TableStreamTest, StoredIndexesWithNullKeysAreKept) {
  // A null column's value bytes in a key are whatever the key buffer held before, which differs
  // between the saved trees and trees built anew; no comparison reads them, so the stored pages
  // hold the records all the same and are kept.
  MakeTable(400, false);
  for (int32_t recNo = 3; recNo <= 400; recNo += 5) {
    Table->Cursor->SetIndexName("");
    Table->Cursor->SetRecNo(recNo);
    ASSERT_EQ(grrRecordRead, Table->Read(grmCurrent));
    const TModelRow row = Table->Row();
    Table->Cursor->BeginEdit();
    Table->OldBuffer = Table->Buffer;
    Table->Cursor->OldRecordBuffer = Table->OldBuffer.data();
    Table->Cursor->SetFieldData(FieldString, nullptr, Table->Buffer.data());
    Table->Cursor->SetFieldData(FieldInteger, nullptr, Table->Buffer.data());
    Table->Cursor->PostRecord(false);
    ASSERT_EQ(0, Table->Cursor->LastResult);
    Model[row.ID].Text.clear();
    Model[row.ID].Number = 0;
  }
  const std::vector<uint8_t> saved = Saved(caNone);
  rtl::TBytesStream stream(saved.data(), saved.size());
  Load(stream);
  ExpectTableMatches(*Table, Model);
  EXPECT_TRUE(saved == Saved(caNone)) << "the stored pages were rebuilt";
}

TEST_F(TableStreamTest, LoadingOverATableFreesItsIndexesTemporaryOnesIncluded) {
  // The replaced contents' index pages go with their store at once; a temporary index (built for
  // a search, never saved) is dropped first, so no page is left counted as allocated.
  const int64_t allocated = MemoryManager().AllocatedSize();
  MakeTable(300, false);
  rtl::TBytesStream stream;
  Save(stream);
  Table->Open();
  const std::string temporary =
      Table->Cursor->GetIndexNameForFields({"FInteger"}, {"DESC"}, {"CASE"});
  ASSERT_TRUE(Table->Table().IndexManager()->IndexDefs().FindIndexDef(temporary)->Temporary);
  Table->Cursor->Close();
  stream.Seek(0, rtl::TSeekOrigin::soBeginning);
  ::testing::internal::CaptureStderr();
  Load(stream);
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  ExpectTableMatches(*Table, Model, false);
  Table->Cursor->Close();
  Table->Cursor->DeleteTable();
  Table.reset();
  EXPECT_EQ(allocated, MemoryManager().AllocatedSize()) << "every index page went with its table";
}

TEST_F(TableStreamTest, OpenTableRefusesLoadAndSave) {
  MakeTable(5, false);
  TTableCursor other(Session, Name);
  rtl::TBytesStream stream;
  EXPECT_EQ(10153, NativeErrorOf([&] { other.Cursor->SaveTableToStream(stream, 0, 0, 1); }));
  EXPECT_EQ(10072, NativeErrorOf([&] { other.Cursor->LoadTableFromStream(stream); }));
  ExpectTableMatches(*Table, Model);
}

// A stream changed by `corrupt` must be refused with `code` (0: the run time's range error) and
// leave the table as it was.
struct TCorruption {
  const char* Name;
  int32_t Code;
  std::function<void(std::vector<uint8_t>& bytes, int64_t bodyStart)> Corrupt;
};

void PutDouble(std::vector<uint8_t>& bytes, double value) {
  EncodeFixed(bytes.data() + THeader::VersionOffset, value);
}

TEST_F(TableStreamTest, CorruptStreamsAreRefusedAndLeaveTheTableAsItWas) {
  MakeTable(50, true);
  const std::vector<uint8_t> good = Saved(caNone);
  const int64_t bodyStart = THeader::FixedLength + static_cast<int64_t>(Name.size()) + 8;
  const int64_t huge = int64_t{1} << 40;
  const std::vector<TCorruption> cases = {
      {"signature", 10161, [](auto& b, int64_t) { b[0] = 'X'; }},
      {"version 1.02", 10162, [](auto& b, int64_t) { PutDouble(b, 1.02); }},
      {"version 1.0", 10443, [](auto& b, int64_t) { PutDouble(b, 1.0); }},
      {"version NaN", 10162, [](auto& b, int64_t) { PutDouble(b, std::nan("")); }},
      {"truncated header", 10160, [](auto& b, int64_t) { b.resize(20); }},
      {"truncated name", 10163, [](auto& b, int64_t) { b.resize(THeader::FixedLength + 2); }},
      {"truncated counter", 10417,
       [](auto& b, int64_t s) { b.resize(static_cast<size_t>(s - 3)); }},
      {"empty name", 0, [](auto& b, int64_t) { b[THeader::NameLengthOffset] = 0; }},
      {"record count above 32 bits", 0,
       [](auto& b, int64_t) { EncodeFixed64(b.data() + THeader::RecordCountOffset, 1ull << 32); }},
      {"record count beyond the data", 10463,
       [](auto& b, int64_t) { EncodeFixed64(b.data() + THeader::RecordCountOffset, 4000000); }},
      {"body size beyond the stream", 10081,
       [&](auto& b, int64_t) { EncodeFixed(b.data() + THeader::BodySizeOffset, huge); }},
      {"block size in the gigabytes", 10460,
       [](auto& b, int64_t) {
         EncodeFixed<int32_t>(b.data() + THeader::BodyBlockSizeOffset, 1 << 30);
       }},
      {"sequence count in the millions", 10464,
       [](auto& b, int64_t s) { EncodeFixed<int32_t>(b.data() + s, 5000000); }},
      {"string without terminator", 10477,
       [](auto& b, int64_t) {
         // The last record of the raw body: null flags, ID, FString (101 bytes), FInteger.
         uint8_t* record = b.data() + b.size() - 110;
         record[0] &= static_cast<uint8_t>(~2u);
         std::memset(record + 5, 'x', 101);
       }},
      {"truncated body", 10081, [](auto& b, int64_t) { b.resize(b.size() - 100); }},
      {"truncated mid-records", 10081, [](auto& b, int64_t) { b.resize(b.size() / 2); }},
  };
  for (const TCorruption& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = good;
    c.Corrupt(bytes, bodyStart);
    rtl::TBytesStream stream(bytes.data(), bytes.size());
    Table->Cursor->Close();
    try {
      Table->Cursor->LoadTableFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const ENimbraException& e) {
      EXPECT_EQ(c.Code, e.NativeError()) << e.what();
    } catch (const rtl::ERangeError&) {
      EXPECT_EQ(0, c.Code);
    }
    Table->Open();
    ExpectTableMatches(*Table, Model, false);
  }
}

TEST_F(TableStreamTest, EveryTruncationIsRefusedWithoutChangingTheTable) {
  MakeTable(30, true);
  for (TNimbraCompressionAlgorithm algorithm : {caNone, caZlib}) {
    const std::vector<uint8_t> good = Saved(algorithm);
    for (size_t length = 0; length < good.size(); length += 1 + good.size() / 200) {
      rtl::TBytesStream stream(good.data(), length);
      Table->Cursor->Close();
      EXPECT_ANY_THROW(Table->Cursor->LoadTableFromStream(stream)) << length;
    }
    Table->Open();
    ExpectTableMatches(*Table, Model, false);
  }
}

TEST_F(TableStreamTest, SavingRefusesOversizedBlocksBeforeWritingAnything) {
  MakeTable(3, false);
  rtl::TBytesStream stream;
  Table->Cursor->Close();
  EXPECT_EQ(10461, NativeErrorOf([&] {
              Table->Cursor->SaveTableToStream(stream, CodeValue(caZlib),
                                               MaxTableStreamBlockSize + 1, 1);
            }));
  EXPECT_EQ(0, stream.Size());
}

TEST_F(TableStreamTest, LoadingRaisesTheDatabaseObjectIDCounterButNeverLowersIt) {
  MakeTable(3, false);
  TNimbraDatabaseData& database = *Table->Cursor->DatabaseData();
  std::vector<uint8_t> bytes = Saved(caNone);
  const int64_t counterAt = THeader::FixedLength + static_cast<int64_t>(Name.size());
  const int64_t current = database.ObjectIDCounter();
  EncodeFixed<int64_t>(bytes.data() + counterAt, current + 1000);
  rtl::TBytesStream raised(bytes.data(), bytes.size());
  Load(raised);
  EXPECT_EQ(current + 1000, database.ObjectIDCounter());
  EncodeFixed<int64_t>(bytes.data() + counterAt, 1);
  rtl::TBytesStream lower(bytes.data(), bytes.size());
  Load(lower);
  EXPECT_EQ(current + 1000, database.ObjectIDCounter());
}

}  // namespace
}  // namespace nimbra
