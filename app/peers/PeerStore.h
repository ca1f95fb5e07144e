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

class TPeerStore {
 public:
  virtual ~TPeerStore() = default;

  // The engine and its version, e.g. "SQLite" and "3.40.1".
  virtual std::string EngineVersion() const = 0;

  // Replaces whatever table the store held by an empty one with `schema`.
  virtual void Create(const TPeerSchema& schema) = 0;
  // Frees the table; `Exists` is false afterwards.
  virtual void Drop() = 0;
  virtual bool Exists() const = 0;
  virtual const TPeerSchema& Schema() const = 0;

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
};

// Raises the framework's database error with `message`.
[[noreturn]] void RaisePeerError(const std::string& message);

}  // namespace korrilat
