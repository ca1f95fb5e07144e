// The engine's filters and ranges checked against SQLite as the oracle, for the search tests and
// their longer benchmark-style run.
//
// `TSearchOracle` fills a Nimbra table (through a local cursor) and an SQLite `:memory:` table with
// the same random records: ID, a text of a small alphabet with accents, mixed case and spaces
// (FString), an integer (FInteger) and a binary fraction (FFloat), each column null now and then
// and full of duplicates. SQLite compares the text column by the engine's own collation, and its
// `NIMBRA_UPPER` / `NIMBRA_LOWER` map case as the platform does. `TOracleFilterMaker` writes
// random filters from the part of the language both share, in both languages, with the
// engine's rules for nulls spelled out in the SQL. A check runs a filter (or a range of the
// integer index) on the cursor in a given order and compares the record count, the records met
// walking forward and backward, and the record numbers with the oracle's answer; each difference
// becomes one line of the returned report.
//
// Thread-safety: one oracle per thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/values/NimbraCollation.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

struct TOracleFilter {
  std::string Nimbra;
  std::string Sql;
};

// Random filters over FString (text), FInteger (number) and FFloat (binary fraction).
class TOracleFilterMaker {
 public:
  explicit TOracleFilterMaker(std::mt19937& random) : FRandom(random) {}

  TOracleFilter Make(int depth) {
    if (depth == 0 || Pick(3) == 0) return Term();
    switch (Pick(3)) {
      case 0: {
        TOracleFilter a = Make(depth - 1), b = Make(depth - 1);
        return {"(" + a.Nimbra + ") AND (" + b.Nimbra + ")", "(" + a.Sql + ") AND (" + b.Sql + ")"};
      }
      case 1: {
        TOracleFilter a = Make(depth - 1), b = Make(depth - 1);
        return {"(" + a.Nimbra + ") OR (" + b.Nimbra + ")", "(" + a.Sql + ") OR (" + b.Sql + ")"};
      }
      default: {
        TOracleFilter a = Make(depth - 1);
        return {"NOT (" + a.Nimbra + ")", "NOT (" + a.Sql + ")"};
      }
    }
  }

  static const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {
        "alpha", "Alpha", "ALPHA",  "beta",   "bêta",   "Beta",   "gamma",  "Gämma",
        "delta", "déjà",  "deja",   "Zulu",   "zulu",   "éclair", "eclair", "a",
        "ab",    "abc",   " alpha", "beta  ", " Zulu ", "ÉCLAIR"};
    return texts;
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  int32_t Number() { return Pick(41) - 20; }
  // Eighths from -20 to 20: exact in every numeric type the engine compares in.
  double Fraction() { return (Pick(321) - 160) / 8.0; }

 private:
  std::string NumberText() { return std::to_string(Number()); }
  static std::string FractionText(double value) { return std::to_string(value); }
  std::string Text() {
    return "'" + Texts()[static_cast<size_t>(Pick(static_cast<int>(Texts().size())))] + "'";
  }
  std::string Pattern() {
    // ASCII letters only: SQLite's LIKE ignores the case of ASCII letters alone.
    static const char* patterns[] = {"a%",   "A%", "%a", "_eta", "b_ta", "%e%",
                                     "d%j%", "%",  "Z%", " %",   "%A",   "_c%"};
    return std::string("'") + patterns[Pick(12)] + "'";
  }
  std::string Operator() {
    static const char* operators[] = {"=", "<>", "<", "<=", ">", ">="};
    return operators[Pick(6)];
  }

  // The engine's comparisons are two-valued: a null operand makes every one false except `<>`,
  // which it makes true. IN, BETWEEN and LIKE pass null on as SQL does, and compare
  // case-insensitively.
  static std::string Compared(const std::string& sql, const std::string& op) {
    return "IFNULL(" + sql + ", " + (op == "<>" ? "1" : "0") + ")";
  }

