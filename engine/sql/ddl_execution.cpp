// CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX: the
// parse records turned into field and index definitions and carried out by
// the cursor's table operations.
#include <algorithm>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/maintenance/restructure.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_execution.h"
#include "engine/sql/query_execution_state.h"
#include "engine/sql/query_statement.h"

namespace tessel {

namespace {

// An index name longer than 30 bytes is cut to this length in BuildIndexDescription and raises no
// error.
constexpr size_t INDEX_NAME_MAX = 30;
// The text index is read from this fixed slot, apart from slot 0 for the primary index and slots 1
// to GetIndexCount() for the secondary ones.
constexpr uint8_t TEXT_INDEX_SLOT = 32;

// The target table's cursor: exclusive, not temporary, not a result set, in
// the database its name resolves to.
std::unique_ptr<TDataCursor> TargetCursor(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  std::string name = TrimBlanks(query.TargetTableName);
  // The name is trimmed first, so a name made only of blanks is reported as missing.
  if (name.empty()) RaiseSqlError("Table name expected");
  CheckPlainTableName(name);
  TDataDirectory& database = ResolveTableDatabase(execution, {}, query.InMemoryTarget, name);
  auto cursor = std::make_unique<TDataCursor>(database);
  cursor->SetTableName(name);
  // Either the statement or the database can make the table an in-memory one. The existence checks
  // below pass this same setting on, so it has to be in place before them.
  cursor->SetInMemory(query.InMemoryTarget || database.IsMemoryDatabase());
  cursor->SetExclusive(true);
  cursor->SetIsTemporary(false);
  cursor->SetIsResultSet(false);
  // The cursor is handed back unopened. Statements that need the table's fields or indexes open it
  // themselves, while CREATE TABLE and DROP TABLE use it without opening it here.
  return cursor;
}

// Closes the cursor on the way out, also when the statement fails.
struct TCursorCloser {
  // The closer holds only a reference, so it must be declared after the cursor's owner. Locals are
  // destroyed in reverse order, which closes the cursor while it still exists.
  TDataCursor& Cursor;
  ~TCursorCloser() {
    // A destructor that lets an exception out ends the program, and during unwinding it would hide
    // the statement's own error, so a failure to close is swallowed here.
    try {
      Cursor.CloseCursor(true);
    } catch (...) {
    }
  }
};

// The clause is resolved by BuildFieldInfo before its type, size and texts are read. Texts that
// are too long are cut to their maximum, not rejected.
TFieldDefinition BuildFieldDefinition(TCreateField& clause, uint16_t number) {
  clause.BuildFieldInfo(number);
  // The size is clamped before it is narrowed to one byte: 300 becomes 255 and -1 becomes 0, where
  // a bare cast would turn 300 into 44.
  TFieldDefinition field = MakeFieldDefinition(
      number, clause.Name.substr(0, FIELD_NAME_MAX), clause.DataType,
      static_cast<uint8_t>(std::clamp(clause.Size, 0, 255)), clause.SubType, clause.Decimals);
  field.Description = clause.Description.substr(0, FIELD_TEXT_MAX);
  field.Required = clause.Required ? 1 : 0;
  field.CharCase = clause.CharCase;
  field.MinValue = clause.MinValue.substr(0, FIELD_TEXT_MAX);
  field.MaxValue = clause.MaxValue.substr(0, FIELD_TEXT_MAX);
  field.DefaultValue = clause.DefaultValue.substr(0, FIELD_TEXT_MAX);
  return field;
}

// Applies the attributes a REDEFINE wrote.
void RedefineField(TCreateField& clause, TFieldDefinition& field) {
  // The column keeps its number through a rename or a change of type. Index descriptions refer to
  // columns by number, so the existing ones still point at it.
  const uint16_t number = field.FieldNumber;
  clause.BuildFieldInfo(number);
  // The two forms of the clause record a written type in different flags. Type, subtype, size and
  // decimals are replaced together or not at all, so the old size is never paired with a new type.
  const bool typed = clause.NewColumn ? clause.HasNewDataType : clause.HasDataType;
  if (typed) {
    field.DataType = clause.DataType;
    field.SubType = clause.SubType;
    field.Size = static_cast<uint8_t>(std::clamp(clause.Size, 0, 255));
    field.Decimals = clause.Decimals;
  }
  if (!clause.NewName.empty()) field.FieldName = clause.NewName.substr(0, FIELD_NAME_MAX);
  // The Given flags tell an attribute that was left out from one written as empty or false: the
  // first keeps the old value, the second overwrites it.
  if (clause.DescriptionGiven) field.Description = clause.Description.substr(0, FIELD_TEXT_MAX);
  if (clause.CharCaseGiven) field.CharCase = clause.CharCase;
  if (clause.RequiredGiven) field.Required = clause.Required ? 1 : 0;
  if (clause.DefaultValueGiven) field.DefaultValue = clause.DefaultValue.substr(0, FIELD_TEXT_MAX);
  if (clause.MinValueGiven) field.MinValue = clause.MinValue.substr(0, FIELD_TEXT_MAX);
  if (clause.MaxValueGiven) field.MaxValue = clause.MaxValue.substr(0, FIELD_TEXT_MAX);
  field.FieldNumber = number;
}

// An index description from an index clause, its columns resolved by name
// against `fields`.
TIndexDescription BuildIndexDescription(TCreateIndex& clause, const std::string& name,
                                        const std::vector<TFieldDefinition>& fields,
                                        const std::string& failureSuffix) {
  // This has to run before the loop below reads FieldNames.
  clause.BuildFieldsList();
  TIndexDescription index;
  index.Name = name.substr(0, INDEX_NAME_MAX);
  index.Unique = clause.Unique;
  index.Descending = clause.Descending;
  index.CaseInsensitive = clause.NoCase;
  index.Compression = static_cast<TIndexCompression>(clause.Compression);
  // The order of the columns in the clause becomes the order of the key fields.
  for (const std::string& column : clause.FieldNames) {
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const TFieldDefinition& f) {
      return SameNameIgnoringCase(f.FieldName.Str(), TrimBlanks(column));
    });
    if (it == fields.end()) {
      RaiseSqlError("Invalid field name '" + column + "'" + failureSuffix);
    }
    // The key holds the field's number, not its position in the list. If column 2 of 3 was dropped
    // by an ALTER TABLE, the last column stands at position 2 but is still entered as 3.
    index.Fields.push_back(it->FieldNumber);
  }
  return index;
}

