#include "engine/storage/NimbraTableStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "engine/core/NimbraDatabaseData.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexManager.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/storage/NimbraBTreePage.h"
#include "engine/storage/NimbraMemEngine.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/storage/NimbraPage.h"
#include "engine/storage/NimbraStorageTableData.h"
#include "engine/streams/NimbraCompression.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

namespace {

// Bytes of records without BLOB values read with one transfer.
constexpr int64_t RecordBatchBytes = 64 * 1024;

// The BLOB descriptor that precedes a BLOB's compressed bytes in the body: the in-memory BLOB
// block's header (block count 4, uncompressed size 8), then the compressed size (8).
constexpr int64_t DescriptorCompressedOffset = TNimbraMemoryBLOBHeader::EncodedLength;
constexpr int64_t DescriptorLength = DescriptorCompressedOffset + 8;

bool IsBLOBField(const TNimbraFieldDef& field) {
  return IsBLOBDataType(field.DataType);
}

// Bytes left between the body's position and its end.
int64_t Remaining(rtl::TStream& body) {
  return std::max<int64_t>(body.Size() - body.Position(), 0);
}

// Where the stored form of a compressed stream ends in its underlying stream.
int64_t EndOfBody(TNimbraCompressedBLOBStream& body) {
  const TNimbraCompressedStreamParams& params = body.Params();
  if (params.Algorithm == caNone) return params.StartPosition + params.Size;
  const int64_t blocks = body.BlockCount();
  if (blocks == 0) return params.StartPosition;
  return body.BlockOffset(blocks - 1) + body.BlockHeader(blocks - 1).BlockLength;
}

// Collects the body's many small writes and hands them to the compressed stream in whole blocks:
// the compressed stream codes its last block again on every append, so record-sized appends
// would cost time quadratic in the block size. Only appending at the end and asking for the
// position are supported; a failed hand-over raises 10478.
class TBodyWriter : public rtl::TStream {
 public:
  TBodyWriter(rtl::TStream& body, int64_t chunk)
      : FBody(body), FChunk(std::max<int64_t>(chunk, 4096)), FBuffer(NewBlock(FChunk)) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int64_t left = count;
    while (left > 0) {
      const int64_t n = std::min(left, FChunk - FFilled);
      std::memcpy(FBuffer.get() + FFilled, bytes, static_cast<size_t>(n));
      FFilled += n;
      bytes += n;
      left -= n;
      if (FFilled == FChunk) Flush();
    }
    return count;
  }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    if (offset != 0 || origin != rtl::TSeekOrigin::soCurrent)
      throw rtl::EStreamError("The table stream body is written in order");
    return FHandedOver + FFilled;
  }
  void SetSize(int64_t) override { throw rtl::EStreamError("The table stream body only grows"); }
  int64_t Size() override { return FHandedOver + FFilled; }

  // Hands the collected bytes to the compressed stream.
  void Flush() {
    if (FFilled == 0) return;
    WriteStreamBuffer(FBuffer.get(), FFilled, FBody, 10478);
    FHandedOver += FFilled;
    FFilled = 0;
  }

 private:
  rtl::TStream& FBody;
  const int64_t FChunk;
  TNimbraBlockPtr<uint8_t> FBuffer;
  int64_t FFilled = 0;
  int64_t FHandedOver = 0;
};

