#include "app/Engines.h"

#include "app/peers/PeerEngine.h"
#include "platform/data/DBCommon.h"

namespace korrilat {

namespace {

constexpr char KNimbraNotBuilt[] = "The Nimbra engine is not built yet";

// The Nimbra column before the engine exists: named, numbered, never run.
class TNimbraPlaceholder : public TBenchmarkEngine {
 public:
  std::string Name() const override { return "NimbraTable"; }
  std::string Key() const override { return "nimbra"; }
  std::string Version() const override { return ""; }
  int Column() const override { return 1; }
  std::string UnavailableReason() const override { return KNimbraNotBuilt; }
  data::TDataSet& DataSet() override { data::DatabaseError(KNimbraNotBuilt); }
  data::TIndexDefs& IndexDefs() override { data::DatabaseError(KNimbraNotBuilt); }
  bool TableExists() override { return false; }
  void DeleteTable() override { data::DatabaseError(KNimbraNotBuilt); }
  void CreateTable() override { data::DatabaseError(KNimbraNotBuilt); }
};

}  // namespace

TBenchmarkEngines CreateBenchmarkEngines() {
  TBenchmarkEngines engines;
  engines.push_back(std::make_unique<TNimbraPlaceholder>());
  engines.push_back(CreateSQLiteEngine(2));
  engines.push_back(CreateBerkeleyDBEngine(3));
  engines.push_back(CreateMultiIndexEngine(4));
  return engines;
}

}  // namespace korrilat
