/*
 * Pins down the exact bytes of index key segments and the order those keys take when compared.
 * Stored little-endian values go through Segment, which has PrepareDataForIndex write a has-value
 * byte and an encoded value; the result is checked as hex text or against a neighbour with
 * CompareBytes. Later tests join segments into whole keys with TKeyBuilder, or lay out special
 * keys by hand, and pass them to CompareKeys. A language of 0 selects plain byte order, where
 * descending segments are inverted; a locale leaves the bytes readable and moves both collation
 * and direction into the comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/field_definition.h"
#include "engine/support/key_compare.h"
#include "engine/support/key_encoding.h"
#include "engine/support/language.h"
#include "platform/framework/bcd.h"

namespace tessel {
namespace {

using Bytes = std::vector<uint8_t>;

// Passing this nonzero language, rather than 0, switches the code under test from byte order to
// locale collation.
constexpr uint16_t ENGLISH_USA = 0x0409;

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

// UpdateFieldSize runs last because it works on the type and declared size set just above.
// Fixed-size types can leave size at 0.
TFieldDefinition Field(uint8_t type, uint8_t size = 0) {
  TFieldDefinition d{};
  d.DataType = type;
  d.Size = size;
  UpdateFieldSize(d);
  return d;
}

// A whole segment (has-value byte + value bytes) of a stored value; an
// empty `stored` is a null.
Bytes Segment(const TFieldDefinition& d, const Bytes& stored, bool descending = false,
              bool caseInsensitive = false, uint16_t language = 0) {
  // One has-value byte plus the indexed size: 5 bytes for an integer, 6 for a string declared as
  // 4, whose area has room for a closing zero. The zero fill makes value bytes that the encoder
  // leaves alone show up as 00 in the expected text.
  Bytes seg(1 + GetIndexedSize(d), 0);
  // Must be set before the call: PrepareDataForIndex reads this byte to tell a null from a value,
  // and a descending encoding then inverts it in place.
  seg[0] = stored.empty() ? 0 : 1;
  PrepareDataForIndex(d, stored.empty() ? nullptr : stored.data(), seg.data(), caseInsensitive,
                      descending, language, SORT_DEFAULT);
  return seg;
}

// These helpers build the record's little-endian form. Keys put the high byte first, so a missing
// byte swap shows up: the stored word 1 is 01 00, its key 00 01.
Bytes Le16(uint16_t v) { Bytes b(2); StoreLe16(b.data(), v); return b; }
Bytes Le32(uint32_t v) { Bytes b(4); StoreLe32(b.data(), v); return b; }
Bytes Le64(uint64_t v) { Bytes b(8); StoreLe64(b.data(), v); return b; }
Bytes LeDouble(double v) { Bytes b(8); StoreLeDouble(b.data(), v); return b; }
// Text longer than size is cut; shorter text is padded with zeros. The extra byte stays zero, so
// the stored string is terminated either way.
Bytes Str(const std::string& s, uint8_t size) {
  Bytes b(size + 1u, 0);
  std::memcpy(b.data(), s.data(), std::min<size_t>(s.size(), size));
  return b;
}
// Copies the raw TBcd image, which is the form a BCD field has in a record.
Bytes Bcd(const std::string& text) {
  const TBcd bcd = StrToBcd(text);
  Bytes b(sizeof bcd);
  std::memcpy(b.data(), &bcd, sizeof bcd);
  return b;
}

// Reduces a comparison result to -1, 0 or 1, so tests depend on its direction and not its
// magnitude.
int Sign(int v) { return (v > 0) - (v < 0); }
// One length serves both sides, so the segments must be equally long; that holds when they come
// from the same field definition.
int Cmp(const Bytes& a, const Bytes& b) {
  EXPECT_EQ(a.size(), b.size());
  return CompareBytes(a.data(), b.data(), a.size(), false);
}

TEST(KeyEncodingTest, SegmentsOfStoredValues) {
  struct Case {
    const char* name;
    TFieldDefinition field;
    Bytes stored;
    const char* expected;
  };
  // Signed integers have their sign bit flipped and go high byte first, so -1 (FF FF FF FF)
  // becomes 7F FF FF FF, just below 0 at 80 00 00 00. Words skip the flip. Non-negative floats get
  // the top bit set, negative ones have every bit inverted: -1.0 goes from BF F0 to 40 0F, and
  // -0.0 must share the key of 0.0. BCD becomes a signed count of ten-thousandths: 1.5 is 15000,
  // or 3A 98, under the flipped sign bit.
  const Case cases[] = {
      {"integer -1", Field(dtInteger), Le32(0xFFFFFFFFu), "01 7F FF FF FF"},
      {"integer 0", Field(dtInteger), Le32(0), "01 80 00 00 00"},
      {"integer min", Field(dtInteger), Le32(0x80000000u), "01 00 00 00 00"},
      {"integer max", Field(dtInteger), Le32(0x7FFFFFFFu), "01 FF FF FF FF"},
      {"date 1", Field(dtDate), Le32(1), "01 80 00 00 01"},
      {"time 0x01020304", Field(dtTime), Le32(0x01020304), "01 81 02 03 04"},
      {"smallint -1", Field(dtSmallInt), Le16(0xFFFF), "01 7F FF"},
      {"smallint 1", Field(dtSmallInt), Le16(1), "01 80 01"},
      {"word 65535", Field(dtWord), Le16(65535), "01 FF FF"},
      {"word 1", Field(dtWord), Le16(1), "01 00 01"},
      {"boolean true", Field(dtBoolean), Le16(1), "01 00 01"},
      {"float +0.0", Field(dtFloat), LeDouble(0.0), "01 80 00 00 00 00 00 00 00"},
      {"float -0.0", Field(dtFloat), LeDouble(-0.0), "01 80 00 00 00 00 00 00 00"},
      {"float 1.0", Field(dtFloat), LeDouble(1.0), "01 BF F0 00 00 00 00 00 00"},
      {"float -1.0", Field(dtFloat), LeDouble(-1.0), "01 40 0F FF FF FF FF FF FF"},
      {"timestamp -1.0", Field(dtTimeStamp), LeDouble(-1.0), "01 40 0F FF FF FF FF FF FF"},
      {"largeint -1", Field(dtLargeInt), Le64(~0ull), "01 7F FF FF FF FF FF FF FF"},
      {"largeint 256", Field(dtLargeInt), Le64(256), "01 80 00 00 00 00 00 01 00"},
      {"bcd 1.5", Field(dtBCD), Bcd("1.5"), "01 80 00 00 00 00 00 3A 98"},
      {"bcd -0.0001", Field(dtBCD), Bcd("-0.0001"), "01 7F FF FF FF FF FF FF FF"},
      {"bcd precision 0", Field(dtBCD), Bytes(34, 0), "01 80 00 00 00 00 00 00 00"},
      {"string ab in 4", Field(dtString, 4), Str("ab", 4), "01 61 62 00 00 00"},
      // Bytes after the stored zero are ignored; the area stays zero-filled.
      {"string after zero", Field(dtString, 4), Bytes{'a', 0, 'x', 'y', 0}, "01 61 00 00 00 00"},
      {"string full", Field(dtString, 3), Bytes{'a', 'b', 'c', 'd'}, "01 61 62 63 00"},
      {"bytes unchanged", Field(dtBytes, 3), Bytes{3, 2, 1}, "01 03 02 01"},
      {"blob unchanged", Field(dtBlob), Le64(0x0807060504030201ull), "01 01 02 03 04 05 06 07 08"},
      {"null integer", Field(dtInteger), Bytes{}, "00 00 00 00 00"},
      {"null string", Field(dtString, 2), Bytes{}, "00 00 00 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Segment(c.field, c.stored)), c.expected) << c.name;
  }
}

TEST(KeyEncodingTest, NullValueIgnoresSourceBytes) {
  // A caller passing the record's (zero-filled or stale) bytes with a has-value
  // byte of 0 still gets an all-zero segment, not the encoding of zero.
  const TFieldDefinition d = Field(dtInteger);
  // A nonzero value, so source bytes leaking into the key would be visible.
  const Bytes stored = Le32(12345);
  // Filled with AA instead of the zeros Segment uses, which proves that the encoder itself clears
  // the value bytes.
  Bytes seg(5, 0xAA);
  seg[0] = 0;
  PrepareDataForIndex(d, stored.data(), seg.data(), false, false, 0, 0);
  EXPECT_EQ(Hex(seg), "00 00 00 00 00");
}

TEST(KeyEncodingTest, FloatNaNAndInfinities) {
  auto enc = [](double v) {
    Bytes b(8);
    // Writes the eight key bytes without a has-value byte, so the bit patterns can be compared
    // directly.
    FlipFloatBits(v, b.data());
    return b;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Negative infinity inverts to 00 0F FF.., below the lowest finite value at 00 10 00... On the
  // positive side infinity gives FF F0 00.., above the largest finite value at FF EF FF...
  EXPECT_LT(Cmp(enc(-inf), enc(-std::numeric_limits<double>::max())), 0);
  EXPECT_GT(Cmp(enc(inf), enc(std::numeric_limits<double>::max())), 0);
  // NaN is not >= 0, so every bit is inverted: a positive quiet NaN lands
  // among the smallest positive values, a negative one before -infinity.
  EXPECT_EQ(Hex(enc(nan)), "80 07 FF FF FF FF FF FF");
  // This bit pattern is a positive subnormal. Setting its top bit gives the same 80 07 FF.. as the
  // inverted NaN, so the two cannot be told apart from the key.
  EXPECT_EQ(enc(nan), enc(std::bit_cast<double>(0x0007FFFFFFFFFFFFull)));
  // A negative quiet NaN starts FF F8 and inverts to 00 07 FF.., below the 00 0F FF.. of negative
  // infinity.
  EXPECT_LT(Cmp(enc(-nan), enc(-inf)), 0);
  EXPECT_LT(Cmp(enc(0.0), enc(nan)), 0);
  EXPECT_LT(Cmp(enc(nan), enc(std::numeric_limits<double>::min())), 0);
}

TEST(KeyEncodingTest, OrderOfChosenValues) {
  // Each row lists stored values in ascending value order; the empty entry is
  // null. Ascending segments keep the order, descending ones reverse it.
  struct Case {
    const char* name;
    TFieldDefinition field;
    // Must be strictly ascending: neighbours are expected to differ, so a repeated value would
    // fail the test.
    std::vector<Bytes> ascending;
  };
  // Null comes first because its has-value byte is 0 against 1. The BCD rows include neighbours
  // one key step apart: 12.34569 is cut to 123456 ten-thousandths, while 12.3457 is 123457.
  const Case cases[] = {
      {"float", Field(dtFloat),
       {{}, LeDouble(-1.5), LeDouble(-1.0), LeDouble(-0.25), LeDouble(0.0), LeDouble(1.0),
        LeDouble(1.5)}},
      {"integer", Field(dtInteger), {{}, Le32(0x80000000u), Le32(0xFFFFFFFFu), Le32(0), Le32(1)}},
      {"smallint", Field(dtSmallInt), {{}, Le16(0x8000), Le16(0xFFFF), Le16(0), Le16(1)}},
      {"word", Field(dtWord), {{}, Le16(0), Le16(1), Le16(32768), Le16(65535)}},
      {"string", Field(dtString, 5), {{}, Str("", 5), Str("A", 5), Str("AB", 5), Str("B", 5)}},
      {"bcd", Field(dtBCD),
       {{}, Bcd("-2"), Bcd("-1.9999"), Bcd("0"), Bcd("0.0001"), Bcd("7"), Bcd("12.34569"),
        Bcd("12.3457")}},
  };
  for (const Case& c : cases) {
    // Checking neighbours is enough, since byte order is transitive. In descending form the null's
    // leading byte is FF against FE, so null moves to the end.
    for (size_t i = 0; i + 1 < c.ascending.size(); ++i) {
      const Bytes& a = c.ascending[i];
      const Bytes& b = c.ascending[i + 1];
      EXPECT_LT(Cmp(Segment(c.field, a), Segment(c.field, b)), 0) << c.name << " #" << i;
      EXPECT_GT(Cmp(Segment(c.field, a, true), Segment(c.field, b, true)), 0)
          << c.name << " descending #" << i;
    }
  }
}

TEST(KeyEncodingTest, EqualKeysForEqualOrders) {
  struct Case {
    const char* name;
    TFieldDefinition field;
    Bytes left, right;
    bool caseInsensitive;
  };
  const Case cases[] = {
      // The key holds four decimals and cuts the rest: values that differ
      // only beyond the fourth decimal share a key, rounding would split them.
      {"bcd beyond four decimals", Field(dtBCD), Bcd("12.34561"), Bcd("12.34569"), false},
      {"bcd negative beyond four decimals", Field(dtBCD), Bcd("-12.34561"), Bcd("-12.34569"),
       false},
      {"bcd below a ten-thousandth", Field(dtBCD), Bcd("0.00009"), Bcd("0"), false},
      {"bcd many decimals", Field(dtBCD), Bcd("1.00009999999999999999"), Bcd("1"), false},
      {"bcd scale", Field(dtBCD), Bcd("2.5"), Bcd("2.50000"), false},
      {"negative zero", Field(dtFloat), LeDouble(-0.0), LeDouble(0.0), false},
      {"case-insensitive", Field(dtString, 6), Str("abc", 6), Str("ABC", 6), true},
      {"case-insensitive mixed", Field(dtString, 6), Str("aBc", 6), Str("AbC", 6), true},
  };
  for (const Case& c : cases) {
    // Equal values must share a key under byte order and under a locale alike, because
    // upper-casing and BCD cutting happen while the key is built.
    for (uint16_t language : {uint16_t{0}, ENGLISH_USA}) {
      EXPECT_EQ(Hex(Segment(c.field, c.left, false, c.caseInsensitive, language)),
                Hex(Segment(c.field, c.right, false, c.caseInsensitive, language)))
          << c.name << " language " << language;
    }
  }
  // Case-insensitive stores the upper-cased characters; the source is untouched.
  const TFieldDefinition d = Field(dtString, 4);
  // Kept in a variable so the check after encoding can show that upper-casing changed the key (61
  // 62 to 41 42) and not the record.
  const Bytes source = Str("ab", 4);
  EXPECT_EQ(Hex(Segment(d, source, false, true)), "01 41 42 00 00 00");
  EXPECT_EQ(source, Str("ab", 4));
  // Without the flag case still counts.
  EXPECT_NE(Segment(d, Str("abc", 4)), Segment(d, Str("ABC", 4)));
}

// A BCD can hold far more digits than the key's 64-bit count of ten-thousandths: 10^21 would need
// 10^25, while the limit is about 9.2 * 10^18. Such values take the highest or lowest key, so they
// still sort at the correct end.
TEST(KeyEncodingTest, BcdOutsideTheCurrencyRangeStillGetsAnOrderedKey) {
  const TFieldDefinition d = Field(dtBCD);
  const Bytes huge = Bcd("1000000000000000000000");
  const Bytes hugeNegative = Bcd("-1000000000000000000000");
  EXPECT_EQ(Hex(Segment(d, huge)), "01 FF FF FF FF FF FF FF FF");
  EXPECT_EQ(Hex(Segment(d, hugeNegative)), "01 00 00 00 00 00 00 00 00");
  // A damaged record (a digit nibble above 9) encodes as zero.
  Bytes damaged = Bcd("12");
  // Offset 2 is the first digit pair, after the two header bytes of the TBcd; its high nibble F is
  // not a decimal digit.
  damaged[2] = 0xFA;
  EXPECT_EQ(Hex(Segment(d, damaged)), "01 80 00 00 00 00 00 00 00");
}

TEST(KeyEncodingTest, DescendingInvertsTheWholeSegmentUnderByteOrder) {
  struct Case {
    const char* name;
    TFieldDefinition field;
    Bytes stored;
    const char* expected;
  };
  // Inversion turns the has-value byte 01 into FE and 61 62 into 9E 9D. A null's zeros become FF,
  // which places nulls after values. For BCD 1.5 the low bytes 3A 98 become C5 67.
  const Case cases[] = {
      // A string inverts the has-value byte and its declared size bytes; the
      // area's last byte stays zero.
      {"string", Field(dtString, 4), Str("ab", 4), "FE 9E 9D FF FF 00"},
      {"null string", Field(dtString, 2), Bytes{}, "FF FF FF 00"},
      {"integer 0", Field(dtInteger), Le32(0), "FE 7F FF FF FF"},
      {"null integer", Field(dtInteger), Bytes{}, "FF FF FF FF FF"},
      {"bcd 1.5", Field(dtBCD), Bcd("1.5"), "FE 7F FF FF FF FF FF C5 67"},
      {"word 1", Field(dtWord), Le16(1), "FE FF FE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Segment(c.field, c.stored, true)), c.expected) << c.name;
  }
  // Under a locale collation nothing is inverted; the comparison negates.
  EXPECT_EQ(Hex(Segment(Field(dtInteger), Le32(0), true, false, ENGLISH_USA)), "01 80 00 00 00");
  // A collation has to see the real characters: inverted, the letter 61 would be 9E, a different
  // character to the locale.
  EXPECT_EQ(Hex(Segment(Field(dtString, 2), Str("a", 2), true, false, ENGLISH_USA)), "01 61 00 00");
}

// For every numeric type, random pairs of values: the byte order of the
// segments must equal the order of the values, ascending and descending.
TEST(KeyEncodingTest, RandomValuesKeepTheirOrder) {
  // A fixed seed repeats the same sequence on each run, so the round number in a failure message
  // is enough to reproduce it.
  const uint32_t seed = 20240611;
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("key encoding seed %u\n", seed);

  // Values drawn from a narrow range half of the time, so equal pairs occur.
  auto draw = [&rng](int64_t narrow) -> uint64_t {
    // Half of the draws use all 64 bits, which reaches the extremes of the types.
    if ((rng() & 1) == 0) return rng();
    // For narrow = 3 the spread is 7, so the remainder 0..6 becomes -3..3. The result is returned
    // unsigned and the caller cuts it to its own width, which preserves small negatives.
    const auto spread = static_cast<uint64_t>(2 * narrow + 1);
    return static_cast<uint64_t>(static_cast<int64_t>(rng() % spread) - narrow);
  };
  auto check = [](const char* name, const TFieldDefinition& d, const Bytes& a, const Bytes& b,
                  int expected, int round) {
    // ASSERT leaves just this lambda, not the test; the loop below has to ask for the failure
    // itself.
    ASSERT_EQ(Sign(Cmp(Segment(d, a), Segment(d, b))), expected) << name << " round " << round;
    ASSERT_EQ(Sign(Cmp(Segment(d, a, true), Segment(d, b, true))), -expected)
        << name << " descending round " << round;
  };
  // Compares rather than subtracts, because the difference of two extreme 64-bit values would
  // overflow. It also reports -0.0 and 0.0 as equal, as their shared key requires.
  auto order = [](auto x, auto y) { return (x > y) - (x < y); };

  for (int round = 0; round < 4000; ++round) {
    {
      const auto x = static_cast<int16_t>(draw(3)), y = static_cast<int16_t>(draw(3));
      check("smallint", Field(dtSmallInt), Le16(static_cast<uint16_t>(x)),
            Le16(static_cast<uint16_t>(y)), order(x, y), round);
    }
    {
      // Small negative draws wrap here: -1 becomes 65535, so the narrow range covers both ends of
      // the word type.
      const auto x = static_cast<uint16_t>(draw(3)), y = static_cast<uint16_t>(draw(3));
      check("word", Field(dtWord), Le16(x), Le16(y), order(x, y), round);
    }
    // Dates and times are stored as 32-bit integers and must follow the same signed order.
    for (uint8_t type : {uint8_t{dtInteger}, uint8_t{dtDate}, uint8_t{dtTime}}) {
      const auto x = static_cast<int32_t>(draw(3)), y = static_cast<int32_t>(draw(3));
      check("integer", Field(type), Le32(static_cast<uint32_t>(x)), Le32(static_cast<uint32_t>(y)),
            order(x, y), round);
    }
    {
      const auto x = static_cast<int64_t>(draw(3)), y = static_cast<int64_t>(draw(3));
      check("largeint", Field(dtLargeInt), Le64(static_cast<uint64_t>(x)),
            Le64(static_cast<uint64_t>(y)), order(x, y), round);
    }
    for (uint8_t type : {uint8_t{dtFloat}, uint8_t{dtTimeStamp}}) {
      // Any bit pattern but NaN, or small multiples of 0.5 (with both zeros).
      auto value = [&]() {
        // The remainder gives -4..4, hence multiples of 0.5 from -2 to 2. A zero multiplied by a
        // sign of -1.0 yields -0.0, so both zeros occur.
        if (rng() & 1) {
          const double sign = (rng() & 1) ? 1.0 : -1.0;
          return static_cast<double>(static_cast<int64_t>(rng() % 9) - 4) * 0.5 * sign;
        }
        double v;
        // NaN has no place in value order: order() would return 0 for it although the keys differ.
        // Infinities stay in.
        do v = std::bit_cast<double>(rng()); while (std::isnan(v));
        return v;
      };
      const double x = value(), y = value();
      check("float", Field(type), LeDouble(x), LeDouble(y), order(x, y), round);
    }
    {
      // Currency values as BCD with four decimals, rounded exactly.
      const auto x = static_cast<int64_t>(draw(30000)), y = static_cast<int64_t>(draw(30000));
      // x and y count ten-thousandths, so the narrow range runs from -3.0000 to 3.0000. The
      // integers can therefore be compared directly as the expected order.
      TBcd bx, by;
      ASSERT_TRUE(CurrToBCD(TCurrency{x}, bx));
      ASSERT_TRUE(CurrToBCD(TCurrency{y}, by));
      Bytes sx(34), sy(34);
      std::memcpy(sx.data(), &bx, 34);
      std::memcpy(sy.data(), &by, 34);
      check("bcd", Field(dtBCD), sx, sy, order(x, y), round);
    }
    // Ends the test at the first failing round; without this, the ASSERTs inside check would let
    // the remaining rounds run and repeat the failure.
    if (HasFatalFailure()) return;
  }
}

TEST(KeyCompareTest, CompareBytes) {
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {1, 2, 4};
  const uint8_t high[] = {0x80};
  const uint8_t low[] = {0x7F};
  struct Case {
    const char* name;
    const void* left;
    const void* right;
    size_t n;
    bool reverse;
    int expected;
  };
  // Null pointers are decided before the length and the reverse flag: a null left gives 1 even
  // with n 0 or reverse set. In the unsigned row, 80 must beat 7F; read as signed bytes it would
  // be -128 against 127.
  const Case cases[] = {
      {"equal", a, a, 3, false, 0},
      {"smaller", a, b, 3, false, -1},
      {"larger", b, a, 3, false, 1},
      {"reverse", a, b, 3, true, 1},
      {"equal prefix", a, b, 2, false, 0},
      {"unsigned", high, low, 1, false, 1},
      {"n 0", a, b, 0, false, 0},
      {"null left", nullptr, a, 3, false, 1},
      {"null left reverse", nullptr, a, 3, true, 1},
      {"null left n 0", nullptr, a, 0, false, 1},
      {"null right", a, nullptr, 3, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBytes(c.left, c.right, c.n, c.reverse), c.expected) << c.name;
  }
}

TEST(KeyCompareTest, OrderingFunctionsCompareSigned) {
  constexpr int32_t lo = std::numeric_limits<int32_t>::min();
  constexpr int32_t hi = std::numeric_limits<int32_t>::max();
  // A subtraction would overflow on these pairs.
  EXPECT_EQ(CompareRecordIDs(lo, hi), -1);
  // Computing hi - (-1) would exceed the 32-bit range, so this pair exposes a comparison made by
  // subtraction.
  EXPECT_EQ(CompareRecordNumbers(hi, -1), 1);
  EXPECT_EQ(ComparePageNums(-1, -1), 0);
  EXPECT_EQ(CompareBlockNums(-5, 3), -1);
  EXPECT_EQ(FlipIntegerSign(5), -5);
  // The smallest integer has no positive counterpart in 32 bits, so it comes back unchanged.
  EXPECT_EQ(FlipIntegerSign(lo), lo);
  EXPECT_EQ(FlipCurrencySign(-70000), 70000);
}

// Builds keys field by field, the way an index does.
struct TKeyBuilder {
  TKeyCompareInfo info;
  std::vector<TFieldDefinition> fields;

  TKeyBuilder(int slot, bool descending, uint16_t language) {
    info.IndexSlot = slot;
    info.Descending = descending;
    info.Language = language;
  }
  // Adds to both lists together, so fields[i] and info.Fields[i] describe the same column. Returns
  // the builder for chaining.
  TKeyBuilder& Add(const TFieldDefinition& d, bool descending = false) {
    fields.push_back(d);
    info.AddField(d, descending);
    return *this;
  }
  // One stored value per field (empty = null), then an optional record id.
  Bytes Key(const std::vector<Bytes>& values, int32_t recordId = 0, bool withId = false) const {
    Bytes key;
    for (size_t i = 0; i < fields.size(); ++i) {
      // A field is inverted in the key only inside an ascending index. For a descending index the
      // segments stay ascending and CompareKeys negates the result; doing both would cancel out.
      Bytes seg = Segment(fields[i], values[i], info.Fields[i].Descending && !info.Descending,
                          false, info.Language);
      key.insert(key.end(), seg.begin(), seg.end());
    }
    // The id goes after all fields with its sign bit flipped and its high byte first, so it breaks
    // ties in signed order.
    if (withId) {
      uint8_t id[4];
      FlipIntegerBits(recordId, id);
      key.insert(key.end(), id, id + 4);
    }
    return key;
  }
  // An n of 0 stands for the whole key, so this helper cannot request an empty prefix.
  int Compare(const Bytes& a, const Bytes& b, size_t n = 0) const {
    EXPECT_EQ(a.size(), b.size());
    return CompareKeys(info, a.data(), b.data(), n == 0 ? a.size() : n);
  }
};

TEST(KeyCompareTest, DefaultCollationIsByteOrderNegatedForDescendingIndex) {
  for (bool descending : {false, true}) {
    TKeyBuilder k(1, descending, 0);
    k.Add(Field(dtString, 4)).Add(Field(dtInteger));
    // The integers run against the strings (7 with "a", 1 with "b"), so the expected result
    // appears only if the first field decides.
    const Bytes a = k.Key({Str("a", 4), Le32(7)}, 1, true);
    const Bytes b = k.Key({Str("b", 4), Le32(1)}, 1, true);
    const Bytes nul = k.Key({{}, Le32(1)}, 1, true);
    // Expected results are written for the ascending case: -sign is -1 there and 1 for a
    // descending index.
    const int sign = descending ? -1 : 1;
    EXPECT_EQ(k.Compare(a, b), -sign);
    EXPECT_EQ(k.Compare(nul, a), -sign) << "null before values ascending, after descending";
    // Fields are equal here, so ids 1 and 2 decide, and a descending index negates that result
    // too.
    EXPECT_EQ(k.Compare(a, k.Key({Str("a", 4), Le32(7)}, 2, true)), -sign) << "record id suffix";
    // Byte order makes "B" sort before "a".
    EXPECT_EQ(k.Compare(k.Key({Str("B", 4), Le32(7)}, 1, true), a), -sign);
  }
  // A descending field inside an ascending index is inverted in the key.
  TKeyBuilder k(1, false, 0);
  k.Add(Field(dtInteger), true);
  // Inverted, 1 ends in FE and 2 in FD, so the smaller value compares greater.
  EXPECT_EQ(k.Compare(k.Key({Le32(1)}), k.Key({Le32(2)})), 1);
  // The inner braces are a single null field; its inverted has-value byte FF beats the FE of a
  // real value.
  EXPECT_EQ(k.Compare(k.Key({{}}), k.Key({Le32(2)})), 1);
}

TEST(KeyCompareTest, DeletedRecordIndexIsAlwaysAscendingBytes) {
  TKeyCompareInfo info;
  info.IndexSlot = SYS_DELETED_INDEX_SLOT;
  // Direction and language are set on purpose to values that would change the result if this slot
  // did not ignore them.
  info.Descending = true;
  info.Language = ENGLISH_USA;
  // The key is a deleted flag followed by a four-byte record id. The active record has the larger
  // id, 9 against 2, so the flag must decide first.
  uint8_t active[5] = {0};
  uint8_t deleted[5] = {1};
  FlipIntegerBits(9, active + 1);
  FlipIntegerBits(2, deleted + 1);
  EXPECT_EQ(CompareKeys(info, active, deleted, 5), -1);
  uint8_t active2[5] = {0};
  FlipIntegerBits(10, active2 + 1);
  // With equal flags the ids decide, and 9 before 10 shows that Descending has no effect.
  EXPECT_EQ(CompareKeys(info, active, active2, 5), -1);
}

TEST(KeyCompareTest, TextIndexComparesWordUnderCollation) {
  // Lays out a text key by hand: has-value byte, field number with its high byte first, word, then
  // record id. The word must end before the record id offset, because the id is written over that
  // area last; unused word bytes stay zero.
  auto key = [](uint16_t field, const std::string& word, int32_t id) {
    Bytes k(TEXT_KEY_SIZE, 0);
    k[0] = 1;
    FlipWordBits(field, k.data() + 1);
    std::memcpy(k.data() + TEXT_KEY_WORD_OFFSET, word.data(), word.size());
    FlipIntegerBits(id, k.data() + TEXT_KEY_RECORD_ID_OFFSET);
    return k;
  };
  TKeyCompareInfo info;
  info.IndexSlot = SYS_TEXT_INDEX_SLOT;
  info.Language = ENGLISH_USA;
  // Captures info by reference, so the later change of language applies to this same lambda.
  auto cmp = [&info](const Bytes& a, const Bytes& b, size_t n = TEXT_KEY_SIZE) {
    return CompareKeys(info, a.data(), b.data(), n);
  };
  const std::string cafeAccent = "CAF\xC9";  // code page 1252
  // The words are in the opposite order to the field numbers, so the field number has to win; the
  // next check sets ids against words in the same way.
  EXPECT_EQ(cmp(key(1, "ZEBRA", 1), key(2, "APPLE", 1)), -1) << "field number first";
  EXPECT_EQ(cmp(key(2, "APPLE", 9), key(2, "BANANA", 1)), -1) << "word before record id";
  EXPECT_EQ(cmp(key(2, "CAFE", 5), key(2, cafeAccent, 5)), 0) << "accents ignored";
  EXPECT_EQ(cmp(key(2, "CAFE", 5), key(2, cafeAccent, 6)), -1) << "then the record id";
  EXPECT_EQ(cmp(key(2, "CAFE", 5), key(2, "CAFE", 6), 64), 0) << "prefix without record id";
  // APPLE and APRIL first differ in their third letter, which lies beyond these 5 bytes.
  EXPECT_EQ(cmp(key(2, "APPLE", 5), key(2, "APRIL", 6), 5), 0) << "prefix of the word";
  // Under byte order the accented letter differs, and sorts after Z.
  info.Language = 0;
  EXPECT_EQ(cmp(key(2, "CAFZ", 5), key(2, cafeAccent, 5)), -1);
}

TEST(KeyCompareTest, LocaleCollationComparesFieldByField) {
  const std::string accented = "r\xE9sum\xE9";  // code page 1252
  for (bool indexDescending : {false, true}) {
    TKeyBuilder k(1, indexDescending, ENGLISH_USA);
    k.Add(Field(dtString, 8)).Add(Field(dtSmallInt));
    const int sign = indexDescending ? -1 : 1;
    const Bytes plain = k.Key({Str("resume", 8), Le16(1)}, 3, true);
    // Strings that differ in accents alone tie under the locale. The checks that follow rely on
    // this tie to let the integer, and then the record id, decide.
    EXPECT_EQ(k.Compare(plain, k.Key({Str(accented, 8), Le16(1)}, 3, true)), 0);
    EXPECT_EQ(k.Compare(plain, k.Key({Str(accented, 8), Le16(2)}, 3, true)), -sign);
    EXPECT_EQ(k.Compare(plain, k.Key({Str(accented, 8), Le16(1)}, 4, true)), -sign)
        << "record id suffix";
    // The locale puts "a" before "B", unlike byte order.
    EXPECT_EQ(k.Compare(k.Key({Str("a", 8), Le16(9)}, 9, true),
                        k.Key({Str("B", 8), Le16(0)}, 0, true)),
              -sign);
    // Case still counts.
    EXPECT_NE(k.Compare(k.Key({Str("abc", 8), Le16(1)}, 1, true),
                        k.Key({Str("ABC", 8), Le16(1)}, 1, true)),
              0);
    // The has-value byte is compared ahead of the text, so a null sorts before a value, and after
    // it once the index is descending.
    EXPECT_EQ(k.Compare(k.Key({{}, Le16(1)}, 1, true), plain), -sign) << "null first ascending";
  }
  // A descending field of an ascending index is negated by the comparison.
  TKeyBuilder k(1, false, ENGLISH_USA);
  k.Add(Field(dtString, 4), true).Add(Field(dtInteger), true);
  EXPECT_EQ(k.Compare(k.Key({Str("a", 4), Le32(1)}), k.Key({Str("b", 4), Le32(1)})), 1);
  // Equal strings pass the decision to the second field, whose own descending flag turns 1 before
  // 2 into 1.
  EXPECT_EQ(k.Compare(k.Key({Str("a", 4), Le32(1)}), k.Key({Str("a", 4), Le32(2)})), 1);
  // The null's has-value byte is still 0 in the key, as nothing is inverted under a locale; the
  // field's negation is what puts it last.
  EXPECT_EQ(k.Compare(k.Key({{}, Le32(1)}), k.Key({Str("a", 4), Le32(1)})), 1);
}

TEST(KeyCompareTest, LocalePrefixComparesOnlyTheGivenBytes) {
  TKeyBuilder k(1, false, ENGLISH_USA);
  k.Add(Field(dtString, 6)).Add(Field(dtInteger));
  // The string segment takes 8 bytes (has-value byte, six characters, closing zero) and the
  // integer 5, so offsets below count from there.
  const Bytes abc = k.Key({Str("ABC", 6), Le32(1)});
  const Bytes abd = k.Key({Str("ABD", 6), Le32(2)});
  EXPECT_EQ(k.Compare(abc, abd, 3), 0) << "has-value byte and two characters";
  // The fourth byte brings in the third character, C against D.
  EXPECT_EQ(k.Compare(abc, abd, 4), -1);
  // Only the has-value byte of the string is inside the prefix.
  EXPECT_EQ(k.Compare(abc, abd, 1), 0);
  EXPECT_EQ(k.Compare(abc, k.Key({{}, Le32(1)}), 1), 1);
  // The whole first field, then part of the integer.
  const Bytes abc2 = k.Key({Str("ABC", 6), Le32(0x100)});
  // Three bytes into the integer cover its has-value byte and 80 00, equal for 1 and 0x100. A
  // fourth adds the next byte, 00 against 01, which decides.
  EXPECT_EQ(k.Compare(abc, abc2, 8 + 3), 0);
  EXPECT_EQ(k.Compare(abc, abc2, 8 + 4), -1);
}

TEST(KeyCompareTest, CompareCharIgnoresAccents) {
  // Char may be signed, so E9 has to be read as 233 to exceed the 101 of 'e'.
  EXPECT_EQ(CompareChar(0, 0, '\xE9', 'e'), 1) << "byte order, unsigned";
  EXPECT_EQ(CompareChar(0, 0, 'a', 'B'), 1);
  EXPECT_EQ(CompareChar(ENGLISH_USA, 0, '\xE9', 'e'), 0);
  EXPECT_EQ(CompareChar(ENGLISH_USA, 0, 'a', 'b'), -1);
  // The second characters differ, x against y, yet the locale result is 0, so just the first
  // character of each text is compared.
  const char left[] = "\xE8x";
  const char right[] = "ey";
  EXPECT_EQ(CompareLanguageChars(ENGLISH_USA, 0, left, right), 0);
  EXPECT_EQ(CompareLanguageChars(0, 0, left, right), 1);
}

}  // namespace
}  // namespace tessel
