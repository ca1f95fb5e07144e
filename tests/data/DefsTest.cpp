// Field and index definitions.
#include <gtest/gtest.h>

#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "tests/support/TestDataSet.h"

namespace data {

// Checks the lists that describe a table: field definitions, index definitions and the
// semicolon-separated field names an index is matched by. A list can stand alone or belong to a
// dataset. In the second case an edit calls the dataset's DefChanged, while Update refills the
// list from the dataset without such a call. Names are matched without regard to case, and a
// failed Find raises where Lookup gives null and IndexOf gives -1. Assign makes an independent
// copy of a whole list.
TEST(FieldDefsTest, AddFindAndNumbering) {
  TFieldDefs defs;
  defs.Add("ID", ftAutoInc);
  defs.Add("Name", ftString, 30, true);
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Find("name")->Size(), 30);
  EXPECT_TRUE(defs.Find("NAME")->Required());
  EXPECT_EQ(defs.Find("name")->FieldNo(), 2);
  EXPECT_EQ(defs.IndexOf("missing"), -1);
  EXPECT_EQ(defs.Lookup("missing"), nullptr);
  EXPECT_THROW(defs.Find("missing"), EDatabaseError);
  EXPECT_THROW(defs.Add("id", ftInteger), EDatabaseError);
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  EXPECT_THROW(defs.Add("Neg", ftString, -1), EDatabaseError);
  EXPECT_THROW(defs.Items(2), rtl::ERangeError);
  // Numbers start at 1 and follow the position, so removing ID turns Name from number 2 into
  // number 1.
  defs.Delete(0);
  EXPECT_EQ(defs.Items(0)->FieldNo(), 1);
  TFieldDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy[0]->Name(), "Name");
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_EQ(copy.Count(), 1);
}

TEST(FieldDefsTest, ChangesReachTheDatasetAndUpdateReadsItsStructure) {
  class TCounting : public TTestDataSet {
   public:
    void DefChanged() override { ++Changes; }
    int Changes = 0;
  } ds;
  ds.FieldDefs().Add("A", ftInteger);
  ds.FieldDefs().Add("B", ftString, 5);
  EXPECT_EQ(ds.Changes, 2);
  ds.CreateTable();
  // Clear is the third reported change after the two Add calls, so the count of 3 below leaves
  // none for Update.
  ds.FieldDefs().Clear();  // the table keeps its structure
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.FieldDefs().Count(), 2);
  EXPECT_TRUE(ds.FieldDefs().Updated());
  EXPECT_EQ(ds.Changes, 3);  // the refresh itself is not reported as a change
}

TEST(FieldDefsTest, DeleteRenumbersTheLaterDefinitionsAndAssignCopiesAllButThePosition) {
  TFieldDefs defs;
  defs.Add("A", ftInteger);
  defs.Add("B", ftString, 10, true);
  TFieldDef* c = defs.Add("C", ftFloat);
  c->SetPrecision(7);
  c->SetReadOnly(true);
  // B leaves, so C moves from number 3 to 2. The pointer c stays valid and is used again further
  // down.
  defs.Delete(1);
  EXPECT_EQ(defs[0]->FieldNo(), 1);
  EXPECT_EQ(defs[1]->FieldNo(), 2);
  EXPECT_EQ(defs[1]->Name(), "C");
  EXPECT_THROW(defs.Delete(2), rtl::ERangeError);

  TFieldDef* blank = defs.AddFieldDef();
  EXPECT_EQ(blank->FieldNo(), 3);
  EXPECT_EQ(blank->DataType(), ftUnknown);
  EXPECT_EQ(blank->Name(), "");

  // The list now holds two definitions named C. Copying one definition onto another does not apply
  // the duplicate check that Add makes, and the list's Assign below copies both.
  blank->Assign(*c);  // the number stays the position
  EXPECT_EQ(blank->Name(), "C");
  EXPECT_EQ(blank->FieldNo(), 3);
  EXPECT_EQ(blank->Precision(), 7);
  EXPECT_TRUE(blank->ReadOnly());

  TFieldDefs copy;
  copy.Add("Old", ftInteger);
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.IndexOf("old"), -1);
  EXPECT_EQ(copy[1]->DataType(), ftFloat);
  EXPECT_EQ(copy[1]->Precision(), 7);
  EXPECT_EQ(copy[2]->FieldNo(), 3);
  // Assigning a list to itself must keep its three entries, so it may not empty the target before
  // reading the source.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 3);
}

// A dataset that counts the definition changes it is told of and fills its index definitions
// from a fixed list (or fails to, on demand).
class TIndexedDataSet : public TTestDataSet {
 public:
  TIndexedDataSet() : Indexes(this) {}
  void DefChanged() override { ++Changes; }
  // Runs when Indexes.Update() finds the list not yet updated. The Clear and Add made here are not
  // counted in Changes, because the list holds back its reports during a refresh.
  void UpdateIndexDefs() override {
    Indexes.Clear();
    Indexes.Add("ByA", "A");
    // The error comes after one definition was added but before SetUpdated, so the list still
    // counts as not updated and a later Update would read again.
    if (FailUpdate) throw EDatabaseError("no index information");
    Indexes.SetUpdated(true);
  }
  TIndexDefs Indexes;
  int Changes = 0;
  bool FailUpdate = false;
};

