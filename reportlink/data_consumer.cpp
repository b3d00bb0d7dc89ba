/*
 * Runs the consumer side of the exchange: it takes a named mutex, places a request in the shared
 * buffer, has the connection run it by a direct call or by setting its data event, and copies the
 * reply out before giving control back. TKPConsumerConnection builds the command bytes, passes
 * them through TDataConsumer::Exchange and decodes the returned copy. Rows are decoded against the
 * column list last read, so Columns has to run before First, Next or GetRow can yield values. A
 * bound connection keeps using the consumer that made it, which therefore has to outlive it.
 */
#include "reportlink/data_consumer.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codec.h"
#include "reportlink/data_connect_manager.h"
#include "reportlink/data_connect_thread.h"
#include "reportlink/extended_float.h"
#include "reportlink/wire_codec.h"

namespace tessel {

using namespace kp;

namespace {

using ipc::TNamedEvent;
using ipc::TWaitResult;

[[noreturn]] void BadReply() { throw EPressmark(Translate("Invalid data connection reply")); }

std::unique_ptr<TNamedEvent> OpenEvent(const std::string& name, bool manual) {
  auto event = TNamedEvent::Open(name, manual);
  if (!event) throw EPressmark(Translate("Unable to open the data connection objects"));
  return event;
}

// Reads one value of `type` at the reader's position.
void ReadValue(TWireReader& reader, TKPDataType type, TKPValue& value) {
  value.IsNull = false;
  // The wire carries no type tag, so `type` alone decides how many bytes are taken and which
  // member is filled: Bytes for strings and blobs, Int for integers and booleans, Float for the
  // others.
  switch (type) {
    case dtString:
    case dtBlob:
    case dtMemo:
    case dtGraphic:
      value.Bytes = reader.ReadString();
      break;
    case dtInteger:
      value.Int = reader.ReadInt32();
      break;
    case dtBoolean:
      value.Int = reader.ReadByte();
      break;
    case dtFloat:
      value.Float = reader.ReadExtended();
      break;
    case dtCurrency:
    case dtBCD:
      value.Float = CurrencyFromWire(reader.ReadInt64());
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      value.Float = reader.ReadDouble();
      break;
    case dtInt64:
      value.Int = reader.ReadInt64();
      break;
  }
}

}  // namespace

// Consumer ----------------------------------------------------------------

TDataConsumer::TDataConsumer() {
  buffer_ = ipc::TSharedMemory::Open(KP_BUFFER_NAME, KP_BUFFER_SIZE);
  controller_ = ipc::TNamedMutex::Open(KP_CONTROLLER_MUTEX);
  // PutRequest and CollectReply check the main buffer against KP_BUFFER_SIZE, not against the
  // mapped size, so a smaller section has to be refused here.
  if (!buffer_ || buffer_->Size() < static_cast<size_t>(KP_BUFFER_SIZE) || !controller_) {
    throw EPressmark(Translate("Unable to open the data connection objects"));
  }
  completed_ = OpenEvent(KP_COMPLETED_EVENT, false);
  error_ = OpenEvent(KP_ERROR_EVENT, false);
  connect_ = OpenEvent(KP_CONNECT_EVENT, false);
  // Manual reset, unlike the other three, so that one pulse can release several waiting listeners.
  disconnect_ = OpenEvent(KP_DISCONNECT_EVENT, true);
}

TDataConsumer::~TDataConsumer() {
  // One release is enough at any nesting depth, because nested calls of TakeControl never acquire
  // the mutex again.
  if (control_count_ > 0) controller_->Release();
}

// Only the outermost call acquires the mutex; nested calls just count, so a caller can hold
// control across several exchanges. Each attempt waits up to 5 seconds, then OnControlFailure
// decides: true tries again, false or no handler throws with the count still 0.
void TDataConsumer::TakeControl() {
  if (control_count_ > 0) {
    ++control_count_;
    return;
  }
  for (;;) {
    const TWaitResult got = controller_->Acquire(5000);
    if (got == TWaitResult::wrSignaled || got == TWaitResult::wrAbandoned) {
      if (got == TWaitResult::wrAbandoned) {
        // A consumer died in an exchange: let a reply still being written
        // end, so that its completion is not taken for ours.
        completed_->Wait(200);
        completed_->Reset();
      }
      control_count_ = 1;
      return;
    }
    if (!OnControlFailure || !OnControlFailure()) {
      throw EPressmark(Translate("Unable to gain control of LUMO Data Communication System."));
    }
  }
}

void TDataConsumer::ReleaseControl() {
  if (control_count_ <= 0) throw EPressmark(Translate("Control count underflow on ReleaseControl"));
  // After two TakeControl calls the count is 2: the first release leaves 1 and keeps the mutex,
  // the second reaches 0 and frees it.
  if (--control_count_ == 0) controller_->Release();
}

namespace {

// Holds control for one exchange.
class TControlGuard {
 public:
  // If TakeControl throws, the guard was never constructed and its destructor does not run, so
  // ReleaseControl is not called without a matching take.
  explicit TControlGuard(TDataConsumer& consumer) : consumer_(consumer) { consumer_.TakeControl(); }
  ~TControlGuard() { consumer_.ReleaseControl(); }
  TControlGuard(const TControlGuard&) = delete;
  TControlGuard& operator=(const TControlGuard&) = delete;

