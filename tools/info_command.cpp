/*
 * Prints the header, fields and indexes of one table, as aligned text or as one JSON object.
 * Describe gets a TRemoteTableDescription from the server or from the locally opened table, so
 * both writers work on the same structure whichever way it came. RunInfo then turns the time of
 * last change into text, lets WriteJson or WriteText fill a string stream and copies that to
 * standard output at the end. The description holds key fields as numbers, which FieldNames
 * resolves for both writers.
 */
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/remote/table_protocol.h"
#include "engine/core/table/data_table.h"
#include "engine/support/language.h"
#include "engine/support/value_text.h"
#include "tools/json_writer.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// An ID without a known language gives an empty name: WriteJson prints it as an empty string,
// WriteText as "?".
std::string LanguageName(uint16_t language) {
  const int index = GetIndexFromLanguageID(language);
  return index < 0 ? std::string() : GetLanguageNameFromIndex(index);
}

// The names of key fields, by number (the number itself for a field the
// table does not have).
std::vector<std::string> FieldNames(const TRemoteTableDescription& d,
                                    const std::vector<uint16_t>& numbers) {
  // One entry per number, in the order given: {2, 9} in a table without field 9 gives the name of
  // field 2 and "9".
  std::vector<std::string> names;
  for (uint16_t number : numbers) {
    const TFieldDefinition* field = d.FieldByNumber(number);
    names.push_back(field != nullptr ? field->FieldName.Str() : std::to_string(number));
  }
  return names;
}

// A time of last change that is no timestamp is a damaged header.
std::string LastUpdatedText(const TRemoteTableDescription& d, const std::string& database,
                            const std::string& table) {
  // The conversion doubles as the check: a value it cannot turn into text raises Exception,
  // reported as a corrupt header. Control has to leave through RaiseTableError, since no text is
  // returned after it.
  try {
    return AnsiDateTimeToStr(true, d.LastUpdated);
  } catch (const Exception&) {
    RaiseTableError(TESSEL_HEADERCORRUPT, database, table);
  }
}

// The member "textIndex": the text-indexed fields, the stop words and the
// space and include characters (as character codes).
void WriteTextIndex(const TRemoteTableDescription& d, TJsonWriter& json) {
  // Writes a set as an ascending array of codes: one that holds tab and space gives 9 and 32.
  auto codes = [&](const TCharSet& set) {
    json.BeginArray();
    // An int, because a uint8_t counter would wrap from 255 to 0 and the loop would not end.
    for (int c = 0; c <= 255; ++c) {
      if (set.Contains(static_cast<uint8_t>(c))) json.Number(c);
    }
    json.EndArray();
  };
  // Key names the value that comes next, so each Key is followed at once by its object or array,
  // and each Begin needs its End in reverse order.
  json.Key("textIndex");
  json.BeginObject();
  json.Key("fields");
  json.BeginArray();
  for (const std::string& name : FieldNames(d, d.TextFields)) json.String(name);
  json.EndArray();
  json.Key("stopWords");
  json.BeginArray();
  for (const std::string& word : d.StopWords) json.String(word);
  json.EndArray();
  json.Key("spaceChars");
  codes(d.SpaceChars);
  json.Key("includeChars");
  codes(d.IncludeChars);
  json.EndObject();
}

