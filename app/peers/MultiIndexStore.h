// A table kept in a Boost.MultiIndex container.
//
// The container holds the rows under a ranked index on a sequence number that the store draws
// for each new row (and that is the value of the auto-increment column), plus one ordered index
// per defined index, keyed on the indexed column's value. Sequence numbers only grow, so the
// ranked index's order is the record order (insertion order); it also finds a row by its key,
// so that a stale key is recognised instead of followed, and its `nth` and `rank` give record
// numbers. The set of ordered indexes is part of the container's type, so the store
// instantiates one container type per index count (0 to `KMaxIndexes`) and picks it when the
// table is created; each ordered index is told its column through its key extractor. Unique
// indexes are checked by a lookup in their ordered index before a row is stored.
//
// Costs: finding a row by key or by record number, numbering a row, inserting and deleting one
// are all logarithmic in the number of rows, so deleting every row is linear-logarithmic.
//
// Thread-safety: none; the container belongs to this store.
#pragma once

#include <memory>

#include "app/peers/PeerStore.h"

namespace korrilat {

class TMultiIndexStore : public TPeerStore {
 public:
  static constexpr int KMaxIndexes = 4;

  TMultiIndexStore();
  ~TMultiIndexStore() override;

  std::string EngineVersion() const override;
  void Create(const TPeerSchema& schema) override;
  void Drop() override;
  bool Exists() const override { return FTable != nullptr; }

  int64_t Count() override;
  TPeerKey Insert(TPeerRow& row) override;
  void Update(TPeerKey key, const TPeerRow& row) override;
  void Delete(TPeerKey key) override;
  bool Fetch(TPeerKey key, TPeerRow& row) override;
  std::optional<TPeerKey> First() override;
  std::optional<TPeerKey> Last() override;
  std::optional<TPeerKey> Next(TPeerKey key) override;
  std::optional<TPeerKey> Prior(TPeerKey key) override;
  TPeerKey KeyAt(int64_t recNo) override;
  int64_t RecNoOf(TPeerKey key) override;
  std::optional<TPeerKey> Locate(int column, const TPeerValue& value,
                                 const TPeerLocateOptions& options) override;

  // The container of one index count, behind a common interface.
  class TTable;

 private:
  TTable& Table() const;
  void CheckUnique(const TPeerRow& row, std::optional<TPeerKey> except);

  std::unique_ptr<TTable> FTable;
  TPeerKey FNextKey = 1;
};

}  // namespace korrilat
