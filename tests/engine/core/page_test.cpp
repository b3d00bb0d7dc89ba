// Index pages: packing and unpacking of every page type and compression,
// damaged images, in-page searches and the moves of splits, merges and
// balances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/index/page.h"
#include "engine/support/key_encoding.h"

namespace tessel {
namespace {

// The defaults describe a unique index in slot 1 whose interior pages keep key counts, so a test
// names only what it departs from.
TPageSettings Settings(uint16_t keySize, uint8_t compression, bool unique = true,
                       uint8_t slot = 1, bool noCounts = false) {
  TPageSettings s;
  s.Slot = slot;
  s.KeySize = keySize;
  s.Unique = unique;
  s.Compression = compression;
  s.NoKeyCounts = noCounts;
  return s;
}

// Sets the slot alone and leaves every other member at its default.
TKeyCompareInfo ByteOrder(uint8_t slot = 1) {
  TKeyCompareInfo info;
  info.IndexSlot = slot;
  return info;
}

// Keys that give every compression work: shared prefixes of several
// lengths, short texts ending in zeros, keys of zeros only, and (for a
// non-unique index) identifiers behind equal values.
std::vector<std::string> SampleKeys(size_t keySize, bool unique, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key(keySize, '\0');
    // In a non-unique index the last four bytes belong to the identifier, so random content stops
    // before them: a key size of 9 leaves a body of 5.
    const size_t body = unique ? keySize : keySize - 4;
    // About one key in three gets no shared prefix; the others get 0 to body - 1 bytes of it, so
    // at least one body byte is left for the tail or for zeros.
    const size_t shared = std::min(body, static_cast<size_t>(random() % 3 == 0 ? 0 : random() % body));
    // The prefix cycles through A to G by position, so two keys agree at least up to the shorter
    // of their two prefixes.
    for (size_t j = 0; j < shared; ++j) key[j] = static_cast<char>('A' + j % 7);
    // A tail of 0 to 3 bytes. With no prefix and no tail the body stays all zeros.
    const size_t tail = random() % 4;
    for (size_t j = shared; j < std::min(body, shared + tail); ++j) {
      // Values run from 1 to 255: a zero here would blur where the text ends and the trailing
      // zeros begin.
      key[j] = static_cast<char>(1 + random() % 255);
    }
    // The loop index serves as the identifier, which tells apart keys whose bodies came out equal.
    if (!unique) FlipIntegerBits(static_cast<int32_t>(i), reinterpret_cast<uint8_t*>(key.data()) + body);
    keys.push_back(key);
  }
  // FillPage appends without searching, so the keys must arrive in order. std::string compares its
  // characters as unsigned bytes, so values above 127 sort last, as with memcmp.
  std::sort(keys.begin(), keys.end());
  // Short bodies repeat easily in a unique index, so the result can hold fewer keys than `count`;
  // callers must check the size rather than assume it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Fills `page` with `keys` in order until one more would not fit.
void FillPage(TPage& page, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // Entries are numbered from 1 and the first argument is the entry to insert behind, so passing
    // the current count appends. The numbers derive from the count before the insertion: the third
    // entry gets record 1002 and a lower count of 15.
    page.InsertKeyEntry(page.NumberOfKeyEntries(), reinterpret_cast<const uint8_t*>(key.data()),
                        1000 + page.NumberOfKeyEntries(), 7 * page.NumberOfKeyEntries() + 1);
    // A page accepts an entry beyond its capacity and reports the overflow afterwards, so the test
    // comes after the insertion and the last entry is taken out again.
    if (page.PageDataOverflowed()) {
      page.DeleteKeyEntry(page.NumberOfKeyEntries());
      return;
    }
  }
}

// The type and the entry count are asserted first, because the loop below walks by the expected
// count and would ask for entries that `actual` does not have. A failed assertion leaves this
// helper only; the calling test goes on.
void ExpectSameEntries(const TPage& expected, const TPage& actual) {
  ASSERT_EQ(actual.PageType(), expected.PageType());
  ASSERT_EQ(actual.NumberOfKeyEntries(), expected.NumberOfKeyEntries());
  EXPECT_EQ(actual.LeftPageNumber(), expected.LeftPageNumber());
  EXPECT_EQ(actual.RightPageNumber(), expected.RightPageNumber());
  EXPECT_EQ(actual.PackedSize(), expected.PackedSize());
  const size_t k = expected.Settings().KeySize;
  for (int e = 1; e <= expected.NumberOfKeyEntries(); ++e) {
    ASSERT_EQ(std::memcmp(actual.GetKeyEntryPtr(e), expected.GetKeyEntryPtr(e), k), 0) << e;
    ASSERT_EQ(actual.GetRecordNumber(e), expected.GetRecordNumber(e)) << e;
    ASSERT_EQ(actual.GetLowerKeyEntryCount(e), expected.GetLowerKeyEntryCount(e)) << e;
  }
}

TEST(PageTest, EveryPageTypeAndCompressionPacksAndUnpacksToTheSameEntries) {
  // These fixed cases cover the pages that are not ordinary leaves; the loops below add 4
  // compressions x 2 kinds of uniqueness x 4 key sizes = 32 leaves, 37 cases in all.
  struct TCase {
    const char* name;
    uint8_t type;
    TPageSettings settings;
  } cases[] = {
      {"root with counts", ptRoot, Settings(20, icNone)},
      {"interior with counts", ptInterior, Settings(20, icNone)},
      {"interior without counts", ptInterior, Settings(20, icNone, true, 1, true)},
      {"full-text interior", ptInterior, Settings(68, icFull, true, SYS_TEXT_INDEX_SLOT)},
      {"single-leaf root", ptRootLeaf, Settings(5, icNone, true, SYS_DELETED_INDEX_SLOT)},
  };
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  for (const uint8_t compression : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
    for (const bool unique : {true, false}) {
      for (const uint16_t k : {uint16_t{9}, uint16_t{60}, uint16_t{300}, MAX_KEY_SIZE}) {
        all.push_back({"leaf", ptLeaf, Settings(k, compression, unique)});
      }
    }
  }
  uint32_t seed = 1;
  for (const TCase& c : all) {
    // The text is built before `seed++` runs below, so a failure names the seed that produced its
    // keys.
    SCOPED_TRACE(std::string(c.name) + " key size " + std::to_string(c.settings.KeySize) +
                 " compression " + std::to_string(c.settings.Compression) +
                 (c.settings.Unique ? " unique" : " non-unique") + " seed " + std::to_string(seed));
    TPage page;
    page.Initialize(12, c.settings);
    // The type is set before the entries go in, since it decides the form in which they are kept.
    page.SetPageType(c.type);
    page.SetLeftPageNumber(11);
    page.SetRightPageNumber(13);
    FillPage(page, SampleKeys(c.settings.KeySize, c.settings.Unique, 1200, seed++));
    // At least two entries are needed for one to have a predecessor whose leading bytes it can
    // share.
    ASSERT_GT(page.NumberOfKeyEntries(), 1);
    std::vector<uint8_t> image(INDEX_PAGE_SIZE);
    ASSERT_TRUE(page.Write(image.data()));
    // The header starts with the type byte, followed by the entry count in bytes 1 and 2, low byte
    // first. Bytes 11 and 12 hold the packed size for compressed leaves and zero for other pages.
    EXPECT_EQ(image[0], c.type);
    EXPECT_EQ(LoadLe16(image.data() + 1), page.NumberOfKeyEntries());
    EXPECT_EQ(LoadLe16(image.data() + 11), page.IsCompressedLeaf() ? page.PackedSize() : 0);
    TPage copy;
    // Read is handed nothing but the bytes, so the copy must be set up with the same key size and
    // compression beforehand.
    copy.Initialize(12, c.settings);
    ASSERT_TRUE(copy.Read(image.data()));
    ExpectSameEntries(page, copy);
    // Packing the copy must give the same bytes again, which also covers header fields and unused
    // space that comparing entries would miss.
    std::vector<uint8_t> again(INDEX_PAGE_SIZE);
    ASSERT_TRUE(copy.Write(again.data()));
    EXPECT_EQ(again, image);
  }

  // A free page is written without entries and keeps its chain link; a data
  // page carries its bytes untouched.
  TPage free;
  free.Initialize(4, Settings(20, icNone));
  FillPage(free, SampleKeys(20, true, 10, 5));
  free.SetFree(true);
  free.SetRightPageNumber(9);
  std::vector<uint8_t> image(INDEX_PAGE_SIZE);
  ASSERT_TRUE(free.Write(image.data()));
  // The entries inserted above are still in the page object when it is marked free; the image must
  // nevertheless count none.
  EXPECT_EQ(LoadLe16(image.data() + 1), 0);
  TPage back;
  back.Initialize(4, Settings(20, icNone));
  ASSERT_TRUE(back.Read(image.data()));
  EXPECT_TRUE(back.IsFree());
  EXPECT_EQ(back.RightPageNumber(), 9);

  TPage data;
  data.Initialize(5, Settings(68, icFull, true, SYS_TEXT_INDEX_SLOT));
  data.SetPageType(ptData);
  // Since 7 is odd, i * 7 cut to a byte passes through all 256 values before repeating, so a lost
  // or shifted byte shows up.
  for (size_t i = 0; i < PAGE_DATA_SIZE; ++i) data.DataBytes()[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(data.Write(image.data()));
  back.Initialize(5, Settings(68, icFull, true, SYS_TEXT_INDEX_SLOT));
  ASSERT_TRUE(back.Read(image.data()));
  EXPECT_EQ(back.PageType(), ptData);
  EXPECT_EQ(std::memcmp(back.DataBytes(), data.DataBytes(), PAGE_DATA_SIZE), 0);
}

// Each key is 150 equal bytes, six digits and 44 zeros, so both sharing a prefix and dropping
// trailing zeros have something to save, and the entry counts show which of the two took place.
TEST(PageTest, CompressedLeavesOfLongKeysSharingPrefixesHoldMore) {
  constexpr uint16_t k = 200;
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) {
    std::string key(k, '\0');
    std::memset(key.data(), 'P', 150);
    std::snprintf(key.data() + 150, 10, "%06d", i);  // the rest stays zero
    keys.push_back(key);
  }
  // An uncompressed entry is the key followed by a four-byte record number: 204 bytes here.
  const int plain = static_cast<int>(PAGE_DATA_SIZE) / (k + 4);
  for (const uint8_t compression : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
    TPage page;
    page.Initialize(1, Settings(k, compression));
    FillPage(page, keys);
    if (compression == icNone) {
      EXPECT_EQ(page.NumberOfKeyEntries(), plain);
    } else if (compression == icTrailingByte) {
      // Only the 44 trailing zeros go: 161 bytes an entry.
      EXPECT_EQ(page.NumberOfKeyEntries(), static_cast<int>(PAGE_DATA_SIZE) / 161);
    } else {
      // Neighbours mostly share 155 bytes. Even with the zeros kept, an entry then takes 45 key
      // bytes, one byte for the shared length and four for the record number: 50 instead of 204,
      // so a factor of 3 leaves room for the full first entry.
      EXPECT_GT(page.NumberOfKeyEntries(), 3 * plain) << "compression " << int{compression};
      EXPECT_LE(page.PackedSize(), static_cast<int>(PAGE_DATA_SIZE));
    }
  }
}

TEST(PageTest, DamagedImagesAreRefused) {
  TPage page;
  page.Initialize(3, Settings(30, icFull, false));
  FillPage(page, SampleKeys(30, false, 60, 11));
  std::vector<uint8_t> good(INDEX_PAGE_SIZE);
  ASSERT_TRUE(page.Write(good.data()));
  const size_t first = PAGE_HEADER_SIZE;  // d of the first entry
  // Each case breaks one rule. Offset 2 is the high byte of the entry count, so 0x40 claims at
  // least 16384 entries. The first entry has no predecessor to share 3 bytes with, and 200
  // trailing zeros cannot fit a 30-byte key.
  struct TCase {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"an unknown page type", 0, 5},
      {"more entries than the bytes hold", 2, 0x40},
      {"a first entry that shares bytes", first, 3},
      {"trailing zeros beyond the key", first + 1, 200},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    TPage copy;
    copy.Initialize(3, page.Settings());
    EXPECT_FALSE(copy.Read(bad.data())) << c.what;
    // A refused image must leave the page empty, not holding the entries unpacked before the
    // damage was met.
    EXPECT_EQ(copy.NumberOfKeyEntries(), 0) << c.what;
  }
  // Every single-byte change either reads or is refused; none reads past
  // the page.
  const uint32_t seed = 77;
  // The fixed seed makes every run try the same changes.
  std::mt19937 random(seed);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bad = good;
    // The first 200 bytes take in the header and the first entries, where lengths and counts steer
    // the unpacking.
    bad[random() % 200] = static_cast<uint8_t>(random());
    TPage copy;
    copy.Initialize(3, page.Settings());
    (void)copy.Read(bad.data());
  }
}

