// A benchmark table reached the way a dataset reaches it: a local session on "MEMORY", a local
// cursor, and a record buffer laid out as the cursor asks (record, bookmark, flag byte). Fields:
// "ID" auto-increment, "FString" string of 100 characters, "FInteger" integer; optionally the
// benchmark's three indexes, one per field.
//
// `TRecordModel` is what the table must hold: one row per live record with its record ID.
// `ExpectTableMatches` walks the table in every order both ways and checks every index's tree
// against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraTableData.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

inline constexpr int32_t FieldID = 0, FieldString = 1, FieldInteger = 2;

inline std::unique_ptr<TNimbraFieldDefs> BenchmarkFields() {
  auto fields = std::make_unique<TNimbraFieldDefs>();
  fields->AddFieldDef("ID", aftAutoInc, 0);
  fields->AddFieldDef("FString", aftString, 100);
  fields->AddFieldDef("FInteger", aftInteger, 0);
  return fields;
}

inline std::unique_ptr<TNimbraIndexDefs> BenchmarkIndexes(bool withIndexes) {
  auto indexes = std::make_unique<TNimbraIndexDefs>();
  if (!withIndexes) return indexes;
  const char* columns[] = {"ID", "FString", "FInteger"};
  for (int i = 0; i < 3; ++i) {
    TNimbraIndexDef* index = indexes->AddIndexDef();
    index->Name = "index" + std::to_string(i + 1);
    index->Columns.push_back(TNimbraIndexColumn{columns[i], false, false});
  }
  return indexes;
}

struct TModelRow {
  int32_t ID = 0;
  std::string Text;
  int32_t Number = 0;
  TNimbraRecordID RecordID;
};

// A record as the table must hold it.
using TRecordModel = std::map<int32_t, TModelRow>;  // by ID

// One cursor on a table, with its own record buffers.
class TTableCursor {
 public:
  TTableCursor(TNimbraLocalSession& session, const std::string& tableName)
      : Cursor(std::make_unique<TNimbraLocalCursor>(&session)) {
    Cursor->TableName = tableName;
  }

  void Create(bool withIndexes) {
    Cursor->CreateTable(*BenchmarkFields(), *BenchmarkIndexes(withIndexes),
                        TNimbraConstraintDefs());
  }
  void Open() {
    Cursor->Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
    Cursor->InitFieldDefs();
    Buffer.assign(static_cast<size_t>(Cursor->RecordBufferSize), 0);
    OldBuffer.assign(Buffer.size(), 0);
    Cursor->RecordBuffer = Buffer.data();
    Cursor->OldRecordBuffer = OldBuffer.data();
  }

  // Inserts a record and returns its row (ID drawn from the auto-increment sequence).
  TModelRow Insert(const std::string& text, int32_t number) {
    Cursor->InitRecord(Buffer.data(), true);
    PutFields(text, number);
    Cursor->PostRecord(true);
    EXPECT_EQ(0, Cursor->LastResult);
    EXPECT_EQ(3, Buffer[static_cast<size_t>(Cursor->BookmarkOffset) + NimbraRecordIDSize]);
    return Row();
  }
  // Reads the record at the cursor's position as the dataset does: record, then bookmark.
  TNimbraGetRecordResult Read(TNimbraGetRecordMode mode) {
    TNimbraGetRecordResult result = Cursor->GetRecord(mode);
    if (result == grrRecordRead) EncodeRecordID(Bookmark(), Cursor->RecordID);
    return result;
  }
  // Edits the record last read: the dataset's old image, new values (and a new ID when given),
  // post.
  int32_t Edit(const std::string& text, int32_t number, const int32_t* newID = nullptr) {
    Cursor->BeginEdit();
    OldBuffer = Buffer;
    Cursor->OldRecordBuffer = OldBuffer.data();
    PutFields(text, number);
    if (newID != nullptr) Cursor->SetFieldData(FieldID, newID, Buffer.data());
    Cursor->PostRecord(false);
    return Cursor->LastResult;
  }
  int32_t Delete() {
    Cursor->DeleteRecord();
    return Cursor->LastResult;
  }
  // The row the record buffer shows.
  TModelRow Row() const {
    TModelRow row;
    Cursor->GetFieldData(FieldID, &row.ID, Buffer.data());
    char text[101] = {};
    if (Cursor->GetFieldData(FieldString, text, Buffer.data())) row.Text = text;
    Cursor->GetFieldData(FieldInteger, &row.Number, Buffer.data());
    row.RecordID = DecodeRecordID(Buffer.data() + Cursor->BookmarkOffset);
    return row;
  }
  uint8_t* Bookmark() { return Buffer.data() + Cursor->BookmarkOffset; }
  TNimbraTableData& Table() const { return *Cursor->TableData(); }

