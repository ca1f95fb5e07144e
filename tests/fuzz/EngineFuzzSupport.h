// What the fuzz targets of the engine share: the check that every engine block a run takes is
// given back, and the checks every stored form's reader must pass.
//
// Stored-form checks (`LoadChecked`), for an object with `LoadFromStream` and `SaveToStream`:
//   1. A load that refuses the input leaves the target as it was (its saved form is unchanged).
//   2. What a load accepted can be saved, and that saved form loads again into a fresh object
//      and saves to the same bytes: saving is a fixed point after one load, so nothing a reader
//      accepts changes meaning when it is written back.
// Checks on the engine's own answers (counts, walks) are each target's.
//
// Thread-safety: a fuzz target runs one input at a time; nothing here is shared.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/NimbraMemory.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzz {

// Runs `op`, then checks that the engine's memory manager holds as many bytes as before.
template <typename Op>
void RunBalanced(Op&& op) {
  const int64_t before = nimbra::MemoryManager().AllocatedSize();
  op();
  Check(nimbra::MemoryManager().AllocatedSize() == before,
        "every engine block taken during a run is given back");
}

// The saved form of `object`; a save that refuses is a finding, since the object was either
// built by the target or accepted by a load.
template <typename T>
std::vector<uint8_t> SavedForm(T& object) {
  std::vector<uint8_t> bytes;
  Check(Accepted([&] { bytes = Saved([&](rtl::TStream& s) { object.SaveToStream(s); }); }),
        "an object accepted by a load (or built by the target) can be saved");
  return bytes;
}

// Loads `target` from `input` and checks the stored-form rules above; `makeFresh` returns a new
// object of the target's kind, set up as the target was before it was filled. True when the
// load was accepted.
template <typename T, typename MakeFresh>
bool LoadChecked(T& target, TBytesStream& input, MakeFresh&& makeFresh) {
  const std::vector<uint8_t> before = SavedForm(target);
  if (!Accepted([&] { target.LoadFromStream(input); })) {
    Check(SavedForm(target) == before, "a refused load leaves the target unchanged");
    return false;
  }
  const std::vector<uint8_t> once = SavedForm(target);
  auto fresh = makeFresh();
  TBytesStream again(once.data(), once.size());
  Check(Accepted([&] { fresh->LoadFromStream(again); }), "a saved form loads again");
  Check(again.Position() == again.Size(), "a saved form is read to its end");
  Check(SavedForm(*fresh) == once, "saving a loaded saved form gives the same bytes");
  return true;
}

}  // namespace fuzz
