#include "app/driver/BenchmarkDriver.h"

#include <algorithm>

#include "platform/data/DataSet.h"
#include "platform/data/IndexDefs.h"

namespace korrilat {

ETestFailed::ETestFailed(std::string engine, std::string test, std::string reason)
    : rtl::Exception(engine + ", " + test + ": " + reason),
      FEngine(std::move(engine)),
      FTest(std::move(test)),
      FReason(std::move(reason)) {}

TBenchmarkDriver::TBenchmarkDriver(TBenchmarkFrontEnd& frontEnd,
                                   std::vector<TBenchmarkEngine*> engines)
    : FFrontEnd(frontEnd), FEngines(std::move(engines)) {
  Seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
}

void TBenchmarkDriver::SetRecordCount(int64_t count) {
  FRecordCount = static_cast<int32_t>(std::clamp<int64_t>(count, KMinRecords, KMaxRecords));
}

TBenchmarkEngine* TBenchmarkDriver::EngineByKey(const std::string& key) const {
  for (TBenchmarkEngine* engine : FEngines)
    if (engine->Key() == key) return engine;
  return nullptr;
}

const char* TBenchmarkDriver::TestLabel(int testNumber) {
  static const char* const labels[KTestCount] = {
      "Insert", "Edit", "Locate By ID", "Locate By FInteger", "Locate By FString", "Delete"};
  return testNumber >= 1 && testNumber <= KTestCount ? labels[testNumber - 1] : "";
}

std::string TBenchmarkDriver::RowLabel(const std::string& testLabel, bool withIndexes) {
  return testLabel + (withIndexes ? " with indexes" : " without indexes");
}

int TBenchmarkDriver::RoundHalfEven(int64_t numerator, int64_t denominator) {
  int64_t quotient = numerator / denominator;
  int64_t twiceRemainder = 2 * (numerator % denominator);
  if (twiceRemainder > denominator || (twiceRemainder == denominator && quotient % 2 != 0))
    ++quotient;
  return static_cast<int>(quotient);
}

int64_t TBenchmarkDriver::SteadyClockMicroseconds() {
  auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
}

int32_t TBenchmarkDriver::Random(int32_t n) {
  if (n <= 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(FRandom()) * static_cast<uint64_t>(n)) >> 32);
}

std::string TBenchmarkDriver::RandomString(int length) {
  std::string result;
  result.reserve(static_cast<size_t>(std::max(length, 0)));
  for (int i = 0; i < length; ++i) {
    if (Random(101) % 2 != 0)
      result += static_cast<char>('0' + Random(100000000) % 10);
    else
      result += static_cast<char>('A' + Random(260000000) % 26);
  }
  return result;
}

// ---- Grid and progress ----

void TBenchmarkDriver::WriteHeaders() {
  FFrontEnd.SetCell(0, 0, "Test operation");
  for (TBenchmarkEngine* engine : FEngines) FFrontEnd.SetCell(engine->Column(), 0, engine->Name());
}

void TBenchmarkDriver::ShowTestProgress(TBenchmarkEngine& engine, const std::string& testLabel,
                                        bool withIndexes, int testNumber) {
  std::string label = RowLabel(testLabel, withIndexes);
  std::string engineName = FFrontEnd.Cell(engine.Column(), 0);
  // Fourteen steps, not twelve: the overall gauge reaches 100 only when the run ends.
  int overall = RoundHalfEven((testNumber + (withIndexes ? KTestCount : 0) - 1) * 100, 14);
  FFrontEnd.StartTest(label, engineName, overall);
}

void TBenchmarkDriver::ShowTestResult(TBenchmarkEngine& engine, const std::string& testLabel,
                                      bool withIndexes, int64_t milliseconds, int testNumber) {
  std::string label = RowLabel(testLabel, withIndexes);
  int row = TestRow(testNumber, withIndexes);
  if (milliseconds == -1) {
    FFrontEnd.SetCell(0, row, label + " ...");
    FFrontEnd.SetCell(engine.Column(), row, "");
  } else {
    FFrontEnd.SetCell(0, row, label);
    FFrontEnd.SetCell(engine.Column(), row, std::to_string(milliseconds) + " ms");
  }
  FFrontEnd.ProcessMessages();
}

void TBenchmarkDriver::BeginTest(TBenchmarkEngine& engine, int testNumber, bool withIndexes) {
  FCurrentEngine = &engine;
  FCurrentStep = RowLabel(TestLabel(testNumber), withIndexes);
  TTestRecord record;
  record.TestNumber = testNumber;
  record.WithIndexes = withIndexes;
  record.Column = engine.Column();
  record.Engine = engine.Name();
  record.Records = FRecordCount;
  FResults.push_back(record);
  ShowTestResult(engine, TestLabel(testNumber), withIndexes, -1, testNumber);
  ShowTestProgress(engine, TestLabel(testNumber), withIndexes, testNumber);
}

