/*
 * Presents one engine table as a dataset: it opens the cursor, picks the order, seeks and sets
 * ranges by key, follows a master dataset and runs whole-table operations. Opening goes through
 * CreateHandle, which gets a configured cursor from GetHandle and applies the chosen index. Key
 * values collect in the key buffers, the cursor encodes them, and the kiCurRange buffers remember
 * the range in force. Index and restructure definitions are cached and marked stale when the table
 * or its indexes change. Operations work on the open cursor or on a temporary one that is closed
 * on the way out; several refuse an active table.
 */
#include "components/tessel_table.h"

#include <algorithm>
#include <cstring>

#include "components/component_messages.h"
#include "components/tessel_database.h"
#include "components/tessel_session.h"
#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/core/maintenance/maintenance_report.h"
#include "engine/core/maintenance/restructure.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_upgrade.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/table/table_definition.h"
#include "platform/framework/string_utils.h"

namespace tessel {

namespace {

// Closes and frees a temporary cursor of a table operation, also when the
// operation failed.
struct TTemporaryCursor {
  std::unique_ptr<TDataCursor> cursor;
  ~TTemporaryCursor() {
    if (!cursor) return;
    // This may run while an exception from the failed operation is unwinding. A second one leaving
    // the destructor would end the program, so a close error is dropped.
    try {
      cursor->CloseCursor(true);
    } catch (...) {
    }
  }
};

}  // namespace

TTesselTable::TTesselTable(TComponent* owner)
    : TTesselDBDataSet(owner),
      indexDefs_([this] { UpdateIndexDefs(); }),
      masterLink_(this),
      restructureFieldDefs_([this](TRestructureFieldDefs& defs) {
        defs.Clear();
        // The scope is declared before the temporary cursor. Destruction runs in reverse order, so
        // the cursor is closed while the scope still holds.
        TDBFlagScope hold(*this, dbfTable);
        TTemporaryCursor temporary;
        TDataCursor* cursor = cursor_.get();
        if (cursor == nullptr) {
          temporary.cursor = GetHandle(true, false);
          cursor = temporary.cursor.get();
        }
        // Field numbers start at 1, hence the inclusive upper bound.
        for (int32_t n = 1; n <= cursor->GetPhysicalFieldCount(); ++n)
          defs.AddFieldDefinition(cursor->GetPhysicalFieldDefinition(n));
      }),
      restructureIndexDefs_([this](TRestructureIndexDefs& defs) {
        defs.Clear();
        // UpdateIndexDefs returns at once for a list that counts as updated, so the mark is
        // cleared to force a fresh read. The read replaces whatever indexDefs_ held, including
        // entries added by hand.
        indexDefs_.SetUpdated(false);
        UpdateIndexDefs();
        for (int i = 0; i < indexDefs_.Count(); ++i)
          defs.Add(indexDefs_[i].Name, indexDefs_[i].Fields, indexDefs_[i].Options);
      }) {
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

TTesselTable::~TTesselTable() {
  // Closing has to happen in this destructor: once a base class destructor runs, virtual calls no
  // longer reach this class and its members, such as the lookup cursor, are gone.
  CloseForDestroy();
  masterLink_.SetDataSource(nullptr);
}

std::string TTesselTable::EngineVersion() const { return TESSEL_ENGINE_VERSION; }

// Only marks the caches stale; the next reader refills them. The plain field definitions are not
// among them, which is why RestructureTable marks those itself.
void TTesselTable::PropertyChanged() {
  indexDefs_.SetUpdated(false);
  restructureFieldDefs_.Invalidate();
  restructureIndexDefs_.Invalidate();
}

void TTesselTable::DataEvent(TDataEvent event, intptr_t info) {
  if (event == dePropertyChange) PropertyChanged();
  TTesselDBDataSet::DataEvent(event, info);
}

void TTesselTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TTesselTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TTesselTable::SetDatabaseName(const std::string& name) {
  TTesselDBDataSet::SetDatabaseName(name);
  // The flag follows from the stored database name, compared without regard to case, so every
  // change of the name has to pass through here to keep the two in step.
  inMemory_ = SameText(DatabaseName(), MEMORY_DATABASE_NAME);
}

void TTesselTable::SetTableName(const std::string& value) {
  if (HasState(csReading) || HasState(csLoading)) {
    // While a form is loading, the text is stored as it stands: slashes are not converted, no path
    // is split off and no change event is sent.
    tableName_ = value;
    return;
  }
  std::string name = value;
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name == tableName_) return;
  CheckInactive();
  const size_t split = name.find_last_of(":\\");
  // A path is split at its last separator, which stays with the database part: "data/sales/orders"
  // gives the database name "data\sales\" and the table name "orders". For an in-memory table the
  // path part is dropped, so the database name stays what it was.
  if (split != std::string::npos) {
    if (!inMemory_) SetDatabaseName(name.substr(0, split + 1));
    tableName_ = name.substr(split + 1);
  } else {
    tableName_ = name;
  }
  DataEvent(dePropertyChange, 0);
}

// --- Cursor ------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TTesselTable::GetHandle(bool open, bool exclusive) {
  // Every cursor but the one for creating a table and the one for dropping a design-time table is
  // configured here. With `open` false the cursor carries only names and flags; deleting,
  // renaming, optimizing, upgrading, verifying, repairing and restructuring start from such a
  // cursor.
  TDataDirectory* database = GetDBHandle();
  if (database == nullptr) DatabaseError(SDatabaseClosed);
  auto cursor = std::make_unique<TDataCursor>(*database);
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly_);
  cursor->SetInMemory(inMemory_);
  // The callback is a static function, so the session travels along as its untyped argument. It
  // must be a pointer to the session component, not to the engine session.
  cursor->SetPasswordCallback(&TTesselSession::PasswordCallback, GetDBSession());
  if (open) cursor->OpenCursor(false);
  return cursor;
}

