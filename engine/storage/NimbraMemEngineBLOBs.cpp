// The memory back-end's BLOB values: BLOB blocks, their streams, and the table data's BLOB
// operations. The rest of the back-end is in NimbraMemEngine.cpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/storage/NimbraMemEngine.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

namespace {

// Where the BLOB block header's fields lie (layout at `TNimbraMemoryBLOBHeader`).
constexpr int BlockCountOffset = 0;
constexpr int UncompressedSizeOffset = 4;
static_assert(UncompressedSizeOffset + 8 == TNimbraMemoryBLOBHeader::EncodedLength);

// Takes over a block whose address a record held, to release it.
TNimbraBlockPtr<uint8_t> AdoptBlock(uint8_t* block) {
  return TNimbraBlockPtr<uint8_t>(block);
}

}  // namespace

// --- BLOB blocks --------------------------------------------------------------------------------

void TNimbraMemoryBLOBHeader::EncodeTo(uint8_t* dst) const {
  EncodeFixed(dst + BlockCountOffset, BlockCount);
  EncodeFixed(dst + UncompressedSizeOffset, UncompressedSize);
}

TNimbraMemoryBLOBHeader TNimbraMemoryBLOBHeader::DecodeFrom(const uint8_t* src) {
  TNimbraMemoryBLOBHeader header;
  header.BlockCount = DecodeFixed<uint32_t>(src + BlockCountOffset);
  header.UncompressedSize = DecodeFixed<int64_t>(src + UncompressedSizeOffset);
  return header;
}

