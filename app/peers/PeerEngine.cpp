/*
 * Builds the three peer engines by pairing a newly made store with its display name, key, grid
 * column and dataset name. Each factory hands the store to the constructor, which passes it on to
 * the dataset, its sole owner from then on.
 */
#include "app/peers/PeerEngine.h"

#include "app/peers/BerkeleyDBStore.h"
#include "app/peers/MultiIndexStore.h"
#include "app/peers/SQLiteStore.h"

namespace korrilat {

// The version is read before `FDataSet` takes over `store`; this works because members initialise
// in declaration order and `FVersion` is declared ahead of `FDataSet`.
TPeerEngine::TPeerEngine(std::string name, std::string key, int column, std::string dataSetName,
                         std::unique_ptr<TPeerStore> store)
    : FName(std::move(name)),
      FKey(std::move(key)),
      FVersion(store->EngineVersion()),
      FColumn(column),
      FDataSet(std::move(store)) {
  FDataSet.SetName(std::move(dataSetName));
  FDataSet.SetTableName("test");
}

std::unique_ptr<TPeerEngine> CreateSQLiteEngine(int column) {
  return std::make_unique<TPeerEngine>("SQLite (memory)", "sqlite", column, "SQLiteTable1",
                                       std::make_unique<TSQLiteStore>());
}

std::unique_ptr<TPeerEngine> CreateBerkeleyDBEngine(int column) {
  return std::make_unique<TPeerEngine>("Berkeley DB (memory)", "berkeleydb", column,
                                       "BerkeleyDBTable1", std::make_unique<TBerkeleyDBStore>());
}

std::unique_ptr<TPeerEngine> CreateMultiIndexEngine(int column) {
  return std::make_unique<TPeerEngine>("Boost.MultiIndex", "multiindex", column, "MultiIndexTable1",
                                       std::make_unique<TMultiIndexStore>());
}

}  // namespace korrilat
