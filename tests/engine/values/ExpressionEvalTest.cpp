// Evaluating expressions over records of a real table: three-valued logic through every
// operator, LIKE, the string, numeric and date functions, type errors, locate expressions, and
// the index-condition analysis that takes comparisons out of a filter for a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/NimbraFieldManager.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraExprProgram.h"
#include "engine/values/NimbraExpressions.h"
#include "engine/values/NimbraScanAnalysis.h"
#include "platform/rtl/StrUtils.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

// A table of one record buffer's worth: ID integer, Name string(20), Price currency, D date,
// W wide string(10), with an ascending index on ID, a case-insensitive one on Name, a
// case-sensitive one on W and a descending one on Price.
class ExpressionEvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCollationLocale("en_US");
    Session.SetConnected(true);
    Cursor = std::make_unique<TNimbraLocalCursor>(&Session);
    Cursor->TableName =
        std::string("T_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TNimbraFieldDefs fields;
    fields.AddFieldDef("ID", aftInteger, 0);
    fields.AddFieldDef("Name", aftString, 20);
    fields.AddFieldDef("Price", aftCurrency, 0);
    fields.AddFieldDef("D", aftDate, 0);
    fields.AddFieldDef("W", aftWideString, 10);
    TNimbraIndexDefs indexes;
    const struct {
      const char* Name;
      const char* Field;
      bool Descending, CaseInsensitive;
    } indexShapes[] = {{"ByID", "ID", false, false},
                       {"ByName", "Name", false, true},
                       {"ByW", "W", false, false},
                       {"ByPrice", "Price", true, false}};
    for (const auto& shape : indexShapes) {
      TNimbraIndexDef* index = indexes.AddIndexDef();
      index->Name = shape.Name;
      index->Columns.push_back(
          TNimbraIndexColumn{shape.Field, shape.Descending, shape.CaseInsensitive});
    }
    Cursor->CreateTable(fields, indexes, TNimbraConstraintDefs());
    Cursor->Open(TNimbraFieldDefs(), TNimbraIndexDefs(), TNimbraConstraintDefs());
    Cursor->InitFieldDefs();
    Buffer.assign(static_cast<size_t>(Cursor->RecordBufferSize), 0);
    Cursor->RecordBuffer = Buffer.data();
    Cursor->InitRecord(Buffer.data(), false);
  }
  void TearDown() override {
    Cursor->DeleteTable();
    SetCollationLocale("");
  }

  // Sets a field of the record buffer; an untyped null variant makes it null.
  void Set(const char* field, const TNimbraVariant& value) {
    Cursor->SetFieldValue(value, Cursor->FieldDefs->IndexOfName(field), Buffer.data());
  }
  void SetInt(const char* field, int32_t v) {
    TNimbraVariant value;
    value.SetAsInteger(v);
    Set(field, value);
  }
  void SetText(const char* field, const std::string& v) {
    TNimbraVariant value;
    value.SetAsString(v);
    Set(field, value);
  }
  void SetNull(const char* field) { Set(field, TNimbraVariant()); }

  // The filter's value for the record: 1 true, 0 false, -1 null.
  int Truth(const std::string& filter, bool caseInsensitive = true, bool partial = false) {
    TNimbraExpression expression;
    expression.Parse(Cursor.get(), filter, partial, caseInsensitive);
    expression.SetRecordBuffer(Buffer.data());
    const TNimbraVariant* value = expression.GetValue(true);
    return value->IsNull() ? -1 : value->AsBoolean() ? 1 : 0;
  }
  // The value of a value expression for the record.
  TNimbraVariant ValueOf(const std::string& text) {
    TNimbraExpression expression;
    expression.Parse(Cursor.get(), "ID = " + text, false, true);
    expression.SetRecordBuffer(Buffer.data());
    return expression.Root()->Operand(1).Evaluate();
  }

  TNimbraLocalSession Session{"MEMORY"};
  std::unique_ptr<TNimbraLocalCursor> Cursor;
  std::vector<uint8_t> Buffer;
};

