// Engine data types: the number kept in a field definition's type byte, in
// expression nodes and in value buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

enum TDataType : uint8_t {
  dtNone = 0,
  dtString = 1,     // characters, zero-terminated
  dtDate = 2,       // 32-bit signed day number, 0001-01-01 is day 1
  dtBlob = 3,       // blob reference
  dtBoolean = 4,    // 16-bit, 0 or 1
  dtSmallInt = 5,   // 16-bit signed
  dtInteger = 6,    // 32-bit signed (also auto-increment)
  dtFloat = 7,      // IEEE double (also money)
  dtBCD = 8,        // 34-byte packed decimal record (TBcd)
  dtBytes = 9,      // raw bytes
  dtTime = 10,      // 32-bit signed milliseconds since midnight
  dtTimeStamp = 11, // IEEE double, milliseconds since 0001-01-01 00:00
  dtWord = 12,      // 16-bit unsigned
  dtVarBytes = 15,  // raw bytes
  dtLargeInt = 18,  // 64-bit signed
};

// Size of a value buffer: the work buffer of expression values and value
// conversions, large enough for a string value of 250 characters and its
// terminating zero.
inline constexpr size_t VALUE_BUFFER_SIZE = 251;

}  // namespace tessel
