#include "engine/core/maintenance/restructure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/blob_transfer.h"
#include "engine/core/maintenance/table_swap.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

// The sizes are compared first because strncasecmp looks at left.size() characters only: "abc"
// against "abcd" would otherwise count as equal.
bool SameTextIgnoringCase(const std::string& left, const std::string& right) {
  return left.size() == right.size() && ::strncasecmp(left.c_str(), right.c_str(), left.size()) == 0;
}

// Index of the field carrying `number` in `fields`, -1 when none does.
int FindFieldByNumber(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].FieldNumber == number) return static_cast<int>(i);
  }
  return -1;
}

// The data-loss answers of one restructure.
class TLossReporter {
 public:
  TLossReporter(TDataCursor& cursor, const TRestructureOptions& options)
      : cursor_(cursor), options_(options) {}
  // Reports the loss unless stop-asking is set; returns whether to go on.
  bool Report(TDataLossCause cause, const std::string& context) {
    // Without a callback every loss is accepted. Once stop-asking is set, later losses pass too,
    // whatever continue_ holds; an answer that stops and sets stop-asking together still ends the
    // copy, because that call returns continue_ below.
    if (stopAsking_ || options_.DataLost == nullptr) return true;
    options_.DataLost(options_.DataLostUserData, cursor_, cause, ClampContext(context),
                      continue_, stopAsking_);
    return continue_;
  }
  bool Continue() const { return continue_; }

 private:
  TDataCursor& cursor_;
  const TRestructureOptions& options_;
  bool continue_ = true;
  bool stopAsking_ = false;
};

// Progress of a record loop: reported whenever it moved by the session's
// progress step, and 100 at the end.
class TProgress {
 public:
  // A step of 0 is raised to 1, otherwise the test in Step would hold for each record and report
  // the same percentage again and again.
  TProgress(TDataCursor& cursor, const TRestructureOptions& options, uint16_t step)
      : cursor_(cursor), options_(options), step_(std::max<uint16_t>(step, 1)) {}
  void Step(int64_t done, int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<uint16_t>(std::min<int64_t>(done * 100 / total, 100));
    // The next report is due at last_ + step_: with a step of 5 and 10 sent last, 14 is silent and
    // 15 is reported. After a jump to 23 the next one is due at 28.
    if (percent >= last_ + step_) Report(percent);
  }
  void Finish() {
    if (last_ != 100) Report(100);
  }

 private:
  void Report(uint16_t percent) {
    last_ = percent;
    if (options_.Progress != nullptr) options_.Progress(options_.ProgressUserData, cursor_, percent);
  }
  TDataCursor& cursor_;
  const TRestructureOptions& options_;
  uint16_t step_;
  uint16_t last_ = 0;
};

// The stored definition of slot `slot` as the flags and key field numbers
// a new description gives.
bool IndexDescriptionHasChanged(const TIndexDefinition& stored, const TIndexDescription& wanted,
                                bool primary, const std::vector<TFieldDefinition>& oldFields,
                                const std::vector<TFieldDefinition>& newFields) {
  TIndexDescription normalized = wanted;
  // The primary index is compared as unique whatever the description says, so a caller who leaves
  // the flag unset does not cause a rebuild.
  if (primary) normalized.Unique = true;
  const TIndexDefinition made = MakeIndexDefinition(normalized);
  if (made.KeyFieldCount != stored.KeyFieldCount || made.Descending != stored.Descending ||
      made.CaseInsensitive != stored.CaseInsensitive || made.Unique != stored.Unique ||
      made.Compression != stored.Compression) {
    return true;
  }
  // Key fields are compared in key order, so the same fields in another order are a change. Equal
  // numbers are not enough: a key field whose own definition changed, such as its type or size,
  // changes the index as well. A key number that no new field carries is an error, while one that
  // no old field carries merely counts as changed.
  for (int i = 0; i < made.KeyFieldCount && i < 16; ++i) {
    if (made.KeyFields[i] != stored.KeyFields[i]) return true;
    const int oldAt = FindFieldByNumber(oldFields, stored.KeyFields[i]);
    const int newAt = FindFieldByNumber(newFields, made.KeyFields[i]);
    if (newAt < 0) RaiseTableError(TESSEL_OUTOFRANGE, {}, {}, std::to_string(made.KeyFields[i]));
    if (oldAt < 0 || FieldDefinitionHasChanged(oldFields[static_cast<size_t>(oldAt)],
                                               newFields[static_cast<size_t>(newAt)])) {
      return true;
    }
  }
  return false;
}