uint8_t* BLOBBlockOf(const uint8_t* recordBuffer, const TNimbraFieldDef& field) {
  const uint64_t address = DecodeFixed64(recordBuffer + field.MemoryOffset);
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

void SetBLOBBlockOf(uint8_t* recordBuffer, const TNimbraFieldDef& field, const uint8_t* block) {
  EncodeFixed64(recordBuffer + field.MemoryOffset, reinterpret_cast<uintptr_t>(block));
}

// --- TNimbraMemoryBLOBStream --------------------------------------------------------------------

namespace memory_blob_detail {

TBLOBData::TBLOBData(const uint8_t* bytes, int64_t count) {
  // The codes of copying into a stream: the copy is one.
  WriteStreamBuffer(bytes, count, FData, 10149);
  SetStreamPosition(FData, 10149, 0);
}

}  // namespace memory_blob_detail

TNimbraMemoryBLOBStream::TNimbraMemoryBLOBStream(const TNimbraCompressedStreamParams& params)
    : TNimbraCompressedBLOBStream(FData, false, true, params) {}

namespace {

// The stored form's length of `block`, refusing a block too short for its header.
int64_t StoredFormLength(const uint8_t* block) {
  const int64_t size = MemoryManager().GetMemSize(block);
  if (size < TNimbraMemoryBLOBHeader::EncodedLength)
    throw ENimbraException::CreateFmt(10082, SStreamTooSmall, size,
                                      TNimbraMemoryBLOBHeader::EncodedLength);
  return size - TNimbraMemoryBLOBHeader::EncodedLength;
}

// The bytes of `block`'s stored form that belong to the BLOB. Raw bytes beyond the declared size
// are left behind, so that they never become part of the BLOB when it grows.
int64_t CopiedLength(const uint8_t* block, TNimbraCompressionAlgorithm algorithm) {
  const int64_t stored = StoredFormLength(block);
  if (algorithm != caNone) return stored;
  const int64_t size = TNimbraMemoryBLOBHeader::DecodeFrom(block).UncompressedSize;
  return std::clamp<int64_t>(size, 0, stored);
}

// `params` with the sizes of the BLOB stored in `block`.
TNimbraCompressedStreamParams StoredParams(const uint8_t* block,
                                           TNimbraCompressedStreamParams params) {
  StoredFormLength(block);
  const TNimbraMemoryBLOBHeader header = TNimbraMemoryBLOBHeader::DecodeFrom(block);
  params.BlockCount = header.BlockCount;
  params.Size = header.UncompressedSize;
  params.StartPosition = 0;
  return params;
}

}  // namespace

// The header is checked before the stored form is copied, so that a block too short for it is
// refused before anything is read; the compressed stream then checks the sizes against the copy.
TNimbraMemoryBLOBStream::TNimbraMemoryBLOBStream(const uint8_t* block,
                                                 TNimbraCompressedStreamParams params)
    : TBLOBData(block + TNimbraMemoryBLOBHeader::EncodedLength,
                CopiedLength(block, params.Algorithm)),
      TNimbraCompressedBLOBStream(FData, false, false, StoredParams(block, params)) {}

TNimbraMemoryBLOBHeader TNimbraMemoryBLOBStream::Header() const {
  TNimbraMemoryBLOBHeader header;
  header.BlockCount = rtl::CheckedCast<uint32_t>(Params().BlockCount);
  header.UncompressedSize = Params().Size;
  return header;
}

int64_t TNimbraMemoryBLOBStream::StoredLength() {
  if (Algorithm() == caNone) return Size();
  const int64_t count = BlockCount();
  if (count == 0) return 0;
  return BlockOffset(count - 1) + BlockHeader(count - 1).BlockLength - Params().StartPosition;
}

TNimbraBlockPtr<uint8_t> TNimbraMemoryBLOBStream::NewStoredBlock() {
  const int64_t stored = StoredLength();
  TNimbraBlockPtr<uint8_t> block =
      NewBlock(rtl::CheckedAdd<int64_t>(stored, TNimbraMemoryBLOBHeader::EncodedLength));
  Header().EncodeTo(block.get());
  SetStreamPosition(FData, 10117, 0);
  const int64_t got =
      stored == 0 ? 0 : FData.Read(block.get() + TNimbraMemoryBLOBHeader::EncodedLength, stored);
  if (got != stored)
    throw ENimbraException::CreateFmt(10117, SCannotReadFromStream, 0, FData.Size(), stored, got);
  return block;
}

TNimbraCompressedStreamParams BLOBStreamParams(const TNimbraFieldDef& field) {
  TNimbraCompressedStreamParams params;
  params.BlockSize = field.BLOBBlockSize;
  params.Algorithm = field.BLOBCompressionAlgorithm;
  params.Mode = field.BLOBCompressionMode;
  return params;
}

TNimbraMemoryBLOBStream& InStoredForm(rtl::TStream& blobStream, const TNimbraFieldDef& field,
                                      std::unique_ptr<TNimbraMemoryBLOBStream>& recoded) {
  auto* source = dynamic_cast<TNimbraMemoryBLOBStream*>(&blobStream);
  if (source != nullptr && source->Params().BlockSize == field.BLOBBlockSize &&
      source->Algorithm() == field.BLOBCompressionAlgorithm &&
      source->Mode() == field.BLOBCompressionMode)
    return *source;
  if (field.BLOBBlockSize == 0) throw ENimbraException(10420, SStreamBlockSizeZero);
  recoded = std::make_unique<TNimbraMemoryBLOBStream>(BLOBStreamParams(field));
  recoded->CopyFrom(blobStream, blobStream.Size(), 0);
  return *recoded;
}

// --- TNimbraMemoryTableData: BLOB operations ----------------------------------------------------

void TNimbraMemoryTableData::WriteBLOB(TNimbraCursor& cursor, int32_t fieldNo,
                                       rtl::TStream& blobStream) {
  std::lock_guard lock(TableLock());
  const TNimbraFieldDef& field = BLOBField(fieldNo, 10118);
  if (cursor.RecordBuffer == nullptr) throw ENimbraException(10120, SNilPointer);
  uint8_t* record = cursor.RecordBuffer;
  if (!IsNull(fieldNo, record) && BLOBBlockOf(record, field) == nullptr)
    throw ENimbraException(10118, SNilPointer);
  if (blobStream.Size() == 0) {
    FreeBLOB(record, fieldNo);
    SetBLOBBlockOf(record, field, nullptr);
    SetNull(true, fieldNo, record);
    return;
  }

  // The new block stands before the old one goes.
  std::unique_ptr<TNimbraMemoryBLOBStream> recoded;
  TNimbraBlockPtr<uint8_t> block = InStoredForm(blobStream, field, recoded).NewStoredBlock();
  // The field refers to the new block before the old one is released, so that a release that
  // reports damage leaves the field on the new block.
  uint8_t* old = IsNull(fieldNo, record) ? nullptr : BLOBBlockOf(record, field);
  SetBLOBBlockOf(record, field, block.release());
  SetNull(false, fieldNo, record);
  if (old != nullptr) {
    TNimbraBlockPtr<uint8_t> replaced = AdoptBlock(old);
    FreeBlock(replaced);
  }
}

void TNimbraMemoryTableData::FreeBLOB(uint8_t* recordBuffer, int32_t fieldNo) {
  std::lock_guard lock(TableLock());
  if (!HasBLOBFields() || IsNull(fieldNo, recordBuffer)) return;
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount()) return;
  const TNimbraFieldDef& field = *fields.GetFieldDef(fieldNo);
  if (!IsBLOBDataType(field.DataType)) return;
  uint8_t* address = BLOBBlockOf(recordBuffer, field);
  if (address == nullptr) throw ENimbraException(10118, SNilPointer);
  // The field lets go of the block first: whatever the release finds, the record no longer
  // refers to it.
  SetBLOBBlockOf(recordBuffer, field, nullptr);
  SetNull(true, fieldNo, recordBuffer);
  TNimbraBlockPtr<uint8_t> block = AdoptBlock(address);
  FreeBlock(block);
}