TEST_F(ExpressionEvalTest, AndOrNotFollowThreeValuedLogic) {
  SetNull("Name");
  // Operands that are true, false and null (unknown).
  const std::pair<const char*, int> operands[] = {
      {"1 = 1", 1}, {"1 = 0", 0}, {"Name LIKE 'x'", -1}};
  auto kleeneAnd = [](int a, int b) { return a == 0 || b == 0 ? 0 : (a < 0 || b < 0 ? -1 : 1); };
  auto kleeneOr = [](int a, int b) { return a == 1 || b == 1 ? 1 : (a < 0 || b < 0 ? -1 : 0); };
  for (const auto& [a, truthA] : operands) {
    EXPECT_EQ(Truth(std::string("NOT (") + a + ")"), truthA < 0 ? -1 : 1 - truthA) << a;
    for (const auto& [b, truthB] : operands) {
      const std::string left = std::string("(") + a + ")", right = std::string("(") + b + ")";
      EXPECT_EQ(Truth(left + " AND " + right), kleeneAnd(truthA, truthB)) << a << " AND " << b;
      EXPECT_EQ(Truth(left + " OR " + right), kleeneOr(truthA, truthB)) << a << " OR " << b;
    }
  }
  // A filter accepts only true; GetValue without keepNull and EvaluateBoolean read null as false.
  TNimbraExpression expression;
  expression.Parse(Cursor.get(), "Name LIKE 'x'", false, true);
  expression.SetRecordBuffer(Buffer.data());
  EXPECT_FALSE(expression.EvaluateBoolean());
  EXPECT_FALSE(expression.GetValue(false)->AsBoolean());
  expression.Clear();
  EXPECT_EQ(NativeErrorOf([&] { expression.EvaluateBoolean(); }), 30110);
  EXPECT_EQ(expression.GetValue(false), nullptr);
}

TEST_F(ExpressionEvalTest, NullThroughComparisonsAndPredicates) {
  SetNull("ID");
  SetNull("Name");
  const struct {
    const char* Filter;
    int Expected;
  } withNulls[] = {
      // Comparisons never give null: a null operand makes them false, except <>.
      {"ID <> 5", 1},
      {"ID = 5", 0},
      {"ID > 5", 0},
      {"ID < 5", 0},
      {"ID >= 5", 0},
      {"ID <= 5", 0},
      {"ID = NULL", 0},
      {"ID <> NULL", 1},
      {"ID IS NULL", 1},
      {"ID IS NOT NULL", 0},
      {"(ID = 1) IS UNKNOWN", 0},
      {"(Name LIKE 'a%') IS UNKNOWN", 1},
      {"(Name LIKE 'a%') IS NOT UNKNOWN", 0},
      {"NOT (Name LIKE 'a%')", -1},
      {"Name NOT LIKE 'a%'", -1},
      {"ID IN (1, 2, NULL)", -1},
      {"ID NOT IN (1, 2)", -1},
      {"ID BETWEEN 1 AND 3", -1},
      {"ID NOT BETWEEN 1 AND 3", -1},
      {"2 BETWEEN ID AND 3", -1},
  };
  for (const auto& c : withNulls) EXPECT_EQ(Truth(c.Filter), c.Expected) << c.Filter;

  const struct {
    int32_t ID;
    const char* Filter;
    int Expected;
  } withID[] = {
      {0, "Name LIKE 'a%' AND ID > 1", 0},
      {2, "Name LIKE 'a%' AND ID > 1", -1},
      {2, "Name LIKE 'a%' OR ID = 2", 1},
      {3, "Name LIKE 'a%' OR ID = 2", -1},
      {2, "ID IN (1, 2, NULL)", 1},
      {3, "ID IN (1, 2, NULL)", 0},
      {3, "ID NOT IN (1, 2, NULL)", 1},
      {2, "ID BETWEEN 2 AND 2", 1},
      {4, "ID NOT BETWEEN 1 AND 3", 1},
      {2, "ID BETWEEN 3 AND 1", 0},
      {2, "ID IN ('2')", 1},
      {2, "ID = 2 IS NOT TRUE", 0},
  };
  for (const auto& c : withID) {
    SetInt("ID", c.ID);
    EXPECT_EQ(Truth(c.Filter), c.Expected) << c.Filter << " with ID " << c.ID;
  }
}

TEST_F(ExpressionEvalTest, LikeMatchesPercentAndUnderscoreIgnoringCase) {
  const struct {
    const char* Text;
    const char* Pattern;
    bool Matches;
  } cases[] = {
      {"abc", "a%", true},     {"abc", "%c", true},    {"abc", "_b_", true},
      {"abc", "%", true},      {"abc", "ABC", true},   {"abc", "ab", false},
      {"", "%", true},         {"", "_", false},       {"a", "a%%", false},
      {"ab", "a%%", true},     {"abc", "a%c", true},   {"ac", "a%c", true},
      {"abcbc", "%b_", true},  {"abcd", "%b_", false}, {"Éclair", "é%", true},
      {"Éclair", "e%", false}, {"x%y", "x%", true},    {"mississippi", "%iss%ip%", true},
  };
  for (const auto& c : cases) {
    const std::string text = c.Text, pattern = c.Pattern;
    EXPECT_EQ(Truth("'" + text + "' LIKE '" + pattern + "'"), c.Matches ? 1 : 0)
        << text << " LIKE " << pattern;
  }
  SetText("Name", "Straße");
  EXPECT_EQ(Truth("Name LIKE 'STRA_E'"), 1);
  TNimbraVariant wide;
  wide.SetAsWideString(u"Grüße");
  Set("W", wide);
  EXPECT_EQ(Truth("W LIKE 'gr%E'"), 1);
  EXPECT_EQ(Truth("123 LIKE '1_3'"), 1);
  EXPECT_EQ(NativeErrorOf([&] { Truth("1 LIKE 2"); }), 30120);
  // A long text against a pattern that backtracks at every position stays quick.
  const std::string longText(5000, 'a');
  EXPECT_EQ(Truth("'" + longText + "' LIKE '%a%a%a%a%a%b'"), 0);
}

