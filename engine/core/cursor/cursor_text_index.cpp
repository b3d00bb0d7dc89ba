// The cursor's full-text index: memo texts through the cursor's open blobs,
// the parameters in the index file (read once per open cursor, written back
// under the table's write lock), and the evaluator's way from a filtered
// cursor to its index.

#include <exception>
#include <mutex>
#include <unordered_set>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/text/text_index.h"
#include "engine/support/exp_token.h"

namespace tessel {

// Entries in the table's slot-32 tree; memos from the cursor's blobs.
class TCursorTextHost final : public TIndexFileTextHost {
 public:
  TCursorTextHost(TDataCursor& owner, TIndexFile& file)
      : TIndexFileTextHost(file, &owner), owner_(owner) {}

  bool GetOpenMemo(const TFieldDefinition& field, TOpenMemo& memo) override {
    return owner_.GetOpenTextMemo(field, memo);
  }
  bool ReadMemo(const TFieldDefinition& field, const uint8_t* record,
                std::string& data) override {
    return owner_.ReadTextMemo(field, record, data);
  }

 private:
  TDataCursor& owner_;
};

// The parameters in the index file, with the cursor's locking around the
// write and the defaults for a table whose index file is not open.
class TCursorTextParams final : public TIndexFileTextParams {
 public:
  TCursorTextParams(TDataCursor& owner, TIndexFile& file, const std::string& database)
      : TIndexFileTextParams(file, &owner, database, owner.TableName()),
        owner_(owner),
        index_(file) {}

  void ReadTextIndexParams(TTextIndexParams& params) override {
    if (!index_.IsOpen()) {
      params.SetDefaults();
      return;
    }
    TIndexFileTextParams::ReadTextIndexParams(params);
  }

  void WriteTextIndexParams(const TTextIndexParams& params) override {
    if (!index_.IsOpen()) owner_.RaiseTable(TESSEL_OSEBADF);
    owner_.CheckNotReadOnly();
    // A caller inside the write lock (record editing, maintenance) keeps
    // it; otherwise the lock is taken and given back here.
    const bool lock = !owner_.Exclusive() && !owner_.Table().Locks().WriteLocked();
    if (lock) owner_.WriteLockTable();
    try {
      TIndexFileTextParams::WriteTextIndexParams(params);
      // The pages and the index header's new change stamp reach the disk
      // now (in memory for an exclusive table, which writes them when it
      // closes), so other users read the new parameters.
      owner_.FlushBuffers(false, false, false, true, false);
    } catch (...) {
      if (lock) {
        try {
          owner_.WriteUnlockTable();
        } catch (...) {
          // The write's own error is the one to report.
        }
      }
      throw;
    }
    if (lock) owner_.WriteUnlockTable();
  }

 private:
  TDataCursor& owner_;
  TIndexFile& index_;
};

struct TCursorTextIndex {
  TCursorTextIndex(TDataCursor& cursor, TIndexFile& file, const std::string& database)
      : Host(cursor, file),
        Params(cursor, file, database),
        Index(Host, &Params, cursor.LanguageID(), cursor.SortID(), database, cursor.TableName()) {}

