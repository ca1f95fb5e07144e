#include "engine/foundation/NimbraBitsArray.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

namespace {

// Word w holds bits 64w to 64w + 63, bit 64w + k as its bit k: the buffer's bytes read as a
// little-endian 64-bit number keep the byte numbering of `GetBitOf`.
uint64_t LoadWord(const uint8_t* at) {
  return DecodeFixed64(at);
}

// Counts the 1 bits of `words` whole words. Built twice on x86-64 so that processors with the
// population-count instruction use it; the loader picks the variant once. Not under the thread
// sanitizer, whose run-time is not ready when the loader resolves the variant.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
uint64_t
CountWords(const uint8_t* bits, uint64_t words) {
  uint64_t total = 0;
  for (uint64_t w = 0; w < words; ++w)
    total += static_cast<uint64_t>(std::popcount(LoadWord(bits + w * 8)));
  return total;
}

// Position within `word` of its k-th 1 bit, k counted from 1 (the word holds at least k).
unsigned SelectInWord(uint64_t word, unsigned k) {
  for (unsigned skip = 1; skip < k; ++skip) word &= word - 1;
  return static_cast<unsigned>(std::countr_zero(word));
}

int64_t PaddedBytes(uint32_t bitCount) {
  return static_cast<int64_t>((uint64_t{bitCount} + 63) / 64 * 8);
}

}  // namespace

uint64_t TNimbraBitsArray::Word(uint64_t w) const {
  uint64_t v = LoadWord(FBits.get() + w * 8);
  unsigned tail = FBitCount % 64;
  if (tail != 0 && w == WordCount() - 1) v &= (uint64_t{1} << tail) - 1;
  return v;
}

void TNimbraBitsArray::ClearBitsFrom(uint32_t n) {
  // Whole bytes past bit n, then the high bits of the byte that holds bit n.
  uint64_t firstWhole = (uint64_t{n} + 7) / 8;
  int64_t padded = PaddedBytes(FBitCount);
  if (static_cast<int64_t>(firstWhole) < padded)
    std::memset(FBits.get() + firstWhole, 0,
                static_cast<size_t>(padded - static_cast<int64_t>(firstWhole)));
  if (n % 8 != 0) FBits.get()[n / 8] &= static_cast<uint8_t>((1u << (n % 8)) - 1);
}

void TNimbraBitsArray::SetSize(uint32_t n) {
  if (n == 0) {
    // The array is empty before the release, which may still report a damaged buffer.
    FBitCount = FSetCount = 0;
    FCapacityBytes = 0;
    FreeBlock(FBits);
    return;
  }
  const int64_t newBytes = PaddedBytes(n);
  if (!FBits) {
    FBits = NewZeroedBlock(newBytes);
    FCapacityBytes = newBytes;
    FBitCount = n;
    return;
  }
  // The buffer is resized before any bit changes, so that a failed resize changes nothing.
  if (n < FBitCount) {
    if (newBytes != FCapacityBytes) ReallocBlock(FBits, newBytes, true);
    FCapacityBytes = newBytes;
    FBitCount = n;
    ClearBitsFrom(n);
    FSetCount = CountSetBits();
    return;
  }
  if (newBytes > FCapacityBytes) {
    // A record bitmap grows a few bits at a time, as records are judged one after another; the
    // buffer at least doubles, so that n bits added one by one cost a few copies, not one per word.
    const int64_t capacity =
        std::max(newBytes, std::min(2 * FCapacityBytes, PaddedBytes(UINT32_MAX)));
    ReallocBlock(FBits, capacity, true);
    FCapacityBytes = capacity;
  }
  FBitCount = n;
}

bool TNimbraBitsArray::GetBit(uint32_t i) const {
  if (i >= FBitCount) throw ENimbraException::CreateFmt(10394, SInvalidBitNo, i, FBitCount);
  return GetBitOf(i, FBits.get());
}

void TNimbraBitsArray::SetBit(uint32_t i, bool value) {
  if (i >= FBitCount) throw ENimbraException::CreateFmt(10395, SInvalidBitNo, i, FBitCount);
  if (GetBitOf(i, FBits.get()) == value) return;
  SetBitOf(value, i, FBits.get());
  if (value)
    ++FSetCount;
  else
    --FSetCount;
}

void TNimbraBitsArray::SetAll() {
  if (FBitCount == 0) return;
  std::memset(FBits.get(), 0xFF, static_cast<size_t>(PaddedBytes(FBitCount)));
  ClearBitsFrom(FBitCount);
  FSetCount = FBitCount;
}

