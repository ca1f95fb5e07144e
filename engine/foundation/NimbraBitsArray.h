// Bit sets of the engine: raw-buffer bit access and the counted bits array.
//
// Bit i of a buffer is bit (i mod 8), least significant first, of byte (i div 8). Null bitmaps of
// record buffers, free-slot maps, page maps and record bitmaps all use this numbering.
//
// `TNimbraBitsArray` owns a buffer of the engine memory manager holding `BitCount` bits and keeps
// `SetCount`, the number of 1 bits, up to date on every change. `Select` and `Rank` translate
// between record numbers of a filtered cursor (counted from 1) and bit positions. The buffer is
// kept padded to whole 64-bit words with every bit beyond `BitCount` zero, so that counting and
// searching work a word at a time; growing keeps spare zero bytes beyond them, so that bits added
// one at a time do not copy the buffer each time.
//
// Misuse raises `ENimbraException`: 10394/10395 bit number out of range, 10428/10430 `Select`
// outside the set bits, 10429 `Rank` out of range. A call that raises changes nothing.
//
// Thread-safety: none of its own; the owner's lock guards it.
#pragma once

#include <cstdint>

#include "engine/foundation/NimbraMemory.h"

namespace rtl {
class TStream;
}  // namespace rtl

namespace nimbra {

inline bool GetBitOf(uint64_t i, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[i >> 3] >> (i & 7)) & 1;
}

inline void SetBitOf(bool value, uint64_t i, void* buffer) {
  uint8_t& byte = static_cast<uint8_t*>(buffer)[i >> 3];
  uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

class TNimbraBitsArray {
 public:
  TNimbraBitsArray() = default;
  TNimbraBitsArray(const TNimbraBitsArray&) = delete;
  TNimbraBitsArray& operator=(const TNimbraBitsArray&) = delete;

  // The bits, ceil(BitCount / 8) significant bytes; nil when there are no bits. Bits beyond
  // `BitCount` must stay 0.
  uint8_t* Bits() const { return FBits.get(); }
  uint32_t BitCount() const { return FBitCount; }
  uint32_t SetCount() const { return FSetCount; }
  // ceil(BitCount / 8): the bytes that hold the bits and that the stream form carries.
  uint32_t ByteCount() const { return static_cast<uint32_t>((uint64_t{FBitCount} + 7) / 8); }

  // Resizes to `n` bits. Bits that come into range are 0; shrinking recounts `SetCount` over the
  // bits kept; 0 releases the buffer.
  void SetSize(uint32_t n);
  bool GetBit(uint32_t i) const;
  // Sets bit i to `value`; `SetCount` follows.
  void SetBit(uint32_t i, bool value);
  // Every bit 1.
  void SetAll();
  // Counts the 1 bits among the first `BitCount`.
  uint32_t CountSetBits() const;
  // The lowest position whose bit equals `value`; false when there is none.
  bool FindBit(bool value, uint32_t& i) const;
  // Position of the n-th 1 bit, n counted from 1 (1 <= n <= SetCount).
  uint32_t Select(uint32_t n) const;
  // Number of 1 bits among bits 0 to i, so that Rank(Select(n)) = n.
  uint32_t Rank(uint32_t i) const;

  // Stream form, little-endian: BitCount (4 bytes), SetCount (4 bytes), then the ByteCount bytes
  // of the bits when BitCount > 0.
  void SaveToStream(rtl::TStream& stream) const;
  // Reads the stream form; on failure the array is unchanged. The count of 1 bits is taken from
  // the bits themselves, so a damaged stored count cannot make `SetCount` disagree with them.
  void LoadFromStream(rtl::TStream& stream);

 private:
  uint64_t WordCount() const { return (uint64_t{FBitCount} + 63) / 64; }
  uint64_t Word(uint64_t w) const;
  void ClearBitsFrom(uint32_t n);

  TNimbraBlockPtr<uint8_t> FBits;
  // Bytes of `FBits`: at least the padded `BitCount`; every bit past `BitCount` is 0.
  int64_t FCapacityBytes = 0;
  uint32_t FBitCount = 0;
  uint32_t FSetCount = 0;
};

}  // namespace nimbra
