// Advanced field definitions: what a table's fields carry beyond the framework's field
// definitions (defaults, value bounds, auto-increment settings, BLOB compression).
//
// The table component builds them from the framework's `FieldDefs`, or from the engine's field
// and constraint definitions when a table is opened, and builds the engine definitions from them
// when it creates a table. So after a table was opened once, they are the source of its
// structure.
//
// Thread-safety: none; the definitions belong to their dataset's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/streams/NimbraBlockCodecs.h"
#include "engine/values/NimbraDataTypes.h"
#include "engine/values/NimbraVariant.h"

namespace nimbra {

// One field's definition as the engine keeps it.
class TNimbraAdvFieldDef {
 public:
  TNimbraAdvFieldDef();
  ~TNimbraAdvFieldDef();
  TNimbraAdvFieldDef(const TNimbraAdvFieldDef&) = delete;
  TNimbraAdvFieldDef& operator=(const TNimbraAdvFieldDef&) = delete;

  // Copies every member, the three values by value.
  void Assign(const TNimbraAdvFieldDef& source);

  // Field name; lookups ignore case.
  std::string Name;
  // The engine's field type; whether the field may be null; the size of a string field.
  TNimbraFieldType FieldType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  // The value of new records, and the bounds of a check; null = none. Never null pointers.
  std::unique_ptr<TNimbraVariant> DefaultValue;
  std::unique_ptr<TNimbraVariant> MinValue;
  std::unique_ptr<TNimbraVariant> MaxValue;
  // The sequence of an auto-increment field: step, first value, bounds, and whether it starts
  // again at the other bound.
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  // How a BLOB field's data is stored: compression algorithm, its level, and block size.
  TNimbraCompressionAlgorithm BLOBCompressionAlgorithm = caNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize;
};

// An ordered list that owns its definitions.
class TNimbraAdvFieldDefs {
 public:
  // Clears, then adds a copy of every item of `source`.
  void Assign(const TNimbraAdvFieldDefs& source);
  // The definitions, by 0-based index.
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TNimbraAdvFieldDef* Items(int32_t index) const;
  // Appends a definition with the initial values and returns it.
  TNimbraAdvFieldDef* Add();
  // The first definition whose name equals `name` ignoring case, or null.
  TNimbraAdvFieldDef* FindByName(std::string_view name) const;
  // Removes every definition.
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TNimbraAdvFieldDef>> FItems;
};

}  // namespace nimbra
