// Moving a blob value from a record of one cursor into a record of another
// (the two may be of different tables): the content is read whole through
// the source cursor and written as a new blob of the target record, which
// then gets a chain of its own when the record is posted.
#pragma once

#include <cstdint>

namespace tessel {

class TDataCursor;

// Copies blob field `sourcePos` of `sourceRecord` into blob field
// `targetPos` of `targetRecord`; a null source leaves the target field as
// it is. Raises the blob codes of either cursor.
void TransferBlob(TDataCursor& source, int32_t sourcePos, uint8_t* sourceRecord,
                  TDataCursor& target, int32_t targetPos, uint8_t* targetRecord);

// Stores `length` bytes as the new blob value of field `targetPos`.
void PutNewBlob(TDataCursor& target, int32_t targetPos, uint8_t* targetRecord, const void* data,
                int32_t length);

}  // namespace tessel