 private:
  TDataConsumer& consumer_;
};

}  // namespace

// Needs control, since it overwrites the buffer all processes share. The stored length counts from
// the start of the buffer: a 4-byte command after the 8-byte header gives 12. The overflow number
// is zeroed so that one left by an earlier reply is not taken for part of the next.
void TDataConsumer::PutRequest(const std::string& request) {
  if (request.size() > static_cast<size_t>(KP_BUFFER_SIZE - KP_PAYLOAD_OFFSET)) {
    throw EPressmark(Translate("Data connection request too large"));
  }
  uint8_t* data = buffer_->Data();
  std::memcpy(data + KP_PAYLOAD_OFFSET, request.data(), request.size());
  StoreLe32(data, static_cast<uint32_t>(KP_PAYLOAD_OFFSET + request.size()));
  StoreLe32(data + 4, 0);
}

// Returns true on completion and false when the slices run out or the wait itself fails; the error
// event or a false from OnWaitSlice throws instead. Ten slices of 100 ms wait about a second, with
// OnWaitSlice called after each one, numbered from 1.
bool TDataConsumer::WaitCompleted(int32_t slices, uint32_t slice_ms) {
  TNamedEvent* events[] = {completed_.get(), error_.get()};
  for (int32_t slice = 1; slice <= slices; ++slice) {
    size_t index = 0;
    const TWaitResult got = TNamedEvent::WaitAny(events, slice_ms, &index);
    if (got == TWaitResult::wrSignaled) {
      if (index == 1) throw EPressmark(Translate("Data connection request aborted"));
      return true;
    }
    if (got == TWaitResult::wrFailed) return false;
    if (OnWaitSlice && !OnWaitSlice(slice)) throw EPressmark(Translate("Data connection request aborted"));
  }
  return false;
}

// Returns the reply with its 8 header bytes still in front, so readers start at KP_PAYLOAD_OFFSET
// for both kinds of reply. A header of (300, 0) copies 300 bytes of the main buffer, (0, 0) copies
// just the 8 header bytes, and (0, 2) takes the reply from overflow section 2.
std::string TDataConsumer::CollectReply() {
  const uint8_t* data = buffer_->Data();
  const uint32_t length = LoadLe32(data);
  const uint32_t number = LoadLe32(data + 4);
  if (number == 0) {
    // A reply without payload leaves length 0; rows and lists give theirs.
    const size_t end = length < static_cast<uint32_t>(KP_PAYLOAD_OFFSET) ? KP_PAYLOAD_OFFSET : length;
    if (end > static_cast<size_t>(KP_BUFFER_SIZE)) BadReply();
    return std::string(reinterpret_cast<const char*>(data), end);
  }
  if (length != 0 || number > 2) BadReply();
  auto overflow = ipc::TSharedMemory::Open(KP_OVERFLOW_NAME + std::to_string(number), 8);
  if (!overflow) BadReply();
  // The overflow section states its own length in its first four bytes; it is checked against the
  // mapped size before anything is copied.
  const uint32_t used = LoadLe32(overflow->Data());
  if (used < static_cast<uint32_t>(KP_PAYLOAD_OFFSET) || used > overflow->Size()) BadReply();
  return std::string(reinterpret_cast<const char*>(overflow->Data()), used);
}

std::string TDataConsumer::Exchange(TKPConsumerConnection& connection, const std::string& request) {
  TControlGuard control(*this);
  PutRequest(request);
  if (connection.local_) {
    // The handler has run by the time this returns, so no event is needed. Nothing here catches
    // its exceptions, whereas the listener thread discards them.
    RunSynchronized([&] { connection.local_->HandleRequest(); });
    std::string reply = CollectReply();
    // CollectReply leaves the header as it was, so the overflow number can be read again. The
    // follow-up command has to come after the copy, because PutRequest overwrites that header. Its
    // explicit length of 4 keeps the zero bytes, which would otherwise end the string.
    if (LoadLe32(buffer_->Data() + 4) != 0) {
      PutRequest(std::string("\x0C\0\0\0", 4));
      RunSynchronized([&] { connection.local_->HandleRequest(); });
    }
    return reply;
  }
  // Reset before the signal: a completion left over from an earlier command would end the wait at
  // once and the old buffer content would pass for the reply.
  completed_->Reset();
  connection.data_->Set();
  if (!WaitCompleted(command_slices_, 100)) {
    // Withdraws a request the listener has not picked up, so that it does not later run whatever
    // the buffer holds by then.
    connection.data_->Reset();
    throw EPressmark(FormatMessage(Translate("The data connection %s does not answer."),
                                   {connection.info_.Name}));
  }
  std::string reply = CollectReply();
  if (LoadLe32(buffer_->Data() + 4) != 0) {
    PutRequest(std::string("\x0C\0\0\0", 4));
    completed_->Reset();
    connection.data_->Set();
    // The result is ignored because the reply is already copied; an abort still throws.
    WaitCompleted(command_slices_, 100);
  }
  return reply;
}

TKPConnectionInfo TDataConsumer::ReadAnnouncement() {
  TWireReader reader(buffer_->Data(), KP_BUFFER_SIZE, KP_PAYLOAD_OFFSET);
  TKPConnectionInfo info;
  info.Name = reader.ReadString();
  info.Runtime = reader.ReadByte() != 0;
  info.WindowHandle = reader.ReadInt32();
  info.Identifier = reader.ReadInt32();
  info.Version = reader.ReadInt32();
  info.Visibility = rtEndUser;
  // Visibility is read only from this protocol version on. Older announcements keep rtEndUser and
  // so appear in each listing, while an out-of-range number becomes rtNone, which Enumerate shows
  // to developers only.
  if (info.Version >= KP_PROTOCOL_VERSION) {
    const int32_t visibility = reader.ReadInt32();
    info.Visibility = visibility >= rtNone && visibility <= rtEndUser
                          ? static_cast<TRuntimeVisibility>(visibility)
                          : rtNone;
  }
  return info;
}

void TDataConsumer::Enumerate(std::vector<TKPConnectionInfo>* runtime,
                              std::vector<TKPConnectionInfo>* designed, bool developer) {
  TControlGuard control(*this);
  std::vector<TKPConnectionInfo> found_runtime, found_designed;
  // Bounded: each connection announces itself once per pass.
  for (int pass = 0; pass < 4096; ++pass) {
    completed_->Reset();
    // The event resets itself on waking one listener, which then counts as announced and stops
    // waiting for it, so the next pass reaches another connection. With three connections the
    // fourth pass times out and ends the loop.
    connect_->Set();
    TNamedEvent* events[] = {completed_.get(), error_.get()};
    size_t index = 0;
    const TWaitResult got = TNamedEvent::WaitAny(events, 250, &index);
    if (got != TWaitResult::wrSignaled) {
      // Takes back the unanswered signal, so that a listener that starts waiting later does not
      // write its announcement over another exchange.
      connect_->Reset();
      break;
    }
    if (index == 1) continue;
    TKPConnectionInfo info;
    try {
      info = ReadAnnouncement();
    } catch (const EPressmark&) {
      continue;  // a damaged announcement is skipped
    }
    if (info.Visibility != rtEndUser && !developer) continue;
    (info.Runtime ? found_runtime : found_designed).push_back(std::move(info));
  }
  // Sends announced listeners back to waiting for the connect event, so that a later enumeration
  // can find them again.
  disconnect_->Pulse();
  auto by_name = [](const TKPConnectionInfo& a, const TKPConnectionInfo& b) { return a.Name < b.Name; };
  // Names compare byte by byte, so upper case sorts before lower case; equal names keep the order
  // in which they announced themselves.
  std::stable_sort(found_runtime.begin(), found_runtime.end(), by_name);
  std::stable_sort(found_designed.begin(), found_designed.end(), by_name);
  // Either pointer may be null. Both lists are handed over only at the end, so an exception on the
  // way leaves the caller's vectors untouched.
  if (runtime) *runtime = std::move(found_runtime);
  if (designed) *designed = std::move(found_designed);
}

std::unique_ptr<TKPConsumerConnection> TDataConsumer::Connect(const std::string& name) {
  // A connection in this process is bound without control, events or an identify request, and gets
  // no data event because Exchange calls it directly. The component has to outlive the bound
  // object, which keeps the pointer.
  if (TKPCustomConnection* local = DataConnectManager().FindConnection(name)) {
    TKPConnectionInfo info;
    info.Name = local->Name();
    info.Runtime = local->Runtime();
    info.Identifier = local->Identifier();
    info.Version = KP_PROTOCOL_VERSION;
    info.Visibility = local->RuntimeVisibility();
    return std::unique_ptr<TKPConsumerConnection>(
        new TKPConsumerConnection(this, std::move(info), local, nullptr));
  }
  TControlGuard control(*this);
  auto rt_data = OpenEvent(KP_RT_DATA_PREFIX + name, false);
  auto rt_ack = OpenEvent(KP_RT_ACK_PREFIX + name, false);
  PutRequest(std::string("\x0B\0\0\0", 4));
  // An identify request is answered on the connection's own ack event, not on the completed event.
  // Clearing it first drops an acknowledgement left by an earlier attempt.
  rt_ack->Reset();
  rt_data->Set();
  // The run-time name gets 100 ms alone before the design-time one is asked, so a run-time
  // connection is preferred when both exist.
  if (rt_ack->Wait(100) == TWaitResult::wrSignaled) {
    return std::unique_ptr<TKPConsumerConnection>(
        new TKPConsumerConnection(this, ReadAnnouncement(), nullptr, std::move(rt_data)));
  }
  auto dt_data = OpenEvent(KP_DT_DATA_PREFIX + name, false);
  auto dt_ack = OpenEvent(KP_DT_ACK_PREFIX + name, false);
  dt_ack->Reset();
  dt_data->Set();
  // The run-time request is still pending here, so a late answer to it counts as well. The index
  // tells which side answered and therefore which data event the bound connection keeps.
  TNamedEvent* acks[] = {rt_ack.get(), dt_ack.get()};
  for (int32_t slice = 0; slice < bind_slices_; ++slice) {
    size_t index = 0;
    if (TNamedEvent::WaitAny(acks, 100, &index) == TWaitResult::wrSignaled) {
      auto& data = index == 0 ? rt_data : dt_data;
      (index == 0 ? dt_data : rt_data)->Reset();  // the other request is void
      return std::unique_ptr<TKPConsumerConnection>(
          new TKPConsumerConnection(this, ReadAnnouncement(), nullptr, std::move(data)));
    }
  }
  // Nobody answered: withdraw the requests, so that a connection of that
  // name started later does not answer a stale one.
  rt_data->Reset();
  dt_data->Reset();
  throw EPressmark(FormatMessage(Translate("The data connection %s was not found."), {name}));
}

// Bound connection --------------------------------------------------------

TKPConsumerConnection::TKPConsumerConnection(TDataConsumer* consumer, TKPConnectionInfo info,
                                             TKPCustomConnection* local,
                                             std::unique_ptr<ipc::TNamedEvent> data)
    : consumer_(consumer), info_(std::move(info)), local_(local), data_(std::move(data)) {}

namespace {

std::string Command(int32_t code) {
  TWireWriter w;
  w.WriteInt32(code);
  return w.Bytes();
}

}  // namespace

void TKPConsumerConnection::Open() { consumer_->Exchange(*this, Command(cmOpen)); }
void TKPConsumerConnection::Restore() { consumer_->Exchange(*this, Command(cmRestore)); }

const std::vector<TKPColumn>& TKPConsumerConnection::Columns() {
  const std::string reply = consumer_->Exchange(*this, Command(cmGetCols));
  TWireReader reader(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), KP_PAYLOAD_OFFSET);
  const int32_t count = reader.ReadInt32();
  if (count < 0 || count > (KP_BUFFER_SIZE << 10)) BadReply();
  std::vector<TKPColumn> columns;
  for (int32_t i = 0; i < count; ++i) {
    TKPColumn column;
    // A column is a run of key and value strings closed by an empty key: "N", "Total", "W", "12",
    // "" gives a column named Total of width 12. The value is read before the key is compared, so
    // an unknown key is skipped without losing step.
    for (std::string key = reader.ReadString(); !key.empty(); key = reader.ReadString()) {
      const std::string value = reader.ReadString();
      if (key == "N") {
        column.Name = value;
      } else if (key == "T") {
        if (!KPDataTypeOfName(value, &column.DataType)) BadReply();
      } else if (key == "W") {
        column.Width = std::atoi(value.c_str());
      } else if (key == "L") {
        column.Label = value;
      } else if (key == "D") {
        column.Description = value;
      }
    }
    columns.push_back(std::move(column));
  }
  // Replaced only after the whole reply is decoded, so a bad reply keeps the previous list. The
  // returned reference shows the new content after the next call.
  columns_ = std::move(columns);
  return columns_;
}

