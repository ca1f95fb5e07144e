#include "engine/components/NimbraBLOBStream.h"

#include "engine/components/NimbraDataSet.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalBLOBStream.h"
#include "platform/data/Fields.h"

namespace nimbra {

TNimbraBLOBStream::TNimbraBLOBStream(TNimbraDataSet& dataSet, const data::TField& field,
                                     data::TBlobStreamMode mode) {
  if (mode != data::bmRead && dataSet.ReadOnly()) throw ENimbraException(10106, SDataSetReadOnly);
  data::TField* own = dataSet.FieldByName(field.FieldName());
  // The cursor opens a writer empty: on a field that held a value, that is already a change.
  const bool discardsValue = mode == data::bmWrite && !own->IsNull();
  TNimbraLocalBLOBStream& engine = dataSet.OpenBlob(own, mode);
  engine.AttachDataSetStream(this, [this] { EngineClosed(); });
  engine.SetModified(discardsValue);
  FEngineStream = &engine;
  FField = own;
  FFieldName = own->FieldName();
  FDataSet = &dataSet;
}

TNimbraBLOBStream::~TNimbraBLOBStream() {
  if (FEngineStream == nullptr) return;
  FModified = FEngineStream->Modified();
  FEngineStream->DetachDataSetStream();
  FEngineStream = nullptr;
  try {
    FDataSet->CloseBlob(FField);
    if (FModified) {
      if (auto* blob = dynamic_cast<data::TBlobField*>(FField)) blob->SetModified(true);
      FDataSet->DataEvent(data::deFieldChange, reinterpret_cast<intptr_t>(FField));
    }
  } catch (...) {
    FDataSet->InternalHandleException();
  }
}

void TNimbraBLOBStream::EngineClosed() {
  FModified = FEngineStream->Modified();
  FEngineStream = nullptr;
}

TNimbraLocalBLOBStream& TNimbraBLOBStream::EngineStream() const {
  if (FEngineStream == nullptr)
    throw ENimbraException::CreateFmt(10540, SBlobStreamClosed, FFieldName);
  return *FEngineStream;
}

int64_t TNimbraBLOBStream::Read(void* buffer, int64_t count) {
  return EngineStream().Read(buffer, count);
}

int64_t TNimbraBLOBStream::Write(const void* buffer, int64_t count) {
  return EngineStream().Write(buffer, count);
}

int64_t TNimbraBLOBStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  return EngineStream().Seek(offset, origin);
}

void TNimbraBLOBStream::SetSize(int64_t size) {
  EngineStream().SetSize(size);
}

int64_t TNimbraBLOBStream::Size() {
  return EngineStream().Size();
}

}  // namespace nimbra