std::unique_ptr<TDataCursor> TTesselTable::CreateHandle() {
  if (tableName_.empty()) DatabaseError(SNoTableName);
  if (HasState(csDesigning) && inMemory_) {
    // A form designer shows an in-memory table made from its definitions.
    if (FieldDefs().Count() == 0)
      throw Exception(
          "You must define at least one field before you can open an in-memory table at "
          "design-time");
    try {
      // The table is made only when it does not exist yet. CreateTableFiles is called instead of
      // CreateTable because the dataset is already being opened here. A failure is dropped, and
      // the open below decides the outcome.
      if (!GetDBHandle()->DataTableExists(tableName_, true)) CreateTableFiles();
    } catch (...) {
    }
  }
  // The cached list may describe an earlier table, or the same one before it was changed
  // elsewhere, so each open makes it stale.
  indexDefs_.SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = GetHandle(true, exclusive_);
  // The property takes over what the cursor reports after opening. A later reopen therefore asks
  // for this value and not for the one set before.
  readOnly_ = cursor->ReadOnly();
  if (!index_.empty()) {
    std::string name = index_;
    // index_ holds either an index name or a field list, and the engine wants a name. The new
    // cursor is not in cursor_ yet, so the definitions are filled from it directly;
    // UpdateIndexDefs would open a second, temporary cursor for the same purpose.
    if (indexIsFields_) {
      FillFieldDefs(*cursor);
      FillIndexDefs(*cursor);
      TIndexDef* def = nullptr;
      for (int i = 0; i < indexDefs_.Count(); ++i)
        if (SameText(indexDefs_[i].Fields, index_)) def = &indexDefs_[i];
      if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, index_);
      name = def->Name;
    }
    cursor->SetIndexName(name);
  }
  return cursor;
}

void TTesselTable::DestroyHandle() {
  // The lookup cursor is a clone of the main one, so it is closed before the cursor it was made
  // from.
  DropLookupCursor();
  TTesselDBDataSet::DestroyHandle();
  // Counterpart of the design-time creation in CreateHandle. That code skips a table that exists,
  // so without this delete a reopen would show the old layout after the definitions were edited.
  if (HasState(csDesigning) && inMemory_ && GetDBHandle() != nullptr) {
    try {
      TDataCursor cursor(*GetDBHandle());
      cursor.SetTableName(tableName_);
      cursor.SetInMemory(true);
      cursor.SetExclusive(true);
      cursor.DeleteTable();
    } catch (...) {
    }
  }
}

void TTesselTable::PrepareCursor() { CheckMasterRange(); }

TDataCursor* TTesselTable::LookupCursor(const std::vector<TField*>& fields,
                                        bool caseInsensitive) {
  // Not with a range, and not with filters, which a clone does not carry.
  if (GetRanged() || cursor_->GetFiltersActive()) return nullptr;
  // The field names are joined with semicolons, the form index definitions use. The joined text is
  // also the key under which the clone is kept for the next call.
  std::string names;
  bool anyString = false;
  for (TField* field : fields) {
    if (!names.empty()) names += ";";
    names += field->FieldName();
    anyString = anyString || field->DataType() == ftString || field->DataType() == ftFixedChar;
  }
  // Repeated lookups on the same fields with the same case rule reuse the clone. The table keeps
  // ownership: the pointer is good until the order, the range or the requested fields change, or
  // the table closes.
  if (lookupCursor_ && SameText(lookupFields_, names) &&
      lookupCaseInsensitive_ == caseInsensitive) {
    return lookupCursor_.get();
  }
  DropLookupCursor();
  UpdateIndexDefs();
  const TIndexDef* chosen = nullptr;
  // The first round asks for an index without the prefix allowance, the second with it, so an
  // index that fits outright wins over one that fits only as a prefix. After a hit the inner loop
  // condition stops both rounds.
  for (const bool prefix : {false, true}) {
    for (int i = 0; i < indexDefs_.Count() && chosen == nullptr; ++i) {
      const TIndexDef& def = indexDefs_[i];
      // Case matters only when a string field takes part. A case-insensitive lookup on a name then
      // skips a case-sensitive index, while a lookup on numbers alone accepts either kind.
      if (anyString && ((def.Options & ixCaseInsensitive) != 0) != caseInsensitive) continue;
      if (IndexServesFields(def.Fields, def.Options, names, false, prefix)) chosen = &def;
    }
  }
  if (chosen == nullptr) return nullptr;
  // Lookups run on a clone with its own index, so the position and order of the main cursor stay
  // as they are.
  lookupCursor_ = cursor_->CloneCursor();
  lookupCursor_->SetIndexName(chosen->Name);
  lookupFields_ = names;
  lookupCaseInsensitive_ = caseInsensitive;
  return lookupCursor_.get();
}

void TTesselTable::InternalRefresh() {
  TTesselDBDataSet::InternalRefresh();
  // The clone is a cursor of its own and is not refreshed along with the main one.
  if (lookupCursor_) lookupCursor_->Refresh();
}

void TTesselTable::DropLookupCursor() {
  if (!lookupCursor_) return;
  // The member is emptied before the close, so even a failing close leaves no stale pointer that
  // LookupCursor could hand out again.
  std::unique_ptr<TDataCursor> cursor = std::move(lookupCursor_);
  try {
    cursor->CloseCursor(true);
  } catch (...) {
  }
}

void TTesselTable::InternalInitFieldDefs() {
  if (cursor_) {
    FillFieldDefs(*cursor_);
    return;
  }
  TDBFlagScope hold(*this, dbfFieldList);
  if (tableName_.empty()) DatabaseError(SNoTableName);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(true, false);
  FillFieldDefs(*temporary.cursor);
}

TDataCursor* TTesselTable::OperationCursor(bool opened, bool exclusive,
                                           std::unique_ptr<TDataCursor>& temporary) {
  // An active table returns its own cursor, ignores both flags and leaves `temporary` untouched.
  // Otherwise `temporary` owns the new cursor, and the returned pointer is valid only as long as
  // the caller keeps it.
  if (cursor_) return cursor_.get();
  temporary = GetHandle(opened, exclusive);
  return temporary.get();
}

// --- Index definitions -------------------------------------------------------------

TIndexDefinition TTesselTable::EncodeIndexDefinition(const std::string& name,
                                                     const std::string& fields,
                                                     TIndexOptions options) {
  TIndexDefinition d{};
  d.IndexName = name.substr(0, 30);
  d.Descending = (options & ixDescending) ? 1 : 0;
  // The direction is a property of the whole index here, so each per-field flag gets the same
  // value.
  for (auto& flag : d.FieldDescending) flag = d.Descending;
  d.CaseInsensitive = (options & ixCaseInsensitive) ? 1 : 0;
  d.Unique = (options & ixUnique) ? 1 : 0;
  d.Compression = icNone;
  // The key is stored as field numbers, which come from the field definitions; they must be
  // current before the names are looked up.
  FieldDefs().Update();
  for (const std::string& field : SplitFieldNames(fields)) {
    // At most 16 key fields are encoded; names after the sixteenth are left out.
    if (d.KeyFieldCount >= 16) break;
    d.KeyFields[d.KeyFieldCount++] = static_cast<uint16_t>(FieldDefs().Find(field).FieldNo);
  }
  return d;
}

