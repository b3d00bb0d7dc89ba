// The record-block operations that fill a dataset's buffers, and the
// table-image and sort operations forwarded to the table.

#include <cstring>
#include <exception>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

// Marks a block slot with a result status and a code in bytes 1-4.
void MarkSlot(uint8_t* slot, uint8_t status, uint16_t code) {
  // MarkSlot touches bytes 0-4 only. The 16-bit code is widened to four little-endian bytes, so
  // 8706 (hex 2202) is stored as 02 22 00 00.
  slot[0] = status;
  StoreLe32(slot + 1, code);
}

}  // namespace

uint8_t* TDataCursor::BlockSlot(uint8_t* buffers, int32_t i) const {
  // The index is widened before the multiplication, so that the offset of a late slot in a large
  // block does not overflow 32 bits.
  return buffers + static_cast<size_t>(i) * recordBufferSize_;
}

void TDataCursor::FillSlot(int32_t i, uint8_t* buffers, uint8_t* bookmarks) const {
  CopyCurrentRecord(BlockSlot(buffers, i));
  // Bookmarks are optional here. When given, they form a parallel array with its own stride, entry
  // i belonging to slot i.
  if (bookmarks != nullptr) {
    GetBookmark(bookmarks + static_cast<size_t>(i) * static_cast<size_t>(GetBookmarkSize()));
  }
}

// Moves first and reads second, so the cursor ends on the last record stored and the next call
// continues after it. `count` is the wanted number on entry and the filled number on return. On
// record 10 of 12 with 5 wanted, records 11 and 12 are stored, count becomes 2 and the result is
// TESSEL_EOF. A block that fills completely returns TESSEL_NONE even when it took the last record;
// the end shows on the next call.
uint16_t TDataCursor::FillForward(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  const int32_t wanted = count;
  int32_t filled = 0;
  uint16_t result = TESSEL_NONE;
  try {
    while (filled < wanted) {
      // Before the first record the step forward is a jump to the first one. bof_ is tested before
      // eof_, so a cursor with both set tries the first position again instead of ending at once.
      if (bof_) {
        GotoFirstPosition();
      } else if (eof_) {
        result = TESSEL_EOF;
        break;
      } else {
        SkipRecords(1);
      }
      // Tested again after the move, because the move itself may have run off the end or found no
      // record at all.
      if (eof_) {
        result = TESSEL_EOF;
        break;
      }
      RefreshCurrentRecord(READ_FORWARD);
      FillSlot(filled, buffers, bookmarks);
      ++filled;
    }
  } catch (...) {
    // The caller learns how many slots were filled even when a later record fails.
    count = filled;
    throw;
  }
  count = filled;
  return result;
}

// The mirror of FillForward: it steps back before each read and fills the slots from the last one
// down, so that the block still reads in ascending order. With 5 wanted and only 2 records before
// the cursor, slots 4 and 3 are filled and slots 0 to 2 stay untouched.
uint16_t TDataCursor::FillBackward(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  const int32_t wanted = count;
  int32_t filled = 0;
  uint16_t result = TESSEL_NONE;
  try {
    while (filled < wanted) {
      if (eof_) {
        GotoLastPosition();
      } else if (bof_) {
        result = TESSEL_EOF;
        break;
      } else {
        SkipRecords(-1);
      }
      if (bof_) {
        // A block read ends its data with 8706 whichever way it reads, so
        // its callers test for one code.
        result = TESSEL_EOF;
        break;
      }
      RefreshCurrentRecord(READ_BACKWARD);
      FillSlot(wanted - 1 - filled, buffers, bookmarks);
      ++filled;
    }
  } catch (...) {
    count = filled;
    throw;
  }
  count = filled;
  return result;
}

uint16_t TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  if (remote_) [[unlikely]] return RemoteReadBlock(count, buffers, bookmarks, false);
  TCursorBracket bracket(*this);
  const uint16_t result = FillForward(count, buffers, bookmarks);
  bracket.Close();
  return result;
}

uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  if (remote_) [[unlikely]] return RemoteReadBlock(count, buffers, bookmarks, true);
  TCursorBracket bracket(*this);
  GotoFirstPosition();
  // Steps off the first record to the position before it, since FillForward moves before it reads
  // and would otherwise start the block with the second record.
  SkipRecords(-1);
  const uint16_t result = FillForward(count, buffers, bookmarks);
  bracket.Close();
  return result;
}

uint16_t TDataCursor::ReadNextRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  // Nothing more is needed to continue: the previous block left the cursor on its last record, and
  // the fill begins one further on.
  return ReadRecordBlock(count, buffers, bookmarks);
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  if (remote_) [[unlikely]] RaiseNotRemote("ReadPriorRecordBlock");
  TCursorBracket bracket(*this);
  const uint16_t result = FillBackward(count, buffers, bookmarks);
  bracket.Close();
  return result;
}

uint16_t TDataCursor::ReadLastRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks) {
  if (remote_) [[unlikely]] RaiseNotRemote("ReadLastRecordBlock");
  TCursorBracket bracket(*this);
  // FillBackward overwrites count, and the wanted number is needed below to find where a short
  // block begins.
  const int32_t wanted = count;
  GotoLastPosition();
  // Steps past the last record, so that the first backward move of the fill lands on it and not on
  // the one before.
  SkipRecords(1);
  const uint16_t result = FillBackward(count, buffers, bookmarks);
  if (count < wanted && count > 0) {
    // The slots were filled from the back: move them to the front.
    const int32_t first = wanted - count;
    // With 5 wanted and 3 found, first is 2 and slots 2-4 move to 0-2. The two ranges share slot
    // 2, hence memmove and not memcpy.
    std::memmove(buffers, BlockSlot(buffers, first),
                 static_cast<size_t>(count) * recordBufferSize_);
    if (bookmarks != nullptr) {
      const auto size = static_cast<size_t>(GetBookmarkSize());
      std::memmove(bookmarks, bookmarks + static_cast<size_t>(first) * size,
                   static_cast<size_t>(count) * size);
    }
  }
  bracket.Close();
  return result;
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t position, int32_t& count, uint8_t* buffers,
                                              uint8_t* bookmarks) {
  if (remote_) [[unlikely]] RaiseNotRemote("ReadAbsoluteRecordBlock");
  TCursorBracket bracket(*this);
  const int32_t records = CurrentRecordCount();
  // Starts from the nearer end. Of 100 records, position 90 is reached from the last by skipping
  // -10, and position 10 from the first by skipping 9.
  if (position > records / 2) {
    GotoLastPosition();
    SkipRecords(position - records);
  } else {
    GotoFirstPosition();
    SkipRecords(position - 1);
  }
  // On record `position` now (or past a boundary): one step back, so that
  // the block starts with it.
  SkipRecords(-1);
  const uint16_t result = FillForward(count, buffers, bookmarks);
  bracket.Close();
  return result;
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t& count, const void* bookmark,
                                              uint8_t* buffers, uint8_t* bookmarks, bool restore) {
  if (remote_) [[unlikely]] RaiseNotRemote("ReadBookmarkRecordBlock");
  TCursorBracket bracket(*this);
  RepositionOnBookmark(bookmark);
  // Repositioning may end on another record when the bookmarked one is gone. The block is then
  // reported as empty instead of starting with a neighbour.
  if (!OnBookmark(bookmark)) {
    count = 0;
    bracket.Close();
    return TESSEL_EOF;
  }
  // One step back and the end-of-data state cleared, so that the block
  // starts with the bookmarked record.
  SkipRecords(-1);
  // FillForward stops without reading when eof_ is set and bof_ is not, so a leftover end state
  // would yield an empty block.
  eof_ = false;
  const uint16_t result = FillForward(count, buffers, bookmarks);
  // The fill leaves the cursor on the last record read; with `restore` it goes back to the
  // bookmarked record and loads that one again.
  if (restore) {
    RepositionOnBookmark(bookmark);
    RefreshCurrentRecord(READ_FORWARD);
  }
  bracket.Close();
  return result;
}

