// The engine session's base: the named objects a session keeps for its cursors.
//
// A named object is a value the engine stores per session under a name, such as the last value
// a sequence handed to this session (`TNimbraSessionNamedObjectSequenceValue`, named after the
// sequence). A session holds at most one object per name (names compare after locale-aware
// upper-casing); adding an object replaces the one of the same name.
//
// `TNimbraBaseSession` is abstract: the local session connects it to a database data and answers
// the connection and table-name queries.
//
// Thread-safety: `NamedObjectsLock` guards the named-object list, so cursors of one session may
// record sequence values from several threads. `FindNamedObject` returns a pointer that stays
// valid until an object of the same name is added or the session is destroyed; to read a value
// safely while other threads may replace it, use `FindSequenceValue`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

class TNimbraSessionNamedObject {
 public:
  explicit TNimbraSessionNamedObject(std::string name) : Name(std::move(name)) {}
  virtual ~TNimbraSessionNamedObject() = default;

  std::string Name;
};

// The last value a sequence handed to the session.
class TNimbraSessionNamedObjectSequenceValue : public TNimbraSessionNamedObject {
 public:
  TNimbraSessionNamedObjectSequenceValue(std::string name, int64_t value)
      : TNimbraSessionNamedObject(std::move(name)), Value(value) {}

  int64_t Value;
};

class TNimbraBaseSession {
 public:
  TNimbraBaseSession() = default;
  virtual ~TNimbraBaseSession();
  TNimbraBaseSession(const TNimbraBaseSession&) = delete;
  TNimbraBaseSession& operator=(const TNimbraBaseSession&) = delete;

  // The connection and table-name operations belong to the local session. The base session is
  // also created on its own, as the holder of a session's named objects, so these stay callable
  // here and raise the platform's abstract-call error.
  virtual bool IsConnected();
  virtual void SetConnected(bool connected);
  virtual void GetTableNames(std::vector<std::string>& names);
  virtual bool TableExists(std::string_view name);
  // The object whose name equals `name` after locale-aware upper-casing, or null.
  virtual TNimbraSessionNamedObject* FindNamedObject(std::string_view name);
  // Frees and removes an object of the same name, then appends `namedObject`.
  virtual void AddNamedObject(std::unique_ptr<TNimbraSessionNamedObject> namedObject);

  // The database the session works with ("MEMORY", "TEMP" or another) and the file name that
  // names a database otherwise; set by whoever creates the session.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string name) { FDatabaseName = std::move(name); }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(std::string name) { FDatabaseFileName = std::move(name); }

  // Records `value` as the session's last value of the sequence named `name`: a sequence-value
  // object of that name takes the value and the name in place (nothing is allocated once the
  // session holds one); any other object of that name is replaced by a new sequence-value object.
  void SetSequenceValue(std::string_view name, int64_t value);
  // The value of the sequence-value object named `name`; false when there is none.
  bool FindSequenceValue(std::string_view name, int64_t& value);
  int32_t NamedObjectCount();

 private:
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::mutex FNamedObjectsLock;
  std::vector<std::unique_ptr<TNimbraSessionNamedObject>> FNamedObjects;
};

}  // namespace nimbra
