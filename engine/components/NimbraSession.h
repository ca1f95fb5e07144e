// Sessions of the dataset components: `TNimbraSession` groups database components under a
// session name and opens databases for datasets; `TNimbraSessionList` is the process-wide
// registry of sessions.
//
// A default session named "Default" exists from the first use of the list until the process
// ends; a dataset or database whose session name is empty uses it. A dataset that needs a
// database asks its session (`OpenDatabase`), which finds one of that name or creates one on the
// fly; a database opened on the fly belongs to the session and is freed when the session stops.
// The program's own sessions belong to the program: each registers with the list when created
// and leaves it when destroyed, closing its databases and, through them, their datasets.
//
// Thread-safety: the list's lock guards adding, finding and removing sessions; one process-wide
// session lock (re-entrant) serialises starting and stopping sessions and opening databases
// (`Lock`). Databases and datasets themselves are used from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DBCommon.h"

namespace nimbra {

class TNimbraDatabase;
class TNimbraSessionList;

// The engine token a session holds while it is active; it carries no data.
class TNimbraSessionComponentManager {};

// A named group of database components; see the top of this file.
class TNimbraSession : public data::TDBComponent {
 public:
  // Registers the session with the session list; inactive, `KeepConnections` true.
  TNimbraSession();
  // Stops the session (closing or freeing its databases) and leaves the list.
  ~TNimbraSession() override;
  TNimbraSession(const TNimbraSession&) = delete;
  TNimbraSession& operator=(const TNimbraSession&) = delete;

  // Whether the session is started; starting it calls `OnStartup`, stopping it closes its
  // databases.
  bool Active() const { return FEngineToken != nullptr; }
  void SetActive(bool value);
  // Whether databases opened on the fly stay connected when no dataset uses them.
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  // The name datasets and databases use to find the session.
  const std::string& SessionName() const { return FSessionName; }
  // Requires an inactive session and a name no other session has.
  void SetSessionName(std::string value);
  // Whether this is the session of the empty session name.
  bool IsDefault() const { return FDefault; }
  // Called when the session becomes active.
  std::function<void(TNimbraSession&)> OnStartup;

  // The database of that name, found among the session's databases or created on the fly, opened
  // and counted as used once more. Requires: the caller releases it with `CloseDatabase`.
  TNimbraDatabase* OpenDatabase(std::string_view databaseName);
  // Counts one user less; an unused database whose `KeepConnection` is false is closed, or freed
  // when it was opened on the fly.
  void CloseDatabase(TNimbraDatabase* database);
  // The first database of that name (ignoring case), or null.
  TNimbraDatabase* FindDatabase(std::string_view databaseName) const;
  // The session's databases, in the order they registered, by 0-based index.
  int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
  TNimbraDatabase* Databases(int32_t index) const;

  // Enters the session lock (re-entrant by counting) and makes sure the session is active.
  void Lock();
  // Leaves the session lock once for each `Lock`.
  void Unlock();

 private:
  friend class TNimbraDatabase;
  friend class TNimbraSessionList;

  struct TDefaultTag {};
  // The default session, created by the list itself.
  explicit TNimbraSession(TDefaultTag);

  void StartStop(bool value);
  void AddDatabase(TNimbraDatabase* database);
  void RemoveDatabase(TNimbraDatabase* database);
  // Frees a database this session opened on the fly.
  void FreeTemporaryDatabase(TNimbraDatabase* database);

  std::shared_ptr<TNimbraSessionComponentManager> FEngineToken;
  // Every database of this session, in the order they registered; not owned.
  std::vector<TNimbraDatabase*> FDatabases;
  // The databases this session opened on the fly, owned.
  std::vector<std::unique_ptr<TNimbraDatabase>> FTemporaryDatabases;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FDestroying = false;
  std::string FSessionName;
  int32_t FLockCount = 0;
};

// The registry of every session of the process; see the top of this file.
class TNimbraSessionList {
 public:
  // Creates the default session "Default".
  TNimbraSessionList();
  // Frees the default session; the program's own sessions are the program's to destroy.
  ~TNimbraSessionList();
  TNimbraSessionList(const TNimbraSessionList&) = delete;
  TNimbraSessionList& operator=(const TNimbraSessionList&) = delete;

  // An empty name gives the default session; otherwise the first session whose name equals
  // `name` ignoring case, or null.
  TNimbraSession* FindSession(std::string_view name);
  // As `FindSession`; none raises 20002 "Invalid session name '%s'".
  TNimbraSession& GetSession(std::string_view name);
  // The session of the empty name, "Default".
  TNimbraSession& DefaultSession() { return *FDefaultSession; }
  // How many sessions exist, the default one included.
  int32_t Count();

 private:
  friend class TNimbraSession;

  void AddSession(TNimbraSession* session);
  void RemoveSession(TNimbraSession* session);

  std::mutex FLock;
  // Guarded by `FLock`; the default session first.
  std::vector<TNimbraSession*> FSessions;
  std::unique_ptr<TNimbraSession> FDefaultSession;
};

// The process-wide session list, created on first use.
TNimbraSessionList& Sessions();

}  // namespace nimbra
