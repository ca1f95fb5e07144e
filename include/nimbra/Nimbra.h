// Nimbra for programs that use it: the one header to include.
//
// It gathers the dataset components (`TNimbraSession`, `TNimbraDatabase`, `TNimbraTable` and
// the advanced field definitions), the dataset framework they follow (`data::TFieldDefs`,
// `data::TIndexDefs`, `data::TField`, `data::Variant`, `data::EDatabaseError`) and the engine's
// exception `ENimbraException`, whose native code names the place that failed. Every failure is
// an exception derived from `rtl::Exception`.
//
// The headers installed with Nimbra keep the paths they have in its source tree, below
// include/nimbra/; the package adds both include/ and include/nimbra/ to the include path.
#pragma once

#include "engine/components/NimbraMain.h"
#include "engine/foundation/NimbraExcept.h"
