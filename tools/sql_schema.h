// The definition of a table written back as SQL: the CREATE TABLE
// statement that makes its fields and primary key, and one CREATE INDEX
// statement per secondary index.
#pragma once

#include <string>
#include <vector>

namespace tessel {
class TDataDirectory;
}

namespace tessel::tool {

// The statements, each ended by ";" and a line break.
std::string TableSchema(TDataDirectory& database, const std::string& table);

// One line per index of the table: its name ("PRIMARY" for the primary
// index), then its fields and attributes.
std::vector<std::string> TableIndexes(TDataDirectory& database, const std::string& table);

// The table names of the database, sorted ignoring case.
std::vector<std::string> TableNames(TDataDirectory& database);

}  // namespace tessel::tool
