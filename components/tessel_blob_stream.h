// A stream over one blob field of a dataset's current record, through the
// engine cursor's open blob (the record buffer's reference holds the open
// blob's handle while it is open).
//
// Without a current record buffer the stream stays closed: reads give 0 and
// writes do nothing. A write or read-write stream needs an editable field
// and a dataset in edit or insert mode. A write stream empties the blob
// first. Closing a stream that wrote marks the field changed (the edit then
// posts it) and sends the field-change event.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/dataset.h"
#include "platform/framework/streams.h"

namespace tessel {

class TTesselDataSet;

class TTesselBlobStream : public TStream {
 public:
  TTesselBlobStream(TField* field, TBlobStreamMode mode);
  ~TTesselBlobStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  void Truncate();
  bool Opened() const { return opened_; }

 private:
  TField* field_;
  TTesselDataSet* dataSet_;
  TBlobStreamMode mode_;
  uint8_t* buffer_ = nullptr;
  int32_t position_ = 0;
  bool opened_ = false;
  bool modified_ = false;
};

// Raises the engine error of a blob status (naming the field); nothing for 0.
void CheckBlobStatus(uint16_t status, const std::string& field);

}  // namespace tessel