void TBenchmarkDriver::EndTest(TBenchmarkEngine& engine, int testNumber, bool withIndexes) {
  int64_t elapsed = ClockMicroseconds() - FStartTime;
  TTestRecord& record = FResults.back();
  record.Finished = true;
  record.Microseconds = elapsed;
  FFrontEnd.TestFinished(record);
  ShowTestResult(engine, TestLabel(testNumber), withIndexes, record.Milliseconds(), testNumber);
}

template <typename TPercent>
bool TBenchmarkDriver::ProgressPoint(TPercent percent) {
  // The gauge, the event pump and the cancel check belong to the front end, not to the engine:
  // their time is taken out of the test's figure as the value generation is.
  const int64_t pauseStart = ClockMicroseconds();
  FFrontEnd.SetCurrentGauge(percent());
  FFrontEnd.ProcessMessages();
  const bool stop = FFrontEnd.Cancelled();
  FStartTime += ClockMicroseconds() - pauseStart;
  return stop;
}

// ---- Preparing the table ----

void TBenchmarkDriver::PrepareTables(bool withIndexes) {
  // Every engine's table is recreated, whichever engine is about to run, so that no engine keeps
  // records of an earlier run.
  for (TBenchmarkEngine* engine : FEngines) {
    if (!engine->Available()) continue;
    FCurrentEngine = engine;
    FCurrentStep =
        withIndexes ? "preparing the table with indexes" : "preparing the table without indexes";
    data::TDataSet& dataSet = engine->DataSet();
    dataSet.Close();
    if (engine->TableExists()) engine->DeleteTable();
    data::TFieldDefs& fieldDefs = dataSet.FieldDefs();
    fieldDefs.Clear();
    fieldDefs.Add("ID", data::ftAutoInc, 0, false);
    fieldDefs.Add("FString", data::ftString, 100, false);
    fieldDefs.Add("FInteger", data::ftInteger, 0, false);
    data::TIndexDefs& indexDefs = engine->IndexDefs();
    indexDefs.Clear();
    if (withIndexes) {
      indexDefs.Add("index1", "ID", {});
      indexDefs.Add("index2", "FString", {});
      indexDefs.Add("index3", "FInteger", {});
    }
    engine->CreateTable();
    dataSet.Open();
  }
}

// ---- The tests ----

void TBenchmarkDriver::TestInsertOrEdit(TBenchmarkEngine& engine, bool withIndexes, bool edit) {
  const int testNumber = edit ? 2 : 1;
  BeginTest(engine, testNumber, withIndexes);
  data::TDataSet& dataSet = engine.DataSet();
  const int32_t n = FRecordCount;
  const int32_t step = std::max(n / 100, 1);
  const int32_t valueRange = std::max(n / 10, 1);
  std::string text;
  FStartTime = ClockMicroseconds();
  for (int32_t i = 1; i <= n; ++i) {
    if (edit) dataSet.SetRecNo(i);
    FGenStartTime = ClockMicroseconds();
    int32_t value = Random(2147483647) % valueRange;
    text = RandomString(100);
    FStartTime += ClockMicroseconds() - FGenStartTime;
    if (edit)
      dataSet.Edit();
    else
      dataSet.Insert();
    dataSet.FieldByName("FInteger")->SetAsInteger(value);
    dataSet.FieldByName("FString")->SetAsString(text);
    dataSet.Post();
    if (i % step == 0 && ProgressPoint([&] { return RoundHalfEven(int64_t{i} * 100, n); })) return;
  }
  EndTest(engine, testNumber, withIndexes);
}

void TBenchmarkDriver::TestInsert(TBenchmarkEngine& engine, bool withIndexes) {
  TestInsertOrEdit(engine, withIndexes, false);
}

void TBenchmarkDriver::TestEdit(TBenchmarkEngine& engine, bool withIndexes) {
  TestInsertOrEdit(engine, withIndexes, true);
}

