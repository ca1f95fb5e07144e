/*
 * Keeps a session's named objects in one mutex-guarded list that is searched linearly with
 * SameObjectName, while the connection and table-name operations raise an abstract-call error
 * until a derived session overrides them. Adding an object or setting a sequence value drops a
 * same-named entry before appending, so a search may stop at the first match. Every named-object
 * method takes the lock itself, and std::mutex is not recursive, so none may call another while
 * holding it.
 */
#include "engine/core/NimbraBaseSession.h"

#include "engine/core/NimbraMetaObjectDefs.h"
#include "platform/rtl/SysUtils.h"

namespace nimbra {

TNimbraBaseSession::~TNimbraBaseSession() = default;

bool TNimbraBaseSession::IsConnected() {
  throw rtl::EAbstractError("Abstract error: IsConnected");
}

void TNimbraBaseSession::SetConnected(bool) {
  throw rtl::EAbstractError("Abstract error: SetConnected");
}

void TNimbraBaseSession::GetTableNames(std::vector<std::string>&) {
  throw rtl::EAbstractError("Abstract error: GetTableNames");
}

bool TNimbraBaseSession::TableExists(std::string_view) {
  throw rtl::EAbstractError("Abstract error: TableExists");
}

TNimbraSessionNamedObject* TNimbraBaseSession::FindNamedObject(std::string_view name) {
  std::lock_guard lock(FNamedObjectsLock);
  for (const auto& object : FNamedObjects)
    if (SameObjectName(object->Name, name)) return object.get();
  return nullptr;
}

void TNimbraBaseSession::AddNamedObject(std::unique_ptr<TNimbraSessionNamedObject> namedObject) {
  // A null pointer is ignored, which lets the searches dereference each entry unchecked.
  if (!namedObject) return;
  std::lock_guard lock(FNamedObjectsLock);
  for (auto it = FNamedObjects.begin(); it != FNamedObjects.end(); ++it) {
    if (SameObjectName((*it)->Name, namedObject->Name)) {
      FNamedObjects.erase(it);
      // The erase invalidates the iterator, so the loop has to end here.
      break;
    }
  }
  FNamedObjects.push_back(std::move(namedObject));
}

void TNimbraBaseSession::SetSequenceValue(std::string_view name, int64_t value) {
  std::lock_guard lock(FNamedObjectsLock);
  for (auto it = FNamedObjects.begin(); it != FNamedObjects.end(); ++it) {
    if (!SameObjectName((*it)->Name, name)) continue;
    if (auto* sequenceValue = dynamic_cast<TNimbraSessionNamedObjectSequenceValue*>(it->get())) {
      // Matching names can still differ in letter case; the stored spelling is rewritten only
      // then, sparing a string copy on repeated calls.
      if (sequenceValue->Name != name) sequenceValue->Name = name;
      sequenceValue->Value = value;
      return;
    }
    FNamedObjects.erase(it);
    break;
  }
  FNamedObjects.push_back(
      std::make_unique<TNimbraSessionNamedObjectSequenceValue>(std::string(name), value));
}

bool TNimbraBaseSession::FindSequenceValue(std::string_view name, int64_t& value) {
  std::lock_guard lock(FNamedObjectsLock);
  for (const auto& object : FNamedObjects) {
    if (!SameObjectName(object->Name, name)) continue;
    const auto* sequenceValue =
        dynamic_cast<const TNimbraSessionNamedObjectSequenceValue*>(object.get());
    // A match of another type ends the search, and `value` stays untouched, as it does when no
    // name matches.
    if (!sequenceValue) return false;
    value = sequenceValue->Value;
    return true;
  }
  return false;
}

int32_t TNimbraBaseSession::NamedObjectCount() {
  std::lock_guard lock(FNamedObjectsLock);
  return static_cast<int32_t>(FNamedObjects.size());
}

}  // namespace nimbra