// Positions start at 1 and the vector at 0, so fields[p] is the field at position p + 1.
// CopyRecords relies on this when it turns an index back into a position.
std::vector<TFieldDefinition> StoredFields(TDataCursor& cursor) {
  std::vector<TFieldDefinition> fields;
  for (int32_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p) {
    fields.push_back(cursor.GetPhysicalFieldDefinitionByPos(p));
  }
  return fields;
}

// The definition the new table is created with: fields numbered by
// position and every key field renamed to its field's position.
TTableDefinition NumberedByPosition(const TTableDefinition& definition) {
  TTableDefinition result = definition;
  // The lookup searches the caller's definition, not the result that is being renumbered. With
  // fields numbered 3 and 1, a key on field 1 has to become 2; searched in the renumbered copy, it
  // would find the first field and stay 1. A key number without a field raises an error.
  auto position = [&](uint16_t number) {
    const int at = FindFieldByNumber(definition.Fields, number);
    if (at < 0) RaiseTableError(TESSEL_OUTOFRANGE, {}, {}, std::to_string(number));
    return static_cast<uint16_t>(at + 1);
  };
  for (size_t i = 0; i < result.Fields.size(); ++i) {
    result.Fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
  }
  for (uint16_t& f : result.PrimaryIndex.Fields) f = position(f);
  for (TIndexDescription& index : result.SecondaryIndexes) {
    for (uint16_t& f : index.Fields) f = position(f);
  }
  for (uint16_t& f : result.TextIndex.Fields) f = position(f);
  return result;
}

bool IsIntegralType(uint8_t type) {
  return type == dtSmallInt || type == dtInteger || type == dtWord || type == dtLargeInt ||
         type == DATA_TYPE_UINT32;
}
bool IsNumericType(uint8_t type) {
  return IsIntegralType(type) || type == dtFloat || type == dtBCD || type == DATA_TYPE_EXTENDED;
}

// Whether a number converted into a narrower integer type kept its whole
// part: the conversion itself wraps values outside the target's range.
bool FitsIntegral(const TFieldDefinition& from, const uint8_t* original,
                  const TFieldDefinition& to, const uint8_t* converted) {
  // ConvertExpression overwrites the buffer it is given, so both values are turned into doubles in
  // copies and the caller's buffers stay as they are.
  uint8_t before[VALUE_BUFFER_SIZE];
  uint8_t after[VALUE_BUFFER_SIZE];
  std::memcpy(before, original, sizeof before);
  std::memcpy(after, converted, sizeof after);
  if (!ConvertExpression(from.DataType, from.PhysicalSize, from.PhysicalDecimals, before, 0, 8,
                         dtFloat) ||
      !ConvertExpression(to.DataType, to.PhysicalSize, to.PhysicalDecimals, after, 0, 8,
                         dtFloat)) {
    return false;
  }
  double a = 0;
  double b = 0;
  std::memcpy(&a, before, sizeof a);
  std::memcpy(&b, after, sizeof b);
  // The fraction may go, the whole part may not: 3.7 stored as 3 passes, while 70000 wrapped to
  // 4464 in a 16-bit type does not.
  return std::trunc(a) == b;
}

