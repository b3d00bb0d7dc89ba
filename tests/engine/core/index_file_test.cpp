// The index file on disk: its header, persistence, scrambling, change
// detection between table objects, the table image, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Most tests build an index of known keys straight in a TIndexFile, close the table, and then
// compare or overwrite bytes of the file at fixed offsets before opening it again. Key gives keys
// whose byte order equals their numeric order, Build writes them, and Walk steps through the tree
// and returns the error code it ended with. The patch helpers work on the closed file, since a
// table object may hold pages in its cache. CheckIndexFile then judges the structure as a whole,
// including the free chains.
constexpr size_t kKey = 42;  // has-value byte and a string of 40
// Index definitions follow one another from offset 14 at 120 bytes each, so slot 1 begins at 134.
// Within a definition, the tests read the key size at 31, the root page at 86 and the head of the
// free chain at 90.
constexpr size_t kSlot1 = 14 + 120;

std::string Key(int n) {
  std::string key(kKey, '\0');
  key[0] = 1;
  // Zero padding to eight digits makes byte order follow numeric order. Key(7) is the byte 1, then
  // "K00000007", then zeros up to 42 bytes; the string's own bytes 10 and above stay zero.
  std::snprintf(key.data() + 1, 12, "K%08d", n);
  return key;
}
// The pointer is valid only as long as the string. Passing Bytes(Key(n)) directly as an argument
// works because the temporary lives until the end of the full expression.
const uint8_t* Bytes(const std::string& key) { return reinterpret_cast<const uint8_t*>(key.data()); }

class IndexFileTest : public TTableTest {
 protected:
  TTableDefinition TableDefinition(bool encrypted = false) {
    TTableDefinition definition = Definition(
        {Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 40)});
    definition.Encrypted = encrypted;
    if (encrypted) definition.Password = "secret";
    return definition;
  }
  // Table T with index slot 1 over Name holding keys 1 .. count (in
  // ascending order: half-full leaves under one root), flushed and closed.
  void Build(int count, bool encrypted = false) {
    TDataTable& table = Create("T", TableDefinition(encrypted));
    TIndexDefinition d{};
    d.IndexName = "ByName";
    d.Unique = 1;
    d.KeyFields[0] = 2;
    d.KeyFieldCount = 1;
    // A failed ASSERT returns from Build only, so the calling test goes on after it.
    ASSERT_EQ(table.IndexFile().AddSecondaryIndex(d), 1);
    // Keys go straight into the index and no records are appended. The number n merely serves as
    // the record number, so tests built on this stay at index level.
    for (int n = 1; n <= count; ++n) table.IndexFile().InsertKey(1, Bytes(Key(n)), n);
    Close(&table);
  }
  std::string IndexPath() const { return dir_.File("T.IDX"); }
  std::string FileBytes() const { return ReadFileBytes(IndexPath()); }
  // The whole file is read, changed and written back, so successive patches add up. The bounds
  // check keeps a patch from running past the end of the file.
  void Patch(size_t at, const void* bytes, size_t length) {
    std::string file = FileBytes();
    ASSERT_LE(at + length, file.size());
    std::memcpy(file.data() + at, bytes, length);
    WriteFileBytes(IndexPath(), file);
  }
  void Patch32(size_t at, int32_t value) {
    uint8_t bytes[4];
    StoreLe32(bytes, static_cast<uint32_t>(value));
    Patch(at, bytes, 4);
  }
  int32_t Read32(size_t at) const { return static_cast<int32_t>(LoadLe32(FileBytes().data() + at)); }
  // Offset of entry e (1-based) of interior page p: key, child, count.
  static size_t Interior(int32_t page, int entry) {
    // An interior entry is the key followed by a 4-byte child page and a 4-byte count, 50 bytes in
    // all. Entry 2 thus starts 50 bytes after entry 1, with its child number at + 42 and its count
    // at + 46.
    return static_cast<size_t>(page) * INDEX_PAGE_SIZE + PAGE_HEADER_SIZE +
           static_cast<size_t>(entry - 1) * (kKey + 8);
  }
  // Walks slot 1 from its first key with StepKey; the error it ends with
  // (0 for none) and the keys seen.
  uint16_t Walk(TDataTable& table, int& keys) {
    keys = 0;
    return ErrorOf([&] {
      TIndexPosition position;
      bool moved = false;
      // With no first key the walk ends here, leaving keys at 0 and no error.
      if (!table.IndexFile().GotoFirstKey(nullptr, 1, position, moved)) return;
      // The cap ends the walk even if damaged sibling links form a ring that StepKey does not
      // report.
      while (moved && keys < 1000000) {
        ++keys;
        if (!table.IndexFile().StepKey(nullptr, position, true, moved)) return;
      }
    });
  }
};