// Rereads each slot by its own bookmark, so `bookmarks` is input as well as output and must not be
// null. Each record has its own try: one that is gone or fails is marked in its slot, and the loop
// goes on with the next.
void TDataCursor::RefreshRecordBlock(int32_t count, uint8_t* buffers, uint8_t* bookmarks) {
  if (remote_) [[unlikely]] RaiseNotRemote("RefreshRecordBlock");
  if (!StrictChangeDetection()) Refresh();
  TCursorBracket bracket(*this);
  const auto size = static_cast<size_t>(GetBookmarkSize());
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* slot = BlockSlot(buffers, i);
    uint8_t* mark = bookmarks + static_cast<size_t>(i) * size;
    try {
      RepositionOnBookmark(mark);
      if (OnBookmark(mark)) {
        RefreshCurrentRecord(READ_FORWARD);
        FillSlot(i, buffers, bookmarks);
        // Written after FillSlot, which copies the record over the whole slot and would overwrite
        // a status set earlier.
        slot[0] = BLOCK_RECORD_READ;
      } else {
        ClearRecord(slot);
        MarkSlot(slot, BLOCK_RECORD_GONE, TESSEL_KEYORRECDELETED);
      }
    } catch (const ETesselEngineError& e) {
      // Cleared first and marked second, so that the status and code are what the slot ends up
      // holding.
      ClearRecord(slot);
      MarkSlot(slot, BLOCK_RECORD_FAILED, e.ErrorCode);
    } catch (const std::exception& e) {
      ClearRecord(slot);
      MarkSlot(slot, BLOCK_RECORD_FAILED, ConvertExceptionToStatus(e));
    }
  }
  bracket.Close();
}

// --- Editing blocks --------------------------------------------------------------------

namespace {

// Bytes before the field values of an editing block (the result area).
constexpr int32_t BLOCK_VALUES_OFFSET = 5;
// A blob entry: the has-value byte, the data's length and offset.
constexpr int32_t BLOCK_BLOB_ENTRY_SIZE = 9;

// Runs one record's work and marks the result area: status 0 when it
// completes, else status 2 with the engine code (11047 for a failure that
// is no engine error), after `cancel`.
template <typename TWork, typename TCancel>
bool RunBlockRecord(uint8_t* result, TWork work, TCancel cancel) {
  // Kept aside until `cancel` has run, so the mark carries the error of the work, whatever happens
  // during the clean-up.
  uint16_t code = TESSEL_NONE;
  try {
    work();
    MarkSlot(result, BLOCK_RECORD_READ, TESSEL_NONE);
    return true;
  } catch (const ETesselEngineError& e) {
    code = e.ErrorCode;
  } catch (const std::exception& e) {
    code = ConvertExceptionToStatus(e);
  }
  try {
    cancel();
  } catch (...) {
    // The record's own error is the one reported.
  }
  MarkSlot(result, BLOCK_RECORD_FAILED, code);
  return false;
}

}  // namespace