// Copies one old field's value into the new record; returns false when the
// value was lost (the caller reports it).
bool CarryValue(TDataCursor& oldCursor, int32_t oldPos, uint8_t* oldRecord,
                const TFieldDefinition& oldField, TDataCursor& newCursor, int32_t newPos,
                uint8_t* newRecord, const TFieldDefinition& newField) {
  uint8_t value[VALUE_BUFFER_SIZE] = {};
  bool isNull = false;
  if (oldField.DataType == dtBlob) {
    oldCursor.GetField(oldPos, oldRecord, value, isNull);
    if (isNull) return true;
    if (newField.DataType != dtBlob) return false;
    TransferBlob(oldCursor, oldPos, oldRecord, newCursor, newPos, newRecord);
    return true;
  }
  oldCursor.GetField(oldPos, oldRecord, value, isNull);
  if (isNull) return true;
  if (newField.DataType == dtBlob) {
    // A value moving into a blob is kept as its text.
    const bool converted = ConvertExpression(oldField.DataType, oldField.PhysicalSize,
                                             oldField.PhysicalDecimals, value, 0,
                                             VALUE_BUFFER_SIZE - 1, dtString);
    if (!converted) return false;
    const auto length = static_cast<int32_t>(::strnlen(reinterpret_cast<char*>(value),
                                                       VALUE_BUFFER_SIZE - 1));
    PutNewBlob(newCursor, newPos, newRecord, value, length);
    return true;
  }
  uint8_t original[VALUE_BUFFER_SIZE];
  std::memcpy(original, value, sizeof original);
  bool converted = ConvertExpression(oldField.DataType, oldField.PhysicalSize,
                                     oldField.PhysicalDecimals, value, newField.PhysicalDecimals,
                                     newField.PhysicalSize, newField.DataType);
  if (converted && IsIntegralType(newField.DataType) && IsNumericType(oldField.DataType) &&
      !FitsIntegral(oldField, original, newField, value)) {
    converted = false;
    std::memset(value, 0, sizeof value);
  }
  if (converted && newField.DataType == dtString) {
    // A text longer than the new field is cut to it: the rest is lost, and
    // reported, but the part that fits is kept.
    uint8_t whole[VALUE_BUFFER_SIZE];
    std::memcpy(whole, original, sizeof whole);
    if (ConvertExpression(oldField.DataType, oldField.PhysicalSize, oldField.PhysicalDecimals,
                          whole, 0, VALUE_BUFFER_SIZE, dtString) &&
        ::strnlen(reinterpret_cast<char*>(whole), VALUE_BUFFER_SIZE) > newField.Size) {
      converted = false;
    }
  }
  newCursor.PutField(newPos, newRecord, value);
  return converted;
}

// Writes what can change without touching records or index trees. Fields are paired by position,
// and slot n with entry n - 1 of SecondaryIndexes, so the definition must already agree with the
// table in the number and order of both. RebuildIndexes therefore calls this only after its
// indexes are in place.
void UpdateDefinitionsInPlace(TDataCursor& cursor, const TTableDefinition& definition,
                              int32_t lastAutoInc) {
  TDataTable& table = cursor.Table();
  for (size_t i = 0; i < definition.Fields.size(); ++i) {
    cursor.UpdatePhysicalFieldDefinitionByPos(static_cast<int32_t>(i + 1), definition.Fields[i]);
  }
  TIndexFile& indexes = table.IndexFile();
  for (int slot = 1; slot <= table.SecondaryIndexCount(); ++slot) {
    // The stored definition is read back and only its name replaced, so everything else that the
    // slot holds is written unchanged.
    TIndexDefinition stored = indexes.GetIndexDefinition(slot);
    stored.IndexName = definition.SecondaryIndexes[static_cast<size_t>(slot - 1)].Name;
    indexes.UpdateIndexDefinition(slot, stored);
  }
  table.UpdateHeader(definition.Password, definition.Description, definition.UserMajorVersion,
                     definition.UserMinorVersion, lastAutoInc);
  cursor.FlushBuffers(true, true, true, true, false);
}

