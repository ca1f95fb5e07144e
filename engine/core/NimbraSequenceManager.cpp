/*
 * Hands out numbers from named counters and keeps the link between a table's auto-increment fields
 * and those counters. At table creation each such field gets a sequence built from its settings,
 * and the field stores the sequence's object ID. Later draws go by that ID: the definition
 * advances, and the session remembers the result under the sequence's name. Reading a last value
 * therefore needs both the definition list, for the name, and the session, for the number.
 */
#include "engine/core/NimbraSequenceManager.h"

#include "engine/core/NimbraBaseSession.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/values/NimbraDataTypes.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {

TNimbraBaseSequenceManager::TNimbraBaseSequenceManager(TNimbraDatabaseData* databaseData)
    : FSequenceDefs(std::make_unique<TNimbraSequenceDefs>()), FDatabaseData(databaseData) {}

TNimbraBaseSequenceManager::~TNimbraBaseSequenceManager() = default;

TNimbraSequenceDef* TNimbraBaseSequenceManager::GetSequenceDef(int32_t sequenceID) {
  TNimbraSequenceDef* sequence = FSequenceDefs->FindSequenceDefByID(sequenceID);
  if (!sequence) throw ENimbraException::CreateFmt(30013, SSequenceNotFound, sequenceID);
  return sequence;
}

int64_t TNimbraBaseSequenceManager::GetNextVal(TNimbraBaseSession* session, int32_t sequenceID) {
  // The session's value is recorded under the sequence lock, so that the name is read where it
  // cannot change and need not be copied; the session takes only its own lock inside.
  std::lock_guard lock(FSequenceLock);
  TNimbraSequenceDef* sequence = FSequenceDefs->FindSequenceDefByID(sequenceID);
  if (!sequence) throw ENimbraException::CreateFmt(30010, SSequenceNotFound, sequenceID);
  // A draw that overflows raises here, before the session is touched, so its earlier last value
  // survives.
  const int64_t value = sequence->GetNextVal();
  if (session) session->SetSequenceValue(sequence->Name, value);
  return value;
}

int64_t TNimbraBaseSequenceManager::GetLastVal(TNimbraBaseSession* session, int32_t sequenceID) {
  // Copied out under the lock, because the session is asked after the lock is released.
  std::string name;
  {
    std::lock_guard lock(FSequenceLock);
    TNimbraSequenceDef* sequence = FSequenceDefs->FindSequenceDefByID(sequenceID);
    if (!sequence) throw ENimbraException::CreateFmt(30011, SSequenceNotFound, sequenceID);
    name = sequence->Name;
  }
  int64_t value;
  // A null session counts as one that never drew, and raises 30012 too.
  if (!session || !session->FindSequenceValue(name, value))
    throw ENimbraException::CreateFmt(30012, SNoSequenceLastValue, name);
  return value;
}

std::string TNimbraBaseSequenceManager::MakeSequenceName(bool autoInc, const std::string& fieldName,
                                                         const std::string& tableName) const {
  const std::string base =
      std::string("$") + (autoInc ? "S_Autoinc" : "S_Linked") + "$" + tableName + "$" + fieldName;
  // For table Orders and field Id this is "$S_Autoinc$Orders$Id". On a clash each try starts from
  // `base` again, so digits replace earlier ones instead of piling up.
  std::string name = base;
  while (FSequenceDefs->IndexOfName(name) >= 0) name = base + std::to_string(rtl::Random(65535));
  return name;
}

void TNimbraBaseSequenceManager::CreateAutoincSequences(
    TNimbraFieldDefs& fieldDefs, const std::string& tableName,
    const std::function<int32_t()>& nextObjectID) {
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    TNimbraFieldDef* field = fieldDefs.GetFieldDef(i);
    if (!IsAutoIncFieldType(field->FieldType)) continue;
    auto sequence = std::make_unique<TNimbraSequenceDef>();
    sequence->Name = MakeSequenceName(true, field->Name, tableName);
    sequence->ObjectID = nextObjectID();
    sequence->DataType = field->DataType;
    sequence->MinValue = field->AutoincMinValue;
    sequence->MaxValue = field->AutoincMaxValue;
    // A draw adds the increment first: initial value 0 with increment 1 makes 1 the first number
    // handed out.
    sequence->CurrentValue = field->AutoincInitialValue;
    sequence->Increment = field->AutoincIncrement;
    sequence->Cycled = field->AutoincCycled;
    // Read before the move, which leaves `sequence` empty.
    const int32_t sequenceID = sequence->ObjectID;
    FSequenceDefs->Add(std::move(sequence));
    field->AutoincSequenceID = sequenceID;
  }
}

}  // namespace nimbra
