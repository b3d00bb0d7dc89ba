/*
 * Reports what a table's header, field definitions and indexes hold, either as aligned text or as
 * one JSON object. RunInfo opens the table, warns on the message stream if the index file is
 * missing, then has WriteJson or WriteText fill a string buffer that is printed once complete.
 * Both writers take the index slots, key field names, language name and time of last change from
 * the same helpers, so the two forms agree on them. The text index settings appear in the JSON
 * form only; reading them takes a lock, which is why that path needs a table that is not const.
 */
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/text/text_index.h"
#include "engine/support/language.h"
#include "engine/support/value_text.h"
#include "tools/json_writer.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// An ID the engine has no language for gives an empty string, not an error. WriteJson writes it as
// it is, while WriteText shows "?" beside the numeric ID.
std::string LanguageName(uint16_t language) {
  const int index = GetIndexFromLanguageID(language);
  return index < 0 ? std::string() : GetLanguageNameFromIndex(index);
}

// The slots of the table's indexes: the primary one (when there is one),
// then the secondary ones.
std::vector<int> IndexSlots(const TDataTable& table) {
  std::vector<int> slots;
  const TIndexFile& index = table.IndexFile();
  // Without an open index file the list stays empty, and both writers then report no indexes.
  if (!index.IsOpen()) return slots;
  if (index.HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_SLOT);
  // Secondary slots are numbered from 1 up to and including the count. With a primary index and a
  // count of 2 the result is PRIMARY_INDEX_SLOT, 1, 2.
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(slot);
  return slots;
}

// An index key stores field numbers, so each one is looked up by number, not by position. A number
// that no field has is shown as its digits: a key on fields 3 and 9, where 9 is unknown, gives the
// name of field 3 and then "9". The result thus keeps the length and order of the key.
std::vector<std::string> IndexFieldNames(const TDataTable& table, int slot) {
  std::vector<std::string> names;
  for (uint16_t number : table.IndexFile().GetKeyFields(slot)) {
    TFieldDefinition field{};
    names.push_back(table.GetFieldDefinitionByNumber(number, field) ? field.FieldName.Str()
                                                                     : std::to_string(number));
  }
  return names;
}

// A time of last change that is no timestamp is a damaged header.
std::string LastUpdatedText(const TDataTable& table) {
  try {
    return AnsiDateTimeToStr(true, table.GetLastUpdated());
  } catch (const Exception&) {
    // This call has to throw, as no return follows it. The error ends the whole command, and since
    // RunInfo buffers its output, nothing of the report is printed.
    RaiseTableError(TESSEL_HEADERCORRUPT, table.DatabaseName(), table.Name());
  }
}

// The member "textIndex": the text-indexed fields, the stop words and the
// space and include characters (as character codes), read under the
// table's read lock.
void WriteTextIndex(TDataTable& table, TJsonWriter& json) {
  TTextIndexParams params;
  params.SetLanguage(table.GetLanguageID(), table.GetSortID());
  {
    // The lock is taken before the guard below exists, so a failed lock is not followed by an
    // unlock. The inner block ends the lock as soon as the parameters are read, before any JSON is
    // written.
    table.ReadLockTable();
    struct TUnlock {
      TDataTable& table;
      ~TUnlock() {
        // A destructor that lets an exception out ends the program, so a failed unlock has to be
        // swallowed here.
        try {
          table.ReadUnlockTable();
        } catch (...) {
          // The read's own error, if any, is the one to report.
        }
      }
    } unlock{table};
    TIndexFileTextParams(table.IndexFile(), nullptr, {}, table.Name()).ReadTextIndexParams(params);
  }
  auto codes = [&](const TCharSet& set) {
    json.BeginArray();
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end. A set of tab and space is written as [9,32].
    for (int c = 0; c <= 255; ++c) {
      if (set.Contains(static_cast<uint8_t>(c))) json.Number(c);
    }
    json.EndArray();
  };
  json.Key("textIndex");
  json.BeginObject();
  json.Key("fields");
  json.BeginArray();
  // The text-indexed fields are the key fields of a system slot, so the lookup used for ordinary
  // indexes serves here too.
  for (const std::string& name : IndexFieldNames(table, SYS_TEXT_INDEX_SLOT)) json.String(name);
  json.EndArray();
  json.Key("stopWords");
  json.BeginArray();
  for (const std::string& word : params.StopWords().Items()) json.String(word);
  json.EndArray();
  json.Key("spaceChars");
  codes(params.SpaceChars);
  json.Key("includeChars");
  codes(params.IncludeChars);
  json.EndObject();
}

