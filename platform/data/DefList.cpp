/*
 * Marks a definition list as stale on each change and passes the news to its dataset; Update
 * raises a flag around the refill, so that changes made by the dataset are not reported back.
 */
#include "platform/data/DefList.h"

#include "platform/data/DataSet.h"

namespace data {

void TDefItem::SetName(std::string name) {
  FName = std::move(name);
  Changed();
}

void TDefItem::Changed() {
  if (FOwner) FOwner->Changed();
}

void TDefListBase::Changed() {
  FUpdated = false;
  if (FDataSet && !FInUpdate) FDataSet->DefChanged();
}

void TDefListBase::RaiseNotFound(std::string_view name) const {
  DatabaseErrorFmt(FNotFoundMessage, FDataSet, name);
}

void TDefListBase::Update() {
  if (FUpdated || !FDataSet) return;
  FInUpdate = true;
  try {
    ReadFromDataSet(*FDataSet);
  } catch (...) {
    FInUpdate = false;
    throw;
  }
  FInUpdate = false;
  FUpdated = true;
}

}  // namespace data