TEST(PageTest, InPageSearchesFindTheirEntries) {
  TPage page;
  page.Initialize(1, Settings(3, icNone));
  // The terminating zero of each literal is the third key byte. AB appears twice so that the
  // searches have to choose among equal entries.
  for (const char* key : {"AA", "AB", "AB", "AC", "BA"}) {
    page.InsertKeyEntry(page.NumberOfKeyEntries(), reinterpret_cast<const uint8_t*>(key), 1);
  }
  const TKeyCompareInfo info = ByteOrder();
  auto key = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
  struct TCase {
    const char* key;
    int insert;  // entries <= key
    int search;  // last entry <= key, at least 1
    bool match;
    // A0 sorts before AA, so nothing is <= it: the insert position is 0 while the search is held
    // at 1. For C0 no first byte is large enough, and the lower bound is one past the last entry,
    // 6.
    int lowerPrefix;  // first entry whose first byte >= key's
  } cases[] = {
      {"A0", 0, 1, false, 1}, {"AA", 1, 1, true, 1}, {"AB", 3, 3, true, 1},
      {"AZ", 4, 4, false, 1}, {"BA", 5, 5, true, 5}, {"C0", 5, 5, false, 6},
  };
  for (const TCase& c : cases) {
    bool match = false;
    EXPECT_EQ(page.InsertScan(info, key(c.key)), c.insert) << c.key;
    EXPECT_EQ(page.SearchScan(info, key(c.key), match), c.search) << c.key;
    EXPECT_EQ(match, c.match) << c.key;
    // The final 1 is the number of key bytes compared, so AZ finds entry 1 just as AA does.
    EXPECT_EQ(page.LowerBoundScan(info, key(c.key), 1), c.lowerPrefix) << c.key;
  }
  page.SetRecordNumber(1, 8);
  page.SetRecordNumber(2, 9);
  page.SetRecordNumber(3, 10);
  page.SetRecordNumber(4, 12);
  // Records 8, 9, 10 form a run of three that 12 breaks. The last argument caps the count, and
  // `false` counts backwards from the given entry: 10, 9, 8.
  EXPECT_EQ(page.CountSequentialRecords(1, true, 16), 3);
  EXPECT_EQ(page.CountSequentialRecords(1, true, 2), 2);
  EXPECT_EQ(page.CountSequentialRecords(3, false, 16), 3);
}

