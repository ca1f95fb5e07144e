// The sequence manager: a table's sequences, which number its auto-increment fields.
//
// Every auto-increment field has its own sequence, created with the table and named
// "$S_Autoinc$<table>$<field>". Drawing a value (`GetNextVal`) also records it in the calling
// session as that sequence's last value (a `TNimbraSessionNamedObjectSequenceValue` named after
// the sequence), so that a session can ask which value its own last insert received
// (`GetLastVal`), whatever other sessions drew meanwhile.
//
// Thread-safety: `SequenceLock` serialises the drawing of values, so two cursors that initialise
// records at the same time never receive the same value; the drawing session records its value
// inside it (taking the session's named-object lock, which takes no other). Changes of the
// definition list itself (creating sequences, loading) happen under the table lock while no cursor
// draws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/NimbraSequenceDefs.h"

namespace nimbra {

class TNimbraBaseSession;
class TNimbraDatabaseData;
class TNimbraFieldDefs;

class TNimbraBaseSequenceManager {
 public:
  explicit TNimbraBaseSequenceManager(TNimbraDatabaseData* databaseData = nullptr);
  virtual ~TNimbraBaseSequenceManager();
  TNimbraBaseSequenceManager(const TNimbraBaseSequenceManager&) = delete;
  TNimbraBaseSequenceManager& operator=(const TNimbraBaseSequenceManager&) = delete;

  TNimbraSequenceDefs& SequenceDefs() { return *FSequenceDefs; }
  TNimbraDatabaseData* DatabaseData() const { return FDatabaseData; }

  // The definition with that ObjectID; none raises 30013 "Sequence #%d not found".
  virtual TNimbraSequenceDef* GetSequenceDef(int32_t sequenceID);
  // Draws the sequence's next value (none raises 30010); the session's last value for the
  // sequence becomes it. A failed draw (30009 overflow) leaves the session's value as it was. A
  // null session draws without recording.
  virtual int64_t GetNextVal(TNimbraBaseSession* session, int32_t sequenceID);
  // The value the session drew last from the sequence (none raises 30011); a session
  // that never drew from it raises 30012.
  virtual int64_t GetLastVal(TNimbraBaseSession* session, int32_t sequenceID);

  // "$S_Autoinc$<table>$<field>" (or "$S_Linked$..." when `autoInc` is false); a name already
  // used by a sequence of this manager (ignoring case) gets random decimal digits (a number below
  // 65535) appended until it is free.
  std::string MakeSequenceName(bool autoInc, const std::string& fieldName,
                               const std::string& tableName) const;
  // Creates one sequence per auto-increment field of `fieldDefs`, in field order, from the
  // field's auto-increment settings, with an ObjectID from `nextObjectID`, and links the field
  // to it (`AutoincSequenceID`).
  void CreateAutoincSequences(TNimbraFieldDefs& fieldDefs, const std::string& tableName,
                              const std::function<int32_t()>& nextObjectID);

 private:
  std::unique_ptr<TNimbraSequenceDefs> FSequenceDefs;
  TNimbraDatabaseData* FDatabaseData;
  std::mutex FSequenceLock;
};

}  // namespace nimbra
