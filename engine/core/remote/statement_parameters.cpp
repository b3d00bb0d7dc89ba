#include "engine/core/remote/statement_parameters.h"

#include <cstring>

#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"

namespace tessel {

namespace {

// A blob's entry in a parameter buffer: the 32-bit length and the address.
constexpr size_t BLOB_ENTRY_SIZE = sizeof(uint32_t) + sizeof(const uint8_t*);

[[noreturn]] void Refuse(const char* text) {
  RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, text);
}

// The value bytes a parameter of `d` holds, as the local binding takes them.
uint8_t ValueSize(TFieldDefinition d) {
  if (d.PhysicalSize == 0) UpdateFieldSize(d);
  return d.PhysicalSize;
}

// Whether `d` is a definition a value can have, with a size that agrees with
// its type (strings and byte strings vary; every other type has one size).
bool AcceptableDefinition(const TFieldDefinition& d) {
  switch (d.DataType) {
    case dtString:
      return d.PhysicalSize >= 1 && d.PhysicalSize <= VALUE_BUFFER_SIZE;
    case dtBytes:
    case dtVarBytes:
      return d.PhysicalSize >= 1;
    case dtDate:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtLargeInt:
    case DATA_TYPE_UINT32: {
      TFieldDefinition fixed = d;
      UpdateFieldSize(fixed);
      return d.PhysicalSize == fixed.PhysicalSize;
    }
    default:
      return false;
  }
}

}  // namespace

void PackStatementParameters(TRemoteMessage& m, uint16_t count,
                             const TFieldDefinition* definitions, const uint8_t* buffer) {
  if (definitions == nullptr || buffer == nullptr) count = 0;
  m.Pack16(count);
  for (uint16_t i = 0; i < count; ++i) m.Pack(&definitions[i], FIELD_DEFINITION_SIZE);
  for (uint16_t i = 0; i < count; ++i) {
    const TFieldDefinition& d = definitions[i];
    const uint8_t* at = buffer + d.Offset;
    if (d.DataType != dtBlob) {
      m.Pack(at, 1 + ValueSize(d));
      continue;
    }
    m.Pack(at, 1);
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    std::memcpy(&length, at + 1, sizeof length);
    std::memcpy(&bytes, at + 1 + sizeof length, sizeof bytes);
    if (at[0] == 0 || bytes == nullptr) length = 0;
    m.Pack(bytes, static_cast<int32_t>(length));
  }
}

void TStatementParameters::Clear() {
  definitions_.clear();
  buffer_.clear();
  blobs_.clear();
}

void TStatementParameters::Unpack(TRemoteMessage& m) {
  Clear();
  const uint16_t count = m.Unpack16();
  // Every definition is an item of 768 bytes and its length field: a count
  // the message cannot hold is refused before anything is reserved.
  if (static_cast<int64_t>(count) * static_cast<int64_t>(4 + FIELD_DEFINITION_SIZE) >
      m.RemainingReplySize())
    RaiseError(TESSEL_UNCOMPRESS);
  definitions_.resize(count);
  for (TFieldDefinition& d : definitions_) {
    if (m.Unpack(&d, FIELD_DEFINITION_SIZE) != static_cast<int32_t>(FIELD_DEFINITION_SIZE))
      RaiseError(TESSEL_UNCOMPRESS);
    // Nothing of the client's side is taken on trust but the value itself.
    d.CompiledExpression = 0;
  }
  size_t blobCount = 0;
  for (const TFieldDefinition& d : definitions_)
    if (d.DataType == dtBlob) ++blobCount;
  blobs_.reserve(blobCount);
  for (TFieldDefinition& d : definitions_) {
    if (buffer_.size() > UINT16_MAX) Refuse("too many statement parameters");
    d.Offset = static_cast<uint16_t>(buffer_.size());
    const std::string_view value = m.UnpackItem();
    if (d.DataType == dtBlob) {
      if (value.size() != 1) Refuse("statement parameter value of the wrong size");
      const std::string_view bytes = m.UnpackItem();
      blobs_.emplace_back(bytes.begin(), bytes.end());
      const uint8_t* address = blobs_.back().data();
      const uint32_t length = static_cast<uint32_t>(bytes.size());
      buffer_.push_back(static_cast<uint8_t>(value[0] != 0 ? 1 : 0));
      buffer_.resize(buffer_.size() + BLOB_ENTRY_SIZE);
      std::memcpy(buffer_.data() + d.Offset + 1, &length, sizeof length);
      std::memcpy(buffer_.data() + d.Offset + 1 + sizeof length, &address, sizeof address);
      continue;
    }
    if (d.PhysicalSize == 0) UpdateFieldSize(d);
    if (!AcceptableDefinition(d)) Refuse("statement parameter of an unknown type or size");
    if (value.size() != 1u + d.PhysicalSize) Refuse("statement parameter value of the wrong size");
    buffer_.insert(buffer_.end(), value.begin(), value.end());
    buffer_[d.Offset] = buffer_[d.Offset] != 0 ? 1 : 0;
    // A string is read up to its zero byte: it gets one within its size.
    if (d.DataType == dtString) buffer_.back() = 0;
  }
}

}  // namespace tessel