void TTesselTable::DecodeIndexDefinition(const TIndexDefinition& d, int number, TIndexDef& def) {
  // Number 0 is the primary index. The remaining options come from the engine's flags.
  def.Options = number == 0 ? ixPrimary : 0;
  if (d.Descending) def.Options |= ixDescending;
  if (d.CaseInsensitive) def.Options |= ixCaseInsensitive;
  if (d.Unique) def.Options |= ixUnique;
  def.Fields.clear();
  // Turns field numbers back into names, so FieldDefs must have been filled beforehand; a number
  // without a definition adds nothing. With ID as field 1 and Name as field 3, the key fields 3
  // and 1 give "Name;ID", keeping the key's order.
  for (int i = 0; i < d.KeyFieldCount && i < 16; ++i) {
    for (int f = 0; f < FieldDefs().Count(); ++f) {
      if (FieldDefs()[f].FieldNo != d.KeyFields[i]) continue;
      if (!def.Fields.empty()) def.Fields += ";";
      def.Fields += FieldDefs()[f].Name;
    }
  }
  def.Name = d.IndexName.Str();
}

void TTesselTable::FillIndexDefs(TDataCursor& cursor) {
  indexDefs_.Clear();
  const int count = cursor.GetIndexCount();
  // Index 0 is the primary one and secondary indexes run from 1 to `count`, hence the inclusive
  // bound. With two secondary indexes and no primary, the loop skips 0 and reads 1 and 2.
  for (int n = 0; n <= count; ++n) {
    if (n == 0 && cursor.GetNoPrimaryIndex()) continue;
    TIndexDef def;
    DecodeIndexDefinition(cursor.GetIndexDefinition(n), n, def);
    indexDefs_.Items().push_back(def);
  }
  indexDefs_.SetUpdated(true);
}

void TTesselTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  TDBFlagScope hold(*this, dbfIndexList);
  if (cursor_) {
    // Fields come before indexes, because decoding an index looks its field numbers up in the
    // field definitions.
    FillFieldDefs(*cursor_);
    FillIndexDefs(*cursor_);
    return;
  }
  if (tableName_.empty()) DatabaseError(SNoTableName);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(true, false);
  FillFieldDefs(*temporary.cursor);
  FillIndexDefs(*temporary.cursor);
}

void TTesselTable::GetIndexNames(TStringList& list) {
  UpdateIndexDefs();
  list.Clear();
  for (int i = 0; i < indexDefs_.Count(); ++i)
    if (!indexDefs_[i].Name.empty()) list.Add(indexDefs_[i].Name);
}

std::string TTesselTable::ResolveIndexName(const std::string& value, bool isFields) {
  // An empty field list resolves to the empty name, and a value that already is a name passes
  // through unchanged.
  if (!isFields || value.empty()) return isFields ? std::string() : value;
  UpdateIndexDefs();
  for (int i = 0; i < indexDefs_.Count(); ++i)
    if (SameText(indexDefs_[i].Fields, value)) return indexDefs_[i].Name;
  DatabaseErrorFmt(SNoIndexForFields, value);
}

void TTesselTable::SwitchToIndex(const std::string& name) {
  // The range goes with the old order.
  cursor_->CancelRange();
  // The current-range buffers must be cleared together with the engine's range. SetCursorRange
  // compares against them and would otherwise take a cancelled range for one still in force and
  // not set it again.
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  DropLookupCursor();
  // Puts the engine cursor on the dataset's active record before the order changes, so that the
  // callers' Resync can carry on from that record under the new index.
  UpdateCursorPos();
  cursor_->SetIndexName(name);
  SwitchIndexBuffers();
  ClearBuffers();
}

void TTesselTable::SetIndexName(const std::string& name) {
  if (!indexIsFields_ && name == index_) return;
  if (Active()) {
    CheckBrowseMode();
    SwitchToIndex(name);
    // A new index has other key fields, so the master's values have to be encoded and applied as a
    // range again.
    CheckMasterRange();
  }
  // The name is stored only after the switch. If the engine refuses the index and throws, the
  // property keeps its old value.
  index_ = name;
  indexIsFields_ = false;
  if (Active()) Resync(0);
}

void TTesselTable::SetIndexFieldNames(const std::string& names) {
  // An empty list is handled as an empty index name, which also resets indexIsFields_.
  if (names.empty()) {
    SetIndexName(std::string());
    return;
  }
  if (indexIsFields_ && names == index_) return;
  if (Active()) {
    CheckBrowseMode();
    // The engine is given the resolved name, while index_ keeps the field list, so CreateHandle
    // resolves it afresh at each open.
    SwitchToIndex(ResolveIndexName(names, true));
    CheckMasterRange();
  }
  index_ = names;
  indexIsFields_ = true;
  if (Active()) Resync(0);
}

TField* TTesselTable::GetIndexField(int i) {
  // `i` is a position in the key, and indexFields_ translates it into a field number. A key field
  // for which the dataset has no field object raises an error instead of returning null.
  if (i < 0 || i >= GetIndexFieldCount()) DatabaseError(SFieldIndexError);
  for (int f = 0; f < FieldCount(); ++f)
    if (Fields(f)->FieldNo == indexFields_[static_cast<size_t>(i)]) return Fields(f);
  DatabaseErrorFmt(SIndexFieldMissing,
                   cursor_->GetFieldDefinition(indexFields_[static_cast<size_t>(i)]).FieldName.Str());
}

// --- Keys ------------------------------------------------------------------------------

void TTesselTable::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  keyIndex_ = index;
  // The copy is what PostKeyBuffer(false) restores on Cancel, so it has to be taken before the
  // buffer is cleared.
  keyBuffers_[kiSave] = keyBuffers_[index];
  if (clear) InitKeyBuffer(index);
  SetState(dsSetKey);
  // During key entry the dataset's Modified flag stands for the key buffer's own flag;
  // PostKeyBuffer writes it back when the key is accepted.
  SetModified(KeyModified(index));
  TDataSet::DataEvent(deDataSetChange, 0);
}

void TTesselTable::PostKeyBuffer(bool commit) {
  // The event is sent while the state is still dsSetKey and before Modified() is read, so a change
  // made by one of its receivers still counts.
  TDataSet::DataEvent(deCheckBrowseMode, 0);
  if (commit) {
    SetKeyModified(keyIndex_, Modified());
  } else {
    keyBuffers_[keyIndex_] = keyBuffers_[kiSave];
  }
  SetState(dsBrowse);
  TDataSet::DataEvent(deDataSetChange, 0);
}