TEST_F(IndexFileTest, ANewFileHoldsTheInitialHeader) {
  Close(&Create("T", TableDefinition()));
  const std::string file = FileBytes();
  ASSERT_EQ(file.size(), INDEX_HEADER_SIZE);
  EXPECT_GE(LoadLe32(file.data()), 1u) << "written";
  EXPECT_EQ(file[8], 5);
  // The next page number starts at 1 because the header takes the place of page 0.
  EXPECT_EQ(LoadLe32(file.data() + 9), 1u);
  EXPECT_EQ(file[13], 0);
  // Slots 31 and 32, the last two of the table of definitions, belong to the internal indexes.
  const size_t deleted = 14 + 31 * 120;
  const size_t text = 14 + 32 * 120;
  // Names are stored with a leading length byte: 0x0B is 11, the length of "Sys Deleted", which
  // makes 12 bytes to compare.
  EXPECT_EQ(file.substr(deleted, 12), std::string("\x0B") + "Sys Deleted");
  EXPECT_EQ(LoadLe16(file.data() + deleted + 31), 5);
  EXPECT_EQ(file.substr(text, 9), std::string("\x08") + "Sys Text");
  EXPECT_EQ(LoadLe16(file.data() + text + 31), 68);
  EXPECT_EQ(file[text + 36], icFull);
  EXPECT_EQ(file[3978], 1) << "no primary index";
}

// Id (auto-increment), Name, City, Memo; a primary index on Id and the
// secondary indexes ByName (case-insensitive) and ByCity (City, then Name
// descending; unique, compressed).
TTableDefinition IndexedTable() {
  TTableDefinition d = Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                   Field(2, "Name", dtString, 40), Field(3, "City", dtString, 20),
                                   Field(4, "Memo", dtBlob, 0, stMemo)});
  d.PrimaryIndex.Fields = {1};
  TIndexDescription byName;
  byName.Name = "ByName";
  byName.Fields = {2};
  byName.CaseInsensitive = true;
  TIndexDescription byCity;
  // The surrounding spaces should be gone once the table has been created.
  byCity.Name = " ByCity ";
  byCity.Fields = {3, 2};
  // Directions pair with Fields by position: City ascending, Name descending.
  byCity.FieldDescending = {false, true};
  byCity.Unique = true;
  byCity.Compression = icFull;
  d.SecondaryIndexes = {byName, byCity};
  return d;
}

