// A small table for index tests: the benchmark's three fields ("ID" integer, "FString" string of
// 100 characters, "FInteger" integer) in a memory record manager, an in-memory index manager, and
// a cursor that inserts, updates and deletes records with their keys.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraRecordBitmap.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/storage/NimbraMemRecordManager.h"

namespace nimbra {

template <typename F>
int32_t NativeCodeOf(F&& f) {
  try {
    f();
  } catch (const ENimbraException& e) {
    return e.NativeError();
  }
  return 0;
}

class TTestTable : public TNimbraIndexedTable, public TNimbraRecordSlotMap {
 public:
  static constexpr int32_t FieldID = 0, FieldString = 1, FieldInteger = 2;

  TTestTable() {
    AddField("ID", aftInteger, 0);
    AddField("FString", aftString, 100);
    AddField("FInteger", aftInteger, 0);
    Fields.CalcOffsets();
    Records = std::make_unique<TNimbraMemoryRecordManager>(Fields.RecordSize(), 1000);
    Indexes = std::make_unique<TNimbraMemoryIndexManager>(this);
  }
  ~TTestTable() override {
    // Indexes are dropped by the owner before its index manager goes.
    while (Indexes->IndexDefs().GetCount() > 0)
      Indexes->DropIndex(Indexes->IndexDefs().GetIndexDef(0)->ObjectID);
  }

  const TNimbraFieldDefs* IndexFieldDefs() override { return &Fields; }
  int32_t IndexRecordSize() override { return Fields.RecordSize(); }
  void ReadPhysicalRecord(TNimbraRecordRequest& request) override { Records->GetRecord(request); }
  int32_t NewIndexObjectID() override { return ++FLastID; }
  int64_t RecordIDToSlot(const TNimbraRecordID& recordID) override { return recordID.RecordNo; }
  void SlotToRecordID(TNimbraRecordID& recordID, int64_t slot) override {
    recordID.RecordNo = static_cast<uint32_t>(slot);
    recordID.HighNo = 0;
  }

  // A record buffer; a missing value is null.
  std::vector<uint8_t> MakeRecord(std::optional<int32_t> id, std::optional<std::string> text,
                                  std::optional<int32_t> number) const {
    std::vector<uint8_t> record(static_cast<size_t>(Fields.RecordSize()), 0);
    Put(FieldID, id ? &*id : nullptr, record);
    if (text) {
      std::vector<char> bytes(101, 0);
      std::memcpy(bytes.data(), text->data(), std::min<size_t>(text->size(), 100));
      Put(FieldString, bytes.data(), record);
    } else {
      Put(FieldString, nullptr, record);
    }
    Put(FieldInteger, number ? &*number : nullptr, record);
    return record;
  }
  int32_t IntegerOf(const uint8_t* record, int32_t field = FieldInteger) const {
    int32_t value = 0;
    std::memcpy(&value, record + Fields.GetFieldDef(field)->MemoryOffset, 4);
    return value;
  }
  std::string StringOf(const uint8_t* record) const {
    return std::string(
        reinterpret_cast<const char*>(record + Fields.GetFieldDef(FieldString)->MemoryOffset));
  }
  std::vector<uint8_t> Stored(const TNimbraRecordID& id) {
    std::vector<uint8_t> record(static_cast<size_t>(Fields.RecordSize()));
    TNimbraRecordRequest request;
    request.RecordID = id;
    request.RecordBuffer = record.data();
    Records->GetRecord(request);
    EXPECT_EQ(request.GetRecordResult, grrRecordRead);
    return record;
  }

  // Index definition on the named fields, built at once; returns its ID.
  int32_t AddIndex(std::vector<TNimbraIndexColumn> columns, bool unique = false) {
    TNimbraIndexDef def;
    def.Name = "IDX" + std::to_string(FLastID + 1);
    def.Columns = std::move(columns);
    def.Unique = unique;
    return Indexes->AddIndex(def);
  }
  TNimbraBTreeIndex& Index(int32_t id) {
    return *static_cast<TNimbraBTreeIndex*>(Indexes->GetIndex(id));
  }

  TNimbraFieldDefs Fields;
  std::unique_ptr<TNimbraMemoryRecordManager> Records;
  std::unique_ptr<TNimbraMemoryIndexManager> Indexes;

 private:
  void AddField(const char* name, TNimbraFieldType type, int32_t size) {
    TNimbraFieldDef* def = Fields.AddFieldDef();
    def->Name = name;
    def->SetDataType(type, size);
  }
  void Put(int32_t field, const void* value, std::vector<uint8_t>& record) const {
    const TNimbraFieldDef* def = Fields.GetFieldDef(field);
    SetBitNull(field, value == nullptr, record.data());
    if (value != nullptr)
      std::memcpy(record.data() + def->MemoryOffset, value,
                  static_cast<size_t>(def->MemoryDataSize));
  }
  static void SetBitNull(int32_t field, bool isNull, uint8_t* record) {
    uint8_t mask = static_cast<uint8_t>(1u << (field & 7));
    if (isNull)
      record[field >> 3] |= mask;
    else
      record[field >> 3] &= static_cast<uint8_t>(~mask);
  }

  int32_t FLastID = 0;
};

// A cursor as the table data drives it for one record change.
class TTestCursor : public TNimbraIndexCursor {
 public:
  explicit TTestCursor(TTestTable& table) : FTable(table) {}

  uint8_t* IndexRecordBuffer() override { return Buffer.data(); }
  const uint8_t* IndexOldRecordBuffer() override { return OldBuffer.data(); }
  TNimbraRecordID IndexRecordID() override { return RecordID; }

  // Adds the record and its keys; returns its ID.
  TNimbraRecordID Insert(std::vector<uint8_t> record) {
    Buffer = std::move(record);
    EXPECT_TRUE(FTable.Records->AddRecord(Buffer.data(), RecordID));
    FTable.Indexes->InsertRecordKeys(*this);
    return RecordID;
  }
  void Update(const TNimbraRecordID& id, std::vector<uint8_t> record) {
    RecordID = id;
    OldBuffer = FTable.Stored(id);
    Buffer = std::move(record);
    FTable.Indexes->UpdateRecordKeys(*this);
    EXPECT_TRUE(FTable.Records->UpdateRecord(Buffer.data(), id));
  }
  void Delete(const TNimbraRecordID& id) {
    RecordID = id;
    Buffer.assign(static_cast<size_t>(FTable.Fields.RecordSize()), 0);
    FTable.Indexes->DeleteRecordKeys(*this);
    EXPECT_TRUE(FTable.Records->DeleteRecord(id));
  }

  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> OldBuffer;
  TNimbraRecordID RecordID;

 private:
  TTestTable& FTable;
};

}  // namespace nimbra