  TOracleFilter Term() {
    const std::string op = Operator();
    switch (Pick(15)) {
      case 0: {
        const std::string n = NumberText();
        return {"FInteger " + op + " " + n, Compared("FInteger " + op + " " + n, op)};
      }
      case 1: {
        const std::string t = Text();
        return {"FString " + op + " " + t, Compared("FString " + op + " " + t, op)};
      }
      case 2:
        switch (Pick(3)) {
          case 0:
            return {"FInteger IS NULL", "FInteger IS NULL"};
          case 1:
            return {"FString IS NOT NULL", "FString IS NOT NULL"};
          default:
            return {"FFloat IS NULL", "FFloat IS NULL"};
        }
      case 3: {
        const std::string list = NumberText() + ", " + NumberText() + ", " + NumberText();
        return {"FInteger IN (" + list + ")", "FInteger IN (" + list + ")"};
      }
      case 4: {
        const std::string list = Text() + ", " + Text();
        return {"FString IN (" + list + ")", "FString COLLATE NIMBRA_NOCASE IN (" + list + ")"};
      }
      case 5: {
        const std::string low = NumberText(), high = NumberText();
        return {"FInteger BETWEEN " + low + " AND " + high,
                "FInteger BETWEEN " + low + " AND " + high};
      }
      case 6: {
        const std::string p = Pattern();
        return {"FString LIKE " + p, "FString LIKE " + p};
      }
      case 7: {
        const std::string n = NumberText();
        return {"ID " + op + " " + n + " * 10", Compared("ID " + op + " " + n + " * 10", op)};
      }
      case 8: {
        const std::string f = FractionText(Fraction());
        return {"FFloat " + op + " " + f, Compared("FFloat " + op + " " + f, op)};
      }
      case 9: {
        // A field compared with another field, and arithmetic over both numeric types.
        if (Pick(2) == 0)
          return {"FFloat " + op + " FInteger", Compared("FFloat " + op + " FInteger", op)};
        // The engine's sum of a null first operand is the second operand.
        const std::string f = FractionText(Fraction());
        return {"FFloat + FInteger " + op + " " + f,
                Compared("(CASE WHEN FFloat IS NULL THEN FInteger ELSE FFloat + FInteger END) " +
                             op + " " + f,
                         op)};
      }
      case 10: {
        const std::string low = FractionText(Fraction()), high = FractionText(Fraction());
        return {"FFloat BETWEEN " + low + " AND " + high, "FFloat BETWEEN " + low + " AND " + high};
      }
      case 11: {
        const bool upper = Pick(2) == 0;
        const std::string t = Text();
        const std::string function = upper ? "UPPER" : "LOWER";
        return {function + "(FString) " + op + " " + t,
                Compared("(NIMBRA_" + function + "(FString) COLLATE NIMBRA) " + op + " " + t, op)};
      }
      case 12: {
        const std::string p = Pattern();
        const std::string function = Pick(2) == 0 ? "UPPER" : "LOWER";
        return {function + "(FString) LIKE " + p, "NIMBRA_" + function + "(FString) LIKE " + p};
      }
      case 13: {
        // TRIM takes the spaces off both ends.
        const std::string t = Text();
        return {"TRIM(FString) " + op + " " + t,
                Compared("(TRIM(FString) COLLATE NIMBRA) " + op + " " + t, op)};
      }
      default: {
        // LENGTH counts characters; the engine's LENGTH of a null is 0.
        const std::string n = std::to_string(Pick(9));
        return {"LENGTH(FString) " + op + " " + n, "IFNULL(LENGTH(FString), 0) " + op + " " + n};
      }
    }
  }

  std::mt19937& FRandom;
};

class TSearchOracle {
 public:
  static constexpr int32_t FieldID = 0, FieldString = 1, FieldInteger = 2, FieldFloat = 3;
  // The indexes, when the table has them: one per column, in this order.
  static constexpr const char* IndexNames[] = {"byID", "byString", "byInteger", "byFloat"};

  TSearchOracle(TNimbraLocalSession& session, const std::string& tableName)
      : FCursor(&session), FTableName(tableName) {
    FCursor.TableName = tableName;
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    static bool caseSensitive = false, caseInsensitive = true;
    sqlite3_create_collation(FDb, "NIMBRA", SQLITE_UTF8, &caseSensitive, EngineCollation);
    sqlite3_create_collation(FDb, "NIMBRA_NOCASE", SQLITE_UTF8, &caseInsensitive, EngineCollation);
    static bool upper = true, lower = false;
    sqlite3_create_function(FDb, "NIMBRA_UPPER", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &upper,
                            MapCase, nullptr, nullptr);
    sqlite3_create_function(FDb, "NIMBRA_LOWER", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &lower,
                            MapCase, nullptr, nullptr);
  }
  ~TSearchOracle() {
    try {
      FCursor.Close();
      if (FCreated) FCursor.DeleteTable();
    } catch (...) {
    }
    sqlite3_close(FDb);
  }
  TSearchOracle(const TSearchOracle&) = delete;
  TSearchOracle& operator=(const TSearchOracle&) = delete;

