#include "app/headless/Headless.h"

#include <algorithm>
#include <cassert>
#include <csignal>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "app/driver/BenchmarkDriver.h"

namespace korrilat {

namespace {

volatile std::sig_atomic_t GInterrupted = 0;

extern "C" void OnInterrupt(int) {
  GInterrupted = 1;
}

enum class TFormat { fmText, fmCsv, fmJson };

// The grid and the progress line of a headless run. Unlike the window's Cancel, an interrupt is
// never cleared by the next test: it ends the whole run.
class THeadlessFrontEnd : public TBenchmarkFrontEnd {
 public:
  THeadlessFrontEnd(std::ostream& err, bool showProgress)
      : FErr(err), FShowProgress(showProgress) {}

  void StartTest(const std::string& label, const std::string& engineName, int) override {
    FLabel = label;
    FEngine = engineName;
    FPercent = -1;
    SetCurrentGauge(0);
  }
  void SetCurrentGauge(int percent) override {
    if (!FShowProgress || percent == FPercent) return;
    FPercent = percent;
    FErr << "\r\033[K" << FEngine << ": " << FLabel << " " << percent << "%" << std::flush;
  }
  void SetOverallGauge(int) override {}
  void HideProgress() override {
    if (FShowProgress) FErr << "\r\033[K" << std::flush;
  }
  void SetCell(int column, int row, const std::string& text) override {
    FGrid[{column, row}] = text;
  }
  std::string Cell(int column, int row) const override {
    auto it = FGrid.find({column, row});
    return it == FGrid.end() ? std::string() : it->second;
  }
  void ProcessMessages() override {}
  bool Cancelled() const override { return GInterrupted != 0; }

 private:
  std::ostream& FErr;
  bool FShowProgress;
  std::string FLabel;
  std::string FEngine;
  int FPercent = -1;
  std::map<std::pair<int, int>, std::string> FGrid;
};

struct TOptions {
  int64_t Records = TBenchmarkDriver::KDefaultRecords;
  std::vector<std::string> Engines;
  TFormat Format = TFormat::fmText;
  bool Help = false;
  bool ListEngines = false;
};

class EUsage : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

int64_t ParseRecordCount(const std::string& text, std::ostream& err) {
  size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (start == text.size() ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), ::isdigit))
    throw EUsage("--records: '" + text + "' is not a number");
  // Digits beyond what any count needs only push the value further out of range.
  std::string digits = text.substr(start);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  int64_t value =
      digits.size() > 12 ? int64_t{1000000000000} : (digits.empty() ? 0 : std::stoll(digits));
  if (text[0] == '-') value = -value;
  int64_t clamped =
      std::clamp<int64_t>(value, TBenchmarkDriver::KMinRecords, TBenchmarkDriver::KMaxRecords);
  if (clamped != value || digits.size() > 12)
    err << "korrilat: warning: record count " << text << " is outside 1000..100000000, using "
        << clamped << "\n";
  return clamped;
}

TOptions ParseOptions(const std::vector<std::string>& args, std::ostream& err) {
  TOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&]() -> std::string {
      if (hasInlineValue) return value;
      if (i + 1 >= args.size()) throw EUsage(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--headless") {
      continue;
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--list-engines") {
      options.ListEngines = true;
    } else if (arg == "--records") {
      options.Records = ParseRecordCount(takeValue(), err);
    } else if (arg == "--engine") {
      options.Engines.push_back(takeValue());
    } else if (arg == "--format") {
      std::string format = takeValue();
      if (format == "text")
        options.Format = TFormat::fmText;
      else if (format == "csv")
        options.Format = TFormat::fmCsv;
      else if (format == "json")
        options.Format = TFormat::fmJson;
      else
        throw EUsage("--format: unknown format '" + format + "' (text, csv or json)");
    } else {
      throw EUsage("unknown option '" + args[i] + "'");
    }
    if (hasInlineValue && arg != "--records" && arg != "--engine" && arg != "--format")
      throw EUsage(arg + " takes no value");
  }
  return options;
}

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

