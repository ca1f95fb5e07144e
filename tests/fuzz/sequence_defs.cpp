// Fuzz target: the stream forms of a sequence list and its sequences
// (`TNimbraSequenceDefs::LoadFromStream`, `TNimbraSequenceDef::LoadFromStream`) and drawing
// values from what was read.
//
// Input: a sequence list's stream form (its count), then that many sequences in their stream
// form, as a table stream stores them. Checks: the stored-form rules of EngineFuzzSupport.h for
// every sequence; drawing a value follows the contract of `GetNextVal`: the value moves by the
// increment, or to the minimum past the maximum of a cycled sequence, and a draw that fails on
// the addition changes nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/NimbraSequenceDefs.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

constexpr int32_t MaxSequencesPerInput = 16;
constexpr int DrawsPerSequence = 3;

std::unique_ptr<TNimbraSequenceDef> MakeTarget() {
  auto sequence = std::make_unique<TNimbraSequenceDef>();
  sequence->Name = "$S_Autoinc$test$ID";
  sequence->ObjectID = 4;
  sequence->CurrentValue = 17;
  return sequence;
}

void Draw(TNimbraSequenceDef& sequence) {
  const int64_t before = sequence.CurrentValue;
  int64_t next = 0;
  try {
    next = sequence.GetNextVal();
  } catch (const rtl::EIntOverflow&) {
    fuzz::Check(sequence.CurrentValue == before, "a draw that overflows changes nothing");
    return;
  } catch (const rtl::Exception&) {
    // Past the maximum of a sequence that does not cycle.
    fuzz::Check(!sequence.Cycled && sequence.CurrentValue > sequence.MaxValue,
                "only an uncycled sequence past its maximum refuses a draw");
    return;
  }
  fuzz::Check(next == sequence.CurrentValue, "a draw returns the new current value");
  const bool stepped = next == before + sequence.Increment && next <= sequence.MaxValue;
  const bool wrapped = sequence.Cycled && next == sequence.MinValue;
  fuzz::Check(stepped || wrapped, "a draw steps by the increment or wraps to the minimum");
}

void FuzzSequenceDefs(const uint8_t* data, size_t size) {
  fuzz::TBytesStream input(data, size);
  TNimbraSequenceDefs list;
  if (!fuzz::Accepted([&] { list.LoadFromStream(input); })) return;
  const int32_t count = std::min(list.StreamCount(), MaxSequencesPerInput);
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TNimbraSequenceDef> sequence = MakeTarget();
    if (!fuzz::LoadChecked(*sequence, input, [] { return std::make_unique<TNimbraSequenceDef>(); }))
      return;
    for (int n = 0; n < DrawsPerSequence; ++n) Draw(*sequence);
  }
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzSequenceDefs(data, size); });
  return 0;
}