void TTesselTable::Post() {
  TTesselDBDataSet::Post();
  // In dsSetKey, Post means accepting the key values, not storing a record. Cancel below is its
  // counterpart and brings back the saved buffer.
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TTesselTable::Cancel() {
  TTesselDBDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

void TTesselTable::SetKey() { SetKeyBuffer(kiLookup, true); }
void TTesselTable::EditKey() { SetKeyBuffer(kiLookup, false); }
void TTesselTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TTesselTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
void TTesselTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
void TTesselTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

int32_t TTesselTable::KeyFieldCount() const {
  if (State() != dsSetKey) DatabaseError(SNotEditing);
  return KeyFieldCountOf(keyIndex_);
}

void TTesselTable::SetKeyFieldCount(int32_t count) {
  if (State() != dsSetKey) DatabaseError(SNotEditing);
  SetKeyFieldCountOf(keyIndex_, count);
}

bool TTesselTable::GotoKey() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // The search moves the engine cursor away from the record the dataset shows, so the known
  // position is given up first.
  CursorPosChanged();
  std::vector<uint8_t> key(RANGE_KEY_BUFFER_SIZE + 8, 0);
  // The entered values are encoded in the key format of the current index. KeyFieldCountOf then
  // limits the search to the leading key fields: with a count of 1 on a two-field index, the
  // second field plays no part.
  cursor_->GetKeyValues(KeyRecord(kiLookup), key.data());
  const bool found =
      cursor_->Find(true, key.data(), KeyFieldCountOf(kiLookup), false, 0, nullptr);
  // A miss leaves the buffers alone, so the dataset goes on showing its old record. BeforeScroll
  // has fired by then, whereas AfterScroll follows a hit only.
  if (found) {
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

void TTesselTable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<uint8_t> key(RANGE_KEY_BUFFER_SIZE + 8, 0);
  cursor_->GetKeyValues(KeyRecord(kiLookup), key.data());
  // The fourth argument asks for the nearest record, so the result is not tested. The buffers are
  // read again in any case, and without rmExact, since the record need not match the key.
  cursor_->Find(true, key.data(), KeyFieldCountOf(kiLookup), true, 0, nullptr);
  Resync(rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

bool TTesselTable::FindKey(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  // The values land in the same buffer SetKey and EditKey use, so a later EditKey starts from
  // them.
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TTesselTable::FindNearest(const std::vector<TVariant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

bool TTesselTable::SetCursorRange() {
  const size_t size = KeyBufferSize();
  // Equal buffers mean the engine already has this range. The false result lets ApplyRange leave
  // the dataset where it is instead of jumping to the first record.
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0)
    return false;
  // One key area: the start key, then the end key. An open side is the
  // lowest (start) or highest (end) key there is.
  const size_t keySize = RANGE_KEY_BUFFER_SIZE + 8;
  std::vector<uint8_t> keys(2 * keySize, 0);
  std::fill(keys.begin() + static_cast<std::ptrdiff_t>(keySize), keys.end(), 0xFF);
  int32_t startCount = 0;
  int32_t endCount = 0;
  // Only a side whose buffer counts as modified is encoded. With just an end value set, the start
  // stays all zero bytes with a field count of 0.
  if (KeyModified(kiRangeStart)) {
    cursor_->GetKeyValues(KeyRecord(kiRangeStart), keys.data());
    startCount = KeyFieldCountOf(kiRangeStart);
  }
  if (KeyModified(kiRangeEnd)) {
    cursor_->GetKeyValues(KeyRecord(kiRangeEnd), keys.data() + keySize);
    endCount = KeyFieldCountOf(kiRangeEnd);
  }
  cursor_->SetRange(true, keys.data(), startCount, keys.data() + keySize, endCount);
  // Recorded only after the engine accepted the range. If SetRange throws, the buffers still
  // differ and the next attempt is not skipped.
  keyBuffers_[kiCurRangeStart] = keyBuffers_[kiRangeStart];
  keyBuffers_[kiCurRangeEnd] = keyBuffers_[kiRangeEnd];
  DropLookupCursor();
  return true;
}

void TTesselTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TTesselTable::SetRange(const std::vector<TVariant>& startValues,
                            const std::vector<TVariant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  // SetCursorRange leaves an unmodified side open, so both sides are marked as set explicitly.
  SetKeyModified(kiRangeStart, true);
  SetKeyFields(kiRangeEnd, endValues);
  SetKeyModified(kiRangeEnd, true);
  ApplyRange();
}

void TTesselTable::ResetCursorRange() {
  // The requested range in kiRangeStart and kiRangeEnd is kept. ApplyRange after CancelRange
  // therefore finds a difference and sets the same range again.
  if (!KeyModified(kiCurRangeStart) && !KeyModified(kiCurRangeEnd)) return;
  cursor_->CancelRange();
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  DropLookupCursor();
}

void TTesselTable::CancelRange() {
  CheckBrowseMode();
  // The engine cursor is moved to the active record first, so the Resync after the reset continues
  // from it, now with the records outside the old range in reach.
  UpdateCursorPos();
  if (!KeyModified(kiCurRangeStart) && !KeyModified(kiCurRangeEnd)) return;
  ResetCursorRange();
  Resync(0);
}

bool TTesselTable::GetRanged() const {
  // KeyModified looks into keyBuffers_, so the test for an empty container has to come first.
  return !keyBuffers_.empty() && (KeyModified(kiCurRangeStart) || KeyModified(kiCurRangeEnd));
}

// --- Master-detail -------------------------------------------------------------------------

void TTesselTable::SetMasterSource(TDataSource* source) {
  if (source != nullptr && source->DataSet() != nullptr) {
    // Follows the chain of masters before the link is changed. If B already has this table as its
    // master, making B the master here leads from B back to this table and raises the error. The
    // walk ends at a dataset that is not a table of this class or has no master.
    for (TDataSet* walk = source->DataSet(); walk != nullptr;) {
      if (walk == this) DatabaseError(SCircularDataLink);
      auto* table = dynamic_cast<TTesselTable*>(walk);
      walk = table != nullptr && table->MasterSource() != nullptr ? table->MasterSource()->DataSet()
                                                                   : nullptr;
    }
  }
  masterLink_.SetDataSource(source);
}

void TTesselTable::SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

bool TTesselTable::IsLinkedTo(TDataSource* source) const {
  if (TTesselDBDataSet::IsLinkedTo(source)) return true;
  TDataSource* master = masterLink_.DataSource();
  // The link counts when the source is this table's direct master or when the master's own dataset
  // depends on it, which makes the test recursive.
  return master != nullptr && master->DataSet() != nullptr &&
         (master == source || master->DataSet()->IsLinkedTo(source));
}

void TTesselTable::CheckMasterRange() {
  if (!masterLink_.Active() || masterLink_.Fields().empty() || indexFields_.empty()) return;
  std::vector<TVariant> values;
  for (TField* field : masterLink_.Fields()) values.push_back(field->GetValue());
  // Values are paired with key fields by position. With three master fields and a two-field index,
  // the third value is dropped.
  if (values.size() > indexFields_.size()) values.resize(indexFields_.size());
  SetKeyFields(kiRangeStart, values);
  SetKeyModified(kiRangeStart, true);
  // Start and end are the same key, so the range holds the records whose leading key fields equal
  // the master's values: a master value of 17 gives the range 17 to 17.
  keyBuffers_[kiRangeEnd] = keyBuffers_[kiRangeStart];
  SetCursorRange();
}

void TTesselTable::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
  // Runs even when the range did not change, so any change reported by the master returns the
  // detail to its first record.
  First();
}

void TTesselTable::MasterDisabled() { CancelRange(); }

void TTesselTable::GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail) {
  master.clear();
  detail.clear();
  TDataSource* source = masterLink_.DataSource();
  // Without a complete link both lists stay empty, and callers have to expect that.
  if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
  master = source->DataSet()->GetFieldList(MasterFields());
  UpdateIndexDefs();
  const TIndexDef* def = nullptr;
  // The index in use is looked for by name or by field list, depending on how it was chosen. If
  // none matches, as with an empty index_, the loop below falls back to the primary index.
  for (int i = 0; i < indexDefs_.Count() && def == nullptr; ++i) {
    if (!indexIsFields_ && SameText(indexDefs_[i].Name, index_) && !index_.empty()) def = &indexDefs_[i];
    if (indexIsFields_ && SameText(indexDefs_[i].Fields, index_)) def = &indexDefs_[i];
  }
  for (int i = 0; i < indexDefs_.Count() && def == nullptr; ++i)
    if (indexDefs_[i].Options & ixPrimary) def = &indexDefs_[i];
  // `detail` stays empty when no index is found, and the two lists may differ in length: `master`
  // follows the MasterFields property, `detail` the whole key of the index.
  if (def != nullptr) detail = GetFieldList(def->Fields);
}

void TTesselTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const auto& master = masterLink_.Fields();
    // A new detail record takes over the master's values, so it falls into the current range. The
    // shorter of the two lists ends the pairing. This happens before the base class call, which
    // therefore already sees the values.
    for (size_t i = 0; i < master.size() && i < indexFields_.size(); ++i)
      GetIndexField(static_cast<int>(i))->SetValue(master[i]->GetValue());
  }
  TTesselDBDataSet::DoOnNewRecord();
}

void TTesselTable::GotoCurrent(TTesselTable& other) {
  CheckBrowseMode();
  other.CheckBrowseMode();
  if (!SameText(DatabaseName(), other.DatabaseName()) ||
      !SameText(TableName(), other.TableName()))
    DatabaseError(STableMismatch);
  // The other dataset's engine cursor may be away from its active record. It is moved there first,
  // since the position is copied from cursor to cursor.
  other.UpdateCursorPos();
  CheckStatus(cursor_->SetToDataCursor(*other.cursor_));
  if (BeforeScroll) BeforeScroll(*this);
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

// --- Table operations ---------------------------------------------------------------------------

namespace {

// Travels through the engine as untyped user data. It points at the table's event members instead
// of copying them, so both the table and this object must live until the operation ends.
struct TReportTarget {
  TDataSet* dataSet;
  const TSteppedProgressEvent* progress;
  const TLogEvent* log;
};

void ReportProgress(void* userData, const std::string& step, uint16_t percent) {
  auto* target = static_cast<TReportTarget*>(userData);
  // An event without a handler is an empty std::function, and calling that would throw.
  if (*target->progress) (*target->progress)(*target->dataSet, step, percent);
}

void ReportLog(void* userData, const std::string& line) {
  auto* target = static_cast<TReportTarget*>(userData);
  if (*target->log) (*target->log)(*target->dataSet, line);
}

// `dataLost` may be null: AddIndex passes none, because only the DataLost callback reads it and
// only RestructureTable installs that one.
struct TPlainProgressTarget {
  TDataSet* dataSet;
  const TProgressEvent* progress;
  const TDataLostEvent* dataLost;
};

void IndexProgress(void* userData, int32_t percent) {
  auto* target = static_cast<TPlainProgressTarget*>(userData);
  if (*target->progress) (*target->progress)(*target->dataSet, static_cast<uint16_t>(percent));
}

void RestructureProgress(void* userData, TDataCursor&, uint16_t percent) {
  auto* target = static_cast<TPlainProgressTarget*>(userData);
  if (*target->progress) (*target->progress)(*target->dataSet, percent);
}

void DataLost(void* userData, TDataCursor&, uint8_t cause, const std::string& context,
              bool& continueRestructure, bool& stopAsking) {
  auto* target = static_cast<TPlainProgressTarget*>(userData);
  // Both flags are references into the engine's call, so the handler's answers go straight back.
  // Without a handler they keep the values they came with.
  if (*target->dataLost)
    (*target->dataLost)(*target->dataSet, static_cast<TDataLossCause>(cause), context,
                        continueRestructure, stopAsking);
}

TIndexDescription DescribeIndex(const TIndexDefinition& d) {
  TIndexDescription description;
  description.Name = d.IndexName.Str();
  for (int i = 0; i < d.KeyFieldCount; ++i) description.Fields.push_back(d.KeyFields[i]);
  description.Descending = d.Descending != 0;
  description.CaseInsensitive = d.CaseInsensitive != 0;
  description.Unique = d.Unique != 0;
  description.Compression = static_cast<TIndexCompression>(d.Compression);
  return description;
}

}  // namespace

void TTesselTable::CreateTable() {
  CheckInactive();
  CreateTableFiles();
}

void TTesselTable::CreateTableFiles() {
  // With no definitions given, they are taken from the field objects. Only fkData fields have
  // storage in the table; calculated and lookup fields are passed over.
  if (FieldDefs().Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields(i);
      if (field->FieldKind != fkData) continue;
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
    }
  }
  // A primary index comes first, the others keep their order.
  auto& items = indexDefs_.Items();
  const auto primary = std::find_if(items.begin(), items.end(),
                                    [](const TIndexDef& d) { return (d.Options & ixPrimary) != 0; });
  // The rotation moves one entry and keeps the order of the rest: A, B, P, C becomes P, A, B, C.
  // It works on indexDefs_ itself, so the caller's list is reordered too.
  if (primary != items.end() && primary != items.begin())
    std::rotate(items.begin(), primary, primary + 1);

  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  // GetHandle is not used, because it would apply the ReadOnly property. Creating needs a
  // writable, exclusive cursor whatever the properties say.
  temporary.cursor = std::make_unique<TDataCursor>(*GetDBHandle());
  TDataCursor& cursor = *temporary.cursor;
  cursor.SetTableName(tableName_);
  cursor.SetInMemory(inMemory_);
  cursor.SetReadOnly(false);
  cursor.SetExclusive(true);
  cursor.SetPasswordCallback(&TTesselSession::PasswordCallback, GetDBSession());

  TTableDefinition definition;
  definition.UserMajorVersion = 1;
  definition.UserMinorVersion = 0;
  definition.BlobBlockSize = 512;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    uint8_t type = 0;
    uint8_t subType = 0;
    FieldTypeToEngine(def.DataType, type, subType);
    uint8_t size = 0;
    uint8_t decimals = 0;
    // Size has two meanings. For a sized type it is the length, while for ftBCD it is the number
    // of decimals, so a BCD field with Size 4 gets 4 decimals.
    if (IsSizedType(def.DataType)) size = static_cast<uint8_t>(def.Size);
    if (def.DataType == ftBCD) decimals = static_cast<uint8_t>(def.Size);
    TFieldDefinition field = MakeFieldDefinition(static_cast<uint16_t>(i + 1),
                                                 def.Name.substr(0, 30), type, size, subType,
                                                 decimals);
    field.Required = def.Required ? 1 : 0;
    definition.Fields.push_back(field);
  }
  // Index field numbers are the positions of the definitions above.
  auto encode = [&](const TIndexDef& def) {
    TIndexDefinition d{};
    d.IndexName = def.Name.substr(0, 30);
    d.Descending = (def.Options & ixDescending) ? 1 : 0;
    d.CaseInsensitive = (def.Options & ixCaseInsensitive) ? 1 : 0;
    d.Unique = (def.Options & ixUnique) ? 1 : 0;
    for (const std::string& name : SplitFieldNames(def.Fields)) {
      // The table does not exist yet, so the number is the definition's position plus 1, matching
      // the numbering in the loop above. An unknown name raises an error before the engine is
      // asked to create anything.
      const int position = FieldDefs().IndexOf(name);
      if (position < 0) DatabaseErrorFmt(SFieldNotFound, name);
      if (d.KeyFieldCount < 16) d.KeyFields[d.KeyFieldCount++] = static_cast<uint16_t>(position + 1);
    }
    return DescribeIndex(d);
  };
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 0 && (items[0].Options & ixPrimary)) {
      definition.PrimaryIndex = encode(items[0]);
    } else {
      definition.SecondaryIndexes.push_back(encode(items[i]));
    }
  }
  // Set for the case where no definition carries ixPrimary and PrimaryIndex stays as constructed.
  definition.AllowEmptyPrimary = true;
  cursor.CreateTable(definition, false);
}

