/*
 * Moves a blob through memory in two separate steps, so the source blob is freed before the target
 * blob is opened and neither function holds both open.
 */
#include "engine/core/maintenance/blob_transfer.h"

#include <algorithm>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/core/cursor/data_cursor.h"

namespace tessel {

void TransferBlob(TDataCursor& source, int32_t sourcePos, uint8_t* sourceRecord,
                  TDataCursor& target, int32_t targetPos, uint8_t* targetRecord) {
  uint8_t value[VALUE_BUFFER_SIZE] = {};
  bool isNull = false;
  source.GetField(sourcePos, sourceRecord, value, isNull);
  if (isNull) return;
  int32_t handle = 0;
  source.CheckStatus(source.OpenBlob(sourcePos, sourceRecord, false, handle, bmRead));
  int32_t size = 0;
  source.CheckStatus(source.GetBlobSize(sourcePos, sourceRecord, false, size));
  // A negative size would turn into a huge count in the cast, so it counts as 0. With size 0
  // nothing is read and read stays 0.
  std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
  int32_t read = 0;
  if (size > 0) {
    source.CheckStatus(source.GetBlob(sourcePos, sourceRecord, false, read, size, content.data(), 0));
  }
  source.CheckStatus(source.FreeBlob(sourcePos, sourceRecord, false));
  PutNewBlob(target, targetPos, targetRecord, content.data(), read);
}

void PutNewBlob(TDataCursor& target, int32_t targetPos, uint8_t* targetRecord, const void* data,
                int32_t length) {
  int32_t handle = 0;
  target.CheckStatus(target.OpenBlob(targetPos, targetRecord, false, handle, bmReadWrite));
  // An empty value still opens and frees the blob, with no PutBlob between.
  if (length > 0) target.CheckStatus(target.PutBlob(targetPos, targetRecord, false, length, data, 0));
  target.CheckStatus(target.FreeBlob(targetPos, targetRecord, false));
}

}  // namespace tessel
