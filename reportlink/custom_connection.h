// TKPCustomConnection: publishes one source of rows to report consumers
// through the named objects of the data connection (docs/protocol/
// data_connection.md describes the exchange byte for byte).
//
// A subclass serves its rows by overriding the hooks DoFirst ... DoValidateRow
// (or a user assigns the matching events, which then win): DoGetCols defines
// the columns with WriteField, DoGetRow writes one value per defined column
// with the value writers, in column order.
//
// Buffers. Every connection and consumer maps the one shared buffer
// "LUMOBUFFER" (65536 bytes): bytes 0-3 the reply length (bytes used from
// offset 0), bytes 4-7 the overflow number, the request or reply from offset
// 8 on. A reply that does not fit moves, with everything written so far, to
// overflow section "LUMOBUFFERALT1" or "2" (alternating), and the main header
// becomes (0, number).
//
// Threads. Command handlers run one at a time through the connection
// synchronizer (data_connect_thread.h), which the host points at its main
// thread. Direct calls from a consumer in the same process (HandleRequest)
// must come from that thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/string_list.h"
#include "platform/ipc/named_object.h"
#include "reportlink/data_connect_field_def.h"
#include "reportlink/kp_component.h"
#include "reportlink/kp_define.h"

namespace tessel {

class TDataConnectThread;
class TKPCustomConnection;

using TKPConnectorEvent = std::function<void(TKPCustomConnection* connection)>;
using TKPEOFEvent = std::function<void(TKPCustomConnection* connection, bool& eof)>;
using TKPValidateRowEvent = std::function<void(TKPCustomConnection* connection, bool& valid)>;

// One filter entry of a SetFilter request.
struct TKPFilterItem {
  std::string FieldName;
  std::string Operator;
  std::string ValueText;
  int32_t DataType = kp::dtString;
  std::string Value;  // wire bytes of the value (empty for strings and blobs)
};

class TKPCustomConnection : public TKPComponent {
 public:
  explicit TKPCustomConnection(TComponent* owner);
  ~TKPCustomConnection() override;
  std::string ClassName() const override { return "TKPCustomConnection"; }
  void SetName(const std::string& name) override;

  // Settings.
  TStringList& FieldAliasList() { return field_alias_list_; }
  bool LocalFilter() const { return local_filter_; }
  void SetLocalFilter(bool value) { local_filter_ = value; }
  TRuntimeVisibility RuntimeVisibility() const { return runtime_visibility_; }
  // Starts the listener thread of a run-time connection on its first change
  // to rtDeveloper or rtEndUser. (A connection in a form being designed
  // starts it when it is first named.)
  void SetRuntimeVisibility(TRuntimeVisibility value);
  // The property of older forms: True means rtEndUser.
  void SetVisible(bool value);
  // True unless the connection lives in a form being designed.
  bool Runtime() const { return runtime_; }
  // A value unique to this connection object within the process.
  int32_t Identifier() const { return identifier_; }

  TKPConnectorEvent OnFirst, OnNext, OnGetCols, OnGetRow, OnSetFilter, OnGetSorts, OnSetSort,
      OnOpen, OnRestore;
  TKPEOFEvent OnEOF;
  TKPValidateRowEvent OnValidateRow;

  // Column definition (inside DoGetCols / OnGetCols).
  void WriteField(const std::string& name, TKPDataType type, const std::string& description,
                  const std::string& label, int32_t width);
  const std::vector<TDataConnectFieldDef>& FieldDefs() const { return field_defs_; }

  // Value writers (inside DoGetRow / OnGetRow), one per column in order.
  // `display` is the value's display text.
  void WriteStrData(const std::string& display, const std::string& value);
  void WriteIntData(const std::string& display, int32_t value);
  void WriteBoolData(const std::string& display, bool value);
  void WriteFloatData(const std::string& display, double value);
  void WriteCurrData(const std::string& display, double value);
  void WriteBCDData(const std::string& display, double value);
  void WriteDateTimeData(const std::string& display, double value);
  void WriteInt64Data(const std::string& display, int64_t value);
  void WriteBlobData(const void* buffer, int32_t length);
  void WriteNullData();