void TTesselTable::DeleteTable() {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  temporary.cursor->DeleteTable();
}

void TTesselTable::EmptyTable() {
  TDBFlagScope hold(*this, dbfTable);
  if (Active()) {
    CheckBrowseMode();
    cursor_->EmptyTable();
    // The record buffers still hold rows that are gone, so they are emptied before First reads
    // again.
    ClearBuffers();
    First();
    return;
  }
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(true, true);
  temporary.cursor->EmptyTable();
}

void TTesselTable::RenameTable(const std::string& newName) {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  temporary.cursor->RenameTable(newName);
  // Assigned directly and only after the engine's rename, so a rename that throws keeps the old
  // name.
  tableName_ = newName;
  PropertyChanged();
}

template <typename F>
void TTesselTable::ChangeIndexes(F change) {
  // An active table lends its own cursor, after pending edits are settled. An inactive one is
  // opened exclusively for the length of the change.
  TDBFlagScope hold(*this, dbfIndexList);
  TTemporaryCursor temporary;
  TDataCursor* cursor = cursor_.get();
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  } else {
    temporary.cursor = GetHandle(true, true);
    cursor = temporary.cursor.get();
  }
  // Marked stale twice on purpose. The first mark holds even if `change` throws halfway; the
  // second covers a list that was refilled during the change, for instance by a progress handler
  // reading the index definitions.
  indexDefs_.SetUpdated(false);
  change(*cursor);
  indexDefs_.SetUpdated(false);
}