// Serves the body's many small reads from large pieces read from the compressed stream: each read
// of the compressed stream costs a seek and a read of the stream beneath it (system calls for a
// file), which per record or per page made most of a load. Positions are those of the compressed
// stream; a seek outside the piece at hand goes to the compressed stream.
class TBodyReader : public rtl::TStream {
 public:
  TBodyReader(rtl::TStream& body, int64_t chunk)
      : FBody(body),
        FChunk(std::max<int64_t>(chunk, 4096)),
        FBuffer(NewBlock(FChunk)),
        FStart(body.Position()) {}

  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    // A large read takes what the piece at hand still holds, then the rest straight into the
    // caller's buffer, however short that rest is: refilling the piece for it would leave the
    // next large read to start inside a piece again, and so copy every large read once more.
    const bool large = count >= FChunk / 2;
    int64_t done = 0;
    while (done < count) {
      if (FAt == FLength) {
        if (large) {
          const int64_t got = FBody.Read(out + done, count - done);
          if (got > 0) done += got;
          FStart += FLength + std::max<int64_t>(got, 0);
          FAt = FLength = 0;
          return done;
        }
        FStart += FLength;
        FAt = 0;
        FLength = std::max<int64_t>(FBody.Read(FBuffer.get(), FChunk), 0);
        if (FLength == 0) break;
      }
      const int64_t n = std::min(count - done, FLength - FAt);
      std::memcpy(out + done, FBuffer.get() + FAt, static_cast<size_t>(n));
      FAt += n;
      done += n;
    }
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    int64_t target = offset;
    if (origin == rtl::TSeekOrigin::soCurrent) target += FStart + FAt;
    if (origin == rtl::TSeekOrigin::soEnd) target += FBody.Size();
    if (target >= FStart && target <= FStart + FLength) {
      FAt = target - FStart;
      return target;
    }
    FStart = FBody.Seek(target, rtl::TSeekOrigin::soBeginning);
    FAt = FLength = 0;
    return FStart;
  }
  void SetSize(int64_t) override { throw rtl::EStreamError("The table stream body is read only"); }
  int64_t Size() override { return FBody.Size(); }

 private:
  rtl::TStream& FBody;
  const int64_t FChunk;
  TNimbraBlockPtr<uint8_t> FBuffer;
  // The body position of the piece's first byte; the piece's length; the next byte to serve.
  int64_t FStart = 0;
  int64_t FLength = 0;
  int64_t FAt = 0;
};

void WriteHeader(rtl::TStream& stream, const TNimbraTableStreamHeader& header) {
  uint8_t fixed[TNimbraTableStreamHeader::FixedLength] = {};
  std::memcpy(fixed + TNimbraTableStreamHeader::SignatureOffset,
              TNimbraTableStreamHeader::Signature, 4);
  EncodeFixed(fixed + TNimbraTableStreamHeader::VersionOffset, TNimbraTableStreamHeader::Version);
  EncodeFixed64(fixed + TNimbraTableStreamHeader::RecordCountOffset, header.RecordCount);
  EncodeFixed(fixed + TNimbraTableStreamHeader::BodySizeOffset, header.BodySize);
  EncodeFixed(fixed + TNimbraTableStreamHeader::BodyBlockCountOffset, header.BodyBlockCount);
  EncodeFixed(fixed + TNimbraTableStreamHeader::BodyBlockSizeOffset, header.BodyBlockSize);
  fixed[TNimbraTableStreamHeader::BodyAlgorithmOffset] = header.BodyAlgorithm;
  fixed[TNimbraTableStreamHeader::BodyModeOffset] = header.BodyMode;
  fixed[TNimbraTableStreamHeader::NameLengthOffset] = static_cast<uint8_t>(header.TableName.size());
  WriteStreamBuffer(fixed, TNimbraTableStreamHeader::FixedLength, stream, 10156);
  WriteStreamBuffer(header.TableName.data(), static_cast<int64_t>(header.TableName.size()), stream,
                    10157);
  WriteStreamFixed(header.ObjectIDCounter, stream, 10416);
}

// The sequences of the auto-increment fields, in field order.
std::vector<const TNimbraSequenceDef*> AutoincSequences(const TNimbraTableStreamSource& source) {
  std::vector<const TNimbraSequenceDef*> sequences;
  if (source.SequenceManager == nullptr) return sequences;
  for (int32_t i = 0; i < source.FieldDefs->GetCount(); ++i) {
    const TNimbraFieldDef& field = *source.FieldDefs->GetFieldDef(i);
    if (!IsAutoIncFieldType(field.FieldType)) continue;
    if (const TNimbraSequenceDef* sequence =
            source.SequenceManager->SequenceDefs().FindSequenceDefByID(field.AutoincSequenceID))
      sequences.push_back(sequence);
  }
  return sequences;
}

