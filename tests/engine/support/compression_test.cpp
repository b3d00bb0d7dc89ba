/*
 * Packs byte buffers into zlib streams and back, and scrambles buffers in place with a pair of key
 * bytes. The compression tests feed CompressBuffer's output to DecompressBuffer, whole or altered,
 * and expect either the same input or one error code with an emptied output. The scrambling tests
 * depend on the position of a byte within the call, which fixes how a buffer must be split when it
 * is read back.
 */
#include "engine/support/compression.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "tests/support/engine_errors.h"

namespace tessel {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

using testing::ErrorOf;

TEST(CompressionTest, RoundTripsAndProducesOneZlibStream) {
  std::mt19937 random(20261218);
  std::vector<uint8_t> noise(200000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<std::vector<uint8_t>> inputs = {
      {}, Bytes("a"), Bytes(std::string(100000, 'x')), noise};
  for (const auto& input : inputs) {
    std::vector<uint8_t> packed, unpacked;
    CompressBuffer(input.data(), static_cast<uint32_t>(input.size()), packed);
    // Two header bytes and the four-byte Adler-32 checksum are the least a zlib stream has around
    // its data.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78) << "zlib header, deflate with a 32 KiB window";
    EXPECT_EQ(packed[1], 0xDA) << "level 9 announces maximum compression";
    DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), unpacked);
    EXPECT_EQ(unpacked, input);
  }
}

TEST(CompressionTest, DamagedStreamsRaiseUncompress) {
  std::vector<uint8_t> packed;
  const std::string text(5000, 'q');
  CompressBuffer(text.data(), static_cast<uint32_t>(text.size()), packed);
  std::vector<uint8_t> out;

  // Dropping five bytes takes the four-byte checksum and one byte of the deflate data.
  std::vector<uint8_t> truncated(packed.begin(), packed.end() - 5);
  std::vector<uint8_t> badHeader = packed;
  badHeader[0] = 0x00;
  std::vector<uint8_t> badChecksum = packed;
  badChecksum.back() ^= 0xFF;
  std::vector<uint8_t> trailing = packed;
  trailing.push_back(0);
  for (const auto* damaged : {&truncated, &badHeader, &badChecksum, &trailing}) {
    EXPECT_EQ(ErrorOf([&] {
                DecompressBuffer(damaged->data(), static_cast<uint32_t>(damaged->size()), out);
              }),
              TESSEL_UNCOMPRESS);
    EXPECT_TRUE(out.empty()) << "partial output is dropped";
  }
  EXPECT_EQ(ErrorOf([&] { DecompressBuffer(nullptr, 0, out); }), TESSEL_UNCOMPRESS);
  // The 5000 letters pack to far fewer than 1000 bytes, so the limit has to be checked against the
  // output.
  EXPECT_EQ(ErrorOf([&] {
              DecompressBuffer(packed.data(), static_cast<uint32_t>(packed.size()), out, 1000);
            }),
            TESSEL_UNCOMPRESS)
      << "a stream inflating beyond the limit is refused";
}

TEST(ScramblingTest, KeysAndTheSixtyFourKibRule) {
  const uint8_t a = 0x12, b = 0xF0;
  std::vector<uint8_t> zeros(4, 0);
  EncryptBuffer(zeros.data(), 4, a, b);
  EXPECT_EQ(zeros[0], a ^ b);
  // Byte i is mixed with (a + i) ^ (b - i), each wrapped to eight bits: byte 1 gives 0x13 ^ 0xEF =
  // 0xFC.
  EXPECT_EQ(zeros[1], static_cast<uint8_t>(a + 1) ^ static_cast<uint8_t>(b - 1));
  EXPECT_EQ(zeros[3], static_cast<uint8_t>(a + 3) ^ static_cast<uint8_t>(b - 3));

  for (uint32_t size : {65536u, 131072u}) {
    std::vector<uint8_t> block(size, 0x55);
    EncryptBuffer(block.data(), size, a, b);
    EXPECT_EQ(block, std::vector<uint8_t>(size, 0x55)) << size << " bytes stay plain";
  }
  std::vector<uint8_t> block(65537, 0x55);
  EncryptBuffer(block.data(), 65537, a, b);
  EXPECT_NE(block[0], 0x55);
  EXPECT_NE(block[65536], 0x55) << "the last byte is scrambled too";
  DecryptBuffer(block.data(), 65537, a, b);
  EXPECT_EQ(block, std::vector<uint8_t>(65537, 0x55));
}

TEST(ScramblingTest, PiecesMustBeUnscrambledInTheSamePieces) {
  std::vector<uint8_t> whole(300, 7), pieces(300, 7);
  EncryptBuffer(whole.data(), 300, 1, 2);
  EncryptBuffer(pieces.data(), 100, 1, 2);
  // The count starts again at zero with this call, so byte 100 is mixed with 1 ^ 2 here but with a
  // later key step in the whole buffer.
  EncryptBuffer(pieces.data() + 100, 200, 1, 2);
  EXPECT_NE(whole, pieces);
  DecryptBuffer(pieces.data(), 100, 1, 2);
  DecryptBuffer(pieces.data() + 100, 200, 1, 2);
  EXPECT_EQ(pieces, std::vector<uint8_t>(300, 7));
}

TEST(ScramblingTest, KeySettingsHoldTheFixedPairs) {
  const TScrambleKeySettings& keys = ScrambleKeySettings();
  EXPECT_EQ(keys.DataKey.A, 0xA7);
  EXPECT_EQ(keys.DataKey.B, 0x3D);
  EXPECT_EQ(keys.StringKey.A, 0x5E);
  EXPECT_EQ(keys.StringKey.B, 0xB1);
}

}  // namespace
}  // namespace tessel
