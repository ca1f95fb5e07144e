// Field value access and conversions, through the fixture dataset.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/data/DBConsts.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/StrUtils.h"
#include "tests/support/BytesStream.h"
#include "tests/support/TestDataSet.h"

namespace data {

// Checks how dataset fields store, convert and refuse values. The fixture builds a dataset with
// one field for each of many types and leaves it in insert mode, so a test can write at once
// through one kind of setter and read back through another. Some tests post the record first, so
// that the values come from the store and not from the record being edited. Others look at error
// texts, value ranges, events, BLOB streams and renaming. The last test builds its own small
// dataset for wide memos and raw bytes.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests read and write numbers, dates and times as text, and that text depends on the
    // locale. With en_US, 3/4/2021 means March 4.
    rtl::SetUserLocale("en_US");
    // The name appears as the prefix of dataset errors, as in "T: Field 'I' cannot be modified".
    ds.SetName("T");
    auto& defs = ds.FieldDefs();
    // The size of S counts bytes of UTF-8, while the size of W below counts UTF-16 code units.
    defs.Add("S", ftString, 5);
    defs.Add("FC", ftFixedChar, 3);
    defs.Add("W", ftWideString, 4);
    defs.Add("SI", ftSmallint);
    defs.Add("I", ftInteger);
    defs.Add("WO", ftWord);
    defs.Add("L", ftLargeint);
    defs.Add("A", ftAutoInc);
    defs.Add("F", ftFloat);
    defs.Add("C", ftCurrency);
    defs.Add("B", ftBoolean);
    defs.Add("D", ftDate);
    defs.Add("TI", ftTime);
    defs.Add("DT", ftDateTime);
    defs.Add("TS", ftTimeStamp);
    defs.Add("BY", ftBytes, 4);
    defs.Add("VB", ftVarBytes, 4);
    defs.Add("BL", ftBlob);
    defs.Add("M", ftMemo);
    defs.Add("FM", ftFmtMemo);
    defs.Add("G", ftGraphic);
    // The order matters: the table takes its structure from the definitions above, opening it
    // makes the fields available, and Insert starts the record that the tests write to.
    ds.CreateTable();
    ds.Open();
    ds.Insert();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }
  TTestDataSet ds;
};