void WriteRecords(rtl::TStream& body, const TNimbraTableStreamSource& source) {
  const TNimbraFieldDefs& fields = *source.FieldDefs;
  const int32_t recordSize = fields.RecordSize();
  std::vector<int32_t> blobFields;
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBField(*fields.GetFieldDef(i))) blobFields.push_back(i);
  TNimbraBlockPtr<uint8_t> record = NewZeroedBlock(recordSize);
  std::vector<const uint8_t*> blocks;
  TNimbraRecordRequest request;
  request.GetRecordMode = grmNext;
  request.BeforeFirst = true;
  request.RecordBuffer = record.get();
  for (source.RecordManager->GetRecord(request); request.GetRecordResult == grrRecordRead;
       source.RecordManager->GetRecord(request)) {
    if (!source.HasBLOBFields || blobFields.empty()) {
      WriteStreamBuffer(record.get(), recordSize, body, 10200);
      continue;
    }
    // The scratch copy carries, in each non-null BLOB field, where that BLOB's descriptor lies in
    // the body: one after another behind the record buffer.
    blocks.clear();
    int64_t position = rtl::CheckedAdd<int64_t>(body.Position(), recordSize);
    for (int32_t fieldNo : blobFields) {
      const TNimbraFieldDef& field = *fields.GetFieldDef(fieldNo);
      // A null field's address bytes may still hold an earlier value's block address: the file
      // gets zeros, never an address of this process.
      if (IsNull(fieldNo, record.get())) {
        SetBLOBBlockOf(record.get(), field, nullptr);
        continue;
      }
      const uint8_t* block = BLOBBlockOf(record.get(), field);
      if (block == nullptr) throw ENimbraException(10471, SNilPointer);
      blocks.push_back(block);
      SetBLOBBlockOf(record.get(), field, nullptr);
      EncodeFixed64(record.get() + field.MemoryOffset, static_cast<uint64_t>(position));
      const int64_t compressed =
          MemoryManager().GetMemSize(block) - TNimbraMemoryBLOBHeader::EncodedLength;
      position = rtl::CheckedAdd(position, DescriptorLength + compressed);
    }
    WriteStreamBuffer(record.get(), recordSize, body, 10197);
    for (const uint8_t* block : blocks) {
      const int64_t compressed =
          MemoryManager().GetMemSize(block) - TNimbraMemoryBLOBHeader::EncodedLength;
      uint8_t descriptor[DescriptorLength];
      TNimbraMemoryBLOBHeader::DecodeFrom(block).EncodeTo(descriptor);
      EncodeFixed(descriptor + DescriptorCompressedOffset, compressed);
      WriteStreamBuffer(descriptor, DescriptorLength, body, 10198);
      WriteStreamBuffer(block + TNimbraMemoryBLOBHeader::EncodedLength, compressed, body, 10199);
    }
  }
}

// The records of `source` when they are not in slots 0 .. count - 1, the slots a load gives them;
// null when they are.
const TNimbraMemoryRecordManager* RecordsWithFreedSlots(const TNimbraTableStreamSource& source) {
  const auto* records = dynamic_cast<const TNimbraMemoryRecordManager*>(source.RecordManager);
  if (records == nullptr || records->RecordCount() == 0) return nullptr;
  const bool filled =
      records->MinSlot() == 0 && int64_t{records->MaxSlot()} + 1 == records->RecordCount();
  return filled ? nullptr : records;
}

// Where the page images start in a page section (layout above `ReadTableStream`): six 4-byte
// fields, the page bits' bit count and set-bit count, then their bytes.
constexpr int64_t PageSectionBitCountOffset = 24;
constexpr int64_t PageSectionBitsOffset = 32;

