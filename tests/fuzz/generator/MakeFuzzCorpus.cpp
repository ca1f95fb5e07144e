// Writes the seed corpus of every fuzz target: stored forms written by the engine's own save
// routines, and texts written by the engine's and the run-time library's own printers, so that
// fuzzing starts from what the readers meet in practice.
//
//   make_fuzz_corpus <corpus folder>
//
// writes <corpus folder>/<target>/<seed> for each target of tests/fuzz, replacing files of the
// same name. The seeds are deterministic: running it again writes the same bytes.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/NimbraBTreeIndex.h"
#include "engine/core/NimbraConstraintDefs.h"
#include "engine/core/NimbraFieldDefs.h"
#include "engine/core/NimbraIndexDefs.h"
#include "engine/core/NimbraSequenceDefs.h"
#include "engine/foundation/NimbraBitsArray.h"
#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/local/NimbraLocalCursor.h"
#include "engine/local/NimbraLocalSession.h"
#include "engine/storage/NimbraMemEngine.h"
#include "engine/streams/NimbraCompression.h"
#include "engine/streams/NimbraPPMd.h"
#include "engine/streams/NimbraStreams.h"
#include "engine/values/NimbraDateFormat.h"
#include "engine/values/NimbraVariant.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Locale.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/FuzzTable.h"
#include "tests/fuzz/TableStreamFuzz.h"

namespace nimbra {
namespace {

using TBytes = std::vector<uint8_t>;

// Collects the output of all the writers below: one file per seed under the root, in a folder
// named after the target. The count goes up once per successful write, so two writes under the
// same name count twice although one file remains.
class TCorpusWriter {
 public:
  explicit TCorpusWriter(std::filesystem::path root) : FRoot(std::move(root)) {}

