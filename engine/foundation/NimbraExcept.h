// The one exception of the Nimbra engine, and the texts of its messages.
//
// Every failure inside the engine raises `ENimbraException` with a five-digit native error code
// that names the raise site, and a message. The exception text is the message followed by
// " - Native error: " and the code, so that a user who reports the text also reports the place
// that failed. `CreateFmt` formats the message printf-style; when the arguments do not fit the
// format, it keeps the unformatted message and appends " Arguments are invalid!" rather than
// losing the failure it reports.
//
// The message texts below are part of the engine's interface: callers and users match on them,
// so each is kept exactly as the engine has always written it, spelling slips included
// ("occured", "retreive", "alocate", "Invlaid", "overrided", "Unsuported"). One constant per
// distinct text; several raise sites share a text and differ only in their code. A text is defined
// here together with its first raise site, never ahead of it.
//
// Thread-safety: exceptions are values; nothing here is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace nimbra {

class ENimbraException : public rtl::Exception {
 public:
  // Stores the code and sets the text to `message` + " - Native error: " + the code in five
  // digits.
  ENimbraException(int32_t nativeError, std::string_view message);

  static ENimbraException Create(int32_t nativeError, std::string_view message) {
    return ENimbraException(nativeError, message);
  }

  // As `Create`, with `message` formatted from `format` and `args`. A format that does not fit
  // its arguments never suppresses the error being reported: the unformatted text is used,
  // followed by " Arguments are invalid!".
  template <typename... Args>
  static ENimbraException CreateFmt(int32_t nativeError, std::string_view format,
                                    const Args&... args) {
    std::string message;
    try {
      message = rtl::Format(format, args...);
    } catch (...) {
      message = std::string(format) + " Arguments are invalid!";
    }
    return ENimbraException(nativeError, message);
  }

  int32_t NativeError() const { return FNativeError; }

 private:
  int32_t FNativeError;
};

// Message texts, one per distinct text, used with the raise site's own code.

inline constexpr char SInvalidFieldNumber[] =
    "Invalid field number - FieldNo = %d, FieldCount = %d";
// The nil check of every layer except the index code.
inline constexpr char SNilPointer[] = "Nil pointer occured";
inline constexpr char SErrorRetreivingRecord[] = "Error retreiving record";
inline constexpr char STableNotFound[] = "Table not found, table name = %s";
inline constexpr char SCannotSetStreamPosition[] =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr char SCannotReadFromStream[] =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr char SCannotWriteToStream[] =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr char SCannotCreateFile[] = "Cannot create file. FileName = %s";
inline constexpr char SCannotOpenFile[] = "Cannot open file. FileName = %s, Mode = %d";
inline constexpr char SCannotWriteReadOnlyStream[] = "Cannot write to read only stream";
inline constexpr char SBlobFieldAlreadyOpened[] =
    "BLOB field already opened. FieldNo = %d, FieldName = %s";
inline constexpr char SDifferentListsLength[] = "Error - different lists length. L1 = %d, L2 = %d";
inline constexpr char SInvalidScanCondition[] = "Invalid scan condition - indexID = %d, count = %d";
inline constexpr char SNotReleasedPageAllocated[] = "Not released page is allocated";
inline constexpr char SInvalidBitNo[] = "Invalid bit no = %d, number of bits = %d";
inline constexpr char SInvalidItemNumber[] = "Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr char SStreamBlockSizeZero[] = "Stream block size = 0 is not allowed";
inline constexpr char SDuplicateFieldName[] = "Duplicate field name %s";
// Without a name.
inline constexpr char SIndexNotFound[] = "Index not found";
inline constexpr char SInternalIndexError[] = "Internal index error";
inline constexpr char SIndexPagesNotReleased[] = "Index pages are not released";
inline constexpr char SIndexPageEmpty[] = "Index error: page is empty";
inline constexpr char SIndexEntryNotFound[] = "Index error: cannot delete entry. Entry not found";
inline constexpr char SIndexIntegrityViolated[] = "Index integrity violated. PageNo=%d EntryNo=%d";
inline constexpr char SIndexCircularLinks[] =
    "Index integrity violated. Circular links. PageNo=%d EntryNo=%d";
