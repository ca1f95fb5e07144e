#include "engine/components/NimbraSession.h"

#include <algorithm>

#include "engine/components/NimbraComponentConsts.h"
#include "engine/components/NimbraDatabase.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/local/NimbraLocalSession.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/StrUtils.h"

namespace nimbra {

namespace {

constexpr char DefaultSessionName[] = "Default";

// Serialises starting and stopping sessions and opening databases.
std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The token the default session shares; alive while the default session is active.
std::shared_ptr<TNimbraSessionComponentManager>& SharedEngineToken() {
  static std::shared_ptr<TNimbraSessionComponentManager> token;
  return token;
}

}  // namespace

// --- TNimbraSessionList -------------------------------------------------------------------------

TNimbraSessionList::TNimbraSessionList()
    : FDefaultSession(new TNimbraSession(TNimbraSession::TDefaultTag{})) {
  FDefaultSession->FDefault = true;
  FDefaultSession->FSessionName = DefaultSessionName;
  FSessions.push_back(FDefaultSession.get());
}

TNimbraSessionList::~TNimbraSessionList() {
  FDefaultSession.reset();
}

void TNimbraSessionList::AddSession(TNimbraSession* session) {
  std::lock_guard lock(FLock);
  FSessions.push_back(session);
}

void TNimbraSessionList::RemoveSession(TNimbraSession* session) {
  std::lock_guard lock(FLock);
  std::erase(FSessions, session);
}

TNimbraSession* TNimbraSessionList::FindSession(std::string_view name) {
  if (name.empty()) return FDefaultSession.get();
  std::lock_guard lock(FLock);
  for (TNimbraSession* session : FSessions)
    if (rtl::SameText(session->SessionName(), name)) return session;
  return nullptr;
}

TNimbraSession& TNimbraSessionList::GetSession(std::string_view name) {
  TNimbraSession* session = FindSession(name);
  if (session == nullptr) throw ENimbraException::CreateFmt(20002, SInvalidSessionName, name);
  return *session;
}

int32_t TNimbraSessionList::Count() {
  std::lock_guard lock(FLock);
  return static_cast<int32_t>(FSessions.size());
}

TNimbraSessionList& Sessions() {
  // The database registry must outlive the sessions, whose databases leave it when freed, and the
  // default session's engine token must outlive the default session, which drops it when freed:
  // making sure both exist first makes them go last.
  DatabaseRegistry();
  SharedEngineToken();
  static TNimbraSessionList sessions;
  return sessions;
}

// --- TNimbraSession -----------------------------------------------------------------------------

TNimbraSession::TNimbraSession(TDefaultTag) {}

TNimbraSession::TNimbraSession() {
  Sessions().AddSession(this);
}

TNimbraSession::~TNimbraSession() {
  FDestroying = true;
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; closing the databases frees what they hold regardless.
  }
  // Databases the program placed in this session go back to the default session.
  while (!FDatabases.empty()) {
    TNimbraDatabase* database = FDatabases.back();
    RemoveDatabase(database);
    if (!FDefault) {
      database->FSession = &Sessions().DefaultSession();
      database->FSessionName.clear();
      database->FSession->AddDatabase(database);
    } else {
      database->FSession = nullptr;
    }
  }
  if (!FDefault) Sessions().RemoveSession(this);
}

void TNimbraSession::SetActive(bool value) {
  if (value != Active()) StartStop(value);
}

void TNimbraSession::StartStop(bool value) {
  std::lock_guard lock(SessionLock());
  if (value) {
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) data::DatabaseError(SSessionNameMissing, this);
    if (FDefault) {
      std::shared_ptr<TNimbraSessionComponentManager>& shared = SharedEngineToken();
      if (!shared) shared = std::make_shared<TNimbraSessionComponentManager>();
      FEngineToken = shared;
    } else {
      Sessions().DefaultSession().SetActive(true);
      FEngineToken = std::make_shared<TNimbraSessionComponentManager>();
    }
    return;
  }
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TNimbraDatabase* database = FDatabases[i];
    if (database->Temporary())
      FreeTemporaryDatabase(database);
    else
      database->Close();
  }
  if (FDefault) SharedEngineToken().reset();
  FEngineToken.reset();
}

void TNimbraSession::SetSessionName(std::string value) {
  if (Active()) data::DatabaseError(SSessionActive, this);
  if (!value.empty()) {
    TNimbraSession* other = Sessions().FindSession(value);
    if (other != nullptr && other != this)
      data::DatabaseErrorFmt(SDuplicateSessionName, this, value);
  }
  FSessionName = std::move(value);
}

TNimbraDatabase* TNimbraSession::Databases(int32_t index) const {
  rtl::CheckIndex(index, FDatabases.size());
  return FDatabases[static_cast<size_t>(index)];
}

void TNimbraSession::AddDatabase(TNimbraDatabase* database) {
  FDatabases.push_back(database);
}

void TNimbraSession::RemoveDatabase(TNimbraDatabase* database) {
  std::erase(FDatabases, database);
}

void TNimbraSession::FreeTemporaryDatabase(TNimbraDatabase* database) {
  auto owned = std::find_if(FTemporaryDatabases.begin(), FTemporaryDatabases.end(),
                            [&](const auto& item) { return item.get() == database; });
  if (owned == FTemporaryDatabases.end()) return;
  std::unique_ptr<TNimbraDatabase> freed = std::move(*owned);
  FTemporaryDatabases.erase(owned);
  freed.reset();
}

void TNimbraSession::Lock() {
  if (FLockCount > 0) {
    ++FLockCount;
    return;
  }
  SessionLock().lock();
  ++FLockCount;
  try {
    SetActive(true);
  } catch (...) {
    Unlock();
    throw;
  }
}

void TNimbraSession::Unlock() {
  if (FLockCount == 0) return;
  if (--FLockCount == 0) SessionLock().unlock();
}

TNimbraDatabase* TNimbraSession::FindDatabase(std::string_view databaseName) const {
  for (TNimbraDatabase* database : FDatabases)
    if ((!database->DatabaseName().empty() || database->Temporary()) &&
        rtl::SameText(database->DatabaseName(), databaseName))
      return database;
  return nullptr;
}

TNimbraDatabase* TNimbraSession::OpenDatabase(std::string_view databaseName) {
  Lock();
  struct TUnlock {
    TNimbraSession* Session;
    ~TUnlock() { Session->Unlock(); }
  } unlock{this};
  TNimbraDatabase* database = nullptr;
  for (TNimbraDatabase* candidate : FDatabases)
    if (candidate->HandleShared() && rtl::SameText(candidate->DatabaseName(), databaseName)) {
      database = candidate;
      break;
    }
  if (database == nullptr) database = FindDatabase(databaseName);
  TNimbraDatabase* created = nullptr;
  if (database == nullptr) {
    FTemporaryDatabases.push_back(std::make_unique<TNimbraDatabase>(this));
    created = database = FTemporaryDatabases.back().get();
    database->FTemporary = true;
    database->FDatabaseName = std::string(databaseName);
    database->FKeepConnection = FKeepConnections;
  }
  try {
    database->Open();
  } catch (...) {
    if (created != nullptr) FreeTemporaryDatabase(created);
    throw;
  }
  ++database->FRefCount;
  return database;
}

void TNimbraSession::CloseDatabase(TNimbraDatabase* database) {
  if (database == nullptr) return;
  if (database->FRefCount > 0) --database->FRefCount;
  if (database->FRefCount != 0 || database->KeepConnection() || database->FBusy) return;
  if (database->Temporary())
    FreeTemporaryDatabase(database);
  else
    database->Close();
}

}  // namespace nimbra