// Writes the index definitions and pages with every leaf entry naming the slot its record gets
// on loading (its position in physical order), so that the stored indexes hold the loaded
// records. Keys and their order stay as they are: the renumbering keeps the order of slots.
void WriteCompactedIndexes(rtl::TStream& body, TNimbraBaseIndexManager& indexes,
                           const TNimbraMemoryRecordManager& records) {
  std::vector<uint32_t> loadedSlot(size_t{records.MaxSlot()} + 1, 0);
  uint32_t next = 0;
  for (uint32_t slot = records.MinSlot(); slot <= records.MaxSlot(); ++slot)
    if (records.IsLive(slot)) loadedSlot[slot] = next++;

  TNimbraMemoryStream section;
  indexes.SaveToStream(section);
  TNimbraMemoryStream definitions;
  indexes.IndexDefs().SaveToStream(definitions);
  uint8_t* pages = section.Memory() + definitions.Size();
  const auto* store = dynamic_cast<const TNimbraMemoryPageManager*>(&indexes.PageManager());
  if (store == nullptr) throw ENimbraException(10476, SNilPointer);
  const uint32_t bitCount = DecodeFixed32(pages + PageSectionBitCountOffset);
  const int64_t pageSize = store->PageSize();
  uint8_t* image = pages + PageSectionBitsOffset + (int64_t{bitCount} + 7) / 8;
  for (uint32_t pageNo = 0; pageNo < store->Capacity(); ++pageNo, image += pageSize) {
    if (!store->IsAllocated(static_cast<int32_t>(pageNo)) ||
        image[TNimbraBTreePage::kIsLeafOffset] != 1)
      continue;
    const int64_t keyLength = DecodeFixed<uint16_t>(image + TNimbraBTreePage::kKeyLengthOffset);
    const int64_t entries = DecodeFixed<uint16_t>(image + TNimbraBTreePage::kEntryCountOffset);
    const int64_t entrySize = keyLength + NimbraRecordIDSize;
    for (int64_t e = 0; e < entries; ++e) {
      uint8_t* payload = image + TNimbraBTreePage::kHeaderSize + e * entrySize + keyLength;
      TNimbraRecordID recordID = DecodeRecordID(payload);
      if (recordID.RecordNo < loadedSlot.size()) recordID.RecordNo = loadedSlot[recordID.RecordNo];
      EncodeRecordID(payload, recordID);
    }
  }
  WriteStreamBuffer(section.Memory(), section.Size(), body, 10368);
}

void WriteBody(rtl::TStream& body, const TNimbraTableStreamSource& source) {
  const std::vector<const TNimbraSequenceDef*> sequences = AutoincSequences(source);
  WriteStreamFixed(static_cast<int32_t>(sequences.size()), body, 10205);
  for (const TNimbraSequenceDef* sequence : sequences) sequence->SaveToStream(body);
  source.FieldDefs->SaveToStream(body);
  source.ConstraintDefs->SaveToStream(body);
  if (const TNimbraMemoryRecordManager* records = RecordsWithFreedSlots(source))
    WriteCompactedIndexes(body, *source.IndexManager, *records);
  else
    source.IndexManager->SaveToStream(body);
  WriteRecords(body, source);
}

void ReadFields(rtl::TStream& body, TNimbraLoadedTable& loaded) {
  TNimbraFieldDefs& fields = loaded.FieldDefs;
  fields.LoadFromStream(body);
  if (fields.GetCount() == 0) throw ENimbraException(10466, SNoFieldsSpecified);
  std::unordered_set<std::string> names;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNimbraFieldDef& field = *fields.GetFieldDef(i);
    if (!names.insert(rtl::AnsiUpperCase(field.Name)).second)
      throw ENimbraException::CreateFmt(10472, SDuplicateFieldName, field.Name);
    if (!IsBLOBField(field)) continue;
    loaded.HasBLOBFields = true;
    if (field.BLOBBlockSize <= 0)
      throw ENimbraException::CreateFmt(10473, SBlobBlockSizeZero, field.Name);
    if (field.BLOBBlockSize > MaxTableStreamBlockSize)
      throw ENimbraException::CreateFmt(10462, SStreamBlockSizeTooLarge, field.BLOBBlockSize,
                                        MaxTableStreamBlockSize);
  }
  fields.CalcOffsets();
}

void ReadConstraints(rtl::TStream& body, TNimbraLoadedTable& loaded) {
  loaded.ConstraintDefs.LoadFromStream(body);
  CheckConstraintTypes(loaded.ConstraintDefs, 10467);
}