inline constexpr char SIndexInvalidLeafLink[] =
    "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d";
inline constexpr char SInvalidPageBuffer[] = "Invalid page buffer. Buffer is Nil";
inline constexpr char SInvalidPageModification[] = "Invalid page modification";
inline constexpr char SPageReleasedTooEarly[] = "Used page was released too early";
inline constexpr char SCannotFindIndexField[] = "Cannot find index field '%s'";
// The nil check of the index and B-tree code.
inline constexpr char SPointerIsNil[] = "Pointer is nil";
inline constexpr char SInvalidIndexKeyPath[] = "Invalid index key path";
inline constexpr char SInvalidGetRecordModeCurrent[] =
    "Invalid get record mode for index: grmCurrent";
inline constexpr char SBufferSizeExceeded[] = "Buffer size exceeded";
// Page manager; `SIndexInvalidPageNumber` is the B-tree's.
inline constexpr char SInvalidPageNumber[] = "Invalid page number";
inline constexpr char SIndexInvalidPosition[] = "Index error: invalid position";
inline constexpr char SIndexInvalidPageNumber[] = "Index error: invalid page number";
inline constexpr char SCannotRetreiveFromEmptyIndex[] = "Cannot retreive record from empty index";
inline constexpr char SRecNoGreaterThanRecordCount[] = "Cannot set RecNo greater than RecordCount";
inline constexpr char SIndexInvalidParams[] = "Index error: invalid params";
inline constexpr char SInvalidPointer[] = "Invalid pointer";
inline constexpr char SMemoryLeakFound[] = "Memory Leak Found. Lost %d byte(s)";
inline constexpr char SMemoryLimitExceeded[] = "Memory limit exceeded (Limit = %d bytes)";
inline constexpr char SUnsupportedDataType[] = "Unsuported data type '%s'";
inline constexpr char SSequenceOverflow[] = "Sequence '%s' overflow";
inline constexpr char SSequenceNotFound[] = "Sequence #%d not found";
inline constexpr char SNoSequenceLastValue[] =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr char SReallocMemError[] = "ReallocMem error: %s";
inline constexpr char SGetMemError[] = "GetMem error: %s";
inline constexpr char SValueIsNull[] = "Value is Null";
inline constexpr char SFieldNotFound[] = "Field '%s' not found";
inline constexpr char SNotImplemented[] = "Not implemented yet";
inline constexpr char SIncompatibleDataTypes[] =
    "Cannot compare Incompatible DataTypes: '%s' and '%s'";
inline constexpr char SUnknownReturnCode[] = "Unknown return code: %d";
inline constexpr char SUnknownDataType[] = "Unknown DataType: '%s'";
inline constexpr char SCannotCast[] = "Cannot cast from '%s' to '%s'";
inline constexpr char SCannotCopyData[] = "Cannot copy data into new memory";
inline constexpr char SUnsupportedVariantType[] = "Unsupported Variant Type %s";
inline constexpr char SCannotInvertNonNumeric[] = "Cannot invert value with not numeric type '%s'";
inline constexpr char SNotNumericArgument[] = "Not numeric argument in numeric operator '%s'";
inline constexpr char SDivisionError[] = "Division error: %s";
inline constexpr char SAmPmExpected[] = "AM/PM word expected, but '%s' found";
inline constexpr char SMemoryOverrun[] = "Memory overrun detected";
inline constexpr char SFreeAndNillMemError[] = "FreeAndNillMem error: %s";
inline constexpr char SCannotAllocateZero[] = "Cannot alocate 0 bytes";
inline constexpr char SUnknownConstraintType[] = "Unknown Constraint Type: '%d'";
inline constexpr char SMethodNotOverridden[] = "The method '%s' not overrided in class '%s'";
inline constexpr char SUnknownGetMemMethod[] = "Unknown GetMem method type: %d";
inline constexpr char SStringWithoutTerminator[] = "String value without terminator, DataSize = %d";
inline constexpr char SIndexKeyTooLong[] = "Index key is too long. KeyLength = %d, maximum = %d";
inline constexpr char SCannotLoadIndexPagesInUse[] =
    "Cannot load index pages: page objects are in use";
