// The longer run of the search's SQLite oracle (tests/support/SearchOracle.h), outside the test
// suite: many seeds on larger tables, each with and without indexes, random filters in every
// order and ranges of the integer index alone and under a filter. Reported per run: cases (checks
// made), differences (lines of the reports; must be 0) and records per table. Every difference
// is printed on standard error.
//
//   bench_search_oracle [--benchmark_filter=...]   # 64 seeds x 3,000 records by default
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/SearchOracle.h"

namespace nimbra {

namespace {

void BM_SearchOracle(benchmark::State& state) {
  const auto seeds = static_cast<unsigned>(state.range(0));
  const auto records = static_cast<int>(state.range(1));
  int64_t cases = 0, differences = 0;
  TNimbraLocalSession session("MEMORY");
  session.SetConnected(true);
  for (auto _ : state) {
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      std::mt19937 random(seed * 7919u);
      for (const bool withIndexes : {false, true}) {
        TSearchOracle oracle(session, "OracleRun");
        oracle.Load(random, records, withIndexes);
        TOracleFilterMaker maker(random);
        auto note = [&](const std::vector<std::string>& report) {
          for (const std::string& line : report) {
            std::fprintf(stderr, "seed %u%s: %s\n", seed, withIndexes ? " (indexes)" : "",
                         line.c_str());
            ++differences;
          }
        };
        for (int round = 0; round < 100; ++round) {
          const std::string order =
              withIndexes && round % 5 != 4 ? TSearchOracle::IndexNames[round % 4] : "";
          note(oracle.CheckFilter(maker.Make(3), order));
        }
        if (withIndexes) {
          for (int round = 0; round < 40; ++round) {
            int32_t low = maker.Number();
            int32_t high = low + (round % 2 == 0 ? maker.Pick(4) : maker.Pick(30));
            const TOracleFilter filter = round % 3 == 0 ? maker.Make(2) : TOracleFilter();
            note(oracle.CheckRange(round % 7 == 3 ? nullptr : &low, maker.Pick(2) == 0,
                                   round % 5 == 2 ? nullptr : &high, maker.Pick(2) == 0, filter));
          }
        }
        cases += oracle.Cases();
      }
    }
  }
  state.counters["cases"] = static_cast<double>(cases);
  state.counters["differences"] = static_cast<double>(differences);
  state.counters["records"] = records;
}

BENCHMARK(BM_SearchOracle)->Args({64, 3000})->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

}  // namespace nimbra
