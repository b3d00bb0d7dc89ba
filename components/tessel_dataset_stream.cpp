/*
 * Moves a table image between a caller's buffers and an engine cursor, keeping the byte position
 * itself. The constructor starts a buffered save or load on the cursor, Read and Write pass the
 * position along with each block and advance it by the count returned, and Finish ends the
 * operation, after which both return 0.
 */
#include "components/tessel_dataset_stream.h"

namespace tessel {

TTesselDataSetStream::TTesselDataSetStream(TDataCursor& cursor, TTesselDataSetStreamMode mode)
    : cursor_(cursor), mode_(mode) {
  if (mode_ == msWrite) {
    cursor_.BeginBufferSave();
    Truncate();
  } else {
    cursor_.BeginBufferLoad();
  }
}

TTesselDataSetStream::~TTesselDataSetStream() {
  try {
    Finish();
  } catch (...) {
  }
}

void TTesselDataSetStream::Finish() {
  if (finished_) return;
  // Set before the engine call, so if EndBufferSave throws, the destructor's own Finish returns at
  // once instead of ending the save twice.
  finished_ = true;
  if (mode_ == msWrite) cursor_.EndBufferSave(); else cursor_.EndBufferLoad();
}

int32_t TTesselDataSetStream::Read(void* buffer, int32_t count) {
  if (mode_ != msRead || finished_) return 0;
  const int32_t n = cursor_.LoadFromBuffer(buffer, position_, count);
  position_ += n;
  return n;
}

int32_t TTesselDataSetStream::Write(const void* buffer, int32_t count) {
  if (mode_ != msWrite || finished_) return 0;
  const int32_t n = cursor_.SaveToBuffer(buffer, position_, count);
  position_ += n;
  return n;
}

int64_t TTesselDataSetStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position_ = static_cast<int32_t>(offset); break;
    case soCurrent: position_ += static_cast<int32_t>(offset); break;
    case soEnd: position_ = static_cast<int32_t>(Size() + offset); break;
  }
  return position_;
}

int64_t TTesselDataSetStream::Size() { return cursor_.GetBufferSize(); }

void TTesselDataSetStream::SetSize(int64_t) { Truncate(); }

}  // namespace tessel
