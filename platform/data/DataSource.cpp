/*
 * Routes a dataset's events to its links and keeps each link's window of records in step. An event
 * enters at TDataSource::DataEvent, passes through NotifyLinks to TDataLink::DataEvent and ends in
 * a virtual handler. State changes take their own path: both UpdateState methods recompute a
 * cached state, and other events are dropped while that state is inactive. Detaching clears the
 * back pointer before unregistering, so a callback on the way already sees the object as detached.
 */
#include "platform/data/DataSource.h"

#include <algorithm>

#include "platform/data/DBConsts.h"
#include "platform/data/DataSet.h"

namespace data {

// ---- TDataSource ----

TDataSource::~TDataSource() {
  if (FDataSet) {
    TDataSet* dataSet = FDataSet;
    FDataSet = nullptr;
    dataSet->RemoveDataSource(this);
  }
  FState = dsInactive;
  std::vector<TDataLink*> links = std::move(FDataLinks);
  FDataLinks.clear();
  for (TDataLink* link : links) {
    link->FDataSource = nullptr;
    link->UpdateState();
  }
}

// Climbs from a dataset to its source and on to that source's dataset until one is missing. It
// relies on there being no ring already: one that does not contain this source would keep the loop
// running.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  while (dataSet) {
    TDataSource* source = dataSet->GetDataSource();
    if (!source) break;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, this);
  // The old dataset is left completely first, so the links pass through inactive and start afresh
  // instead of switching between two open datasets unnoticed.
  if (FDataSet) {
    TDataSet* old = FDataSet;
    FDataSet = nullptr;
    old->RemoveDataSource(this);
    UpdateState();
  }
  FDataSet = dataSet;
  if (FDataSet) {
    FDataSet->FDataSources.push_back(this);
    FDataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  UpdateState();
}

void TDataSource::UpdateState() {
  TDataSetState state = (FEnabled && FDataSet) ? FDataSet->State() : dsInactive;
  bool changed = state != FState;
  // Stored before anyone is told, so handlers that read State see the new value. The links are
  // told even without a change, since each compares against its own flags.
  FState = state;
  NotifyLinks(deUpdateState, 0);
  if (changed && OnStateChange) OnStateChange(*this);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // A handler may add or remove links; work on a copy.
  std::vector<TDataLink*> links = FDataLinks;
  // An earlier handler may have removed or destroyed a link that is still in the copy, so each one
  // is looked up in the live list before it is called.
  for (TDataLink* link : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange)
        OnDataChange(*this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  if (FDataSet) FDataSet->UpdateBufferCount();
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  if (FDataSource) {
    TDataSource* source = FDataSource;
    FDataSource = nullptr;
    source->RemoveDataLink(this);
  }
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) {
    TDataSource* old = FDataSource;
    FDataSource = nullptr;
    old->RemoveDataLink(this);
    UpdateState();
  }
  FDataSource = source;
  if (FDataSource) FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t value) {
  if (value < 1) value = 1;
  if (value == FBufferCount) return;
  FBufferCount = value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
  if (FActive) UpdateRange();
}

void TDataLink::UpdateState() {
  TDataSet* dataSet = DataSet();
  bool active = FDataSource && FDataSource->Enabled() && dataSet && dataSet->Active();
  if (active != FActive) {
    FActive = active;
    FFirstRecord = 0;
    if (active) UpdateRange();
    ActiveChanged();
  }
  bool editing = active && (dataSet->State() == dsEdit || dataSet->State() == dsInsert ||
                            dataSet->State() == dsSetKey);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Moves the window as little as needed to keep the active record inside it. With active record 7
// and a buffer count of 5, the first record must lie in 3..7. If it is 7 and the ring holds 10
// records, the window would end at 12, so it moves back to max(3, 10 - 5) = 5, and ActiveRecord
// then gives 7 - 5 = 2.
void TDataLink::UpdateRange() {
  TDataSet* dataSet = DataSet();
  if (!dataSet) return;
  int32_t active = dataSet->FActiveRecord;
  int32_t low = std::max(0, active - FBufferCount + 1);
  FFirstRecord = std::clamp(FFirstRecord, low, std::max(low, active));
  // Show a full window when the ring holds enough records below the first one.
  int32_t records = dataSet->FRecordCount;
  if (FFirstRecord > 0 && FFirstRecord + FBufferCount > records)
    FFirstRecord = std::max(low, records - FBufferCount);
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  return dataSet && FActive ? dataSet->FActiveRecord - FFirstRecord : 0;
}

int32_t TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!dataSet || !FActive) return 0;
  return std::clamp(dataSet->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  TDataSet* dataSet = DataSet();
  if (!FReadOnly && FActive && FDataSource->AutoEdit() && dataSet->State() == dsBrowse)
    dataSet->Edit();
  // FEditing is set only by UpdateState, so the answer is true only once the dataset's new state
  // has reached this link.
  return FEditing;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // While UpdateData writes the control's value, the resulting field events are held back so
      // that they do not reload the control in the middle of its own update.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // The records have shifted in the ring by `info`, so the window shifts with them before
      // UpdateRange limits it: a first record of 3 and a distance of -1 give 2.
      if (event == deDataSetScroll) FFirstRecord += static_cast<int32_t>(info);
      UpdateRange();
      if (event == deDataSetScroll) {
        DataSetScrolled(static_cast<int32_t>(info));
      } else if (event == deLayoutChange) {
        LayoutChanged();
      } else {
        DataSetChanged();
      }
      break;
    }
    case deUpdateRecord:
      FUpdating = true;
      try {
        UpdateData();
      } catch (...) {
        FUpdating = false;
        throw;
      }
      FUpdating = false;
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink ----

void TMasterDataLink::SetMasterSource(TDataSource* source) {
  if (source && FDetailDataSet && FDetailDataSet->IsLinkedTo(source))
    DatabaseError(SCircularDataLink, FDetailDataSet);
  SetDataSource(source);
}

void TMasterDataLink::SetFieldNames(std::string names) {
  if (FFieldNames == names) return;
  FFieldNames = std::move(names);
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // The master's fields are resolved even while the detail is closed; only the notifications
  // depend on it being open.
  if (!FDetailDataSet || !FDetailDataSet->Active()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(*this);
  } else if (OnMasterDisable) {
    OnMasterDisable(*this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (!FDetailDataSet) return;
  TDataSetState state = FDetailDataSet->State();
  if (state == dsEdit || state == dsInsert || state == dsSetKey) FDetailDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!FDetailDataSet || !FDetailDataSet->Active() || FFields.empty() || !OnMasterChange) return;
  if (DataSource()->State() == dsSetKey) return;
  // A null field stands for the whole record and always counts; a single field counts only if it
  // is one of the linking fields.
  if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  OnMasterChange(*this);
}

}  // namespace data
