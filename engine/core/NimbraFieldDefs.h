// Field definitions: what a table's columns are, how each is stored in a record buffer, and the
// settings of its default value, BLOB blocks and auto-increment sequence.
//
// `TNimbraFieldDef` keeps both the declared field type and the internal data type it maps to,
// the declared size and the layout of the value in a record buffer (`MemoryOffset`,
// `MemoryDataSize`, computed by `TNimbraFieldDefs::CalcOffsets`). `TNimbraFieldDefs` is the
// table's ordered field list; list position is field number.
//
// The stored form of a field definition (shown byte by byte above its reader) holds the types,
// the size, the BLOB settings of BLOB fields and either the sequence of an auto-increment field
// or the default value; the five auto-increment settings live in the field's sequence.
//
// Thread-safety: none of its own; see NimbraMetaObjectDefs.h.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/NimbraMetaObjectDefs.h"
#include "engine/streams/NimbraBlockCodecs.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

class TNimbraVariant;

// The engine-wide default of `TNimbraFieldDef::BLOBBlockSize` for new definitions.
extern int32_t NimbraDefaultBLOBBlockSize;

class TNimbraFieldDef : public TNimbraMetaObjectDef {
 public:
  TNimbraFieldDef();
  ~TNimbraFieldDef() override;

  void Assign(const TNimbraMetaObjectDef& source) override;
  // Reading gives the default value the type `DataType` first and recomputes `MemoryDataSize`.
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;

  // Stores `fieldType`, maps it to its data type (30007 "Unsuported data type '%s'" when it has
  // none), stores `size` and recomputes `MemoryDataSize`.
  void SetDataType(TNimbraFieldType fieldType, int32_t size);
  // `MemoryDataSize` := storage size of (`DataType`, `Size`); 8 for the BLOB types (the BLOB
  // reference). A negative `Size` raises the platform's range error.
  void CalcDataSize();

  TNimbraDataType DataType = dtUnknown;
  TNimbraFieldType FieldType = aftUnknown;
  int32_t Size = 0;
  int32_t MemoryDataSize = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNo = 0;
  int32_t AutoincSequenceID = -1;
  // Never null; a null variant means no default.
  std::unique_ptr<TNimbraVariant> DefaultValue;
  TNimbraCompressionAlgorithm BLOBCompressionAlgorithm = caNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
};

class TNimbraFieldDefs : public TNimbraMetaObjectDefs {
 public:
  TNimbraMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;
  // Lays the fields out in a record buffer: a null bitmap of ceil(count / 8) bytes,
  // then every value in list order without padding. Sizes and offsets are recomputed.
  virtual void CalcOffsets();
  const char* ClassName() const override { return "TNimbraFieldDefs"; }

  TNimbraFieldDef* GetFieldDef(int32_t index) const { return ItemAs<TNimbraFieldDef>(index); }
  TNimbraFieldDef* AddFieldDef() { return AddNew<TNimbraFieldDef>(); }
  // A new field definition named `name`, of `fieldType` and `size` as `SetDataType` takes them.
  TNimbraFieldDef* AddFieldDef(const std::string& name, TNimbraFieldType fieldType, int32_t size) {
    TNimbraFieldDef* field = AddFieldDef();
    field->Name = name;
    field->SetDataType(fieldType, size);
    return field;
  }
  TNimbraFieldDef* FindFieldDef(std::string_view name) const {
    return static_cast<TNimbraFieldDef*>(FindByName(name));
  }
  // Bytes of one record buffer after `CalcOffsets`: the last field's offset plus its size, or the
  // bitmap size of an empty list.
  int32_t RecordSize() const;

 protected:
  bool Accepts(const TNimbraMetaObjectDef& definition) const override;
};

}  // namespace nimbra