TEST_F(IndexFileTest, ATableIsCreatedWithItsIndexesInOrder) {
  Close(&Create("T", IndexedTable()));
  TDataTable* table = Open("T");
  const TIndexFile& file = table->IndexFile();
  ASSERT_TRUE(table->HasPrimaryIndex());
  ASSERT_EQ(table->SecondaryIndexCount(), 2);
  const TIndexDefinition primary = file.GetIndexDefinition(0);
  EXPECT_EQ(primary.KeyFieldCount, 1);
  // Packed 16-bit members are compared by value: a reference to one may be
  // misaligned.
  EXPECT_EQ(static_cast<int>(primary.KeyFields[0]), 1);
  // IndexedTable does not set Unique for the primary index, so the creation itself must have set
  // it.
  EXPECT_EQ(primary.Unique, 1);
  // A has-value byte and a 4-byte integer.
  EXPECT_EQ(static_cast<int>(primary.KeySize), 5);
  const TIndexDefinition byName = file.GetIndexDefinition(1);
  EXPECT_EQ(byName.IndexName.Str(), "ByName");
  EXPECT_EQ(byName.CaseInsensitive, 1);
  EXPECT_EQ(byName.Unique, 0);
  EXPECT_EQ(static_cast<int>(byName.KeySize), 42 + 4) << "with the record-identifier suffix";
  const TIndexDefinition byCity = file.GetIndexDefinition(2);
  EXPECT_EQ(byCity.IndexName.Str(), "ByCity") << "trimmed";
  EXPECT_EQ(byCity.KeyFieldCount, 2);
  EXPECT_EQ(static_cast<int>(byCity.KeyFields[0]), 3);
  EXPECT_EQ(static_cast<int>(byCity.KeyFields[1]), 2);
  EXPECT_EQ(byCity.FieldDescending[0], 0);
  EXPECT_EQ(byCity.FieldDescending[1], 1);
  EXPECT_EQ(byCity.Unique, 1);
  EXPECT_EQ(byCity.Compression, icFull);
  // City takes 20 + 2 bytes and Name 40 + 2, 64 in all. Being unique, the index gets no
  // record-identifier suffix, unlike ByName.
  EXPECT_EQ(static_cast<int>(byCity.KeySize), 22 + 42);
  EXPECT_EQ(file.IndexExists("bycity"), 2);
  Close(table);

  // Without primary fields the table has no primary index.
  TTableDefinition none = IndexedTable();
  none.PrimaryIndex.Fields.clear();
  TDataTable& plain = Create("U", none);
  EXPECT_FALSE(plain.HasPrimaryIndex());
  EXPECT_EQ(plain.SecondaryIndexCount(), 2);
  Close(&plain);
}

TEST_F(IndexFileTest, AFailedCreationLeavesNoFilesBehind) {
  auto noFiles = [&](const char* what) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      EXPECT_FALSE(os::OSFileExists(dir_.File(std::string("T") + extension)))
          << what << ": " << extension;
    }
  };
  TTableDefinition bad = IndexedTable();
  // The second index now has the name of the first, which is found out only while the indexes are
  // being added.
  bad.SecondaryIndexes[1].Name = "ByName";
  TDataTable* table = nullptr;
  EXPECT_EQ(ErrorOf([&] { (void)db_->CreateDataTable("T", false, false, bad, table); }),
            TESSEL_INDEXEXISTS);
  noFiles("bad index");

  // A failure after some files exist: the second create is the index
  // file's, the third the blob file's.
  for (uint32_t nth : {2u, 3u}) {
    os::TFaultInjectionOS faults;
    {
      // The inner block takes the fault injection away again before noFiles looks at the
      // directory, so the look is not subject to it.
      os::TScopedOS installed(faults);
      faults.FailCall(os::opFileCreate, nth, ENOSPC);
      EXPECT_NE(ErrorOf([&] { (void)db_->CreateDataTable("T", false, false, IndexedTable(), table); }),
                0)
          << nth;
    }
    // A count equal to nth shows that creation stopped at the failing call and tried no further
    // file.
    EXPECT_EQ(faults.CallCount(os::opFileCreate), nth);
    noFiles(nth == 2 ? "index file not created" : "blob file not created");
  }
  // Creating the table under the same name must still work, so the failed attempts may not leave
  // the name occupied.
  Close(&Create("T", IndexedTable()));
}

