/*
 * Covers the manager that creates a sequence for each auto-increment field and draws values from
 * it, together with the session that remembers the last value drawn. The counter belongs to the
 * manager and is shared by its sessions, while the last value is kept in the session under the
 * sequence's name. GetLastVal therefore works only after GetNextVal has succeeded in the same
 * session. The final tests use the session's named objects directly, without a manager.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/core/NimbraBaseSession.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraSequenceManager.h"

namespace nimbra {

namespace {

// Prepares a table "test" with a string field at index 0 and an auto-increment field "ID" at index
// 1. SequenceID holds the ID of the sequence made for the second one.
class SequenceManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TNimbraFieldDef* name = Fields.AddFieldDef();
    name->Name = "FString";
    name->SetDataType(aftString, 100);
    TNimbraFieldDef* id = Fields.AddFieldDef();
    id->Name = "ID";
    id->SetDataType(aftAutoInc, 0);
    // The callback supplies the object ID for a new sequence, starting at 100. The manager writes
    // that ID back into the field, which is why SequenceID can be read only after this call.
    Manager.CreateAutoincSequences(Fields, "test", [this] { return NextObjectID++; });
    SequenceID = Fields.GetFieldDef(1)->AutoincSequenceID;
  }

  TNimbraFieldDefs Fields;
  TNimbraBaseSequenceManager Manager;
  int32_t NextObjectID = 100;
  int32_t SequenceID = -1;
};

}  // namespace

TEST_F(SequenceManagerFixture, EveryAutoIncrementFieldGetsItsOwnNamedSequence) {
  ASSERT_EQ(1, Manager.SequenceDefs().GetCount());
  const TNimbraSequenceDef* sequence = Manager.GetSequenceDef(SequenceID);
  EXPECT_EQ(100, SequenceID);
  EXPECT_EQ("$S_Autoinc$test$ID", sequence->Name);
  EXPECT_EQ(dtInt32, sequence->DataType);
  EXPECT_EQ(INT64_MAX, sequence->MaxValue);
  EXPECT_FALSE(sequence->Cycled);
  // A field that is not auto-increment keeps -1, meaning that it has no sequence.
  EXPECT_EQ(-1, Fields.GetFieldDef(0)->AutoincSequenceID);
}

TEST_F(SequenceManagerFixture, ATakenNameGetsADecimalSuffix) {
  // The first argument selects the prefix. The fixture took only the $S_Autoinc name, so the
  // $S_Linked one comes back without a suffix.
  EXPECT_EQ("$S_Linked$test$ID", Manager.MakeSequenceName(false, "ID", "test"));
  // Names are compared without regard to case: this one collides with "$S_Autoinc$test$ID", but
  // the result keeps the spelling passed in.
  const std::string name = Manager.MakeSequenceName(true, "id", "TEST");
  ASSERT_GT(name.size(), std::string("$S_Autoinc$TEST$id").size());
  EXPECT_EQ(0u, name.find("$S_Autoinc$TEST$id"));
  const std::string suffix = name.substr(std::string("$S_Autoinc$TEST$id").size());
  EXPECT_EQ(std::string::npos, suffix.find_first_not_of("0123456789"));
  EXPECT_LT(std::stoi(suffix), 65535);
}

TEST_F(SequenceManagerFixture, EachSessionSeesTheValueItDrewLast) {
  TNimbraBaseSession first, second;
  EXPECT_EQ(1, Manager.GetNextVal(&first, SequenceID));
  EXPECT_EQ(2, Manager.GetNextVal(&second, SequenceID));
  EXPECT_EQ(3, Manager.GetNextVal(&second, SequenceID));
  // The second session has moved the shared counter on to 3, but the first still gets the 1 it
  // drew itself.
  EXPECT_EQ(1, Manager.GetLastVal(&first, SequenceID));
  EXPECT_EQ(3, Manager.GetLastVal(&second, SequenceID));
  // One named object per sequence, replaced on every draw.
  EXPECT_EQ(1, second.NamedObjectCount());
}

TEST_F(SequenceManagerFixture, AFreshSessionHasNoLastValue) {
  TNimbraBaseSession session;
  EXPECT_EQ(
      "No SequenceLastValue in session for sequence '$S_Autoinc$test$ID'. Call GetNextVal first",
      ExpectNimbraError(30012, [&] { Manager.GetLastVal(&session, SequenceID); }));
}

TEST_F(SequenceManagerFixture, UnknownSequenceIDsRaiseEachOperationsOwnCode) {
  TNimbraBaseSession session;
  // The fixture's IDs start at 100, so 7 belongs to no sequence.
  EXPECT_EQ("Sequence #7 not found", ExpectNimbraError(30013, [&] { Manager.GetSequenceDef(7); }));
  ExpectNimbraError(30010, [&] { Manager.GetNextVal(&session, 7); });
  ExpectNimbraError(30011, [&] { Manager.GetLastVal(&session, 7); });
}

// Runs the same limits uncycled and cycled. The first value is 1 although the minimum is -4: the
// minimum matters only when a cycled sequence wraps.
TEST(SequenceManagerTest, MaximumTwoOverflowsOrCyclesOnTheThirdValue) {
  for (bool cycled : {false, true}) {
    TNimbraFieldDefs fields;
    TNimbraFieldDef* id = fields.AddFieldDef();
    id->Name = "ID";
    id->SetDataType(aftAutoIncLargeint, 0);
    id->AutoincMinValue = -4;
    id->AutoincMaxValue = 2;
    id->AutoincCycled = cycled;
    TNimbraBaseSequenceManager manager;
    int32_t nextID = 1;
    manager.CreateAutoincSequences(fields, "t", [&] { return nextID++; });
    TNimbraBaseSession session;
    EXPECT_EQ(1, manager.GetNextVal(&session, id->AutoincSequenceID));
    EXPECT_EQ(2, manager.GetNextVal(&session, id->AutoincSequenceID));
    if (cycled) {
      EXPECT_EQ(-4, manager.GetNextVal(&session, id->AutoincSequenceID));
      EXPECT_EQ(-4, manager.GetLastVal(&session, id->AutoincSequenceID));
    } else {
      ExpectNimbraError(30009, [&] { manager.GetNextVal(&session, id->AutoincSequenceID); });
      // A failed draw leaves the session's last value alone, so it is still the 2 that was really
      // handed out.
      EXPECT_EQ(2, manager.GetLastVal(&session, id->AutoincSequenceID));
    }
  }
}

// Makes 4 * 2000 = 8000 draws and expects values from 1 to 8000 without repeats. As there are as
// many draws as possible values, this also rules out gaps.
TEST_F(SequenceManagerFixture, ConcurrentDrawsNeverHandOutAValueTwice) {
  constexpr int kThreads = 4;
  constexpr int kDraws = 2000;
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one is never resized under them.
  std::vector<std::vector<int64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own session, so the manager and its sequence are what the threads
      // share.
      TNimbraBaseSession session;
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Manager.GetNextVal(&session, SequenceID));
    });
  for (auto& thread : threads) thread.join();
  std::vector<bool> seen(kThreads * kDraws + 1, false);
  for (const auto& values : drawn)
    for (int64_t v : values) {
      // This must stop the test rather than just record a failure, because v is used as an index
      // into seen on the next lines.
      ASSERT_TRUE(v >= 1 && v <= kThreads * kDraws) << v;
      EXPECT_FALSE(seen[v]) << v;
      seen[v] = true;
    }
}

TEST(BaseSessionTest, NamedObjectsAreFoundIgnoringCaseAndReplacedByName) {
  TNimbraBaseSession session;
  session.AddNamedObject(std::make_unique<TNimbraSessionNamedObjectSequenceValue>("Seq", 1));
  session.AddNamedObject(std::make_unique<TNimbraSessionNamedObject>("Other"));
  session.AddNamedObject(std::make_unique<TNimbraSessionNamedObjectSequenceValue>("SEQ", 2));
  // "SEQ" replaced "Seq" instead of joining it, so three additions leave two objects.
  EXPECT_EQ(2, session.NamedObjectCount());
  TNimbraSessionNamedObject* found = session.FindNamedObject("seq");
  ASSERT_NE(nullptr, found);
  EXPECT_EQ("SEQ", found->Name);
  int64_t value = 0;
  EXPECT_TRUE(session.FindSequenceValue("Seq", value));
  EXPECT_EQ(2, value);
  // "Other" exists but is a plain named object without a value, so the lookup reports false just
  // as for a missing name.
  EXPECT_FALSE(session.FindSequenceValue("Other", value));
  EXPECT_EQ(nullptr, session.FindNamedObject("missing"));
  EXPECT_THROW(session.IsConnected(), rtl::EAbstractError);
}

TEST(BaseSessionTest, ASequenceValueIsKeptInPlaceAndReplacesAnotherObjectOfItsName) {
  TNimbraBaseSession session;
  session.AddNamedObject(std::make_unique<TNimbraSessionNamedObject>("Seq"));
  session.AddNamedObject(std::make_unique<TNimbraSessionNamedObject>("Other"));
  int64_t value = 0;
  // An object of the name that holds no value gives way to one that does.
  session.SetSequenceValue("SEQ", 5);
  EXPECT_EQ(2, session.NamedObjectCount());
  ASSERT_TRUE(session.FindSequenceValue("seq", value));
  EXPECT_EQ(5, value);
  // The address is kept to show below that a later value reuses this object.
  TNimbraSessionNamedObject* kept = session.FindNamedObject("Seq");
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("SEQ", kept->Name);
  // Later values land in the same object, which takes the latest spelling of the name.
  session.SetSequenceValue("Seq", 6);
  // Same address as before: once the object can hold a value, SetSequenceValue updates it instead
  // of allocating a replacement.
  EXPECT_EQ(kept, session.FindNamedObject("SEQ"));
  EXPECT_EQ("Seq", kept->Name);
  ASSERT_TRUE(session.FindSequenceValue("SEQ", value));
  EXPECT_EQ(6, value);
  EXPECT_FALSE(session.FindSequenceValue("Other", value));
  EXPECT_EQ(2, session.NamedObjectCount());
}

}  // namespace nimbra
