// The B-tree of the index file: inserts, deletes, splits, merges, logical
// positions and the index definitions, checked against std::multimap and
// the tree checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "engine/support/key_encoding.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Drives the index file directly, without going through table records except where keys are built
// from them. Tests make a table, add an index, put in keys made by Key, and then look at the tree
// from three sides: CheckIndexFile or CheckIndexTree for its structure, WalkTree for order and
// logical positions, and single pages for splits and links. A page obtained with GetPage or
// GetRootPage stays in use until PutPage, so what is needed from it is read before that call. The
// small cache limits in the randomised tests make this matter. Hex serves readable failure
// messages for binary keys.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    // The cast comes before the shift because char may be signed: byte 0xFE would otherwise become
    // a negative index.
    text += digits[static_cast<uint8_t>(c) >> 4];
    text += digits[static_cast<uint8_t>(c) & 15];
  }
  return text;
}

std::string Problems(const TIndexCheckResult& result) {
  std::string text;
  // Ten problems are enough to see what broke; a damaged tree can report one for a great many
  // keys.
  for (size_t i = 0; i < result.Problems.size() && i < 10; ++i) text += result.Problems[i] + "\n";
  return text;
}

// The keys of a tree in order, walked with StepKey; each with its record
// number, and the logical positions checked on the way.
std::vector<std::pair<std::string, int32_t>> WalkTree(TIndexFile& file, int slot, bool forward) {
  std::vector<std::pair<std::string, int32_t>> keys;
  TIndexPosition position;
  bool any = false;
  EXPECT_TRUE(forward ? file.GotoFirstKey(nullptr, slot, position, any)
                      : file.GotoLastKey(nullptr, slot, position, any));
  int32_t total = 0;
  EXPECT_TRUE(file.GetKeyCount(nullptr, slot, total));
  std::string key(file.GetKeySize(slot), '\0');
  // An empty tree leaves any false, so no position is read. Otherwise StepKey ends the loop by
  // clearing moved when there is no further key.
  for (bool moved = any; moved;) {
    int32_t record = 0;
    EXPECT_TRUE(file.ReadPositionKey(nullptr, position, reinterpret_cast<uint8_t*>(key.data()),
                                     record));
    // Logical positions count from 1. Forward, the third key must say 3; backward in a tree of
    // five keys the first must say 5, the next 4.
    const int32_t expected = forward ? static_cast<int32_t>(keys.size()) + 1
                                     : total - static_cast<int32_t>(keys.size());
    if (position.LogicalPosition != expected) {
      ADD_FAILURE() << "logical position " << position.LogicalPosition << ", expected "
                    << expected;
      // One wrong count would usually make the following ones wrong too, so the walk stops at the
      // first.
      break;
    }
    keys.emplace_back(key, record);
    EXPECT_TRUE(file.StepKey(nullptr, position, forward, moved));
  }
  // A backward walk is returned in forward order, so the two directions can be compared as they
  // are.
  if (!forward) std::reverse(keys.begin(), keys.end());
  return keys;
}

// Shared ground for the tree tests: a table whose Name field gives keys of a chosen width, and
// keys put together by hand, so that a test decides their bytes and order without writing records.
class BTreeTest : public TTableTest {
 protected:
  // A table whose field 2 is a string of `size` characters: its key is the
  // has-value byte and size + 1 bytes.
  TDataTable& MakeTable(const std::string& name, uint8_t size = 40) {
    return Create(name, Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                    Field(2, "Name", dtString, size), Field(3, "Value", dtInteger),
                                    Field(4, "Memo", dtBlob)}));
  }
  // A key of `size` bytes: has-value 1, then `text`, then zeros; for a
  // non-unique index the last 4 bytes are the record identifier `id`.
  static std::string Key(size_t size, const std::string& text, bool unique = true,
                         int32_t id = 0) {
    std::string key(size, '\0');
    key[0] = 1;
    // Text that is too long is cut, and the has-value byte is left alone. The record identifier is
    // written afterwards because it must win over text that reaches into the last 4 bytes.
    std::memcpy(key.data() + 1, text.data(), std::min(text.size(), size - 1));
    // The identifier is stored highest byte first with its sign bit turned, so comparing bytes
    // gives number order: 7 becomes 80 00 00 07.
    if (!unique) FlipIntegerBits(id, reinterpret_cast<uint8_t*>(key.data()) + size - 4);
    return key;
  }
  // The pointer leads into the string itself and is good only while that string lives and is not
  // changed.
  static const uint8_t* Bytes(const std::string& key) {
    return reinterpret_cast<const uint8_t*>(key.data());
  }
};

// --- Against std::multimap ---------------------------------------------------------

struct TDifferentialCase {
  // Used directly as an index into the four names of CaseName, so a further compression needs a
  // name there as well.
  uint8_t compression;
  bool unique;
  bool descending;
};

// Test names may hold only letters, digits and underscores and must differ within the suite, hence
// the joined words, such as FullNonUniqueDescending.
std::string CaseName(const ::testing::TestParamInfo<TDifferentialCase>& info) {
  static const char* names[] = {"None", "DuplicateByte", "TrailingByte", "Full"};
  return std::string(names[info.param.compression]) + (info.param.unique ? "Unique" : "NonUnique") +
         (info.param.descending ? "Descending" : "Ascending");
}

class BTreeDifferentialTest : public BTreeTest,
                              public ::testing::WithParamInterface<TDifferentialCase> {};