// A non-zero first byte means there is no row. Otherwise a size follows, then a table of 8 bytes
// per column holding a data offset and a display offset, both counted from the table's start. The
// table begins at 8 + 1 + 4 = 13, so the third column's entry is at 13 + 16 = 29.
bool TKPConsumerConnection::ReadRow(const std::string& reply) {
  // Cleared first, so neither a false result nor an exception leaves the previous row behind.
  row_.clear();
  TWireReader reader(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), KP_PAYLOAD_OFFSET);
  if (reader.ReadByte() != 0) return false;
  const int32_t size = reader.ReadInt32();
  const size_t table = reader.Position();
  if (size < 0 || static_cast<size_t>(size) > reply.size() - table) BadReply();
  const size_t end = table + static_cast<size_t>(size);
  // The table alone needs this much: five known columns require a size of at least 40.
  if (columns_.size() * 8 > static_cast<size_t>(size)) BadReply();
  // A second reader that ends where the row ends, not where the reply ends.
  TWireReader values(reinterpret_cast<const uint8_t*>(reply.data()), end);
  std::vector<TKPValue> row(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    values.Seek(table + i * 8);
    const int32_t data_offset = values.ReadInt32();
    const int32_t display_offset = values.ReadInt32();
    if (display_offset > 0) {
      values.Seek(table + static_cast<size_t>(display_offset));
      row[i].Display = values.ReadString();
    }
    // An offset of 0 marks a value that was not sent; the entry then stays as constructed, and
    // IsNull is cleared only by ReadValue.
    if (data_offset > 0) {
      values.Seek(table + static_cast<size_t>(data_offset));
      ReadValue(values, columns_[i].DataType, row[i]);
    }
  }
  row_ = std::move(row);
  return true;
}

