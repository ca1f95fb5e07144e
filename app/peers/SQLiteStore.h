// A table kept by SQLite in a private in-memory database (":memory:").
//
// Each `Create` opens a fresh in-memory connection and issues CREATE TABLE and one
// CREATE INDEX per defined index; every later operation runs a statement prepared once per
// table. A row's key is its rowid, so record order is rowid order; the auto-increment column
// is declared INTEGER PRIMARY KEY AUTOINCREMENT and is the rowid itself, which SQLite never
// reuses.
//
// Transactions: the connection keeps one transaction open for the life of the table, as SQLite
// users do for many small writes. The database is private to the connection, so a commit would
// publish nothing and make nothing durable, yet SQLite's commit of an in-memory database takes
// time that grows with the database (with a commit per posted record, inserting or editing N
// indexed records took time close to N squared). A statement that fails, on a constraint for
// instance, is undone by SQLite alone and leaves the other rows as they were. Only when the
// database is full or out of memory does SQLite roll back the whole transaction, and with it every
// change since the table was created; the store then reports the error, counts the rows that remain
// and opens a new transaction.
//
// Costs that SQLite itself imposes: it has no numbered access to rows, so positioning on an
// arbitrary record number steps over the rows before it (OFFSET, from whichever end of the
// table is nearer) and the record number of a row is found by counting the rows before it. The
// store therefore keeps the row count itself (SQLite's count(*) walks the table), and the
// dataset above it moves to a neighbouring record number with a rowid range query instead.
//
// Thread-safety: none; the connection belongs to this store.
#pragma once

#include <map>
#include <memory>

#include "app/peers/PeerStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korrilat {

class TSQLiteStore : public TPeerStore {
 public:
  TSQLiteStore();
  ~TSQLiteStore() override;

  std::string EngineVersion() const override;
  void Create(const TPeerSchema& schema) override;
  void Drop() override;
  bool Exists() const override { return FDb != nullptr; }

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

 protected:
  // The connection of the current table, or nullptr; for tests that set SQLite limits.
  sqlite3* Connection() const { return FDb; }

 private:
  // A prepared statement, finalized with the store.
  struct TStatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using TStatement = std::unique_ptr<sqlite3_stmt, TStatementDeleter>;

  sqlite3_stmt* Prepare(TStatement& slot, const std::string& sql);
  void Execute(const std::string& sql);
  [[noreturn]] void RaiseSQLite(const std::string& doing) const;
  // Runs `statement` and returns the integer of its first column, if it yields a row.
  std::optional<int64_t> StepInteger(sqlite3_stmt* statement, const std::string& doing);
  // Runs a statement that changes rows; raises when it fails.
  void StepDone(sqlite3_stmt* statement, const std::string& doing);
  // After a failed change: when SQLite has rolled back the table's transaction itself, takes the
  // row count again and opens a new transaction.
  void ResumeTransaction();
  void BindRow(sqlite3_stmt* statement, const TPeerRow& row);
  void BindValue(sqlite3_stmt* statement, int parameter, const TPeerValue& value);
  void Close();

  sqlite3* FDb = nullptr;
  int64_t FCount = 0;
  std::string FQuotedTable;
  TStatement FInsert, FUpdate, FDelete, FFetch, FFirst, FLast, FNext, FPrior, FNth, FNthFromEnd,
      FRank;
  // Locate statements by column and comparison kind.
  std::map<std::pair<int, int>, TStatement> FLocate;
};

}  // namespace korrilat
