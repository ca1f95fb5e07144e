/*
 * Implements a table store on SQLite by turning calls into SQL statements that are compiled on
 * first use and run again afterwards. Create has to come first: it opens the connection, builds
 * the table and indexes and leaves a transaction open. Row operations get a statement from
 * Prepare, bind their values, and step it through StepInteger or StepDone, while Fetch steps its
 * own. FCount shadows the number of rows and changes only after SQLite has accepted a change.
 * Close drops the statements together with the connection, because they belong to that connection.
 */
#include "app/peers/SQLiteStore.h"

#include <sqlite3.h>

namespace korrilat {

namespace {

// Makes an SQL identifier of any name by doubling the quotes inside it: a"b becomes "a""b". Table,
// column and index names can't be bound as parameters, so they pass through here before joining
// the SQL text.
std::string Quote(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

constexpr char KEngineName[] = "SQLite";

// How Locate compares. The value is also the second half of the FLocate key, so each kind used on
// a column has a statement of its own.
enum TLocateKind { lkExact, lkNoCase, lkPartial, lkPartialNoCase, lkNull };

}  // namespace

void TSQLiteStore::TStatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

TSQLiteStore::TSQLiteStore() : TPeerStore(KEngineName) {}

TSQLiteStore::~TSQLiteStore() {
  // Has to run before the members are destroyed: their deleters finalize the statements, which
  // must happen while the connection is still open.
  Close();
}

std::string TSQLiteStore::EngineVersion() const {
  return sqlite3_libversion();
}

// Statements go first because sqlite3_close refuses to close a connection that still has
// unfinalized ones. Emptying the slots also makes Prepare compile anew for the next table. Calling
// this with nothing open is harmless, and Create relies on that.
void TSQLiteStore::Close() {
  FLocate.clear();
  for (TStatement* statement : {&FInsert, &FUpdate, &FDelete, &FFetch, &FFirst, &FLast, &FNext,
                                &FPrior, &FNth, &FNthFromEnd, &FRank})
    statement->reset();
  if (FDb) sqlite3_close(FDb);
  FDb = nullptr;
  FCount = 0;
}

// sqlite3_errmsg describes the latest call on the connection, so raise before making another one.
void TSQLiteStore::RaiseSQLite(const std::string& doing) const {
  RaiseStoreError(doing + ": " + (FDb ? sqlite3_errmsg(FDb) : "no database"));
}

void TSQLiteStore::Execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied and then freed before the exception leaves
    // this method.
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    RaiseStoreError(sql + ": " + message);
  }
}

// Compiles `sql` only while the slot is empty; afterwards the text is ignored, which is why
// callers that have already filled the slot pass "". The statement comes back reset and without
// bindings, even if its last run ended in an exception before its own reset. When compiling fails
// the slot stays empty, so the next call tries again.
sqlite3_stmt* TSQLiteStore::Prepare(TStatement& slot, const std::string& sql) {
  CheckExists();
  if (!slot) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(FDb, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
      RaiseSQLite("preparing " + sql);
    slot.reset(statement);
  }
  sqlite3_reset(slot.get());
  // A reset keeps the bindings, and text is bound by pointer, so this drops pointers into strings
  // of earlier callers.
  sqlite3_clear_bindings(slot.get());
  return slot.get();
}

std::optional<int64_t> TSQLiteStore::StepInteger(sqlite3_stmt* statement,
                                                 const std::string& doing) {
  int rc = sqlite3_step(statement);
  std::optional<int64_t> result;
  if (rc == SQLITE_ROW)
    result = sqlite3_column_int64(statement, 0);
  else if (rc != SQLITE_DONE)
    RaiseSQLite(doing);
  // The value is read before the reset, which ends access to the current row.
  sqlite3_reset(statement);
  return result;
}

void TSQLiteStore::StepDone(sqlite3_stmt* statement, const std::string& doing) {
  int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (rc == SQLITE_DONE) return;
  // The message is built before ResumeTransaction, whose own statements would replace the error
  // text held by the connection.
  std::string message = doing + ": " + sqlite3_errmsg(FDb);
  ResumeTransaction();
  RaiseStoreError(message);
}

void TSQLiteStore::ResumeTransaction() {
  // Autocommit is off while a transaction is open, so a plain constraint failure returns here with
  // FCount still right.
  if (!sqlite3_get_autocommit(FDb)) return;
  // Without a true count the store stays without a transaction, so that the next failure
  // tries again; every statement then commits on its own, which is slow but correct.
  sqlite3_stmt* statement = nullptr;
  bool counted = sqlite3_prepare_v2(FDb, ("SELECT count(*) FROM " + FQuotedTable).c_str(), -1,
                                    &statement, nullptr) == SQLITE_OK &&
                 sqlite3_step(statement) == SQLITE_ROW;
  if (counted) FCount = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  if (counted) sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
}