// The record loop of a rewrite: copies every active record of `oldCursor`
// into `newCursor`. Returns whether the caller let it run to the end.
bool CopyRecords(TDataCursor& oldCursor, TDataCursor& newCursor,
                 const std::vector<TFieldDefinition>& oldFields,
                 const std::vector<uint16_t>& newNumbers,
                 const std::vector<TFieldDefinition>& newFields, TLossReporter& losses,
                 TProgress& progress) {
  std::vector<uint8_t> oldRecord(oldCursor.GetRecordBufferSize());
  std::vector<uint8_t> newRecord(newCursor.GetRecordBufferSize());
  const int64_t physical = oldCursor.GetPhysicalRecordsUsed();
  // Reading in physical order makes the copy independent of the table's indexes, and lets the
  // physical record number serve as the measure of progress.
  oldCursor.SetIndexPos(PHYSICAL_ORDER_POS);
  oldCursor.SetToBegin();
  while (oldCursor.GetNextRecord(oldRecord.data()) == 0) {
    newCursor.InitRecord(newRecord.data());
    bool mappedAutoInc = false;
    for (size_t p = 0; p < oldFields.size(); ++p) {
      const TFieldDefinition& oldField = oldFields[p];
      // newNumbers holds the caller's field numbers, while newFields is already numbered by
      // position; the shared index q joins them. With new fields numbered 3 and 1, old field 1 is
      // found at q = 1 and goes to position 2. Searching newFields by number would pick the wrong
      // field.
      const auto found = std::find(newNumbers.begin(), newNumbers.end(), oldField.FieldNumber);
      const auto q = static_cast<int32_t>(found - newNumbers.begin());
      if (found == newNumbers.end()) {
        // A dropped field is reported for each record, even where its value is null, until the
        // callback sets stop-asking.
        if (!losses.Report(dlFieldDeletion, oldField.FieldName.Str())) return false;
        continue;
      }
      const TFieldDefinition& newField = newFields[static_cast<size_t>(q)];
      if (IsAutoIncField(newField)) mappedAutoInc = true;
      if (!CarryValue(oldCursor, static_cast<int32_t>(p + 1), oldRecord.data(), oldField,
                      newCursor, q + 1, newRecord.data(), newField) &&
          !losses.Report(dlFieldConversion, oldField.FieldName.Str())) {
        // This record will not be appended, so the blobs already opened or written for it are
        // given up before leaving.
        newCursor.CancelAllBlobs(newRecord.data());
        return false;
      }
    }
    // When no old field feeds an auto-increment field, the new record takes over the old record
    // ID. Otherwise the ID is not set here.
    if (!mappedAutoInc) PutRecordID(newRecord.data(), GetRecordID(oldRecord.data()));
    try {
      newCursor.AppendRecord(newRecord.data(), false);
    } catch (const ETesselEngineError& e) {
      newCursor.CancelAllBlobs(newRecord.data());
      bool goOn = true;
      if (e.ErrorCode == TESSEL_KEYVIOL) {
        goOn = losses.Report(dlKeyViolation, e.ErrorIndex);
      } else if (e.ErrorCode == TESSEL_MINVALERR || e.ErrorCode == TESSEL_MAXVALERR ||
                 e.ErrorCode == TESSEL_REQDERR) {
        goOn = losses.Report(dlValidityCheckFail, e.ErrorField);
      } else {
        goOn = losses.Report(dlUnknown, {});
      }
      if (!goOn) return false;
    }
    oldCursor.FreeAllBlobs(oldRecord.data());
    // Progress follows the position in the file rather than the number of records copied, so gaps
    // left by inactive records do not hold the percentage back.
    progress.Step(oldCursor.GetPhysicalRecordNumber(), physical);
  }
  return true;
}

TRestructurePath Rewrite(TDataCursor& cursor, const TTableDefinition& definition,
                         const TRestructureOptions& options, int32_t lastAutoInc,
                         TProgress& progress) {
  TDataDirectory& database = cursor.Database();
  const bool inMemory = cursor.InMemory();
  const std::string oldName = cursor.TableName();
  const std::vector<TFieldDefinition> oldFields = StoredFields(cursor);

  TTableDefinition created = NumberedByPosition(definition);
  if (!created.TextIndex.HasParams()) {
    // The full-text parameters the caller did not give are kept.
    TakeTextParams(cursor, created.TextIndex);
  }
  const std::string tempName = CreateTemporaryTable(database, inMemory, created);

  TDataCursor copy(database);
  bool complete = false;
  try {
    copy.SetTableName(tempName);
    copy.SetExclusive(true);
    copy.SetInMemory(inMemory);
    copy.OpenCursor();
    copy.SetSuppressAutoIncValues(true);
    copy.SetIndexPos(PHYSICAL_ORDER_POS);
    TLossReporter losses(cursor, options);
    std::vector<uint16_t> numbers;
    for (const TFieldDefinition& field : definition.Fields) numbers.push_back(field.FieldNumber);
    complete = CopyRecords(cursor, copy, oldFields, numbers, created.Fields, losses, progress);
    TDataTable& newTable = copy.Table();
    if (complete && newTable.GetLastRecordID() < lastAutoInc) {
      newTable.UpdateHeader(created.Password, created.Description, created.UserMajorVersion,
                            created.UserMinorVersion, lastAutoInc);
    }
    copy.CloseCursor(false);
    cursor.CloseCursor(false);
  } catch (...) {
    CloseQuietly(copy);
    CloseQuietly(cursor);
    DeleteQuietly(database, inMemory, tempName);
    throw;
  }
  if (!complete) {
    (void)database.DeleteDataTable(tempName, inMemory);
    progress.Finish();
    return rpRewrite;
  }
  ReplaceTable(database, inMemory, oldName, tempName, !options.NoBackup);
  progress.Finish();
  return rpRewrite;
}