// Walks the entries in field order, starting behind the result area. A plain field takes a
// has-value byte plus PhysicalSize bytes: with a size of 20 the first entry covers bytes 5-25 and
// the next begins at 26. A blob entry has a fixed size and points to data elsewhere in the block,
// its location counted from the start of the block. `record` receives the values; nothing is
// appended or modified here.
void TDataCursor::StoreBlockValues(const uint8_t* block, int32_t size, uint8_t* record) {
  int32_t offset = BLOCK_VALUES_OFFSET;
  // Takes the end as 64 bits, so that the sum of an offset and a length read from the block cannot
  // wrap and pass the comparison.
  auto need = [&](int64_t end) {
    if (end > size) RaiseTable(TESSEL_INVALIDBLOBLEN);
  };
  auto check = [&](uint16_t code, const TFieldDefinition& field) {
    if (code != TESSEL_NONE) {
      RaiseTableError(code, DatabaseContext(), tableName_, field.FieldName.Str());
    }
  };
  for (int32_t n = 1; n <= static_cast<int32_t>(fields_.size()); ++n) {
    const TFieldDefinition field = fields_[static_cast<size_t>(n - 1)];
    if (field.DataType == dtBlob) {
      need(static_cast<int64_t>(offset) + BLOCK_BLOB_ENTRY_SIZE);
      const bool hasValue = block[offset] != 0;
      const auto length = static_cast<int32_t>(LoadLe32(block + offset + 1));
      const auto location = static_cast<int32_t>(LoadLe32(block + offset + 5));
      offset += BLOCK_BLOB_ENTRY_SIZE;
      // A computed field still occupies its entry, so the offset moves on before the field is
      // skipped.
      if (field.Computed != 0) continue;
      // Negative numbers are refused first: a negative location could pass the end test below and
      // point in front of the block.
      if (length < 0 || location < 0) RaiseTable(TESSEL_INVALIDBLOBLEN);
      need(static_cast<int64_t>(location) + length);
      int32_t handle = 0;
      check(OpenBlob(n, record, false, handle, bmWrite), field);
      // The old contents go in every case, so an entry without a value, or with length 0, leaves
      // the blob empty.
      check(TruncateBlob(n, record, false, 0), field);
      if (hasValue && length > 0) check(PutBlob(n, record, false, length, block + location, 0), field);
      check(FreeBlob(n, record, false), field);
      continue;
    }
    const int32_t entry = field.PhysicalSize + 1;
    need(static_cast<int64_t>(offset) + entry);
    if (field.Computed == 0) PutField(n, record, block[offset] != 0 ? block + offset + 1 : nullptr);
    offset += entry;
  }
}

void TDataCursor::AddRecordBlock(int32_t& count, uint8_t* block, int32_t size,
                                 uint8_t* bookmark) {
  if (remote_) [[unlikely]] RaiseNotRemote("AddRecordBlock");
  // Set before any work, so that a failed record reports a count of 0.
  count = 0;
  std::vector<uint8_t> record(recordBufferSize_, 0);
  if (RunBlockRecord(
          block,
          [&] {
            // Comes before the values, because InitRecord clears the whole buffer.
            InitRecord(record.data());
            StoreBlockValues(block, size, record.data());
            // Asks for repositioning, so the cursor stands on the new record when its bookmark is
            // taken below.
            AppendRecord(record.data(), true);
          },
          [&] { CancelRecord(); })) {
    count = 1;
    if (bookmark != nullptr) GetBookmark(bookmark);
  }
}

void TDataCursor::UpdateRecordBlock(int32_t& count, const void* target, uint8_t* block,
                                    int32_t size, uint8_t* bookmark) {
  if (remote_) [[unlikely]] RaiseNotRemote("UpdateRecordBlock");
  count = 0;
  std::vector<uint8_t> record(recordBufferSize_, 0);
  // A target that is not found is no exception: the work returns early, RunBlockRecord marks it as
  // completed, and this flag lets the mark be replaced afterwards.
  bool found = true;
  if (RunBlockRecord(
          block,
          [&] {
            if (!SetToBookmark(target, false)) {
              found = false;
              return;
            }
            CopyCurrentRecord(record.data());
            // The status is turned into an exception, the only form in which RunBlockRecord sees a
            // failure.
            CheckStatus(GetCurrentRecord(record.data(), true));
            StoreBlockValues(block, size, record.data());
            ModifyRecord(record.data(), true, true);
          },
          [&] { CancelRecord(); })) {
    if (!found) {
      MarkSlot(block, BLOCK_RECORD_GONE, TESSEL_KEYORRECDELETED);
      return;
    }
    count = 1;
    if (bookmark != nullptr) GetBookmark(bookmark);
  }
}