void TSQLiteStore::Create(const TPeerSchema& schema) {
  Close();
  if (sqlite3_open_v2(":memory:", &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still hand back a connection, which holds the error text and must be
    // closed, so the text is copied before Close.
    std::string message = FDb ? sqlite3_errmsg(FDb) : "out of memory";
    Close();
    RaiseStoreError("opening an in-memory database: " + message);
  }
  try {
    FSchema = schema;
    FQuotedTable = Quote(schema.TableName);
    std::string sql = "CREATE TABLE " + FQuotedTable + " (";
    for (size_t i = 0; i < schema.Columns.size(); ++i) {
      const TPeerColumn& column = schema.Columns[i];
      if (i > 0) sql += ", ";
      sql += Quote(column.Name);
      if (column.AutoIncrement)
        sql += " INTEGER PRIMARY KEY AUTOINCREMENT";
      else if (column.Kind == TPeerColumnKind::pckInteger)
        sql += " INTEGER";
      else if (column.Kind == TPeerColumnKind::pckFloat)
        sql += " REAL";
      else
        sql += " TEXT";
      // The auto-increment column needs no NOT NULL, since an INTEGER PRIMARY KEY can't hold a
      // null.
      if (column.Required && !column.AutoIncrement) sql += " NOT NULL";
    }
    Execute(sql + ")");
    for (const TPeerIndex& index : schema.Indexes) {
      // A column number outside the schema throws here, and the handler below then closes the
      // half-built database.
      const TPeerColumn& column = schema.Columns.at(index.Column);
      Execute(std::string(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
              Quote(index.Name) + " ON " + FQuotedTable + " (" + Quote(column.Name) +
              (index.CaseInsensitive ? " COLLATE NOCASE" : "") + (index.Descending ? " DESC" : "") +
              ")");
    }
    // The table and indexes were committed one by one before this, so a later rollback of the
    // whole transaction removes rows but not the table that ResumeTransaction counts.
    Execute("BEGIN");
  } catch (...) {
    // Leaves FDb null, so that Exists reports false after a failed Create.
    Close();
    throw;
  }
}

void TSQLiteStore::Drop() {
  Close();
}

int64_t TSQLiteStore::Count() {
  return FDb ? FCount : 0;
}

// Text is bound without a copy (SQLITE_STATIC), so `value` must stay alive and unchanged until the
// statement has been stepped.
void TSQLiteStore::BindValue(sqlite3_stmt* statement, int parameter, const TPeerValue& value) {
  int rc = SQLITE_OK;
  if (const auto* integer = std::get_if<int64_t>(&value))
    rc = sqlite3_bind_int64(statement, parameter, *integer);
  else if (const auto* real = std::get_if<double>(&value))
    rc = sqlite3_bind_double(statement, parameter, *real);
  else if (const auto* text = std::get_if<std::string>(&value))
    rc = sqlite3_bind_text(statement, parameter, text->data(), static_cast<int>(text->size()),
                           SQLITE_STATIC);
  else
    rc = sqlite3_bind_null(statement, parameter);
  if (rc != SQLITE_OK) RaiseSQLite("binding a value");
}

// Binds the columns other than the auto-increment one to ?1, ?2, ... in column order.
void TSQLiteStore::BindRow(sqlite3_stmt* statement, const TPeerRow& row) {
  // SQLite itself refuses a null in a NOT NULL column.
  CheckRowFits(row);
  // Must number parameters as Insert and Update do when they build their SQL. With columns ID
  // (auto-increment), A and B, A is ?1 and B is ?2.
  int parameter = 1;
  for (size_t i = 0; i < row.size(); ++i)
    if (!FSchema.Columns[i].AutoIncrement) BindValue(statement, parameter++, row[i]);
}

TPeerKey TSQLiteStore::Insert(TPeerRow& row) {
  if (!FInsert) {
    std::string names, values;
    int parameter = 1;
    for (const TPeerColumn& column : FSchema.Columns) {
      if (column.AutoIncrement) continue;
      if (!names.empty()) names += ", ", values += ", ";
      names += Quote(column.Name);
      values += "?" + std::to_string(parameter++);
    }
    // A table with only the auto-increment column leaves no names to list, and SQLite doesn't
    // accept an empty column list.
    Prepare(FInsert, names.empty() ? "INSERT INTO " + FQuotedTable + " DEFAULT VALUES"
                                   : "INSERT INTO " + FQuotedTable + " (" + names + ") VALUES (" +
                                         values + ")");
  }
  sqlite3_stmt* statement = Prepare(FInsert, "");
  BindRow(statement, row);
  StepDone(statement, "inserting a row");
  int64_t rowid = sqlite3_last_insert_rowid(FDb);
  int autoInc = FSchema.AutoIncColumn();
  // Gives the caller the number SQLite assigned; a value the caller had put in this column was not
  // sent.
  if (autoInc >= 0) row[autoInc] = rowid;
  ++FCount;
  return static_cast<TPeerKey>(rowid);
}

void TSQLiteStore::Update(TPeerKey key, const TPeerRow& row) {
  if (!FUpdate) {
    std::string assignments;
    int parameter = 1;
    for (const TPeerColumn& column : FSchema.Columns) {
      if (column.AutoIncrement) continue;
      if (!assignments.empty()) assignments += ", ";
      assignments += Quote(column.Name) + " = ?" + std::to_string(parameter++);
    }
    if (assignments.empty()) return;  // nothing but the auto-increment value, which stays
    Prepare(FUpdate, "UPDATE " + FQuotedTable + " SET " + assignments + " WHERE rowid = ?" +
                         std::to_string(parameter));
  }
  sqlite3_stmt* statement = Prepare(FUpdate, "");
  BindRow(statement, row);
  // The key is the highest numbered parameter, so the parameter count is its number: with A = ?1
  // and B = ?2 the key is ?3, and the count is 3.
  sqlite3_bind_int64(statement, sqlite3_bind_parameter_count(statement), static_cast<int64_t>(key));
  StepDone(statement, "updating a row");
  // To SQLite an UPDATE that matches no row is a success, so a missing key shows only in the
  // change count.
  if (sqlite3_changes(FDb) != 1) RaiseStoreError("the record to update no longer exists");
}

void TSQLiteStore::Delete(TPeerKey key) {
  sqlite3_stmt* statement = Prepare(FDelete, "DELETE FROM " + FQuotedTable + " WHERE rowid = ?1");
  sqlite3_bind_int64(statement, 1, static_cast<int64_t>(key));
  StepDone(statement, "deleting a row");
  // Checked before the decrement, so that a missing key leaves FCount unchanged.
  if (sqlite3_changes(FDb) != 1) RaiseStoreError("the record to delete no longer exists");
  --FCount;
}

// Selects the columns in schema order, so result column i fills row[i]. When the key has no row it
// returns false and leaves `row` untouched.
bool TSQLiteStore::Fetch(TPeerKey key, TPeerRow& row) {
  if (!FFetch) {
    std::string names;
    for (const TPeerColumn& column : FSchema.Columns)
      names += (names.empty() ? "" : ", ") + Quote(column.Name);
    Prepare(FFetch, "SELECT " + names + " FROM " + FQuotedTable + " WHERE rowid = ?1");
  }
  sqlite3_stmt* statement = Prepare(FFetch, "");
  sqlite3_bind_int64(statement, 1, static_cast<int64_t>(key));
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(statement);
    return false;
  }
  if (rc != SQLITE_ROW) RaiseSQLite("reading a row");
  row.resize(FSchema.Columns.size());
  for (size_t i = 0; i < row.size(); ++i) {
    int column = static_cast<int>(i);
    // Nulls are tested first because the typed readers would turn them into 0 or a null pointer.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
      row[i] = std::monostate();
      continue;
    }
    switch (FSchema.Columns[i].Kind) {
      case TPeerColumnKind::pckInteger:
        row[i] = static_cast<int64_t>(sqlite3_column_int64(statement, column));
        break;
      case TPeerColumnKind::pckFloat:
        row[i] = sqlite3_column_double(statement, column);
        break;
      case TPeerColumnKind::pckString: {
        // The text is fetched before its byte count, so that the count refers to the UTF-8 form.
        // The string is copied before the reset, which invalidates the pointer.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        row[i] = std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
        break;
      }
    }
  }
  sqlite3_reset(statement);
  return true;
}