  std::unique_ptr<TNimbraLocalCursor> Cursor;
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> OldBuffer;

 private:
  void PutFields(const std::string& text, int32_t number) {
    char bytes[101] = {};
    std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), 100));
    Cursor->SetFieldData(FieldString, bytes, Buffer.data());
    Cursor->SetFieldData(FieldInteger, &number, Buffer.data());
  }
};

// The rows of the model in the order of the field `indexNo` (-1, physical order: by record slot).
inline std::vector<TModelRow> ModelOrder(const TRecordModel& model, int32_t indexNo) {
  std::vector<TModelRow> rows;
  for (const auto& [id, row] : model) rows.push_back(row);
  std::stable_sort(rows.begin(), rows.end(), [&](const TModelRow& a, const TModelRow& b) {
    switch (indexNo) {
      case 0:
        return a.ID < b.ID;
      case 1:
        return a.Text < b.Text;
      case 2:
        return a.Number < b.Number;
      default:
        return a.RecordID.RecordNo < b.RecordID.RecordNo;
    }
  });
  return rows;
}

// The key of a row in the order of `indexNo` (-1: physical order, where the slot is the key).
inline std::string OrderKey(const TModelRow& row, int32_t indexNo) {
  switch (indexNo) {
    case 0:
      return std::to_string(row.ID);
    case 1:
      return row.Text;
    case 2:
      return std::to_string(row.Number);
    default:
      return std::to_string(row.RecordID.RecordNo);
  }
}

// Walks the table in the cursor's current order, forward or backward, and compares the keys met
// with the model's order (equal keys may come in any order, so the IDs are compared as a set).
inline void ExpectOrderMatches(TTableCursor& table, const TRecordModel& model, int32_t indexNo,
                               bool forward) {
  std::vector<TModelRow> expected = ModelOrder(model, indexNo);
  if (!forward) std::reverse(expected.begin(), expected.end());
  if (forward)
    table.Cursor->First();
  else
    table.Cursor->Last();
  std::vector<TModelRow> seen;
  while (table.Read(forward ? grmNext : grmPrior) == grrRecordRead) seen.push_back(table.Row());
  ASSERT_EQ(expected.size(), seen.size()) << "order " << indexNo << (forward ? " up" : " down");
  std::vector<int32_t> seenIDs, expectedIDs;
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(OrderKey(expected[i], indexNo), OrderKey(seen[i], indexNo))
        << "position " << i << " of order " << indexNo;
    const TModelRow& stored = model.at(seen[i].ID);
    EXPECT_EQ(stored.Text, seen[i].Text);
    EXPECT_EQ(stored.Number, seen[i].Number);
    seenIDs.push_back(seen[i].ID);
    expectedIDs.push_back(expected[i].ID);
  }
  std::sort(seenIDs.begin(), seenIDs.end());
  std::sort(expectedIDs.begin(), expectedIDs.end());
  EXPECT_EQ(expectedIDs, seenIDs);
}

// Every index's tree is sound, and the count and every order agree with the model.
inline void ExpectTableMatches(TTableCursor& table, const TRecordModel& model,
                               bool bothWays = true) {
  TNimbraBaseIndexManager& indexes = *table.Table().IndexManager();
  for (int32_t i = 0; i < indexes.IndexDefs().GetCount(); ++i) {
    auto* index = static_cast<TNimbraBTreeIndex*>(
        indexes.GetIndex(indexes.IndexDefs().GetIndexDef(i)->ObjectID));
    EXPECT_NO_THROW(index->CheckIntegrity()) << "index " << i;
  }
  ASSERT_EQ(static_cast<int64_t>(model.size()), table.Cursor->GetRecordCount());
  const std::string savedIndex = table.Cursor->IndexName;
  for (int32_t i = -1; i < indexes.IndexDefs().GetCount(); ++i) {
    // The model's order is that of the index's field (-1: physical order).
    int32_t order = -1;
    if (i >= 0) {
      const TNimbraIndexDef& def = *indexes.IndexDefs().GetIndexDef(i);
      order = table.Table().FieldManager()->FieldDefs().IndexOfName(def.GetColumn(0).FieldName);
    }
    table.Cursor->SetIndexName(i < 0 ? "" : indexes.IndexDefs().GetIndexDef(i)->Name);
    ExpectOrderMatches(table, model, order, true);
    if (bothWays) ExpectOrderMatches(table, model, order, false);
  }
  table.Cursor->SetIndexName(savedIndex);
}

// Text-like bytes of 1 to `maxSize` bytes, different for each seed, that every compression
// algorithm compresses: BLOB contents.
inline std::vector<uint8_t> BLOBContent(int32_t seed, size_t maxSize) {
  return TextBytes(1 + static_cast<size_t>(seed) * 389 % maxSize, static_cast<uint32_t>(seed));
}

}  // namespace nimbra
