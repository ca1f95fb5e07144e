// Message texts of the dataset framework. Patterns take their arguments through `Format`.
#pragma once

namespace data {

// Raised by CheckActive, and so by each operation that begins with CheckBrowseMode. For a dataset
// named Orders the user reads "Orders: " and then this text.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SNotBrowsing = "Dataset not in browse mode";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
// Resync raises this in exact mode only; in its other mode it settles for a neighbouring record or
// an empty ring.
inline constexpr const char* SRecordNotFound = "Record not found";
// GotoBookmark also uses this for a bookmark of the wrong byte size, before the store is asked.
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
// Takes the number asked for, then the record count; the lower bound is part of the text.
inline constexpr const char* SRecNoOutOfRange = "Record number %d out of range 1 to %d";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// The arguments are the value, the field name, the lowest and then the highest value: the value
// comes before the field.
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldValueError = "'%s' is not a valid %s value for field '%s'";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldSizeMismatch =
    "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SInvalidFieldSize = "Invalid field size %d for field '%s'";
// BindFields raises this when a lookup field lacks its dataset, its key fields, the lookup key
// fields or the result field.
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SDataSourceChange = "DataSource cannot be changed";
// Reads the same as SFieldNotFound, so the message alone does not tell which of the two was
// raised.
inline constexpr const char* SFieldDefNotFound = "Field '%s' not found";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
// The number of names comes first, then the number of values. An empty name list is reported with
// this text too, with 0 as the first number.
inline constexpr const char* SLocateValueCount =
    "Count of field names (%d) does not match the count of key values (%d)";
inline constexpr const char* SBlobNotSupported = "Field '%s' does not support BLOB streams";
inline constexpr const char* SNotBlobField = "Field '%s' is not a BLOB field";
// Takes the actual length, the field name and then the limit.
inline constexpr const char* SValueTooLong =
    "A value of %d bytes is too long for field '%s' (at most %d)";

}  // namespace data