// Each Key must be followed by exactly one value, object or array, and each Begin by its End,
// since the writer checks neither. Renaming or dropping a member changes what programs reading
// this output find.
void WriteJson(TDataTable& table, std::ostream& out) {
  TDataHeader header;
  table.GetDataHeader(header);
  TJsonWriter json(out);
  json.BeginObject();
  json.Member("version", table.GetVersionNum());
  json.Member("recordSize", header.RecordSize);
  json.Member("fieldCount", header.FieldCount);
  json.Member("blobFieldCount", header.BlobFieldCount);
  json.Member("blobBlockSize", table.GetBlobBlockSize());
  json.Member("physicalRecords", table.GetPhysicalRecordsUsed());
  json.Member("firstFreeRecord", header.FirstFreeRecord);
  json.Member("lastRecordID", header.LastRecordID);
  json.Member("lastUpdated", LastUpdatedText(table));
  // Flags go through MemberBool. Given to Member, a bool would convert to int64_t and come out as
  // 1 or 0 instead of true or false.
  json.MemberBool("encrypted", header.Encrypted != 0);
  json.Member("languageID", header.LanguageID);
  json.Member("language", LanguageName(header.LanguageID));
  json.Member("sortID", header.SortID);
  json.Member("description", table.GetDescription());
  json.Member("userMajorVersion", header.UserMajorVersion);
  json.Member("userMinorVersion", header.UserMinorVersion);
  json.Member("changeStamp", header.ChangeStamp);
  json.Key("fields");
  json.BeginArray();
  // Positions run from 1 to FieldCount inclusive and set the order of the output. The number
  // written for a field is its own FieldNumber, which is what index keys refer to.
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
    // A fresh, zeroed definition for each field keeps values of the previous one from showing
    // through.
    TFieldDefinition field{};
    table.GetFieldDefinitionByPos(position, field);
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
  for (int slot : IndexSlots(table)) {
    const TIndexDefinition definition = table.IndexFile().GetIndexDefinition(slot);
    json.BeginObject();
    // The stored name is written for the primary index as well, where WriteText prints "(primary)"
    // in its place.
    json.Member("name", definition.IndexName.Str());
    json.Key("fields");
    json.BeginArray();
    for (const std::string& name : IndexFieldNames(table, slot)) json.String(name);
    json.EndArray();
    json.MemberBool("descending", definition.Descending != 0);
    json.MemberBool("caseInsensitive", definition.CaseInsensitive != 0);
    // Uniqueness is asked of the index file by slot, while the other properties come from the
    // definition.
    json.MemberBool("unique", table.IndexFile().GetKeyUnique(slot));
    json.Member("compression", definition.Compression);
    json.Member("keySize", definition.KeySize);
    json.Member("rootPage", definition.RootPage);
    json.EndObject();
  }
  json.EndArray();
  // With no open index file the member "textIndex" is left out altogether, whereas "indexes" is
  // still there as an empty array.
  if (table.IndexFile().IsOpen()) WriteTextIndex(table, json);
  json.EndObject();
}