TEST_P(BTreeDifferentialTest, MixedInsertsAndDeletesMatchAMultimap) {
  const TDifferentialCase c = GetParam();
  // Each combination gets its own seed, so a failure can be repeated from the trace alone.
  // Compression 1, unique and ascending gives 7001 + 4 + 2 = 7007.
  const uint32_t seed = 7001u + c.compression * 4u + (c.unique ? 2u : 0u) + (c.descending ? 1u : 0u);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Small enough for pages to be evicted, written and read back all along.
  session_->MaxTableIndexBufferSize = 48 * INDEX_BUFFER_BYTES_PER_PAGE;
  TDataTable& table = MakeTable("T");
  TIndexFile& file = table.IndexFile();
  file.SizePageCache();
  const int slot =
      file.AddSecondaryIndex(IndexDef("ByName", {2}, c.unique, c.compression, c.descending));
  const size_t keySize = file.GetKeySize(slot);
  // One has-value byte and 41 for a string of 40 make 42; a non-unique index adds the 4 bytes of
  // the record identifier.
  ASSERT_EQ(keySize, c.unique ? 42u : 46u);

  const bool descending = c.descending;
  // Key builds the same plain bytes for both directions, so for a descending index the model has
  // to turn the comparison round just as the tree does.
  auto less = [descending](const std::string& l, const std::string& r) {
    return descending ? r < l : l < r;  // std::string compares as unsigned bytes
  };
  std::multimap<std::string, int32_t, decltype(less)> model(less);
  // The keys now in the model, in no order. It allows a random one to be picked for deletion
  // without walking the multimap.
  std::vector<std::string> present;
  // Keys share a few prefixes and end in runs of zeros, so every
  // compression has something to take away.
  const std::string prefixes[] = {"Alpha.Street.", "Alpha.Road.", "Beta", "", "Alpha.Street.9",
                                  std::string(30, 'x')};
  // The longest text is 30 + 8 = 38 characters, which stays clear of the identifier at the end of
  // a non-unique key. Short texts, such as an empty prefix with no letters, come up again and
  // cause the violations a unique index must report.
  auto newKey = [&](int32_t id) {
    std::string text = prefixes[random() % 6];
    const size_t body = random() % 9;
    for (size_t i = 0; i < body; ++i) text += static_cast<char>('a' + random() % 8);
    return Key(keySize, text, c.unique, id);
  };

  constexpr int kInserts = 200000;
  constexpr int kCheckEvery = 40000;
  int inserted = 0;
  int violations = 0;
  // The loop ends by inserts that succeeded, while op counts each turn and also serves as record
  // identifier, so no identifier is used twice.
  for (int op = 1; inserted < kInserts; ++op) {
    // Two turns in three try an insert, so the tree grows while it is also being deleted from: a
    // non-unique index ends with about 100000 keys, a unique one with fewer.
    if (present.empty() || random() % 3 != 0) {
      const int32_t id = op;
      const std::string key = newKey(id);
      // With an identifier in each key, a repeat is possible only in a unique index.
      // CheckForKeyViolation is asked instead of InsertKey, and the tree must stay as it was.
      if (model.find(key) != model.end()) {
        ASSERT_TRUE(c.unique);
        ASSERT_EQ(ErrorOf([&] { file.CheckForKeyViolation(slot, Bytes(key)); }), TESSEL_KEYVIOL);
        ++violations;
        continue;
      }
      file.InsertKey(slot, Bytes(key), id);
      ++inserted;
      model.emplace(key, id);
      present.push_back(key);
    } else {
      const size_t at = random() % present.size();
      // A copy, because the next line overwrites this place with the last key. Moving the last key
      // in and dropping the end keeps removal cheap, also when the chosen key is the last one.
      const std::string key = present[at];
      present[at] = present.back();
      present.pop_back();
      file.DeleteKey(slot, Bytes(key));
      // Erasing through the iterator removes exactly one entry, where erasing by key would take
      // all equal ones.
      model.erase(model.find(key));
    }
    if (op % kCheckEvery == 0) {
      const TIndexCheckResult check = CheckIndexFile(file);
      ASSERT_TRUE(check.Ok()) << "after " << op << " operations:\n" << Problems(check);
      ASSERT_EQ(check.Keys, static_cast<int64_t>(model.size()));
    }
  }
  if (c.unique) {
    EXPECT_GT(violations, 0) << "the keys repeat now and then";
  }

  // A failed ASSERT leaves only this lambda, not the test. Sizes are compared before the contents,
  // since the loop over the model indexes forward with i and relies on equal length.
  auto compareAll = [&](const char* when) {
    SCOPED_TRACE(when);
    const TIndexCheckResult check = CheckIndexFile(file);
    ASSERT_TRUE(check.Ok()) << Problems(check);
    int32_t count = 0;
    ASSERT_TRUE(file.GetKeyCount(nullptr, slot, count));
    ASSERT_EQ(count, static_cast<int32_t>(model.size()));
    const auto forward = WalkTree(file, slot, true);
    ASSERT_EQ(forward.size(), model.size());
    size_t i = 0;
    for (const auto& [key, id] : model) {
      ASSERT_EQ(Hex(forward[i].first), Hex(key)) << "key " << i + 1;
      ASSERT_EQ(forward[i].second, id) << "key " << i + 1;
      ++i;
    }
    ASSERT_EQ(WalkTree(file, slot, false), forward);
    // Logical record numbers and positions agree both ways.
    for (size_t n = 1; n <= forward.size(); n += 97) {
      TIndexPosition position;
      bool found = false;
      ASSERT_TRUE(file.GotoLogicalKey(nullptr, slot, static_cast<int32_t>(n), position, found));
      ASSERT_TRUE(found) << n;
      std::string key(keySize, '\0');
      int32_t record = 0;
      ASSERT_TRUE(file.ReadPositionKey(nullptr, position, reinterpret_cast<uint8_t*>(key.data()),
                                       record));
      ASSERT_EQ(key, forward[n - 1].first) << n;
      // Starts as something other than frFound, so a search that leaves it unset cannot pass.
      TFindResult result = frEmpty;
      ASSERT_TRUE(file.FindKey(nullptr, slot, Bytes(key), keySize, position, result));
      ASSERT_EQ(result, frFound);
      ASSERT_EQ(position.LogicalPosition, static_cast<int32_t>(n));
    }
  };
  compareAll("in memory");
  // Changed pages are written out first and the cached ones dropped after, so the second
  // comparison has to read the tree from the file.
  table.FlushBuffers(false, false, false, false, false);
  table.FreeBuffers(false, true);
  compareAll("read back from the file");
  Close(&table);
}