  // Creates both tables and fills them with `count` random records.
  void Load(std::mt19937& random, int count, bool withIndexes) {
    TNimbraFieldDefs fields;
    const struct {
      const char* Name;
      TNimbraFieldType Type;
      int32_t Size;
    } shapes[] = {{"ID", aftAutoInc, 0},
                  {"FString", aftString, 100},
                  {"FInteger", aftInteger, 0},
                  {"FFloat", aftDouble, 0}};
    TNimbraIndexDefs indexes;
    for (int32_t i = 0; i < 4; ++i) {
      fields.AddFieldDef(shapes[i].Name, shapes[i].Type, shapes[i].Size);
      if (!withIndexes) continue;
      TNimbraIndexDef* index = indexes.AddIndexDef();
      index->Name = IndexNames[i];
      index->Columns.push_back(TNimbraIndexColumn{shapes[i].Name, false, false});
    }
    FCursor.CreateTable(fields, indexes, TNimbraConstraintDefs());
    FCreated = true;
    FCursor.Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
    FCursor.InitFieldDefs();
    FBuffer.assign(static_cast<size_t>(FCursor.RecordBufferSize), 0);
    FCursor.RecordBuffer = FBuffer.data();
    Exec("DROP TABLE IF EXISTS t");
    Exec("CREATE TABLE t (ID INTEGER, FString TEXT COLLATE NIMBRA, FInteger INTEGER, FFloat REAL)");
    Exec("BEGIN");
    TOracleFilterMaker values(random);
    const auto& texts = TOracleFilterMaker::Texts();
    for (int i = 0; i < count; ++i) {
      const bool nullText = values.Pick(8) == 0;
      const bool nullNumber = values.Pick(8) == 0;
      const bool nullFloat = values.Pick(8) == 0;
      const std::string text =
          texts[static_cast<size_t>(values.Pick(static_cast<int>(texts.size())))];
      const int32_t number = values.Number();
      const double fraction = values.Fraction();
      FCursor.InitRecord(FBuffer.data(), true);
      char bytes[101] = {};
      text.copy(bytes, 100);
      FCursor.SetFieldData(FieldString, nullText ? nullptr : bytes, FBuffer.data());
      FCursor.SetFieldData(FieldInteger, nullNumber ? nullptr : &number, FBuffer.data());
      FCursor.SetFieldData(FieldFloat, nullFloat ? nullptr : &fraction, FBuffer.data());
      FCursor.PostRecord(true);
      if (FCursor.LastResult != 0) throw std::runtime_error("insert refused");
      const int32_t id = CurrentID();
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", " +
           (nullText ? "NULL" : "'" + text + "'") + ", " +
           (nullNumber ? "NULL" : std::to_string(number)) + ", " +
           (nullFloat ? "NULL" : std::to_string(fraction)) + ")");
    }
    Exec("COMMIT");
  }

  // Runs `filter` in the order of `indexName` ("" physical order); returns the differences.
  std::vector<std::string> CheckFilter(const TOracleFilter& filter, const std::string& indexName) {
    FCursor.CancelRange();
    FCursor.SetIndexName(indexName);
    FCursor.SetFilter(filter.Nimbra, false, false);
    std::vector<std::string> report = Compare(OracleIDs(filter.Sql), filter.Nimbra);
    FCursor.ClearFilter();
    return report;
  }

  // Runs a range of the integer index from `low` to `high` (a null end is open; an open start
  // takes in the nulls, which sort first), with `filter` when it is not empty.
  std::vector<std::string> CheckRange(const int32_t* low, bool lowExclusive, const int32_t* high,
                                      bool highExclusive, const TOracleFilter& filter) {
    FCursor.SetIndexName(IndexNames[FieldInteger]);
    TNimbraBlockPtr<uint8_t> start, end;
    std::string where = "1", what = "range";
    if (low != nullptr) {
      start = FCursor.AllocRecordBuffer();
      FCursor.SetFieldData(FieldInteger, low, start.get());
      where += std::string(" AND FInteger ") + (lowExclusive ? ">" : ">=") + std::to_string(*low);
      what += std::string(lowExclusive ? " (" : " [") + std::to_string(*low);
    } else {
      what += " (open";
    }
    if (high != nullptr) {
      end = FCursor.AllocRecordBuffer();
      FCursor.SetFieldData(FieldInteger, high, end.get());
      where += std::string(" AND ") +
               (low == nullptr ? "(FInteger IS NULL OR FInteger " : "(FInteger ") +
               (highExclusive ? "<" : "<=") + std::to_string(*high) + ")";
      what += ", " + std::to_string(*high) + (highExclusive ? ")" : "]");
    } else {
      what += ", open)";
    }
    if (!filter.Nimbra.empty()) {
      FCursor.SetFilter(filter.Nimbra, false, false);
      where += " AND (" + filter.Sql + ")";
      what += " with " + filter.Nimbra;
    }
    FCursor.SetRange(std::move(start), std::move(end), lowExclusive, highExclusive, 1, 1);
    std::vector<std::string> report = Compare(OracleIDs(where), what);
    FCursor.CancelRange();
    FCursor.ClearFilter();
    return report;
  }

  // Number of checks run so far.
  int64_t Cases() const { return FCases; }

 private:
  // SQLite's view of the engine's string order; `caseInsensitive` points at a bool.
  static int EngineCollation(void* caseInsensitive, int length1, const void* text1, int length2,
                             const void* text2) {
    const std::string a(static_cast<const char*>(text1), static_cast<size_t>(length1));
    const std::string b(static_cast<const char*>(text2), static_cast<size_t>(length2));
    switch (CompareStringsUTF8(a.c_str(), b.c_str(), *static_cast<bool*>(caseInsensitive))) {
      case CollationLess:
        return -1;
      case CollationGreater:
        return 1;
      default:
        return 0;
    }
  }
  static void MapCase(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
      sqlite3_result_null(context);
      return;
    }
    const std::string text(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])));
    const std::string mapped = *static_cast<bool*>(sqlite3_user_data(context))
                                   ? rtl::AnsiUpperCase(text)
                                   : rtl::AnsiLowerCase(text);
    sqlite3_result_text(context, mapped.c_str(), static_cast<int>(mapped.size()), SQLITE_TRANSIENT);
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = std::string(error != nullptr ? error : "?") + " in " + sql;
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }

  std::set<int32_t> OracleIDs(const std::string& where) {
    std::set<int32_t> ids;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT ID FROM t WHERE " + where;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(FDb)) + " in " + sql);
    while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    return ids;
  }

  int32_t CurrentID() const {
    int32_t id = 0;
    FCursor.GetFieldData(FieldID, &id, FBuffer.data());
    return id;
  }

  static std::string Describe(const std::set<int32_t>& ids) {
    std::string text = "{";
    for (int32_t id : ids) {
      if (text.size() > 1) text += ' ';
      text += std::to_string(id);
    }
    text += '}';
    return text;
  }

  // The cursor's count, records both ways and record numbers against the oracle's IDs.
  std::vector<std::string> Compare(const std::set<int32_t>& expected, const std::string& what) {
    ++FCases;
    std::vector<std::string> report;
    const int64_t count = FCursor.GetRecordCount();
    if (count != static_cast<int64_t>(expected.size()))
      report.push_back(what + ": count " + std::to_string(count) + ", oracle " +
                       std::to_string(expected.size()));
    std::set<int32_t> forward, backward;
    int64_t recNo = 0;
    FCursor.First();
    while (FCursor.GetRecord(grmNext) == grrRecordRead) {
      forward.insert(CurrentID());
      const int64_t seen = FCursor.GetRecNo();
      if (seen != ++recNo)
        report.push_back(what + ": record number " + std::to_string(seen) + " at position " +
                         std::to_string(recNo));
    }
    FCursor.Last();
    while (FCursor.GetRecord(grmPrior) == grrRecordRead) backward.insert(CurrentID());
    if (forward != expected)
      report.push_back(what + ": forward " + Describe(forward) + ", oracle " + Describe(expected));
    if (backward != expected)
      report.push_back(what + ": backward " + Describe(backward) + ", oracle " +
                       Describe(expected));
    return report;
  }

  TNimbraLocalCursor FCursor;
  std::string FTableName;
  sqlite3* FDb = nullptr;
  std::vector<uint8_t> FBuffer;
  bool FCreated = false;
  int64_t FCases = 0;
};

}  // namespace nimbra
