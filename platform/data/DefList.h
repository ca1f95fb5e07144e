// Definition lists: the ordered lists that own a dataset's field and index definitions.
//
// `TDefList<TDef>` holds the owning-list logic both definition lists share (`TFieldDefs`,
// `TIndexDefs`): it owns its items, finds them by name ignoring ASCII case, copies another list
// item by item, and reports every change. `TDefItem` is the named item such a list holds.
//
// Change notification: every change of the list or of one of its items marks the list as not
// updated and tells the owning dataset (`TDataSet::DefChanged`), except while `Update` refreshes
// the list from the dataset: the dataset is the source of that refresh, not a party to tell.
//
// Thread-safety: none; a definition list belongs to its dataset's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace data {

class TDataSet;
class TDefListBase;

// A named definition; tells the list that owns it (if any) when one of its properties changes.
class TDefItem {
 public:
  const std::string& Name() const { return FName; }
  void SetName(std::string name);

 protected:
  TDefItem(TDefListBase* owner, std::string name) : FOwner(owner), FName(std::move(name)) {}

  // Reports a changed property to the owning list.
  void Changed();
  // Takes the name of `source` without reporting it: for copies a caller reports as a whole.
  void CopyName(const TDefItem& source) { FName = source.FName; }

 private:
  TDefListBase* FOwner;
  std::string FName;
};

// The part of a definition list that does not depend on the item type: the owning dataset, the
// updated flag and the change notification.
class TDefListBase {
 public:
  TDefListBase(const TDefListBase&) = delete;
  TDefListBase& operator=(const TDefListBase&) = delete;
  virtual ~TDefListBase() = default;

  TDataSet* DataSet() const { return FDataSet; }

  // Whether the list reflects the dataset; `Update` refreshes it from the dataset when it does
  // not. Changes made during the refresh are not reported to the dataset.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool updated) { FUpdated = updated; }
  void Update();

 protected:
  // `notFoundMessage` is the pattern `Find` raises with the missing name.
  TDefListBase(TDataSet* dataSet, const char* notFoundMessage)
      : FDataSet(dataSet), FNotFoundMessage(notFoundMessage) {}

  // Marks the list as not updated and tells the dataset, unless `Update` is running.
  void Changed();
  [[noreturn]] void RaiseNotFound(std::string_view name) const;
  // Asks `dataSet` to fill the list again (for `Update`).
  virtual void ReadFromDataSet(TDataSet& dataSet) = 0;

 private:
  friend class TDefItem;

  TDataSet* FDataSet;
  const char* FNotFoundMessage;
  bool FUpdated = false;
  bool FInUpdate = false;
};

// An ordered list that owns its `TDef` items (descendants of `TDefItem`). `TDef` gives the list
// access to its private `void CopyFrom(const TDef&)`, which takes every property but the owner
// and the position without reporting a change.
template <typename TDef>
class TDefList : public TDefListBase {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises `ERangeError` for an index outside 0..Count-1.
  TDef* Items(int32_t index) const {
    rtl::CheckIndex(index, FItems.size());
    return FItems[static_cast<size_t>(index)].get();
  }
  TDef* operator[](int32_t index) const { return Items(index); }

  void Clear() {
    FItems.clear();
    Changed();
  }
  // Raises `ERangeError` for an index outside 0..Count-1.
  void Delete(int32_t index) {
    rtl::CheckIndex(index, FItems.size());
    FItems.erase(FItems.begin() + index);
    ItemsMoved(index);
    Changed();
  }
  // Replaces the items by copies of the items of `source`.
  void Assign(const TDefList& source) {
    if (&source == this) return;
    FItems.clear();
    for (const auto& item : source.FItems) {
      std::unique_ptr<TDef> copy = NewItem();
      copy->CopyFrom(*item);
      FItems.push_back(std::move(copy));
    }
    Changed();
  }

  // Position of the first item named `name`, ignoring ASCII case; -1 when absent.
  int32_t IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (rtl::SameText(FItems[i]->Name(), name)) return static_cast<int32_t>(i);
    return -1;
  }
  // The item named `name`; nullptr when absent.
  TDef* Lookup(std::string_view name) const {
    int32_t i = IndexOf(name);
    return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
  }
  // The item named `name`; raises `EDatabaseError` with the list's "not found" message when absent.
  TDef* Find(std::string_view name) const {
    TDef* def = Lookup(name);
    if (!def) RaiseNotFound(name);
    return def;
  }

 protected:
  using TDefListBase::TDefListBase;

  // Appends `item`, which this list owns from now on, reports the change and returns it.
  TDef* Append(std::unique_ptr<TDef> item) {
    FItems.push_back(std::move(item));
    Changed();
    return FItems.back().get();
  }
  // A new item of this list with default properties, to become its last item.
  virtual std::unique_ptr<TDef> NewItem() = 0;
  // Called when `Delete` has moved the items from `first` on one place forward, before the change
  // is reported.
  virtual void ItemsMoved(int32_t /*first*/) {}

 private:
  std::vector<std::unique_ptr<TDef>> FItems;
};

}  // namespace data