// Sorted runs (as a batch of full-text entries arrives) put in with
// InsertSortedKeys leave page for page the tree one InsertKey per key in
// the same order leaves: runs of random keys with repeats, into a tree
// that already holds keys, at a cache small enough to evict all along.
TEST_P(BTreeDifferentialTest, SortedRunsGiveTheTreeOfSingleInserts) {
  const TDifferentialCase c = GetParam();
  std::mt19937 random(9100u + c.compression);
  session_->MaxTableIndexBufferSize = 16 * INDEX_BUFFER_BYTES_PER_PAGE;
  // Wide keys (102 bytes, 38 to a leaf) for a tree of three levels.
  TDataTable& one = MakeTable("One", 100);
  TDataTable& runs = MakeTable("Runs", 100);
  const TIndexDefinition def = IndexDef("ByName", {2}, c.unique, c.compression, c.descending);
  const int slot = one.IndexFile().AddSecondaryIndex(def);
  // Both files must give the same slot, as one slot number is used for the two trees from here on.
  ASSERT_EQ(runs.IndexFile().AddSecondaryIndex(def), slot);
  one.IndexFile().SizePageCache();
  runs.IndexFile().SizePageCache();
  const size_t k = one.IndexFile().GetKeySize(slot);
  const TKeyCompareInfo& info = one.IndexFile().GetKeyCompareInfo(slot);
  int32_t id = 0;
  std::set<std::string> used;
  for (int run = 0; run < 20; ++run) {
    std::vector<std::pair<std::string, int32_t>> keys;
    // The first run has a single key and meets an empty tree; later runs have 1 to 900 keys and
    // meet a tree already filled.
    const int length = run == 0 ? 1 : static_cast<int>(random() % 900) + 1;
    while (static_cast<int>(keys.size()) < length) {
      std::string text = std::string(random() % 3, 'a') + std::to_string(random() % 3000);
      // Letters that no compression leaves out keep the leaves narrow.
      for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + random() % 26);
      // The number rises for repeated texts too. In a unique index a repeat is left out through
      // used, which spans all runs; in a non-unique one the new identifier makes the key
      // different.
      std::string key = Key(k, text, c.unique, ++id);
      if (!used.insert(key).second) continue;
      keys.emplace_back(std::move(key), id);
    }
    // Sorted with the index's own comparison, since InsertSortedKeys expects tree order; plain
    // string order would be backwards for a descending index.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return CompareKeys(info, Bytes(a.first), Bytes(b.first), k) < 0;
    });
    std::vector<const uint8_t*> bytes;
    std::vector<int32_t> numbers;
    for (const auto& [key, number] : keys) {
      // Single inserts follow the same sorted order, because the order of arrival decides where
      // pages split. The pointers gathered for the batch lead into keys, which no longer grows at
      // this point.
      one.IndexFile().InsertKey(slot, Bytes(key), number);
      bytes.push_back(Bytes(key));
      numbers.push_back(number);
    }
    runs.IndexFile().InsertSortedKeys(slot, bytes.data(), numbers.data(), bytes.size());
  }
  const TIndexCheckResult check = CheckIndexTree(runs.IndexFile(), slot);
  EXPECT_TRUE(check.Ok()) << Problems(check);
  // Three levels make sure that interior pages have been split too, not just leaves.
  EXPECT_GE(check.Depth, 3);
  // The page numbers must agree as well as the contents, so equal counts are required before pages
  // are compared one by one.
  ASSERT_EQ(runs.IndexFile().GetPhysicalPagesUsed(), one.IndexFile().GetPhysicalPagesUsed());
  std::vector<uint8_t> a(INDEX_PAGE_SIZE);
  std::vector<uint8_t> b(INDEX_PAGE_SIZE);
  for (int32_t n = 1; n <= one.IndexFile().GetPhysicalPagesUsed(); ++n) {
    TPage* page = nullptr;
    ASSERT_TRUE(one.IndexFile().GetPage(nullptr, slot, n, false, page));
    ASSERT_TRUE(page->Write(a.data()));
    // Given back as soon as its image is copied, so a cache of 16 pages never has to hold more
    // than one for this loop.
    one.IndexFile().PutPage(page);
    ASSERT_TRUE(runs.IndexFile().GetPage(nullptr, slot, n, false, page));
    ASSERT_TRUE(page->Write(b.data()));
    runs.IndexFile().PutPage(page);
    ASSERT_EQ(a, b) << "page " << n;
  }
  Close(&one);
  Close(&runs);
}