void TTesselTable::AddIndex(const std::string& name, const std::string& fields,
                            TIndexOptions options) {
  // On an inactive table this may open a temporary shared cursor. Doing it here has that cursor
  // closed again before ChangeIndexes opens the table exclusively.
  FieldDefs().Update();
  const TIndexDefinition definition = EncodeIndexDefinition(name, fields, options);
  ChangeIndexes([&](TDataCursor& cursor) {
    // `target` lives on the stack, while an active table's cursor lives on. The callback must
    // therefore be taken off on the normal path and on the error path, or the cursor would keep a
    // dangling pointer.
    TPlainProgressTarget target{this, &OnIndexProgress, nullptr};
    cursor.SetIndexProgressCallback(OnIndexProgress ? &IndexProgress : nullptr, &target);
    try {
      if (options & ixPrimary) cursor.AddPrimaryIndex(definition);
      else cursor.AddSecondaryIndex(definition);
    } catch (...) {
      cursor.SetIndexProgressCallback(nullptr, nullptr);
      throw;
    }
    cursor.SetIndexProgressCallback(nullptr, nullptr);
  });
  if (Active()) Resync(0);
}

void TTesselTable::DeleteIndex(const std::string& name) {
  ChangeIndexes([&](TDataCursor& cursor) { cursor.DeleteIndex(name, true); });
  if (Active()) {
    // The index removed may have been the one in use, so the buffers tied to the index are set up
    // again and reading restarts at the first record.
    SwitchIndexBuffers();
    ClearBuffers();
    First();
  }
}

void TTesselTable::DeleteAllIndexes() {
  ChangeIndexes([](TDataCursor& cursor) { cursor.DeleteAllIndexes(); });
  if (Active()) {
    SwitchIndexBuffers();
    ClearBuffers();
    First();
  }
}