// Turns an index definition read from an open table back into a description, so that ALTER TABLE
// can carry the table's present indexes over into the new definition.
TIndexDescription DescriptionOf(const TIndexDefinition& definition) {
  TIndexDescription index;
  index.Name = definition.IndexName.Str();
  index.Unique = definition.Unique != 0;
  index.Descending = definition.Descending != 0;
  index.CaseInsensitive = definition.CaseInsensitive != 0;
  index.Compression = static_cast<TIndexCompression>(definition.Compression);
  // At most 16 key fields are copied, whatever the stored count says. The field numbers and their
  // descending flags are added in step, so entry i of both lists belongs to the same column.
  for (uint8_t i = 0; i < definition.KeyFieldCount && i < 16; ++i) {
    index.Fields.push_back(definition.KeyFields[i]);
    index.FieldDescending.push_back(definition.FieldDescending[i] != 0);
  }
  return index;
}

TCharSet CharSetOf(const std::array<uint8_t, 32>& bits) {
  TCharSet set;
  set.Bits = bits;
  return set;
}

// Without a text index clause or stop words the definition stays as it was. ALTER TABLE relies on
// this to keep the text index columns it copied from the table.
void ApplyTextIndexClause(TDataQuery& query, const std::vector<TFieldDefinition>& fields,
                          TTableDefinition& definition) {
  if (query.TextIndex) {
    // The description serves only to resolve the column names. Its name and flags are dropped and
    // just the field numbers are kept.
    TIndexDescription text = BuildIndexDescription(*query.TextIndex, "Sys Text", fields,
                                                   " specified for text index");
    definition.TextIndex.Fields = text.Fields;
  }
  // One flag covers the stop words and both character sets, so all three are replaced together.
  if (query.StopWordsGiven) {
    definition.TextIndex.HasStopWords = true;
    definition.TextIndex.StopWords = query.StopWords;
    definition.TextIndex.SpaceChars = CharSetOf(query.SpaceChars);
    definition.TextIndex.IncludeChars = CharSetOf(query.IncludeChars);
  }
}

}  // namespace

void ExecuteCreateTableQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  auto cursor = TargetCursor(execution);
  // This test comes before any clause is looked at, so with IF NOT EXISTS an existing table ends
  // the statement quietly even if a key column in it is misspelled.
  if (query.IfNotExists &&
      cursor->Database().DataTableExists(cursor->TableName(), cursor->InMemory())) {
    return;
  }
  TTableDefinition definition;
  // Columns are numbered from 1 in the order written, so in a new table a column's number equals
  // its position.
  uint16_t number = 1;
  for (auto& clause : query.CreateFields) {
    definition.Fields.push_back(BuildFieldDefinition(*clause, number++));
  }
  // The fields must be complete by now, because key columns are looked up among them. If several
  // clauses are present, the last one that isn't a drop decides the primary index.
  for (auto& clause : query.CreateIndexes) {
    if (clause->Drop) continue;
    definition.PrimaryIndex = BuildIndexDescription(*clause, {}, definition.Fields,
                                                    " specified for index Primary");
  }
  ApplyTextIndexClause(query, definition.Fields, definition);
  ApplyTableOptions(query, query.LanguageIDGiven ? query.LanguageID : 0,
                    query.SortIDGiven ? query.SortID : 0, definition);
  cursor->CreateTable(definition);
}

void ExecuteCreateIndexQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  auto cursor = TargetCursor(execution);
  if (query.CreateIndexes.empty()) RaiseSqlError("Index name expected");
  // The table must be open before its indexes and fields are consulted below. The closer then
  // covers the early return as well as errors.
  cursor->OpenCursor();
  TCursorCloser closer{*cursor};
  // Only a result above zero counts as present; ExecuteDropIndexQuery treats zero and below as
  // absent.
  if (query.IfNotExists && cursor->IndexExists(query.IndexName) > 0) return;
  TIndexDescription index =
      BuildIndexDescription(*query.CreateIndexes.front(), query.IndexName, cursor->Fields(),
                            " specified for index " + query.IndexName);
  cursor->AddSecondaryIndex(MakeIndexDefinition(index));
}