// A tree laid down entry by entry from sorted keys holds them in order,
// with the right key counts (the walk checks every logical position), and
// passes the checker: counts that leave the last page of a level with one
// entry (which then takes entries from its left neighbour) among them.
TEST_P(BTreeDifferentialTest, TreeBuilderLaysDownItsKeys) {
  const TDifferentialCase c = GetParam();
  session_->MaxTableIndexBufferSize = 16 * INDEX_BUFFER_BYTES_PER_PAGE;
  // With 102-byte keys, 38 fills one leaf and 39 leaves a single key over. 37 * 38 + 1 = 1407
  // fills the 37 leaves one interior page can point to and adds one key, so a leaf and an interior
  // page each start with one entry.
  for (const int count : {0, 1, 38, 39, 37 * 38 + 1, 3000}) {
    SCOPED_TRACE(count);
    TDataTable& table = MakeTable("T" + std::to_string(count), 100);
    TIndexFile& file = table.IndexFile();
    const int slot =
        file.AddSecondaryIndex(IndexDef("ByName", {2}, c.unique, c.compression, c.descending));
    file.SizePageCache();
    const size_t k = file.GetKeySize(slot);
    const TKeyCompareInfo& info = file.GetKeyCompareInfo(slot);
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int n = 0; n < count; ++n) {
      // 10007 is prime and n stays far below it, so the numbers are all different, yet not in
      // order: n = 1430 gives 10010 % 10007 = 3, thus 100003. The sort below therefore has work to
      // do.
      std::string text = std::to_string(100000 + n * 7 % 10007);
      for (int i = 0; i < 30; ++i) text += static_cast<char>('a' + (n * 31 + i * 7) % 26);
      keys.emplace_back(Key(k, text, c.unique, n + 1), n + 1);
    }
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      return CompareKeys(info, Bytes(a.first), Bytes(b.first), k) < 0;
    });
    {
      // Add takes the keys in tree order, and Finish must follow the last one before the tree is
      // read. The block also ends the builder before the checks start.
      TIndexFile::TTreeBuilder builder(file, slot);
      for (const auto& [key, number] : keys) builder.Add(Bytes(key), number);
      builder.Finish();
    }
    if (count == 0) {
      // A builder that was given nothing creates no page; root number 0 stands for an empty tree.
      EXPECT_EQ(file.GetRootPageNumber(slot), 0);
    } else {
      const TIndexCheckResult check = CheckIndexTree(file, slot);
      EXPECT_TRUE(check.Ok()) << Problems(check);
      EXPECT_EQ(WalkTree(file, slot, true), keys);
      // A tree that is not empty takes no second build.
      EXPECT_THROW(TIndexFile::TTreeBuilder(file, slot), ETesselEngineError);
    }
    Close(&table);
  }
}

// Four compressions, unique or not, in two directions: 16 cases, each run through all the
// differential tests.
std::vector<TDifferentialCase> AllCases() {
  std::vector<TDifferentialCase> cases;
  for (const uint8_t compression : {icNone, icDuplicateByte, icTrailingByte, icFull}) {
    for (const bool unique : {true, false}) {
      for (const bool descending : {false, true}) cases.push_back({compression, unique, descending});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, BTreeDifferentialTest, ::testing::ValuesIn(AllCases()),
                         CaseName);

// --- Shapes of the tree -----------------------------------------------------------------

// Keys of 102 bytes (a string of 100): 38 per leaf, 37 per interior page.
constexpr uint8_t kWideText = 100;

// Leading zeros make byte order equal to number order: "00000009" comes before "00000010", while
// "9" would come after "10". This holds up to eight digits.
std::string Numbered(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", n);
  return text;
}

TEST_F(BTreeTest, AscendingInsertsSplitFullLeavesIntoHalves) {
  TDataTable& table = MakeTable("T", kWideText);
  TIndexFile& file = table.IndexFile();
  const int slot = file.AddSecondaryIndex(IndexDef("ByName", {2}, true));
  const size_t k = file.GetKeySize(slot);
  ASSERT_EQ(k, 102u);
  TPageSettings settings = file.GetPageSettings(slot);
  TPage probe;
  // This page belongs to no file. It is set up with the slot's settings only to ask how many
  // entries fit.
  probe.Initialize(1, settings);
  const int maximum = probe.GetMaximumKeyEntries();
  ASSERT_EQ(maximum, 38);

  // Exactly as many keys as fit, so the root is still a leaf and the next insert has to split it.
  for (int n = 1; n <= maximum; ++n) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n);
  {
    TPage* root = nullptr;
    ASSERT_TRUE(file.GetRootPage(nullptr, slot, root));
    EXPECT_EQ(root->PageType(), ptRootLeaf);
    EXPECT_EQ(root->NumberOfKeyEntries(), maximum);
    file.PutPage(root);
  }
  // Key 39 splits the leaf: its keys go to two leaves, 20 left and 19 right, and a new interior
  // root gets one entry for each.
  file.InsertKey(slot, Bytes(Key(k, Numbered(maximum + 1))), maximum + 1);
  TPage* root = nullptr;
  ASSERT_TRUE(file.GetRootPage(nullptr, slot, root));
  ASSERT_EQ(root->PageType(), ptRoot);
  ASSERT_EQ(root->NumberOfKeyEntries(), 2);
  // In an interior page the record number of an entry is the number of its child page. Both are
  // copied out here because the root is given back before the children are read.
  const int32_t leftNumber = root->GetRecordNumber(1);
  const int32_t rightNumber = root->GetRecordNumber(2);
  EXPECT_EQ(root->GetLowerKeyEntryCount(1), 20) << "ceil(39 / 2)";
  EXPECT_EQ(root->GetLowerKeyEntryCount(2), 19) << "39 div 2";
  file.PutPage(root);
  TPage* left = nullptr;
  ASSERT_TRUE(file.GetPage(nullptr, slot, leftNumber, false, left));
  EXPECT_EQ(left->PageType(), ptLeaf);
  // Leaves are chained to their neighbours in key order; 0 marks the end of the chain.
  EXPECT_EQ(left->RightPageNumber(), rightNumber);
  EXPECT_EQ(left->LeftPageNumber(), 0);
  file.PutPage(left);

  // Many more ascending keys: three levels, every parent key its child's
  // first key, every count right.
  for (int n = maximum + 2; n <= 3000; ++n) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n);
  const TIndexCheckResult check = CheckIndexTree(file, slot);
  EXPECT_TRUE(check.Ok()) << Problems(check);
  EXPECT_EQ(check.Keys, 3000);
  // Two levels could hold at most 37 * 38 = 1406 keys, so 3000 need a third.
  EXPECT_EQ(check.Depth, 3);
  Close(&table);
}

