// The engine's metadata vocabulary, gathered for callers: field, index, constraint and sequence
// definitions with their lists, and the base session with its named objects.
#pragma once

#include "engine/core/NimbraBaseSession.h"
#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraMetaObjectDefs.h"
#include "engine/core/NimbraSequenceDefs.h"

namespace nimbra {}  // namespace nimbra
