/*
 * Checks the byte formats of the report container from the bottom up: the LZW codec, then the
 * counts, strings and blocks of TStreamHelper, then the tagged properties that TLumoWriter and
 * TLumoReader lay over it. Where expected bytes are spelled out or built by the packer here, an
 * encoder and a decoder that share a mistake still fail. A stream is written first, then set back
 * to position 0 and read through the same helper. Damaged input must end in ELumoException when
 * the format is broken, and in EReadError when a stream has too few bytes left.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/framework/streams.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/lumo_property.h"
#include "reportlink/lzw.h"
#include "reportlink/stream_helper.h"

namespace tessel {
namespace {

// Codes packed most significant bit first, zero-padded: the test's own
// packer, independent of the one under test.
std::string Pack(const std::vector<std::pair<uint32_t, int>>& codes) {
  std::string bits;
  for (auto [code, width] : codes) {
    // Takes the highest bit first, so {65, 9} becomes 001000001.
    for (int b = width - 1; b >= 0; --b) bits += ((code >> b) & 1) ? '1' : '0';
  }
  while (bits.size() % 8) bits += '0';
  std::string out;
  // The padding above makes the length a multiple of 8, so each slice is a full byte of 0 to 255.
  for (size_t i = 0; i < bits.size(); i += 8) out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return out;
}

// A de Bruijn sequence over the 256 bytes: no two-byte string repeats, so
// every LZW code it gives is a single byte and every code adds a string.
std::string DeBruijn() {
  std::string out;
  std::vector<int> a(2 * 2 + 1, 0);
  // Fills a[t], where p is the period of what is filled so far, and writes a[1..p] once both
  // places are set and p divides 2. Period 1 gives one byte and period 2 a rising pair, so the
  // output starts 0, 0 1, 0 2, 0 3. In total that is 256 single bytes and 32640 pairs, or 65536
  // bytes.
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 2) {
      if (2 % p == 0) {
        for (int j = 1; j <= p; ++j) out += static_cast<char>(a[j]);
      }
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < 256; ++j) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  return out;
}

// In 9-bit codes, ABABABA is 256, 65, 66, 258, 260, 257: 258 stands for AB and 260 for ABA. The
// decoder meets 260 before it has added it, so it must build that string from the previous one.
// AAAA does the same at once with 256, 65, 258, 65, 257.
TEST(LzwTest, HandMadeVectors) {
  struct Case {
    std::string plain;
    std::string packed;
  } cases[] = {
      {"", std::string("\x80\x40\x40", 3)},
      {"ABABABA", std::string("\x80\x10\x48\x50\x28\x24\x04", 7)},
      {"AAAA", std::string("\x80\x10\x60\x44\x18\x08", 6)},  // a code equal to the next free one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LzwEncode(c.plain), c.packed) << c.plain;
    EXPECT_EQ(LzwDecode(c.packed), c.plain) << c.plain;
  }
}

// The widths step after codes 512, 1024, 2048 and 4096 are added; after 8191
// a clear code (13 bits) restarts at 9 bits.
TEST(LzwTest, WidthStepsAndTheClearAtTheFullTable) {
  const std::string sequence = DeBruijn();
  ASSERT_EQ(sequence.size(), 65536u);
  // Gives the width of data code j, counted from 0. Writing code j adds string 258 + j, so j = 254
  // adds 512 and the next code takes 10 bits; 766, 1790 and 3838 add 1024, 2048 and 4096 in the
  // same way.
  auto width_of = [](size_t j) { return j <= 254 ? 9 : j <= 766 ? 10 : j <= 1790 ? 11 : j <= 3838 ? 12 : 13; };

  // Code 7933 adds string 8191, the last one, so 7934 bytes fill the table and the ten after them
  // show the restart at 9 bits.
  const std::string input = sequence.substr(0, 7934 + 10);
  std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
  // The cast to uint8_t keeps bytes from 128 up from being sign-extended where char is signed.
  for (size_t j = 0; j < 7934; ++j) codes.push_back({static_cast<uint8_t>(input[j]), width_of(j)});
  codes.push_back({256, 13});
  for (size_t j = 7934; j < input.size(); ++j) codes.push_back({static_cast<uint8_t>(input[j]), 9});
  codes.push_back({257, 9});
  EXPECT_EQ(LzwEncode(input), Pack(codes));
  EXPECT_EQ(LzwDecode(Pack(codes)), input);

  // Ending just where the width steps: the end code is written as wide as
  // the reader then expects.
  const std::string short_input = sequence.substr(0, 255);
  std::vector<std::pair<uint32_t, int>> short_codes = {{256, 9}};
  for (char c : short_input) short_codes.push_back({static_cast<uint8_t>(c), 9});
  // The 255 data codes are all 9 bits wide, but the last of them adds string 512, so the end code
  // already takes 10.
  short_codes.push_back({257, 10});
  EXPECT_EQ(LzwEncode(short_input), Pack(short_codes));
  EXPECT_EQ(LzwDecode(Pack(short_codes)), short_input);

  // Longer, repetitive and random-looking data round-trips through several clears.
  std::string mixed;
  // The product stays below 2^31 for the largest i, and i >> 9 changes the pattern every 512
  // bytes. The cast keeps the low 8 bits.
  for (int i = 0; i < 200000; ++i) mixed += static_cast<char>((i * 7919) % 251 ^ (i >> 9));
  EXPECT_EQ(LzwDecode(LzwEncode(mixed)), mixed);
  // With one code per byte, the whole sequence fills the table eight times and ends in a ninth.
  EXPECT_EQ(LzwDecode(LzwEncode(sequence)), sequence);
}

TEST(LzwTest, DamagedDataIsRefused) {
  // Fills the table exactly, as in the width test, so that the next code must be a clear.
  std::vector<std::pair<uint32_t, int>> full = {{256, 9}};
  const std::string sequence = DeBruijn();
  for (size_t j = 0; j < 7934; ++j) {
    full.push_back({static_cast<uint8_t>(sequence[j]),
                    j <= 254 ? 9 : j <= 766 ? 10 : j <= 1790 ? 11 : j <= 3838 ? 12 : 13});
  }
  full.push_back({65, 13});  // a data code where the clear must come
  full.push_back({257, 13});
  struct Case {
    std::string packed;
    const char* message;
  } cases[] = {
      {"", "Invalid compressed data"},                                    // no end code
      {Pack({{65, 9}, {257, 9}}), "Invalid compressed data"},             // no clear first
      {Pack({{256, 9}, {258, 9}, {257, 9}}), "Invalid compressed data"},  // a string before any
      {Pack({{256, 9}, {65, 9}, {300, 9}, {257, 9}}), "Invalid compressed data"},  // past the table
      {Pack({{256, 9}, {65, 9}}), "Invalid compressed data"},             // cut off
      {Pack(full), "Hash Table overflow."},
  };
  for (const Case& c : cases) {
    try {
      LzwDecode(c.packed);
      // Reached only when the decoder accepts the data, which is the failure here.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ELumoException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// The leading bits 0, 10, 110 and 111 announce a count of one to four bytes with 7, 14, 21 or 29
// bits of value, high byte first. So 200, which is C8, needs two bytes and becomes 80 C8.
TEST(StreamHelperTest, CountEncodingAtEachBoundary) {
  struct Case {
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7F"},
      {128, "\x80\x80"},
      {200, "\x80\xC8"},
      {16383, "\xBF\xFF"},
      {16384, std::string("\xC0\x40\x00", 3)},
      {2097151, "\xDF\xFF\xFF"},
      {2097152, std::string("\xE0\x20\x00\x00", 4)},
      {536870911, "\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    TStreamHelper helper(stream);
    helper.WriteCount(c.value);
    EXPECT_EQ(stream.DataString(), c.bytes) << c.value;
    stream.SetPosition(0);
    EXPECT_EQ(helper.ReadCount(), c.value);
    EXPECT_TRUE(helper.AtEnd());
  }
  // This is 2^29, one more than 29 bits can hold.
  EXPECT_THROW(EncodeCount(536870912), ELumoException);

  // A string of 200 bytes has a two-byte count.
  TMemoryStream stream;
  TStreamHelper helper(stream);
  helper.WriteString(std::string(200, 'a'));
  // The literal is split because the a would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(stream.DataString().substr(0, 3), "\x80\xC8" "a");
  // A string longer than what is left is the stream's read error.
  TMemoryStream cut(std::string("\x85" "ab", 3));
  TStreamHelper cut_helper(cut);
  EXPECT_THROW(cut_helper.ReadString(), EReadError);
}

TEST(StreamHelperTest, BlocksCompressedStoredAndDamaged) {
  TMemoryStream stream;
  TStreamHelper helper(stream);
  const std::string content = "report report report report";
  helper.WriteBlock(content);
  helper.WriteBlock("raw", LUMO_BLOCK_STORED);
  const std::string bytes = stream.DataString();
  const std::string packed = LzwEncode(content);
  // A block is a method byte, a four-byte length with the low byte first, and the data. The length
  // is that of the packed data, which must stay below 256 here for a single byte to hold it.
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x02", 1) + std::string(1, static_cast<char>(packed.size())) +
                                    std::string(3, '\0'));
  EXPECT_EQ(bytes.substr(5 + packed.size()), std::string("\x00\x03\x00\x00\x00raw", 8));
  stream.SetPosition(0);
  EXPECT_EQ(helper.ReadBlock(), content);
  EXPECT_EQ(helper.ReadBlock(), "raw");

  // The explicit length is needed because the literal contains zero bytes, at which the plain
  // constructor would stop.
  TMemoryStream unknown(std::string("\x01\x00\x00\x00\x00", 5));
  TStreamHelper unknown_helper(unknown);
  try {
    unknown_helper.ReadBlock();
    ADD_FAILURE();
  } catch (const ELumoException& e) {
    EXPECT_EQ(e.Message(), "Unknown compression method 1");
  }
  TMemoryStream past(std::string("\x00\xFF\x00\x00\x00xx", 7));  // length past the end
  TStreamHelper past_helper(past);
  EXPECT_THROW(past_helper.ReadBlock(), EReadError);
}

// A string as the container stores it: its count, then its bytes. The empty string is therefore a
// single zero byte, which also ends lists of names and properties.
std::string S(const std::string& s) { return EncodeCount(static_cast<uint32_t>(s.size())) + s; }

// A property is its name, a tag byte and the value, and an empty name closes the object. Small
// integers are stored as a count of their magnitude, under tag 1 or, for negative ones, tag 2;
// larger ones take tag 3 and four bytes with the low byte first. The real is a ten-byte extended
// value.
TEST(LumoPropertyTest, EveryTagHasItsBytesAndReadsBack) {
  const TLumoProperties properties = {
      {"Align", TLumoValue::Ident("alClient")},
      {"Width", TLumoValue::Integer(200)},
      {"Left", TLumoValue::Integer(-5)},
      {"Big", TLumoValue::Integer(300000000)},
      {"Neg", TLumoValue::Integer(-300000000)},
      {"Letter", TLumoValue::Char('x')},
      {"Ratio", TLumoValue::Real(1.0)},
      {"Caption", TLumoValue::String("Hi")},
      {"Style", TLumoValue::Set({"fsBold", "fsItalic"})},
      {"Font", TLumoValue::Object({{"Size", TLumoValue::Integer(10)}})},
      {"Links", TLumoValue::References({"Form1.Table"})},
      {"Columns", TLumoValue::ObjectList({{"TColumn", {{"Width", TLumoValue::Integer(5)}}},
                                          {"TColumn", {}}})},
      {"Data", TLumoValue::Custom("abc")},
  };
  const std::string expected =
      std::string("\x08") + S("Align") + '\0' + S("alClient") + S("Width") + "\x01\x80\xC8" + S("Left") +
      "\x02\x05" + S("Big") + "\x03" + std::string("\x00\xA3\xE1\x11", 4) + S("Neg") + "\x03" +
      std::string("\x00\x5D\x1E\xEE", 4) + S("Letter") + "\x04x" + S("Ratio") + "\x05" +
      std::string("\x00\x00\x00\x00\x00\x00\x00\x80\xFF\x3F", 10) + S("Caption") + "\x06" + S("Hi") +
      S("Style") + "\x07" + S("fsBold") + S("fsItalic") + '\0' + S("Font") + "\x08" + S("Size") +
      "\x01\x0A" + '\0' + S("Links") + "\x09" + S("Form1.Table") + '\0' + S("Columns") + "\x0A" +
      S("TColumn") + S("Width") + "\x01\x05" + '\0' + S("TColumn") + '\0' + '\0' + S("Data") + "\x03" +
      "abc" + '\0';
  TMemoryStream stream;
  TStreamHelper helper(stream);
  TLumoWriter(helper).WriteObject(properties);
  EXPECT_EQ(stream.DataString(), expected);
  stream.SetPosition(0);
  // A custom value has no tag, only a count and its bytes, so the reader must be told by name.
  // Otherwise the 3 that counts abc would be taken for the tag of a four-byte integer.
  TLumoReader reader(helper, [](const std::string& name) { return name == "Data"; });
  EXPECT_EQ(reader.ReadObject(), properties);
  EXPECT_TRUE(helper.AtEnd());
}

// The short forms end at a magnitude of 2^28 - 1, although a count could hold 29 bits. INT32_MIN
// has no positive counterpart in 32 bits and goes out in the four-byte form.
TEST(LumoPropertyTest, IntegerTagsAtTheirLimits) {
  struct Case {
    int32_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string("\x01\x00", 2)},
      {268435455, "\x01\xEF\xFF\xFF\xFF"},
      {268435456, std::string("\x03\x00\x00\x00\x10", 5)},
      {-1, "\x02\x01"},
      {-268435455, "\x02\xEF\xFF\xFF\xFF"},
      {-268435456, std::string("\x03\x00\x00\x00\xF0", 5)},
      {INT32_MIN, std::string("\x03\x00\x00\x00\x80", 5)},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    TStreamHelper helper(stream);
    TLumoWriter(helper).WriteProperty({"V", TLumoValue::Integer(c.value)});
    EXPECT_EQ(stream.DataString(), S("V") + c.bytes) << c.value;
    // WriteProperty writes no end mark, so the empty name that stops ReadProperties is added by
    // hand.
    stream.WriteString(std::string(1, '\0'));
    stream.SetPosition(0);
    const TLumoProperties read = TLumoReader(helper).ReadProperties();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Value.Int, c.value);
  }
}

TEST(LumoPropertyTest, DamagedPropertiesAreRefused) {
  std::string deep;
  // Each round opens an object inside the one before and none is closed. The reader must give up
  // on the depth, since running out of bytes would raise EReadError instead.
  for (int i = 0; i < 100; ++i) deep += S("A") + "\x08";
  struct Case {
    std::string bytes;
    bool read_error;  // the stream's error rather than the container's
  } cases[] = {
      {"\x07", false},                          // not an object
      {"\x08" + S("A") + "\x0B", false},        // no such tag
      {"\x08" + S("A") + std::string("\x01\xF0\x00\x00\x00", 5), false},  // a count integer out of range
      {"\x08" + deep, false},                   // nesting without end
      {"\x08" + S("A") + "\x06\x05" "ab", true},  // string past the end
      {"\x08" + S("A") + "\x05\x00\x00", true},   // float cut off
      {"\x08" + S("A"), true},                    // no tag
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    TStreamHelper helper(stream);
    // The two error types are kept apart: data that merely ends too early must surface as the
    // stream's own error, not as a format error.
    if (c.read_error) {
      EXPECT_THROW(TLumoReader(helper).ReadObject(), EReadError);
    } else {
      EXPECT_THROW(TLumoReader(helper).ReadObject(), ELumoException) << c.bytes.size();
    }
  }
  TMemoryStream stream;
  TStreamHelper helper(stream);
  TLumoValue bad;
  // A tag outside the enumeration can only come from a cast; the writer has to reject it rather
  // than emit a byte that no reader knows.
  bad.Tag = static_cast<TLumoTag>(42);
  try {
    TLumoWriter(helper).WriteProperty({"X", bad});
    ADD_FAILURE();
  } catch (const ELumoException& e) {
    EXPECT_EQ(e.Message(), "Attempt to write invalid class type.");
  }
}

}  // namespace
}  // namespace tessel