std::optional<TPeerKey> TSQLiteStore::First() {
  auto rowid =
      StepInteger(Prepare(FFirst, "SELECT rowid FROM " + FQuotedTable + " ORDER BY rowid LIMIT 1"),
                  "finding the first row");
  if (!rowid) return std::nullopt;
  return static_cast<TPeerKey>(*rowid);
}

std::optional<TPeerKey> TSQLiteStore::Last() {
  auto rowid = StepInteger(
      Prepare(FLast, "SELECT rowid FROM " + FQuotedTable + " ORDER BY rowid DESC LIMIT 1"),
      "finding the last row");
  if (!rowid) return std::nullopt;
  return static_cast<TPeerKey>(*rowid);
}

// The key itself need not exist. With rowids 1, 4 and 7, both 4 and 5 lead to 7, and 7 leads to no
// key. Prior mirrors this downwards.
std::optional<TPeerKey> TSQLiteStore::Next(TPeerKey key) {
  sqlite3_stmt* statement = Prepare(
      FNext, "SELECT rowid FROM " + FQuotedTable + " WHERE rowid > ?1 ORDER BY rowid LIMIT 1");
  sqlite3_bind_int64(statement, 1, static_cast<int64_t>(key));
  auto rowid = StepInteger(statement, "finding the next row");
  if (!rowid) return std::nullopt;
  return static_cast<TPeerKey>(*rowid);
}

