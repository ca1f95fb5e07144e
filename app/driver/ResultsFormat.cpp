#include "app/driver/ResultsFormat.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "app/driver/BenchmarkDriver.h"

namespace korrilat {

namespace {

std::string JsonString(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (c < 0x20)
          out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << int{c} << std::dec;
        else
          out << c;
    }
  }
  out << '"';
  return out.str();
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SeriesName(bool withIndexes) {
  return withIndexes ? "with indexes" : "without indexes";
}

const char* StatusName(TRunStatus status) {
  switch (status) {
    case TRunStatus::rsFinished:
      return "finished";
    case TRunStatus::rsFailed:
      return "failed";
    case TRunStatus::rsInterrupted:
      return "interrupted";
  }
  return "";
}

}  // namespace

void WriteResultsText(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results) {
  std::vector<std::vector<std::string>> table(13, std::vector<std::string>(engines.size() + 1));
  table[0][0] = "Test operation";
  for (size_t e = 0; e < engines.size(); ++e) table[0][e + 1] = engines[e]->Name();
  for (int test = 1; test <= TBenchmarkDriver::KTestCount; ++test)
    for (bool indexed : {false, true})
      table[TBenchmarkDriver::TestRow(test, indexed)][0] =
          TBenchmarkDriver::RowLabel(TBenchmarkDriver::TestLabel(test), indexed);
  for (const TTestRecord& record : results) {
    for (size_t e = 0; e < engines.size(); ++e) {
      if (engines[e]->Column() != record.Column) continue;
      table[TBenchmarkDriver::TestRow(record.TestNumber, record.WithIndexes)][e + 1] =
          record.Finished ? std::to_string(record.Milliseconds()) + " ms" : "not finished";
    }
  }
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& row : table)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  out << "Records: " << records << "\n";
  for (const auto& row : table) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      std::string cell = row[c];
      std::string pad(widths[c] - cell.size(), ' ');
      line += c == 0 ? cell + pad : "  " + pad + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

void WriteResultsCsv(std::ostream& out, const std::vector<TTestRecord>& results) {
  out << "test,series,engine,milliseconds,microseconds,records\n";
  for (const TTestRecord& record : results) {
    if (!record.Finished) continue;
    out << CsvField(TBenchmarkDriver::TestLabel(record.TestNumber)) << ','
        << SeriesName(record.WithIndexes) << ',' << CsvField(record.Engine) << ','
        << record.Milliseconds() << ',' << record.Microseconds << ',' << record.Records << "\n";
  }
}

void WriteResultsJson(std::ostream& out, int32_t records,
                      const std::vector<TBenchmarkEngine*>& engines,
                      const std::vector<TTestRecord>& results, const TRunOutcome& outcome) {
  out << "{\"status\": " << JsonString(StatusName(outcome.Status));
  if (outcome.Status == TRunStatus::rsFailed)
    out << ", \"error\": {\"engine\": " << JsonString(outcome.Engine)
        << ", \"test\": " << JsonString(outcome.Test)
        << ", \"message\": " << JsonString(outcome.Message) << "}";
  out << ", \"records\": " << records << ", \"engines\": [";
  for (size_t e = 0; e < engines.size(); ++e)
    out << (e ? ", " : "") << "{\"name\": " << JsonString(engines[e]->Name())
        << ", \"version\": " << JsonString(engines[e]->Version()) << "}";
  out << "], \"results\": [";
  bool first = true;
  for (const TTestRecord& record : results) {
    if (!record.Finished) continue;
    out << (first ? "" : ",")
        << "\n  {\"test\": " << JsonString(TBenchmarkDriver::TestLabel(record.TestNumber))
        << ", \"series\": " << JsonString(SeriesName(record.WithIndexes))
        << ", \"engine\": " << JsonString(record.Engine)
        << ", \"milliseconds\": " << record.Milliseconds()
        << ", \"microseconds\": " << record.Microseconds << "}";
    first = false;
  }
  out << (first ? "" : "\n") << "]}\n";
}

}  // namespace korrilat
