// Index definitions: the key columns of an index, its uniqueness, and the root page of its
// B-tree.
//
// `TNimbraIndexDefs` is a table's (or a cursor's) ordered list of them. `FindIndexByColumns`
// picks an existing index that can serve an ordered search over given fields.
//
// The stored form of an index definition (shown byte by byte above its reader) holds the kind
// byte, the flags, the root page and the columns. A list stores only the definitions that are not
// `Temporary`; reading sets `Temporary` false.
//
// Thread-safety: none of its own; see NimbraMetaObjectDefs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/NimbraMetaObjectDefs.h"

namespace nimbra {

struct TNimbraIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TNimbraIndexDef : public TNimbraMetaObjectDef {
 public:
  void Assign(const TNimbraMetaObjectDef& source) override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;

  // Out of range raises the platform's range error.
  TNimbraIndexColumn& GetColumn(int32_t index);
  const TNimbraIndexColumn& GetColumn(int32_t index) const;
  int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  // Growing appends empty columns; shrinking drops the columns cut off.
  void SetColumnCount(int32_t count);
  // One column per field name: `Descending` when the direction is exactly "DESC",
  // `CaseInsensitive` when the case flag is exactly "NO_CASE". The three lists must have the same
  // length, else 10278 (names and directions differ) or 10279 (names and case flags differ).
  void SetColumns(const std::vector<std::string>& fieldNames,
                  const std::vector<std::string>& directions,
                  const std::vector<std::string>& caseFlags);

  // Written and read with the definition; every writer sets 0.
  uint8_t Kind = 0;
  std::vector<TNimbraIndexColumn> Columns;
  bool Unique = false;
  bool Primary = false;
  // Root page of the B-tree; -1 = the index has no pages.
  int32_t RootPageNo = -1;
  // Built on demand for one search; never stored.
  bool Temporary = false;
};

class TNimbraIndexDefs : public TNimbraMetaObjectDefs {
 public:
  TNimbraMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(rtl::TStream& stream) override;
  void SaveToStream(rtl::TStream& stream) const override;
  // The definition at `index`, and replacing it (the list frees the one it replaces).
  virtual TNimbraIndexDef* GetIndexDef(int32_t index) const {
    return ItemAs<TNimbraIndexDef>(index);
  }
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TNimbraIndexDef> definition);
  const char* ClassName() const override { return "TNimbraIndexDefs"; }

  TNimbraIndexDef* AddIndexDef() { return AddNew<TNimbraIndexDef>(); }
  TNimbraIndexDef* FindIndexDef(std::string_view name) const {
    return static_cast<TNimbraIndexDef*>(FindByName(name));
  }
  // The `ObjectID` of the first index whose leading columns serve the given fields, or -1.
  // Names compare after ASCII upper-casing; a direction "ASC"/"DESC" and a case flag
  // "CASE"/"NO_CASE" must match the column, any other text accepts both. A missing list raises
  // 10389, 10390 or 10391; lists of different lengths raise 10276 or 10277.
  int32_t FindIndexByColumns(const std::vector<std::string>* fieldNames,
                             const std::vector<std::string>* directions,
                             const std::vector<std::string>* caseFlags) const;

 protected:
  bool Accepts(const TNimbraMetaObjectDef& definition) const override;
};

}  // namespace nimbra
