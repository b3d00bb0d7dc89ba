#include <ostream>
#include <sstream>

#include "engine/common/field_definition.h"
#include "engine/core/data_table.h"
#include "engine/support/language.h"
#include "engine/support/value_text.h"
#include "tools/json_writer.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

std::string LanguageName(uint16_t language) {
  const int index = GetIndexFromLanguageID(language);
  return index < 0 ? std::string() : GetLanguageNameFromIndex(index);
}

std::string LastUpdatedText(const TDataTable& table) {
  return AnsiDateTimeToStr(true, table.GetLastUpdated());
}

void WriteJson(const TDataTable& table, std::ostream& out) {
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
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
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
  json.EndObject();
}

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
    if (field.Size != 0) out << "(" << static_cast<int>(field.Size) << ")";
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
}

}  // namespace

// tessel info [--json] DIR TABLE: a table's header and field definitions.
int CommandInfo(const TArguments& arguments, std::ostream& out) {
  bool json = false;
  TArguments rest;
  for (const std::string& a : arguments) {
    if (a == "--json") {
      json = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) throw TUsageError{"expects a database directory and a table name"};
  TOpenTable open(rest[0], rest[1]);
  // Built in full before anything is printed, so a failure leaves no
  // partial output.
  std::ostringstream text;
  if (json) {
    WriteJson(open.Table(), text);
  } else {
    WriteText(open.Table(), text);
  }
  out << text.str();
  return 0;
}

}  // namespace tessel::tool
