// Helpers shared by the core tests: catching an engine exception by its native code, a memory
// stream rewound for reading, stored integers for hand-made streams, and adding a field
// definition.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/NimbraFieldDefs.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/streams/NimbraStreams.h"

namespace nimbra {

// Runs `action`, which must raise `ENimbraException` with `code`; returns its message without the
// " - Native error: " suffix ("" when it raised nothing, after recording the failure).
inline std::string ExpectNimbraError(int32_t code, const std::function<void()>& action) {
  try {
    action();
  } catch (const ENimbraException& e) {
    EXPECT_EQ(code, e.NativeError()) << e.what();
    const std::string text = e.Message();
    return text.substr(0, text.rfind(" - Native error: "));
  }
  ADD_FAILURE() << "expected native error " << code;
  return "";
}

inline void Rewind(rtl::TStream& stream) {
  stream.SetPosition(0);
}

// A 4-byte integer in its stored (little-endian) form, written or read at the stream's position.
inline void WriteStoredInt32(rtl::TStream& stream, int32_t value) {
  uint8_t bytes[4];
  EncodeFixed<int32_t>(bytes, value);
  stream.Write(bytes, 4);
}
inline int32_t ReadStoredInt32(rtl::TStream& stream) {
  uint8_t bytes[4] = {};
  stream.Read(bytes, 4);
  return DecodeFixed<int32_t>(bytes);
}

// Appends a field definition named `name` of `fieldType` (with `size` where the type has one).
inline TNimbraFieldDef* AddField(TNimbraFieldDefs& fields, const std::string& name,
                                 TNimbraFieldType fieldType, int32_t size = 0) {
  TNimbraFieldDef* field = fields.AddFieldDef();
  field->Name = name;
  field->SetDataType(fieldType, size);
  return field;
}

}  // namespace nimbra