TEST_F(ExpressionEvalTest, StringFunctions) {
  SetText("Name", "  Mixed Case ");
  const struct {
    const char* Expression;
    const char* Text;
  } texts[] = {
      {"UPPER(Name)", "  MIXED CASE "},
      {"LOWER(Name)", "  mixed case "},
      {"TRIM(Name)", "Mixed Case"},
      {"LTRIM(Name)", "Mixed Case "},
      {"RTRIM(Name)", "  Mixed Case"},
      {"TRIM(Name) || '!'", "Mixed Case!"},
      {"'<' + TRIM(Name) + '>'", "<Mixed Case>"},
      {"UPPER('straße')", "STRASSE"},
      {"UPPER(123)", "123"},
      {"SUBSTRING('abcdef', 2, 3)", "bcd"},
      {"SUBSTRING('abcdef', 0, 2)", "ab"},
      {"SUBSTRING('abc', 5)", ""},
      {"SUBSTRING('abc', 2, -1)", ""},
      {"SUBSTRING('aéb' FROM 2 FOR 1)", "é"},
      {"'n' || 1 || 2.5", "n12.5"},
  };
  for (const auto& c : texts) EXPECT_EQ(ValueOf(c.Expression).AsString(), c.Text) << c.Expression;
  const struct {
    const char* Expression;
    int32_t Number;
  } numbers[] = {
      {"LENGTH(Name)", 13},  {"LENGTH('aé')", 2},           {"POS('x', Name)", 5},
      {"POS('q', Name)", 0}, {"POSITION('é' IN 'aéb')", 2},
  };
  for (const auto& c : numbers) {
    const TNimbraVariant value = ValueOf(c.Expression);
    EXPECT_EQ(value.DataType(), dtInt32) << c.Expression;
    EXPECT_EQ(value.AsInteger(), c.Number) << c.Expression;
  }
  SetNull("Name");
  EXPECT_EQ(ValueOf("LENGTH(Name)").AsInteger(), 0);
  EXPECT_TRUE(ValueOf("UPPER(Name)").IsNull());
  // Concatenation follows the sum's null rules: a null start takes the next operand, a null
  // operand after it makes the result null.
  EXPECT_EQ(ValueOf("Name || 'x'").AsString(), "x");
  EXPECT_TRUE(ValueOf("'x' || Name").IsNull());
  EXPECT_TRUE(ValueOf("SUBSTRING(Name, 1, 2)").IsNull());
  EXPECT_EQ(NativeErrorOf([&] { ValueOf("POS(Name, 'abc')"); }), 30016);
  EXPECT_EQ(NativeErrorOf([&] { ValueOf("SUBSTRING('abc', 1, Name)"); }), 30016);
  // Wide fields keep their type through the functions.
  TNimbraVariant wide;
  wide.SetAsWideString(u"äb ");
  Set("W", wide);
  EXPECT_EQ(ValueOf("UPPER(RTRIM(W))").AsWideString(), u"ÄB");
  EXPECT_EQ(ValueOf("LENGTH(W)").AsInteger(), 3);
}

TEST_F(ExpressionEvalTest, ArithmeticTypesNullsAndErrors) {
  TNimbraVariant price;
  price.SetAsCurrency(1.5);
  Set("Price", price);
  SetInt("ID", 7);
  // The corrected promotion: a currency with an integer stays currency on either side.
  TNimbraVariant sum = ValueOf("Price + 1");
  EXPECT_EQ(sum.DataType(), dtCurrency);
  EXPECT_DOUBLE_EQ(sum.AsCurrency(), 2.5);
  EXPECT_DOUBLE_EQ(ValueOf("1 + Price").AsCurrency(), 2.5);
  EXPECT_DOUBLE_EQ(ValueOf("Price * 3").AsCurrency(), 4.5);
  EXPECT_EQ(Truth("Price > 1"), 1);
  EXPECT_EQ(Truth("Price + 1 = 2.5"), 1);
  EXPECT_EQ(ValueOf("ID / 2").AsInteger(), 3);
  EXPECT_DOUBLE_EQ(ValueOf("ID / 2.0").AsDouble(), 3.5);
  EXPECT_EQ(ValueOf("ID - 2 * 3").AsInteger(), 1);
  EXPECT_EQ(ValueOf("-ID + 10").AsInteger(), 3);
  EXPECT_EQ(ValueOf("(ID + 1) * 2").AsInteger(), 16);
  SetNull("ID");
  // A null first operand of a sum takes the next operand's value; a product with null is null.
  EXPECT_DOUBLE_EQ(ValueOf("ID + Price").AsCurrency(), 1.5);
  EXPECT_TRUE(ValueOf("Price + ID").IsNull());
  EXPECT_TRUE(ValueOf("ID * 2").IsNull());
  EXPECT_TRUE(ValueOf("-ID").IsNull());
  SetInt("ID", 1);
  EXPECT_EQ(NativeErrorOf([&] { ValueOf("ID / 0"); }), 30128);
  SetText("Name", "a");
  EXPECT_EQ(NativeErrorOf([&] { ValueOf("Name * 2"); }), 30126);
  EXPECT_EQ(NativeErrorOf([&] { ValueOf("-Name"); }), 30123);
  // An evaluation error leaves the tree usable for the next record.
  TNimbraExpression expression;
  expression.Parse(Cursor.get(), "10 / ID > 1", false, true);
  SetInt("ID", 0);
  expression.SetRecordBuffer(Buffer.data());
  EXPECT_EQ(NativeErrorOf([&] { expression.EvaluateBoolean(); }), 30128);
  SetInt("ID", 5);
  EXPECT_TRUE(expression.EvaluateBoolean());
}

