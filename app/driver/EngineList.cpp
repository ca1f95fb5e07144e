#include "app/driver/EngineList.h"

#include "app/peers/PeerEngine.h"
#include "platform/data/DBCommon.h"

namespace korrilat {

namespace {

// The Nimbra column before the engine exists: named, numbered, never run.
class TNimbraPlaceholder : public TBenchmarkEngine {
 public:
  std::string Name() const override { return "NimbraTable"; }
  std::string Key() const override { return "nimbra"; }
  std::string Version() const override { return ""; }
  int Column() const override { return 1; }
  bool Available() const override { return false; }
  data::TDataSet& DataSet() override { data::DatabaseError(KNimbraNotBuilt); }
  data::TIndexDefs& IndexDefs() override { data::DatabaseError(KNimbraNotBuilt); }
  bool TableExists() override { return false; }
  void DeleteTable() override { data::DatabaseError(KNimbraNotBuilt); }
  void CreateTable() override { data::DatabaseError(KNimbraNotBuilt); }
};

}  // namespace

std::vector<std::unique_ptr<TBenchmarkEngine>> CreateBenchmarkEngines() {
  std::vector<std::unique_ptr<TBenchmarkEngine>> engines;
  engines.push_back(std::make_unique<TNimbraPlaceholder>());
  engines.push_back(CreateSQLiteEngine(2));
  engines.push_back(CreateBerkeleyDBEngine(3));
  engines.push_back(CreateMultiIndexEngine(4));
  return engines;
}

std::vector<TBenchmarkEngine*> EngineViews(
    const std::vector<std::unique_ptr<TBenchmarkEngine>>& engines) {
  std::vector<TBenchmarkEngine*> views;
  for (const auto& engine : engines) views.push_back(engine.get());
  return views;
}

}  // namespace korrilat