TEST_F(BTreeTest, ASmallestKeyBecomesTheFirstKeyOnTheWholeLeftmostPath) {
  TDataTable& table = MakeTable("T", kWideText);
  TIndexFile& file = table.IndexFile();
  const int slot = file.AddSecondaryIndex(IndexDef("ByName", {2}, true));
  const size_t k = file.GetKeySize(slot);
  // Keys start at 1000, which leaves room below for one that is smaller than all of them.
  for (int n = 1000; n < 4000; ++n) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n);
  const std::string smallest = Key(k, Numbered(5));
  file.InsertKey(slot, Bytes(smallest), 5);
  int levels = 0;
  // Follows the first entry of each page from the root to the leaf. An interior entry repeats the
  // first key of its child, so the new smallest key must show on all the levels; a parent left
  // with the old key would send searches wrong.
  for (int32_t number = file.GetRootPageNumber(slot); number != 0; ++levels) {
    TPage* page = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, slot, number, false, page));
    EXPECT_EQ(std::memcmp(page->GetKeyEntryPtr(1), smallest.data(), k), 0) << "level " << levels;
    // The child number is read before the page is given back; a leaf yields 0 and ends the loop.
    number = page->IsInterior() ? page->GetRecordNumber(1) : 0;
    file.PutPage(page);
  }
  EXPECT_EQ(levels, 3);
  EXPECT_TRUE(CheckIndexTree(file, slot).Ok());
  Close(&table);
}

TEST_F(BTreeTest, DeletingEveryKeyEmptiesTheTreeAndTheNextInsertReusesTheFreeChain) {
  TDataTable& table = MakeTable("T", kWideText);
  TIndexFile& file = table.IndexFile();
  const int slot = file.AddSecondaryIndex(IndexDef("ByName", {2}, true));
  const size_t k = file.GetKeySize(slot);
  std::vector<int> order(2500);
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  const uint32_t seed = 99;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  for (const int n : order) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n + 1);
  const int32_t pages = file.GetPhysicalPagesUsed();
  // A second shuffle makes the order of deletion independent of the order of insertion, so pages
  // shrink and merge all over the tree.
  std::shuffle(order.begin(), order.end(), random);
  for (const int n : order) file.DeleteKey(slot, Bytes(Key(k, Numbered(n))));

  EXPECT_EQ(file.GetRootPageNumber(slot), 0);
  const TIndexCheckResult check = CheckIndexFile(file);
  EXPECT_TRUE(check.Ok()) << Problems(check);
  EXPECT_EQ(check.FreePages, pages) << "every page is on the index's free chain";
  // The head is noted before the insert, which must take exactly this page as the new root rather
  // than extend the file.
  const int32_t head = file.GetNextFreePageNumber(slot);
  file.InsertKey(slot, Bytes(Key(k, "again")), 1);
  EXPECT_EQ(file.GetRootPageNumber(slot), head);
  EXPECT_EQ(file.GetPhysicalPagesUsed(), pages) << "no page was added";
  // Deleting a key the tree does not hold is an error, not a silent no-op: an entry that should be
  // there is missing, so the index counts as damaged.
  EXPECT_EQ(ErrorOf([&] { file.DeleteKey(slot, Bytes(Key(k, "missing"))); }), TESSEL_INDEXCORRUPT);
  Close(&table);
}