// Replaces the body position a BLOB field holds by a block of its own, read from the body.
void ReadRecordBLOB(rtl::TStream& body, const TNimbraFieldDef& field, uint8_t* record,
                    TNimbraLoadedTable& loaded) {
  // The writer puts every descriptor right where the reader stands; a position elsewhere could
  // only make the reader fetch the same bytes again and again.
  const auto stored = static_cast<int64_t>(DecodeFixed64(record + field.MemoryOffset));
  if (stored != body.Position())
    throw ENimbraException::CreateFmt(10202, SCannotSetStreamPosition, stored, body.Position(),
                                      body.Size());
  uint8_t descriptor[DescriptorLength];
  ReadStreamBuffer(descriptor, DescriptorLength, body, 10203);
  const int64_t compressed = DecodeFixed<int64_t>(descriptor + DescriptorCompressedOffset);
  if (compressed < 0 || compressed > Remaining(body))
    throw ENimbraException::CreateFmt(10204, SCannotReadFromStream, body.Position(), body.Size(),
                                      compressed, Remaining(body));
  TNimbraBlockPtr<uint8_t> block = NewBlock(TNimbraMemoryBLOBHeader::EncodedLength + compressed);
  TNimbraMemoryBLOBHeader::DecodeFrom(descriptor).EncodeTo(block.get());
  ReadStreamBuffer(block.get() + TNimbraMemoryBLOBHeader::EncodedLength, compressed, body, 10204);
  SetBLOBBlockOf(record, field, block.get());
  loaded.BLOBBlocks.push_back(std::move(block));
}

// Every string value of a record ends within its field, as every value stored through a cursor
// does; the indexes and comparisons read a string up to its terminator.
void CheckStringValues(const TNimbraFieldDefs& fields, const std::vector<int32_t>& stringFields,
                       const uint8_t* record) {
  for (int32_t fieldNo : stringFields) {
    if (IsNull(fieldNo, record)) continue;
    const TNimbraFieldDef& field = *fields.GetFieldDef(fieldNo);
    const uint8_t* value = record + field.MemoryOffset;
    bool terminated = false;
    if (IsWideStringDataType(field.DataType)) {
      for (int32_t i = 0; i + 1 < field.MemoryDataSize && !terminated; i += 2)
        terminated = value[i] == 0 && value[i + 1] == 0;
    } else {
      terminated = std::memchr(value, 0, static_cast<size_t>(field.MemoryDataSize)) != nullptr;
    }
    if (!terminated)
      throw ENimbraException::CreateFmt(10477, SStringWithoutTerminator, field.MemoryDataSize);
  }
}

