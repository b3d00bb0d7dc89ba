/*
 * Carries statement parameters from the client's binding form through a remote message to the
 * server's binding form. TLocalParameters builds definitions and a value buffer, Carry packs them
 * and hands the bytes over as a received message, and the tests then read the items one by one or
 * let TStatementParameters::Unpack rebuild the buffer. Unpack works on untrusted input, so bad
 * definitions and impossible counts must end in an engine error.
 */
#include "engine/core/remote/statement_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/data_types.h"
#include "engine/core/remote/request_codes.h"
#include "tests/support/engine_errors.h"

namespace tessel {
namespace {

using testing::ErrorOf;

// Parameters in the local binding form: a flag byte at each offset, then the
// value; a blob's entry holds its length and the address of its bytes.
struct TLocalParameters {
  std::vector<TFieldDefinition> definitions;
  std::vector<uint8_t> buffer;

  // A null parameter still appends its value bytes, with flag 0, so the layout does not depend on
  // nullness. Size is set for strings alone, while PhysicalSize gives the value's width for each
  // type. Offset is 16 bits wide, so the buffer must stay below 65536 bytes.
  void Add(uint8_t type, const void* value, uint8_t size, bool null = false) {
    TFieldDefinition d{};
    d.DataType = type;
    d.Size = type == dtString ? size : 0;
    d.PhysicalSize = size;
    d.Offset = static_cast<uint16_t>(buffer.size());
    buffer.push_back(null ? 0 : 1);
    const auto* bytes = static_cast<const uint8_t*>(value);
    buffer.insert(buffer.end(), bytes, bytes + size);
    definitions.push_back(d);
  }
  // The entry is flag, 4-byte length, then the raw address of the caller's characters. Nothing is
  // copied, so `bytes` must stay alive and unchanged until the parameters are packed.
  void AddBlob(const std::string& bytes, uint8_t subType) {
    TFieldDefinition d{};
    d.DataType = dtBlob;
    d.SubType = subType;
    d.Offset = static_cast<uint16_t>(buffer.size());
    buffer.push_back(1);
    uint8_t entry[4 + sizeof(const char*)];
    StoreLe32(entry, static_cast<uint32_t>(bytes.size()));
    const char* address = bytes.data();
    std::memcpy(entry + 4, &address, sizeof address);
    buffer.insert(buffer.end(), entry, entry + sizeof entry);
    definitions.push_back(d);
  }
};

// `sent` (packed) as the server receives it.
void Receive(TRemoteMessage& sent, TRemoteMessage& received) {
  sent.EndPack(REQUEST_EXECUTESTMT, false);
  received.ResizeForReceive(sent.TotalLength());
  std::memcpy(received.Bytes(), sent.Bytes(), static_cast<size_t>(sent.TotalLength()));
  received.BeginUnpack(false);
}

void Carry(const TLocalParameters& p, TRemoteMessage& received) {
  TRemoteMessage sent;
  sent.BeginPack();
  PackStatementParameters(sent, static_cast<uint16_t>(p.definitions.size()),
                          p.definitions.data(), p.buffer.data());
  Receive(sent, received);
}

TEST(StatementParameters, ItemsAreCountDefinitionsThenFlaggedValuesAndBlobBytes) {
  const std::string memo = "long text";
  const int32_t number = 0x01020304;
  TLocalParameters p;
  p.Add(dtInteger, &number, 4);
  p.Add(dtInteger, &number, 4, true);
  p.AddBlob(memo, stMemo);
  TRemoteMessage m;
  Carry(p, m);
  EXPECT_EQ(m.Unpack16(), 3);
  for (const TFieldDefinition& d : p.definitions) {
    const std::string_view item = m.UnpackItem();
    ASSERT_EQ(item.size(), FIELD_DEFINITION_SIZE);
    EXPECT_EQ(std::memcmp(item.data(), &d, FIELD_DEFINITION_SIZE), 0);
  }
  // The flag and the value travel as one item of 1 + 4 bytes, with 0x01020304 in little-endian
  // order. The null parameter below differs in its flag alone.
  EXPECT_EQ(m.UnpackItem(), std::string_view("\x01\x04\x03\x02\x01", 5));
  EXPECT_EQ(m.UnpackItem(), std::string_view("\x00\x04\x03\x02\x01", 5));
  // A blob: the flag alone, then its bytes (never the client's address).
  EXPECT_EQ(m.UnpackItem(), std::string_view("\x01", 1));
  EXPECT_EQ(m.UnpackItem(), memo);
  EXPECT_EQ(m.RemainingReplySize(), 0);
}

TEST(StatementParameters, UnpackGivesTheLocalBindingFormWithBlobsItOwns) {
  const char text[] = "abc";
  const double real = 2.5;
  TLocalParameters p;
  // The size of 4 takes in the terminating zero of "abc", which is why the comparison below covers
  // 5 bytes: flag, three characters, zero.
  p.Add(dtString, text, 4);
  p.Add(dtFloat, &real, 8, true);
  // The explicit length keeps the leading zero byte; built from the literal alone, the string
  // would be empty.
  std::string blob("\0\1\2", 3);
  p.AddBlob(blob, stNone);
  TRemoteMessage m;
  Carry(p, m);
  TStatementParameters q;
  q.Unpack(m);
  ASSERT_EQ(q.Count(), 3);
  const TFieldDefinition* d = q.Definitions();
  EXPECT_EQ(std::memcmp(q.Buffer() + d[0].Offset, "\1abc", 5), 0);
  EXPECT_EQ(q.Buffer()[d[1].Offset], 0);
  const uint8_t* entry = q.Buffer() + d[2].Offset;
  EXPECT_EQ(entry[0], 1);
  EXPECT_EQ(LoadLe32(entry + 1), 3u);
  const uint8_t* bytes = nullptr;
  // The address follows the flag and the 4-byte length, so it starts at entry + 5 and may be
  // unaligned; memcpy reads it without relying on alignment.
  std::memcpy(&bytes, entry + 5, sizeof bytes);
  blob.assign(3, 'x');  // the client's bytes are gone; the server's copy stays
  EXPECT_EQ(std::memcmp(bytes, "\0\1\2", 3), 0);
}

TEST(StatementParameters, DefinitionsAValueCannotHaveAreRefused) {
  const uint8_t bytes[16] = {};
  struct TCase {
    const char* name;
    uint8_t type;
    uint8_t size;
  };
  for (const TCase& c : {TCase{"unknown type", 99, 4}, TCase{"no type", dtNone, 4},
                         TCase{"integer of 1 byte", dtInteger, 1},
                         TCase{"float of 4 bytes", dtFloat, 4}}) {
    TLocalParameters p;
    p.Add(c.type, bytes, c.size);
    TRemoteMessage m;
    Carry(p, m);
    TStatementParameters q;
    EXPECT_EQ(ErrorOf([&] { q.Unpack(m); }), TESSEL_REMOTEINVREQUEST) << c.name;
  }
  // A value item shorter than its definition says.
  TRemoteMessage sent;
  sent.BeginPack();
  sent.Pack16(1);
  TFieldDefinition d{};
  d.DataType = dtInteger;
  sent.Pack(&d, FIELD_DEFINITION_SIZE);
  sent.Pack("\1\0", 2);
  TRemoteMessage m;
  Receive(sent, m);
  TStatementParameters q;
  EXPECT_EQ(ErrorOf([&] { q.Unpack(m); }), TESSEL_REMOTEINVREQUEST);
}

TEST(StatementParameters, ACountBeyondTheMessageIsRefusedBeforeAllocating) {
  TRemoteMessage sent;
  sent.BeginPack();
  // The count promises 65535 definitions and the payload ends right after it. The error is the
  // message reader's TESSEL_UNCOMPRESS, not the TESSEL_REMOTEINVREQUEST that a bad definition
  // gives.
  sent.Pack16(65535);
  TRemoteMessage m;
  Receive(sent, m);
  TStatementParameters q;
  EXPECT_EQ(ErrorOf([&] { q.Unpack(m); }), TESSEL_UNCOMPRESS);
}

}  // namespace
}  // namespace tessel