// The bound scans compare keys a word at a time where keys compare as
// bytes: they must find what a plain count under CompareKeys finds, for
// every key length (1 byte to more than two words), for ascending and
// descending indexes, "Sys Deleted" (ascending whatever the flags say) and
// a collation (the general comparison), with equal keys, null keys, whole
// keys and prefixes of them.
TEST(PageTest, BoundScansAgreeWithTheKeyOrderForEveryKindOfKey) {
  constexpr uint16_t ENGLISH_USA = 0x0409;
  struct TKind {
    const char* name;
    uint8_t slot;
    bool descending;
    uint16_t language;
  } kinds[] = {
      {"ascending", 1, false, 0},
      {"descending", 2, true, 0},
      {"Sys Deleted", SYS_DELETED_INDEX_SLOT, true, ENGLISH_USA},
      {"collation", 3, false, ENGLISH_USA},
  };
  std::mt19937 random(41);
  for (const TKind& kind : kinds) {
    TKeyCompareInfo info;
    info.IndexSlot = kind.slot;
    info.Descending = kind.descending;
    info.Language = kind.language;
    for (const uint16_t k : {1, 2, 5, 8, 9, 16, 17, 21}) {
      SCOPED_TRACE(std::string(kind.name) + ", key size " + std::to_string(k));
      // Few distinct bytes, so that keys repeat and share long prefixes;
      // every fifth key is null (all zeros).
      std::vector<std::string> keys;
      for (int i = 0; i < 300; ++i) {
        std::string key(k, '\0');
        if (i % 5 != 0) {
          for (char& c : key) c = "\x01" "aAbB\xff"[random() % 6];
        }
        keys.push_back(key);
      }
      auto compare = [&](const std::string& a, const std::string& b) {
        return CompareKeys(info, reinterpret_cast<const uint8_t*>(a.data()),
                           reinterpret_cast<const uint8_t*>(b.data()), k) < 0;
      };
      std::stable_sort(keys.begin(), keys.end(), compare);
      TPage page;
      page.Initialize(1, Settings(k, icNone, true, kind.slot));
      for (const std::string& key : keys) {
        if (page.NumberOfKeyEntries() == page.GetMaximumKeyEntries()) break;
        page.InsertKeyEntry(page.NumberOfKeyEntries(),
                            reinterpret_cast<const uint8_t*>(key.data()), 1);
      }
      std::vector<std::string> probes(keys.begin(), keys.begin() + 40);
      for (int i = 0; i < 40; ++i) {
        std::string probe(k, '\0');
        for (char& c : probe) c = "\x00\x01" "aAbBc\xff"[random() % 8];
        probes.push_back(probe);
      }
      for (const std::string& probe : probes) {
        const auto* key = reinterpret_cast<const uint8_t*>(probe.data());
        for (const size_t length : {static_cast<size_t>(k), static_cast<size_t>(k + 1) / 2}) {
          int below = 0;
          int notAbove = 0;
          for (int e = 1; e <= page.NumberOfKeyEntries(); ++e) {
            const int c = CompareKeys(info, page.GetKeyEntryPtr(e), key, length);
            below += c < 0 ? 1 : 0;
            notAbove += c <= 0 ? 1 : 0;
          }
          ASSERT_EQ(page.LowerBoundScan(info, key, length), below + 1) << length;
          ASSERT_EQ(page.UpperBoundScan(info, key, length), notAbove) << length;
        }
      }
    }
  }
}

