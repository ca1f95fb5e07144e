// Key description from an index definition and the table's field list. Kept apart from the key
// operations so that code using only the tree does not pull in the metadata classes.
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraFieldManager.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/storage/NimbraBTreeKey.h"

namespace nimbra {

void TNimbraBTreeKeyRef::Init(const TNimbraIndexDef& indexDef, const TNimbraFieldDefs* fieldDefs) {
  if (fieldDefs == nullptr) throw ENimbraException::Create(20045, SPointerIsNil);
  std::vector<TNimbraBTreeKeyColumn> columns;
  columns.reserve(indexDef.Columns.size());
  for (const TNimbraIndexColumn& indexColumn : indexDef.Columns) {
    const int32_t fieldNo = fieldDefs->IndexOfName(indexColumn.FieldName);
    if (fieldNo < 0) {
      throw ENimbraException::CreateFmt(20043, SCannotFindIndexField, indexColumn.FieldName);
    }
    const TNimbraFieldDef* field = fieldDefs->GetFieldDef(fieldNo);
    TNimbraBTreeKeyColumn column;
    column.RecordOffset = field->MemoryOffset;
    column.FieldNo = fieldNo;
    column.Size = field->MemoryDataSize + 1;
    column.DataType = field->DataType;
    column.Descending = indexColumn.Descending;
    column.CaseInsensitive = indexColumn.CaseInsensitive;
    columns.push_back(column);
  }
  InitColumns(std::move(columns));
}

void TNimbraBTreeKeyRef::Init(const TNimbraIndexDef& indexDef,
                              const TNimbraBaseFieldManager* fieldManager) {
  if (fieldManager == nullptr) throw ENimbraException::Create(20044, SPointerIsNil);
  Init(indexDef, &fieldManager->FieldDefs());
}

}  // namespace nimbra
