// The index definitions of a remote cursor's table: the server describes
// the open table once, and the definitions, key fields and names are read
// from that description until the cursor closes.
#include <algorithm>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/remote/table_protocol.h"

namespace tessel {

const TRemoteTableDescription& TDataCursor::RemoteDescription() const {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (!remoteDescription_) {
    remoteDescription_ = std::make_unique<TRemoteTableDescription>(
        TRemoteTableOperations::DescribeTable(*remote_, tableName_));
  }
  return *remoteDescription_;
}

const TIndexDefinition& TDataCursor::RemoteIndexDefinition(int slot,
                                                           std::vector<uint16_t>* keys) const {
  for (const auto& index : RemoteDescription().Indexes) {
    if (index.Slot != slot) continue;
    if (keys != nullptr) *keys = index.KeyFields;
    return index.Definition;
  }
  RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {},
                  std::to_string(slot));
}

void TDataCursor::RemoteGetKeyValues(const void* record, uint8_t* key) const {
  std::vector<uint16_t> numbers;
  const TIndexDefinition& d = RemoteIndexDefinition(indexPos_, &numbers);
  const TFieldDefinition* fields[INDEX_KEY_FIELDS];
  size_t count = 0;
  for (uint16_t number : numbers) {
    const auto it = std::find_if(fields_.begin(), fields_.end(), [&](const TFieldDefinition& f) {
      return f.FieldNumber == number;
    });
    if (it == fields_.end() || count == INDEX_KEY_FIELDS) RaiseTable(TESSEL_INDEXCORRUPT);
    fields[count++] = &*it;
  }
  // Built here as the server's index builds it, so that a key sent with a
  // search or a range means there what it means in a local table.
  const TDataHeader& header = RemoteDescription().Header;
  if (!BuildIndexKey(d, fields, count, indexPos_ == PRIMARY_INDEX_POS || d.Unique != 0,
                     header.LanguageID, header.SortID, static_cast<const uint8_t*>(record), key))
    RaiseTable(TESSEL_INDEXCORRUPT);
}

}  // namespace tessel