// The first secondary slot from which the new definitions differ from the
// stored ones (count + 1 when none does), or 0 when an in-place rebuild
// cannot carry the change: the primary or full-text index changed, or a
// unique index would be built anew (the tree build removes duplicates
// without asking, which only a rewrite reports record by record).
int FirstRebuiltSlot(TDataCursor& cursor, const TTableDefinition& definition) {
  TDataTable& table = cursor.Table();
  // The in-place rebuild protects itself with a copy of the index file on disk, so an in-memory
  // table goes to the rewrite.
  if (cursor.InMemory()) return 0;
  const std::vector<TFieldDefinition> oldFields = StoredFields(cursor);
  const TIndexFile& indexes = table.IndexFile();
  if (table.HasPrimaryIndex() == definition.PrimaryIndex.Fields.empty()) return 0;
  if (table.HasPrimaryIndex() &&
      IndexDescriptionHasChanged(indexes.GetIndexDefinition(0), definition.PrimaryIndex, true,
                                 oldFields, definition.Fields)) {
    return 0;
  }
  const TTextIndexDescription& text = definition.TextIndex;
  const TIndexDefinition storedText = indexes.GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  if (storedText.KeyFieldCount != text.Fields.size() ||
      !std::equal(text.Fields.begin(), text.Fields.end(), storedText.KeyFields) ||
      text.HasParams()) {
    return 0;
  }
  const int oldCount = table.SecondaryIndexCount();
  const int newCount = static_cast<int>(definition.SecondaryIndexes.size());
  int first = 1;
  // Slots are compared in order up to the first difference, and everything from there on is
  // rebuilt. Stored A, B, C against new A, X, C gives 2, so C is built again although it did not
  // change. Stored A, B against new A also gives 2: B is deleted and nothing is added.
  while (first <= std::min(oldCount, newCount) &&
         !IndexDescriptionHasChanged(indexes.GetIndexDefinition(first),
                                     definition.SecondaryIndexes[static_cast<size_t>(first - 1)],
                                     false, oldFields, definition.Fields)) {
    ++first;
  }
  for (int slot = first; slot <= newCount; ++slot) {
    // A unique index the table already had under any slot holds no
    // duplicates: building it again removes nothing.
    const TIndexDescription& wanted = definition.SecondaryIndexes[static_cast<size_t>(slot - 1)];
    if (!wanted.Unique) continue;
    bool existed = false;
    // The match may be in any old slot: a unique index that moves from slot 2 to slot 1 is
    // accepted, while one that matches no old slot sends the table to the rewrite.
    for (int old = 1; old <= oldCount && !existed; ++old) {
      existed = !IndexDescriptionHasChanged(indexes.GetIndexDefinition(old), wanted, false,
                                            oldFields, definition.Fields);
    }
    if (!existed) return 0;
  }
  return first;
}

