// The three peer engines as benchmark engines: a `TPeerDataSet` over a SQLite, Berkeley DB or
// Boost.MultiIndex store, with the names the program shows for it.
//
// Thread-safety: none; an engine belongs to the thread that runs the benchmark.
#pragma once

#include <memory>
#include <string>

#include "app/driver/BenchmarkEngine.h"
#include "app/peers/PeerDataSet.h"

namespace korrilat {

class TPeerEngine : public TBenchmarkEngine {
 public:
  TPeerEngine(std::string name, std::string key, int column, std::string dataSetName,
              std::unique_ptr<TPeerStore> store);

  std::string Name() const override { return FName; }
  std::string Key() const override { return FKey; }
  std::string Version() const override { return FVersion; }
  int Column() const override { return FColumn; }

  data::TDataSet& DataSet() override { return FDataSet; }
  TPeerDataSet& PeerDataSet() { return FDataSet; }
  data::TIndexDefs& IndexDefs() override { return FDataSet.IndexDefs(); }
  bool TableExists() override { return FDataSet.Exists(); }
  void DeleteTable() override { FDataSet.DeleteTable(); }
  void CreateTable() override { FDataSet.CreateTable(); }

 private:
  std::string FName;
  std::string FKey;
  std::string FVersion;
  int FColumn;
  TPeerDataSet FDataSet;
};

// The peer engines, each for its column of the results grid.
std::unique_ptr<TPeerEngine> CreateSQLiteEngine(int column = 2);
std::unique_ptr<TPeerEngine> CreateBerkeleyDBEngine(int column = 3);
std::unique_ptr<TPeerEngine> CreateMultiIndexEngine(int column = 4);

}  // namespace korrilat
