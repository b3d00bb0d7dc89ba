// A stream over the whole image of a table (its three files in the
// engine's table-image format), read out of or written into an engine
// cursor. A write stream starts a table load and ends it when destroyed; a
// read stream starts a table dump and ends it likewise.
#pragma once

#include <cstdint>

#include "engine/core/cursor/data_cursor.h"
#include "platform/framework/streams.h"

namespace tessel {

enum TTesselDataSetStreamMode { msRead, msWrite };

class TTesselDataSetStream : public TStream {
 public:
  TTesselDataSetStream(TDataCursor& cursor, TTesselDataSetStreamMode mode);
  // Ends the load or dump; a failure to write the image back is lost here,
  // so writers call Finish first.
  ~TTesselDataSetStream() override;
  // Ends the load or dump now, raising what the engine raises.
  void Finish();

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  void Truncate() { Write(nullptr, 0); }

 private:
  TDataCursor& cursor_;
  TTesselDataSetStreamMode mode_;
  int32_t position_ = 0;
  bool finished_ = false;
};

}  // namespace tessel
