// One engine under test: its dataset and the few table operations that are not part of the
// common dataset interface.
//
// The driver runs every test through the dataset's common operations only. Creating, testing
// for and deleting the table are the engine's own business, so each engine supplies them here,
// together with the names the program shows: `Name` heads the engine's grid column and appears
// in the progress caption and on its button; `Key` is the short name given on the command line.
// An engine that is not available yet still has a column; it says why in `UnavailableReason`,
// `Available` is false and `DataSet` must not be called.
//
// The driver knows engines only through this interface; which engines exist is decided by the
// program's composition root (app/Engines.h).
//
// Thread-safety: none; an engine is used by the thread that runs the benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace data {
class TDataSet;
class TIndexDefs;
}  // namespace data

namespace korrilat {

class TBenchmarkEngine {
 public:
  virtual ~TBenchmarkEngine() = default;

  virtual std::string Name() const = 0;
  virtual std::string Key() const = 0;
  virtual std::string Version() const = 0;
  // The engine's column in the results grid, 1 to 4.
  virtual int Column() const = 0;
  // Why the engine cannot run, in words for the user; empty when it can.
  virtual std::string UnavailableReason() const { return {}; }
  bool Available() const { return UnavailableReason().empty(); }

  virtual data::TDataSet& DataSet() = 0;
  // The index definitions the table is created with; the common dataset interface keeps only
  // field definitions.
  virtual data::TIndexDefs& IndexDefs() = 0;
  // True when the table described by the dataset's definitions exists and would have to be
  // deleted before it can be created again.
  virtual bool TableExists() = 0;
  virtual void DeleteTable() = 0;
  // Builds the table from the dataset's field and index definitions. The driver opens it.
  virtual void CreateTable() = 0;
};

// The engines of a run, owned, in grid order.
using TBenchmarkEngines = std::vector<std::unique_ptr<TBenchmarkEngine>>;

// Non-owning views of `engines`, in the same order, as the driver takes them.
inline std::vector<TBenchmarkEngine*> EngineViews(const TBenchmarkEngines& engines) {
  std::vector<TBenchmarkEngine*> views;
  views.reserve(engines.size());
  for (const auto& engine : engines) views.push_back(engine.get());
  return views;
}

}  // namespace korrilat