// Rebuilds the secondary indexes from `first` on in place: the index file
// is copied to ".IBK" first and copied back when anything fails.
void RebuildIndexes(TDataCursor& cursor, const TTableDefinition& definition, int first,
                    const TRestructureOptions& options, int32_t lastAutoInc, TProgress& progress) {
  TDataTable& table = cursor.Table();
  // Buffered changes must be in the file before it is copied, or the backup would lack them.
  cursor.FlushBuffers(true, true, true, true, true);
  const std::string indexName = table.IndexFile().FileName();
  const std::string backupName = EnsureFileExt(indexName, INDEX_FILE_EXTENSION,
                                               INDEX_BACKUP_EXTENSION);
  {
    TFileHandler old(backupName, false);
    if (old.Exists()) old.DeleteFile();
  }
  table.IndexFile().CopyToFile(backupName, false, nullptr, nullptr, 0);
  try {
    // Going from the last slot down keeps the numbers of the slots still to be deleted valid,
    // whatever a deletion does to those above.
    for (int slot = table.SecondaryIndexCount(); slot >= first; --slot) {
      cursor.DeleteIndexByPos(slot, true);
    }
    const int newCount = static_cast<int>(definition.SecondaryIndexes.size());
    // Indexes are added in the order of the definition because UpdateDefinitionsInPlace later
    // names them by slot.
    for (int slot = first; slot <= newCount; ++slot) {
      cursor.AddSecondaryIndex(
          MakeIndexDefinition(definition.SecondaryIndexes[static_cast<size_t>(slot - 1)]));
      progress.Step(slot - first + 1, newCount - first + 1);
    }
    UpdateDefinitionsInPlace(cursor, definition, lastAutoInc);
    cursor.CloseCursor(false);
  } catch (...) {
    // The cursor is closed first so that it cannot write to the index file once the old content is
    // back. The backup is deleted only after the copy has succeeded; if copying raises, it stays
    // on disk.
    CloseQuietly(cursor);
    TFileHandler index(indexName, false);
    index.OpenFile();
    index.CopyFromFile(backupName, false, nullptr, nullptr, 0);
    index.CloseFile();
    TFileHandler(backupName, false).DeleteFile();
    throw;
  }
  // After a success the backup is kept unless NoBackup is set; the next rebuild deletes it before
  // making its own.
  if (options.NoBackup) TFileHandler(backupName, false).DeleteFile();
  progress.Finish();
}

}  // namespace

// FieldName is not compared, so a mere renaming does not force a rewrite. Default, minimum and
// maximum count as equal when they differ in case only; the in-place update still stores the new
// spelling.
bool FieldDefinitionHasChanged(const TFieldDefinition& stored, const TFieldDefinition& field) {
  return stored.FieldNumber != field.FieldNumber || stored.DataType != field.DataType ||
         stored.SubType != field.SubType || stored.PhysicalSize != field.PhysicalSize ||
         stored.PhysicalDecimals != field.PhysicalDecimals || stored.Required != field.Required ||
         stored.CharCase != field.CharCase ||
         !SameTextIgnoringCase(stored.DefaultValue.Str(), field.DefaultValue.Str()) ||
         !SameTextIgnoringCase(stored.MinValue.Str(), field.MinValue.Str()) ||
         !SameTextIgnoringCase(stored.MaxValue.Str(), field.MaxValue.Str());
}