// An interior page adds up the subtree counts on either side of the entry
// taken: given the page's total it must answer the sum left of the entry.
TEST(PageTest, KeysLeftOfAnEntryAddUpFromEitherSide) {
  TPage page;
  page.Initialize(1, Settings(4, icNone));
  page.SetPageType(ptInterior);
  int64_t total = 0;
  for (int i = 0; i < 30; ++i) {
    const uint8_t key[4] = {0, 0, 0, static_cast<uint8_t>(i)};
    page.InsertKeyEntry(i, key, 100 + i, 3 * i + 1);
    total += 3 * i + 1;
  }
  for (int before = 0; before <= 30; ++before) {
    EXPECT_EQ(page.GetPageKeyCount(before, total), page.GetPageKeyCount(before)) << before;
    EXPECT_EQ(page.GetPageKeyCount(before, -1), page.GetPageKeyCount(before)) << before;
  }
}

TEST(PageTest, SplitsMergesAndBalancesShareTheEntries) {
  const TPageSettings settings = Settings(10, icNone);
  std::vector<std::string> keys = SampleKeys(10, true, 20, 3);
  // Duplicates were dropped from the 20 samples, so this guards the resize, which would otherwise
  // pad with empty strings that are read as 10-byte keys.
  ASSERT_GE(keys.size(), 9u);
  keys.resize(9);
  // `from` counts keys from 0 while page entries count from 1, hence the + 1 below.
  auto expectKeys = [&](const TPage& page, size_t from, size_t count) {
    ASSERT_EQ(page.NumberOfKeyEntries(), static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(std::memcmp(page.GetKeyEntryPtr(static_cast<int>(i) + 1), keys[from + i].data(), 10),
                0);
    }
  };
  TPage left;
  TPage right;
  left.Initialize(1, settings);
  right.Initialize(2, settings);
  FillPage(left, keys);
  // With nine entries the odd one stays on the left. Each step below starts from the pages the
  // previous one left behind, so their order matters.
  ASSERT_TRUE(left.SplitIntoPage(right));
  expectKeys(left, 0, 5);
  expectKeys(right, 5, 4);
  // The entries move into the page passed as argument, ahead of those already there, and the page
  // the method is called on ends up empty.
  left.MergeWithRightPage(right);
  expectKeys(right, 0, 9);
  EXPECT_EQ(left.NumberOfKeyEntries(), 0);
  // Balancing starts here from nine entries against none and must reach the same 5 and 4 as the
  // split.
  right.BalanceWithLeftPage(left);
  expectKeys(left, 0, 5);
  expectKeys(right, 5, 4);
  right.MergeWithLeftPage(left);
  expectKeys(left, 0, 9);
  left.BalanceWithRightPage(right);
  expectKeys(left, 0, 5);
  expectKeys(right, 5, 4);

  // A compressed leaf splits where both halves fit, even when the middle
  // would leave one half too large.
  TPage packed;
  TPage rest;
  packed.Initialize(3, Settings(200, icDuplicateByte));
  rest.Initialize(4, Settings(200, icDuplicateByte));
  std::vector<std::string> mixed;
  for (int i = 0; i < 19; ++i) {
    std::string key(200, static_cast<char>('a' + i));  // nothing shared: 205 bytes each
    mixed.push_back(key);
  }
  // The first of these follows a key of another letter and shares nothing, so it costs 205 bytes
  // as well. The total is 20 x 205 + 39 x 6 = 4334 bytes, and cutting after entry 30 would leave
  // 20 x 205 + 10 x 6 = 4160 of them on the left.
  for (int i = 0; i < 40; ++i) {
    std::string key(200, 'z');
    key[199] = static_cast<char>(i + 1);  // all but one byte shared: 6 bytes each
    mixed.push_back(key);
  }
  // FillPage would take the overflowing entry out again; this page has to stay too full for the
  // split to have work to do.
  for (const std::string& key : mixed) {
    packed.InsertKeyEntry(packed.NumberOfKeyEntries(), reinterpret_cast<const uint8_t*>(key.data()),
                          1);
  }
  ASSERT_TRUE(packed.PageDataOverflowed());
  ASSERT_TRUE(packed.SplitIntoPage(rest));
  EXPECT_FALSE(packed.PageDataOverflowed());
  EXPECT_FALSE(rest.PageDataOverflowed());
  EXPECT_EQ(packed.NumberOfKeyEntries() + rest.NumberOfKeyEntries(), 59);
  EXPECT_LT(packed.NumberOfKeyEntries(), 30) << "the boundary moved left of the middle";
}

