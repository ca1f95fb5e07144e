// The engine's filters and ranges checked against SQLite as the oracle (tests/support/
// SearchOracle.h): random filters over texts, integers and fractions select the same records
// with and without indexes, in every order, walked both ways, with the same record count and
// record numbers; ranges of an index, closed, half-open and open, alone and under a filter, do
// the same. A few seeds here; bench_search_oracle runs many more on larger tables.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/SearchOracle.h"

namespace nimbra {
namespace {

class SearchOracleTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { Session.SetConnected(true); }

  static void ExpectNoDifference(const std::vector<std::string>& report) {
    for (const std::string& line : report) ADD_FAILURE() << line;
  }

  TNimbraLocalSession Session{"MEMORY"};
};

TEST_P(SearchOracleTest, FiltersSelectWhatSQLiteSelects) {
  std::mt19937 random(GetParam());
  for (bool withIndexes : {false, true}) {
    SCOPED_TRACE(withIndexes ? "with indexes" : "without indexes");
    TSearchOracle oracle(Session, "Oracle");
    oracle.Load(random, 300, withIndexes);
    TOracleFilterMaker maker(random);
    for (int round = 0; round < 40; ++round) {
      const std::string order =
          withIndexes && round % 5 != 4 ? TSearchOracle::IndexNames[round % 4] : "";
      ExpectNoDifference(oracle.CheckFilter(maker.Make(2), order));
    }
    EXPECT_EQ(40, oracle.Cases());
  }
}

TEST_P(SearchOracleTest, RangesSelectWhatSQLiteSelects) {
  std::mt19937 random(GetParam());
  TSearchOracle oracle(Session, "Oracle");
  oracle.Load(random, 400, true);
  TOracleFilterMaker maker(random);
  for (int round = 0; round < 30; ++round) {
    // Narrow ranges read through the index, wide ones through the whole table.
    int32_t low = maker.Number();
    int32_t high = low + (round % 2 == 0 ? maker.Pick(4) : maker.Pick(30));
    const bool openLow = round % 7 == 3, openHigh = round % 5 == 2;
    const TOracleFilter filter = round % 3 == 0 ? maker.Make(1) : TOracleFilter();
    ExpectNoDifference(oracle.CheckRange(openLow ? nullptr : &low, maker.Pick(2) == 0,
                                         openHigh ? nullptr : &high, maker.Pick(2) == 0, filter));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SearchOracleTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace nimbra