// Reads the whole present definition, closes the table, applies the clauses to the copy in memory
// and only then restructures. An error in a clause is therefore raised before RestructureTable is
// called.
void ExecuteAlterTableQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  auto cursor = TargetCursor(execution);
  TTableDefinition definition;
  std::vector<TFieldDefinition> fields;
  uint16_t highest = 0;
  bool hadPrimary = false;
  {
    // This block bounds the time the table is open: the closer runs at its end, so the
    // restructuring below starts with a closed cursor.
    cursor->OpenCursor();
    TCursorCloser closer{*cursor};
    // Each option that the statement leaves out is taken from the table. Encryption requested with
    // an empty password results in an unencrypted definition, and its password is then left empty
    // too.
    definition.Encrypted = query.EncryptedGiven ? query.Encrypted && !query.Password.empty()
                                                : cursor->GetEncrypted();
    definition.Password = query.EncryptedGiven ? (definition.Encrypted ? query.Password : "")
                                               : cursor->GetPassword();
    definition.LanguageID = query.LanguageIDGiven ? query.LanguageID : cursor->GetLanguageID();
    definition.SortID = query.SortIDGiven ? query.SortID : cursor->GetSortID();
    definition.BlobBlockSize =
        query.BlobBlockSizeGiven ? query.BlobBlockSize : cursor->GetBlobBlockSize();
    definition.Description = query.DescriptionGiven ? query.Description : cursor->GetDescription();
    definition.UserMajorVersion =
        query.UserMajorVersionGiven ? query.UserMajorVersion : cursor->GetUserMajorVersion();
    definition.UserMinorVersion =
        query.UserMinorVersionGiven ? query.UserMinorVersion : cursor->GetUserMinorVersion();
    // Field positions count from 1, so the loop includes the count itself.
    for (uint16_t i = 1; i <= cursor->GetPhysicalFieldCount(); ++i) {
      TFieldDefinition field = cursor->GetPhysicalFieldDefinitionByPos(i);
      // New columns are numbered above the highest number in use, not by the count. With fields 1,
      // 2 and 5 an added column gets 6, where counting would give 4.
      highest = std::max(highest, field.FieldNumber);
      fields.push_back(field);
    }
    hadPrimary = !cursor->GetNoPrimaryIndex();
    if (hadPrimary) definition.PrimaryIndex = DescriptionOf(cursor->GetIndexDefinition(0));
    // Secondary slots start after the primary index: a count of 2 means slots 1 and 2.
    for (int slot = 1; slot <= cursor->GetIndexCount(); ++slot) {
      definition.SecondaryIndexes.push_back(DescriptionOf(cursor->GetIndexDefinition(slot)));
    }
    const TIndexDefinition text = cursor->GetIndexDefinition(TEXT_INDEX_SLOT);
    for (uint8_t i = 0; i < text.KeyFieldCount && i < 16; ++i) {
      definition.TextIndex.Fields.push_back(text.KeyFields[i]);
    }
  }
  // The search runs over the list as changed so far, so after a rename later clauses must use the
  // new name. It raises when nothing is found, so callers can use the result without a check.
  auto findField = [&](const std::string& name) {
    const auto it = std::find_if(fields.begin(), fields.end(), [&](const TFieldDefinition& f) {
      return SameNameIgnoringCase(f.FieldName.Str(), TrimBlanks(name));
    });
    if (it == fields.end()) RaiseSqlError("Column " + name + " not found");
    return it;
  };
  for (auto& clause : query.CreateFields) {
    if (clause->Drop) {
      clause->BuildFieldInfo(0);
      fields.erase(findField(clause->Name));
    } else if (clause->Redefine) {
      clause->BuildFieldInfo(0);
      auto it = findField(clause->Name);
      RedefineField(*clause, *it);
      if (clause->Position > 0) {
        // The field is copied before the erase, which invalidates the iterator. The position
        // counts from 1 in the list without the moved field: moving A of A, B, C to position 2
        // gives B, A, C, and position 9 is cut back to the end.
        TFieldDefinition moved = *it;
        fields.erase(it);
        const size_t at = std::min<size_t>(static_cast<size_t>(clause->Position - 1), fields.size());
        fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), moved);
      }
    } else {
      // The counter goes up even when the column is inserted in the middle, so number and position
      // can differ from here on.
      TFieldDefinition field = BuildFieldDefinition(*clause, ++highest);
      if (clause->Position > 0) {
        const size_t at = std::min<size_t>(static_cast<size_t>(clause->Position - 1), fields.size());
        fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), field);
      } else {
        fields.push_back(field);
      }
    }
  }
  // This follows the clauses one by one, so dropping the primary key and then adding one works
  // within a single statement.
  bool hasPrimary = hadPrimary;
  for (auto& clause : query.CreateIndexes) {
    if (clause->Drop) {
      definition.PrimaryIndex = TIndexDescription{};
      hasPrimary = false;
    } else {
      // Only ADD insists that there is no primary key yet; a clause without it replaces the
      // present one.
      if (clause->Add && hasPrimary) {
        RaiseSqlError("Cannot REDEFINE the primary key using the ADD keyword");
      }
      // Key columns are resolved against the changed list, so a column added by this statement can
      // be used and one it dropped cannot.
      definition.PrimaryIndex =
          BuildIndexDescription(*clause, {}, fields, " specified for index Primary");
      hasPrimary = true;
    }
  }
  definition.Fields = fields;
  // This comes after the present text index was copied, so that a clause in the statement wins
  // over it.
  ApplyTextIndexClause(query, fields, definition);
  TRestructureOptions options;
  options.LastAutoInc = query.LastAutoInc;
  options.NoBackup = query.NoBackup;
  RestructureTable(*cursor, std::move(definition), options);
}

void ExecuteDropTableQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  auto cursor = TargetCursor(execution);
  if (query.IfExists &&
      !cursor->Database().DataTableExists(cursor->TableName(), cursor->InMemory())) {
    return;
  }
  cursor->DeleteTable();
}

void ExecuteDropIndexQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  auto cursor = TargetCursor(execution);
  // IF EXISTS covers a missing table as well as a missing index, so the table is tested before it
  // is opened.
  if (query.IfExists &&
      !cursor->Database().DataTableExists(cursor->TableName(), cursor->InMemory())) {
    return;
  }
  cursor->OpenCursor();
  TCursorCloser closer{*cursor};
  // PRIMARY, in any letter case, stands for the index at position 0, which is deleted by position
  // instead of by name.
  if (SameNameIgnoringCase(TrimBlanks(query.IndexName), "PRIMARY")) {
    if (query.IfExists && cursor->GetNoPrimaryIndex()) return;
    cursor->DeleteIndexByPos(0);
    return;
  }
  if (query.IfExists && cursor->IndexExists(query.IndexName) <= 0) return;
  cursor->DeleteIndex(query.IndexName);
}

}  // namespace tessel