inline constexpr char SInvalidPageSize[] = "Invalid page size = %d. Should be %d";
inline constexpr char SInvalidIndexPageMap[] =
    "Invalid index page map. Capacity = %d, Bits = %d, Allocated = %d";
inline constexpr char SInvalidRecordSize[] = "Invalid record size = %d";
inline constexpr char SStreamTooSmall[] = "Stream size = %d too small. Should be at least = %d";
inline constexpr char SCompressBufferFailed[] =
    "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
inline constexpr char SDecompressBufferFailed[] =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
inline constexpr char SDecompressSizeMismatch[] =
    "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
inline constexpr char SDecompressChecksumMismatch[] =
    "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
inline constexpr char SCannotReadSize[] = "Cannot read from stream. ReadSize = %d";
inline constexpr char SInvalidStreamSize[] = "Invalid stream size = %d. Should be = %d";
inline constexpr char SErrorWritingToStream[] = "Error writing to stream";
inline constexpr char SInvalidExtensionSize[] =
    "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
inline constexpr char SInvalidCompressedStreamParams[] =
    "Invalid compressed stream parameters. BlockSize = %d, BlockCount = %d, Size = %d";
inline constexpr char SNoFieldsSpecified[] = "Error creating table - no fields were specified";
inline constexpr char SBlobBlockSizeZero[] = "BLOB block size should be > 0 for field %s";
inline constexpr char SCannotDeleteOpenTable[] =
    "Cannot delete table '%s'. Table is open by another dataset";
inline constexpr char SCannotRenameOpenTable[] =
    "Cannot rename table '%s'. Table is open by another dataset";
inline constexpr char SCannotLoadOpenTable[] =
    "Cannot load table '%s'. Table is open by another dataset";
inline constexpr char SCannotSaveOpenTable[] =
    "Cannot save table '%s'. Table is open by another dataset";
inline constexpr char SCannotRenameFieldExists[] =
    "Cannot rename field '%s'. Field '%s' already exists";
inline constexpr char SFieldNoNotFound[] = "Field #%d not found";
inline constexpr char SCannotFindIndexByID[] = "Cannot find index by ID = %d";
inline constexpr char SCannotDeleteIndexNotFound[] = "Cannot delete index '%s'. Index not found";
inline constexpr char SCannotCreateIndexExists[] = "Cannot create index '%s'. Index already exists";
// An operation whose machinery the engine does not have yet; names the operation.
inline constexpr char SNotImplementedOperation[] = "Not implemented yet: %s";
inline constexpr char SAutoincValueDoesNotFit[] = "Auto-increment value %d does not fit field '%s'";
inline constexpr char SDatabaseNotFound[] = "Database not found, database name = %s";
inline constexpr char SErrorCreatingTableHandle[] = "Error creating table handle";
inline constexpr char SInvalidSessionName[] = "Invalid session name '%s'";
inline constexpr char SEngineNotInitialized[] = "Database Engine is not initialized";
inline constexpr char SCannotRetreiveRecord[] = "Cannot retreive record";
inline constexpr char SCannotFindIndexName[] = "Cannot find index %s";
inline constexpr char SDataSetNotOpened[] = "Dataset is not opened";
inline constexpr char SDataSetNotEditing[] = "Dataset is not in insert or edit mode";
inline constexpr char SDataSetReadOnly[] = "Dataset is in read only mode";
inline constexpr char SInvalidIndexName[] = "Invalid index name '%s'";

// Lexer of command and filter texts.
inline constexpr char SMissingRightParenthesis[] = "Missing symbol ')' at line %d, column %d";
inline constexpr char SUnexpectedRightParenthesis[] =
    "Unexpected symbol ')' found at line %d, column %d";