bool TTesselTable::GetExists() {
  // An open table exists by definition, and an unnamed one does not. A missing database handle
  // further down also answers false instead of raising an error.
  if (Active()) return true;
  if (tableName_.empty()) return false;
  TDBFlagScope hold(*this, dbfTable);
  TDataDirectory* database = GetDBHandle();
  return database != nullptr && database->DataTableExists(tableName_, inMemory_);
}

std::string TTesselTable::GetFullTableName() {
  CheckActive();
  // For a remote session the path starts with the database's name on the server, as a local
  // directory means nothing there. A separator is added only when missing: "data" and "orders"
  // give "data\orders", and an empty directory gives the bare table name.
  std::string directory = Database()->Session()->SessionType() == stRemote
                              ? Database()->RemoteDatabase()
                              : Database()->Directory();
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  return directory + tableName_;
}

int32_t TTesselTable::GetPhysicalRecordCount() {
  CheckActive();
  return cursor_->GetActualRecordCount();
}

namespace {

// The percentage of a maintenance report for a plain progress event.
struct TPercentTarget {
  TDataSet* dataSet;
  const TProgressEvent* progress;
};

// The maintenance report also names the step it is in; the plain progress event has no place for
// it, so only the percentage goes on.
void PercentProgress(void* userData, const std::string&, uint16_t percent) {
  auto* target = static_cast<TPercentTarget*>(userData);
  if (*target->progress) (*target->progress)(*target->dataSet, percent);
}

// A maintenance report that hands its steps' progress (and, for the stepped
// kind, its log lines) to the table's events, reporting in the session's
// progress steps. The target must outlive the report.
TMaintenanceReport ReportTo(TPercentTarget& target, uint16_t progressPercent) {
  TMaintenanceReport report;
  // The event is tested once, when the report is built. A handler assigned while the operation
  // runs gets no calls from it.
  if (*target.progress) report.SetProgressCallback(&PercentProgress, &target);
  report.SetProgressPercent(progressPercent);
  return report;
}

TMaintenanceReport ReportTo(TReportTarget& target, uint16_t progressPercent) {
  TMaintenanceReport report;
  if (*target.progress) report.SetProgressCallback(&ReportProgress, &target);
  if (*target.log) report.SetLogCallback(&ReportLog, &target);
  report.SetProgressPercent(progressPercent);
  return report;
}

}  // namespace

void TTesselTable::CopyTable(const std::string& databaseName, const std::string& tableName) {
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  TDataCursor* cursor = cursor_.get();
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  } else {
    temporary.cursor = GetHandle(true, false);
    cursor = temporary.cursor.get();
  }
  TCopyOptions options;
  options.TableName = tableName;
  options.CopyIndexes = true;
  // A name that belongs to a database component with a directory is replaced by that directory;
  // any other name is passed on as the destination itself. An empty name leaves Destination as
  // constructed.
  if (!databaseName.empty()) {
    TTesselDatabase* named = GetDBSession()->FindDatabase(databaseName);
    options.Destination = named != nullptr && !named->Directory().empty() ? named->Directory()
                                                                          : databaseName;
  }
  TPercentTarget target{this, &OnCopyProgress};
  TMaintenanceReport report = ReportTo(target, GetDBHandle()->Session().GetProgressPercent());
  // The qualifier is needed: inside this class the plain name finds the member function and not
  // the engine's.
  tessel::CopyTable(*cursor, options, report);
  // Copying reads through the table's own cursor, so an active dataset has it put back on its
  // active record.
  if (Active()) UpdateCursorPos();
}

void TTesselTable::OptimizeTable(const std::string& indexName, bool noBackup) {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  // The cursor is handed over unopened but marked exclusive.
  temporary.cursor = GetHandle(false, true);
  TPercentTarget target{this, &OnOptimizeProgress};
  TMaintenanceReport report = ReportTo(target, GetDBHandle()->Session().GetProgressPercent());
  TOptimizeOptions options;
  options.IndexName = indexName;
  options.NoBackup = noBackup;
  tessel::OptimizeTable(*temporary.cursor, options, report);
}

bool TTesselTable::UpgradeTable() {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  TReportTarget target{this, &OnUpgradeProgress, &OnUpgradeLog};
  TMaintenanceReport report = ReportTo(target, GetDBHandle()->Session().GetProgressPercent());
  return tessel::UpgradeTable(*temporary.cursor, report);
}

bool TTesselTable::VerifyTable() {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  TReportTarget target{this, &OnVerifyProgress, &OnVerifyLog};
  TMaintenanceReport report = ReportTo(target, GetDBHandle()->Session().GetProgressPercent());
  TRepairOptions options;
  // Verifying is the repair routine told only to look. It takes the same exclusive cursor, so it
  // needs the table inactive just as a repair does, and it reports to its own pair of events.
  options.VerifyOnly = true;
  return tessel::RepairTable(*temporary.cursor, options, report);
}

bool TTesselTable::RepairTable(bool forceIndexRebuild) {
  CheckInactive();
  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  TReportTarget target{this, &OnRepairProgress, &OnRepairLog};
  TMaintenanceReport report = ReportTo(target, GetDBHandle()->Session().GetProgressPercent());
  TRepairOptions options;
  options.VerifyOnly = false;
  options.ForceIndexRebuild = forceIndexRebuild;
  return tessel::RepairTable(*temporary.cursor, options, report);
}

TRestructureFieldDefs& TTesselTable::RestructureFieldDefs() {
  // The caller edits the returned list, and RestructureTable reads it back through this same
  // method, so the edits are the request. PropertyChanged throws them away, for example after a
  // new table name is set.
  restructureFieldDefs_.Update();
  return restructureFieldDefs_;
}

TRestructureIndexDefs& TTesselTable::RestructureIndexDefs() {
  restructureIndexDefs_.Update();
  return restructureIndexDefs_;
}

