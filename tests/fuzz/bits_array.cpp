// Fuzz target: the stored form of the bits array (`TNimbraBitsArray::LoadFromStream`).
//
// Input: bytes read as the bits array's stream form. Checks: the stored-form rules of
// EngineFuzzSupport.h, and that an accepted array answers consistently: its count of 1 bits is
// the count of its bits, and `Select` and `Rank` invert each other at the first and last 1 bit.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/NimbraBitsArray.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

// The array every run loads into: a few bits set, so that an unchanged array is recognisable.
std::unique_ptr<TNimbraBitsArray> MakeTarget() {
  auto bits = std::make_unique<TNimbraBitsArray>();
  bits->SetSize(70);
  for (uint32_t i : {3u, 64u, 69u}) bits->SetBit(i, true);
  return bits;
}

void FuzzBitsArray(const uint8_t* data, size_t size) {
  std::unique_ptr<TNimbraBitsArray> bits = MakeTarget();
  fuzz::TBytesStream input(data, size);
  if (!fuzz::LoadChecked(*bits, input, [] { return std::make_unique<TNimbraBitsArray>(); })) return;
  const uint32_t ones = bits->SetCount();
  fuzz::Check(ones == bits->CountSetBits(), "the count of 1 bits is taken from the bits");
  uint32_t first = 0;
  fuzz::Check(bits->FindBit(true, first) == (ones > 0), "a 1 bit is found when there is one");
  if (ones == 0) return;
  fuzz::Check(bits->Select(1) == first, "the first 1 bit is the one found");
  fuzz::Check(bits->Rank(bits->Select(ones)) == ones, "Rank inverts Select at the last 1 bit");
  fuzz::Check(bits->Rank(first) == 1, "Rank counts the first 1 bit as the first");
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzBitsArray(data, size); });
  return 0;
}