TEST_F(BTreeTest, EqualValuesOfANonUniqueIndexFollowTheirRecordIdentifiers) {
  TDataTable& table = MakeTable("T");
  TIndexFile& file = table.IndexFile();
  const int byName = file.AddSecondaryIndex(IndexDef("ByName", {2}, false));
  const int unique = file.AddSecondaryIndex(IndexDef("Unique", {2}, true));
  std::vector<uint8_t> record(table.GetRecordSize(), 0);
  TFieldDefinition name{};
  ASSERT_TRUE(table.GetFieldDefinitionByPos(2, name));
  PutFieldValue(record.data(), name, "same", false, 0, 0);
  std::string key(file.GetKeySize(byName), '\0');
  // Only the identifier changes between the three records. It is part of the key, so the violation
  // check must let the equal names pass and the keys sort as 10, 20, 30 whatever the order of
  // insertion.
  for (const int32_t id : {30, 10, 20}) {
    PutRecordID(record.data(), id);
    file.GetKeyValues(byName, record.data(), reinterpret_cast<uint8_t*>(key.data()));
    file.CheckForKeyViolation(byName, Bytes(key));
    file.InsertKey(byName, Bytes(key), id);
  }
  std::vector<int32_t> records;
  for (const auto& [k, record] : WalkTree(file, byName, true)) records.push_back(record);
  EXPECT_EQ(records, (std::vector<int32_t>{10, 20, 30}));

  std::string uniqueKey(file.GetKeySize(unique), '\0');
  // The unique key carries no identifier, so asking about the same name again must collide,
  // whichever record it comes from.
  file.GetKeyValues(unique, record.data(), reinterpret_cast<uint8_t*>(uniqueKey.data()));
  file.InsertKey(unique, Bytes(uniqueKey), 1);
  // Caught by hand because ErrorOf yields just the code, and the message also needs the names of
  // the index and the table.
  try {
    file.CheckForKeyViolation(unique, Bytes(uniqueKey));
    ADD_FAILURE() << "no key violation";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_KEYVIOL);
    EXPECT_EQ(e.ErrorIndex, "Unique");
    EXPECT_EQ(e.ErrorTable, "T");
  }
  Close(&table);
}

TEST_F(BTreeTest, KeysAreBuiltFromRecordImages) {
  TDataTable& table = Create("T", Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                              Field(2, "Name", dtString, 5),
                                              Field(3, "Value", dtInteger)}));
  TIndexFile& file = table.IndexFile();
  TIndexDefinition d = IndexDef("Both", {3, 2}, false);
  d.FieldDescending[0] = 1;
  d.CaseInsensitive = 1;
  const int slot = file.AddSecondaryIndex(d);
  // The integer takes 1 + 4 bytes, the string of 5 takes 1 + 6, and a non-unique index adds 4 for
  // the identifier: 16 in all.
  ASSERT_EQ(file.GetKeySize(slot), 5u + 7u + 4u);
  std::vector<uint8_t> record(table.GetRecordSize(), 0);
  TFieldDefinition name{};
  TFieldDefinition value{};
  table.GetFieldDefinitionByPos(2, name);
  table.GetFieldDefinitionByPos(3, value);
  PutFieldValue(record.data(), name, "ab", false, 0, 0);
  // Turning the sign bit of -1 gives 7F FF FF FF, and inverting that for the descending field
  // gives 80 00 00 00. The has-value byte 1 becomes FE in the same way.
  const int32_t v = -1;
  PutFieldValue(record.data(), value, &v, false, 0, 0);
  PutRecordID(record.data(), 7);
  std::vector<uint8_t> key(16);
  file.GetKeyValues(slot, record.data(), key.data());
  // Value (descending: inverted, has-value byte too), Name upper-cased,
  // then the record identifier.
  const std::vector<uint8_t> expected = {0xFE, 0x80, 0x00, 0x00, 0x00, 1, 'A', 'B', 0, 0, 0,
                                         0,    0x80, 0x00, 0x00, 0x07};
  EXPECT_EQ(key, expected);
  // The system index of deleted records has no fields of its own choice: one byte tells the status
  // and the identifier 7 follows.
  std::vector<uint8_t> deleted(5);
  PutRecordStatus(record.data(), RECORD_DELETED);
  file.GetKeyValues(SYS_DELETED_INDEX_SLOT, record.data(), deleted.data());
  EXPECT_EQ(deleted, (std::vector<uint8_t>{1, 0x80, 0, 0, 7}));
  Close(&table);
}

