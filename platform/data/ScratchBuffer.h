// `TScratchBuffer`: a temporary byte buffer for one value (a field's native value, a bookmark)
// that lives on the stack for the usual sizes and on the heap beyond them, so that the hot paths
// of field access and navigation do not allocate.
//
// For the units of the dataset framework only; not part of its interface. The contents start
// uninitialised. Thread-safety: a local object of one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace data {

template <size_t InlineSize, size_t Alignment>
class TScratchBuffer {
 public:
  explicit TScratchBuffer(size_t size) {
    if (size > InlineSize) {
      FLarge.resize(size);
      FData = FLarge.data();
    } else {
      FData = FInline;
    }
  }
  TScratchBuffer(const TScratchBuffer&) = delete;
  TScratchBuffer& operator=(const TScratchBuffer&) = delete;

  uint8_t* Data() { return FData; }
  char* Chars() { return reinterpret_cast<char*>(FData); }

 private:
  alignas(Alignment) uint8_t FInline[InlineSize];
  std::vector<uint8_t> FLarge;
  uint8_t* FData;
};

}  // namespace data