TEST_F(ExpressionEvalTest, DateFunctionsAndCasts) {
  TNimbraVariant day = ValueOf("TODATE('2004-05-01', 'YYYY-MM-DD')");
  EXPECT_EQ(day.DataType(), dtDate);
  TNimbraVariant time = ValueOf("TODATE('12:30', 'HH:NN')");
  EXPECT_EQ(time.DataType(), dtTime);
  EXPECT_EQ(time.AsTime(), (12 * 60 + 30) * 60 * 1000);
  EXPECT_EQ(ValueOf("TODATE('2004-05-01 06:00', 'YYYY-MM-DD HH:NN')").DataType(), dtDateTime);
  Set("D", day);
  EXPECT_EQ(Truth("D = TODATE('2004-05-01', 'YYYY-MM-DD')"), 1);
  EXPECT_EQ(Truth("D < SYSDATE AND D < CURRENT_DATE"), 1);
  EXPECT_EQ(ValueOf("TOSTRING(D, 'DD.MM.YYYY')").AsString(), "01.05.2004");
  EXPECT_EQ(ValueOf("SYSDATE").DataType(), dtDateTime);
  EXPECT_EQ(ValueOf("CURRENT_TIME").DataType(), dtTime);
  SetNull("D");
  EXPECT_TRUE(ValueOf("TOSTRING(D, 'YYYY')").IsNull());
  EXPECT_TRUE(ValueOf("TODATE(Name, 'YYYY')").IsNull());
  SetInt("ID", 42);
  const TNimbraVariant text = ValueOf("CAST(ID AS VARCHAR)");
  EXPECT_EQ(text.DataType(), dtString);
  EXPECT_EQ(text.AsString(), "42");
  EXPECT_DOUBLE_EQ(ValueOf("CAST('2.5' AS DOUBLE)").AsDouble(), 2.5);
  EXPECT_TRUE(ValueOf("CAST(NULL AS INTEGER)").IsNull());
  EXPECT_NE(NativeErrorOf([&] { ValueOf("CAST('abc' AS INTEGER)"); }), 0);
}

TEST_F(ExpressionEvalTest, FieldsCaseAndPartialComparison) {
  SetText("Name", "abc");
  EXPECT_EQ(Truth("Name = 'ABC'", true), 1);
  EXPECT_EQ(Truth("Name = 'ABC'", false), 0);
  EXPECT_EQ(Truth("Name = 'ab*'", true, true), 1);
  EXPECT_EQ(Truth("Name = 'ab*'", true, false), 0);
  EXPECT_EQ(Truth("Name > 'abb' AND Name < 'abd'"), 1);
  // Unknown fields fail the parse; qualified and bracketed names reach the field.
  EXPECT_EQ(NativeErrorOf([&] { Truth("Nme = 'abc'"); }), 30115);
  EXPECT_EQ(Truth("T.[Name] = 'abc'"), 1);
  // A field node without a record buffer cannot be read.
  TNimbraExpression expression;
  expression.Parse(Cursor.get(), "Name = 'abc'", false, true);
  expression.SetRecordBuffer(nullptr);
  EXPECT_EQ(NativeErrorOf([&] { expression.EvaluateBoolean(); }), 30196);
}

