// A table kept by Berkeley DB in in-memory databases: a private environment whose cache lives
// on the heap (DB_PRIVATE) and anonymous databases that never get a backing file
// (DB_MPOOL_NOFILE).
//
// The primary database is a B-tree with record numbers (DB_RECNUM), so positioning on a record
// number, numbering a row and counting the rows are B-tree operations of the engine itself. Its
// key is a 32-bit sequence number drawn by the store, stored big-endian so that the B-tree's
// byte order is insertion order; the auto-increment column holds that same number. Each defined
// index is a secondary database associated with the primary, with sorted duplicates for
// non-unique indexes, which Berkeley DB keeps up to date on every put and delete. Locate uses
// the primary key for the auto-increment column, a secondary database where one serves the
// column, and a cursor scan of the primary otherwise.
//
// Row format in the primary database: per column, one tag byte (0 null, 1 value) and then, for
// a value, 8 bytes little-endian (integer or IEEE double) or a 32-bit little-endian length and
// that many bytes (string). Secondary keys are built so that Berkeley DB's byte-wise order is
// the value order: tag byte, then big-endian integers with the sign bit flipped, doubles with
// their order-preserving bit pattern, or the string bytes (ASCII lower case for a
// case-insensitive index).
//
// In-memory databases cannot spill, so the cache must hold every page. The store starts with a
// 4 GiB cache (address space; pages are touched as they fill) and doubles it whenever its
// estimate of the stored bytes reaches half of it.
//
// Thread-safety: none; the environment and its databases belong to this store.
#pragma once

#include <memory>
#include <vector>

#include "app/peers/PeerStore.h"

class Db;
class Dbc;
class DbEnv;

namespace korrilat {

class TBerkeleyDBStore : public TPeerStore {
 public:
  TBerkeleyDBStore();
  ~TBerkeleyDBStore() override;

  std::string EngineVersion() const override;
  void Create(const TPeerSchema& schema) override;
  void Drop() override;
  bool Exists() const override { return FPrimary != nullptr; }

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

  // Encodes `row` in the primary database's row format.
  static void EncodeRow(const TPeerSchema& schema, const TPeerRow& row, std::string& data);
  static void DecodeRow(const TPeerSchema& schema, const void* data, size_t size, TPeerRow& row);
  // Appends the secondary key of `value` for `index` to `key`.
  static void EncodeIndexKey(const TPeerIndex& index, const TPeerValue& value, std::string& key);

  // One secondary database and what its key extractor needs to know.
  struct TSecondary;

 private:
  void Close();
  [[noreturn]] void RaiseDb(int rc, const std::string& doing) const;
  void GrowCacheFor(size_t bytes);
  // A cursor that closes when its handle goes out of scope, also when an operation raises.
  struct TCursorCloser {
    void operator()(Dbc* cursor) const;
  };
  using TCursor = std::unique_ptr<Dbc, TCursorCloser>;
  TCursor OpenCursor(Db& database) const;
  // The primary key that a fresh cursor reaches with `flags`, starting from `start` if given.
  std::optional<TPeerKey> CursorKey(uint32_t flags, const TPeerKey* start);

  std::unique_ptr<DbEnv> FEnv;
  std::unique_ptr<Db> FPrimary;
  std::vector<std::unique_ptr<TSecondary>> FSecondaries;
  // The last error text Berkeley DB reported through its error callback.
  std::string FLastError;
  uint32_t FNextKey = 1;
  uint64_t FCacheBytes = 0;
  uint64_t FStoredBytes = 0;
  std::string FBuffer;
  std::vector<unsigned char> FReadBuffer;
};

}  // namespace korrilat