std::unique_ptr<rtl::TStream> TNimbraMemoryTableData::OpenBLOB(TNimbraCursor& cursor,
                                                               bool startEmpty,
                                                               TNimbraBLOBOpenMode mode,
                                                               int32_t fieldNo) {
  std::lock_guard lock(TableLock());
  const TNimbraFieldDef& field = BLOBField(fieldNo, 10110);
  if (field.BLOBBlockSize == 0) throw ENimbraException(10420, SStreamBlockSizeZero);
  const uint8_t* record = cursor.RecordBuffer;
  if (startEmpty || mode == bomWrite || record == nullptr || IsNull(fieldNo, record))
    return std::make_unique<TNimbraMemoryBLOBStream>(BLOBStreamParams(field));
  const uint8_t* block = BLOBBlockOf(record, field);
  if (block == nullptr) throw ENimbraException(10112, SNilPointer);
  return std::make_unique<TNimbraMemoryBLOBStream>(block, BLOBStreamParams(field));
}

void TNimbraMemoryTableData::FreeStoredBLOBs() {
  if (FMemoryRecordManager == nullptr || !HasBLOBFields() ||
      FMemoryRecordManager->RecordCount() == 0)
    return;
  std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
  TNimbraRecordRequest request;
  request.GetRecordMode = grmNext;
  request.BeforeFirst = true;
  request.RecordBuffer = record.data();
  for (FMemoryRecordManager->GetRecord(request); request.GetRecordResult == grrRecordRead;
       FMemoryRecordManager->GetRecord(request))
    FreeRecordBLOBs(record.data());
}

bool TNimbraMemoryTableData::UpdateRecordWithBLOBs(TNimbraCursor& cursor) {
  // The record as stored before the update: its blocks are the ones the update may replace.
  std::vector<uint8_t> before(static_cast<size_t>(GetRecordSize()));
  TNimbraRecordRequest stored;
  stored.RecordID = cursor.RecordID;
  stored.RecordBuffer = before.data();
  FMemoryRecordManager->GetRecord(stored);
  const bool wasStored = stored.GetRecordResult == grrRecordRead;
  if (!UpdateRecordData(cursor)) return false;
  if (!wasStored) return true;
  const TNimbraFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TNimbraFieldDef& field = *fields.GetFieldDef(i);
    if (!IsBLOBDataType(field.DataType) || IsNull(i, before.data())) continue;
    const bool kept = !IsNull(i, cursor.RecordBuffer) &&
                      BLOBBlockOf(before.data(), field) == BLOBBlockOf(cursor.RecordBuffer, field);
    if (!kept) FreeBLOB(before.data(), i);
  }
  return true;
}

}  // namespace nimbra