void TBenchmarkDriver::TestLocate(TBenchmarkEngine& engine, bool withIndexes, TLocateField which) {
  const int testNumber = which == TLocateField::lfID         ? 3
                         : which == TLocateField::lfFInteger ? 4
                                                             : 5;
  const char* fieldName = which == TLocateField::lfID         ? "ID"
                          : which == TLocateField::lfFInteger ? "FInteger"
                                                              : "FString";
  const std::string failed = std::string(TestLabel(testNumber)) + " test failed";
  const std::string wrongRecord =
      failed + (which == TLocateField::lfID ? " invalid record found" : " record found");
  BeginTest(engine, testNumber, withIndexes);
  data::TDataSet& dataSet = engine.DataSet();
  FStartTime = ClockMicroseconds();
  for (int i = 1; i <= KLocateCount; ++i) {
    dataSet.SetRecNo(i);
    (void)dataSet.RecNo();
    data::TField* field = dataSet.FieldByName(fieldName);
    if (which == TLocateField::lfFString) {
      std::string value = field->AsString();
      dataSet.SetRecNo(1);
      if (!dataSet.Locate(fieldName, data::Variant(value), {})) throw rtl::Exception(failed);
      if (dataSet.FieldByName(fieldName)->AsString() != value) throw rtl::Exception(wrongRecord);
    } else {
      int32_t value = field->AsInteger();
      dataSet.SetRecNo(1);
      if (!dataSet.Locate(fieldName, data::Variant(value), {})) throw rtl::Exception(failed);
      if (dataSet.FieldByName(fieldName)->AsInteger() != value) throw rtl::Exception(wrongRecord);
    }
    if (i % 10 == 0 && ProgressPoint([&] { return RoundHalfEven(int64_t{i} * 100, KLocateCount); }))
      return;
  }
  EndTest(engine, testNumber, withIndexes);
}

void TBenchmarkDriver::TestLocateByID(TBenchmarkEngine& engine, bool withIndexes) {
  TestLocate(engine, withIndexes, TLocateField::lfID);
}

void TBenchmarkDriver::TestLocateByFInteger(TBenchmarkEngine& engine, bool withIndexes) {
  TestLocate(engine, withIndexes, TLocateField::lfFInteger);
}

void TBenchmarkDriver::TestLocateByFString(TBenchmarkEngine& engine, bool withIndexes) {
  TestLocate(engine, withIndexes, TLocateField::lfFString);
}

void TBenchmarkDriver::TestDelete(TBenchmarkEngine& engine, bool withIndexes) {
  BeginTest(engine, 6, withIndexes);
  data::TDataSet& dataSet = engine.DataSet();
  const int32_t startCount = dataSet.RecordCount();
  // A table of fewer than 100 records still gets a progress point per record rather than a
  // division by zero.
  const int32_t step = std::max(dataSet.RecordCount() / 100, 1);
  FStartTime = ClockMicroseconds();
  int32_t k = 1;
  while (dataSet.RecordCount() > 0) {
    dataSet.Delete();
    ++k;
    // The record count read for the gauge is part of the progress display, not of the test.
    if (k % step == 0 && ProgressPoint([&] {
          return RoundHalfEven(int64_t{startCount - dataSet.RecordCount()} * 100, startCount);
        }))
      return;
  }
  EndTest(engine, 6, withIndexes);
}

// ---- Runs ----

bool TBenchmarkDriver::RunTestSeries(TBenchmarkEngine& engine, bool withIndexes) {
  using TTest = void (TBenchmarkDriver::*)(TBenchmarkEngine&, bool);
  static constexpr TTest tests[KTestCount] = {
      &TBenchmarkDriver::TestInsert,          &TBenchmarkDriver::TestEdit,
      &TBenchmarkDriver::TestLocateByID,      &TBenchmarkDriver::TestLocateByFInteger,
      &TBenchmarkDriver::TestLocateByFString, &TBenchmarkDriver::TestDelete};
  for (TTest test : tests) {
    (this->*test)(engine, withIndexes);
    if (FFrontEnd.Cancelled()) return false;
  }
  return true;
}

std::string TBenchmarkDriver::CurrentTestName() const {
  return FCurrentStep;
}

bool TBenchmarkDriver::RunEngine(TBenchmarkEngine& engine) {
  FFrontEnd.RunStarted(engine);
  FCurrentEngine = &engine;
  FCurrentStep.clear();
  try {
    PrepareTables(false);
    RunTestSeries(engine, false);
    if (FFrontEnd.Cancelled()) {
      FFrontEnd.HideProgress();
      return false;
    }
    PrepareTables(true);
    RunTestSeries(engine, true);
  } catch (const ETestFailed&) {
    throw;
  } catch (const std::exception& e) {
    throw ETestFailed(FCurrentEngine ? FCurrentEngine->Name() : engine.Name(), CurrentTestName(),
                      e.what());
  }
  bool cancelled = FFrontEnd.Cancelled();
  FFrontEnd.SetOverallGauge(100);
  FFrontEnd.ProcessMessages();
  FFrontEnd.HideProgress();
  return !cancelled;
}

bool TBenchmarkDriver::RunEngines(const std::vector<TBenchmarkEngine*>& engines) {
  for (size_t i = 0; i < engines.size(); ++i) {
    if (i > 0 && FFrontEnd.Cancelled()) return false;
    if (!RunEngine(*engines[i])) return false;
  }
  return true;
}

}  // namespace korrilat