uint32_t TNimbraBitsArray::CountSetBits() const {
  uint64_t words = WordCount();
  if (words == 0) return 0;
  uint64_t total =
      CountWords(FBits.get(), words - 1) + static_cast<uint64_t>(std::popcount(Word(words - 1)));
  return static_cast<uint32_t>(total);
}

bool TNimbraBitsArray::FindBit(bool value, uint32_t& i) const {
  uint64_t words = WordCount();
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t v = value ? Word(w) : ~LoadWord(FBits.get() + w * 8);
    if (v == 0) continue;
    uint64_t at = w * 64 + static_cast<uint64_t>(std::countr_zero(v));
    if (at >= FBitCount) return false;  // only the padding past the last bit matched
    i = static_cast<uint32_t>(at);
    return true;
  }
  return false;
}

uint32_t TNimbraBitsArray::Select(uint32_t n) const {
  if (n < 1 || n > FSetCount) throw ENimbraException::CreateFmt(10428, SInvalidBitNo, n, FSetCount);
  uint64_t words = WordCount();
  uint32_t remaining = n;
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t v = Word(w);
    auto c = static_cast<uint32_t>(std::popcount(v));
    if (c >= remaining) return static_cast<uint32_t>(w * 64 + SelectInWord(v, remaining));
    remaining -= c;
  }
  // The kept count was larger than the bits: the buffer was changed behind the array's back.
  throw ENimbraException::CreateFmt(10430, SInvalidBitNo, n - remaining, n);
}

uint32_t TNimbraBitsArray::Rank(uint32_t i) const {
  if (i >= FBitCount) throw ENimbraException::CreateFmt(10429, SInvalidBitNo, i, FBitCount);
  uint64_t w = i / 64;
  uint64_t upTo = LoadWord(FBits.get() + w * 8);
  unsigned bit = i % 64;
  if (bit != 63) upTo &= (uint64_t{2} << bit) - 1;
  return static_cast<uint32_t>(CountWords(FBits.get(), w) +
                               static_cast<uint64_t>(std::popcount(upTo)));
}

void TNimbraBitsArray::SaveToStream(rtl::TStream& stream) const {
  WriteStreamFixed(FBitCount, stream, 10398);
  WriteStreamFixed(FSetCount, stream, 10427);
  if (FBitCount == 0) return;
  if (!FBits) throw ENimbraException::Create(10399, SNilPointer);
  WriteStreamBuffer(FBits.get(), ByteCount(), stream, 10400);
}

// Stream form, little-endian, each field read with its own code:
//
//   offset  size        content
//   0       4           BitCount (10401)
//   4       4           SetCount (10426), the number of 1 bits; not trusted, recounted
//   8       ByteCount   the bits, bit i as bit (i mod 8) of byte (i div 8); only when BitCount > 0
//                       (10402); bits past BitCount in the last byte are ignored
void TNimbraBitsArray::LoadFromStream(rtl::TStream& stream) {
  const auto bitCount = ReadStreamFixed<uint32_t>(stream, 10401);
  ReadStreamFixed<uint32_t>(stream, 10426);
  TNimbraBlockPtr<uint8_t> bits;
  if (bitCount > 0) {
    int64_t bytes = static_cast<int64_t>((uint64_t{bitCount} + 7) / 8);
    // A damaged count must not make us allocate more than the stream can fill.
    int64_t position = stream.Position();
    int64_t size = stream.Size();
    if (size - position < bytes)
      throw ENimbraException::CreateFmt(10402, SCannotReadFromStream, position, size, bytes,
                                        std::max<int64_t>(size - position, 0));
    bits = NewZeroedBlock(PaddedBytes(bitCount));
    ReadStreamBuffer(bits.get(), bytes, stream, 10402);
    if (bitCount % 8 != 0)
      bits.get()[bitCount / 8] &= static_cast<uint8_t>((1u << (bitCount % 8)) - 1);
  }
  // The loaded bits take over before the old buffer is released, which may still report damage.
  TNimbraBlockPtr<uint8_t> old = std::exchange(FBits, std::move(bits));
  FBitCount = bitCount;
  FCapacityBytes = bitCount > 0 ? PaddedBytes(bitCount) : 0;
  FSetCount = CountSetBits();
  FreeBlock(old);
}

}  // namespace nimbra
