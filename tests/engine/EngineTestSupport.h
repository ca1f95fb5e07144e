// Helpers shared by the engine tests for checking the engine exceptions an operation raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// Text-like bytes that every compression algorithm shrinks; `seed` makes two contents differ.
inline std::vector<uint8_t> TextBytes(size_t size, uint32_t seed = 1) {
  static const char* words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "fox\n"};
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const char* word = words[gen() % 6];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace nimbra
