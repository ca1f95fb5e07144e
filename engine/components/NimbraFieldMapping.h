// Where the dataset framework meets the engine's types: field types and variant values.
//
// The dataset components declare their fields in the framework's field types and pass values as
// the framework's `Variant`; the engine works in its own field types and `TNimbraVariant`. This
// unit is the one place that translates between them, so that nothing below the components needs
// to know the framework.
//
// Field types map in the order of the engine's SQL type-name table (`SQLFieldTypes`): each engine
// field type has the framework type of its first row, and a framework type maps back to the field
// type of the first row that carries it. So `ftSmallint` becomes `aftSmallint` (SIGNEDINT16 comes
// before SIGNEDINT8). The three BLOB kinds keep their kind both ways: `aftBlob` and `aftGraphic`
// are the framework's BLOB and graphic, `aftMemo` and `aftFormattedMemo` its memo and formatted
// memo (UTF-8 text), `aftWideMemo` its wide memo (UTF-16 text).
//
// Thread-safety: stateless; safe from several threads.
#pragma once

#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraVariant.h"
#include "platform/data/DBCommon.h"
#include "platform/data/Variant.h"

namespace nimbra {

// The framework field type of `fieldType`; `ftUnknown` for `aftUnknown` and values outside the
// field types.
data::TFieldType FieldTypeToDatasetFieldType(TNimbraFieldType fieldType);
// The engine field type of the first type-name row whose field type has `datasetFieldType`.
// Raises 30289 "Unknown DataType: '<ordinal>'" when there is none (`ftUnknown`, `ftBCD`, ...).
TNimbraFieldType DatasetFieldTypeToFieldType(data::TFieldType datasetFieldType);

// Stores the framework variant `value` in `target`, in the data type that matches its type code
// (varSmallint as dtInt16, varOleStr as dtWideString, varString as dtString, varDate as
// dtDateTime, ...). Raises 30113 "Unsupported Variant Type <code>" for a code the engine does not
// carry (empty, null and arrays included), leaving `target` as it was.
void SetAsVariant(TNimbraVariant& target, const data::Variant& value);

// Stores a search value (of a locate, a lookup or a key search) in `target`: a null framework
// value is the engine's null, which finds the records whose field is null; any other value as
// `SetAsVariant` stores it.
void SetAsSearchValue(TNimbraVariant& target, const data::Variant& value);

}  // namespace nimbra
