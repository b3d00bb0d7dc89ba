/*
 * Reads a table's field and index definitions through a cursor and writes them as SQL text or as
 * short index lines. TableSchema and TableIndexes share the same helpers for names, key fields and
 * attributes, and both walk the slots given by IndexSlots, in which slot 0 stands for the primary
 * index. TableNames gives the names that a caller can pass to them one by one.
 */
#include "tools/sql_schema.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/common/index_header.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "platform/framework/string_list.h"
#include "tools/table_access.h"

namespace tessel::tool {
namespace {

// A quote inside the name is doubled, so a"b becomes "a""b". Names use the default double quote,
// and the texts of field attributes pass a single one.
std::string Quoted(const std::string& name, char quote = '"') {
  std::string text(1, quote);
  for (char c : name) {
    if (c == quote) text += quote;
    text += c;
  }
  return text + quote;
}

// The data type alone does not settle the SQL name: the subtype parts CHAR from VARCHAR, AUTOINC
// from INTEGER, MONEY from FLOAT, and MEMO and GRAPHIC from BLOB. Types not listed are written as
// BLOB.
std::string TypeText(const TFieldDefinition& field) {
  const std::string size = "(" + std::to_string(field.Size) + ")";
  switch (field.DataType) {
    case dtString: return (field.SubType == stFixed ? "CHAR" : "VARCHAR") + size;
    case dtDate: return "DATE";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtBoolean: return "BOOLEAN";
    case dtSmallInt: return "SMALLINT";
    case dtWord: return "WORD";
    case dtInteger: return field.SubType == stAutoInc ? "AUTOINC" : "INTEGER";
    case dtLargeInt:
    case DATA_TYPE_UINT32: return "LARGEINT";
    case dtFloat: return field.SubType == stMoney ? "MONEY" : "FLOAT";
    case dtBCD: return "DECIMAL(20," + std::to_string(field.Decimals) + ")";
    case dtBytes: return "BYTES" + size;
    case dtVarBytes: return "VARBYTES" + size;
    case dtBlob:
      if (field.SubType == stMemo || field.SubType == stFmtMemo) return "MEMO";
      if (field.SubType == stGraphic) return "GRAPHIC";
      return "BLOB";
    default: return "BLOB";
  }
}

// Slot 0 is left out when the table has no primary index, so callers can ask for the definition of
// each slot they get. Secondary slots run from 1 up to and including GetIndexCount().
std::vector<int> IndexSlots(TDataCursor& cursor) {
  std::vector<int> slots;
  if (!cursor.GetNoPrimaryIndex()) slots.push_back(0);
  for (int slot = 1; slot <= cursor.GetIndexCount(); ++slot) slots.push_back(slot);
  return slots;
}

std::string FieldList(TDataCursor& cursor, int slot) {
  std::string list;
  // The key gives field numbers, not names; they are looked up one by one and keep the key's
  // order.
  for (uint16_t number : cursor.GetKeyFields(slot)) {
    if (!list.empty()) list += ", ";
    list += Quoted(cursor.GetFieldDefinition(number).FieldName.Str());
  }
  return list;
}

// Each word ends in a blank, so the result can stand directly before "INDEX" or "PRIMARY KEY" and
// adds nothing when no attribute is set.
std::string Attributes(const TIndexDefinition& definition) {
  std::string text;
  if (definition.Unique) text += "UNIQUE ";
  if (definition.Descending) text += "DESC ";
  if (definition.CaseInsensitive) text += "NOCASE ";
  return text;
}

}  // namespace

std::string TableSchema(TDataDirectory& database, const std::string& table) {
  TTableCursor cursor(database, table, true);
  std::string text = "CREATE TABLE " + Quoted(table) + " (\n";
  const std::vector<TFieldDefinition>& fields = cursor->Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDefinition& field = fields[i];
    text += "  " + Quoted(field.FieldName.Str()) + " " + TypeText(field);
    // The optional clauses are written only when set, in a fixed order: description, NOT NULL,
    // default, minimum, maximum, character case. The texts are quoted as strings whatever the
    // field's type, so a default of 0 on an integer field reads DEFAULT '0'.
    if (!field.Description.Str().empty()) text += " DESCRIPTION " + Quoted(field.Description.Str(), '\'');
    if (field.Required) text += " NOT NULL";
    if (!field.DefaultValue.Str().empty()) text += " DEFAULT " + Quoted(field.DefaultValue.Str(), '\'');
    if (!field.MinValue.Str().empty()) text += " MIN " + Quoted(field.MinValue.Str(), '\'');
    if (!field.MaxValue.Str().empty()) text += " MAX " + Quoted(field.MaxValue.Str(), '\'');
    if (field.CharCase == fcUpperCase) text += " CHARCASE UPPER";
    if (field.CharCase == fcLowerCase) text += " CHARCASE LOWER";
    // The last field needs a comma too when the primary key line follows it. A table with two
    // fields and a primary key gets two commas, and one without the key gets one.
    if (i + 1 < fields.size() || !cursor->GetNoPrimaryIndex()) text += ",";
    text += "\n";
  }
  if (!cursor->GetNoPrimaryIndex()) {
    text += "  " + Attributes(cursor->GetIndexDefinition(0)) + "PRIMARY KEY (" + FieldList(*cursor, 0) +
            ")\n";
  }
  text += ");\n";
  for (int slot : IndexSlots(*cursor)) {
    // The primary index is already part of the CREATE TABLE statement.
    if (slot == 0) continue;
    const TIndexDefinition definition = cursor->GetIndexDefinition(slot);
    text += "CREATE " + Attributes(definition) + "INDEX " + Quoted(definition.IndexName.Str()) +
            " ON " + Quoted(table) + " (" + FieldList(*cursor, slot) + ");\n";
  }
  return text;
}

std::vector<std::string> TableIndexes(TDataDirectory& database, const std::string& table) {
  TTableCursor cursor(database, table, true);
  std::vector<std::string> lines;
  for (int slot : IndexSlots(*cursor)) {
    const TIndexDefinition definition = cursor->GetIndexDefinition(slot);
    std::string attributes = Attributes(definition);
    // Drops the blank that Attributes leaves at the end, since here the words close the line, as
    // in PRIMARY ("Id") UNIQUE.
    if (!attributes.empty()) attributes.pop_back();
    lines.push_back((slot == 0 ? std::string("PRIMARY") : definition.IndexName.Str()) + " (" +
                    FieldList(*cursor, slot) + ")" + (attributes.empty() ? "" : " " + attributes));
  }
  return lines;
}

std::vector<std::string> TableNames(TDataDirectory& database) {
  TStringList names;
  // Names are collected unsorted, with duplicates accepted, and put in order once by SetSorted
  // after the list is filled.
  names.SetDuplicates(dupAccept);
  database.ListTableNames(names);
  names.SetSorted(true);
  return names.Items();
}

}  // namespace tessel::tool