inline constexpr char SUnterminatedString[] = "Unterminated string at line %d, column %d";
inline constexpr char SInvalidNumericSymbol[] = "Invalid numeric symbol '%s' at line %d, column %d";
// Expression parser.
inline constexpr char SBlankSQLCommand[] = "Blank SQL command";
inline constexpr char SBooleanExpressionExpected[] =
    "Boolean expression expected, but '%s' found at line %d, column %d";
inline constexpr char STokenExpected[] =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr char SArgumentExpected[] =
    "Argument expected for function '%s' at line %d, column %d";
inline constexpr char SStringArgumentExpected[] =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
inline constexpr char SDateFormatExpected[] =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
inline constexpr char SCannotConvertExpression[] =
    "Cannot convert an expression to specified type: '%s'";
inline constexpr char SFieldNamesKeyValuesCount[] =
    "Count of FieldNames (%d) not equal counts of KeyValues (%d)";
// An expression deeper or costlier to parse than the parser's explicit bounds (nesting levels,
// height of the tree, parsing steps), so that no text can exhaust the stack or run unbounded.
inline constexpr char SExpressionTooDeep[] =
    "Expression nested too deeply (more than %d levels) at line %d, column %d";
inline constexpr char SExpressionTooComplex[] =
    "Expression too complex to parse at line %d, column %d";
// Expression evaluation.
inline constexpr char SUnknownOperator[] = "Unknown operator: '%s'";
inline constexpr char SNotStringArgument[] = "Not string argument in function '%s'";
inline constexpr char SCannotDetermineExpressionType[] = "Cannot determine expression type";
inline constexpr char SDatasetAndAONotAssigned[] = "Dataset and AO not assigned";
inline constexpr char SInvalidIndexForSearch[] = "Invalid index for search";
inline constexpr char SInvalidIndexNoIndexOf[] = "Invalid index No (IndexOf)";
inline constexpr char SInvalidValueSize[] =
    "Invalid value size for data type '%s', DataSize = %d. Should be %d";
inline constexpr char SInvalidPageGrowStep[] = "Invalid page grow step = %d. Should be at most %d";
inline constexpr char SPrimaryKeyViolated[] =
    "Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr char SUniqueViolated[] = "Constraint unique '%s' violated. Duplicate found.";
inline constexpr char SNotNullViolated[] =
    "Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr char SCheckMinViolated[] =
    "Constraint '%s' violated. Value in field '%s' cannot be lower then '%s'";
inline constexpr char SCheckMaxViolated[] =
    "Constraint '%s' violated. Value in field '%s' cannot be greater then '%s'";
inline constexpr char SConstraintIndexNotFound[] = "Index '%s' not found";

inline constexpr char SInvalidSignature[] = "Invalid signature = %s. Should be %s";
inline constexpr char SInvalidVersionNumber[] = "Invalid version number = %f. Should be <= %f";
inline constexpr char SStreamBlockSizeTooLarge[] =
    "Stream block size = %d is too large. Maximum = %d";
inline constexpr char SStreamCountTooLarge[] =
    "Invalid %s count = %d in stream. Only %d bytes remain";
inline constexpr char SCannotAddLoadedRecord[] = "Cannot add record #%d read from the stream";
inline constexpr char SInvalidRecordCountLimit[] = "Invalid record count = %d. Limit is %d";
inline constexpr char STemporaryTableNoStream[] =
    "Table '%s' of the temporary database cannot be saved to or loaded from a stream";
inline constexpr char SDataSetNotInEditMode[] = "Dataset not in edit or insert mode";
inline constexpr char SBlobStreamClosed[] =
    "BLOB stream closed: the record was posted, cancelled or closed. FieldName = %s";
inline constexpr char SBlobRecordDeleted[] =
    "Cannot open BLOB. Record was deleted by other process. FieldName = %s";
inline constexpr char SBlobNotHeldByRecord[] =
    "BLOB is not held by the record. FieldNo = %d, FieldName = %s";
}  // namespace nimbra
