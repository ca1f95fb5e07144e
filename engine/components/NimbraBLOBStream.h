// `TNimbraBLOBStream`: the stream the dataset framework gets from `TNimbraDataSet`'s
// `CreateBlobStream` to read or write one BLOB, memo or wide-memo field of the current record.
//
// It sits on the engine-side stream of the dataset's cursor (`TNimbraLocalBLOBStream`), which the
// cursor owns and keeps in its list of open BLOBs, and forwards reads, writes, seeks and size
// changes to it. Modes: read (the field's content; writing raises), write (the content is
// replaced: the stream starts empty), read-write (the content, open to changes). Writing needs
// the dataset's edit or insert state.
//
// Closing. Destroying the stream closes the field in the cursor, which writes a changed writer
// back into the record buffer; the dataset then marks the field modified and sends its
// field-changed notice. A stream opened for writing on a field that held a value changes the field
// even when nothing is written (the value is discarded), so `TBlobField::Clear` empties it;
// on a null field, writing nothing changes nothing and sends no notice.
//
// When the engine closes its stream first (the edit is posted or cancelled, the dataset is
// closed), this stream is detached: what was posted stays posted, what was not is dropped, and
// every later read, write, seek or size change raises 10540 "BLOB stream closed: ...". Its
// destruction then touches neither the dataset nor the field, which may be gone already.
//
// Errors from closing inside the destructor go to the dataset's exception handler; a destructor
// never throws.
//
// Thread-safety: as its dataset, one thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/streams/NimbraStreams.h"
#include "platform/data/DBCommon.h"

namespace data {
class TField;
}  // namespace data

namespace nimbra {

class TNimbraDataSet;
class TNimbraLocalBLOBStream;

class TNimbraBLOBStream : public TNimbraStream {
 public:
  // Opens the field of `dataSet` named as `field` in the record its fields address now, in
  // `mode`. 10106 for a mode other than read on a read-only dataset; 10111 for writing outside the
  // edit and insert states; the framework's error for a name the dataset does not have.
  // Requires: `dataSet` is open.
  TNimbraBLOBStream(TNimbraDataSet& dataSet, const data::TField& field, data::TBlobStreamMode mode);
  ~TNimbraBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  // Whether the content was changed through this stream (known once the engine stream closed).
  bool Modified() const { return FModified; }

 private:
  // The engine stream; raises 10540 once the engine closed it.
  TNimbraLocalBLOBStream& EngineStream() const;

  // Called by the engine stream when the cursor closes it first.
  void EngineClosed();

  bool FModified = false;
  // For messages once the field may be gone.
  std::string FFieldName;
  // Owned by the cursor's BLOB list; null once the engine closed it.
  TNimbraLocalBLOBStream* FEngineStream = nullptr;
  data::TField* FField = nullptr;
  TNimbraDataSet* FDataSet = nullptr;
};

}  // namespace nimbra