TEST_F(IndexFileTest, TreesPersistAndEveryHeaderWriteMovesTheStamp) {
  Build(2000);
  const int32_t stamp = Read32(0);
  // Pages are numbered from 1 behind the header, so the next page number equals the file's length
  // in pages, header included.
  EXPECT_EQ(Read32(9) - 1, static_cast<int32_t>(FileBytes().size() / INDEX_PAGE_SIZE) - 1);
  TDataTable* table = Open("T");
  EXPECT_EQ(table->IndexFile().GetIndexDefinition(1).IndexName.Str(), "ByName");
  int keys = 0;
  EXPECT_EQ(Walk(*table, keys), 0);
  EXPECT_EQ(keys, 2000);
  EXPECT_EQ(table->IndexFile().GetFileSize(), static_cast<int64_t>(FileBytes().size()));
  table->IndexFile().DeleteKey(1, Bytes(Key(7)));
  table->FlushBuffers(false, false, false, false, false);
  // One changed key and one flush move the stamp by exactly one.
  EXPECT_EQ(Read32(0), stamp + 1);
  // Nothing has changed since the last flush, so only the third argument causes this header write.
  table->FlushBuffers(false, false, true, false, false);
  EXPECT_EQ(Read32(0), stamp + 2) << "a forced header write";
  EXPECT_TRUE(CheckIndexFile(table->IndexFile()).Ok());
  Close(table);
}

TEST_F(IndexFileTest, EncryptedTablesScrambleHeaderAndPages) {
  Build(500, true);
  const std::string file = FileBytes();
  // Offset 8 holds the version, which reads 5 in an unscrambled file.
  EXPECT_NE(file[8], 5) << "the header is scrambled";
  EXPECT_EQ(file.find("K00000001"), std::string::npos) << "the pages are scrambled";
  TDataTable* table = Open("T");
  int keys = 0;
  EXPECT_EQ(Walk(*table, keys), 0);
  EXPECT_EQ(keys, 500);
  Close(table);
}

TEST_F(IndexFileTest, AnotherTableObjectSeesChangesAtItsNextLock) {
  Build(300);
  // A separate session gives a second table object with its own cache over the same files.
  TDataSession otherSession(false);
  // Large enough to keep the whole tree: what it caches stays as it was.
  otherSession.MaxTableIndexBufferSize = 64 * INDEX_BUFFER_BYTES_PER_PAGE;
  TDataDirectory* other = otherSession.OpenDataDirectory("db", dir_.Path());
  TDataTable* writer = Open("T", false);
  TDataTable* reader = nullptr;
  ASSERT_EQ(other->OpenDataTable("T", reader, true, false, false, false, false, false, false), 0);
  int keys = 0;
  // This first walk fills the reader's cache with the tree as it is before the insert.
  ASSERT_EQ(Walk(*reader, keys), 0);
  ASSERT_EQ(keys, 300);

  writer->WriteLockTable();
  writer->IndexFile().InsertKey(1, Bytes(Key(301)), 301);
  // The flush comes before the unlock, so that the next one to lock the table finds both the new
  // pages and the moved stamp in the file.
  writer->FlushBuffers(false, false, false, false, false);
  writer->WriteUnlockTable();

  EXPECT_EQ(Walk(*reader, keys), 0);
  EXPECT_EQ(keys, 300) << "cached pages until the next lock";
  EXPECT_TRUE(reader->ReadLockTable()) << "the index stamp moved";
  // The lock noticed the moved stamp and dropped the cached pages, so the walk below reads the
  // tree anew.
  EXPECT_EQ(reader->IndexFile().CachedPageCount(1), 0u);
  EXPECT_EQ(Walk(*reader, keys), 0);
  EXPECT_EQ(keys, 301);
  EXPECT_EQ(reader->GetLastIndexUpdateStamp(), writer->GetLastIndexUpdateStamp());
  reader->ReadUnlockTable();
  EXPECT_EQ(other->CloseDataTable(reader, false, false, false), 0);
  Close(writer);
}

TEST_F(IndexFileTest, AMissingFileIsCreatedAnewWithoutAPrimaryIndex) {
  Build(10);
  TDataTable* table = Open("T");
  // The flag is set and written out first, so the later false can come only from a new header and
  // not from the old state.
  table->SetHasPrimaryIndex(true);
  table->FlushBuffers(false, false, true, false, false);
  Close(table);
  ASSERT_EQ(std::remove(IndexPath().c_str()), 0);
  table = Open("T");
  EXPECT_TRUE(table->IndexWasMissing());
  EXPECT_FALSE(table->HasPrimaryIndex());
  EXPECT_EQ(table->SecondaryIndexCount(), 0);
  Close(table);
  EXPECT_EQ(FileBytes().size(), INDEX_HEADER_SIZE);
}