// Tests run from the costliest way to the cheapest, and the first difference decides. The cursor
// must be open, since the stored definitions are read through it.
TRestructurePath ChooseRestructurePath(TDataCursor& cursor, const TTableDefinition& definition) {
  TDataTable& table = cursor.Table();
  const std::vector<TFieldDefinition> oldFields = StoredFields(cursor);
  if (definition.Encrypted != table.GetEncrypted() ||
      definition.BlobBlockSize != table.GetBlobBlockSize() ||
      definition.LanguageID != table.GetLanguageID() || definition.SortID != table.GetSortID() ||
      definition.Fields.size() != oldFields.size()) {
    return rpRewrite;
  }
  // Fields are compared position by position and their numbers with them, so swapping two fields
  // leads to a rewrite.
  for (size_t p = 0; p < oldFields.size(); ++p) {
    if (FieldDefinitionHasChanged(oldFields[p], definition.Fields[p])) return rpRewrite;
  }
  const TIndexFile& indexes = table.IndexFile();
  // The equal count checked here also keeps the slot loop below within SecondaryIndexes.
  if (static_cast<int32_t>(definition.SecondaryIndexes.size()) != table.SecondaryIndexCount() ||
      table.HasPrimaryIndex() == definition.PrimaryIndex.Fields.empty()) {
    return rpIndexRebuild;
  }
  if (table.HasPrimaryIndex() &&
      IndexDescriptionHasChanged(indexes.GetIndexDefinition(0), definition.PrimaryIndex, true,
                                 oldFields, definition.Fields)) {
    return rpIndexRebuild;
  }
  for (int slot = 1; slot <= table.SecondaryIndexCount(); ++slot) {
    if (IndexDescriptionHasChanged(indexes.GetIndexDefinition(slot),
                                   definition.SecondaryIndexes[static_cast<size_t>(slot - 1)],
                                   false, oldFields, definition.Fields)) {
      return rpIndexRebuild;
    }
  }
  const TTextIndexDescription& text = definition.TextIndex;
  const TIndexDefinition storedText = indexes.GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  if (storedText.KeyFieldCount != text.Fields.size() ||
      !std::equal(text.Fields.begin(), text.Fields.end(), storedText.KeyFields)) {
    return rpIndexRebuild;
  }
  if (text.HasParams()) {
    // Empty character sets are not compared, so leaving one out does not count as a change.
    if (!text.SpaceChars.Empty() && !(text.SpaceChars == cursor.GetTextSpaceChars())) {
      return rpIndexRebuild;
    }
    if (!text.IncludeChars.Empty() && !(text.IncludeChars == cursor.GetTextIncludeChars())) {
      return rpIndexRebuild;
    }
    if (text.HasStopWords) {
      const TLanguageStringList& words = cursor.GetTextStopWords();
      if (static_cast<size_t>(words.Count()) != text.StopWords.size()) return rpIndexRebuild;
      // With equal counts, each new word only has to be found among the stored ones; their order
      // does not matter.
      for (const std::string& word : text.StopWords) {
        int at = 0;
        if (!words.Find(word, at)) return rpIndexRebuild;
      }
    }
  }
  return rpDefinitionUpdate;
}

TRestructurePath RestructureTable(TDataCursor& cursor, TTableDefinition definition,
                                  const TRestructureOptions& options) {
  if (cursor.GetIsRemote()) [[unlikely]] {
    // The server restructures; its questions and progress come back here.
    TRemoteMaintenanceCallbacks callbacks;
    if (options.DataLost != nullptr)
      callbacks.DataLost = [&](uint8_t cause, const std::string& context) {
        TDataLostAnswer answer;
        options.DataLost(options.DataLostUserData, cursor, cause, context, answer.Continue,
                         answer.StopAsking);
        return answer;
      };
    if (options.Progress != nullptr)
      callbacks.Progress = [&](uint16_t percent) {
        options.Progress(options.ProgressUserData, cursor, percent);
      };
    return TRemoteTableOperations::RestructureTable(
        *cursor.RemoteCursor(), TRemoteTableOperations::TargetOf(cursor), definition,
        options.LastAutoInc, options.NoBackup, callbacks);
  }
  cursor.CheckNotOpen();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  TValidationOptions validation;
  validation.CheckLastAutoInc = true;
  validation.LastAutoInc = options.LastAutoInc;
  ValidateTableDefinition(definition, cursor.Database().GetProperDataDirectoryName(),
                          cursor.TableName(), validation);
  cursor.OpenCursor();
  TProgress progress(cursor, options, cursor.Database().Session().GetProgressPercent());
  try {
    const int32_t lastAutoInc =
        options.LastAutoInc == -1 ? cursor.Table().GetLastRecordID() : options.LastAutoInc;
    const TRestructurePath path = ChooseRestructurePath(cursor, definition);
    if (path == rpDefinitionUpdate) {
      UpdateDefinitionsInPlace(cursor, definition, lastAutoInc);
      cursor.CloseCursor(false);
      return path;
    }
    if (path == rpIndexRebuild) {
      if (const int first = FirstRebuiltSlot(cursor, definition)) {
        RebuildIndexes(cursor, definition, first, options, lastAutoInc, progress);
        return path;
      }
    }
    return Rewrite(cursor, definition, options, lastAutoInc, progress);
  } catch (...) {
    CloseQuietly(cursor);
    throw;
  }
}

}  // namespace tessel