void ReadRecords(rtl::TStream& body, uint32_t recordGrowStep, TNimbraLoadedTable& loaded) {
  const TNimbraFieldDefs& fields = loaded.FieldDefs;
  const int32_t recordSize = fields.RecordSize();
  const auto recordCount = static_cast<int64_t>(loaded.Header.RecordCount);
  if (rtl::CheckedMul<int64_t>(recordCount, recordSize) > Remaining(body))
    throw ENimbraException::CreateFmt(10463, SStreamCountTooLarge, "record", recordCount,
                                      Remaining(body));
  std::vector<int32_t> blobFields;
  std::vector<int32_t> stringFields;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    if (IsBLOBField(*fields.GetFieldDef(i))) blobFields.push_back(i);
    if (IsStringDataType(fields.GetFieldDef(i)->DataType)) stringFields.push_back(i);
  }
  loaded.RecordManager = std::make_unique<TNimbraMemoryRecordManager>(recordSize, recordGrowStep);
  TNimbraMemoryRecordManager& records = *loaded.RecordManager;
  TStoredIndexCheck& check = *loaded.IndexCheck;
  const auto add = [&](const uint8_t* record, int64_t r) {
    TNimbraRecordID recordID;
    if (!records.AddRecord(record, recordID))
      throw ENimbraException::CreateFmt(10474, SCannotAddLoadedRecord, r);
    check.AddRecord(recordID.RecordNo, record);
  };
  if (blobFields.empty()) {
    // Records without BLOB values lie back to back: they are read a batch at a time straight into
    // the slots they take, each batch with one transfer, and checked and hashed there while they
    // are still in the processor's cache. A batch that fails leaves its slots free.
    const auto batch =
        static_cast<uint32_t>(std::clamp<int64_t>(RecordBatchBytes / recordSize, 1, 1 << 30));
    for (int64_t first = 0; first < recordCount;) {
      uint32_t firstSlot = 0;
      uint32_t n = 0;
      uint8_t* slots = nullptr;
      try {
        slots = records.AppendSlots(
            static_cast<uint32_t>(std::min<int64_t>(batch, recordCount - first)), firstSlot, n);
      } catch (...) {
        // As a refused `AddRecord`.
        throw ENimbraException::CreateFmt(10474, SCannotAddLoadedRecord, first);
      }
      ReadStreamBuffer(slots, int64_t{n} * recordSize, body, 10201);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* record = slots + int64_t{i} * recordSize;
        CheckStringValues(fields, stringFields, record);
        check.AddRecord(firstSlot + i, record);
      }
      records.CommitAppend(n);
      first += n;
    }
    return;
  }
  TNimbraBlockPtr<uint8_t> record = NewZeroedBlock(recordSize);
  for (int64_t r = 0; r < recordCount; ++r) {
    ReadStreamBuffer(record.get(), recordSize, body, 10201);
    CheckStringValues(fields, stringFields, record.get());
    for (int32_t fieldNo : blobFields) {
      const TNimbraFieldDef& field = *fields.GetFieldDef(fieldNo);
      // A null field refers to no block, whatever bytes the stream put there.
      if (IsNull(fieldNo, record.get()))
        SetBLOBBlockOf(record.get(), field, nullptr);
      else
        ReadRecordBLOB(body, field, record.get(), loaded);
    }
    add(record.get(), r);
  }
}

}  // namespace

TNimbraLoadedTable::TNimbraLoadedTable() = default;

TNimbraLoadedTable::~TNimbraLoadedTable() {
  DiscardStoredIndexes(IndexManager);
}

void DiscardStoredIndexes(std::unique_ptr<TNimbraBaseIndexManager>& indexManager) noexcept {
  if (!indexManager) return;
  indexManager->PageManager().SetAllocatedPageCount(0);
  indexManager.reset();
}

void WriteTableStream(rtl::TStream& stream, const TNimbraTableStreamSource& source,
                      uint8_t compressionAlgorithm, int32_t blockSize, uint8_t compressionMode) {
  if (source.TableName.empty() || source.TableName.size() > 255)
    rtl::RaiseRangeError("Table name must be 1 to 255 bytes long");
  if (blockSize > MaxTableStreamBlockSize)
    throw ENimbraException::CreateFmt(10461, SStreamBlockSizeTooLarge, blockSize,
                                      MaxTableStreamBlockSize);
  TNimbraTableStreamHeader header;
  header.RecordCount = static_cast<uint64_t>(source.RecordManager->RecordCount());
  header.BodyBlockSize = blockSize;
  header.BodyAlgorithm = compressionAlgorithm;
  header.BodyMode = compressionMode == 0 ? 1 : compressionMode;
  header.TableName = source.TableName;
  header.ObjectIDCounter = source.ObjectIDCounter;

  const int64_t start = stream.Position();
  WriteHeader(stream, header);
  TNimbraCompressedStreamParams params;
  params.BlockSize = header.BodyBlockSize;
  params.Algorithm = static_cast<TNimbraCompressionAlgorithm>(header.BodyAlgorithm);
  params.Mode = header.BodyMode;
  params.StartPosition = stream.Position();

  std::exception_ptr failure;
  TNimbraCompressedStreamParams written;
  int64_t end = 0;
  {
    TNimbraCompressedBLOBStream body(stream, false, true, params);
    try {
      // Whole blocks of the compressed stream; the raw form takes the same chunks.
      TBodyWriter writer(body, body.Params().BlockSize > 0 ? body.Params().BlockSize : 1 << 20);
      WriteBody(writer, source);
      writer.Flush();
    } catch (...) {
      failure = std::current_exception();
    }
    written = body.Params();
    end = EndOfBody(body);
  }
  // The header is rewritten with the body's final sizes also after a failure, so that it always
  // describes what the stream holds.
  SetStreamPosition(stream, 10155, start);
  header.BodySize = written.Size;
  header.BodyBlockCount = written.BlockCount;
  header.BodyBlockSize = written.BlockSize;
  WriteHeader(stream, header);
  if (failure) std::rethrow_exception(failure);
  SetStreamPosition(stream, 10470, end);
}