TEST_F(BTreeTest, FindKeyPositionsOnNeighboursAndPrefixes) {
  TDataTable& table = MakeTable("T", kWideText);
  TIndexFile& file = table.IndexFile();
  const int slot = file.AddSecondaryIndex(IndexDef("ByName", {2}, true));
  const size_t k = file.GetKeySize(slot);
  // The keys 10, 20 up to 1990 have their own value as record number, so the logical position is
  // the record number divided by 10.
  for (int n = 10; n < 2000; n += 10) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n);
  struct TCase {
    std::string text;
    size_t length;  // 0: the whole key
    // What FindKey gives: frFound for a match, frNext when it stands on the next larger key,
    // frEdge when nothing is larger and it stays on the last key. FindLastKey mirrors this
    // downwards, so 505 leads to 510 in one and 500 in the other.
    TFindResult first;
    int32_t firstRecord;
    TFindResult last;
    int32_t lastRecord;
  } cases[] = {
      {Numbered(500), 0, frFound, 500, frFound, 500},
      {Numbered(505), 0, frNext, 510, frNext, 500},
      {Numbered(5), 0, frNext, 10, frEdge, 10},
      {Numbered(5000), 0, frEdge, 1990, frNext, 1990},
      {"00000", 6, frFound, 10, frFound, 990},  // the prefix "00000" covers 10 .. 990
      {"000015", 7, frFound, 1500, frFound, 1590},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string key = Key(k, c.text);
    // A prefix length includes the has-value byte, so five characters need 6. With 7 bytes,
    // "000015" covers 1500 to 1590, and the two searches give the ends of that range.
    const size_t length = c.length == 0 ? k : c.length;
    TIndexPosition position;
    TFindResult result = frEmpty;
    int32_t record = 0;
    ASSERT_TRUE(file.FindKey(nullptr, slot, Bytes(key), length, position, result));
    EXPECT_EQ(result, c.first);
    // The key pointer may be null when only the record number is wanted.
    ASSERT_TRUE(file.ReadPositionKey(nullptr, position, nullptr, record));
    EXPECT_EQ(record, c.firstRecord);
    EXPECT_EQ(position.LogicalPosition, record / 10);
    ASSERT_TRUE(file.FindLastKey(nullptr, slot, Bytes(key), length, position, result));
    EXPECT_EQ(result, c.last);
    ASSERT_TRUE(file.ReadPositionKey(nullptr, position, nullptr, record));
    EXPECT_EQ(record, c.lastRecord);
    EXPECT_EQ(position.LogicalPosition, record / 10);
  }
  TIndexPosition position;
  TFindResult result = frEmpty;
  int count = 0;
  ASSERT_TRUE(file.FindKey(nullptr, slot, Bytes(Key(k, Numbered(10))), k, position, result));
  // Looks ahead for up to 16 keys whose record numbers follow on from each other. The starting key
  // counts itself, and 20 does not follow 10.
  ASSERT_TRUE(file.CountSequentialRecords(nullptr, position, true, 16, count));
  EXPECT_EQ(count, 1) << "record numbers 10, 20, ... are not consecutive";
  Close(&table);
}

// --- Definitions ------------------------------------------------------------------------

TEST_F(BTreeTest, KeysOf522BytesAreTheLargest) {
  // A string field takes its size plus 2 in the key: 252 + 252 + 18 = 522 with field C, and 523
  // with field D, one byte over the limit.
  TDataTable& table = Create("T", Definition({Field(1, "A", dtString, 250), Field(2, "B", dtString, 250),
                                              Field(3, "C", dtString, 16), Field(4, "D", dtString, 17)}));
  TIndexFile& file = table.IndexFile();
  EXPECT_EQ(ErrorOf([&] { file.AddSecondaryIndex(IndexDef("Big", {1, 2, 4}, true)); }),
            TESSEL_INVALIDKEY);
  EXPECT_EQ(ErrorOf([&] { file.AddPrimaryIndex(IndexDef("", {1, 2, 4}, true)); }),
            TESSEL_INVALIDKEY);
  // The 4 bytes of the identifier are not counted against the limit, so a non-unique index may
  // reach 526.
  const int slot = file.AddSecondaryIndex(IndexDef("Big", {1, 2, 3}, false, icFull));
  ASSERT_EQ(file.GetKeySize(slot), 526u) << "522 bytes of fields and the identifier";
  for (int n = 0; n < 300; ++n) {
    // 7919 and 300 have no common factor, so the products modulo 300 visit all 300 numbers once,
    // in mixed order: 0, 119, 238, 57.
    file.InsertKey(slot, Bytes(Key(526, Numbered(n * 7919 % 300), false, n + 1)), n + 1);
  }
  for (int n = 0; n < 300; n += 2) {
    // Rebuilt by the same formula with the same identifier, as the whole key must match for a
    // deletion. The even n remove half of the 300.
    file.DeleteKey(slot, Bytes(Key(526, Numbered(n * 7919 % 300), false, n + 1)));
  }
  const TIndexCheckResult check = CheckIndexFile(file);
  EXPECT_TRUE(check.Ok()) << Problems(check);
  EXPECT_EQ(check.Keys, 150);
  Close(&table);
}

