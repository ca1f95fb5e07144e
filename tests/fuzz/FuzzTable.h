// The table that the index fuzz targets and the seed generator share: three fields ("ID" integer,
// "FString" a string of 10 characters, "FInteger" integer) and an in-memory index manager whose
// pages are small, so that trees of several levels fit in seeds of a few kilobytes.
//
// The table holds no records: the targets drive the indexes with record buffers they build
// themselves, and a read of a stored record finds none.
//
// Thread-safety: one table per run, used by one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraIndexManager.h"
#include "engine/storage/NimbraBTree.h"
#include "engine/storage/NimbraMemPageManager.h"

namespace nimbra {

// Page size of the targets' page stores. A key description accepts keys up to
// `NimbraMaxKeyLength`, which is what keeps two entries in a node of 4096 bytes; with these pages
// the targets open only indexes whose keys stay within `FuzzMaxKeyLength`, the same bound for this
// size, so that a refusal or a finding never comes from the small pages alone.
constexpr int32_t FuzzPageSize = 128;
constexpr int32_t FuzzMaxKeyLength =
    (FuzzPageSize - TNimbraBTreePage::kHeaderSize) / 2 - NimbraBTreeLeafPayloadSize - 1;

class TFuzzTable : public TNimbraIndexedTable {
 public:
  static constexpr int32_t FieldID = 0, FieldString = 1, FieldInteger = 2;
  static constexpr int32_t StringSize = 10;

  TFuzzTable() {
    AddField("ID", aftInteger, 0);
    AddField("FString", aftString, StringSize);
    AddField("FInteger", aftInteger, 0);
    Fields.CalcOffsets();
    Indexes = std::make_unique<TNimbraMemoryIndexManager>(this);
    Indexes->PageManager().SetPageSize(FuzzPageSize);
  }
  // The page store is dropped whole with the table: pages that a damaged tree no longer reaches
  // could not be freed one by one, and the store would report them as not released.
  ~TFuzzTable() override { Indexes->PageManager().SetAllocatedPageCount(0); }

  const TNimbraFieldDefs* IndexFieldDefs() override { return &Fields; }
  int32_t IndexRecordSize() override { return Fields.RecordSize(); }
  void ReadPhysicalRecord(TNimbraRecordRequest& request) override {
    request.GetRecordResult = request.GetRecordMode == grmCurrent ? grrNotFound : grrAfterLast;
  }
  int32_t NewIndexObjectID() override { return ++FLastObjectID; }
  // The targets choose the record IDs of their keys; the indexes keep leaf hints for the first
  // numbers only, as for a table of that many slots.
  uint32_t IndexRecordNoLimit() override { return 4096; }

  TNimbraMemoryPageManager& Pages() {
    return static_cast<TNimbraMemoryPageManager&>(Indexes->PageManager());
  }

  // A record buffer with the given values; a null field has its null bit set.
  std::vector<uint8_t> MakeRecord(const int32_t* id, std::string_view text,
                                  const int32_t* number) const {
    std::vector<uint8_t> record(static_cast<size_t>(Fields.RecordSize()), 0);
    char textValue[StringSize + 1] = {};
    std::memcpy(textValue, text.data(), std::min<size_t>(text.size(), StringSize));
    SetFieldData(FieldID, Fields, id, record.data());
    SetFieldData(FieldString, Fields, textValue, record.data());
    SetFieldData(FieldInteger, Fields, number, record.data());
    return record;
  }

  TNimbraFieldDefs Fields;
  std::unique_ptr<TNimbraMemoryIndexManager> Indexes;

 private:
  void AddField(const char* name, TNimbraFieldType type, int32_t size) {
    TNimbraFieldDef* field = Fields.AddFieldDef();
    field->Name = name;
    field->SetDataType(type, size);
  }

  int32_t FLastObjectID = 0;
};

// The index keys of the B-tree target, chosen by the first byte of its input (modulo their count).
struct TFuzzKeyChoice {
  std::vector<TNimbraIndexColumn> Columns;
  bool Unique;
};
inline const std::vector<TFuzzKeyChoice> FuzzKeyChoices = {
    {{{"FInteger"}}, false},
    {{{"FString"}}, true},
    {{{"FString", true, true}, {"ID"}}, false},
    {{{"FInteger", true}, {"FString", false, true}}, true},
};

// Whether the key of `index` (after `TNimbraBTreeKeyRef::Init` accepted it) suits the targets'
// page size.
inline bool FitsFuzzPages(const TNimbraBTreeKeyRef& keyRef) {
  return keyRef.KeyLength() <= FuzzMaxKeyLength;
}

}  // namespace nimbra