// Layout of a table stream, little-endian (codes of a short read / write):
//
//   offset  size  content                                                   codes
//   0       4     signature "NMBR"                                          10160 / 10156
//   4       8     format version, IEEE double, 1.01                           (the 43 bytes
//   12      8     record count (64-bit; the high 32 bits must be 0)            are one
//   20      8     body: uncompressed size                                      transfer)
//   28      8     body: number of compressed blocks
//   36      4     body: block size (uncompressed bytes per block)
//   40      1     body: compression algorithm
//   41      1     body: compression mode
//   42      1     n, length of the table name, 1 to 255
//   43      n     table name                                                10163 / 10157
//   43 + n  8     the database's object-ID counter                          10417 / 10416
//   51 + n  ...   the body: a compressed BLOB stream with the parameters above, whose
//                 uncompressed content is, in this order:
//     sequences: a 32-bit count (10218 / 10205), then one sequence definition per
//       auto-increment field, in field order
//     the field definition list, the constraint list, the index definition list (each in its
//       stored form: count, then the items)
//     the index pages: Capacity, MaxPageNo, GrowStep, PageSize (4096), Reserved,
//       AllocatedPageCount (4 bytes each; 10369 .. 10374 / 10362 .. 10367), the page bits
//       (bit count, set-bit count, the bytes), then Capacity page images (10375 / 10368)
//     the records, as many as the header announces, each:
//       the record buffer, record size bytes                  10201 / 10200 (10197 with BLOBs)
//       for each non-null BLOB field in field order: a descriptor (block count 4, uncompressed
//       size 8, compressed size 8; 10203 / 10198), then the compressed bytes (10204 / 10199);
//       in the stored record buffer the field's 8 bytes hold the body position of its
//       descriptor, the first right after the record buffer
//
// Refusals: 10161 wrong signature; 10162 version above 1.0101 (or not a number), 10443 below
// 1.0001; the run time's range error for an empty name or a record count above 32 bits; 10460 a
// body block size above `MaxTableStreamBlockSize`; 10464 / 10463 a sequence / record count the
// rest of the body cannot hold; 10466 no fields; 10472 a field name met twice; 10473 / 10462 a
// BLOB field's block size below 1 / too large; 10467 a constraint kind this back-end does not
// keep; 10444 / 10445 a page size other than 4096 / a page map that does not add up; 10202 a
// BLOB descriptor not where the reader stands; 10477 a string value without terminator; 10474 a
// record the record manager refuses; the compressed stream's own codes for a body that does not
// match its parameters.
void ReadTableStream(rtl::TStream& stream, TNimbraDatabaseData* databaseData,
                     TNimbraIndexedTable* indexedTable, uint32_t recordGrowStep,
                     TNimbraLoadedTable& loaded) {
  TNimbraTableStreamHeader& header = loaded.Header;
  uint8_t fixed[TNimbraTableStreamHeader::FixedLength];
  ReadStreamBuffer(fixed, TNimbraTableStreamHeader::FixedLength, stream, 10160);
  if (std::memcmp(fixed + TNimbraTableStreamHeader::SignatureOffset,
                  TNimbraTableStreamHeader::Signature, 4) != 0)
    throw ENimbraException::CreateFmt(
        10161, SInvalidSignature,
        std::string(
            reinterpret_cast<const char*>(fixed + TNimbraTableStreamHeader::SignatureOffset), 4),
        std::string(TNimbraTableStreamHeader::Signature));
  header.StoredVersion = DecodeFixed<double>(fixed + TNimbraTableStreamHeader::VersionOffset);
  if (!(header.StoredVersion <= TNimbraTableStreamHeader::MaxVersion))
    throw ENimbraException::CreateFmt(10162, SInvalidVersionNumber, header.StoredVersion,
                                      TNimbraTableStreamHeader::Version);
  if (header.StoredVersion < TNimbraTableStreamHeader::MinVersion)
    throw ENimbraException::CreateFmt(10443, SInvalidVersionNumber, header.StoredVersion,
                                      TNimbraTableStreamHeader::Version);
  header.RecordCount = DecodeFixed64(fixed + TNimbraTableStreamHeader::RecordCountOffset);
  header.BodySize = DecodeFixed<int64_t>(fixed + TNimbraTableStreamHeader::BodySizeOffset);
  header.BodyBlockCount =
      DecodeFixed<int64_t>(fixed + TNimbraTableStreamHeader::BodyBlockCountOffset);
  header.BodyBlockSize =
      DecodeFixed<int32_t>(fixed + TNimbraTableStreamHeader::BodyBlockSizeOffset);
  header.BodyAlgorithm = fixed[TNimbraTableStreamHeader::BodyAlgorithmOffset];
  header.BodyMode = fixed[TNimbraTableStreamHeader::BodyModeOffset];
  const uint8_t nameLength = fixed[TNimbraTableStreamHeader::NameLengthOffset];
  if (nameLength == 0) rtl::RaiseRangeError("Table name must be 1 to 255 bytes long");
  header.TableName.resize(nameLength);
  ReadStreamBuffer(header.TableName.data(), nameLength, stream, 10163);
  header.ObjectIDCounter = ReadStreamFixed<int64_t>(stream, 10417);
  if ((header.RecordCount >> 32) != 0) rtl::RaiseRangeError("Record count above 32 bits");
  if (header.BodyBlockSize > MaxTableStreamBlockSize)
    throw ENimbraException::CreateFmt(10460, SStreamBlockSizeTooLarge, header.BodyBlockSize,
                                      MaxTableStreamBlockSize);

  TNimbraCompressedStreamParams params;
  params.BlockSize = header.BodyBlockSize;
  params.BlockCount = header.BodyBlockCount;
  params.Size = header.BodySize;
  params.StartPosition = stream.Position();
  params.Algorithm = static_cast<TNimbraCompressionAlgorithm>(header.BodyAlgorithm);
  params.Mode = header.BodyMode;
  TNimbraCompressedBLOBStream compressed(stream, false, false, params);
  TBodyReader body(compressed, int64_t{1} << 20);

  const int32_t sequenceCount = ReadStreamFixed<int32_t>(body, 10218);
  if (sequenceCount < 0 || sequenceCount > Remaining(body))
    throw ENimbraException::CreateFmt(10464, SStreamCountTooLarge, "sequence", sequenceCount,
                                      Remaining(body));
  loaded.SequenceManager = std::make_unique<TNimbraBaseSequenceManager>(databaseData);
  for (int32_t i = 0; i < sequenceCount; ++i)
    loaded.SequenceManager->SequenceDefs().AddSequenceDef()->LoadFromStream(body);
  ReadFields(body, loaded);
  ReadConstraints(body, loaded);
  loaded.IndexManager = std::make_unique<TNimbraMemoryIndexManager>(indexedTable);
  loaded.IndexManager->LoadFromStream(body);
  loaded.IndexCheck =
      std::make_unique<TStoredIndexCheck>(loaded.IndexManager->IndexDefs(), loaded.FieldDefs);
  loaded.IndexDefs.Assign(loaded.IndexManager->IndexDefs());
  for (int32_t i = 0; i < loaded.IndexDefs.GetCount(); ++i)
    loaded.IndexDefs.GetIndexDef(i)->RootPageNo = NimbraNoPage;
  ReadRecords(body, recordGrowStep, loaded);
  SetStreamPosition(stream, 10475, EndOfBody(compressed));
}

}  // namespace nimbra