TEST_F(IndexFileTest, TheTableImageCarriesTheIndexFile) {
  Build(1000);
  TDataTable* source = Open("T");
  source->BeginBufferLoad();
  std::vector<uint8_t> image(static_cast<size_t>(source->GetBufferSize()));
  // Despite its name the call fills image from the source table, and it returns the number of
  // bytes delivered.
  ASSERT_EQ(source->LoadFromBuffer(image.data(), 0, static_cast<int32_t>(image.size())),
            static_cast<int32_t>(image.size()));
  source->EndBufferLoad();
  const int64_t dataSize = source->GetFileSize();
  // The image holds 4 bytes, the data file, the index file's length in 4 bytes, and then the index
  // file itself.
  EXPECT_EQ(LoadLe32(image.data() + 4 + dataSize), static_cast<uint32_t>(FileBytes().size()));
  Close(source);

  TDataTable& target = Create("Copy", TableDefinition());
  target.BeginBufferSave();
  target.SaveToBuffer(image.data(), 0, static_cast<int32_t>(image.size()));
  target.EndBufferSave();
  int keys = 0;
  EXPECT_EQ(Walk(target, keys), 0);
  EXPECT_EQ(keys, 1000);
  EXPECT_TRUE(CheckIndexFile(target.IndexFile()).Ok());

  std::vector<uint8_t> wrong = image;
  // The index file starts at 4 + dataSize + 4, and its version byte is at offset 8 from there.
  wrong[4 + dataSize + 4 + 8] = 4;  // the index header's version
  target.BeginBufferSave();
  target.SaveToBuffer(wrong.data(), 0, static_cast<int32_t>(wrong.size()));
  // SaveToBuffer only takes the bytes in. They are checked and applied in EndBufferSave, so that
  // is where the error appears.
  EXPECT_EQ(ErrorOf([&] { target.EndBufferSave(); }), TESSEL_OLDVERSION);
  EXPECT_EQ(Walk(target, keys), 0) << "nothing was written";
  Close(&target);
}

// --- Damaged files ---------------------------------------------------------------

