#include "components/tessel_blob_stream.h"

#include "components/component_messages.h"
#include "components/tessel_dataset.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"

namespace tessel {

void CheckBlobStatus(uint16_t status, const std::string& field) {
  if (status != 0) RaiseError(status, {}, {}, {}, {}, field);
}

TTesselBlobStream::TTesselBlobStream(TField* field, TBlobStreamMode mode)
    : field_(field), dataSet_(dynamic_cast<TTesselDataSet*>(field->DataSet())), mode_(mode) {
  if (dataSet_ == nullptr || dataSet_->Handle() == nullptr) return;
  buffer_ = dataSet_->GetActiveRecBuf();
  if (buffer_ == nullptr) return;
  TDataCursor& cursor = *dataSet_->Handle();
  const TDataSetState state = dataSet_->State();
  const bool filterOrOld = state == dsFilter || state == dsOldValue;
  if (!filterOrOld && dataSet_->BlobModified(field_)) {
    // Opened for change earlier in this edit: the engine blob is open.
  } else {
    if (mode_ != bmStreamRead) {
      if (field_->ReadOnly) DatabaseErrorFmt(SFieldReadOnly, field_->DisplayName());
      if (state != dsEdit && state != dsInsert) DatabaseError(SNotEditing);
    }
    int32_t handle = 0;
    uint16_t status = cursor.OpenBlob(field_->FieldNo, buffer_, false, handle,
                                      mode_ == bmStreamRead ? bmRead : bmReadWrite);
    if (status == TESSEL_KEYORRECDELETED && mode_ == bmStreamRead) {
      // The record changed under the cursor: read it afresh and retry once.
      cursor.Refresh();
      cursor.GetCurrentRecord(buffer_);
      status = cursor.OpenBlob(field_->FieldNo, buffer_, false, handle, bmRead);
    }
    CheckBlobStatus(status, field_->FieldName());
  }
  opened_ = true;
  if (mode_ == bmStreamWrite) Truncate();
}

TTesselBlobStream::~TTesselBlobStream() {
  if (!opened_) return;
  TDataCursor* cursor = dataSet_->Handle();
  if (modified_ && !dataSet_->BlobModified(field_)) dataSet_->MarkBlobModified(field_);
  const TDataSetState state = dataSet_->State();
  if (cursor != nullptr &&
      (state == dsFilter || state == dsOldValue || !dataSet_->BlobModified(field_))) {
    (void)cursor->FreeBlob(field_->FieldNo, buffer_, false);
  }
  if (modified_) dataSet_->NotifyFieldChange(field_);
}

int32_t TTesselBlobStream::Read(void* buffer, int32_t count) {
  if (!opened_) return 0;
  int32_t read = 0;
  const uint16_t status = dataSet_->Handle()->GetBlob(field_->FieldNo, buffer_, false, read,
                                                      count, buffer, position_);
  if (status == 0 || status == TESSEL_ENDOFBLOB) {
    position_ += read;
    return read;
  }
  if (status == TESSEL_INVALIDBLOBOFFSET) return 0;
  CheckBlobStatus(status, field_->FieldName());
  return 0;
}

int32_t TTesselBlobStream::Write(const void* buffer, int32_t count) {
  if (!opened_) return 0;
  CheckBlobStatus(
      dataSet_->Handle()->PutBlob(field_->FieldNo, buffer_, false, count, buffer, position_),
      field_->FieldName());
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TTesselBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position_ = static_cast<int32_t>(offset); break;
    case soCurrent: position_ += static_cast<int32_t>(offset); break;
    case soEnd: position_ = static_cast<int32_t>(Size() + offset); break;
  }
  return position_;
}

int64_t TTesselBlobStream::Size() {
  if (!opened_) return 0;
  int32_t size = 0;
  CheckBlobStatus(dataSet_->Handle()->GetBlobSize(field_->FieldNo, buffer_, false, size),
                  field_->FieldName());
  return size;
}

void TTesselBlobStream::SetSize(int64_t size) {
  if (!opened_) return;
  CheckBlobStatus(dataSet_->Handle()->TruncateBlob(field_->FieldNo, buffer_, false,
                                                   static_cast<int32_t>(size)),
                  field_->FieldName());
  modified_ = true;
}

void TTesselBlobStream::Truncate() { SetSize(position_); }

}  // namespace tessel
