// The consumer side of the data connection: what a report designer or
// report engine uses to find connections and read their rows.
//
//   TDataConsumer consumer;
//   auto names = consumer.Enumerate();           // announced connections
//   auto link = consumer.Connect("TestConnection");
//   link->Open();
//   auto columns = link->Columns();
//   for (bool row = link->First(); row; row = link->Next()) use(link->Row());
//   link->Restore();
//
// Every exchange owns "LUMOCONTROLER" for its whole length, so several
// consumers take turns. A connection in the same process (found through
// TDataConnectManager) is driven by direct calls; any other through its
// DATA event, waiting for "LUMOCOMPLETED" in 100-ms slices.
//
// Failures raise EPressmark: control not gained ("Unable to gain control of
// LUMO Data Communication System."), a connection that does not answer or is
// not there, a reply that does not parse.
//
// Threads: a consumer and its connections are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/named_object.h"
#include "reportlink/custom_connection.h"
#include "reportlink/kp_define.h"

namespace tessel {

struct TKPConnectionInfo {
  std::string Name;
  bool Runtime = true;
  int32_t WindowHandle = 0;
  int32_t Identifier = 0;
  int32_t Version = 0;
  TRuntimeVisibility Visibility = rtEndUser;
};

struct TKPColumn {
  std::string Name;
  TKPDataType DataType = kp::dtString;
  int32_t Width = 0;
  std::string Label;
  std::string Description;
};

// One value of a row, decoded by its column's type: strings, memos, blobs
// and graphics in Bytes; integers, Booleans and 64-bit values in Int;
// floats, currency, BCD and dates in Float. Display is the display text the
// connection sent (empty when it sent none).
struct TKPValue {
  bool IsNull = true;
  std::string Bytes;
  int64_t Int = 0;
  double Float = 0;
  std::string Display;
  bool operator==(const TKPValue&) const = default;
};

class TDataConsumer;

// One bound connection.
class TKPConsumerConnection {
 public:
  const TKPConnectionInfo& Info() const { return info_; }

  void Open();
  void Restore();
  // The included columns (also kept for decoding rows).
  const std::vector<TKPColumn>& Columns();
  // Move and read the row; false at the end (Row() is then empty).
  bool First();
  bool Next();
  bool GetRow();
  bool Eof();
  const std::vector<TKPValue>& Row() const { return row_; }
  // Filter entries: field name, operator, value text, type and the value
  // (given in `Value` of a TKPFilterItem as wire bytes; see FilterItem).
  void SetFilter(const std::vector<TKPFilterItem>& items);
  std::vector<std::string> Sorts();
  // The sort request's parameters are the connection's own; they are sent
  // as given after the command code.
  void SetSort(const std::string& parameters);

  // A filter item of the type with its value in wire form.
  static TKPFilterItem FilterItem(const std::string& field, const std::string& op,
                                  const std::string& text, TKPDataType type, const TKPValue& value);

 private:
  friend class TDataConsumer;
  TKPConsumerConnection(TDataConsumer* consumer, TKPConnectionInfo info,
                        TKPCustomConnection* local, std::unique_ptr<ipc::TNamedEvent> data);
  bool ReadRow(const std::string& reply);

  TDataConsumer* consumer_;
  TKPConnectionInfo info_;
  TKPCustomConnection* local_;
  std::unique_ptr<ipc::TNamedEvent> data_;
  std::vector<TKPColumn> columns_;
  std::vector<TKPValue> row_;
};

class TDataConsumer {
 public:
  TDataConsumer();
  ~TDataConsumer();
  TDataConsumer(const TDataConsumer&) = delete;
  TDataConsumer& operator=(const TDataConsumer&) = delete;

  // Counted: only the first take owns the mutex, the last release frees it.
  void TakeControl();
  void ReleaseControl();

  // Asks every announced connection of other processes to identify itself.
  // Connections whose visibility is not rtEndUser are listed only with
  // `developer`. Each list is sorted by name.
  void Enumerate(std::vector<TKPConnectionInfo>* runtime, std::vector<TKPConnectionInfo>* designed,
                 bool developer = false);
  // Binds the connection `name`: this process's own first, else the one of
  // another process that answers its identify request.
  std::unique_ptr<TKPConsumerConnection> Connect(const std::string& name);

  // Slices of 100 ms a command waits for its reply (600 by default), and a
  // bind for an identify answer (20).
  void SetCommandSlices(int32_t slices) { command_slices_ = slices; }
  void SetBindSlices(int32_t slices) { bind_slices_ = slices; }
  // Asked when control is not gained within 5000 ms: true tries again.
  std::function<bool()> OnControlFailure;
  // Called after each slice a command waited; false aborts the command.
  std::function<bool(int32_t slices)> OnWaitSlice;

 private:
  friend class TKPConsumerConnection;

  // Sends `request` (command code first) and returns the reply from offset
  // 0 (header included) copied out of the shared buffers.
  std::string Exchange(TKPConsumerConnection& connection, const std::string& request);
  void PutRequest(const std::string& request);
  bool WaitCompleted(int32_t slices, uint32_t slice_ms);
  std::string CollectReply();
  TKPConnectionInfo ReadAnnouncement();

  std::unique_ptr<ipc::TSharedMemory> buffer_;
  std::unique_ptr<ipc::TNamedMutex> controller_;
  std::unique_ptr<ipc::TNamedEvent> completed_, error_, connect_, disconnect_;
  int32_t control_count_ = 0;
  int32_t command_slices_ = 600;
  int32_t bind_slices_ = 20;
};

}  // namespace tessel
