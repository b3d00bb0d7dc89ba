// The values of a statement's "?" placeholders as they travel in a request
// (with the execute request, or alone in the parameter request):
//
//   count (2)
//   count field definitions, one 768-byte item each
//   per definition one value item: the flag byte (1 a value, 0 NULL), then
//     the value's PhysicalSize bytes; for a blob the flag byte alone,
//     followed by one more item with the blob's bytes (empty for NULL)
//
// The client packs from the definition-and-buffer form a statement binds
// locally (TQueryStatement::SetStatementParameters: a flag byte at each
// definition's offset, then the value; for a blob a 32-bit length and the
// address of the bytes); the server unpacks back into that form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/remote/remote_message.h"

namespace tessel {

// Packs `count` parameters; `definitions` and `buffer` may be null when
// `count` is 0.
void PackStatementParameters(TRemoteMessage& m, uint16_t count,
                             const TFieldDefinition* definitions, const uint8_t* buffer);

// Parameters read from a request, ready to bind: Definitions have their
// offsets into Buffer, and each blob entry of Buffer addresses its bytes in
// Blobs (so the object must outlive the binding and is not copied).
class TStatementParameters {
 public:
  TStatementParameters() = default;
  TStatementParameters(const TStatementParameters&) = delete;
  TStatementParameters& operator=(const TStatementParameters&) = delete;

  // Reads the items at the message's read position. A definition of a type
  // values cannot have, or a value item whose size is not the one its
  // definition gives, raises TESSEL_REMOTEINVREQUEST; nothing is allocated
  // for more entries than the message can hold.
  void Unpack(TRemoteMessage& m);
  void Clear();

  uint16_t Count() const { return static_cast<uint16_t>(definitions_.size()); }
  const TFieldDefinition* Definitions() const { return definitions_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
  std::vector<TFieldDefinition> definitions_;
  std::vector<uint8_t> buffer_;
  std::vector<std::vector<uint8_t>> blobs_;
};

}  // namespace tessel