std::optional<TPeerKey> TSQLiteStore::Prior(TPeerKey key) {
  sqlite3_stmt* statement = Prepare(FPrior, "SELECT rowid FROM " + FQuotedTable +
                                                " WHERE rowid < ?1 ORDER BY rowid DESC LIMIT 1");
  sqlite3_bind_int64(statement, 1, static_cast<int64_t>(key));
  auto rowid = StepInteger(statement, "finding the prior row");
  if (!rowid) return std::nullopt;
  return static_cast<TPeerKey>(*rowid);
}

TPeerKey TSQLiteStore::KeyAt(int64_t recNo) {
  CheckRecNo(recNo);
  // SQLite steps over the rows before the offset; start from the nearer end.
  sqlite3_stmt* statement;
  // Record numbers start at 1. With 10 rows, number 3 compares 2 with 7 and skips 2 rows from the
  // start; number 8 compares 7 with 2 and skips 2 rows from the end. This depends on FCount
  // matching the table.
  if (recNo - 1 <= Count() - recNo) {
    statement =
        Prepare(FNth, "SELECT rowid FROM " + FQuotedTable + " ORDER BY rowid LIMIT 1 OFFSET ?1");
    sqlite3_bind_int64(statement, 1, recNo - 1);
  } else {
    statement = Prepare(FNthFromEnd, "SELECT rowid FROM " + FQuotedTable +
                                         " ORDER BY rowid DESC LIMIT 1 OFFSET ?1");
    sqlite3_bind_int64(statement, 1, Count() - recNo);
  }
  auto rowid = StepInteger(statement, "finding a row by record number");
  if (!rowid) RaiseStoreError("record number out of range");
  return static_cast<TPeerKey>(*rowid);
}

int64_t TSQLiteStore::RecNoOf(TPeerKey key) {
  sqlite3_stmt* statement =
      Prepare(FRank, "SELECT count(*) FROM " + FQuotedTable + " WHERE rowid < ?1");
  sqlite3_bind_int64(statement, 1, static_cast<int64_t>(key));
  // Counts the smaller rowids and adds one: among rowids 2, 5 and 9, key 9 has two below it and is
  // record 3. A key without a row gets the number it would have, so 7 also gives 3.
  return StepInteger(statement, "numbering a row").value_or(0) + 1;
}

std::optional<TPeerKey> TSQLiteStore::Locate(int column, const TPeerValue& value,
                                             const TPeerLocateOptions& options) {
  CheckColumn(column);
  bool text = std::holds_alternative<std::string>(value);
  // The partial and case options apply to text only; numbers are compared exactly. Null has a kind
  // of its own because "= NULL" matches nothing in SQL.
  int kind = std::holds_alternative<std::monostate>(value) ? lkNull
             : !text                                       ? lkExact
             : options.PartialKey      ? (options.CaseInsensitive ? lkPartialNoCase : lkPartial)
             : options.CaseInsensitive ? lkNoCase
                                       : lkExact;
  // Creates an empty slot on first use, which the block below fills.
  TStatement& slot = FLocate[{column, kind}];
  if (!slot) {
    std::string name = Quote(FSchema.Columns[column].Name);
    std::string condition;
    switch (kind) {
      case lkExact:
        condition = name + " = ?1";
        break;
      case lkNoCase:
        condition = name + " = ?1 COLLATE NOCASE";
        break;
      case lkPartial:
        // Compares as many leading characters as the value has: "Ab" matches "Abc" here, and "abc"
        // too in the NOCASE form. Calling substr on the column keeps SQLite from using its index,
        // so rows are tested in rowid order until one matches.
        condition = "substr(" + name + ", 1, length(?1)) = ?1";
        break;
      case lkPartialNoCase:
        condition = "substr(" + name + ", 1, length(?1)) = ?1 COLLATE NOCASE";
        break;
      default:
        condition = name + " IS NULL";
        break;
    }
    Prepare(slot, "SELECT rowid FROM " + FQuotedTable + " WHERE " + condition +
                      " ORDER BY rowid LIMIT 1");
  }
  sqlite3_stmt* statement = Prepare(slot, "");
  // The IS NULL statement has no parameter, so binding one would fail.
  if (kind != lkNull) BindValue(statement, 1, value);
  auto rowid = StepInteger(statement, "locating a row");
  if (!rowid) return std::nullopt;
  return static_cast<TPeerKey>(*rowid);
}

}  // namespace korrilat