TEST_F(ExpressionEvalTest, LocateExpressionsCompareNullsAsValues) {
  SetInt("ID", 2);
  SetNull("Name");
  TNimbraExpression locate;
  TNimbraVariant two, none;
  two.SetAsInteger(2);
  locate.BuildLocateExpression(Cursor.get(), "id; name", {two, none}, false, true);
  EXPECT_EQ(DescribeExpression(locate.Root()), "AND(=(ID, 2), =(NAME, NULL))");
  locate.SetRecordBuffer(Buffer.data());
  EXPECT_TRUE(locate.EvaluateBoolean());
  SetText("Name", "Jonas");
  EXPECT_FALSE(locate.EvaluateBoolean());
  TNimbraVariant prefix;
  prefix.SetAsString("jo");
  locate.BuildLocateExpression(Cursor.get(), "Name", {prefix}, true, true);
  locate.SetRecordBuffer(Buffer.data());
  EXPECT_TRUE(locate.EvaluateBoolean());
  locate.BuildLocateExpression(Cursor.get(), "Name", {prefix}, true, false);
  locate.SetRecordBuffer(Buffer.data());
  EXPECT_FALSE(locate.EvaluateBoolean());
  std::string message;
  EXPECT_EQ(NativeErrorOf(
                [&] { locate.BuildLocateExpression(Cursor.get(), "ID;Name", {two}, false, true); },
                &message),
            30112);
  EXPECT_NE(message.find("Count of FieldNames (2) not equal counts of KeyValues (1)"),
            std::string::npos);
  EXPECT_EQ(NativeErrorOf(
                [&] { locate.BuildLocateExpression(Cursor.get(), "Nope", {two}, false, true); }),
            30115);
}

// Nothing in the engine accumulates aggregates yet; a caller that does gets the usual results,
// and a filter that holds one sees its initial state.
TEST_F(ExpressionEvalTest, AggregatesAccumulateOverRecords) {
  TNimbraExpression expression;
  expression.Parse(Cursor.get(),
                   "SUM(ID) = 0 AND AVG(ID) = 0 AND MIN(Name) = '' AND MAX(Name) = '' AND "
                   "COUNT(Name) = 0 AND COUNT(*) = 0",
                   false, true);
  TNimbraExprNode& root = *expression.Root();
  ASSERT_TRUE(root.HasAggregates());
  root.ResetAggregates();
  const struct {
    int32_t ID;
    const char* Name;
  } rows[] = {{4, "pear"}, {1, nullptr}, {7, "apple"}};
  for (const auto& row : rows) {
    SetInt("ID", row.ID);
    if (row.Name != nullptr)
      SetText("Name", row.Name);
    else
      SetNull("Name");
    root.AccumulateAggregates();
  }
  auto aggregate = [&](int32_t i) { return root.Operand(i).Operand(0).Evaluate(); };
  EXPECT_EQ(aggregate(0).AsInteger(), 12);
  EXPECT_DOUBLE_EQ(aggregate(1).AsDouble(), 4.0);
  EXPECT_EQ(aggregate(2).AsString(), "apple");
  EXPECT_EQ(aggregate(3).AsString(), "pear");
  EXPECT_EQ(aggregate(4).AsInteger(), 2);
  EXPECT_EQ(aggregate(5).AsInteger(), 3);
  EXPECT_EQ(root.Operand(5).Operand(0).GetFieldType(), aftInteger);
  EXPECT_EQ(root.Operand(1).Operand(0).GetFieldType(), aftDouble);
  // SUM of a text is refused.
  TNimbraExpression text;
  text.Parse(Cursor.get(), "SUM(Name) > 0", false, true);
  EXPECT_EQ(NativeErrorOf([&] { text.Root()->AccumulateAggregates(); }), 30132);
}

