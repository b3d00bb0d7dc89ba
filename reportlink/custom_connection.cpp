#include "reportlink/custom_connection.h"

#include <atomic>
#include <cstring>

#include "engine/common/codec.h"
#include "platform/framework/string_utils.h"
#include "platform/framework/thread.h"
#include "reportlink/data_connect_manager.h"
#include "reportlink/data_connect_thread.h"
#include "reportlink/extended_float.h"
#include "reportlink/wire_codec.h"

namespace tessel {

using namespace kp;

namespace {

std::atomic<int32_t> next_identifier{1};
std::atomic<int32_t> application_handle{0};

// Overflow sections are never larger than this; a bigger reply is refused.
constexpr size_t MAX_REPLY_SIZE = size_t{1} << 30;

std::string WireInt32(int32_t value) {
  TWireWriter w;
  w.WriteInt32(value);
  return w.Bytes();
}

std::string WireInt64(int64_t value) {
  TWireWriter w;
  w.WriteInt64(value);
  return w.Bytes();
}

std::string WireDouble(double value) {
  TWireWriter w;
  w.WriteDouble(value);
  return w.Bytes();
}

std::string WireExtended(double value) {
  TWireWriter w;
  w.WriteExtended(value);
  return w.Bytes();
}

}  // namespace

void TKPCustomConnection::SetApplicationHandle(int32_t handle) { application_handle = handle; }

TKPCustomConnection::TKPCustomConnection(TComponent* owner) : TKPComponent(owner) {
  identifier_ = next_identifier.fetch_add(1);
  DataConnectManager().Add(this);
  runtime_ = !HasState(csDesigning) && !(owner && owner->HasState(csDesigning));
  main_ = ipc::TSharedMemory::Open(KP_BUFFER_NAME, KP_BUFFER_SIZE);
  if (!main_ || main_->Size() < static_cast<size_t>(KP_BUFFER_SIZE)) {
    DataConnectManager().Remove(this);
    throw EPressmark(Translate("Unable to open the data connection buffer"));
  }
  buffer_ = main_->Data();
  size_ = KP_BUFFER_SIZE;
  position_ = KP_PAYLOAD_OFFSET;
}

TKPCustomConnection::~TKPCustomConnection() {
  DataConnectManager().Remove(this);
  StopListening();
  overflow_.reset();
  main_.reset();
}

void TKPCustomConnection::SetName(const std::string& name) {
  TKPComponent::SetName(name);
  {
    std::lock_guard guard(name_mutex_);
    listen_name_ = Name();
  }
  // A connection being designed listens from the moment it has a name (its
  // thread is not started inside the constructor, where the hooks it calls
  // are not yet the subclass's).
  if (!runtime_ && !thread_) StartListening();
}

std::string TKPCustomConnection::ListenName() {
  std::lock_guard guard(name_mutex_);
  return listen_name_;
}

void TKPCustomConnection::SetRuntimeVisibility(TRuntimeVisibility value) {
  runtime_visibility_ = value;
  if (runtime_ && value != rtNone && !thread_) StartListening();
}

void TKPCustomConnection::SetVisible(bool value) {
  if (value) SetRuntimeVisibility(rtEndUser);
}

void TKPCustomConnection::StartListening() {
  thread_ = std::make_unique<TDataConnectThread>(this);
}

void TKPCustomConnection::StopListening() {
  if (!thread_) return;
  thread_->Terminate();
  // Waking the thread while a consumer is in the middle of an exchange would
  // take its request; holding the controller mutex keeps consumers out.
  auto controller = ipc::TNamedMutex::Open(KP_CONTROLLER_MUTEX);
  bool owned = false;
  if (controller) {
    const ipc::TWaitResult got = controller->Acquire(1000);
    owned = got == ipc::TWaitResult::wrSignaled || got == ipc::TWaitResult::wrAbandoned;
  }
  if (owned) {
    auto data = ipc::TNamedEvent::Open(
        (runtime_ ? KP_RT_DATA_PREFIX : KP_DT_DATA_PREFIX) + ListenName(), false);
    if (data) data->Set();
  }
  // Without the mutex the thread still ends within its 1000-ms wait; it is
  // joined either way, so it never outlives the connection. On the main
  // thread, calls the thread is waiting to run there keep running meanwhile.
  while (!thread_->Finished()) {
    if (IsMainThread()) {
      CheckSynchronize(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  thread_->Join();
  thread_.reset();
  if (owned) controller->Release();
}

// Buffers ---------------------------------------------------------------

void TKPCustomConnection::ReleaseOverflow() {
  if (!overflow_) return;
  overflow_.reset();
  overflow_number_ = 0;
  buffer_ = main_->Data();
  size_ = KP_BUFFER_SIZE;
  // The main header no longer points to a section that is gone.
  WriteHeader(0, 0);
}

void TKPCustomConnection::ResetPosition() {
  ReleaseOverflow();
  position_ = KP_PAYLOAD_OFFSET;
}

void TKPCustomConnection::EnsureRoom(size_t needed) {
  if (position_ + needed <= size_) return;
  const size_t total = position_ + needed + KP_BUFFER_SIZE;
  if (needed > MAX_REPLY_SIZE || total > MAX_REPLY_SIZE) {
    throw EPressmark(Translate("Data connection reply too large"));
  }
  const int32_t number = overflow_number_ == 1 ? 2 : 1;
  auto next = ipc::TSharedMemory::Open(KP_OVERFLOW_NAME + std::to_string(number), total);
  if (!next || next->Size() < total) {
    throw EPressmark(Translate("Unable to open the data connection buffer"));
  }
  std::memcpy(next->Data(), buffer_, position_);
  overflow_ = std::move(next);  // the previous overflow section, if any, goes
  overflow_number_ = number;
  buffer_ = overflow_->Data();
  size_ = overflow_->Size();
  StoreLe32(main_->Data(), 0);
  StoreLe32(main_->Data() + 4, static_cast<uint32_t>(number));
}

void TKPCustomConnection::PutBytes(const void* bytes, size_t count) {
  EnsureRoom(count);
  if (count) std::memcpy(buffer_ + position_, bytes, count);
  position_ += count;
}

void TKPCustomConnection::PutInt32(int32_t value) {
  uint8_t b[4];
  StoreLe32(b, static_cast<uint32_t>(value));
  PutBytes(b, 4);
}

void TKPCustomConnection::PatchInt32(size_t offset, int32_t value) {
  StoreLe32(buffer_ + offset, static_cast<uint32_t>(value));
}

void TKPCustomConnection::WriteHeader(int32_t length, int32_t overflow) {
  StoreLe32(buffer_, static_cast<uint32_t>(length));
  StoreLe32(buffer_ + 4, static_cast<uint32_t>(overflow));
}

void TKPCustomConnection::WriteString(const std::string& value) {
  EnsureRoom(4 + value.size());
  PutInt32(static_cast<int32_t>(value.size()));
  PutBytes(value.data(), value.size());
}

std::string TKPCustomConnection::ReadRequestString() {
  TWireReader reader(buffer_, size_, position_);
  std::string value = reader.ReadString();
  position_ = reader.Position();
  return value;
}

int32_t TKPCustomConnection::ReadRequestInt32() {
  TWireReader reader(buffer_, size_, position_);
  const int32_t value = reader.ReadInt32();
  position_ = reader.Position();
  return value;
}

// Commands --------------------------------------------------------------

int32_t TKPCustomConnection::HandleRequest(int32_t* code_out) {
  ResetPosition();
  const int32_t code = ReadRequestInt32();
  if (code_out) *code_out = code;
  RunCommand(code);
  return code;
}

void TKPCustomConnection::RunCommand(int32_t code) {
  switch (code) {
    case cmFirst:
      RowStep(true);
      break;
    case cmNext:
      RowStep(false);
      break;
    case cmEOF: {
      const bool eof = CallEOF();
      ResetPosition();
      PutByte(eof ? 1 : 0);
      WriteReplyHeader();
      break;
    }
    case cmGetCols:
      WriteColumns();
      break;
    case cmGetRow:
      WriteRow();
      break;
    case cmSetFilter:
      SetFilter();
      WriteHeader(0, 0);
      break;
    case cmGetSorts:
      ResetPosition();
      if (OnGetSorts) OnGetSorts(this); else DoGetSorts();
      WriteReplyHeader();
      break;
    case cmSetSort:
      if (OnSetSort) OnSetSort(this); else DoSetSort();
      ResetPosition();
      WriteHeader(0, 0);
      break;
    case cmOpen:
      if (OnOpen) OnOpen(this); else DoOpen();
      ResetPosition();
      WriteHeader(0, 0);
      break;
    case cmRestore:
      if (OnRestore) OnRestore(this); else DoRestore();
      ResetPosition();
      WriteHeader(0, 0);
      break;
    case cmIdentify:
      WriteAnnouncement();
      break;
    case cmReleaseOverflow:
      ResetPosition();
      break;
    default:
      break;  // unknown commands do nothing; the consumer is still answered
  }
}

void TKPCustomConnection::WriteAnnouncement() {
  ResetPosition();
  WriteString(Name());
  PutByte(runtime_ ? 1 : 0);
  PutInt32(application_handle);
  PutInt32(identifier_);
  PutInt32(KP_PROTOCOL_VERSION);
  PutInt32(runtime_visibility_);
}

void TKPCustomConnection::CallFirst() {
  if (OnFirst) OnFirst(this); else DoFirst();
}

void TKPCustomConnection::CallNext() {
  if (OnNext) OnNext(this); else DoNext();
}

bool TKPCustomConnection::CallEOF() {
  if (OnEOF) {
    bool eof = false;
    OnEOF(this, eof);
    return eof;
  }
  return DoEOF();
}

bool TKPCustomConnection::ValidateRow() {
  bool valid = local_filter_ ? row_matches_ : true;
  if (!valid) return false;
  if (OnValidateRow) {
    valid = true;
    OnValidateRow(this, valid);
    return valid;
  }
  return DoValidateRow();
}

void TKPCustomConnection::RowStep(bool first) {
  if (first) {
    CallFirst();
    bool valid;
    if (local_filter_) {
      WriteRow();
      valid = ValidateRow();
    } else {
      valid = ValidateRow();
      if (valid) WriteRow();
    }
    if (valid) return;
  }
  for (;;) {
    CallNext();
    if (local_filter_) WriteRow();
    if (ValidateRow()) break;
    if (CallEOF()) break;
  }
  if (!local_filter_) WriteRow();
}

void TKPCustomConnection::WriteRow() {
  ResetPosition();
  if (CallEOF()) {
    PutByte(1);
    WriteReplyHeader();
    return;
  }
  PutByte(0);
  column_ = 0;
  included_column_ = 0;
  const size_t size_at = position_;
  PutInt32(0);
  row_table_ = position_;
  int32_t included = 0;
  for (const TDataConnectFieldDef& def : field_defs_) included += def.Included ? 1 : 0;
  const size_t table_bytes = static_cast<size_t>(included) * 8;
  EnsureRoom(table_bytes);
  std::memset(buffer_ + position_, 0, table_bytes);
  position_ += table_bytes;
  row_matches_ = true;
  if (OnGetRow) OnGetRow(this); else DoGetRow();
  PatchInt32(size_at, static_cast<int32_t>(position_ - row_table_));
  WriteReplyHeader();
}

void TKPCustomConnection::WriteColumns() {
  ResetPosition();
  field_defs_.clear();
  const size_t count_at = position_;
  PutInt32(0);
  if (OnGetCols) OnGetCols(this); else DoGetCols();
  int32_t included = 0;
  for (const TDataConnectFieldDef& def : field_defs_) included += def.Included ? 1 : 0;
  PatchInt32(count_at, included);
  WriteReplyHeader();
}

void TKPCustomConnection::SetFilter() {
  for (TDataConnectFieldDef& def : field_defs_) def.ClearFilter();
  if (local_filter_) {
    TKPFilterItem item;
    while (ReadFilterItem(item)) {
    }
  } else if (OnSetFilter) {
    OnSetFilter(this);
  } else {
    DoSetFilter();
  }
}

bool TKPCustomConnection::ReadFilterItem(TKPFilterItem& item) {
  item = TKPFilterItem{};
  item.FieldName = ReadRequestString();
  if (item.FieldName.empty()) return false;
  item.Operator = ReadRequestString();
  item.ValueText = ReadRequestString();
  item.DataType = ReadRequestInt32();
  const int32_t size = KPFilterValueSize(item.DataType);
  TWireReader reader(buffer_, size_, position_);
  item.Value = reader.ReadBytes(static_cast<size_t>(size));
  position_ = reader.Position();
  for (TDataConnectFieldDef& def : field_defs_) {
    if (def.DataType == item.DataType && SameName(def.FieldName, item.FieldName)) {
      def.HasFilter = true;
      def.FilterValue = item.DataType == dtString ? item.ValueText : item.Value;
      break;
    }
  }
  return true;
}

// Column definitions ------------------------------------------------------

void TKPCustomConnection::WriteField(const std::string& name, TKPDataType type,
                                     const std::string& description, const std::string& label,
                                     int32_t width) {
  std::string alias = name;
  for (const std::string& line : field_alias_list_.Items()) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameName(Trim(line.substr(0, eq)), name)) {
      alias = Trim(line.substr(eq + 1));
      break;
    }
  }
  TDataConnectFieldDef def;
  def.DataType = type;
  def.FieldName = name;
  def.Included = !alias.empty();
  const int32_t previous = field_defs_.empty() ? -1 : field_defs_.back().IncludedIndex;
  def.IncludedIndex = def.Included ? previous + 1 : previous;
  if (def.Included) {
    WriteString("N");
    WriteString(alias);
    if (type != dtString) {
      WriteString("T");
      WriteString(KPDataTypeName(type));
    }
    if (width > 0) {
      WriteString("W");
      WriteString(std::to_string(width));
    }
    if (!label.empty()) {
      WriteString("L");
      WriteString(label);
    }
    if (!description.empty()) {
      WriteString("D");
      WriteString(description);
    }
    WriteString("");
  }
  field_defs_.push_back(std::move(def));
}

// Value writers -----------------------------------------------------------

TDataConnectFieldDef& TKPCustomConnection::CurrentColumn() {
  if (column_ >= field_defs_.size()) {
    throw EPressmark(Translate("Attempt to write more fields than defined."));
  }
  return field_defs_[column_];
}

void TKPCustomConnection::CheckType(const TDataConnectFieldDef& def,
                                    std::initializer_list<TKPDataType> accepted) {
  for (TKPDataType type : accepted) {
    if (def.DataType == type) return;
  }
  throw EPressmark(FormatMessage(
      Translate("Attempt to write different data type than defined (Column %0:s/%1:s)."),
      {std::to_string(column_ + 1), std::to_string(field_defs_.size())}));
}

void TKPCustomConnection::SetOffsets(int32_t data_offset, int32_t display_offset) {
  const size_t entry = row_table_ + static_cast<size_t>(included_column_) * 8;
  PatchInt32(entry, data_offset);
  if (display_offset != 0) PatchInt32(entry + 4, display_offset);
}

void TKPCustomConnection::AdvanceColumn(const TDataConnectFieldDef& def) {
  ++column_;
  if (def.Included) ++included_column_;
}

// One value: `wire` is its encoding; a string value compares its text with
// the filter, other values their encoding. `own_text` (string, integer and
// 64-bit values) suppresses a display text equal to it.
void TKPCustomConnection::WriteValue(std::initializer_list<TKPDataType> accepted,
                                     const std::string& display, const std::string* own_text,
                                     const std::string& wire, bool string_value,
                                     const std::string& string_text) {
  TDataConnectFieldDef& def = CurrentColumn();
  if (def.Included && row_matches_) CheckType(def, accepted);
  if (local_filter_ && def.HasFilter && row_matches_) {
    const std::string& compared = string_value ? string_text : wire;
    if (compared != def.FilterValue) row_matches_ = false;
  }
  if (def.Included && row_matches_) {
    const bool with_display = !display.empty() && !(own_text && display == *own_text);
    EnsureRoom((with_display ? 4 + display.size() : 0) + wire.size());
    int32_t display_offset = 0;
    if (with_display) {
      display_offset = static_cast<int32_t>(position_ - row_table_);
      WriteString(display);
    }
    const int32_t data_offset = static_cast<int32_t>(position_ - row_table_);
    PutBytes(wire.data(), wire.size());
    SetOffsets(data_offset, display_offset);
  }
  AdvanceColumn(def);
}

void TKPCustomConnection::WriteStrData(const std::string& display, const std::string& value) {
  TWireWriter w;
  w.WriteString(value);
  WriteValue({dtString}, display, &value, w.Bytes(), true, value);
}

void TKPCustomConnection::WriteIntData(const std::string& display, int32_t value) {
  const std::string text = std::to_string(value);
  WriteValue({dtInteger}, display, &text, WireInt32(value), false, {});
}

void TKPCustomConnection::WriteBoolData(const std::string& display, bool value) {
  WriteValue({dtBoolean}, display, nullptr, std::string(1, value ? '\1' : '\0'), false, {});
}

void TKPCustomConnection::WriteFloatData(const std::string& display, double value) {
  WriteValue({dtFloat}, display, nullptr, WireExtended(value), false, {});
}

void TKPCustomConnection::WriteCurrData(const std::string& display, double value) {
  WriteValue({dtCurrency}, display, nullptr, WireInt64(CurrencyToWire(value)), false, {});
}

void TKPCustomConnection::WriteBCDData(const std::string& display, double value) {
  WriteValue({dtBCD}, display, nullptr, WireInt64(CurrencyToWire(value)), false, {});
}

void TKPCustomConnection::WriteDateTimeData(const std::string& display, double value) {
  WriteValue({dtDate, dtTime, dtDateTime}, display, nullptr, WireDouble(value), false, {});
}

void TKPCustomConnection::WriteInt64Data(const std::string& display, int64_t value) {
  const std::string text = std::to_string(value);
  WriteValue({dtInt64}, display, &text, WireInt64(value), false, {});
}

void TKPCustomConnection::WriteBlobData(const void* buffer, int32_t length) {
  TDataConnectFieldDef& def = CurrentColumn();
  if (def.Included && row_matches_) {
    CheckType(def, {dtBlob, dtMemo, dtGraphic});
    if (length < 0) length = 0;
    EnsureRoom(4 + static_cast<size_t>(length));
    const int32_t data_offset = static_cast<int32_t>(position_ - row_table_);
    PutInt32(length);
    PutBytes(buffer, static_cast<size_t>(length));
    SetOffsets(data_offset, 0);
  }
  AdvanceColumn(def);
}

void TKPCustomConnection::WriteNullData() {
  TDataConnectFieldDef& def = CurrentColumn();
  if (local_filter_ && def.HasFilter) row_matches_ = false;
  if (row_matches_ && def.Included) SetOffsets(-1, 0);
  AdvanceColumn(def);
}

// Base hooks: a connection that serves no data shows one row of one column.

void TKPCustomConnection::DoFirst() { base_row_counter_ = 0; }
void TKPCustomConnection::DoNext() { ++base_row_counter_; }
bool TKPCustomConnection::DoEOF() { return base_row_counter_ >= base_row_count_; }
void TKPCustomConnection::DoGetCols() { WriteField("FieldName", dtString, "", "FieldName", 30); }
void TKPCustomConnection::DoGetRow() {
  const std::string text = "[" + Translate("Inactive at design-time") + "]";
  WriteStrData(text, text);
}
void TKPCustomConnection::DoSetFilter() {}
void TKPCustomConnection::DoGetSorts() { WriteString(""); }
void TKPCustomConnection::DoSetSort() {}
void TKPCustomConnection::DoOpen() {
  base_row_count_ = 1;
  base_row_counter_ = 0;
}
void TKPCustomConnection::DoRestore() {}
bool TKPCustomConnection::DoValidateRow() { return true; }

}  // namespace tessel
