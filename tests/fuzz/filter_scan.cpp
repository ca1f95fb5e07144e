// Fuzz target: filters over the records of a real table, evaluated twice — by the expression
// tree, record by record (`EvaluateBoolean`), and by the form readied for scans that reads each
// record in place (`EvaluateRecord`), which is what searches, filtered navigation and locate use.
//
// Input: one option byte (bit 0 partial comparison, bit 1 case-insensitive), then the filter text,
// parsed against a table of five fields: ID integer, Name string(20), Price currency, W wide
// string(10), F double.
// Checks: parsing and both evaluations give a result or an engine error, never a crash; for every
// record where both give a result, the results are the same. The scan form's search for the first
// true record of a run of records laid out one after another (`FirstTrue`, what a locate in
// physical order asks) finds the record the tree finds first, wherever the tree answered every
// record up to it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraExprProgram.h"
#include "engine/values/NimbraExpressions.h"
#include "platform/rtl/StrUtils.h"
#include "tests/fuzz/EngineFuzzSupport.h"

namespace nimbra {
namespace {

// The table and one record buffer per combination of field values (nulls, equal values in other
// letter case, accents, the empty string, fractions), built once per process.
struct TScanTable {
  TNimbraLocalSession Session{"MEMORY"};
  std::unique_ptr<TNimbraLocalCursor> Cursor;
  std::vector<std::vector<uint8_t>> Records;
  // The same records one after another, as a record store lends a run of them, each at a
  // multiple of 8 bytes (the comparison of UTF-16 text reads it as 16-bit units).
  std::vector<uint8_t> Run;
  size_t RunStride = 0;

  TScanTable() {
    SetCollationLocale("en_US");
    Session.SetConnected(true);
    Cursor = std::make_unique<TNimbraLocalCursor>(&Session);
    Cursor->TableName = "SCAN";
    TNimbraFieldDefs fields;
    fields.AddFieldDef("ID", aftInteger, 0);
    fields.AddFieldDef("Name", aftString, 20);
    fields.AddFieldDef("Price", aftCurrency, 0);
    fields.AddFieldDef("W", aftWideString, 10);
    fields.AddFieldDef("F", aftDouble, 0);
    Cursor->CreateTable(fields, TNimbraIndexDefs(), TNimbraConstraintDefs());
    Cursor->Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
    Cursor->InitFieldDefs();

    const char* const ids[] = {nullptr, "-1", "0", "2"};
    const char* const names[] = {nullptr, "Jonas", "jonas", "Ärger", "a_%b", ""};
    const char* const prices[] = {nullptr, "1.5", "2"};
    const char* const wides[] = {nullptr, "ünï"};
    const char* const floats[] = {nullptr, "2", "-0.25"};
    std::vector<uint8_t> buffer(static_cast<size_t>(Cursor->RecordBufferSize));
    for (const char* id : ids)
      for (const char* name : names)
        for (const char* price : prices)
          for (const char* wide : wides)
            for (const char* number : floats) {
              Cursor->InitRecord(buffer.data(), false);
              Set(buffer, "ID", id, dtInt32);
              Set(buffer, "Name", name, dtString);
              Set(buffer, "Price", price, dtCurrency);
              TNimbraVariant w;
              if (wide != nullptr) w.SetAsWideString(rtl::UTF8ToUTF16(wide));
              Cursor->SetFieldValue(w, Cursor->FieldDefs->IndexOfName("W"), buffer.data());
              Set(buffer, "F", number, dtDouble);
              Records.push_back(buffer);
              RunStride = (buffer.size() + 7) / 8 * 8;
              Run.insert(Run.end(), buffer.begin(), buffer.end());
              Run.resize(Records.size() * RunStride);
            }
  }

  // Sets `field` of `buffer` to `text` converted to `type`, or to null.
  void Set(std::vector<uint8_t>& buffer, const char* field, const char* text,
           TNimbraDataType type) {
    TNimbraVariant value;
    if (text != nullptr) {
      value.SetAsString(text);
      value.ConvertTo(type);
    }
    Cursor->SetFieldValue(value, Cursor->FieldDefs->IndexOfName(field), buffer.data());
  }
};

// Built before the first run is measured, since its blocks stay for the whole process.
TScanTable& ScanTable() {
  static TScanTable table;
  return table;
}

void FuzzFilterScan(const uint8_t* data, size_t size) {
  TScanTable& table = ScanTable();
  if (size == 0) return;
  const bool partial = (data[0] & 1) != 0, caseInsensitive = (data[0] & 2) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TNimbraExpression tree, scan;
  if (!fuzz::Accepted([&] { tree.Parse(table.Cursor.get(), text, partial, caseInsensitive); }))
    return;
  fuzz::Check(
      fuzz::Accepted([&] { scan.Parse(table.Cursor.get(), text, partial, caseInsensitive); }),
      "a text that parses once parses again");
  // The first record the tree takes, when it answered every record up to it.
  const auto count = static_cast<int32_t>(table.Records.size());
  int32_t treeFirst = count;
  bool treeAnsweredUpToFirst = true;
  for (int32_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& record = table.Records[static_cast<size_t>(i)];
    bool byTree = false, byScan = false;
    const bool treeAnswered = fuzz::Accepted([&] {
      tree.SetRecordBuffer(record.data());
      byTree = tree.EvaluateBoolean();
    });
    const bool scanAnswered = fuzz::Accepted([&] { byScan = scan.EvaluateRecord(record.data()); });
    if (treeAnswered && scanAnswered)
      fuzz::Check(byTree == byScan, "a scan answers what the tree answers for every record");
    if (treeFirst == count) {
      if (!treeAnswered) treeAnsweredUpToFirst = false;
      if (treeAnswered && byTree) treeFirst = i;
    }
  }
  TNimbraExpression run;
  std::unique_ptr<TNimbraExprProgram> program;
  if (!fuzz::Accepted([&] {
        run.Parse(table.Cursor.get(), text, partial, caseInsensitive);
        run.SetRecordBuffer(table.Records[0].data());
        program = std::make_unique<TNimbraExprProgram>(*run.Root());
      }))
    return;
  int32_t runFirst = count;
  const auto stride = static_cast<int32_t>(table.RunStride);
  if (fuzz::Accepted([&] { runFirst = program->FirstTrue(table.Run.data(), count, stride); }) &&
      treeAnsweredUpToFirst)
    fuzz::Check(runFirst == treeFirst, "a run's first true record is the tree's first");
}

}  // namespace
}  // namespace nimbra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nimbra::ScanTable();
  fuzz::RunBalanced([&] { nimbra::FuzzFilterScan(data, size); });
  return 0;
}
