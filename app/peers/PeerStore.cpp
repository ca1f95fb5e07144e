/*
 * Schema lookups, value comparison and checks that the engine stores share. The row and column
 * checks read `FSchema`, which outlives `Drop`, so passing them does not show that a table exists;
 * `CheckExists` does. A failed check throws and does not return.
 */
#include "app/peers/PeerStore.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace korrilat {

int TPeerSchema::AutoIncColumn() const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i].AutoIncrement) return static_cast<int>(i);
  return -1;
}

const TPeerIndex* TPeerSchema::IndexOn(int column) const {
  for (const TPeerIndex& index : Indexes)
    if (index.Column == column) return &index;
  return nullptr;
}

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter where `char` is signed: bytes of non-ASCII text would be negative,
           // which `std::tolower` does not accept.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool PeerValueMatches(const TPeerValue& value, const TPeerValue& wanted,
                      const TPeerLocateOptions& options) {
  // Kinds do not mix: integer 5 does not match 5.0, while null matches null through the comparison
  // below.
  if (value.index() != wanted.index()) return false;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return value == wanted;
  std::string_view have = *text;
  std::string_view want = std::get<std::string>(wanted);
  // Cuts by bytes: for a wanted "Smi", "Smith" becomes "Smi" and matches, while "Sm" stays whole
  // and fails.
  if (options.PartialKey && have.size() > want.size()) have = have.substr(0, want.size());
  return options.CaseInsensitive ? EqualIgnoringCase(have, want) : have == want;
}

TPeerStore::TPeerStore(std::string engineName) : FEngineName(std::move(engineName)) {}

void TPeerStore::RaiseStoreError(const std::string& message) const {
  RaisePeerError(FEngineName, message);
}

void TPeerStore::CheckExists() const {
  if (!Exists()) RaiseStoreError("the table does not exist");
}

void TPeerStore::CheckRowFits(const TPeerRow& row) const {
  if (row.size() != FSchema.Columns.size()) RaiseStoreError("row does not fit the table");
}

void TPeerStore::CheckRow(const TPeerRow& row) const {
  // Comes first because the loop indexes `row` and `Columns` together.
  CheckRowFits(row);
  for (size_t i = 0; i < row.size(); ++i)
    if (FSchema.Columns[i].Required && !FSchema.Columns[i].AutoIncrement &&
        std::holds_alternative<std::monostate>(row[i]))
      RaiseStoreError("field '" + FSchema.Columns[i].Name + "' must have a value");
}

void TPeerStore::CheckColumn(int column) const {
  if (column < 0 || column >= static_cast<int>(FSchema.Columns.size()))
    RaiseStoreError("no such column");
}

void TPeerStore::CheckRecNo(int64_t recNo) {
  // An empty table has a `Count()` of 0, so every number is refused.
  if (recNo < 1 || recNo > Count()) RaiseStoreError("record number out of range");
}

}  // namespace korrilat