bool TKPConsumerConnection::First() { return ReadRow(consumer_->Exchange(*this, Command(cmFirst))); }
bool TKPConsumerConnection::Next() { return ReadRow(consumer_->Exchange(*this, Command(cmNext))); }
bool TKPConsumerConnection::GetRow() { return ReadRow(consumer_->Exchange(*this, Command(cmGetRow))); }

bool TKPConsumerConnection::Eof() {
  const std::string reply = consumer_->Exchange(*this, Command(cmEOF));
  TWireReader reader(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), KP_PAYLOAD_OFFSET);
  return reader.ReadByte() != 0;
}

TKPFilterItem TKPConsumerConnection::FilterItem(const std::string& field, const std::string& op,
                                                const std::string& text, TKPDataType type,
                                                const TKPValue& value) {
  TKPFilterItem item;
  item.FieldName = field;
  item.Operator = op;
  item.ValueText = text;
  item.DataType = type;
  TWireWriter w;
  switch (type) {
    case dtInteger: w.WriteInt32(static_cast<int32_t>(value.Int)); break;
    case dtBoolean: w.WriteByte(value.Int ? 1 : 0); break;
    case dtFloat: w.WriteExtended(value.Float); break;
    case dtCurrency:
    case dtBCD: w.WriteInt64(CurrencyToWire(value.Float)); break;
    case dtDate:
    case dtTime:
    case dtDateTime: w.WriteDouble(value.Float); break;
    case dtInt64: w.WriteInt64(value.Int); break;
    // Strings, memos, graphics and blobs write nothing, leaving ValueText to carry the operand.
    default: break;
  }
  item.Value = w.Bytes();
  return item;
}

