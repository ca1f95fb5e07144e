// The storage side of a peer engine: one table kept by SQLite, Berkeley DB or Boost.MultiIndex,
// seen as an ordered set of rows with record numbers.
//
// A peer dataset (PeerDataSet.h) implements the dataset framework's record-buffer contract
// once, on top of this interface; each peer engine supplies one `TPeerStore`. A store keeps at
// most one table, described by a `TPeerSchema`: typed columns (at most one auto-increment
// column, whose values the store draws itself and never reuses) and single-column indexes.
// Rows are addressed by a `TPeerKey`, an opaque handle that stays valid while its row exists
// and is the row's bookmark. Record numbers run from 1 to `Count()` in the store's record
// order, which is the order in which the rows were inserted.
//
// Every operation either succeeds or raises `EDatabaseError` with the engine's own message, and
// a failed operation leaves the stored rows as they were.
//
// Thread-safety: none; a store belongs to one dataset and is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korrilat {

// A column value: null, an integer (every integer and boolean kind), a floating-point number
// or a string (UTF-8 bytes). Values of one column always hold the same alternative or null;
// null orders before every value.
using TPeerValue = std::variant<std::monostate, int64_t, double, std::string>;
using TPeerRow = std::vector<TPeerValue>;
using TPeerKey = uint64_t;

enum class TPeerColumnKind { pckInteger, pckFloat, pckString };

struct TPeerColumn {
  std::string Name;
  TPeerColumnKind Kind = TPeerColumnKind::pckInteger;
  // Characters of a string column; 0 for other kinds.
  int Size = 0;
  bool AutoIncrement = false;
  bool Required = false;
};

struct TPeerIndex {
  std::string Name;
  int Column = 0;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

struct TPeerSchema {
  std::string TableName;
  std::vector<TPeerColumn> Columns;
  std::vector<TPeerIndex> Indexes;
  // The auto-increment column, or -1.
  int AutoIncColumn() const;
  // The first index on `column`, or nullptr.
  const TPeerIndex* IndexOn(int column) const;
};

// How `Locate` compares: exactly, ignoring ASCII case, or on the leading characters only.
struct TPeerLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

// True when `value` (a stored value) matches `wanted` under `options`.
bool PeerValueMatches(const TPeerValue& value, const TPeerValue& wanted,
                      const TPeerLocateOptions& options);

// The interface of a store, and what every store shares: the schema of its table and the checks
// whose outcome does not depend on the engine. A store's messages begin with the engine's name
// ("SQLite: record number out of range").
class TPeerStore {
 public:
  virtual ~TPeerStore() = default;

  // The engine's version, e.g. "3.40.1" for SQLite.
  virtual std::string EngineVersion() const = 0;

  // Replaces whatever table the store held by an empty one with `schema`.
  virtual void Create(const TPeerSchema& schema) = 0;
  // Frees the table; `Exists` is false afterwards.
  virtual void Drop() = 0;
  virtual bool Exists() const = 0;
  // The schema of the table last created.
  const TPeerSchema& Schema() const { return FSchema; }

  virtual int64_t Count() = 0;
  // Adds `row` at the end of the record order; fills the auto-increment column of `row`.
  virtual TPeerKey Insert(TPeerRow& row) = 0;
  // Replaces the values of the row `key`; the auto-increment column keeps its value.
  virtual void Update(TPeerKey key, const TPeerRow& row) = 0;
  virtual void Delete(TPeerKey key) = 0;
  // Reads the row `key`; false when it no longer exists.
  virtual bool Fetch(TPeerKey key, TPeerRow& row) = 0;

  virtual std::optional<TPeerKey> First() = 0;
  virtual std::optional<TPeerKey> Last() = 0;
  virtual std::optional<TPeerKey> Next(TPeerKey key) = 0;
  virtual std::optional<TPeerKey> Prior(TPeerKey key) = 0;
  // The row with record number `recNo` (1 to Count()).
  virtual TPeerKey KeyAt(int64_t recNo) = 0;
  virtual int64_t RecNoOf(TPeerKey key) = 0;
  // The first row, in record order where the engine can tell it cheaply, whose `column`
  // matches `value`.
  virtual std::optional<TPeerKey> Locate(int column, const TPeerValue& value,
                                         const TPeerLocateOptions& options) = 0;

 protected:
  // `engineName` begins every message of the store, e.g. "SQLite".
  explicit TPeerStore(std::string engineName);

  // Raises the framework's database error with `message`, after the engine's name.
  [[noreturn]] void RaiseStoreError(const std::string& message) const;
  // Raises unless the table exists.
  void CheckExists() const;
  // Raises unless `row` holds one value per column.
  void CheckRowFits(const TPeerRow& row) const;
  // Raises unless `row` fits and every required column other than the auto-increment one has a
  // value: the whole check, for an engine that does not refuse missing values itself.
  void CheckRow(const TPeerRow& row) const;
  // Raises unless `column` is a column of the table.
  void CheckColumn(int column) const;
  // Raises unless `recNo` is a record number of the table, 1 to Count().
  void CheckRecNo(int64_t recNo);

  // The table's schema; set by the store's `Create`, kept after `Drop`.
  TPeerSchema FSchema;

 private:
  std::string FEngineName;
};

// Raises the framework's database error with `message`, after the name of the engine.
[[noreturn]] void RaisePeerError(std::string_view engineName, const std::string& message);

}  // namespace korrilat
