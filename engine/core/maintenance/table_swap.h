// The steps every rewrite of a table shares (restructure, optimize): a new
// table is built under a temporary name next to the old one and, once it
// is complete, takes the old one's name; the old files are kept under the
// backup extensions ".DBK", ".IBK" and ".BBK" or deleted.
#pragma once

#include <string>

namespace tessel {

class TDataCursor;
class TDataDirectory;
struct TTableDefinition;
struct TTextIndexDescription;

// Creates an empty table from `definition` under a free temporary name of
// `database` and returns that name (without extension). Raises the
// creation's error with the database and the temporary name.
std::string CreateTemporaryTable(TDataDirectory& database, bool inMemory,
                                 const TTableDefinition& definition);

// Replaces the closed table `name` by the closed table `tempName`: the old
// files move to the backup extensions when `backup` is set (an in-memory
// table keeps no backup) and are deleted otherwise; then the new table is
// renamed. When the old table cannot be moved away, the new one is deleted
// and the error raised; the old table is then untouched.
void ReplaceTable(TDataDirectory& database, bool inMemory, const std::string& name,
                  const std::string& tempName, bool backup);

// Sets the full-text parameters of `text` (stop words, space and include
// characters) to those of the table `cursor` has open.
void TakeTextParams(TDataCursor& cursor, TTextIndexDescription& text);

// Deletes a temporary table on the way out of a failure without raising.
void DeleteQuietly(TDataDirectory& database, bool inMemory, const std::string& name);

// Closes a cursor on the way out of a failure without raising again.
void CloseQuietly(TDataCursor& cursor);

// `name` without a trailing ".DAT" (case ignored).
std::string StripDataExtension(const std::string& name);

}  // namespace tessel
