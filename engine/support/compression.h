// Buffer compression (zlib) and the byte-wise scrambling of encrypted tables.
#pragma once

#include <cstdint>
#include <vector>

namespace tessel {

// Compresses `length` bytes at level 9 into one complete zlib stream (2-byte
// header, deflate data, Adler-32 trailer) with no length prefix. `output` is
// replaced and sized exactly to the stream. Raises TESSEL_COMPRESS.
void CompressBuffer(const void* input, uint32_t length, std::vector<uint8_t>& output);
// Inflates one zlib stream up to its end into `output`, sized exactly to the
// result. A damaged, truncated or trailing-garbage stream raises
// TESSEL_UNCOMPRESS. `limit` bounds the inflated size (a stream that would
// inflate beyond it is treated as damaged).
void DecompressBuffer(const void* input, uint32_t length, std::vector<uint8_t>& output,
                      uint64_t limit = uint64_t{1} << 31);

// Scrambles in place: byte i is XORed with ((a + i) mod 256) XOR
// ((b - i) mod 256), i counting from 0 in every call. A length that is a
// multiple of 65 536 (0 included) leaves the buffer unchanged: stored tables
// rely on that for every unit of such a length. The transformation is its
// own inverse, so DecryptBuffer is the same; data scrambled in several calls
// must be unscrambled in the same pieces.
void EncryptBuffer(void* buffer, uint32_t length, uint8_t keyA, uint8_t keyB);
void DecryptBuffer(void* buffer, uint32_t length, uint8_t keyA, uint8_t keyB);

// The two key pairs every table and every process uses: the data key for all
// table contents, the string key for the description and password strings of
// the data header. They are settings rather than literals scattered through
// the code; changing them makes every existing encrypted table unreadable.
struct TScrambleKey {
  uint8_t A;
  uint8_t B;
};

struct TScrambleKeySettings {
  TScrambleKey DataKey{0xA7, 0x3D};
  TScrambleKey StringKey{0x5E, 0xB1};
};

TScrambleKeySettings& ScrambleKeySettings();

}  // namespace tessel