  TCursorTextHost Host;
  TCursorTextParams Params;
  TTextIndex Index;
};

void TCursorTextIndexDeleter::operator()(TCursorTextIndex* text) const { delete text; }

namespace {

std::mutex& LiveCursorsLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_set<const void*>& LiveCursors() {
  static std::unordered_set<const void*> cursors;
  return cursors;
}

}  // namespace

void TDataCursor::RegisterCursor(const TDataCursor* cursor) {
  const std::lock_guard<std::mutex> guard(LiveCursorsLock());
  LiveCursors().insert(cursor);
}

void TDataCursor::UnregisterCursor(const TDataCursor* cursor) {
  const std::lock_guard<std::mutex> guard(LiveCursorsLock());
  LiveCursors().erase(cursor);
}

// --- Life ------------------------------------------------------------------------------

void TDataCursor::CreateTextIndex() {
  text_.reset(new TCursorTextIndex(*this, table_->IndexFile(), DatabaseContext()));
  UpdateTextIndexFields();
}

void TDataCursor::UpdateTextIndexFields() {
  if (text_ == nullptr) return;
  const TIndexFile* file = IndexFileOf();
  text_->Index.SetTextFields(file != nullptr ? GetTextIndexFields(*file, fields_, restructuring_)
                                             : std::vector<TTextIndexField>{});
}

TCursorTextIndex& TDataCursor::Text() {
  if (!open_ || text_ == nullptr) RaiseTable(TESSEL_OSEBADF);
  return *text_;
}

// --- Parameters ----------------------------------------------------------------------

TTextIndex& TDataCursor::TextIndex() {
  if (remote_) [[unlikely]] RaiseNotRemote("The full-text index");
  return Text().Index;
}

void TDataCursor::GetTextIndexParams() {
  if (remote_) [[unlikely]] RaiseNotRemote("The full-text index");
  TTextIndex& index = Text().Index;
  if (index.ParamsLoaded()) return;
  TCursorBracket bracket(*this);
  index.GetTextIndexParams();
  bracket.Close();
}

const TLanguageStringList& TDataCursor::GetTextStopWords() {
  GetTextIndexParams();
  return text_->Index.GetTextStopWords();
}

TCharSet TDataCursor::GetTextSpaceChars() {
  GetTextIndexParams();
  return text_->Index.GetTextSpaceChars();
}

TCharSet TDataCursor::GetTextIncludeChars() {
  GetTextIndexParams();
  return text_->Index.GetTextIncludeChars();
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stopWords,
                                     const TCharSet& spaceChars, const TCharSet& includeChars) {
  if (remote_) [[unlikely]] RaiseNotRemote("The full-text index");
  TTextIndex& index = Text().Index;
  CheckNotReadOnly();
  index.SetTextIndexParams(stopWords, spaceChars, includeChars);
}

void TDataCursor::WriteTextIndexParams() {
  if (remote_) [[unlikely]] RaiseNotRemote("The full-text index");
  Text().Index.WriteTextIndexParams();
}

// --- Memo texts --------------------------------------------------------------------------

bool TDataCursor::GetOpenTextMemo(const TFieldDefinition& field, TOpenMemo& memo) const {
  if (blobs_ == nullptr) return false;
  const TBlobBuffer* buffer = blobs_->FindFieldBuffer(field.FieldNumber);
  if (buffer == nullptr) return false;
  auto view = [](const std::vector<uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  memo.Current = view(buffer->GetBuffer());
  memo.Changed = buffer->Changed();
  // Without a copy from its opening the blob still holds what it was
  // opened with, unless it changed since.
  memo.Original = buffer->HasOldBuffer() ? view(buffer->GetOldBuffer())
                  : buffer->Changed()   ? std::string_view()
                                        : memo.Current;
  return true;
}

bool TDataCursor::ReadTextMemo(const TFieldDefinition& field, const uint8_t* record,
                               std::string& data) {
  data.clear();
  if (record[field.Offset] == 0) return false;
  if (blobs_ == nullptr) RaiseTable(TESSEL_INVALIDBLOBHANDLE);
  ReadStoredBlob(field, record, data);
  return true;
}

void TDataCursor::ReadStoredBlob(const TFieldDefinition& field, const uint8_t* record,
                                 std::string& data) const {
  auto check = [&](uint16_t code) {
    if (code != TESSEL_NONE) {
      RaiseTableError(code, DatabaseContext(), tableName_, field.FieldName.Str());
    }
  };
  // The blob is opened through a copy of the image, which the caller may
  // hold read-only; the copy reaches to the end of the field's reference.
  std::vector<uint8_t> image(record, record + field.Offset + field.PhysicalSize + 1);
  int32_t handle = 0;
  check(blobs_->OpenBlob(field, image.data(), bmRead, false, handle));
  try {
    const std::vector<uint8_t>& content = blobs_->FindBlobBuffer(handle)->GetBuffer();
    data.assign(content.begin(), content.end());
  } catch (...) {
    (void)blobs_->FreeBlob(field, image.data());
    throw;
  }
  check(blobs_->FreeBlob(field, image.data()));
}

// --- Evaluation ----------------------------------------------------------------------------

TTextIndex* TDataCursor::ResolveTextIndex(void* owner, const TExpToken& column) {
  // A column of an SQL source table belongs to the query's cursors, which
  // the query's own resolver finds; here the owner is taken for a cursor
  // only when it is one.
  if (owner == nullptr || column.SourceTable != nullptr) return nullptr;
  {
    const std::lock_guard<std::mutex> guard(LiveCursorsLock());
    if (LiveCursors().count(owner) == 0) return nullptr;
  }
  auto* cursor = static_cast<TDataCursor*>(owner);
  if (!cursor->open_ || cursor->text_ == nullptr) return nullptr;
  cursor->GetTextIndexParams();
  return &cursor->text_->Index;
}

}  // namespace tessel