void WriteJson(const TRemoteTableDescription& d, const std::string& lastUpdated,
               std::ostream& out) {
  const TDataHeader& header = d.Header;
  TJsonWriter json(out);
  json.BeginObject();
  json.Member("version", d.VersionText);
  json.Member("recordSize", header.RecordSize);
  json.Member("fieldCount", header.FieldCount);
  json.Member("blobFieldCount", header.BlobFieldCount);
  json.Member("blobBlockSize", d.BlobBlockSize);
  json.Member("physicalRecords", d.PhysicalRecords);
  json.Member("firstFreeRecord", header.FirstFreeRecord);
  json.Member("lastRecordID", header.LastRecordID);
  json.Member("lastUpdated", lastUpdated);
  // Flags in the header and the definitions are compared with 0 to come out as true or false
  // rather than as numbers.
  json.MemberBool("encrypted", header.Encrypted != 0);
  json.Member("languageID", header.LanguageID);
  json.Member("language", LanguageName(header.LanguageID));
  json.Member("sortID", header.SortID);
  json.Member("description", header.Description.Str());
  json.Member("userMajorVersion", header.UserMajorVersion);
  json.Member("userMinorVersion", header.UserMinorVersion);
  json.Member("changeStamp", header.ChangeStamp);
  json.Key("fields");
  json.BeginArray();
  for (const TFieldDefinition& field : d.Fields) {
    json.BeginObject();
    json.Member("number", field.FieldNumber);
    json.Member("name", field.FieldName.Str());
    json.Member("description", field.Description.Str());
    json.Member("type", field.DataType);
    json.Member("typeName", GetDataTypeName(field.DataType, field.SubType));
    json.Member("subType", field.SubType);
    json.Member("size", field.Size);
    json.Member("decimals", field.Decimals);
    json.Member("physicalSize", field.PhysicalSize);
    json.Member("offset", field.Offset);
    json.MemberBool("required", field.Required != 0);
    json.Member("charCase", field.CharCase);
    json.Member("min", field.MinValue.Str());
    json.Member("max", field.MaxValue.Str());
    json.Member("default", field.DefaultValue.Str());
    json.EndObject();
  }
  json.EndArray();
  json.Key("indexes");
  json.BeginArray();
  for (const TRemoteTableDescription::TIndex& index : d.Indexes) {
    const TIndexDefinition& definition = index.Definition;
    json.BeginObject();
    // Unlike WriteText, which shows "(primary)" for the primary slot, this gives the stored name
    // as it is.
    json.Member("name", definition.IndexName.Str());
    json.Key("fields");
    json.BeginArray();
    for (const std::string& name : FieldNames(d, index.KeyFields)) json.String(name);
    json.EndArray();
    json.MemberBool("descending", definition.Descending != 0);
    json.MemberBool("caseInsensitive", definition.CaseInsensitive != 0);
    json.MemberBool("unique", index.Unique);
    json.Member("compression", definition.Compression);
    json.Member("keySize", definition.KeySize);
    json.Member("rootPage", definition.RootPage);
    json.EndObject();
  }
  json.EndArray();
  // Has to stay before EndObject, as it adds a member to the outer object. Without an index file
  // the member is absent rather than empty.
  if (d.HasIndexFile) WriteTextIndex(d, json);
  json.EndObject();
}

