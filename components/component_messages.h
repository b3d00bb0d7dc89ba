// Message texts of the dataset components. Every one is raised as the
// framework's EDatabaseError; "%s" is the name concerned.
#pragma once

namespace tessel {

inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SDatabaseClosed =
    "Cannot perform this operation on a closed database.";
inline constexpr const char* SDatabaseHandleSet = "Database handle owned by a different session";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive =
    "Cannot perform this operation on the active auto-session.";
inline constexpr const char* SAutoSessionExclusive =
    "The active auto-session can be the only active session.";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists.";
inline constexpr const char* SBeginTransError = "Database %s already has an active transaction.";
inline constexpr const char* SEndTransError = "Database %s has no active transaction.";

inline constexpr const char* SHandleError = "Error creating table handle.";
inline constexpr const char* SNotEditing = "Table is not in edit or insert mode.";
inline constexpr const char* STableMismatch = "Source and destination tables are incompatible.";
inline constexpr const char* SFieldReadOnly = "Field %s cannot be modified.";
inline constexpr const char* SNotIndexField = "Field %s is not in the current index.";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";
inline constexpr const char* SFieldIndexError = "Field index out of range.";
inline constexpr const char* SNoFieldIndexes = "No fields defined for the current index.";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field %s.";
inline constexpr const char* SNoTableName = "Missing table name.";

// The engine version the components report.
inline constexpr const char* TESSEL_ENGINE_VERSION = "3.30";

}  // namespace tessel
