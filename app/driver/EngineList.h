// The four engines of the results grid, in column order: the Nimbra table and the three peers.
//
// The Nimbra column is present from the start so that the grid keeps its shape; until the
// Nimbra table component is linked into the program its engine reports itself unavailable and
// the program offers it nowhere.
#pragma once

#include <memory>
#include <vector>

#include "app/driver/BenchmarkEngine.h"

namespace korrilat {

inline constexpr char KNimbraNotBuilt[] = "The Nimbra engine is not built yet";

std::vector<std::unique_ptr<TBenchmarkEngine>> CreateBenchmarkEngines();
// Non-owning views, for the driver.
std::vector<TBenchmarkEngine*> EngineViews(
    const std::vector<std::unique_ptr<TBenchmarkEngine>>& engines);

}  // namespace korrilat