TEST_F(FieldsTest, DefaultFieldsHaveTheClassOfTheirType) {
  EXPECT_NE(dynamic_cast<TStringField*>(F("S")), nullptr);
  // Fixed and variable length text share one class, so FixedChar is what tells them apart.
  EXPECT_TRUE(dynamic_cast<TStringField*>(F("FC"))->FixedChar());
  EXPECT_NE(dynamic_cast<TWideStringField*>(F("W")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(F("SI")), nullptr);
  EXPECT_NE(dynamic_cast<TWordField*>(F("WO")), nullptr);
  EXPECT_NE(dynamic_cast<TAutoIncField*>(F("A")), nullptr);
  EXPECT_NE(dynamic_cast<TLargeintField*>(F("L")), nullptr);
  EXPECT_NE(dynamic_cast<TCurrencyField*>(F("C")), nullptr);
  EXPECT_NE(dynamic_cast<TBooleanField*>(F("B")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(F("D")), nullptr);
  EXPECT_NE(dynamic_cast<TTimeField*>(F("TI")), nullptr);
  EXPECT_NE(dynamic_cast<TSQLTimeStampField*>(F("TS")), nullptr);
  EXPECT_NE(dynamic_cast<TVarBytesField*>(F("VB")), nullptr);
  EXPECT_NE(dynamic_cast<TMemoField*>(F("M")), nullptr);
  EXPECT_NE(dynamic_cast<TFmtMemoField*>(F("FM")), nullptr);
  EXPECT_NE(dynamic_cast<TGraphicField*>(F("G")), nullptr);
  // FieldNo counts from 1 and Index from 0, so the fifth definition gives 5 and 4.
  EXPECT_EQ(F("I")->FieldNo(), 5);
  EXPECT_EQ(F("I")->Index(), 4);
}

TEST_F(FieldsTest, NullFieldsReadAsZeroValuesAndNullVariant) {
  // Nothing has been assigned since Insert, so even the auto-increment field is null here. It gets
  // its value only at Post.
  for (int32_t i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields()[i];
    EXPECT_TRUE(f->IsNull()) << f->FieldName();
    EXPECT_TRUE(f->AsVariant().IsNull()) << f->FieldName();
    EXPECT_EQ(f->AsString(), "") << f->FieldName();
  }
  EXPECT_EQ(F("I")->AsInteger(), 0);
  EXPECT_EQ(F("F")->AsFloat(), 0.0);
  EXPECT_FALSE(F("B")->AsBoolean());
}

TEST_F(FieldsTest, ValuesRoundTripThroughEveryField) {
  F("S")->SetAsString("abc");
  F("W")->SetAsWideString(u"\u00e9t\u00e9");
  // These integers sit at the ends of their ranges: the lowest 16-bit signed value, the highest
  // 32-bit signed one and the highest 16-bit unsigned one.
  F("SI")->SetAsInteger(-32768);
  F("I")->SetAsInteger(2147483647);
  F("WO")->SetAsInteger(65535);
  F("L")->SetAsLargeInt(-9000000000000000000LL);
  F("F")->SetAsFloat(1.5);
  F("C")->SetAsCurrency(12.34567);
  F("B")->SetAsBoolean(true);
  // One moment goes into four fields. D keeps only the date part, TI only the time part, and DT
  // and TS keep both.
  rtl::TDateTime when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 30, 250);
  F("D")->SetAsDateTime(when);
  F("TI")->SetAsDateTime(when);
  F("DT")->SetAsDateTime(when);
  F("TS")->SetAsDateTime(when);
  // The length is passed because these values may hold zero bytes. Without it, the literal for VB
  // below would end at its first byte.
  F("BY")->SetAsString(std::string("\x01\x02", 2));
  F("VB")->SetAsString(std::string("\x00\x07", 2));
  F("M")->SetAsString("memo text");
  F("BL")->SetAsString(std::string("\x00\xff\x10", 3));
  // Posting and moving to the first record makes the checks below read what was stored.
  ds.Post();
  ds.First();
  EXPECT_EQ(F("S")->AsString(), "abc");
  EXPECT_EQ(F("W")->AsWideString(), u"\u00e9t\u00e9");
  EXPECT_EQ(F("W")->AsString(), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(F("SI")->AsInteger(), -32768);
  EXPECT_EQ(F("I")->AsInteger(), 2147483647);
  EXPECT_EQ(F("WO")->AsInteger(), 65535);
  EXPECT_EQ(F("L")->AsLargeInt(), -9000000000000000000LL);
  EXPECT_EQ(F("F")->AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(F("C")->AsCurrency(), 12.3457);  // four decimals
  EXPECT_TRUE(F("B")->AsBoolean());
  EXPECT_EQ(F("D")->AsDateTime(), rtl::EncodeDate(2024, 2, 29));
  // The tolerance is in days: 1e-9 of a day is about 0.09 milliseconds, so losing a single
  // millisecond would still fail.
  EXPECT_NEAR(F("TI")->AsDateTime(), rtl::EncodeTime(13, 45, 30, 250), 1e-9);
  EXPECT_NEAR(F("DT")->AsDateTime(), when, 1e-9);
  EXPECT_NEAR(F("TS")->AsDateTime(), when, 1e-9);
  TSQLTimeStamp ts = static_cast<TSQLTimeStampField*>(F("TS"))->AsSQLTimeStamp();
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 13, 45, 30, 250}));
  EXPECT_EQ(F("BY")->AsString(), std::string("\x01\x02\x00\x00", 4));  // fixed length, padded
  EXPECT_EQ(F("VB")->AsString(), std::string("\x00\x07", 2));
  EXPECT_EQ(F("M")->AsString(), "memo text");
  EXPECT_EQ(F("BL")->AsString(), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(static_cast<TBlobField*>(F("BL"))->BlobSize(), 3);
  EXPECT_FALSE(F("A")->IsNull());  // filled by the store at post
}

TEST_F(FieldsTest, VariantsCarryTheFieldsKinds) {
  F("SI")->SetAsInteger(5);
  F("WO")->SetAsInteger(6);
  F("I")->SetAsInteger(7);
  F("L")->SetAsLargeInt(8);
  F("F")->SetAsFloat(2.5);
  // Set as a float, yet read back as varCurrency: the variant's kind follows the field and not the
  // setter. W below is likewise set from narrow text and gives varOleStr.
  F("C")->SetAsFloat(3.25);
  F("B")->SetAsBoolean(false);
  F("D")->SetAsDateTime(10);
  F("S")->SetAsString("x");
  F("W")->SetAsString("y");
  struct Case {
    const char* field;
    TVarType type;
  };
  for (Case c :
       {Case{"SI", varSmallint}, Case{"WO", varWord}, Case{"I", varInteger}, Case{"L", varInt64},
        Case{"F", varDouble}, Case{"C", varCurrency}, Case{"B", varBoolean}, Case{"D", varDate},
        Case{"S", varString}, Case{"W", varOleStr}}) {
    EXPECT_EQ(F(c.field)->AsVariant().VarType(), c.type) << c.field;
  }
  // And back: each field takes a variant of another kind through conversion.
  F("I")->SetAsVariant(Variant("12"));
  EXPECT_EQ(F("I")->AsInteger(), 12);
  F("S")->SetAsVariant(Variant(42));
  EXPECT_EQ(F("S")->AsString(), "42");
  F("F")->SetAsVariant(Variant::FromCurrency(1.25));
  EXPECT_EQ(F("F")->AsFloat(), 1.25);
  F("B")->SetAsVariant(Variant("true"));
  EXPECT_TRUE(F("B")->AsBoolean());
  // A null variant clears the field; it does not store 0, though AsInteger reads a null field as
  // 0.
  F("I")->SetAsVariant(Variant::Null());
  EXPECT_TRUE(F("I")->IsNull());
}

TEST_F(FieldsTest, TextIsCutToTheFieldSizeAtACharacterBoundary) {
  F("S")->SetAsString("abcdefgh");
  EXPECT_EQ(F("S")->AsString(), "abcde");
  F("S")->SetAsString("abcd\xc3\xa9");  // "abcd" + e-acute (2 bytes) does not fit 5 bytes
  EXPECT_EQ(F("S")->AsString(), "abcd");
  // Four code units fit, so "ef" is dropped.
  F("W")->SetAsWideString(u"abcdef");
  EXPECT_EQ(F("W")->AsWideString(), u"abcd");
  // Three letters and a pair make five units. Cutting at four would leave half of the pair, so the
  // text is cut back to three.
  F("W")->SetAsWideString(u"abc\U0001F600");  // a surrogate pair is not split
  EXPECT_EQ(F("W")->AsWideString(), u"abc");
  F("S")->SetAsString("");
  EXPECT_FALSE(F("S")->IsNull());  // an empty text is a value
}

TEST_F(FieldsTest, TextConvertsToNumbersDatesAndBooleans) {
  struct Case {
    const char* field;
    const char* text;
    std::function<void(TField*)> check;
  };
  std::vector<Case> cases = {
      {"I", " 123", [](TField* f) { EXPECT_EQ(f->AsInteger(), 123); }},
      {"I", "$1F", [](TField* f) { EXPECT_EQ(f->AsInteger(), 31); }},
      {"L", "-9000000000", [](TField* f) { EXPECT_EQ(f->AsLargeInt(), -9000000000LL); }},
      {"F", "1.5", [](TField* f) { EXPECT_EQ(f->AsFloat(), 1.5); }},
      {"B", "fa", [](TField* f) { EXPECT_FALSE(f->AsBoolean()); }},
      {"B", "TRUE", [](TField* f) { EXPECT_TRUE(f->AsBoolean()); }},
      {"B", "1", [](TField* f) { EXPECT_TRUE(f->AsBoolean()); }},
      {"D", "3/4/2021", [](TField* f) { EXPECT_EQ(f->AsDateTime(), rtl::EncodeDate(2021, 3, 4)); }},
      {"I", "", [](TField* f) { EXPECT_TRUE(f->IsNull()); }},
      {"S", " 42", [](TField* f) { EXPECT_EQ(f->AsInteger(), 42); }},
      {"S", "-1e3", [](TField* f) { EXPECT_EQ(f->AsFloat(), -1000.0); }},
      {"S", "", [](TField* f) { EXPECT_EQ(f->AsLargeInt(), 0); }},
      {"W", "-5", [](TField* f) { EXPECT_EQ(f->AsLargeInt(), -5); }},
      {"W", "0.5", [](TField* f) { EXPECT_EQ(f->AsFloat(), 0.5); }},
      {"TI", "1:30:00 PM",
       [](TField* f) { EXPECT_EQ(f->AsDateTime(), rtl::EncodeTime(13, 30, 0, 0)); }},
      {"TS", "3/4/2021 6:07:08 AM",
       [](TField* f) {
         EXPECT_EQ(f->AsDateTime(),
                   rtl::ComposeDateTime(rtl::EncodeDate(2021, 3, 4), rtl::EncodeTime(6, 7, 8, 0)));
       }},
      {"TS", "", [](TField* f) { EXPECT_TRUE(f->IsNull()); }},
  };
  // The cases share one record and run in order, so a field listed several times simply has its
  // earlier value overwritten.
  for (const Case& c : cases) {
    F(c.field)->SetAsString(c.text);
    c.check(F(c.field));
  }
  F("I")->SetAsInteger(-7);
  EXPECT_EQ(F("I")->AsString(), "-7");
  F("B")->SetAsBoolean(true);
  EXPECT_EQ(F("B")->AsString(), "True");
  F("F")->SetAsFloat(0.25);
  EXPECT_EQ(F("F")->AsString(), "0.25");
  // Both text fields write numbers as their text.
  F("S")->SetAsLargeInt(-1234);
  // The text is five bytes long, exactly the size of S, so nothing is cut.
  EXPECT_EQ(F("S")->AsString(), "-1234");
  F("W")->SetAsInteger(-7);
  EXPECT_EQ(F("W")->AsWideString(), u"-7");
  // Four digits fill the four code units of W; a longer number would not fit whole.
  F("W")->SetAsLargeInt(1234);
  EXPECT_EQ(F("W")->AsInteger(), 1234);
  F("W")->SetAsFloat(0.25);
  EXPECT_EQ(F("W")->AsString(), "0.25");
}

TEST_F(FieldsTest, WrongKindsOfValueRaiseErrorsNamingTheField) {
  struct Case {
    const char* what;
    std::function<void()> op;
    std::string message;
  };
  // The operations are stored as lambdas so that each runs inside the try block below. Text that
  // cannot be converted gives a message without the dataset name, while range, type and length
  // errors begin with "T: ". The time stamp case shows that the text is trimmed before it is
  // quoted.
  std::vector<Case> cases = {
      {"text into integer", [&] { F("I")->SetAsString("abc"); },
       "'abc' is not a valid integer value for field 'I'"},
      {"text into float", [&] { F("F")->SetAsString("1,5x"); },
       "'1,5x' is not a valid floating point value for field 'F'"},
      {"text into boolean", [&] { F("B")->SetAsString("maybe"); },
       "'maybe' is not a valid boolean value for field 'B'"},
      {"text into date", [&] { F("D")->SetAsString("not a date"); },
       "'not a date' is not a valid date value for field 'D'"},
      {"text into time", [&] { F("TI")->SetAsString("25 o'clock"); },
       "'25 o'clock' is not a valid time value for field 'TI'"},
      {"text into date and time", [&] { F("DT")->SetAsVariant(Variant("soon")); },
       "'soon' is not a valid date and time value for field 'DT'"},
      {"text into time stamp", [&] { F("TS")->SetAsVariant(Variant(" later ")); },
       "'later' is not a valid time stamp value for field 'TS'"},
      {"smallint overflow", [&] { F("SI")->SetAsInteger(40000); },
       "T: 40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {"word below zero", [&] { F("WO")->SetAsInteger(-1); },
       "T: -1 is not a valid value for field 'WO'. The allowed range is 0 to 65535"},
      {"integer from huge large", [&] { F("I")->SetAsLargeInt(1LL << 40); },
       "T: 1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 "
       "to 2147483647"},
      {"date into integer", [&] { F("I")->SetAsDateTime(1.0); },
       "T: Cannot access field 'I' as type DateTime"},
      {"bytes too long", [&] { F("BY")->SetAsString("12345"); },
       "T: A value of 5 bytes is too long for field 'BY' (at most 4)"},
  };
  for (const Case& c : cases) {
    // ADD_FAILURE records a missing error and goes on, so one bad case does not hide the rest.
    // FAIL would leave the test at once.
    try {
      c.op();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
  // Nothing was written by the refused assignments.
  EXPECT_TRUE(F("I")->IsNull());
  EXPECT_TRUE(F("SI")->IsNull());
  // Insert alone does not mark the record as modified, and a refused value must not do so either.
  EXPECT_FALSE(ds.Modified());
}

TEST_F(FieldsTest, TextFieldsThatDoNotHoldANumberRaiseWhenReadAsOne) {
  struct Case {
    const char* field;
    const char* text;
    std::function<void(TField*)> read;
    std::string message;
  };
  // A text field accepts any of these texts, so the error comes only when the text is read as a
  // number. "1.5" read as an integer is refused and not rounded.
  std::vector<Case> cases = {
      {"S", "x1", [](TField* f) { f->AsInteger(); },
       "'x1' is not a valid integer value for field 'S'"},
      {"S", "1.5", [](TField* f) { f->AsLargeInt(); },
       "'1.5' is not a valid integer value for field 'S'"},
      {"W", "9z", [](TField* f) { f->AsLargeInt(); },
       "'9z' is not a valid integer value for field 'W'"},
      {"W", "1..2", [](TField* f) { f->AsFloat(); },
       "'1..2' is not a valid floating point value for field 'W'"},
  };
  for (const Case& c : cases) {
    F(c.field)->SetAsString(c.text);
    try {
      c.read(F(c.field));
      ADD_FAILURE() << c.field << " '" << c.text << "': no error";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A failed reading must not change the field.
    EXPECT_EQ(F(c.field)->AsString(), c.text);  // the stored text stays
  }
}

TEST_F(FieldsTest, MinAndMaxValuesNarrowTheRange) {
  auto* i = static_cast<TIntegerField*>(F("I"));
  // Both bounds are inclusive: 10 is accepted below, while 0 and 11 are refused.
  i->SetMinValue(1);
  i->SetMaxValue(10);
  EXPECT_THROW(i->SetAsInteger(0), EDatabaseError);
  EXPECT_THROW(i->SetAsInteger(11), EDatabaseError);
  i->SetAsInteger(10);
  EXPECT_EQ(i->AsInteger(), 10);
  auto* f = static_cast<TFloatField*>(F("F"));
  f->SetMinValue(-1);
  f->SetMaxValue(1);
  EXPECT_THROW(f->SetAsFloat(1.5), EDatabaseError);
  // NaN has no place in an order, so it is refused with a conversion error and not with the range
  // error that 1.5 gets.
  EXPECT_THROW(f->SetAsFloat(std::nan("")), rtl::EConvertError);
  f->SetAsFloat(-1);
  EXPECT_EQ(f->AsFloat(), -1);
  // After this line alone the range is 0 to 1. Setting the upper bound to 0 as well switches both
  // off, which is why 1e300 is then accepted.
  f->SetMinValue(0);
  f->SetMaxValue(0);  // no bounds of its own any more
  f->SetAsFloat(1e300);
  EXPECT_EQ(f->AsFloat(), 1e300);
  // The range goes from 1..10 to -10..10 and then, with the next line, to -10..0, so 1 is refused.
  i->SetMinValue(-10);
  i->SetMaxValue(0);  // a bound of 0 counts while the other one is not 0
  EXPECT_THROW(i->SetAsInteger(1), EDatabaseError);
  i->SetAsInteger(-10);
  // Now both bounds are 0, which means no limits, so -5000 passes. As a result, the bounds cannot
  // express a range that allows only 0.
  i->SetMinValue(0);
  i->SetAsInteger(-5000);
  EXPECT_EQ(i->AsInteger(), -5000);
}

TEST_F(FieldsTest, LargeintRefusesNarrowingThatDoesNotFit) {
  // 2 to the power of 40 fits the 64-bit field but not a 32-bit result. Reading it raises an error
  // and does not cut off the upper bits.
  F("L")->SetAsLargeInt(1LL << 40);
  EXPECT_THROW(F("L")->AsInteger(), rtl::ERangeError);
  F("L")->SetAsInteger(-3);
  EXPECT_EQ(F("L")->AsInteger(), -3);
}

TEST_F(FieldsTest, ReadOnlyFieldRefusesWrites) {
  // The field refuses the write even though the dataset is in insert mode.
  F("I")->SetReadOnly(true);
  try {
    F("I")->SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Field 'I' cannot be modified");
  }
}

TEST_F(FieldsTest, ValidateAndChangeEventsSurroundAWrite) {
  std::vector<std::string> log;
  // OnValidate runs before the value is stored and OnChange after it, so the change handler
  // already reads the new 3.
  F("I")->OnValidate = [&](TField&) { log.push_back("validate"); };
  F("I")->OnChange = [&](TField& f) { log.push_back("change " + f.AsString()); };
  F("I")->SetAsInteger(3);
  EXPECT_EQ(log, (std::vector<std::string>{"validate", "change 3"}));
  // An exception from OnValidate stops the write, and the field keeps its earlier value of 3.
  F("I")->OnValidate = [](TField&) { throw EDatabaseError("refused"); };
  EXPECT_THROW(F("I")->SetAsInteger(4), EDatabaseError);
  EXPECT_EQ(F("I")->AsInteger(), 3);
}

TEST_F(FieldsTest, BlobStreamsFollowTheirModes) {
  auto* blob = static_cast<TBlobField*>(F("BL"));
  {
    // The inner blocks end each stream's life before the field is checked or another stream is
    // opened on it.
    auto stream = ds.CreateBlobStream(blob, bmWrite);
    stream->WriteBuffer("hello", 5);
  }
  EXPECT_TRUE(blob->Modified());
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(blob->AsString(), "hello");
  {
    auto stream = ds.CreateBlobStream(blob, bmReadWrite);  // keeps the content
    // Without the move to the end, writing would start at the front and overwrite "hello".
    stream->Seek(0, rtl::TSeekOrigin::soEnd);
    stream->WriteBuffer(" world", 6);
  }
  EXPECT_EQ(blob->AsString(), "hello world");
  {
    auto stream = ds.CreateBlobStream(blob, bmWrite);  // discards it
    stream->WriteBuffer("x", 1);
  }
  EXPECT_EQ(blob->AsString(), "x");
  // Post ends insert mode. That is what makes the next write stream fail, while the reader can
  // still be opened.
  ds.Post();
  EXPECT_EQ(blob->AsString(), "x");
  // Writing needs edit or insert mode; reading does not.
  EXPECT_THROW(ds.CreateBlobStream(blob, bmWrite), EDatabaseError);
  auto reader = ds.CreateBlobStream(blob, bmRead);
  EXPECT_EQ(reader->Size(), 1);
  char c = 0;
  reader->ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'x');
  EXPECT_THROW(reader->WriteBuffer("y", 1), rtl::EWriteError);
  // An ordinary field has no BLOB stream, not even for reading.
  EXPECT_THROW(ds.CreateBlobStream(F("I"), bmRead), EDatabaseError);
}

TEST_F(FieldsTest, ClearedBlobIsNull) {
  F("M")->SetAsString("text");
  EXPECT_FALSE(F("M")->IsNull());
  // Clear makes the memo null, unlike assigning an empty text to a string field, which leaves a
  // value there.
  F("M")->Clear();
  EXPECT_TRUE(F("M")->IsNull());
  EXPECT_EQ(F("M")->AsString(), "");
}

TEST_F(FieldsTest, RenamingKeepsFieldByNameCurrent) {
  // The fixture leaves an insert pending. It is dropped and the dataset closed before the field
  // list is changed by hand.
  ds.Cancel();
  ds.Close();
  auto own = std::make_unique<TIntegerField>();
  own->SetFieldName("Old");
  // The dataset takes over ownership, so the returned pointer is only for access and must not be
  // used after Fields().Clear() at the end.
  TField* field = ds.AddField(std::move(own));
  field->SetFieldName("New");
  EXPECT_EQ(ds.FindField("old"), nullptr);
  EXPECT_EQ(ds.FindField("NEW"), field);
  auto twin = std::make_unique<TIntegerField>();
  twin->SetFieldName("new");
  // The clash is with the current name "New", ignoring case, so the duplicate check follows the
  // renaming too.
  EXPECT_THROW(ds.AddField(std::move(twin)), EDatabaseError);
  ds.Fields().Clear();
}

// The wide memo keeps UTF-16 code units; bytes, streams and variants reach every BLOB field alike.
TEST(BlobFieldsTest, WideMemoBytesAndStreamsRoundTrip) {
  rtl::SetUserLocale("en_US");
  TTestDataSet ds;
  ds.FieldDefs().Add("WM", ftWideMemo);
  ds.FieldDefs().Add("BL", ftBlob);
  ds.CreateTable();
  ds.Open();
  auto* wide = dynamic_cast<TWideMemoField*>(ds.FieldByName("WM"));
  auto* blob = dynamic_cast<TBlobField*>(ds.FieldByName("BL"));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(IsBlobFieldType(ftWideMemo));
  EXPECT_EQ(FieldTypeName(ftWideMemo), "WideMemo");

  ds.Insert();
  // The text has 12 characters but 14 code units, since the last character needs two. The BLOB
  // size below is therefore 28 bytes.
  const std::u16string text = u"\u00c5ngstr\u00f6m \u65e5\u672c \U0001F600";
  wide->SetAsWideString(text);
  // Zero bytes at both ends show that the length is kept and that no zero ends the value early.
  const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF, 0};
  blob->SetAsBytes(bytes);
  ds.Post();
  EXPECT_EQ(wide->AsWideString(), text);
  EXPECT_EQ(wide->AsString(), rtl::UTF16ToUTF8(text));
  EXPECT_EQ(wide->AsVariant().VarType(), varOleStr);
  EXPECT_EQ(wide->AsVariant().AsWideString(), text);
  // Two bytes per code unit in the BLOB, the surrogate pair as two units.
  EXPECT_EQ(wide->BlobSize(), static_cast<int64_t>(text.size() * 2));
  EXPECT_EQ(blob->AsBytes(), bytes);

  rtl::TBytesStream saved;
  blob->SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), bytes);
  // Post left edit mode, so each new round of writes needs its own Edit.
  ds.Edit();
  // The variant holds UTF-8, which the field converts to UTF-16 before storing it.
  wide->SetAsVariant(Variant(std::string("caf\xc3\xa9")));
  const std::vector<uint8_t> other = {9, 8, 7};
  rtl::TBytesStream source(other.data(), other.size());
  source.SetPosition(2);  // loading starts at the stream's beginning whatever its position
  blob->LoadFromStream(source);
  ds.Post();
  EXPECT_EQ(wide->AsWideString(), u"caf\u00e9");
  // All three bytes arrive; reading on from position 2 would have given only the 7.
  EXPECT_EQ(blob->AsBytes(), other);
  ds.Edit();
  wide->SetAsVariant(Variant::Null());
  ds.Post();
  EXPECT_TRUE(wide->IsNull());
  EXPECT_TRUE(wide->AsVariant().IsNull());
}

}  // namespace data