// A disk image read into the page's own buffer expands in place, and a
// page whose entries are stored as on disk is written from that buffer: both
// must give exactly what Read and Write give through a separate buffer.
TEST(PageTest, ImagesInThePageBufferMatchThePackedForm) {
  struct TCase {
    const char* name;
    uint8_t type;
    TPageSettings settings;
    bool inPlace;  // whether ImageInPlace can serve the page
  } cases[] = {
      {"leaf", ptLeaf, Settings(5, icNone, true, 0), true},
      {"non-unique leaf", ptLeaf, Settings(46, icNone, false), true},
      {"root with counts", ptRoot, Settings(20, icNone), true},
      {"interior without counts", ptInterior, Settings(20, icNone, true, 1, true), true},
      {"full-text interior", ptInterior, Settings(68, icFull, true, SYS_TEXT_INDEX_SLOT), true},
      {"compressed leaf", ptLeaf, Settings(60, icFull, false), false},
      {"compressed single-leaf root", ptRootLeaf, Settings(60, icDuplicateByte), false},
  };
  uint32_t seed = 40;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
    TPage page;
    page.Initialize(12, c.settings);
    page.SetPageType(c.type);
    page.SetLeftPageNumber(11);
    page.SetRightPageNumber(13);
    FillPage(page, SampleKeys(c.settings.KeySize, c.settings.Unique, 1200, seed++));
    std::vector<uint8_t> image(INDEX_PAGE_SIZE);
    ASSERT_TRUE(page.Write(image.data()));

    TPage copy;
    copy.Initialize(12, c.settings);
    // Source and destination are now the same memory, so unpacking must not overwrite entries it
    // has yet to read.
    std::memcpy(copy.ImageBuffer(), image.data(), INDEX_PAGE_SIZE);
    ASSERT_TRUE(copy.Read(copy.ImageBuffer()));
    ExpectSameEntries(page, copy);
    const uint8_t* own = copy.ImageInPlace();
    if (!c.inPlace) {
      // Compressed leaves are kept unpacked, so their buffer does not hold the disk form and null
      // tells the caller to use Write instead.
      EXPECT_EQ(own, nullptr);
      continue;
    }
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::memcmp(own, image.data(), INDEX_PAGE_SIZE), 0);
    // Removing entries leaves stale bytes behind them in the buffer: they
    // must not reach the disk.
    copy.DeleteKeyEntry(copy.NumberOfKeyEntries());
    // Removing the first entry moves the others down, so old bytes remain behind the new end in
    // addition to those of the deleted last entry.
    copy.DeleteKeyEntry(1);
    ASSERT_TRUE(copy.Write(image.data()));
    // The pointer is asked for again after the deletions, so that the image reflects the new entry
    // count.
    own = copy.ImageInPlace();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::memcmp(own, image.data(), INDEX_PAGE_SIZE), 0);
  }

  // A free page goes out without entries, a data page with its bytes.
  TPage free;
  free.Initialize(4, Settings(20, icNone));
  FillPage(free, SampleKeys(20, true, 10, 5));
  free.SetFree(true);
  free.SetRightPageNumber(9);
  std::vector<uint8_t> image(INDEX_PAGE_SIZE);
  ASSERT_TRUE(free.Write(image.data()));
  // The whole page is compared, so the entries still held by the free page must be absent from
  // this image too.
  EXPECT_EQ(std::memcmp(free.ImageInPlace(), image.data(), INDEX_PAGE_SIZE), 0);
  TPage data;
  data.Initialize(5, Settings(68, icFull, true, SYS_TEXT_INDEX_SLOT));
  data.SetPageType(ptData);
  for (size_t i = 0; i < PAGE_DATA_SIZE; ++i) data.DataBytes()[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(data.Write(image.data()));
  EXPECT_EQ(std::memcmp(data.ImageInPlace(), image.data(), INDEX_PAGE_SIZE), 0);
}

