// The tables that the table stream fuzz target loads into and the seed generator saves: built
// through a local cursor on the in-memory database, the way a dataset builds them.
//
// `CreateStreamTable` creates a table of one of two shapes and fills it: the benchmark shape ("ID"
// auto-increment, "FString" string of 20, "FInteger" integer, one index on each), or one field of
// every field type with an index on two of them. Every fourth value is left null; with `holes`,
// every third record of the middle third is deleted again, so that the saved slots are not
// consecutive. BLOB fields stay null unless `blobs`: then the BLOB fields of the every-type shape
// take turns with the three compression algorithms and get short text values.
//
// Thread-safety: one table per run, used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/streams/NimbraCompression.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

enum class TStreamTableShape { Benchmark, EveryType };

inline void AddStreamIndex(TNimbraIndexDefs& indexes, const std::string& name,
                           const std::string& field, bool descending = false) {
  TNimbraIndexDef* index = indexes.AddIndexDef();
  index->Name = name;
  index->Columns.push_back(TNimbraIndexColumn{field, descending, false});
}

// Opens the cursor on its table with a record buffer of its own in `buffer`.
inline void OpenStreamTable(TNimbraLocalCursor& cursor, std::vector<uint8_t>& buffer) {
  cursor.Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
  cursor.InitFieldDefs();
  buffer.assign(static_cast<size_t>(cursor.RecordBufferSize), 0);
  cursor.RecordBuffer = buffer.data();
  cursor.OldRecordBuffer = nullptr;
}

// Creates the cursor's table (replacing one of the name), fills it and leaves the cursor closed.
inline void CreateStreamTable(TNimbraLocalCursor& cursor, TStreamTableShape shape, int32_t count,
                              bool holes, bool blobs = false) {
  const TNimbraCompressionAlgorithm algorithms[] = {caZlib, caBZip2, caPPMd};
  int32_t blobFields = 0;
  TNimbraFieldDefs fields;
  TNimbraIndexDefs indexes;
  if (shape == TStreamTableShape::Benchmark) {
    auto add = [&](const char* name, TNimbraFieldType type, int32_t size) {
      TNimbraFieldDef* field = fields.AddFieldDef();
      field->Name = name;
      field->SetDataType(type, size);
    };
    add("ID", aftAutoInc, 0);
    add("FString", aftString, 20);
    add("FInteger", aftInteger, 0);
    AddStreamIndex(indexes, "index1", "ID");
    AddStreamIndex(indexes, "index2", "FString");
    AddStreamIndex(indexes, "index3", "FInteger", true);
  } else {
    for (uint8_t type = CodeValue(aftChar); type <= CodeValue(aftWideMemo); ++type) {
      const auto fieldType = static_cast<TNimbraFieldType>(type);
      TNimbraFieldDef* field = fields.AddFieldDef();
      field->Name = "F" + std::to_string(type);
      const bool sized = fieldType == aftChar || fieldType == aftString ||
                         fieldType == aftWideChar || fieldType == aftWideString ||
                         fieldType == aftBytes || fieldType == aftVarBytes;
      field->SetDataType(fieldType, sized ? 6 : 0);
      if (blobs && IsBLOBDataType(field->DataType)) {
        field->BLOBCompressionAlgorithm = algorithms[blobFields++ % 3];
        field->BLOBCompressionMode = 1;
        field->BLOBBlockSize = 512;
      }
    }
    AddStreamIndex(indexes, "byInteger", "F7");
    AddStreamIndex(indexes, "byDouble", "F21", true);
  }
  cursor.CreateTable(fields, indexes, TNimbraConstraintDefs());
  std::vector<uint8_t> buffer;
  OpenStreamTable(cursor, buffer);
  for (int32_t r = 0; r < count; ++r) {
    cursor.InitRecord(buffer.data(), true);
    for (int32_t f = 0; f < cursor.FieldDefs->GetCount(); ++f) {
      const TNimbraFieldDef& field = *cursor.FieldDefs->GetFieldDef(f);
      if (IsAutoIncFieldType(field.FieldType)) continue;
      if ((r + f) % 4 == 0) continue;
      if (IsBLOBDataType(field.DataType)) {
        if (!blobs) continue;
        const std::string text = "value " + std::to_string(r) + " of " + field.Name + ", " +
                                 std::string(static_cast<size_t>(r * 5 % 40), 'a' + r % 26);
        rtl::TStream* stream = cursor.OpenBLOB(false, f, bomWrite);
        stream->Write(text.data(), static_cast<int64_t>(text.size()));
        cursor.CloseBLOB(f);
        continue;
      }
      std::vector<uint8_t> value(static_cast<size_t>(field.MemoryDataSize), 0);
      for (size_t b = 0; b + 2 < value.size(); ++b)  // room for a wide terminator
        value[b] = static_cast<uint8_t>('a' + (r * 7 + f + static_cast<int32_t>(b)) % 26);
      if (field.FieldType == aftBoolean) value[0] = 1;
      cursor.SetFieldData(f, value.data(), buffer.data());
    }
    cursor.PostRecord(true);
  }
  if (holes) {
    for (int32_t n = count / 3; n < 2 * count / 3; n += 2) {
      cursor.SetIndexName("");
      cursor.SetRecNo(n);
      if (cursor.GetRecord(grmCurrent) != grrRecordRead) continue;
      // The delete compares the stored record with the buffer, bookmark included.
      EncodeRecordID(buffer.data() + cursor.BookmarkOffset, cursor.RecordID);
      cursor.DeleteRecord();
    }
  }
  cursor.Close();
}

}  // namespace nimbra