  // The folder is created on first use and an existing file is truncated, so a shorter new seed
  // leaves no tail of the old one behind.
  void Write(const std::string& target, const std::string& seed, const TBytes& bytes) {
    const std::filesystem::path folder = FRoot / target;
    std::filesystem::create_directories(folder);
    std::ofstream file(folder / seed, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // One test is enough for a failed open and a failed write, because the stream keeps its
    // failure state and a write on a failed stream does nothing. The throw ends the run before the
    // seed is counted.
    if (!file) throw rtl::Exception("Cannot write " + (folder / seed).string());
    ++FCount;
  }
  // The characters are taken by length, with no terminator added. Seeds that begin with a zero
  // byte, such as those of `Dates`, therefore arrive whole as long as the caller passes a string
  // and not a bare pointer.
  void Write(const std::string& target, const std::string& seed, std::string_view text) {
    Write(target, seed, TBytes(text.begin(), text.end()));
  }
  int Count() const { return FCount; }

 private:
  std::filesystem::path FRoot;
  int FCount = 0;
};

// Works for whatever type has a `SaveToStream`. The parameter is a reference to T, so a const
// object is accepted too (T is then deduced as const), but a temporary is not: callers need a
// named object or a function returning a reference.
template <typename T>
TBytes SavedForm(T& object) {
  return fuzz::Saved([&](rtl::TStream& s) { object.SaveToStream(s); });
}

void Append(TBytes& to, const TBytes& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// ---- Bits arrays ----------------------------------------------------------------------------

void BitsArrays(TCorpusWriter& out) {
  TNimbraBitsArray bits;
  out.Write("bits_array", "empty", SavedForm(bits));
  bits.SetSize(10);
  bits.SetBit(0, true);
  bits.SetBit(9, true);
  out.Write("bits_array", "ten_bits", SavedForm(bits));
  bits.SetSize(200);
  // Sets bits 0, 3, 6 up to 198, which is 67 bits. Bits 0 and 9 set above are themselves multiples
  // of 3, so the resulting pattern has no leftovers of the ten-bit seed.
  for (uint32_t i = 0; i < 200; i += 3) bits.SetBit(i, true);
  out.Write("bits_array", "three_words", SavedForm(bits));
}

// ---- Variants -------------------------------------------------------------------------------

TNimbraVariant Text(TNimbraDataType type, const char* text) {
  TNimbraVariant v(type);
  // The length passed includes the terminating zero: "abc" goes in as 4 bytes, and the empty text
  // as 1 byte rather than 0.
  v.SetData(text, static_cast<int32_t>(std::strlen(text)) + 1, true, type);
  return v;
}

void Variants(TCorpusWriter& out) {
  std::vector<TNimbraVariant> numbers(12);
  numbers[0].SetAsShortint(-5);
  numbers[1].SetAsSmallint(-300);
  numbers[2].SetAsInteger(0x01020304);
  // Needs more than 32 bits, just as the cardinal 4000000000 below fits 32 bits only when
  // unsigned. A reader that narrows or mixes up signs would change these values.
  numbers[3].SetAsLargeint(5000000000);
  numbers[4].SetAsByte(200);
  numbers[5].SetAsWord(60000);
  numbers[6].SetAsCardinal(4000000000u);
  numbers[7].SetAsSingle(1.5f);
  numbers[8].SetAsDouble(-2.25e100);
  numbers[9].SetAsExtended(1.0L / 3);
  numbers[10].SetAsCurrency(12.3456);
  numbers[11].SetAsBoolean(true);
  std::vector<TNimbraVariant> dates(3);
  dates[0].SetAsDate(738000);
  dates[1].SetAsTime(45296789);
  dates[2].SetAsDateTime(rtl::EncodeDate(2004, 9, 5) + rtl::EncodeTime(13, 45, 0, 0));
  const std::vector<TNimbraVariant> texts = {Text(dtString, "h\xC3\xA4t"), Text(dtFixedChar, "abc"),
                                             Text(dtBLOB, "blob bytes"), Text(dtCLOB, "clob text"),
                                             Text(dtString, "")};
  TNimbraVariant wide(dtWideString);
  wide.SetAsWideString(u"wide \u00e9");
  TNimbraVariant bytes(dtBytes);
  // Raw bytes are passed with their bare length of 3, without the terminator that `Text` counts
  // in.
  bytes.SetData("xyz", 3, true, dtBytes);

  // A seed is the saved forms of its variants one directly after another, with no count and no
  // separator, so the order of the vector is the order in the file.
  auto write = [&](const char* seed, const std::vector<TNimbraVariant>& values) {
    TBytes form;
    for (const TNimbraVariant& v : values) Append(form, SavedForm(v));
    out.Write("variant", seed, form);
  };
  write("numbers", numbers);
  write("dates", dates);
  write("texts", texts);
  // The last two variants get a type but no value, so the seed also holds the form of variants
  // that were never assigned.
  write("wide_and_bytes", {wide, bytes, TNimbraVariant(dtInt32), TNimbraVariant(dtString)});
}

// ---- Definition lists -----------------------------------------------------------------------

void FieldDefs(TCorpusWriter& out) {
  TNimbraFieldDefs fields;
  // Sets the type before handing the field back, so each default value chained onto the call is
  // assigned to a field whose type is already known. Types without a length of their own pass size
  // 0.
  auto add = [&](const char* name, TNimbraFieldType type, int32_t size = 0) {
    TNimbraFieldDef* field = fields.AddFieldDef();
    field->Name = name;
    field->SetDataType(type, size);
    return field;
  };
  add("ID", aftAutoInc);
  add("FString", aftString, 20)->DefaultValue->SetAsString("default");
  add("FInteger", aftInteger)->DefaultValue->SetAsInteger(-7);
  add("FLarge", aftLargeint)->DefaultValue->SetAsInteger(42);
  add("FWord", aftWord)->DefaultValue->SetAsWord(65535);
  add("FWide", aftWideString, 5)->DefaultValue->SetAsWideString(u"w\u00e9");
  add("FDate", aftDate)->DefaultValue->SetAsDate(738000);
  add("FCurrency", aftCurrency)->DefaultValue->SetAsCurrency(1.25);
  add("FExtended", aftExtended)->DefaultValue->SetAsExtended(2.5L);
  add("FBlob", aftBlob);
  add("FMemo", aftMemo);
  add("FBytes", aftBytes, 4);
  out.Write("field_defs", "every_type", SavedForm(fields));

  // Here the default is assigned through the integer setter although the field is a string of size
  // 3, so the value and the field disagree on the type at the time of the assignment.
  TNimbraFieldDefs small;
  TNimbraFieldDef* text = small.AddFieldDef();
  text->Name = "A";
  text->SetDataType(aftString, 3);
  text->DefaultValue->SetAsInteger(12);
  out.Write("field_defs", "converted_default", SavedForm(small));
}

void IndexDefs(TCorpusWriter& out) {
  TNimbraIndexDefs indexes;
  TNimbraIndexDef* primary = indexes.AddIndexDef();
  primary->Name = "PK_TEST";
  primary->ObjectID = 10;
  primary->Primary = true;
  primary->Unique = true;
  primary->RootPageNo = 0;
  // The three lists run in parallel: entry n of each one describes column n. In the second index
  // `FString` is thus descending and ignores case, while `FInteger` is ascending and respects it.
  primary->SetColumns({"ID"}, {"ASC"}, {"CASE"});
  TNimbraIndexDef* names = indexes.AddIndexDef();
  names->Name = "IDX_NAMES";
  names->ObjectID = 11;
  // The root page numbers in this seed are plain stored values; no page store is built for them,
  // unlike in `IndexManagers`.
  names->RootPageNo = 4;
  names->SetColumns({"FString", "FInteger"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  out.Write("index_defs", "two_indexes", SavedForm(indexes));
}

void ConstraintDefs(TCorpusWriter& out) {
  TNimbraConstraintDefs constraints;
  TNimbraConstraintDefPrimary* primary = constraints.AddPrimary();
  primary->Name = "PK";
  primary->TableName = "test";
  primary->ObjectName = "PK_TEST";
  primary->Columns.push_back({"ID", 1});
  TNimbraConstraintDefUnique* unique = constraints.AddUnique();
  unique->Name = "UQ";
  unique->Columns.push_back({"FString", 2});
  unique->Columns.push_back({"FInteger", 3});
  TNimbraConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NN";
  notNull->TableName = "test";
  notNull->ObjectName = "FString";
  TNimbraConstraintDefCheck* range = constraints.AddCheck();
  range->Name = "CK_RANGE";
  range->ObjectName = "FInteger";
  range->MinValue->SetAsInteger(1);
  range->MaxValue->SetAsInteger(100);
  // Only the lower bound is set, while `CK_RANGE` has both. The upper bound keeps the state it was
  // created with, so the seed covers a check that is limited on one side.
  TNimbraConstraintDefCheck* text = constraints.AddCheck();
  text->Name = "CK_TEXT";
  text->ObjectName = "FString";
  text->MinValue->SetAsString("a");
  out.Write("constraint_defs", "every_type", SavedForm(constraints));
}

void SequenceDefs(TCorpusWriter& out) {
  TNimbraSequenceDefs sequences;
  // This pointer is used again after the second sequence has been added, so the code relies on the
  // list keeping earlier items in place as it grows.
  TNimbraSequenceDef* id = sequences.AddSequenceDef();
  id->Name = "$S_Autoinc$test$ID";
  id->ObjectID = 5;
  id->CurrentValue = 41;
  TNimbraSequenceDef* down = sequences.AddSequenceDef();
  down->Name = "$S_Linked$test$FLarge";
  down->ObjectID = 6;
  down->DataType = dtInt64;
  down->MinValue = -10;
  down->MaxValue = INT64_MAX;
  // Two increments of 1 lead from here exactly to the maximum, INT64_MAX, and a third would pass
  // it. With cycling off, this puts the sequence right next to its limit.
  down->CurrentValue = INT64_MAX - 2;
  down->Increment = 1;
  down->Cycled = false;
  // The list's count, then its items, as a table stream stores them.
  TBytes form = SavedForm(sequences);
  // The items follow in the order in which they were added; a change to the number of sequences
  // above needs a matching change here, as the count is saved from the list and the items by hand.
  Append(form, SavedForm(*id));
  Append(form, SavedForm(*down));
  out.Write("sequence_defs", "two_sequences", form);
}

// ---- Pages and trees ------------------------------------------------------------------------

// Adds an index of `choice` to the table and inserts `count` records' keys; returns its ID.
int32_t BuildIndex(TFuzzTable& table, const TFuzzKeyChoice& choice, int32_t count, uint32_t salt) {
  TNimbraIndexDef definition;
  // The name comes from the number of indexes present: the first is IDX0, the next IDX1. Names
  // stay distinct as long as indexes are not dropped between two calls on the same table.
  definition.Name = "IDX" + std::to_string(table.Indexes->IndexDefs().GetCount());
  definition.Columns = choice.Columns;
  definition.Unique = choice.Unique;
  const int32_t id = table.Indexes->AddIndex(definition);
  auto& index = *static_cast<TNimbraBTreeIndex*>(table.Indexes->GetIndex(id));
  // The multiplication is done unsigned so that it wraps modulo 2^32 instead of overflowing. The
  // factor is odd, so different i give different products, and the xor with the salt keeps them
  // different. With salt 0, i = 0 gives 0 and i = 1 gives -1640531535.
  for (int32_t i = 0; i < count; ++i) {
    // Distinct keys in a scrambled order, with a few nulls and equal strings.
    const int32_t number = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) ^ salt);
    // With 30 records the modulus is 33, so i = 1 gives "k4" and i = 9 gives "k3". As 37 is prime,
    // these texts repeat only if count + 3 is a multiple of 37; otherwise the equal strings are
    // the empty ones, at i = 5, 16, 27 and so on. The number is null at i = 7, 20, 33.
    const std::string text = "k" + std::to_string((i * 37) % (count + 3));
    std::vector<uint8_t> record =
        table.MakeRecord(&i, i % 11 == 5 ? "" : text, i % 13 == 7 ? nullptr : &number);
    // The loop counter doubles as the record ID, so an entry in a saved tree can be traced back to
    // the record that made it.
    index.InsertRecordKey(record.data(), TNimbraRecordID::FromUInt48(static_cast<uint64_t>(i)));
    table.Indexes->PageManager().FlushPages();
  }
  return id;
}

// Takes the first definition again and again until none is left, because each drop shortens the
// list and moves the others up. Counting a position upwards would skip every second index.
void DropIndexes(TFuzzTable& table) {
  while (table.Indexes->IndexDefs().GetCount() > 0)
    table.Indexes->DropIndex(table.Indexes->IndexDefs().GetIndexDef(0)->ObjectID);
}

void PageStores(TCorpusWriter& out) {
  TFuzzTable empty;
  out.Write("page_store", "empty", SavedForm(empty.Pages()));
  // A separate table, so that the first seed shows a store in which no index was ever built. The
  // tree must be saved before the indexes are dropped.
  TFuzzTable table;
  BuildIndex(table, FuzzKeyChoices[0], 30, 0);
  out.Write("page_store", "one_tree", SavedForm(table.Pages()));
  DropIndexes(table);
}

void IndexManagers(TCorpusWriter& out) {
  TFuzzTable table;
  BuildIndex(table, FuzzKeyChoices[0], 40, 1);
  BuildIndex(table, FuzzKeyChoices[2], 12, 2);
  out.Write("index_manager", "two_indexes", SavedForm(*table.Indexes));
  DropIndexes(table);
  // Saved from the same manager after its indexes are gone, so this is the form of a section that
  // has been in use, not of a fresh one.
  out.Write("index_manager", "no_index", SavedForm(*table.Indexes));
}

void BTrees(TCorpusWriter& out) {
  // Operation bytes: a fixed scramble, so that each seed runs a mix of operations.
  TBytes operations(96);
  // The state starts from a constant and is local to this function, so the operations are the same
  // in each run and for each key choice.
  uint32_t state = 12345;
  for (uint8_t& byte : operations) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of a generator with a power-of-two modulus repeat
    // after very short periods. The first step gives the state 3554416254 and from it the byte
    // 220.
    byte = static_cast<uint8_t>(state >> 16);
  }
  // The counter is one byte because it is also stored as the first byte of the seed. The loop ends
  // only while there are fewer than 256 key choices.
  for (uint8_t choice = 0; choice < FuzzKeyChoices.size(); ++choice) {
    TFuzzTable table;
    // Even choices get 45 records and odd ones 16, so the trees differ in size as well as in key.
    // The choice also serves as salt, which gives each tree its own numbers.
    BuildIndex(table, FuzzKeyChoices[choice], choice % 2 == 0 ? 45 : 16, choice);
    // Five bytes lead the seed: the key choice, then the root page number as a 32-bit value. The
    // saved page store follows, and the 96 operation bytes come last. The root is read after all
    // inserts, so it belongs to the pages as they are saved.
    TBytes form(5);
    form[0] = choice;
    EncodeFixed32(form.data() + 1,
                  static_cast<uint32_t>(table.Indexes->IndexDefs().GetIndexDef(0)->RootPageNo));
    Append(form, SavedForm(table.Pages()));
    Append(form, operations);
    out.Write("btree", "key_choice_" + std::to_string(choice), form);
    DropIndexes(table);
  }
}

// ---- Texts ----------------------------------------------------------------------------------

// Seeds of the date-format target: the bytes its data provider takes apart (the format text up to
// a backslash and another character, then the date text; from the end, the locale choice byte and
// eight bytes of the date value).
std::string DateFormatSeed(std::string_view format, std::string_view text, uint8_t locale) {
  std::string seed(format);
  // A backslash and a space close the format part. A format that itself contained a backslash
  // would be cut there, so the formats in `DateFormats` have none.
  seed += "\\ ";
  seed += text;
  // These eight bytes are a fixed filler, not the date that the text was printed from. They and
  // the locale byte must stay at the very end, because they are taken from there.
  seed.append(8, '\x40');
  seed.push_back(static_cast<char>(locale));
  return seed;
}

void DateFormats(TCorpusWriter& out) {
  const rtl::TDateTime value = rtl::EncodeDate(2004, 9, 5) + rtl::EncodeTime(21, 7, 9, 0);
  const struct {
    const char* Seed;
    const char* Format;
    uint8_t Locale;  // index into `fuzz::DateFormatLocales`
  } formats[] = {
      {"iso", "YYYY-MM-DD HH24:NN:SS", 0},
      {"names_ru", "DAY DY MONTH MON YYYY", 2},
      {"names_de", "DD. MON YYYY", 1},
      {"twelve_hours", "DY, DD MON YY HH12:NN AMPM", 0},
      {"quarter_roman", "Q RM DDD DW \"week day\" D", 4},
      {"short_words_ar", "D/M/YY H:N:S", 4},
  };
  for (const auto& f : formats) {
    // The locale has to be in force before the formatter is created and used, so that the date
    // text is printed in it. The same table index goes into the seed, which lets the target pick
    // the matching locale.
    rtl::SetUserLocale(fuzz::DateFormatLocales[f.Locale]);
    TDateFormater formater(f.Format);
    out.Write("date_format", f.Seed,
              DateFormatSeed(f.Format, formater.FormatValue(value), f.Locale));
  }
  // Without this call the locale of the last format would stay in force for the writers that run
  // after this one.
  rtl::SetUserLocale("");
}

void Numbers(TCorpusWriter& out) {
  // The settings are passed explicitly, so the decimal separator in the seeds does not depend on
  // the user locale.
  const rtl::TFormatSettings dot = rtl::FormatSettingsForLocale("en_US");
  out.Write("text_to_number", "int32_min", rtl::IntToStr(INT32_MIN));
  out.Write("text_to_number", "int64_max", rtl::IntToStr(INT64_MAX));
  out.Write("text_to_number", "large", rtl::IntToStr(5000000000));
  out.Write("text_to_number", "hex", "$7FFFFFFF");
  out.Write("text_to_number", "hex_0x", " 0x1F");
  out.Write("text_to_number", "fraction", rtl::FloatToStr(1.5e-7L, dot));
  out.Write("text_to_number", "double_max", rtl::FloatToStr(DBL_MAX, dot));
  out.Write("text_to_number", "third", rtl::FloatToStr(1.0L / 3, dot));
  out.Write("text_to_number", "currency", rtl::CurrToStr(-1234.5678, dot));
  // Has the value 7E304, which still lies below the largest double of about 1.8E308 although the
  // mantissa is not normalized.
  out.Write("text_to_number", "exponent", "70E303");
}

void Dates(TCorpusWriter& out) {
  const auto& locales = fuzz::DateTextLocales;
  const rtl::TDateTime value = rtl::EncodeDate(2004, 9, 5) + rtl::EncodeTime(21, 7, 9, 0);
  for (uint8_t i = 0; i < std::size(locales); ++i) {
    const rtl::TFormatSettings settings = rtl::FormatSettingsForLocale(locales[i]);
    // The first byte of a seed is the position of its locale in the list. For the first locale
    // this is a zero byte, which the string keeps because it is built with an explicit length.
    const std::string prefix(1, static_cast<char>(i));
    out.Write("text_to_date", std::string(locales[i]) + "_date",
              prefix + rtl::DateToStr(value, settings));
    out.Write("text_to_date", std::string(locales[i]) + "_date_time",
              prefix + rtl::DateTimeToStr(value, settings));
  }
  const rtl::TFormatSettings us = rtl::FormatSettingsForLocale("en_US");
  // The zero byte selects the first locale of the list, while the text is printed for en_US. The
  // two agree only as long as en_US stands first there.
  out.Write("text_to_date", "en_US_time", std::string(1, '\0') + rtl::TimeToStr(value, us));
}

// ---- Compressed BLOB streams ------------------------------------------------------------------

// A compressed stream as the engine writes it, behind the 12 parameter bytes that
// tests/fuzz/compressed_blob.cpp reads first (its header gives the layout).
TBytes CompressedBlobSeed(TNimbraCompressionAlgorithm algorithm, uint8_t mode, int32_t blockSize,
                          int64_t size, bool tolerant, int64_t cutStoredBytes) {
  TNimbraMemoryStream underlying;
  TNimbraCompressedStreamParams params;
  params.Algorithm = algorithm;
  params.Mode = mode;
  params.BlockSize = blockSize;
  TNimbraCompressedBLOBStream blob(underlying, false, true, params);
  TBytes bytes(static_cast<size_t>(size));
  // Repeats a 28-character phrase and shifts it by 0, 1 or 2 every 700 bytes, so the data
  // compresses well but the blocks are not copies of each other. Byte 0 is 'c', and byte 700,
  // again at the start of the phrase, is 'd'.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>("compressed BLOB stream seed "[i % 28] + (i / 700) % 3);
  // Two appends, so that the last block has been rewritten once.
  const int64_t half = size / 2;
  // With 2500 bytes in blocks of 1000, the first append stops at 1250, in the middle of the second
  // block, which the second append continues. With a size of 1 the first append is empty and the
  // second writes the byte.
  blob.Write(bytes.data(), half);
  blob.Write(bytes.data() + half, size - half);
  // Fetched again after the writes, because the block count and the size in the header must
  // describe the finished stream.
  params = blob.Params();

  // Layout: algorithm, mode, tolerant flag, block size in bytes 3 and 4, block count in 5 and 6,
  // size in 7 to 10, and the low byte of the size in 11. Block size and count have 16 bits each,
  // so larger values would be truncated; a size of 2500 leaves 196 in the last byte.
  uint8_t head[12];
  head[0] = CodeValue(params.Algorithm);
  head[1] = params.Mode;
  head[2] = tolerant ? 1 : 0;
  EncodeFixed16(head + 3, static_cast<uint16_t>(params.BlockSize));
  EncodeFixed16(head + 5, static_cast<uint16_t>(params.BlockCount));
  EncodeFixed32(head + 7, static_cast<uint32_t>(params.Size));
  head[11] = static_cast<uint8_t>(size);
  TBytes seed(head, head + sizeof head);
  // The cut shortens only the stored bytes, while the header keeps the full block count and size.
  // It must not exceed the stored length. The stream is still open here, so the copy holds what
  // its writes have already put into the underlying memory.
  Append(seed,
         TBytes(underlying.Memory(), underlying.Memory() + underlying.Size() - cutStoredBytes));
  return seed;
}

void CompressedBlobs(TCorpusWriter& out) {
  // The sizes are chosen so that the last block is only partly filled: 2500 bytes make two blocks
  // of 1000 and one of 500.
  out.Write("compressed_blob", "zlib_three_blocks",
            CompressedBlobSeed(caZlib, 6, 1000, 2500, false, 0));
  out.Write("compressed_blob", "zlib_level0_one_byte",
            CompressedBlobSeed(caZlib, 0, 1000, 1, false, 0));
  out.Write("compressed_blob", "bzip2_two_blocks",
            CompressedBlobSeed(caBZip2, 9, 2048, 4000, false, 0));
  // 3000 bytes make three blocks of up to 1024, and the last 30 stored bytes are missing. The
  // tolerant flag is set in this seed only.
  out.Write("compressed_blob", "bzip2_tolerant_cut",
            CompressedBlobSeed(caBZip2, 1, 1024, 3000, true, 30));
  out.Write("compressed_blob", "none_raw", CompressedBlobSeed(caNone, 0, 0, 300, false, 0));
}

// ---- BLOB blocks of the in-memory back-end ------------------------------------------------------

// A BLOB block as the back-end stores it, behind the field settings that
// tests/fuzz/memory_blob.cpp reads first (its header gives the layout).
TBytes MemoryBlobSeed(TNimbraCompressionAlgorithm algorithm, uint8_t mode, uint16_t blockSize,
                      int64_t size) {
  TNimbraCompressedStreamParams params;
  params.Algorithm = algorithm;
  params.Mode = mode;
  params.BlockSize = blockSize;
  TNimbraMemoryBLOBStream blob(params);
  TBytes bytes(static_cast<size_t>(size));
  // Works like the pattern in `CompressedBlobSeed`, with a phrase of 23 characters and a shift
  // that changes every 500 bytes.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>("memory BLOB block seed "[i % 23] + (i / 500) % 3);
  const int64_t half = size / 2;
  blob.Write(bytes.data(), half);
  blob.Write(bytes.data() + half, size - half);
  // The holder owns the block and frees it when the function returns, so its bytes are copied into
  // the seed before that.
  TNimbraBlockPtr<uint8_t> block = blob.NewStoredBlock();
  uint8_t head[5];
  head[0] = CodeValue(algorithm);
  head[1] = mode;
  EncodeFixed16(head + 2, blockSize);
  // Only the low byte of the size fits here: 300 is stored as 44.
  head[4] = static_cast<uint8_t>(size);
  TBytes seed(head, head + sizeof head);
  // The length comes from the memory manager's record of the allocation, since the pointer carries
  // none. This requires the block to have been allocated by that same manager.
  Append(seed, TBytes(block.get(), block.get() + MemoryManager().GetMemSize(block.get())));
  return seed;
}

void MemoryBlobs(TCorpusWriter& out) {
  out.Write("memory_blob", "none_raw", MemoryBlobSeed(caNone, 0, 100, 300));
  out.Write("memory_blob", "zlib_three_blocks", MemoryBlobSeed(caZlib, 6, 1000, 2500));
  out.Write("memory_blob", "bzip2_two_blocks", MemoryBlobSeed(caBZip2, 1, 2048, 4000));
  // 2000 bytes in blocks of 1500 leave 500 for the second block.
  out.Write("memory_blob", "ppmd_two_blocks", MemoryBlobSeed(caPPMd, 1, 1500, 2000));
}

// ---- PPMd variant G blocks ------------------------------------------------------------------

// Blocks the PPMd encoder writes: text, binary records and a run, at the lowest, a middle and the
// highest mode.
void PPMdBlocks(TCorpusWriter& out) {
  const std::string text =
      "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
      "software and associated documentation files, to deal in the Software without "
      "restriction, including without limitation the rights to use, copy, modify, merge.\n";
  TBytes records;
  for (uint32_t i = 0; i < 200; ++i) {
    // Zeroing the record fixes bytes 9 to 11, which nothing below sets; otherwise they would be
    // undetermined and the seed could change from run to run.
    uint8_t record[12] = {};
    EncodeFixed32(record, i);
    EncodeFixed32(record + 4, 1000 + i % 13);
    // Keeps the low 8 bits of the product, so record 7 stores 3 (259 - 256). Beside it stand a
    // steadily rising number and one that repeats every 13 records.
    record[8] = static_cast<uint8_t>(i * 37);
    records.insert(records.end(), record, record + sizeof record);
  }
  const struct {
    const char* Name;
    TBytes Input;
  } inputs[] = {
      {"text", TBytes(text.begin(), text.end())},
      {"records", records},
      {"run", TBytes(300, 'a')},
      {"one_byte", TBytes(1, 0x80)},
  };
  // Each input is compressed in each mode, which gives twelve seeds. The block starts empty every
  // time, and a refusal by the encoder stops the whole run instead of leaving a gap in the corpus.
  for (const auto& input : inputs)
    for (int mode : {1, 5, 9}) {
      TBytes block;
      if (!PPMdCompress(input.Input, mode, block))
        throw rtl::Exception(std::string("PPMd refused the seed ") + input.Name);
      out.Write("ppmd_decoder", std::string(input.Name) + "_mode_" + std::to_string(mode), block);
    }
}

// Seeds of the filter parser and filter scan targets: an option byte (bit 0 partial comparison,
// bit 1 case-insensitive) and a filter as a dataset writes one.
void FilterTexts(TCorpusWriter& out) {
  // The options are written as one raw byte before the text: 0 is an exact comparison, 2 ignores
  // case, and 3 also allows partial matches.
  const struct {
    const char* Seed;
    uint8_t Options;
    const char* Text;
  } filters[] = {
      {"benchmark", 2, "FInteger >= 100 AND FInteger < 5000 AND FString LIKE 'S0%' OR ID IS NULL"},
      {"predicates", 2, "ID IN (1, 2, NULL) AND NOT (Price BETWEEN 1.5 AND 2) OR Name <> 'x'"},
      {"functions", 3,
       "UPPER(TRIM(Name)) = 'JO*' AND LENGTH(Name) + POS('a' IN Name) > SUBSTRING(Name, 2, 3)"},
      {"dates", 2,
       "D < SYSDATE AND TOSTRING(D, 'YYYY-MM-DD') = '2004-05-01' OR "
       "TODATE('12:30', 'HH:NN') IS NOT NULL"},
      {"casts", 0,
       "CAST(ID AS VARCHAR) || '-' || [Last Name] = 'x' AND (A = 1) IS NOT FALSE -- comment"},
      {"aggregates", 2, "COUNT(*) > 0 AND SUM(DISTINCT Price) / 2 >= MAX(Price) * -1.5e+2"},
  };
  for (const auto& f : filters)
    out.Write("filter_parser", f.Seed, std::string(1, static_cast<char>(f.Options)) + f.Text);

  // The scan target's table has the fields ID, Name, Price, W and F.
  const struct {
    const char* Seed;
    uint8_t Options;
    const char* Text;
  } scans[] = {
      {"comparisons", 2, "ID >= 0 AND Price < 2 OR F <> -0.25 AND W = 'ÜNÏ'"},
      {"like", 0, "Name LIKE 'jo%' OR Name NOT LIKE '_r%' AND W LIKE '%ï'"},
      {"nulls", 3, "NOT (ID IS NULL OR Name = 'jon') AND Price IS NOT NULL"},
      {"mixed", 2, "ID IN (0, 2) AND UPPER(Name) = 'JONAS' OR F * 4 + ID = -1"},
  };
  // Uses the same layout as the parser seeds. The option byte may be zero, so it is put into a
  // string of length 1 first and not appended as a C string.
  for (const auto& f : scans)
    out.Write("filter_scan", f.Seed, std::string(1, static_cast<char>(f.Options)) + f.Text);
}

// ---- Table streams --------------------------------------------------------------------------

// Saved tables of both shapes, with indexes and freed slots, with every body algorithm, with BLOB
// values of every algorithm, and an empty table. Small block sizes keep several compressed blocks
// in a seed of a few kilobytes.
void TableStreams(TCorpusWriter& out) {
  TNimbraLocalSession session("MEMORY");
  session.SetConnected(true);
  TNimbraLocalCursor cursor(&session);
  cursor.TableName = "SEED";
  // Saves whatever table the cursor holds at the moment, so each call belongs to the nearest
  // `CreateStreamTable` above it. The compression mode is 6 for all of them, even where the body
  // is stored raw.
  auto save = [&](const std::string& seed, TNimbraCompressionAlgorithm algorithm,
                  int32_t blockSize) {
    out.Write("table_stream", seed, fuzz::Saved([&](rtl::TStream& s) {
                cursor.SaveTableToStream(s, CodeValue(algorithm), blockSize, 6);
              }));
  };
  CreateStreamTable(cursor, TStreamTableShape::Benchmark, 0, false);
  save("empty", caNone, 0);
  // The same 24-record table is saved four times, so these seeds differ only in how the body is
  // stored.
  CreateStreamTable(cursor, TStreamTableShape::Benchmark, 24, true);
  save("benchmark_holes_raw", caNone, 0);
  save("benchmark_holes_zlib", caZlib, 1024);
  save("benchmark_holes_bzip2", caBZip2, 1024);
  save("benchmark_holes_ppmd", caPPMd, 1024);
  CreateStreamTable(cursor, TStreamTableShape::EveryType, 6, false);
  save("every_type_raw", caNone, 0);
  save("every_type_zlib", caZlib, 2048);
  // BLOB values of the three algorithms, one descriptor and value after another behind records.
  CreateStreamTable(cursor, TStreamTableShape::EveryType, 6, true, true);
  save("every_type_blobs_raw", caNone, 0);
  save("every_type_blobs_bzip2", caBZip2, 2048);
  cursor.DeleteTable();
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage, 1 a failure while writing, and 0 a complete corpus.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  // The first exception ends the run: the writers after it are not called, and the seeds already
  // on disk stay there. File system errors from creating a folder are caught here as well.
  try {
    nimbra::TCorpusWriter out(argv[1]);
    nimbra::BitsArrays(out);
    nimbra::Variants(out);
    nimbra::FieldDefs(out);
    nimbra::IndexDefs(out);
    nimbra::ConstraintDefs(out);
    nimbra::SequenceDefs(out);
    nimbra::PageStores(out);
    nimbra::IndexManagers(out);
    nimbra::BTrees(out);
    nimbra::DateFormats(out);
    nimbra::Numbers(out);
    nimbra::Dates(out);
    nimbra::CompressedBlobs(out);
    nimbra::PPMdBlocks(out);
    nimbra::MemoryBlobs(out);
    nimbra::FilterTexts(out);
    nimbra::TableStreams(out);
    std::printf("%d seeds written to %s\n", out.Count(), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