TEST_F(BTreeTest, DefinitionsAreCheckedBeforeTheHeaderChanges) {
  TDataTable& table = MakeTable("T");
  TIndexFile& file = table.IndexFile();
  // Takes up all the slots, with alternating unique and non-unique indexes, so that the next one
  // is refused for the number alone.
  for (int n = 1; n <= MAX_SECONDARY_INDEXES; ++n) {
    file.AddSecondaryIndex(IndexDef("Index" + std::to_string(n), {2}, n % 2 == 0));
  }
  EXPECT_EQ(ErrorOf([&] { file.AddSecondaryIndex(IndexDef("Extra", {2}, true)); }),
            TESSEL_INDEXLIMIT)
      << "a 31st index";
  EXPECT_EQ(file.GetIndexCount(), MAX_SECONDARY_INDEXES);
  // Names are found without regard to case, and the answer is the slot.
  EXPECT_EQ(file.IndexExists("index17"), 17);
  // From the top down: deleting a slot moves the later ones forward, so counting up would soon
  // name the wrong slots.
  for (int n = MAX_SECONDARY_INDEXES; n >= 1; --n) file.DeleteIndex(n);

  struct TCase {
    const char* what;
    TIndexDefinition definition;
    uint16_t error;
  };
  TIndexDefinition tooMany = IndexDef("Many", {2}, true);
  // Only the count is raised, the list still has one field; the limit has to be checked before the
  // fields are read.
  tooMany.KeyFieldCount = 17;
  const TCase cases[] = {
      {"an empty name", IndexDef("  ", {2}, true), TESSEL_INDEXNAMEREQUIRED},
      {"a name starting with a digit", IndexDef("1st", {2}, true), TESSEL_INVALIDINDEXNAME},
      {"more than 16 fields", tooMany, TESSEL_INDEXLIMIT},
      {"a blob field", IndexDef("Memo", {4}, true), TESSEL_SEARCHCOLREQD},
      {"a missing field", IndexDef("Gone", {9}, true), TESSEL_SEARCHCOLREQD},
      {"no fields", IndexDef("Empty", {}, true), TESSEL_INVALIDKEY},
  };
  file.AddSecondaryIndex(IndexDef("Taken", {2}, true));
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf([&] { file.AddSecondaryIndex(c.definition); }), c.error) << c.what;
  }
  // Blanks around the name and its case make no difference, so this is the existing index again.
  EXPECT_EQ(ErrorOf([&] { file.AddSecondaryIndex(IndexDef(" taken ", {3}, true)); }),
            TESSEL_INDEXEXISTS);
  EXPECT_EQ(file.GetIndexCount(), 1) << "failed definitions leave the header as it was";

  EXPECT_FALSE(table.HasPrimaryIndex());
  // A primary index is unique and found under the empty name, whatever the definition says about
  // either. A second one is refused while the first exists.
  file.AddPrimaryIndex(IndexDef("ignored", {1}, false));
  EXPECT_TRUE(table.HasPrimaryIndex());
  EXPECT_TRUE(file.GetKeyUnique(PRIMARY_INDEX_SLOT));
  EXPECT_EQ(file.IndexExists(""), PRIMARY_INDEX_SLOT);
  EXPECT_EQ(ErrorOf([&] { file.AddPrimaryIndex(IndexDef("", {3}, true)); }),
            TESSEL_PRIMARYKEYREDEFINE);
  file.DeleteIndex(PRIMARY_INDEX_SLOT);
  EXPECT_FALSE(table.HasPrimaryIndex());
  Close(&table);
}

TEST_F(BTreeTest, DeletedIndexesLoseNoPages) {
  TDataTable& table = MakeTable("T");
  TIndexFile& file = table.IndexFile();
  const int first = file.AddSecondaryIndex(IndexDef("First", {2}, false));
  const int second = file.AddSecondaryIndex(IndexDef("Second", {3}, true));
  const size_t k = file.GetKeySize(first);
  for (int n = 0; n < 3000; ++n) {
    file.InsertKey(first, Bytes(Key(k, Numbered(n), false, n + 1)), n + 1);
    std::string value(file.GetKeySize(second), '\0');
    // A key of the integer field made by hand: the has-value byte, then n with its sign bit
    // turned, so that the bytes sort like the numbers.
    value[0] = 1;
    FlipIntegerBits(n, reinterpret_cast<uint8_t*>(value.data()) + 1);
    file.InsertKey(second, Bytes(value), n + 1);
  }
  // The pages are freed while the slot still names the first index; after DeleteIndex, slot 1 is
  // the second one, whose pages must stay.
  file.FreeIndexPages(first);
  file.DeleteIndex(first);
  ASSERT_EQ(file.GetIndexCount(), 1);
  EXPECT_EQ(file.GetIndexDefinition(1).IndexName.Str(), "Second");
  table.FlushBuffers(false, false, false, false, false);
  const TIndexCheckResult check = CheckIndexFile(file);
  EXPECT_TRUE(check.Ok()) << Problems(check);
  EXPECT_EQ(check.Keys, 3000) << "the second index moved to slot 1 with its pages";
  // The freed pages have passed to the chain of the system index, where they remain accounted for
  // once their own index is gone.
  EXPECT_GT(file.GetNextFreePageNumber(SYS_DELETED_INDEX_SLOT), 0);
  Close(&table);
}

TEST_F(BTreeTest, TemporaryIndexesKeepTheirPagesOutOfTheFile) {
  session_->SetPrivateDirectory(dir_.Path());
  TDataTable& table = MakeTable("T");
  TIndexFile& file = table.IndexFile();
  TIndexDefinition d = IndexDef("Scratch", {2}, true);
  d.Temporary = 1;
  const int slot = file.AddSecondaryIndex(d);
  const size_t k = file.GetKeySize(slot);
  for (int n = 0; n < 500; ++n) file.InsertKey(slot, Bytes(Key(k, Numbered(n))), n + 1);
  // Flushed before the file is measured, so that pages meant for it would show up there. The file
  // must still be just its header.
  table.FlushBuffers(false, false, true, false, false);
  EXPECT_EQ(file.GetPhysicalPagesUsed(), 0) << "no page of the index file was used";
  EXPECT_EQ(ReadFileBytes(dir_.File("T.IDX")).size(), INDEX_HEADER_SIZE);
  EXPECT_EQ(ReadFileBytes(dir_.File("T.IDX"))[13], 0) << "the header holds no temporary index";
  EXPECT_TRUE(CheckIndexFile(file).Ok());
  // The tree itself is whole and can be walked; only its storage is elsewhere.
  EXPECT_EQ(WalkTree(file, slot, true).size(), 500u);
  file.DeleteTemporaryIndexes();
  EXPECT_EQ(file.GetIndexCount(), 0);
  Close(&table);
}

}  // namespace
}  // namespace tessel::testing