void PrintText(std::ostream& out, int32_t records, const std::vector<TBenchmarkEngine*>& engines,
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

void PrintCsv(std::ostream& out, const std::vector<TTestRecord>& results) {
  out << "test,series,engine,milliseconds,microseconds\n";
  for (const TTestRecord& record : results) {
    if (!record.Finished) continue;
    out << CsvField(TBenchmarkDriver::TestLabel(record.TestNumber)) << ','
        << SeriesName(record.WithIndexes) << ',' << CsvField(record.Engine) << ','
        << record.Milliseconds() << ',' << record.Microseconds << "\n";
  }
}

void PrintJson(std::ostream& out, int32_t records, const std::vector<TBenchmarkEngine*>& engines,
               const std::vector<TTestRecord>& results) {
  out << "{\"records\": " << records << ", \"engines\": [";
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

}  // namespace

std::string KorrilatUsage() {
  return "Usage: korrilat [--records N] [--screenshot FILE]\n"
         "       korrilat --headless [--records N] [--engine NAME]... [--format text|csv|json]\n"
         "       korrilat --list-engines | --help\n"
         "\n"
         "Runs the benchmark (insert, edit, three locates and delete, without and with\n"
         "indexes) against in-memory dataset engines, in a window or, with --headless,\n"
         "on the terminal.\n"
         "\n"
         "  --records N      records per run, 1000 to 100000000 (default 100000)\n"
         "  --engine NAME    run this engine (repeatable; default: every available engine)\n"
         "  --format FORMAT  headless output: text (default), csv or json\n"
         "  --list-engines   print the engine names that --engine accepts\n"
         "  --screenshot F   window: run every engine, save the window to the PNG file F, quit\n"
         "\n"
         "Exit status: 0 all runs finished, 1 a test failed, 2 usage error, 130 interrupted.\n";
}

bool IsHeadlessInvocation(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--headless" || arg == "--help" || arg == "-h" || arg == "--list-engines")
      return true;
  return false;
}

void RequestHeadlessInterrupt() {
  GInterrupted = 1;
}

int RunHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool showProgress, const TEngineFactory& createEngines) {
  assert(createEngines);
  TOptions options;
  try {
    options = ParseOptions(args, err);
  } catch (const EUsage& e) {
    err << "korrilat: " << e.what() << "\n";
    return 2;
  }
  if (options.Help) {
    out << KorrilatUsage();
    return 0;
  }

  TBenchmarkEngines engines = createEngines();
  if (options.ListEngines) {
    for (const auto& engine : engines)
      if (engine->Available())
        out << engine->Key() << "\t" << engine->Name() << "\t" << engine->Version() << "\n";
    return 0;
  }

  std::vector<TBenchmarkEngine*> selected;
  for (const std::string& name : options.Engines) {
    auto it = std::find_if(engines.begin(), engines.end(),
                           [&](const auto& engine) { return engine->Key() == name; });
    if (it == engines.end()) {
      err << "korrilat: --engine: unknown engine '" << name << "' (see --list-engines)\n";
      return 2;
    }
    if (!(*it)->Available()) {
      err << "korrilat: --engine: engine '" << name
          << "' is not available: " << (*it)->UnavailableReason() << "\n";
      return 2;
    }
    if (std::find(selected.begin(), selected.end(), it->get()) == selected.end())
      selected.push_back(it->get());
  }
  if (options.Engines.empty())
    for (const auto& engine : engines)
      if (engine->Available()) selected.push_back(engine.get());

  THeadlessFrontEnd frontEnd(err, showProgress);
  TBenchmarkDriver driver(frontEnd, EngineViews(engines));
  driver.SetRecordCount(options.Records);
  driver.WriteHeaders();

  GInterrupted = 0;
  auto previous = std::signal(SIGINT, OnInterrupt);
  int status = 0;
  try {
    if (!driver.RunEngines(selected)) status = 130;
  } catch (const std::exception& e) {
    frontEnd.HideProgress();
    err << "korrilat: " << e.what() << "\n";
    status = 1;
  }
  std::signal(SIGINT, previous);
  if (status == 130) frontEnd.HideProgress();

  switch (options.Format) {
    case TFormat::fmText:
      PrintText(out, driver.RecordCount(), selected, driver.Results());
      break;
    case TFormat::fmCsv:
      PrintCsv(out, driver.Results());
      break;
    case TFormat::fmJson:
      PrintJson(out, driver.RecordCount(), selected, driver.Results());
      break;
  }
  out.flush();
  if (status == 130) err << "korrilat: interrupted\n";
  return status;
}

}  // namespace korrilat
