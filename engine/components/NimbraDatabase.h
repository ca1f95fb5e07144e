// `TNimbraDatabase`: the component that connects a session to one engine database through a
// local session, and keeps the list of datasets that use it.
//
// A program may create one and name it; otherwise a session creates one on the fly when a dataset
// opens, named after the dataset's database name ("MEMORY"). `DatabaseName` "MEMORY" selects the
// in-memory database. Closing a database closes every dataset that uses it first.
//
// Thread-safety: opening runs under its session's lock; everything else runs on the thread that
// uses the components.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DBCommon.h"

namespace nimbra {

class TNimbraDataSet;
class TNimbraLocalSession;
class TNimbraSession;

// One database of a session, connected through a local session; see the top of this file.
class TNimbraDatabase : public data::TDBComponent {
 public:
  // Registers with `session`, or with the default session when none is given.
  explicit TNimbraDatabase(TNimbraSession* session = nullptr);
  // Closes the database and leaves its session.
  ~TNimbraDatabase() override;
  TNimbraDatabase(const TNimbraDatabase&) = delete;
  TNimbraDatabase& operator=(const TNimbraDatabase&) = delete;

  // Connects to the engine database of `DatabaseName`, activating the session first.
  void Open();
  // Closes every dataset of the database (last first), then disconnects.
  void Close();
  // Whether the database is connected; setting it opens or closes it.
  bool Connected() const { return FLocalSession != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }

  // The name datasets use to find the database in their session; "MEMORY" is in-memory.
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Refused while connected, and while another database of the session holds the name.
  void SetDatabaseName(std::string value);
  // The file the local session is given for the database.
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // Disconnects when the name changes.
  void SetDatabaseFileName(std::string value);
  // Kept with the database; the in-memory database does not use it.
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  // Kept with the database; the in-memory database does not use it.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Whether the local session may be shared with another database of the same name and session
  // that also has it set.
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value);
  // Whether the database stays connected when no dataset uses it.
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  // The name of the session the database belongs to (empty: the default session).
  const std::string& SessionName() const { return FSessionName; }
  // Moves the database to the session of that name (empty: the default session); refused while
  // connected.
  void SetSessionName(std::string value);
  // The session the database belongs to.
  TNimbraSession* Session() const { return FSession; }
  // Whether a session created this database on the fly for a dataset.
  bool Temporary() const { return FTemporary; }

  // Whether the database has a table of that name (ignoring case); connects first.
  bool TableExists(std::string_view tableName);
  // The datasets that use the database now, by 0-based index.
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TNimbraDataSet* DataSets(int32_t index) const;
  // Closes every dataset that uses the database, last first.
  void CloseDataSets();
  // The local session while connected, else null.
  TNimbraLocalSession* LocalSession() const { return FLocalSession; }
  // Finds the session named `SessionName` and moves there (raising 20002 for an unknown name
  // when `required`); a required session is activated.
  void CheckSessionName(bool required);

 private:
  friend class TNimbraSession;
  friend class TNimbraDataSet;

  void CheckInactive() const;
  // Makes room for this database to take `name` in its session.
  void ValidateName(std::string_view name);

  // Datasets currently using this database; not owned.
  std::vector<TNimbraDataSet*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  // Set while the database closes or is destroyed, so that releasing it then does not free it.
  bool FBusy = false;
  int32_t FRefCount = 0;
  std::unique_ptr<TNimbraLocalSession> FOwnLocalSession;
  // The own local session, or the one acquired from another database.
  TNimbraLocalSession* FLocalSession = nullptr;
  TNimbraSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FPassword;
};

}  // namespace nimbra
