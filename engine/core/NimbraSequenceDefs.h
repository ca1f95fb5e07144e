// Sequence definitions: the counters behind auto-increment fields and behind the database's
// object IDs.
//
// `GetNextVal` adds the increment to the current value and, past the maximum, either wraps to
// the minimum or fails; there is no lower-bound test.
//
// The stored form of a sequence definition (shown byte by byte above its reader) holds the data
// type, the bounds, the current value, the increment and the wrap flag. A sequence list reads and
// writes only its count; the table stream stores the items.
//
// Thread-safety: none of its own; the sequence manager serialises `GetNextVal`.
#pragma once

#include <cstdint>

#include "engine/core/NimbraMetaObjectDefs.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

class TNimbraSequenceDef : public TNimbraMetaObjectDef {
 public:
  void Assign(const TNimbraMetaObjectDef& source) override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;
  // Hands out the next value: `CurrentValue` += `Increment` (overflow of the addition raises the
  // platform's overflow error and changes nothing). Past `MaxValue` (signed comparison): not
  // `Cycled` raises 30009 "Sequence '%s' overflow" keeping the value past the maximum; `Cycled`
  // makes `CurrentValue` = `MinValue`. Returns `CurrentValue`.
  virtual int64_t GetNextVal();

  TNimbraDataType DataType = dtUInt32;
  int64_t MinValue = 0;
  int64_t MaxValue = 4294967295;
  int64_t CurrentValue = 0;
  int64_t Increment = 1;
  bool Cycled = true;
};

class TNimbraSequenceDefs : public TNimbraMetaObjectDefs {
 public:
  TNimbraMetaObjectDef* InternalAddCreated() override;
  const char* ClassName() const override { return "TNimbraSequenceDefs"; }

  TNimbraSequenceDef* GetSequenceDef(int32_t index) const {
    return ItemAs<TNimbraSequenceDef>(index);
  }
  TNimbraSequenceDef* AddSequenceDef() { return AddNew<TNimbraSequenceDef>(); }
  TNimbraSequenceDef* FindSequenceDefByID(int32_t objectID) const {
    return static_cast<TNimbraSequenceDef*>(FindByID(objectID));
  }

 protected:
  bool Accepts(const TNimbraMetaObjectDef& definition) const override;
};

}  // namespace nimbra