// Labels are padded to 17 characters so that the values line up; a new label must keep to that
// width. Unlike the JSON form, this one leaves out field and index properties that are not set.
void WriteText(const TDataTable& table, std::ostream& out) {
  TDataHeader header;
  table.GetDataHeader(header);
  const std::string language = LanguageName(header.LanguageID);
  out << "Table            " << table.Name() << "\n"
      << "Version          " << table.GetVersionNum() << "\n"
      << "Description      " << table.GetDescription() << "\n"
      << "Records          " << table.GetPhysicalRecordsUsed() << " physical, first free "
      << header.FirstFreeRecord << "\n"
      << "Record size      " << header.RecordSize << " bytes\n"
      << "Last record ID   " << header.LastRecordID << "\n"
      << "Last updated     " << LastUpdatedText(table) << "\n"
      << "Change stamp     " << header.ChangeStamp << "\n"
      << "Encrypted        " << (header.Encrypted ? "yes" : "no") << "\n"
      << "Language         " << (language.empty() ? "?" : language) << " (" << header.LanguageID
      << "), sort " << header.SortID << "\n"
      << "User version     " << header.UserMajorVersion << "." << header.UserMinorVersion << "\n"
      << "Blob fields      " << header.BlobFieldCount << ", block size "
      << table.GetBlobBlockSize() << "\n"
      << "Fields           " << header.FieldCount << "\n";
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
    TFieldDefinition field{};
    table.GetFieldDefinitionByPos(position, field);
    out << "  " << field.FieldNumber << ". " << field.FieldName.Str() << "  "
        << GetDataTypeName(field.DataType, field.SubType);
    // The casts make these values print as numbers even where their type is a one-byte integer,
    // which a stream would write as a character. A size of 0 is not shown.
    if (field.Size != 0) out << "(" << static_cast<int>(field.Size) << ")";
    if (field.DataType == dtBCD) out << " scale " << static_cast<int>(field.Decimals);
    out << "  offset " << field.Offset << ", " << static_cast<int>(field.PhysicalSize)
        << " bytes";
    // From here on only what is set adds text: a required field with a minimum of 5 and nothing
    // else ends in ", required, min 5".
    if (field.Required) out << ", required";
    if (field.CharCase == fcUpperCase) out << ", upper case";
    if (field.CharCase == fcLowerCase) out << ", lower case";
    if (!field.MinValue.Empty()) out << ", min " << field.MinValue.Str();
    if (!field.MaxValue.Empty()) out << ", max " << field.MaxValue.Str();
    if (!field.DefaultValue.Empty()) out << ", default " << field.DefaultValue.Str();
    if (!field.Description.Empty()) out << "  -- " << field.Description.Str();
    out << "\n";
  }
  // The slots are collected first because their count is printed ahead of the list.
  const std::vector<int> slots = IndexSlots(table);
  out << "Indexes          " << slots.size() << "\n";
  for (int slot : slots) {
    const TIndexDefinition definition = table.IndexFile().GetIndexDefinition(slot);
    out << "  " << (slot == PRIMARY_INDEX_SLOT ? "(primary)" : definition.IndexName.Str()) << "  ";
    const std::vector<std::string> names = IndexFieldNames(table, slot);
    // The separator goes before every name but the first, so the names A and B give "A, B".
    for (size_t i = 0; i < names.size(); ++i) out << (i > 0 ? ", " : "") << names[i];
    if (table.IndexFile().GetKeyUnique(slot)) out << ", unique";
    if (definition.Descending) out << ", descending";
    if (definition.CaseInsensitive) out << ", case-insensitive";
    out << ", key " << definition.KeySize << " bytes\n";
  }
}

// tessel info [--json] DIR TABLE: a table's header and field definitions.
int RunInfo(const TCommandLine& line, const TToolStreams& streams) {
  TOpenTable open(line.Operands()[0], line.Operands()[1]);
  // The warning goes to the message stream, so JSON on the results stream stays parseable.
  WarnWhenIndexMissing(open.Table(), streams.err);
  // Built in full before anything is printed, so a failure leaves no
  // partial output.
  std::ostringstream text;
  if (line.Has("--json")) {
    WriteJson(open.Table(), text);
  } else {
    WriteText(open.Table(), text);
  }
  streams.out << text.str();
  return 0;
}

}  // namespace

const TToolCommand& InfoCommand() {
  // Built on the first call and kept until the program ends, as the command list in tool.cpp holds
  // its address. RunInfo reads two operands without checking, so the counts at the end must stay
  // at 2.
  static const TToolCommand command{
      {"info", "DIR TABLE", "show a table's header, field definitions and indexes", "",
       {{"--json", "", "the same as one JSON object"}}, 2, 2},
      RunInfo};
  return command;
}

}  // namespace tessel::tool
