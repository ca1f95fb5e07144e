// Fuzz target: the stream form of the engine variant (`TNimbraVariant::LoadFromStream`) and what
// a loaded value goes through afterwards: every typed read, conversion to every data type,
// comparison and arithmetic (a field's default value and a check constraint's bounds take these
// paths).
//
// Input: variants in their stream form, one after another, as the definition lists store them.
// Checks: a refused load leaves the variant null; an accepted one saves as many bytes as it read,
// and its saved form loads and saves again to the same bytes; a value compares equal to itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/NimbraCodes.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

constexpr int MaxValuesPerInput = 16;

// Every typed read, each on its own: a read the value cannot give is refused.
void ReadEveryWay(const TNimbraVariant& v) {
  v.GetStringLength();
  fuzz::Accepted([&] { v.AsShortint(); });
  fuzz::Accepted([&] { v.AsSmallint(); });
  fuzz::Accepted([&] { v.AsInteger(); });
  fuzz::Accepted([&] { v.AsLargeint(); });
  fuzz::Accepted([&] { v.AsByte(); });
  fuzz::Accepted([&] { v.AsWord(); });
  fuzz::Accepted([&] { v.AsCardinal(); });
  fuzz::Accepted([&] { v.AsString(); });
  fuzz::Accepted([&] { v.AsWideString(); });
  fuzz::Accepted([&] { v.AsSingle(); });
  fuzz::Accepted([&] { v.AsDouble(); });
  fuzz::Accepted([&] { v.AsExtended(); });
  fuzz::Accepted([&] { v.AsDate(); });
  fuzz::Accepted([&] { v.AsTime(); });
  fuzz::Accepted([&] { v.AsDateTime(); });
  fuzz::Accepted([&] { v.AsBoolean(); });
  fuzz::Accepted([&] { v.AsCurrency(); });
}

void ConvertEveryWay(const TNimbraVariant& v) {
  for (uint8_t code = 0; code <= CodeValue(dtLastDataType); ++code) {
    TNimbraVariant copy(v);
    if (fuzz::Accepted([&] { copy.ConvertTo(static_cast<TNimbraDataType>(code)); }))
      ReadEveryWay(copy);
  }
}

void Combine(const TNimbraVariant& left, const TNimbraVariant& right) {
  fuzz::Accepted([&] { left.Compare(right); });
  fuzz::Accepted([&] { left.Compare(right, true, true, true); });
  {
    TNimbraVariant sum(left);
    fuzz::Accepted([&] { sum.Add(right); });
  }
  {
    TNimbraVariant product(left);
    fuzz::Accepted([&] { product.Multiply(right); });
  }
  {
    TNimbraVariant quotient(left);
    fuzz::Accepted([&] { quotient.Divide(right); });
  }
}

void FuzzVariant(const uint8_t* data, size_t size) {
  fuzz::TBytesStream input(data, size);
  TNimbraVariant previous;
  previous.SetAsInteger(7);
  for (int n = 0; n < MaxValuesPerInput && input.Position() < input.Size(); ++n) {
    TNimbraVariant v;
    v.SetAsString("before");
    const int64_t start = input.Position();
    if (!fuzz::Accepted([&] { v.LoadFromStream(input); })) {
      fuzz::Check(v.IsNull(), "a refused load leaves the variant null");
      return;
    }
    const std::vector<uint8_t> once = fuzz::SavedForm(v);
    fuzz::Check(static_cast<int64_t>(once.size()) == input.Position() - start,
                "a variant saves as many bytes as it read");
    TNimbraVariant again;
    fuzz::TBytesStream saved(once.data(), once.size());
    fuzz::Check(fuzz::Accepted([&] { again.LoadFromStream(saved); }),
                "a saved variant loads again");
    fuzz::Check(fuzz::SavedForm(again) == once,
                "saving a loaded saved variant gives the same bytes");

    ReadEveryWay(v);
    ConvertEveryWay(v);
    TNimbraCompareResult self = cvrEqual;
    if (fuzz::Accepted([&] { self = v.Compare(v, true); }))
      fuzz::Check(self == cvrEqual || self == cvrBothNull, "a value compares equal to itself");
    Combine(v, previous);
    Combine(previous, v);
    {
      TNimbraVariant negated(v);
      fuzz::Accepted([&] { negated.Negate(); });
    }
    previous = v;
  }
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtl::SetUserLocale("en_US");
  nimbra::SetCollationLocale("en_US");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunBalanced([&] { nimbra::FuzzVariant(data, size); });
  return 0;
}
