// Data sources and data links: how a dataset's changes reach the things that follow it.
//
// A `TDataSource` connects one dataset to any number of `TDataLink`s (grids, editors, detail
// datasets). The dataset sends every notification (`TDataEvent`) to its sources, which pass it to
// their links; a link turns them into its virtual handlers (`ActiveChanged`, `DataSetChanged`,
// `DataSetScrolled`, `RecordChanged`, `EditingChanged`, `UpdateData`, `CheckBrowseMode`). A link's
// `BufferCount` tells the dataset how many records it wants to see; the dataset keeps the largest
// such count in its ring.
//
// `TMasterDataLink` is the link a detail dataset keeps to its master's source: it resolves its
// `FieldNames` to the master's fields while the master is open and calls `OnMasterChange` when the
// master moves or one of those fields changes, `OnMasterDisable` when the master closes or the
// link loses its fields. A source may not be set up so that datasets lead back to themselves
// through master links: "Circular datalinks are not allowed".
//
// Ownership: nothing here owns a dataset; sources and links unregister themselves when destroyed,
// and a destroyed dataset detaches its sources.
//
// Thread-safety: none; the dataset's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/DBCommon.h"

namespace data {

class TDataSet;
class TDataLink;
class TDataSource;
class TField;

using TDataSourceNotifyEvent = std::function<void(TDataSource& source)>;
using TDataChangeEvent = std::function<void(TDataSource& source, TField* field)>;

class TDataSource : public TDBComponent {
 public:
  TDataSource() = default;
  explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
  ~TDataSource() override;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises "Circular datalinks are not allowed" when `dataSet` leads back to this source.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // Editing follows `AutoEdit`: a control may put the dataset into edit mode itself.
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool value) { FAutoEdit = value; }
  // The dataset's state, or inactive without dataset or while disabled.
  TDataSetState State() const { return FState; }
  // Whether `dataSet`, through its master sources, leads to this source.
  bool IsLinkedTo(const TDataSet* dataSet) const;
  int32_t LinkCount() const { return static_cast<int32_t>(FDataLinks.size()); }

  TDataSourceNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyLinks(TDataEvent event, intptr_t info);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The dataset is open and the source enabled.
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  // How many records the link shows; the dataset's ring holds at least this many.
  int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t value);
  // Index of the dataset's active record within the link's window, and the records it holds.
  int32_t ActiveRecord() const;
  int32_t RecordCount() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Puts the dataset into edit mode when the link and its source allow it.
  bool Edit();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}
  // The dataset this link belongs to as a detail, for the circular-link check.
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int32_t FBufferCount = 1;
  int32_t FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

using TMasterLinkEvent = std::function<void(class TMasterDataLink& link)>;

// The link a detail dataset keeps to its master's data source. The detail dataset owns it.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detailDataSet) : FDetailDataSet(detailDataSet) {}

  TDataSet* DetailDataSet() const { return FDetailDataSet; }
  // Raises "Circular datalinks are not allowed" when `source` leads back to the detail dataset.
  void SetMasterSource(TDataSource* source);
  // The master's key fields (";"-separated).
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::string names);
  // The master's fields named by `FieldNames` while the master is open, else empty.
  const std::vector<TField*>& Fields() const { return FFields; }

  TMasterLinkEvent OnMasterChange;
  TMasterLinkEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;
  TDataSet* GetDetailDataSet() const override { return FDetailDataSet; }

 private:
  TDataSet* FDetailDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace data
