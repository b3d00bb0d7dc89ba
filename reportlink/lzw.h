// Compression method 2 of the report project container: LZW over bytes.
//
// Codes 0-255 are the bytes, 256 clears the table, 257 ends the data, new
// strings get codes from 258 on. Codes are packed most significant bit
// first; the last byte is padded with zero bits. The code width starts at 9
// bits; after the writer adds code c it grows by one bit when c equals 2 to
// the power of the width (so at codes 512, 1024, 2048 and 4096), up to 13
// bits. When the code just added is 8191 at 13 bits the table is full: the
// writer emits the clear code (13 bits wide) and both sides start over at 9
// bits. The writer begins with a clear code and ends with the code of the
// pending string and the end code; before the end code it advances the
// width as if that last code had added a string, which is the width the
// reader expects then.
//
// The reader mirrors the table one step behind the writer: after each data
// code it grows the width when its next free code equals 2 to the power of
// the width.
#pragma once

#include <string>
#include <string_view>

namespace tessel {

std::string LzwEncode(std::string_view data);
// Raises ELumoException: "Hash Table overflow." for a code that would grow
// the table beyond 13 bits, "Invalid compressed data" for a code not in the
// table, data before the first clear code or data ending without the end
// code.
std::string LzwDecode(std::string_view data);

}  // namespace tessel
