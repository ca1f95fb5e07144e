// The dataset components of the engine, gathered for programs that use them: sessions and the
// session list, database components, the dataset and the table component, the dataset's BLOB
// stream, and the advanced field definitions.
#pragma once

#include "engine/components/NimbraAdvFieldDefs.h"
#include "engine/components/NimbraBLOBStream.h"
#include "engine/components/NimbraDataSet.h"
#include "engine/components/NimbraDatabase.h"
#include "engine/components/NimbraSession.h"
#include "engine/components/NimbraTable.h"

namespace nimbra {}  // namespace nimbra