// Leaves and interior pages keep their entries in different forms; a page
// with entries that changes between them keeps every key and number.
// A page buffer holds one entry more than fits in each form; a full leaf
// turned interior needs wider entries than that and grows its buffer.
TEST(PageTest, AFullLeafTurnedInteriorKeepsEveryEntry) {
  TPage page;
  page.Initialize(3, Settings(5, icNone));
  const int n = page.GetMaximumKeyEntries() + 1;
  for (int i = 0; i < n; ++i) {
    uint8_t key[5] = {1};
    FlipIntegerBits(i, key + 1);
    page.InsertKeyEntry(i, key, 700 + i);
  }
  const size_t before = page.MemoryBytes();
  EXPECT_LT(before, 4096u + 256u) << "a page of fixed-size entries takes about its disk size";
  page.SetPageType(ptInterior);
  EXPECT_GT(page.MemoryBytes(), before);
  ASSERT_EQ(page.NumberOfKeyEntries(), n);
  for (int e = 1; e <= n; ++e) {
    uint8_t key[5] = {1};
    FlipIntegerBits(e - 1, key + 1);
    ASSERT_EQ(std::memcmp(page.GetKeyEntryPtr(e), key, 5), 0) << e;
    ASSERT_EQ(page.GetRecordNumber(e), 699 + e);
    ASSERT_EQ(page.GetLowerKeyEntryCount(e), 1);
  }
}