TEST(IndexDefsTest, ListAndItemChangesReachTheDatasetButRefreshesDoNot) {
  TIndexedDataSet ds;
  TIndexDef* def = ds.Indexes.Add("X", "A");
  def->SetName("Y");
  def->SetFields("A;B");
  def->SetOptions({ixUnique});
  ds.Indexes.Add("", "B");
  ds.Indexes.Add("", "C");  // unnamed indexes may repeat
  ds.Indexes.Delete(1);
  EXPECT_EQ(ds.Indexes[1]->Fields(), "C");
  // Three Add calls, three setters on def and one Delete make 7.
  EXPECT_EQ(ds.Changes, 7);
  EXPECT_FALSE(ds.Indexes.Updated());
  EXPECT_EQ(ds.Indexes.Lookup("y"), def);

  ds.Indexes.Update();
  EXPECT_TRUE(ds.Indexes.Updated());
  EXPECT_EQ(ds.Changes, 7);
  ASSERT_EQ(ds.Indexes.Count(), 1);
  EXPECT_EQ(ds.Indexes[0]->Name(), "ByA");
  ds.Indexes.Update();  // already updated: nothing to read
  // Editing a single definition both reports a change and marks the whole list as not updated,
  // which is why the next Update calls the dataset again.
  ds.Indexes[0]->SetDescFields("A");
  EXPECT_EQ(ds.Changes, 8);
  EXPECT_FALSE(ds.Indexes.Updated());

  ds.FailUpdate = true;
  EXPECT_THROW(ds.Indexes.Update(), EDatabaseError);
  EXPECT_FALSE(ds.Indexes.Updated());
  ds.Indexes.Clear();  // reported again once the failed refresh is over
  EXPECT_EQ(ds.Changes, 9);
}

TEST(IndexDefsTest, AssignCopiesEveryProperty) {
  TIndexDefs defs;
  TIndexDef* def = defs.Add("Full", "A;B", {ixDescending});
  def->SetDescFields("B");
  def->SetCaseInsFields("A");
  def->SetExpression("A+B");
  def->SetSource("Orders");
  TIndexDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 1);
  const TIndexDef* c = copy.Find("FULL");
  EXPECT_NE(c, def);
  EXPECT_EQ(c->Fields(), "A;B");
  EXPECT_TRUE(c->Options().Contains(ixDescending));
  EXPECT_EQ(c->DescFields(), "B");
  EXPECT_EQ(c->CaseInsFields(), "A");
  EXPECT_EQ(c->Expression(), "A+B");
  EXPECT_EQ(c->Source(), "Orders");
  try {
    copy.Find("Other");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Index 'Other' not found");
  }
}

TEST(IndexDefsTest, FindIndexForFieldsPrefersExactThenPrefix) {
  TIndexDefs defs;
  defs.Add("ByNameAge", "Name;Age");
  defs.Add("ByName", "Name", {ixCaseInsensitive});
  defs.Add("ById", "ID", {ixPrimary, ixUnique});
  defs.Add("Expr", "Name", {ixExpression});
  // ByNameAge comes first in the list and starts with Name, yet ByName wins because its fields
  // match exactly.
  EXPECT_EQ(defs.FindIndexForFields("name")->Name(), "ByName");
  EXPECT_EQ(defs.FindIndexForFields("NAME; AGE")->Name(), "ByNameAge");
  EXPECT_EQ(defs.GetIndexForFields("Name", true)->Name(), "ByName");
  // Age is only the second field of ByNameAge, so it is not a leading part of that index.
  EXPECT_EQ(defs.GetIndexForFields("Age"), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("Na"), nullptr);  // whole names only
  try {
    defs.FindIndexForFields("Age");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Age'");
  }
  TIndexDef* id = defs.Find("byid");
  EXPECT_TRUE(id->Options().Contains(ixPrimary));
  EXPECT_FALSE(id->Options().Contains(ixDescending));
  EXPECT_THROW(defs.Add("BYID", "X"), EDatabaseError);
  EXPECT_THROW(defs.Find("nope"), EDatabaseError);
}

TEST(IndexDefsTest, PrefixMatchAndCaseInsensitiveFieldLists) {
  TIndexDefs defs;
  TIndexDef* def = defs.Add("Mixed", "A;B;C");
  def->SetCaseInsFields("A;B;C");
  def->SetDescFields("B");
  EXPECT_EQ(defs.GetIndexForFields("A;B")->Name(), "Mixed");
  // The second argument asks for a case-insensitive index. Here all three index fields are listed
  // as such.
  EXPECT_EQ(defs.GetIndexForFields("A;B", true)->Name(), "Mixed");
  def->SetCaseInsFields("A");
  // Covering the requested field is not enough: with only A listed out of A;B;C, even a search for
  // A finds nothing.
  EXPECT_EQ(defs.GetIndexForFields("A", true), nullptr);
  TIndexDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy[0]->DescFields(), "B");
}

TEST(FieldNameListTest, SplitAndContain) {
  // Blanks around a name are trimmed and the empty part between the two semicolons is dropped.
  EXPECT_EQ(SplitFieldNames(" A ;B;;C "), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(FieldNamesContain("ID;Name", "name"));
  EXPECT_FALSE(FieldNamesContain("ID;Name", "Nam"));
  // The caller keeps pos between calls. Each call moves it past the name it returns, and an empty
  // result marks the end of the list.
  size_t pos = 0;
  EXPECT_EQ(ExtractFieldName("X;Y", pos), "X");
  EXPECT_EQ(ExtractFieldName("X;Y", pos), "Y");
  EXPECT_EQ(ExtractFieldName("X;Y", pos), "");
}

}  // namespace data