  // Request readers and reply writers for the hooks that take parameters
  // (SetFilter without LocalFilter, SetSort) or write strings (GetSorts).
  // Reads the next filter item into `item`; false at the end of the list.
  // A column of that name (ignoring case) and exactly that type takes the
  // item's value as its filter.
  bool ReadFilterItem(TKPFilterItem& item);
  std::string ReadRequestString();
  int32_t ReadRequestInt32();
  void WriteString(const std::string& value);

  // Runs the request waiting in the shared buffer (command code at offset 8)
  // and returns its command code, also stored in `code` as soon as it is read.
  // Exceptions of the handler propagate; the listener thread discards them.
  int32_t HandleRequest(int32_t* code = nullptr);

  // The window handle announced for the program (0 until set).
  static void SetApplicationHandle(int32_t handle);

 protected:
  // Hooks, each called only when the matching event is not assigned.
  virtual void DoFirst();
  virtual void DoNext();
  virtual bool DoEOF();
  virtual void DoGetCols();
  virtual void DoGetRow();
  virtual void DoSetFilter();
  virtual void DoGetSorts();
  virtual void DoSetSort();
  virtual void DoOpen();
  virtual void DoRestore();
  virtual bool DoValidateRow();

  // Stops and joins the listener thread (coordinating with a consumer that
  // is talking to connections). Subclasses whose hooks use their own members
  // call it first in their destructor.
  void StopListening();

 private:
  friend class TDataConnectThread;

  // The name the listener thread uses, safe to read from it.
  std::string ListenName();
  void StartListening();

  // Buffer handling.
  void ResetPosition();
  void ReleaseOverflow();
  void EnsureRoom(size_t needed);
  void PutBytes(const void* bytes, size_t count);
  void PutByte(uint8_t value) { PutBytes(&value, 1); }
  void PutInt32(int32_t value);
  void PatchInt32(size_t offset, int32_t value);
  void WriteHeader(int32_t length, int32_t overflow);
  void WriteReplyHeader() { WriteHeader(static_cast<int32_t>(position_), overflow_number_); }

  // Commands.
  void RunCommand(int32_t code);
  void RowStep(bool first);
  void WriteRow();
  bool ValidateRow();
  void WriteColumns();
  void SetFilter();
  void WriteAnnouncement();

  void CallFirst();
  void CallNext();
  bool CallEOF();

  // Value writers share these steps.
  TDataConnectFieldDef& CurrentColumn();
  void CheckType(const TDataConnectFieldDef& def, std::initializer_list<TKPDataType> accepted);
  void WriteValue(std::initializer_list<TKPDataType> accepted, const std::string& display,
                  const std::string* own_text, const std::string& wire, bool string_value,
                  const std::string& string_text);
  void AdvanceColumn(const TDataConnectFieldDef& def);
  void SetOffsets(int32_t data_offset, int32_t display_offset);

  TStringList field_alias_list_;
  bool local_filter_ = true;
  TRuntimeVisibility runtime_visibility_ = rtDeveloper;
  bool runtime_ = true;
  int32_t identifier_ = 0;

  std::unique_ptr<ipc::TSharedMemory> main_;
  std::unique_ptr<ipc::TSharedMemory> overflow_;
  int32_t overflow_number_ = 0;
  uint8_t* buffer_ = nullptr;  // start of the buffer being written
  size_t size_ = 0;
  size_t position_ = 0;
  size_t row_table_ = 0;  // offset of the current row's offset table

  std::vector<TDataConnectFieldDef> field_defs_;
  size_t column_ = 0;
  int32_t included_column_ = 0;
  bool row_matches_ = true;
  int32_t base_row_count_ = 1;
  int32_t base_row_counter_ = 0;

  std::unique_ptr<TDataConnectThread> thread_;
  std::mutex name_mutex_;
  std::string listen_name_;
};

}  // namespace tessel
