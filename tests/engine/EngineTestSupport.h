// Helpers shared by the engine tests for checking the engine exceptions an operation raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/foundation/NimbraExcept.h"

namespace nimbra {

// Runs `op`, which is expected to raise `ENimbraException`, and returns that exception for
// inspection. When `op` raises nothing, the test fails and an exception with code 0 comes back.
// Other exceptions pass through.
template <typename Op>
ENimbraException Raised(Op&& op) {
  try {
    op();
  } catch (const ENimbraException& e) {
    return e;
  }
  ADD_FAILURE() << "no ENimbraException raised";
  return ENimbraException(0, "");
}

// Runs `op` and returns the native code of the engine exception it raises, 0 when it raises
// none; with `message`, also that exception's full message. Other exceptions pass through.
template <typename Op>
int32_t NativeErrorOf(Op&& op, std::string* message = nullptr) {
  try {
    op();
  } catch (const ENimbraException& e) {
    if (message) *message = e.Message();
    return e.NativeError();
  }
  return 0;
}

}  // namespace nimbra
