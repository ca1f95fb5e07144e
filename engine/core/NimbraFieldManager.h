// The record layout and the field manager.
//
// A record travels through the engine as one flat byte buffer laid out from the table's field
// definitions (`TNimbraFieldDefs::CalcOffsets`):
//
//   bytes 0 .. b-1, b = ceil(n / 8)   null bitmap: bit k (bit k mod 8 of byte k div 8, least
//                                     significant first) is 1 when field k is null
//   MemoryOffset of each field        the field's value, MemoryDataSize bytes, fields packed one
//                                     after another in list order, no alignment, no padding
//
// Values are stored in their little-endian binary form; single-byte strings as Size + 1 bytes
// zero-terminated, wide strings as Size + 1 UTF-16 units zero-terminated, byte types as Size
// bytes; a BLOB field holds an 8-byte reference of its back-end, never the contents. The value
// bytes of a null field are undefined and never read.
//
// `GetFieldData` and `SetFieldData` read and write one field of such a buffer; `IsNull` and
// `SetNull` are the null-flag primitives. `TNimbraBaseFieldManager` owns a table's field
// definitions and fills the automatic values (defaults, auto-increment numbers) of a new record.
//
// Thread-safety: the field manager carries no lock; its table data serialises changes of the
// definitions. The free functions touch only the buffers they are given.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/NimbraFieldDefs.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

class TNimbraBaseSession;
class TNimbraBaseSequenceManager;
class TNimbraTableData;

// Whether the null bit of field `fieldNo` is set in `recordBuffer`.
inline bool IsNull(int32_t fieldNo, const uint8_t* recordBuffer) {
  return (recordBuffer[fieldNo >> 3] >> (fieldNo & 7)) & 1;
}
// Sets (`isNull` true) or clears the null bit of field `fieldNo`.
inline void SetNull(bool isNull, int32_t fieldNo, uint8_t* recordBuffer) {
  const uint8_t mask = static_cast<uint8_t>(1u << (fieldNo & 7));
  if (isNull)
    recordBuffer[fieldNo >> 3] |= mask;
  else
    recordBuffer[fieldNo >> 3] &= static_cast<uint8_t>(~mask);
}

// Reads field `fieldNo` of `recordBuffer` into `destination` (`MemoryDataSize` bytes). Returns
// false, copying nothing, when the field is null; true without copying when `destination` is
// null or the field is a BLOB (its contents are read through a BLOB stream). Raises 10000 for a
// field number outside the list (negative included) and 10003 for a missing record buffer.
bool GetFieldData(int32_t fieldNo, const TNimbraFieldDefs& fieldDefs, void* destination,
                  const uint8_t* recordBuffer);
// Writes field `fieldNo`: null (bit set, value bytes untouched) when `source` is null, or when
// the field is a single-byte string type whose source starts with a zero byte, or a wide string
// type whose source starts with a zero unit (an empty string is stored as null); otherwise clears
// the null bit and copies `MemoryDataSize` bytes. Raises 10004 for a field number outside the
// list and 10003 for a missing record buffer.
void SetFieldData(int32_t fieldNo, const TNimbraFieldDefs& fieldDefs, const void* source,
                  uint8_t* recordBuffer);

class TNimbraBaseFieldManager {
 public:
  explicit TNimbraBaseFieldManager(TNimbraTableData* tableData = nullptr);
  virtual ~TNimbraBaseFieldManager();
  TNimbraBaseFieldManager(const TNimbraBaseFieldManager&) = delete;
  TNimbraBaseFieldManager& operator=(const TNimbraBaseFieldManager&) = delete;

  TNimbraFieldDefs& FieldDefs() { return *FFieldDefs; }
  const TNimbraFieldDefs& FieldDefs() const { return *FFieldDefs; }
  TNimbraTableData* TableData() const { return FTableData; }
  TNimbraBaseSequenceManager* SequenceManager() const { return FSequenceManager; }
  void SetSequenceManager(TNimbraBaseSequenceManager* sequenceManager) {
    FSequenceManager = sequenceManager;
  }

  // Read and write the field definition list's stored form.
  virtual void LoadFromStream(rtl::TStream& stream);
  virtual void SaveToStream(rtl::TStream& stream);
  // Fills the automatic values of a new record: for each field in list order, writes a non-null
  // `DefaultValue` (converted to the field's data type when it has another) and clears the null
  // bit; then, for an auto-increment field, draws the next value of its sequence for `session` and
  // writes its low `MemoryDataSize` bytes. A default that does not fit the field raises 20056
  // "Buffer size exceeded"; an auto-increment field without a sequence manager raises 30010.
  virtual void ApplyDefaults(TNimbraBaseSession* session, uint8_t* recordBuffer);

 private:
  std::unique_ptr<TNimbraFieldDefs> FFieldDefs;
  TNimbraTableData* FTableData;
  TNimbraBaseSequenceManager* FSequenceManager = nullptr;
};

}  // namespace nimbra