// Each bookmark has its own five-byte result, so one failed deletion does not stop the rest. On
// return `count` holds the records really deleted, which can be fewer than the results marked as
// gone.
void TDataCursor::DeleteRecordBlock(int32_t& count, const uint8_t* bookmarks, uint8_t* results) {
  if (remote_) [[unlikely]] RaiseNotRemote("DeleteRecordBlock");
  const int32_t wanted = count;
  count = 0;
  const auto size = static_cast<size_t>(GetBookmarkSize());
  std::vector<uint8_t> record(recordBufferSize_, 0);
  for (int32_t i = 0; i < wanted; ++i) {
    uint8_t* result = results + static_cast<size_t>(i) * BLOCK_VALUES_OFFSET;
    bool deleted = false;
    if (RunBlockRecord(
            result,
            [&] {
              if (!SetToBookmark(bookmarks + static_cast<size_t>(i) * size, false)) return;
              // DeleteRecord compares this buffer with the current record when the record is not
              // already locked, and refuses a difference; the copy is therefore taken right after
              // positioning.
              CopyCurrentRecord(record.data());
              DeleteRecord(record.data(), true);
              deleted = true;
              (void)GetPriorRecord(nullptr);
            },
            [] {})) {
      // Replaces the completed mark both for a record deleted here and for one whose bookmark was
      // not found: either way it no longer exists. Only the former is counted.
      MarkSlot(result, BLOCK_RECORD_GONE, TESSEL_KEYORRECDELETED);
      if (deleted) ++count;
    }
  }
}

// --- Table image and sort -----------------------------------------------------------

void TDataCursor::BeginBufferLoad() { table_->BeginBufferLoad(); }

int32_t TDataCursor::LoadFromBuffer(void* destination, int32_t offset, int32_t length) {
  if (remote_) [[unlikely]] RaiseNotRemote("BeginBufferLoad");
  return table_->LoadFromBuffer(destination, offset, length);
}

void TDataCursor::EndBufferLoad() { table_->EndBufferLoad(); }

void TDataCursor::BeginBufferSave() {
  if (remote_) [[unlikely]] RaiseNotRemote("BeginBufferSave");
  CheckNotReadOnly();
  table_->BeginBufferSave();
}

int32_t TDataCursor::SaveToBuffer(const void* source, int32_t offset, int32_t length) {
  return table_->SaveToBuffer(source, offset, length);
}

void TDataCursor::EndBufferSave() {
  table_->EndBufferSave();
  // The saved image replaces the table's contents, so the stamps, range and filters held by the
  // cursor are brought up to date before it is placed at the beginning.
  SynchLastUpdateStamps();
  UpdateRangeAndFilters();
  SetToBegin();
}

int32_t TDataCursor::GetBufferSize() const { return table_->GetBufferSize(); }

void TDataCursor::SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields,
                                    bool caseInsensitive, bool unique, void* userData,
                                    bool hasGroup, TSortRecordCallback group, bool hasAverage,
                                    TSortRecordCallback average, bool hasHaving,
                                    TSortRecordCallback having, int32_t greatestCount) {
  if (remote_) [[unlikely]] RaiseNotRemote("SortRecordBuffers");
  // Checked before the table is touched, so a cursor without exclusive use fails with the records
  // still in their old order.
  CheckExclusive();
  table_->SortRecordBuffers(fieldCount, fields, caseInsensitive, unique, userData, hasGroup, group,
                            hasAverage, average, hasHaving, having, greatestCount);
  SynchLastUpdateStamps();
  UpdateRangeAndFilters();
  // The position held before the sort no longer means the same record, so the cursor starts over,
  // after its range and filters are renewed.
  SetToBegin();
}

}  // namespace tessel