void TKPConsumerConnection::SetFilter(const std::vector<TKPFilterItem>& items) {
  TWireWriter w;
  w.WriteInt32(cmSetFilter);
  for (const TKPFilterItem& item : items) {
    w.WriteString(item.FieldName);
    w.WriteString(item.Operator);
    w.WriteString(item.ValueText);
    w.WriteInt32(item.DataType);
    // Written without a length, so the receiver has to derive the size from DataType; Value must
    // therefore be exactly what FilterItem encodes for that type.
    w.WriteBytes(item.Value);
  }
  // The empty name ends the list, so an item with an empty FieldName would cut it short. With no
  // items the request is just the command and this terminator.
  w.WriteString("");
  consumer_->Exchange(*this, w.Bytes());
}

std::vector<std::string> TKPConsumerConnection::Sorts() {
  const std::string reply = consumer_->Exchange(*this, Command(cmGetSorts));
  TWireReader reader(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), KP_PAYLOAD_OFFSET);
  std::vector<std::string> sorts;
  while (!reader.AtEnd()) sorts.push_back(reader.ReadString());
  return sorts;
}

void TKPConsumerConnection::SetSort(const std::string& parameters) {
  // The parameters are appended unchanged, so the caller has to encode them in the form the
  // connection's sort hook reads.
  consumer_->Exchange(*this, Command(cmSetSort) + parameters);
}

}  // namespace tessel