// Labels are padded to 17 columns, so a new one needs the same width to line up. Stop words and
// text index characters appear only in the JSON form.
void WriteText(const TRemoteTableDescription& d, const std::string& table,
               const std::string& lastUpdated, std::ostream& out) {
  const TDataHeader& header = d.Header;
  const std::string language = LanguageName(header.LanguageID);
  out << "Table            " << table << "\n"
      << "Version          " << d.VersionText << "\n"
      << "Description      " << header.Description.Str() << "\n"
      << "Records          " << d.PhysicalRecords << " physical, first free "
      << header.FirstFreeRecord << "\n"
      << "Record size      " << header.RecordSize << " bytes\n"
      << "Last record ID   " << header.LastRecordID << "\n"
      << "Last updated     " << lastUpdated << "\n"
      << "Change stamp     " << header.ChangeStamp << "\n"
      << "Encrypted        " << (header.Encrypted ? "yes" : "no") << "\n"
      << "Language         " << (language.empty() ? "?" : language) << " (" << header.LanguageID
      << "), sort " << header.SortID << "\n"
      << "User version     " << header.UserMajorVersion << "." << header.UserMinorVersion << "\n"
      << "Blob fields      " << header.BlobFieldCount << ", block size " << d.BlobBlockSize
      << "\n"
      << "Fields           " << header.FieldCount << "\n";
  for (const TFieldDefinition& field : d.Fields) {
    out << "  " << field.FieldNumber << ". " << field.FieldName.Str() << "  "
        << GetDataTypeName(field.DataType, field.SubType);
    // The cast prints a number even if the member is a byte-wide type, which a stream would show
    // as a character. A size of 20 gives "(20)"; 0 gives nothing.
    if (field.Size != 0) out << "(" << static_cast<int>(field.Size) << ")";
    // Shown for BCD alone, while the JSON form gives decimals for each field.
    if (field.DataType == dtBCD) out << " scale " << static_cast<int>(field.Decimals);
    out << "  offset " << field.Offset << ", " << static_cast<int>(field.PhysicalSize)
        << " bytes";
    if (field.Required) out << ", required";
    if (field.CharCase == fcUpperCase) out << ", upper case";
    if (field.CharCase == fcLowerCase) out << ", lower case";
    if (!field.MinValue.Empty()) out << ", min " << field.MinValue.Str();
    if (!field.MaxValue.Empty()) out << ", max " << field.MaxValue.Str();
    if (!field.DefaultValue.Empty()) out << ", default " << field.DefaultValue.Str();
    if (!field.Description.Empty()) out << "  -- " << field.Description.Str();
    out << "\n";
  }
  out << "Indexes          " << d.Indexes.size() << "\n";
  for (const TRemoteTableDescription::TIndex& index : d.Indexes) {
    const TIndexDefinition& definition = index.Definition;
    out << "  " << (index.Slot == PRIMARY_INDEX_SLOT ? "(primary)" : definition.IndexName.Str())
        << "  ";
    const std::vector<std::string> names = FieldNames(d, index.KeyFields);
    // The comma goes before each name but the first: "A, B".
    for (size_t i = 0; i < names.size(); ++i) out << (i > 0 ? ", " : "") << names[i];
    if (index.Unique) out << ", unique";
    if (definition.Descending) out << ", descending";
    if (definition.CaseInsensitive) out << ", case-insensitive";
    out << ", key " << definition.KeySize << " bytes\n";
  }
}

// The description of DIR TABLE: read from the table opened shared and
// read-only, or, for a remote session, by the server.
TRemoteTableDescription Describe(const std::string& directory, const std::string& table,
                                 const TToolStreams& streams, std::string& database) {
  if (GetCurrentDataSession().IsRemote()) {
    // open is declared before the cursor and so destroyed after it; the cursor works on its
    // database.
    const TOpenDatabase open(directory);
    // Handed back for LastUpdatedText, which names the database in its error.
    database = open.Database().Name();
    TDataCursor cursor(open.Database());
    return TRemoteTableOperations::DescribeTable(*cursor.RemoteCursor(),
                                                 TableOperand(table, directory));
  }
  TOpenTable open(directory, table);
  // The warning goes to standard error, so the output of --json stays one JSON object.
  WarnWhenIndexMissing(open.Table(), streams.err);
  database = open.Table().DatabaseName();
  // The description is returned by value and outlives open, which is destroyed on return.
  return TRemoteTableDescription::Describe(open.Table());
}

// tessel info [--json] DIR TABLE: a table's header and field definitions.
int RunInfo(const TCommandLine& line, const TToolStreams& streams) {
  std::string database;
  const std::string& table = line.Operands()[1];
  // Fills database as well, so it has to run before LastUpdatedText.
  const TRemoteTableDescription d = Describe(line.Operands()[0], table, streams, database);
  const std::string lastUpdated = LastUpdatedText(d, database, table);
  // Built in full before anything is printed, so a failure leaves no
  // partial output.
  std::ostringstream text;
  if (line.Has("--json")) {
    WriteJson(d, lastUpdated, text);
  } else {
    WriteText(d, table, lastUpdated, text);
  }
  streams.out << text.str();
  return 0;
}

}  // namespace

// With both operand limits at 2, RunInfo can read operands 0 and 1 without a check of its own,
// except after a help request, for which the count is not checked.
const TToolCommand& InfoCommand() {
  static const TToolCommand command{
      {"info", "DIR TABLE", "show a table's header, field definitions and indexes", "",
       {{"--json", "", "the same as one JSON object"}}, 2, 2},
      RunInfo};
  return command;
}

}  // namespace tessel::tool
