/*
 * Packs remote messages, reads them back and feeds hand-built byte frames to the reader, so the
 * wire layout is pinned byte for byte. A sender runs BeginPack, the Pack calls and EndPack; the
 * finished bytes are copied into a second message through ResizeForReceive, and BeginUnpack checks
 * the frame there before items are read in the order they were packed. Malformed input, in the
 * frame or in an item, has to surface as TESSEL_UNCOMPRESS.
 */
#include "engine/core/remote/remote_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/remote/request_codes.h"
#include "tests/support/engine_errors.h"

namespace tessel {
namespace {

using testing::ErrorOf;

std::vector<uint8_t> BytesOf(const TRemoteMessage& m) {
  return {m.Bytes(), m.Bytes() + m.TotalLength()};
}

// Loads `bytes` as a received message.
void Receive(TRemoteMessage& m, const std::vector<uint8_t>& bytes) {
  m.ResizeForReceive(static_cast<int32_t>(bytes.size()));
  std::memcpy(m.Bytes(), bytes.data(), bytes.size());
}

TEST(RemoteMessage, FrameAndItemsAreLittleEndianWithLengthPrefixes) {
  TRemoteMessage m;
  m.BeginPack();
  m.PackByte(1);
  m.Pack32(0x11223344);
  m.PackText("ab");
  m.Pack(nullptr, 0);
  m.EndPack(REQUEST_LOGIN, false);
  // The total counts the 10-byte header too: the items take 5 + 8 + 6 + 4 = 23 bytes, and 10 + 23
  // = 33.
  const std::vector<uint8_t> expected = {
      33, 0, 0, 0,  1, 0,  23, 0, 0, 0,             // total 33, code 1, payload 23
      1, 0, 0, 0,  1,                                // byte item
      4, 0, 0, 0,  0x44, 0x33, 0x22, 0x11,           // 32-bit item
      2, 0, 0, 0,  'a', 'b',                         // text: its characters only
      0, 0, 0, 0};                                   // empty item
  EXPECT_EQ(BytesOf(m), expected);

  TRemoteMessage r;
  Receive(r, expected);
  r.BeginUnpack(false);
  EXPECT_EQ(r.Code(), REQUEST_LOGIN);
  EXPECT_EQ(r.UnpackByte(), 1);
  EXPECT_EQ(r.Unpack32(), 0x11223344u);
  EXPECT_EQ(r.UnpackText(), "ab");
  EXPECT_EQ(r.SkipUnpack(), 0);
  EXPECT_EQ(r.RemainingReplySize(), 0);
}

TEST(RemoteMessage, CompressedPayloadIsSmallAndComesBackWhole) {
  const std::string block(1000, 'x');
  TRemoteMessage m;
  m.BeginPack();
  m.PackText(block);
  m.Pack16(7);
  m.EndPack(REQUEST_PUTBLOB, true);
  // Packed plainly the payload would be 4 + 1000 + 4 + 2 = 1010 bytes; one repeated character
  // compresses far below that.
  EXPECT_LT(m.TotalLength(), 100);
  TRemoteMessage plain;
  plain.BeginPack();
  plain.PackText(block);
  plain.EndPack(REQUEST_PUTBLOB, false);
  EXPECT_EQ(plain.TotalLength(), 10 + 4 + 1000);

  TRemoteMessage r;
  Receive(r, BytesOf(m));
  r.BeginUnpack(true);
  // BeginUnpack puts the expanded payload in place of the compressed one, so the total is now that
  // of the plain message, 1020.
  EXPECT_EQ(r.TotalLength(), 10 + 4 + 1000 + 4 + 2);
  EXPECT_EQ(r.UnpackText(), block);
  EXPECT_EQ(r.Unpack16(), 7);
}

TEST(RemoteMessage, MalformedMessagesRaiseUncompress) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool decompress;
  };
  // Frame 1 announces 20 bytes but has 10. Frame 2 has the right total, yet 14 - 10 leaves 4
  // payload bytes where the header says 5. Frame 3 has consistent lengths, so its error must come
  // from decompression itself.
  const std::vector<TCase> frames = {
      {"total disagrees with size", {20, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"payload disagrees with total", {14, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, false},
      {"damaged compressed payload", {14, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}, true},
  };
  for (const TCase& c : frames) {
    TRemoteMessage r;
    Receive(r, c.bytes);
    EXPECT_EQ(ErrorOf([&] { r.BeginUnpack(c.decompress); }), TESSEL_UNCOMPRESS) << c.what;
  }

  // Items that run past the message, a negative length, reads of the wrong
  // size and a destination too small for the item.
  const std::vector<uint8_t> item = {17, 0, 0, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3};
  // The frame is consistent (17 = 10 + 7), so BeginUnpack accepts it; the item inside announces 9
  // bytes with 3 left.
  TRemoteMessage r;
  Receive(r, item);
  r.BeginUnpack(false);
  EXPECT_EQ(ErrorOf([&] { r.UnpackItem(); }), TESSEL_UNCOMPRESS);
  const std::vector<uint8_t> negative = {14, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  Receive(r, negative);
  r.BeginUnpack(false);
  EXPECT_EQ(ErrorOf([&] { r.UnpackItem(); }), TESSEL_UNCOMPRESS);
  const std::vector<uint8_t> two = {16, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 1, 2};
  Receive(r, two);
  r.BeginUnpack(false);
  EXPECT_EQ(ErrorOf([&] { r.Unpack32(); }), TESSEL_UNCOMPRESS);
  // Back to the first item's length prefix, so the next read does not depend on where the failed
  // one left the position.
  r.SetReadPosition(MESSAGE_HEADER_SIZE);
  uint8_t one[1];
  EXPECT_EQ(ErrorOf([&] { r.Unpack(one, 1); }), TESSEL_UNCOMPRESS);
  r.SetReadPosition(MESSAGE_HEADER_SIZE);
  EXPECT_EQ(r.Unpack16(), 0x0201);
  EXPECT_EQ(ErrorOf([&] { r.UnpackByte(); }), TESSEL_UNCOMPRESS);
}

TEST(RemoteMessage, RequestNames) {
  EXPECT_EQ(TranslateMessageConstant(0), "REQUEST_RECONNECT");
  EXPECT_EQ(TranslateMessageConstant(123), "REQUEST_READRECORDBLOCK");
  EXPECT_EQ(TranslateMessageConstant(138), "REQUEST_DELETERECORDBLOCK");
  for (uint16_t unnamed : {117, 118, 119, 139, 65535}) EXPECT_EQ(TranslateMessageConstant(unnamed), "");
}

}  // namespace
}  // namespace tessel
