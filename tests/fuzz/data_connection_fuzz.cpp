// Fuzz target: a request in the shared buffer of the data connection, as a
// consumer in another process could leave it. Each input is the request from
// offset 8 on (command code first); the connection serves three rows of
// every column type. Every input must end in a reply or EPressmark.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ipc/named_object.h"
#include "reportlink/custom_connection.h"
#include "reportlink/kp_define.h"

namespace {

using namespace tessel;

class TFuzzConnection : public TKPCustomConnection {
 public:
  TFuzzConnection() : TKPCustomConnection(nullptr) { SetName("Fuzz"); }

 protected:
  void DoFirst() override { row_ = 0; }
  void DoNext() override { ++row_; }
  bool DoEOF() override { return row_ >= 3; }
  void DoGetCols() override {
    for (int32_t t = 0; t < KP_DATA_TYPE_COUNT; ++t) {
      WriteField("F" + std::to_string(t), static_cast<TKPDataType>(t), "d", "l", t);
    }
  }
  void DoGetRow() override {
    WriteStrData("", "s" + std::to_string(row_));
    WriteIntData("", row_);
    WriteBoolData("", row_ & 1);
    WriteFloatData("", row_ * 1.5);
    WriteCurrData("", row_);
    WriteBCDData("", row_);
    WriteDateTimeData("", 45000);
    WriteDateTimeData("", 0.5);
    WriteDateTimeData("", 45000.5);
    WriteBlobData("blob", 4);
    if (row_ == 1) WriteNullData(); else WriteBlobData("memo", 4);
    WriteBlobData("", 0);
    WriteInt64Data("", row_);
  }
  void DoSetSort() override { ReadRequestString(); }

 private:
  int32_t row_ = 0;
};

struct TFuzzSetup {
  TFuzzSetup() {
    ipc::SetNameScope("fuzz" + std::to_string(getpid()));
    buffer = ipc::TSharedMemory::Open(KP_BUFFER_NAME, KP_BUFFER_SIZE);
    connection = std::make_unique<TFuzzConnection>();
    std::atexit([] { ipc::RemoveScopeObjects(); });
  }
  std::unique_ptr<ipc::TSharedMemory> buffer;
  std::unique_ptr<TFuzzConnection> connection;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzSetup setup;
  // The column list is in place for the row commands.
  static const bool columns = [] {
    const uint8_t code[4] = {cmGetCols, 0, 0, 0};
    std::memcpy(setup.buffer->Data() + KP_PAYLOAD_OFFSET, code, 4);
    setup.connection->HandleRequest();
    return true;
  }();
  (void)columns;
  uint8_t* buffer = setup.buffer->Data();
  const size_t room = KP_BUFFER_SIZE - KP_PAYLOAD_OFFSET;
  std::memset(buffer + KP_PAYLOAD_OFFSET, 0xFF, room);
  std::memcpy(buffer + KP_PAYLOAD_OFFSET, data, size < room ? size : room);
  try {
    setup.connection->HandleRequest();
  } catch (const EPressmark&) {
  }
  return 0;
}