TEST_F(IndexFileTest, DamagedHeadersAreRefusedOnOpen) {
  Build(2000);
  const std::string pristine = FileBytes();
  const int32_t next = Read32(9);
  // Each case overwrites length bytes at offset at. A count of 31 is already too many, since slot
  // 31 belongs to an internal index.
  struct TCase {
    const char* what;
    size_t at;
    int32_t value;
    size_t length;
    uint16_t error;
  } cases[] = {
      {"version 4", 8, 4, 1, TESSEL_OLDVERSION},
      {"33 secondary indexes", 13, 33, 1, TESSEL_HEADERCORRUPT},
      {"31 secondary indexes", 13, 31, 1, TESSEL_HEADERCORRUPT},
      {"a root beyond the last page", kSlot1 + 86, next, 4, TESSEL_HEADERCORRUPT},
      {"a negative free chain", kSlot1 + 90, -3, 4, TESSEL_HEADERCORRUPT},
      {"a key of 600 bytes", kSlot1 + 31, 600, 2, TESSEL_HEADERCORRUPT},
      {"a next page number of 0", 9, 0, 4, TESSEL_HEADERCORRUPT},
      {"more pages than the file holds", 9, next + 10, 4, TESSEL_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(IndexPath(), pristine);
    uint8_t bytes[4];
    // The low byte comes first, so writing only the first one or two bytes still stores a small
    // value correctly: 600 becomes 58 02 in hexadecimal.
    StoreLe32(bytes, static_cast<uint32_t>(c.value));
    Patch(c.at, bytes, c.length);
    TDataTable* table = nullptr;
    EXPECT_EQ(ErrorOf([&] {
                (void)db_->OpenDataTable("T", table, true, true, false, false, false, false, false);
              }),
              c.error)
        << c.what;
  }
  WriteFileBytes(IndexPath(), pristine.substr(0, 100));
  TDataTable* table = nullptr;
  EXPECT_EQ(ErrorOf([&] {
              (void)db_->OpenDataTable("T", table, true, true, false, false, false, false, false);
            }),
            TESSEL_HEADERCORRUPT)
      << "a short header";
}

TEST_F(IndexFileTest, DamagedTreesRaiseIndexCorruptWithoutHanging) {
  Build(2000);
  const std::string pristine = FileBytes();
  const int32_t root = Read32(kSlot1 + 86);
  const int32_t next = Read32(9);
  // In a page the type is byte 0, the entry count bytes 1 and 2, the left sibling is at 3 and the
  // right sibling at 7. The damage below uses these offsets.
  const int rootEntries = LoadLe16(pristine.data() + root * INDEX_PAGE_SIZE + 1);
  // More than two entries make the first and last leaves different pages with others between them.
  ASSERT_GT(rootEntries, 2);
  // The tree of 2000 keys has a root directly above its leaves, so the root's children are the
  // leaves themselves.
  const int32_t firstLeaf = Read32(Interior(root, 1) + kKey);
  const int32_t lastLeaf = Read32(Interior(root, rootEntries) + kKey);
  const size_t firstAt = static_cast<size_t>(firstLeaf) * INDEX_PAGE_SIZE;
  const size_t lastAt = static_cast<size_t>(lastLeaf) * INDEX_PAGE_SIZE;

  // Each damage runs only after the pristine file has been restored, because Patch changes
  // whatever is on disk at that moment.
  struct TCase {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"a child page beyond the file", [&] { Patch32(Interior(root, rootEntries) + kKey, next + 5); }},
      {"a child page 0", [&] { Patch32(Interior(root, 1) + kKey, 0); }},
      {"an empty page on the search path",
       [&] {
         const uint8_t zero[2] = {0, 0};
         Patch(firstAt + 1, zero, 2);
       }},
      {"a root that is a leaf below a root", [&] {
         const uint8_t type = ptRoot;
         Patch(firstAt, &type, 1);
       }},
      {"sibling links that loop", [&] {
         // The last leaf points on to the first and the first back to the last, so a walk along
         // the leaves never meets an end.
         Patch32(lastAt + 7, firstLeaf);
         Patch32(firstAt + 3, lastLeaf);
       }},
      {"a right link that skips back", [&] { Patch32(firstAt + 7, firstLeaf); }},
      {"a tree deeper than 64 levels",
       [&] {
         // 70 interior pages, each with one entry pointing to the next.
         std::string file = FileBytes();
         // The new pages are appended to the file, so the first of them gets the number that would
         // have been handed out next.
         const int32_t first = next;
         for (int i = 0; i < 70; ++i) {
           std::string page(INDEX_PAGE_SIZE, '\0');
           page[0] = static_cast<char>(i == 0 ? ptRoot : ptInterior);
           StoreLe16(page.data() + 1, 1);
           std::memcpy(page.data() + PAGE_HEADER_SIZE, Key(1).data(), kKey);
           // Every page points to the one after it, and the last points to the real first leaf.
           // The chain is thus valid except for its depth of more than 64 levels.
           StoreLe32(page.data() + PAGE_HEADER_SIZE + kKey,
                     static_cast<uint32_t>(i == 69 ? firstLeaf : first + i + 1));
           StoreLe32(page.data() + PAGE_HEADER_SIZE + kKey + 4, 1);
           file += page;
         }
         WriteFileBytes(IndexPath(), file);
         // The file is written before these two patches because Patch reads it from disk again.
         // Raising the next page number brings the appended pages into range, and the new root
         // then puts them on every descent.
         Patch32(9, next + 70);
         Patch32(kSlot1 + 86, first);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(IndexPath(), pristine);
    c.damage();
    TDataTable* table = Open("T");
    ASSERT_NE(table, nullptr);
    TIndexFile& file = table->IndexFile();
    int keys = 0;
    const uint16_t walked = Walk(*table, keys);
    bool found = false;
    // Walk and search take different paths: a search descends from the root and need not follow
    // the leaf links, so either one may be the one to meet the damage.
    const uint16_t searched = ErrorOf([&] { (void)file.SearchKey(nullptr, 1, Bytes(Key(1999)), found); });
    const uint16_t inserted = ErrorOf([&] { file.InsertKey(1, Bytes(Key(5000)), 1); });
    EXPECT_TRUE(walked == TESSEL_INDEXCORRUPT || searched == TESSEL_INDEXCORRUPT)
        << "walk " << walked << " after " << keys << " keys, search " << searched;
    // An insert may succeed when its own path misses the damaged page, but no other error code is
    // accepted.
    EXPECT_TRUE(inserted == 0 || inserted == TESSEL_INDEXCORRUPT) << inserted;
    EXPECT_FALSE(CheckIndexFile(file).Ok());
    table->FreeBuffers(false, false);  // nothing of the damaged tree is written back
    Close(table);
  }
}

TEST_F(IndexFileTest, AFreeChainThatLoopsIsRefused) {
  Build(2000);
  {
    TDataTable* table = Open("T");
    // Deleting every third key, 667 in all, thins out the leaves so that pages get freed; the
    // assertion below confirms that the chain is not empty.
    for (int n = 1; n <= 2000; n += 3) table->IndexFile().DeleteKey(1, Bytes(Key(n)));
    Close(table);
  }
  const int32_t head = Read32(kSlot1 + 90);
  ASSERT_NE(head, 0);
  // In a free page the link at offset 7 leads to the next free one, so the head now points to
  // itself.
  Patch32(static_cast<size_t>(head) * INDEX_PAGE_SIZE + 7, head);
  TDataTable* table = Open("T");
  TIndexFile& file = table->IndexFile();
  TPage* page = file.GetNextFreePage(1);
  file.PutPage(page);
  // The first call took the head and left the same page as the next free one. Taking it a second
  // time must raise the error, otherwise one page would be handed out twice.
  EXPECT_EQ(ErrorOf([&] { file.PutPage(file.GetNextFreePage(1)); }), TESSEL_INDEXCORRUPT);
  EXPECT_FALSE(CheckIndexFile(file).Ok());
  table->FreeBuffers(false, false);
  Close(table);
}

// At the default budget (two pages per index) the cache keeps the root of
// a three-level tree, which lies on every descent, and when it has no clean
// page to give up it writes the one it evicts, never the root.
TEST_F(IndexFileTest, TheDefaultCacheKeepsTheRootAndWritesOnlyWhatItEvicts) {
  Build(8000);
  TDataTable* table = Open("T");
  TIndexFile& file = table->IndexFile();
  ASSERT_EQ(file.PageCacheTarget(), 2);
  const int32_t root = file.GetRootPageNumber(1);
  {
    // The block ends both page references before the cache is measured.
    TPage* page = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, 1, root, false, page));
    TPageRef top(&file, page);
    TPage* child = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, 1, top->GetRecordNumber(1), false, child));
    TPageRef below(&file, child);
    ASSERT_TRUE(below->IsInterior()) << "three levels";
  }

  // Counting starts here, so the reads made while checking the depth are left out.
  file.ResetCacheStats();
  constexpr int kLookups = 50;
  for (int i = 0; i < kLookups; ++i) {
    bool found = false;
    // The product is reduced first and 1 added afterwards, so the numbers stay within 1 to 8000
    // and jump about: 1, 3990, 7979, 3968.
    ASSERT_TRUE(file.SearchKey(nullptr, 1, Bytes(Key(1 + i * 3989 % 8000)), found));
    EXPECT_TRUE(found);
  }
  // A descent touches three pages. With the root in memory at most two are read, which gives 100
  // for 50 lookups.
  EXPECT_LE(file.CacheStats().Reads, 2u * kLookups) << "an interior page and a leaf per lookup";
  EXPECT_NE(file.FindPageBuffer(1, root), nullptr);

  const std::string before = FileBytes();
  for (int i = 0; i < 20; ++i) {
    // The numbers run from 1 to 7544 in steps of 397, all of them present in the tree, so the
    // inserts are spread over its whole width.
    std::string key = Key(1 + i * 397);
    key[10] = 'a';  // just after Key(n), in the same leaf
    file.InsertKey(1, Bytes(key), 9000 + i);
  }
  EXPECT_LE(file.CachedPageCount(1), 2u);
  const TPage* cachedRoot = file.FindPageBuffer(1, root);
  ASSERT_NE(cachedRoot, nullptr);
  // Interior entries carry key counts, so inserts below the root change the root page as well.
  EXPECT_TRUE(cachedRoot->Changed());
  const size_t at = static_cast<size_t>(root) * INDEX_PAGE_SIZE;
  // The page is compared on disk, where it must still hold its old bytes although the copy in
  // memory has changed.
  EXPECT_EQ(FileBytes().compare(at, INDEX_PAGE_SIZE, before, at, INDEX_PAGE_SIZE), 0)
      << "the root was not written before the flush";
  Close(table);

  table = Open("T");
  int keys = 0;
  EXPECT_EQ(Walk(*table, keys), 0);
  // The 8000 keys from Build and the 20 added ones, read back from the file.
  EXPECT_EQ(keys, 8020);
  EXPECT_TRUE(CheckIndexFile(table->IndexFile()).Ok());
  Close(table);
}