// Leaves and interior pages keep their entries in different forms; a page
// with entries that changes between them keeps every key and number.
TEST(PageTest, AChangeOfTypeKeepsTheEntries) {
  TPage page;
  // Initialize alone gives a leaf, which is the starting form for the changes below.
  page.Initialize(3, Settings(9, icNone));
  const std::vector<std::string> keys = SampleKeys(9, true, 40, 77);
  for (const std::string& key : keys) {
    page.InsertKeyEntry(page.NumberOfKeyEntries(), reinterpret_cast<const uint8_t*>(key.data()),
                        500 + page.NumberOfKeyEntries());
  }
  page.SetPageType(ptInterior);
  ASSERT_EQ(page.NumberOfKeyEntries(), static_cast<int>(keys.size()));
  for (int e = 1; e <= page.NumberOfKeyEntries(); ++e) {
    ASSERT_EQ(std::memcmp(page.GetKeyEntryPtr(e), keys[static_cast<size_t>(e - 1)].data(), 9), 0);
    // Records were numbered from 500 for entry 1, hence 499 + e.
    ASSERT_EQ(page.GetRecordNumber(e), 499 + e);
    ASSERT_EQ(page.GetLowerKeyEntryCount(e), 1) << "a leaf entry counts one key";
  }
  // One entry goes from 1 to 30 and the rest stay at 1, so the total is the number of keys plus
  // 29.
  page.SetLowerKeyEntryCount(2, 30);
  EXPECT_EQ(page.GetTotalLowerKeyEntryCount(), static_cast<int64_t>(keys.size()) + 29);
  // The way back to a leaf form must keep keys and record numbers as well; the lower counts are
  // not compared here.
  page.SetPageType(ptRootLeaf);
  for (int e = 1; e <= page.NumberOfKeyEntries(); ++e) {
    ASSERT_EQ(std::memcmp(page.GetKeyEntryPtr(e), keys[static_cast<size_t>(e - 1)].data(), 9), 0);
    ASSERT_EQ(page.GetRecordNumber(e), 499 + e);
  }
}

}  // namespace
}  // namespace tessel
