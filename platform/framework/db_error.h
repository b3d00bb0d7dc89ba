// The framework's database error: what the dataset model and the dataset
// components raise for misuse (a closed dataset asked for a record, a field
// that does not exist, a write outside edit mode). Engine failures keep
// their own exception class.
#pragma once

#include <string>

#include "platform/framework/exception.h"

namespace tessel {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// `format` with each "%s" (or "%d") replaced by the next argument in turn.
std::string FormatMessage(const std::string& format, const std::string& a = {},
                          const std::string& b = {});

[[noreturn]] void DatabaseError(const std::string& message);
[[noreturn]] void DatabaseErrorFmt(const std::string& format, const std::string& a,
                                   const std::string& b = {});

// Messages of the dataset model.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditingDataSet = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SNotBrowsing = "Dataset not in browse mode";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SInvalidFieldValue = "'%s' is not a valid value for field '%s'";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SCircularDataLinkFw = "Circular datalinks are not allowed";
inline constexpr const char* SBookmarkNotFound = "Record not found";

}  // namespace tessel