void TTesselTable::RestructureTable(uint16_t languageID, uint16_t sortID,
                                    uint16_t userMajorVersion, uint16_t userMinorVersion,
                                    bool encrypted, const std::string& password,
                                    const std::string& description, uint16_t blobBlockSize,
                                    int32_t lastAutoIncValue, bool noBackup) {
  CheckInactive();
  // Both lists are fetched before the exclusive cursor is made. Refilling a stale list opens the
  // table shared for a moment, and that cursor has to be gone by then.
  TRestructureFieldDefs& fields = RestructureFieldDefs();
  TRestructureIndexDefs& indexes = RestructureIndexDefs();
  TTableDefinition definition;
  definition.LanguageID = languageID;
  definition.SortID = sortID;
  definition.UserMajorVersion = userMajorVersion;
  definition.UserMinorVersion = userMinorVersion;
  definition.Encrypted = encrypted;
  definition.Password = password;
  definition.Description = description;
  definition.BlobBlockSize = blobBlockSize;
  for (int i = 0; i < fields.GetCount(); ++i) {
    const TRestructureFieldDef& def = fields.GetItem(i);
    uint8_t type = 0;
    uint8_t subType = 0;
    FieldTypeToEngine(def.DataType, type, subType);
    const bool sized = IsSizedType(def.DataType);
    // The number comes from the definition itself and not from its place in the list, unlike in
    // CreateTableFiles.
    TFieldDefinition field = MakeFieldDefinition(
        static_cast<uint16_t>(def.FieldNo), def.Name.substr(0, 30), type,
        sized ? static_cast<uint8_t>(def.Size) : 0, subType,
        def.DataType == ftBCD ? static_cast<uint8_t>(def.Size) : 0);
    field.Required = def.Required ? 1 : 0;
    field.CharCase = def.CharCase;
    field.Description = def.Description;
    field.DefaultValue = def.DefaultValue;
    field.MinValue = def.MinimumValue;
    field.MaxValue = def.MaximumValue;
    definition.Fields.push_back(field);
  }
  auto fieldNumber = [&](const std::string& name) {
    // Index fields are looked up in the new field list. A field that was renamed or removed there
    // has to be changed in the index definitions as well, or the call ends with an error before
    // the table is touched.
    const int position = fields.IndexOf(name);
    if (position < 0) DatabaseErrorFmt(SFieldNotFound, name);
    return static_cast<uint16_t>(fields.GetItem(position).FieldNo);
  };
  // A primary index goes first.
  std::vector<TRestructureIndexDef> ordered;
  // Two passes over the list keep the relative order within each group.
  for (int i = 0; i < indexes.GetCount(); ++i)
    if (indexes.GetItem(i).Options & ixPrimary) ordered.push_back(indexes.GetItem(i));
  for (int i = 0; i < indexes.GetCount(); ++i)
    if (!(indexes.GetItem(i).Options & ixPrimary)) ordered.push_back(indexes.GetItem(i));
  for (size_t i = 0; i < ordered.size(); ++i) {
    TIndexDescription description;
    description.Name = ordered[i].Name;
    for (const std::string& name : SplitFieldNames(ordered[i].Fields))
      description.Fields.push_back(fieldNumber(name));
    description.Descending = (ordered[i].Options & ixDescending) != 0;
    description.CaseInsensitive = (ordered[i].Options & ixCaseInsensitive) != 0;
    description.Unique = (ordered[i].Options & ixUnique) != 0;
    description.Compression = ordered[i].Compression;
    // Only the first entry can become the primary index. A second one marked ixPrimary would be
    // added as a secondary index.
    if (i == 0 && (ordered[i].Options & ixPrimary)) definition.PrimaryIndex = description;
    else definition.SecondaryIndexes.push_back(description);
  }
  definition.AllowEmptyPrimary = true;

  TDBFlagScope hold(*this, dbfTable);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(false, true);
  TPlainProgressTarget target{this, &OnRestructureProgress, &OnDataLost};
  TRestructureOptions options;
  options.LastAutoInc = lastAutoIncValue;
  options.NoBackup = noBackup;
  // The engine gets a callback only for an event that has a handler; otherwise the option keeps
  // its default. Both callbacks share `target`, which outlives the call below.
  if (OnRestructureProgress) {
    options.Progress = &RestructureProgress;
    options.ProgressUserData = &target;
  }
  if (OnDataLost) {
    options.DataLost = &DataLost;
    options.DataLostUserData = &target;
  }
  tessel::RestructureTable(*temporary.cursor, definition, options);
  // After a successful restructure the edited definitions are dropped and the next reader fetches
  // the new layout. If the call above throws, they stay as they are, and the caller can correct
  // them and try again.
  PropertyChanged();
  FieldDefs().SetUpdated(false);
}

void TTesselTable::LockTable() {
  CheckActive();
  cursor_->UserWriteLockTable();
}

void TTesselTable::UnlockTable() {
  CheckActive();
  cursor_->UserWriteUnlockTable();
}

bool TTesselTable::LockSemaphore(int32_t n) {
  CheckActive();
  return cursor_->UserLockSemaphore(n);
}

bool TTesselTable::UnlockSemaphore(int32_t n) {
  CheckActive();
  return cursor_->UserUnlockSemaphore(n);
}

bool TTesselTable::TableIsLocked() {
  CheckActive();
  return cursor_->TableIsLocked();
}

bool TTesselTable::RecordIsLocked() {
  CheckActive();
  // The engine answers for the record its cursor stands on, so the cursor is first brought to the
  // dataset's active record.
  UpdateCursorPos();
  return cursor_->RecordIsLocked();
}

// Backs the property readers below. An open cursor is used as it is, whatever `opened` and
// `exclusive` say. The result is returned by value and built before the temporary cursor is
// closed, so it does not depend on that cursor.
template <typename F>
auto TTesselTable::WithCursor(bool opened, bool exclusive, int flag, F work) {
  TDBFlagScope hold(*this, flag);
  if (cursor_) return work(*cursor_);
  TTemporaryCursor temporary;
  temporary.cursor = GetHandle(opened, exclusive);
  return work(*temporary.cursor);
}

uint16_t TTesselTable::LanguageID() {
  // These readers ask for an unopened cursor, so on an inactive table the value is fetched without
  // opening it.
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetLanguageID(); });
}
uint16_t TTesselTable::SortID() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetSortID(); });
}
uint16_t TTesselTable::UserMajorVersion() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetUserMajorVersion(); });
}
uint16_t TTesselTable::UserMinorVersion() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetUserMinorVersion(); });
}
std::string TTesselTable::VersionNum() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetVersionNum(); });
}
bool TTesselTable::Encrypted() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetEncrypted(); });
}
std::string TTesselTable::Description() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetDescription(); });
}
int32_t TTesselTable::LastAutoIncValue() {
  return WithCursor(false, false, dbfTable, [](TDataCursor& c) { return c.GetLastRecordID(); });
}
uint32_t TTesselTable::BlobBlockSize() {
  // Unlike the readers above, this one needs the temporary cursor opened, hence the first
  // argument.
  return WithCursor(true, false, dbfTable, [](TDataCursor& c) { return c.GetBlobBlockSize(); });
}

}  // namespace tessel