// A scan evaluates a filter through its readied form, which reads each record in place: for
// every filter and record it must answer what the tree answers, nulls and errors included.
TEST_F(ExpressionEvalTest, AScanAnswersWhatTheTreeAnswersForEveryRecord) {
  const char* const filters[] = {"ID = 2",
                                 "ID <> 2",
                                 "ID > 2",
                                 "2 < ID",
                                 "ID >= 2",
                                 "ID <= 2",
                                 "ID = 2.5",
                                 "Price > 1.5",
                                 "1.5 >= Price",
                                 "Name = 'jonas'",
                                 "Name < 'M'",
                                 "Name >= 'ärger'",
                                 "Name LIKE 'jo%'",
                                 "Name LIKE 'ÄR%'",
                                 "Name LIKE '%na_'",
                                 "Name LIKE ''",
                                 "Name NOT LIKE 'J%'",
                                 "Name IS NULL",
                                 "ID IS NOT NULL",
                                 "W = 'ünï'",
                                 "W LIKE 'Ü%'",
                                 "NOT (ID = 2)",
                                 "ID = 2 AND Name LIKE 'j%'",
                                 "ID = 2 OR Name IS NULL",
                                 "(ID > 1 OR Name = 'x') AND NOT Name LIKE 'a%'",
                                 "NOT (Name LIKE 'a%' OR ID < 3)",
                                 "UPPER(Name) = 'JONAS'",
                                 "ID + 1 = 3",
                                 "ID IN (1, 2)",
                                 "ID BETWEEN 1 AND 2",
                                 "Name || 'x' LIKE 'jo%'"};
  // -1 stands for a null ID.
  const int32_t ids[] = {-1, 1, 2, 3};
  const char* names[] = {nullptr, "Jonas", "jonas", "Ärger", "ab", ""};
  const char* prices[] = {nullptr, "1.5", "2"};
  const char* wides[] = {nullptr, "ünï"};
  // Every combination, each in a buffer of its own: the readied form takes the record as given.
  std::vector<std::vector<uint8_t>> records;
  for (const int32_t id : ids)
    for (const char* name : names)
      for (const char* price : prices)
        for (const char* wide : wides) {
          Cursor->InitRecord(Buffer.data(), false);
          if (id >= 0)
            SetInt("ID", id);
          else
            SetNull("ID");
          if (name != nullptr)
            SetText("Name", name);
          else
            SetNull("Name");
          if (price != nullptr) {
            TNimbraVariant value;
            value.SetAsString(price);
            value.ConvertTo(dtCurrency);
            Set("Price", value);
          } else {
            SetNull("Price");
          }
          TNimbraVariant w;
          if (wide != nullptr) w.SetAsWideString(rtl::UTF8ToUTF16(wide));
          Set("W", w);
          records.push_back(Buffer);
        }
  int checked = 0;
  for (const bool caseInsensitive : {true, false}) {
    for (const char* filter : filters) {
      TNimbraExpression tree, scan;
      tree.Parse(Cursor.get(), filter, false, caseInsensitive);
      scan.Parse(Cursor.get(), filter, false, caseInsensitive);
      for (const std::vector<uint8_t>& record : records) {
        tree.SetRecordBuffer(record.data());
        EXPECT_EQ(tree.EvaluateBoolean(), scan.EvaluateRecord(record.data()))
            << filter << (caseInsensitive ? "" : " (case-sensitive)") << " on record "
            << &record - records.data();
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 2 * 31 * 144);
  // Locate expressions compare a null key as a value.
  TNimbraExpression tree, scan;
  TNimbraVariant two, none;
  two.SetAsInteger(2);
  for (TNimbraExpression* locate : {&tree, &scan})
    locate->BuildLocateExpression(Cursor.get(), "ID;Name", {two, none}, false, true);
  for (const std::vector<uint8_t>& record : records) {
    tree.SetRecordBuffer(record.data());
    EXPECT_EQ(tree.EvaluateBoolean(), scan.EvaluateRecord(record.data()))
        << "locate on record " << &record - records.data();
  }
  // Fields of a text parsed without a cursor have no layout: they refuse to be read from a
  // record rather than read it anywhere.
  for (const char* filter : {"Name IS NULL", "ID = 1", "Name LIKE 'a%'", "NOT (ID < 2)"}) {
    TNimbraExpression unbound;
    unbound.Parse(nullptr, filter, false, true);
    EXPECT_EQ(NativeErrorOf([&] { unbound.EvaluateRecord(records.front().data()); }), 30196)
        << filter;
  }
}

TEST_F(ExpressionEvalTest, ALocateOnTextFindsTheFirstRecordTheCollationCallsEqual) {
  // Texts that differ in their bytes while some are equal under a collation (case, accents
  // composed and decomposed, combining marks after an ASCII letter, ignorable control and format
  // characters, a fullwidth letter, digits under numeric collation), and plain ones that differ
  // early, late or only in length. Each is a record's Name and, in turn, the located key.
  const char* const texts[] = {
      "ABC",      "ABD",       "abc",      "Abc",         "AB",           "ABCD",
      "XBC",      "A B",       "A-B",      "A1",          "A01",          "",
      "\xC3\x81", "A\xCC\x81", "\xC3\xA1", "ABC\xCC\x81", "AB\xC3\x87",   "ABC\xCC\xA7",
      "ABC\001",  "A\001BC",   "\001ABC",  "A\u00ADBC",   "\uFF21BC",     "AA",
      "\xC3\x85", "aa",        "\xC3\x9F", "ss",          "Z9Y8X7W6V5U4", "Z9Y8X7W6V5U5"};
  constexpr int32_t count = std::size(texts) + 1;
  // The records one after another, as a record store lends a run of them, the last with a null
  // Name.
  const auto stride = static_cast<int32_t>((Buffer.size() + 7) / 8 * 8);
  std::vector<uint8_t> run(static_cast<size_t>(stride) * count);
  for (int32_t i = 0; i < count; ++i) {
    Cursor->InitRecord(Buffer.data(), false);
    if (i < count - 1)
      SetText("Name", texts[i]);
    else
      SetNull("Name");
    std::copy(Buffer.begin(), Buffer.end(), run.begin() + static_cast<ptrdiff_t>(i) * stride);
  }
  for (const char* locale : {"en_US", "da_DK", "en@colNumeric=yes"}) {
    SetCollationLocale(locale);
    for (const bool caseInsensitive : {false, true}) {
      for (const bool partial : {false, true}) {
        for (const char* key : texts) {
          TNimbraVariant value;
          value.SetAsString(key);
          TNimbraExpression locate;
          locate.BuildLocateExpression(Cursor.get(), "Name", {value}, partial, caseInsensitive);
          // What the tree answers for each record, which is the collation's answer itself.
          std::vector<bool> truth;
          for (int32_t i = 0; i < count; ++i) {
            locate.SetRecordBuffer(run.data() + static_cast<ptrdiff_t>(i) * stride);
            truth.push_back(locate.EvaluateBoolean());
            if (!partial && i < count - 1) {
              ASSERT_EQ(truth.back(),
                        CompareStringsUTF8(texts[i], key, caseInsensitive) == CollationEqual)
                  << locale << " '" << texts[i] << "' = '" << key << "'";
            }
          }
          locate.SetRecordBuffer(run.data());
          TNimbraExprProgram program(*locate.Root());
          for (int32_t start = 0; start < count; ++start) {
            int32_t expected = start;
            while (expected < count && !truth[static_cast<size_t>(expected)]) ++expected;
            EXPECT_EQ(start + program.FirstTrue(run.data() + static_cast<ptrdiff_t>(start) * stride,
                                                count - start, stride),
                      expected)
                << locale << " key '" << key << "' from record " << start
                << " ci=" << caseInsensitive << " partial=" << partial;
          }
        }
      }
    }
  }
}

// ---- Index conditions ---------------------------------------------------------------------------

class IndexAnalysisTest : public ExpressionEvalTest {
 protected:
  int32_t IndexID(const char* name) { return Cursor->GetIndexDefs().FindIndexDef(name)->ObjectID; }
  // The key value a condition holds in `field`.
  TNimbraVariant KeyOf(const TNimbraScanSearchCondition& condition, const char* field) {
    TNimbraVariant value;
    Cursor->GetFieldValue(value, Cursor->FieldDefs->IndexOfName(field),
                          static_cast<const uint8_t*>(condition.KeyBuffer));
    return value;
  }
  struct TAnalysis {
    std::unique_ptr<TNimbraExpression> Expression = std::make_unique<TNimbraExpression>();
    TNimbraScanSearchConditionArray Conditions;
    TNimbraScanWorkList WorkList;
  };
  void Analyze(TAnalysis& analysis, const std::string& filter, bool caseInsensitive = true) {
    analysis.Expression->Parse(Cursor.get(), filter, false, caseInsensitive);
    analysis.Conditions.AddExpression(analysis.Expression.get());
    AnalyzeExpressions(analysis.Conditions, Cursor->GetIndexDefs(), analysis.WorkList);
  }
};

TEST_F(IndexAnalysisTest, ComparisonsOnIndexedFieldsBecomeKeyConditions) {
  TAnalysis a;
  Analyze(a, "ID > 5 AND Name = 'x'");
  ASSERT_EQ(a.Conditions.Count(), 3);
  const TNimbraScanSearchCondition& onID = a.Conditions.Items(1);
  EXPECT_EQ(onID.SearchMode, ssmAbove);
  EXPECT_EQ(onID.IndexID, IndexID("ByID"));
  EXPECT_EQ(onID.KeyFieldCount, 1);
  EXPECT_EQ(KeyOf(onID, "ID").AsInteger(), 5);
  EXPECT_EQ(DescribeExpression(static_cast<TNimbraExprNode*>(onID.Expression)), ">(ID, 5)");
  const TNimbraScanSearchCondition& onName = a.Conditions.Items(2);
  EXPECT_EQ(onName.SearchMode, ssmEqual);
  EXPECT_EQ(onName.IndexID, IndexID("ByName"));
  // The cursor reads a string field in its whole width; the text ends at the terminator.
  EXPECT_STREQ(KeyOf(onName, "Name").AsString().c_str(), "x");
  // Both left the filter, which now accepts every record.
  EXPECT_EQ(DescribeExpression(a.Expression->Root()), "AND()");
  FreeWorkList(a.WorkList);
  EXPECT_TRUE(a.WorkList.Entries.empty());
  EXPECT_EQ(DescribeExpression(a.Expression->Root()), "AND(>(ID, 5), =(Name, 'x'))");
}

TEST_F(IndexAnalysisTest, ModesFollowTheFieldSideAndTheColumnDirection) {
  const struct {
    const char* Filter;
    const char* Index;
    TNimbraSearchMode Mode;
  } cases[] = {
      {"ID = 3", "ByID", ssmEqual},
      {"5 < ID", "ByID", ssmAbove},
      {"5 >= ID", "ByID", ssmBelowOrEqual},
      {"ID >= 5", "ByID", ssmAboveOrEqual},
      {"ID = 2.0", "ByID", ssmEqual},
      {"Price > 1", "ByPrice", ssmBelow},
      {"Price <= 1", "ByPrice", ssmAboveOrEqual},
      {"Price = 1.25", "ByPrice", ssmEqual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TAnalysis a;
    Analyze(a, c.Filter);
    ASSERT_EQ(a.Conditions.Count(), 2);
    EXPECT_EQ(a.Conditions.Items(1).SearchMode, c.Mode);
    EXPECT_EQ(a.Conditions.Items(1).IndexID, IndexID(c.Index));
  }
}

TEST_F(IndexAnalysisTest, ComparisonsNoIndexCanAnswerExactlyStayInTheFilter) {
  const struct {
    const char* Filter;
    bool CaseInsensitive;
  } cases[] = {
      {"ID <> 5", true},
      {"ID = NULL", true},
      // The integer key would be 1: records with ID 1 would be found for 1.5.
      {"ID = 1.5", true},
      {"ID = 'x'", true},
      {"ID + 0 = 5", true},
      {"ID = 1 OR Name = 'x'", true},
      {"NOT ID = 1", true},
      // The index on W is case-sensitive, the filter not; the one on Name the other way round.
      {"W = 'x'", true},
      {"Name = 'x'", false},
      // Longer than the field.
      {"Name = 'a text longer than the twenty characters of the field'", true},
      {"D = 5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filter);
    TAnalysis a;
    Analyze(a, c.Filter, c.CaseInsensitive);
    EXPECT_EQ(a.Conditions.Count(), 1);
    EXPECT_TRUE(a.WorkList.Entries.empty());
  }
}

TEST_F(IndexAnalysisTest, LessThanConditionsStayInTheFilterSinceNullsSortFirst) {
  TAnalysis a;
  Analyze(a, "ID < 5");
  ASSERT_EQ(a.Conditions.Count(), 2);
  EXPECT_EQ(a.Conditions.Items(1).SearchMode, ssmBelow);
  // Still evaluated per record: a null ID is below 5 in the index but does not pass ID < 5.
  EXPECT_EQ(DescribeExpression(a.Expression->Root()), "<(ID, 5)");
  SetNull("ID");
  a.Expression->SetRecordBuffer(Buffer.data());
  EXPECT_FALSE(a.Expression->EvaluateBoolean());
  FreeWorkList(a.WorkList);
  EXPECT_EQ(DescribeExpression(a.Expression->Root()), "<(ID, 5)");
}

TEST_F(IndexAnalysisTest, ARootComparisonLeavesAnEmptyFilterUntilRestored) {
  TAnalysis a;
  Analyze(a, "ID = 3");
  EXPECT_TRUE(a.Expression->IsEmpty());
  FreeWorkList(a.WorkList);
  EXPECT_EQ(DescribeExpression(a.Expression->Root()), "=(ID, 3)");
  // Only the comparisons among the root's operands are candidates.
  TAnalysis nested;
  Analyze(nested, "ID = 3 AND (Name = 'x' AND ID > 1)");
  EXPECT_EQ(nested.Conditions.Count(), 2);
}

TEST_F(IndexAnalysisTest, AWorkListRestoresOnDestructionAndRefusesIncompleteEntries) {
  auto expression = std::make_unique<TNimbraExpression>();
  {
    TAnalysis a;
    a.Expression = std::move(expression);
    Analyze(a, "ID = 3 AND Name = 'x'");
    EXPECT_EQ(DescribeExpression(a.Expression->Root()), "AND()");
    expression = std::move(a.Expression);
    // The work list goes out of scope without FreeWorkList, as when a search raises.
  }
  EXPECT_EQ(DescribeExpression(expression->Root()), "AND(=(ID, 3), =(Name, 'x'))");

  const int codes[] = {20060, 20061, 20062};
  for (int broken = 0; broken < 3; ++broken) {
    TAnalysis a;
    Analyze(a, "ID = 3 AND Name = 'x'");
    ASSERT_EQ(a.WorkList.Entries.size(), 2u);
    TNimbraMovedComparison& second = a.WorkList.Entries[1];
    if (broken == 0) second.KeyBuffer.reset();
    if (broken == 1) second.Comparison = nullptr;
    if (broken == 2) second.Expression = nullptr;
    EXPECT_EQ(NativeErrorOf([&] { FreeWorkList(a.WorkList); }), codes[broken]);
    // The complete entry before it went back; the broken one stays in the list.
    EXPECT_EQ(a.WorkList.Entries.size(), 1u);
    EXPECT_EQ(DescribeExpression(a.Expression->Root()), "AND(=(ID, 3))");
    if (broken == 2) second.Expression = a.Expression.get();
  }
}

}  // namespace

}  // namespace nimbra