// The cache decides only when pages move between memory and the file: the
// same inserts and deletes leave the same file at every budget, and a small
// cache stays at its budget, every page it drops being found at once (a
// page lost to the bookkeeping would make it grow in steps of 64).
TEST_F(IndexFileTest, EveryCacheBudgetLeavesTheSameFile) {
  std::vector<int> order(6000);
  for (int n = 0; n < 6000; ++n) order[static_cast<size_t>(n)] = n + 1;
  // The fixed seed makes the order repeatable from run to run; the one shuffled order serves all
  // three budgets.
  std::mt19937 random(515);
  std::shuffle(order.begin(), order.end(), random);
  std::string first;
  for (const int32_t pages : {8, 64, 100000}) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    // The budget is set before the table is created, so the cache works under it from the first
    // insert.
    session_->MaxTableIndexBufferSize = pages * INDEX_BUFFER_BYTES_PER_PAGE;
    const std::string name = "C" + std::to_string(pages);
    TDataTable& table = Create(name, TableDefinition());
    TIndexDefinition d{};
    d.IndexName = "ByName";
    d.Unique = 1;
    d.KeyFields[0] = 2;
    d.KeyFieldCount = 1;
    TIndexFile& file = table.IndexFile();
    ASSERT_EQ(file.AddSecondaryIndex(d), 1);
    for (const int n : order) file.InsertKey(1, Bytes(Key(n)), n);
    // The index i * 3 runs up to 5997 and never repeats, so 2000 different keys are deleted.
    for (size_t i = 0; i < 2000; ++i) file.DeleteKey(1, Bytes(Key(order[i * 3])));
    // Flushing in mid-sequence makes the later inserts work on a tree whose pages have already
    // been written once.
    table.FlushBuffers(false, false, false, false, false);
    for (int n = 6001; n <= 7000; ++n) file.InsertKey(1, Bytes(Key(n)), n);
    EXPECT_LE(file.PageCacheCapacity(1), std::max(pages, 8) + PAGE_CACHE_GROWTH);
    EXPECT_LE(file.CachedPageCount(1), static_cast<size_t>(file.PageCacheCapacity(1)));
    const TIndexCheckResult check = CheckIndexFile(file);
    EXPECT_TRUE(check.Ok());
    // 6000 inserted, 2000 deleted and 1000 added make 5000.
    EXPECT_EQ(check.Keys, 5000);
    Close(&table);
    const std::string bytes = ReadFileBytes(dir_.File(name + ".IDX"));
    // The first pass, with 8 pages, supplies the file the other two are measured against.
    if (first.empty()) {
      first = bytes;
    } else {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
      EXPECT_TRUE(bytes == first) << "the file differs from the one of 8 pages";
    }
  }
}

}  // namespace
}  // namespace tessel::testing
