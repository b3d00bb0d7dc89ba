// Blob storage: the byte layout of the blob file, chains of every size, the
// reuse of freed blocks, detection of a blob another process replaced, the
// checks that keep damaged chains from crashing or hanging, the cursor's
// blob operations, the blob part of the table image and the block cache.
#include "engine/core/blob/blob_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/blob/blob_buffer.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/table/data_table.h"
#include "engine/support/compression.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::Definition;
using testing::ErrorOf;
using testing::Field;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr int32_t kMemo = 3;  // position of the blob field

// The block size decides how much content a block carries, since 18 bytes of each block are its
// own header: 64 leaves 46 data bytes, 256 leaves 238 and 512 leaves 494. The block counts
// expected by the tests follow from these numbers.
TTableDefinition BlobDefinition(uint32_t blockSize, bool encrypted = false) {
  TTableDefinition d =
      Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 10),
                  Field(3, "Memo", dtBlob, 0, stMemo)});
  d.BlobBlockSize = blockSize;
  if (encrypted) {
    d.Encrypted = true;
    d.Password = "secret";
  }
  return d;
}

TFieldDefinition MemoField(const TDataTable& table) {
  TFieldDefinition field{};
  table.GetFieldDefinitionByPos(kMemo, field);
  return field;
}

// The stored reference of the blob field: first block and signature.
std::pair<int32_t, int32_t> Reference(TDataTable& table, int32_t recordNumber) {
  TRecord* record = nullptr;
  EXPECT_TRUE(table.GetRecord(nullptr, recordNumber, false, false, READ_FORWARD, record));
  const TFieldDefinition field = MemoField(table);
  const uint8_t* image = record->GetRecordBufferPtr();
  // The field starts with its has-value byte, so the 32-bit first block number sits one byte after
  // the field offset. Zero means that the record has no chain.
  const auto first = static_cast<int32_t>(LoadLe32(image + field.Offset + 1));
  const int32_t signature = GetBlobSignature(image, field);
  EXPECT_EQ(image[field.Offset], first != 0 ? 1 : 0) << "has-value byte";
  table.PutRecord(record);
  return {first, signature};
}

// Leaves a stored blank record for a later PostBlob. The number is read before PutRecord, as the
// record must not be used once it is given back. In a new table the first call yields 1, which
// several tests rely on when they address the record directly.
int32_t AppendRecord(TDataTable& table) {
  TRecord* record = nullptr;
  table.AppendRecord(record);
  record->Initialize(true);
  record->SetChanged(true);
  const int32_t number = record->RecordNumber();
  table.PutRecord(record);
  table.FlushBuffers(false, true, false, false, false);
  return number;
}

// The whole post of one blob value into a stored record, as record editing
// does it: open, replace the content, and inside the write lock new
// signatures, the chains, the references, then the flush. `remove` posts
// the record's deletion of its blobs instead.
void PostBlob(TDataTable& table, int32_t recordNumber, const std::string& content,
              bool remove = false) {
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, recordNumber, false, false, READ_FORWARD, record));
  uint8_t* image = record->GetRecordBufferPtr();
  const TFieldDefinition field = MemoField(table);
  TCursorBlobs blobs(table, nullptr);
  // Gives the record back and ends the write lock on the way out, also when the flush below
  // throws. A null record means it was already returned, so it is not put back twice.
  struct TRelease {
    TDataTable& table;
    TRecord* record;
    ~TRelease() {
      if (record != nullptr) table.PutRecord(record);
      table.WriteUnlockTable();
    }
  } release{table, record};
  if (remove) {
    blobs.DeleteAllBlobs(image);
  } else {
    int32_t handle = 0;
    ASSERT_EQ(blobs.OpenBlob(field, image, bmReadWrite, false, handle), 0);
    // Emptying the blob first makes the new value its whole content whatever the old length was:
    // going from 130 bytes to 40 leaves 40. Up to the flush these calls change the blob's buffer
    // in memory and not the file.
    ASSERT_EQ(blobs.TruncateBlob(field, image, 0), 0);
    ASSERT_EQ(blobs.PutBlob(field, image, 0, static_cast<int32_t>(content.size()), content.data()),
              0);
  }
  table.WriteLockTable();
  // The blocks carry the signature, so it has to be settled before they are written. The
  // references follow the flush, because that is when a new chain gets its first block.
  blobs.UpdateBlobSignatures(image);
  try {
    blobs.FlushBlobBuffers();
  } catch (...) {
    // A failed flush drops the edited buffers and passes the error on, so the caller's ErrorOf
    // sees the engine code. The guard then returns the record and unlocks the table during
    // unwinding.
    blobs.CancelAllBlobs(image);
    throw;
  }
  blobs.UpdateBlobBlocks(image);
  blobs.FreeAllBlobs(image);
  record->SetChanged(true);
  // Taking the pointer out of the guard leaves it just the unlock to do. The flush on the next
  // line therefore still runs under the write lock.
  table.PutRecord(std::exchange(release.record, nullptr));
  table.FlushBuffers(false, true, false, true, false);
}

// Reads the blob of a stored record through `cursor` (may be null); the
// code of the failure, or 0 with the content in `content`.
uint16_t ReadBlob(TDataTable& table, int32_t recordNumber, std::string& content,
                  TRecordCursorHooks* cursor = nullptr) {
  content.clear();
  TRecord* record = nullptr;
  if (!table.GetRecord(nullptr, recordNumber, false, false, READ_FORWARD, record)) return 1;
  // Works on a private copy of the record, because opening a blob overwrites the block reference
  // in the image with a handle. With the copy, the record can go back to the table at once and
  // keeps its real reference.
  std::vector<uint8_t> image(record->GetRecordBufferPtr(),
                             record->GetRecordBufferPtr() + record->RecordSize());
  table.PutRecord(record);
  const TFieldDefinition field = MemoField(table);
  TCursorBlobs blobs(table, cursor);
  int32_t handle = 0;
  const uint16_t code = blobs.OpenBlob(field, image.data(), bmRead, false, handle);
  if (code != 0) return code;
  int32_t size = 0;
  EXPECT_EQ(blobs.GetBlobSize(field, image.data(), size), 0);
  content.resize(static_cast<size_t>(size));
  int32_t read = 0;
  EXPECT_EQ(blobs.GetBlob(field, image.data(), 0, size, content.data(), read), 0);
  EXPECT_EQ(read, size);
  EXPECT_EQ(blobs.FreeBlob(field, image.data()), 0);
  return 0;
}

// The same size and seed give the same bytes, so tests can rebuild the expected content later
// instead of keeping it. Each character takes the low eight bits of one generator output.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Rewrites the whole file with four bytes changed, in little-endian order. The tests call it while
// the table is closed and open the table afterwards, so the damage is met when the file is read.
// The bound check keeps the store inside the bytes that were read.
void PatchLe32(const std::string& path, int64_t offset, int32_t value) {
  std::string bytes = ReadFileBytes(path);
  ASSERT_LE(offset + 4, static_cast<int64_t>(bytes.size()));
  StoreLe32(bytes.data() + offset, static_cast<uint32_t>(value));
  WriteFileBytes(path, bytes);
}

// Adds the blob file's path and an open that reports its error code to the shared table fixture,
// which supplies the directory, the database and the create, open and close helpers.
class BlobFileTest : public testing::TTableTest {
 protected:
  std::string BlobPath(const std::string& name) const { return dir_.File(name + ".BLB"); }
  // Opens `name` and returns the error code of the open, 0 on success.
  uint16_t TryOpen(const std::string& name, TDataTable*& table, bool exclusive = true) {
    table = nullptr;
    return ErrorOf([&] {
      (void)db_->OpenDataTable(name, table, true, exclusive, false, false, false, false, false);
    });
  }
};

// --- Layout ------------------------------------------------------------------------

TEST_F(BlobFileTest, HeaderAndBlocksMatchTheirByteLayout) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string name = encrypted ? "Secret" : "Plain";
    TDataTable& table = Create(name, BlobDefinition(64, encrypted));
    const int32_t number = AppendRecord(table);
    const std::string content = RandomBytes(100, 7);  // 46 + 46 + 8 bytes in blocks of 64
    PostBlob(table, number, content);
    EXPECT_EQ(Reference(table, number), std::make_pair(1, 1));
    Close(&table);

    // A 512-byte header and three blocks make 704 bytes. The string starts as zeros and just the
    // known fields are filled in, so the final comparison also requires zeros in the rest of the
    // header and in the 38 unused bytes of the last block.
    std::string expected(512 + 3 * 64, '\0');
    auto* p = reinterpret_cast<uint8_t*>(expected.data());
    StoreLe32(p + 0, 2);  // written at creation and by the post
    // Byte 8 is the version, which a damaged-header case further down lowers to 4. Offset 13 holds
    // the number of the next block to append: blocks 1 to 3 are in use, so it is 4.
    p[8] = 5;
    StoreLe32(p + 9, 0);
    StoreLe32(p + 13, 4);
    struct TBlockBytes {
      int32_t prev, next;
      uint16_t length;
      int32_t total;
    };
    // Block numbers start at 1, and 0 ends the chain in either direction. The total of 100 is
    // stored in the first block alone, while each block keeps its own length: 46 + 46 + 8.
    const TBlockBytes blocks[] = {{0, 2, 46, 100}, {1, 3, 46, 0}, {2, 0, 8, 0}};
    for (int i = 0; i < 3; ++i) {
      // Index 0 is block 1, directly after the header, so block 2 starts at 512 + 64 = 576.
      uint8_t* block = p + 512 + i * 64;
      StoreLe32(block + 0, static_cast<uint32_t>(blocks[i].prev));
      StoreLe32(block + 4, static_cast<uint32_t>(blocks[i].next));
      StoreLe16(block + 8, blocks[i].length);
      StoreLe32(block + 10, 1);
      StoreLe32(block + 14, static_cast<uint32_t>(blocks[i].total));
      std::memcpy(block + 18, content.data() + i * 46, blocks[i].length);
    }
    if (encrypted) {
      const TScrambleKey key = ScrambleKeySettings().DataKey;
      EncryptBuffer(p, 512, key.A, key.B);
      // Each block is encrypted in two separate runs, its 18-byte header and its 46 data bytes.
      // The second run covers the full data area, so the zero padding behind the last 8 content
      // bytes is encrypted as well.
      for (int i = 0; i < 3; ++i) {
        EncryptBuffer(p + 512 + i * 64, 18, key.A, key.B);
        EncryptBuffer(p + 512 + i * 64 + 18, 46, key.A, key.B);
      }
    }
    EXPECT_EQ(ReadFileBytes(BlobPath(name)), expected);

    TDataTable* reopened = Open(name);
    std::string back;
    EXPECT_EQ(ReadBlob(*reopened, number, back), 0);
    EXPECT_EQ(back, content);
    Close(reopened);
  }
}

TEST_F(BlobFileTest, OnlyTablesWithBlobFieldsHaveABlobFile) {
  Close(&Create("NoBlobs", testing::SmallDefinition()));
  EXPECT_FALSE(TFileHandler(BlobPath("NoBlobs")).Exists());
  TTableDefinition tooLarge = BlobDefinition(65536);
  TDataTable* table = nullptr;
  EXPECT_EQ(ErrorOf([&] { (void)db_->CreateDataTable("Big", false, false, tooLarge, table); }),
            TESSEL_BLOBLIMIT);
}

// --- Sizes -------------------------------------------------------------------------

TEST_F(BlobFileTest, BlobsOfEverySizeReadBackWhole) {
  constexpr uint32_t kSeed = 20240611;
  std::cout << "random content from seed " << kSeed << "\n";
  // The block counts are the size divided by 494, rounded up: 10240 / 494 is about 20.7, giving
  // 21, and 3145735 / 494 is about 6367.9, giving 6368. An empty value takes no block at all.
  struct TCase {
    const char* name;
    size_t size;
    int32_t blocks;
  };
  // Blocks of 512 bytes hold 494 data bytes each.
  const TCase cases[] = {{"empty", 0, 0},
                         {"one block exactly", 494, 1},
                         {"one byte more", 495, 2},
                         {"10 KiB", 10240, 21},
                         {"several megabytes", 3 * 1048576 + 7, 6368}};
  TDataTable& table = Create("Sizes", BlobDefinition(512));
  std::vector<int32_t> numbers;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is freed in this test, so a new chain starts right after the blocks already used.
    // For the 10 KiB case 0 + 1 + 2 = 3 blocks are in use, its chain starts at block 4 and the
    // count becomes 24.
    const int32_t used = table.BlobFile().GetPhysicalBlocksUsed();
    numbers.push_back(AppendRecord(table));
    PostBlob(table, numbers.back(), RandomBytes(c.size, kSeed + static_cast<uint32_t>(c.size)));
    EXPECT_EQ(table.BlobFile().GetPhysicalBlocksUsed() - used, c.blocks);
    EXPECT_EQ(Reference(table, numbers.back()).first, c.blocks == 0 ? 0 : used + 1);
  }
  Close(&table);

  TDataTable* reopened = Open("Sizes");
  TBlobFile& file = reopened->BlobFile();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The table was just reopened, so the blocks come from disk, and the reset limits the count to
    // this one blob. The first block has to be read alone, because it holds the total length that
    // tells how much more to fetch.
    file.ResetCacheStats();
    std::string back;
    ASSERT_EQ(ReadBlob(*reopened, numbers[i], back), 0);
    EXPECT_TRUE(back == RandomBytes(cases[i].size, kSeed + static_cast<uint32_t>(cases[i].size)));
    if (cases[i].blocks == 21) {
      EXPECT_EQ(file.CacheStats().Reads, 2u) << "the first block, then the rest in one read";
    }
  }
  Close(reopened);
}

TEST_F(BlobFileTest, GrowingAndShrinkingInPlaceReuseFreedBlocks) {
  TDataTable& table = Create("Reuse", BlobDefinition(64));  // 46 data bytes a block
  TBlobFile& file = table.BlobFile();
  const int32_t a = AppendRecord(table);
  const int32_t b = AppendRecord(table);
  // Follows the next links from `first` and lists the block numbers. Freed blocks are linked the
  // same way, so it serves for the free chain too. The limit of 20 ends the walk if a fault makes
  // the chain loop. The link is read while the hold still keeps the block.
  auto chain = [&](int32_t first) {
    std::vector<int32_t> blocks;
    for (int32_t n = first; n != 0 && blocks.size() < 20;) {
      blocks.push_back(n);
      TBlockHold block(file, file.FetchBlock(n, 1));
      n = block->GetNextBlockNumber();
    }
    return blocks;
  };

  PostBlob(table, a, std::string(130, 'a'));  // 3 blocks
  EXPECT_EQ(chain(Reference(table, a).first), (std::vector<int32_t>{1, 2, 3}));
  // 130 bytes filled 46 + 46 + 38; 40 bytes fit into block 1, which stays in place. Blocks 2 and 3
  // are freed in that order, and each freed block goes to the head of the free chain, giving 3 ->
  // 2.
  PostBlob(table, a, std::string(40, 'A'));  // shrinks in place to 1 block
  EXPECT_EQ(chain(Reference(table, a).first), (std::vector<int32_t>{1}));
  EXPECT_EQ(file.GetNextFreeBlockNumber(), 3) << "the last block freed heads the free chain";

  PostBlob(table, b, std::string(60, 'b'));  // 2 blocks: the freed ones, newest first
  EXPECT_EQ(chain(Reference(table, b).first), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(file.GetNextFreeBlockNumber(), 0);
  EXPECT_EQ(file.GetPhysicalBlocksUsed(), 3) << "no block was appended";

  // 150 bytes need four blocks, 46 * 3 + 12. The free chain is empty by now, so block 1 is kept
  // and 4, 5 and 6 are appended.
  PostBlob(table, a, std::string(150, 'A'));  // grows in place from its first block
  EXPECT_EQ(chain(Reference(table, a).first), (std::vector<int32_t>{1, 4, 5, 6}));
  // The chain 3 -> 2 is freed from its first block on: 3 goes to the free chain, then 2 in front
  // of it, so the free chain reads 2, 3.
  PostBlob(table, b, "");  // an empty value removes the chain
  EXPECT_EQ(Reference(table, b).first, 0);
  EXPECT_EQ(chain(file.GetNextFreeBlockNumber()), (std::vector<int32_t>{2, 3}));

  std::string back;
  EXPECT_EQ(ReadBlob(table, a, back), 0);
  EXPECT_EQ(back, std::string(150, 'A'));
  EXPECT_EQ(ReadBlob(table, b, back), 0);
  EXPECT_EQ(back, "");
  Close(&table);
}

TEST_F(BlobFileTest, AValueTheFileCannotHoldLeavesTheOldOneIntact) {
  {
    TDataTable& table = Create("Full", BlobDefinition(64));
    PostBlob(table, AppendRecord(table), std::string(40, 'o'));  // block 1
    Close(&table);
  }
  // The header claims blocks up to one below the file's size limit.
  const int32_t next = static_cast<int32_t>((MAX_BLOB_FILE_SIZE - 512) / 64);
  // Offset 13 is the header's next block number. Block n ends at 512 + n * 64, so `next` is the
  // highest number that still fits under the limit, and exactly one block can be appended.
  PatchLe32(BlobPath("Full"), 13, next);
  TDataTable* table = Open("Full");
  ASSERT_EQ(table->BlobFile().GetAppendableBlocks(), 1);

  // Three blocks needed: its own, one appended, and none left.
  EXPECT_EQ(ErrorOf([&] { PostBlob(*table, 1, std::string(100, 'n')); }), TESSEL_TABLEFULL);
  std::string back;
  EXPECT_EQ(ReadBlob(*table, 1, back), 0);
  EXPECT_EQ(back, std::string(40, 'o'));
  // An unchanged number shows that the shortage is found before the one remaining block is taken,
  // which is also why the old value can still be read.
  EXPECT_EQ(table->BlobFile().GetNextBlockNumber(), next) << "nothing was appended";

  // 80 bytes are 46 + 34: the record's own block and the last one that can be appended.
  PostBlob(*table, 1, std::string(80, 'n'));  // two blocks fit
  EXPECT_EQ(ReadBlob(*table, 1, back), 0);
  EXPECT_EQ(back, std::string(80, 'n'));
  table->FreeBuffers(false, false);
  Close(table);
}

// --- Another process ------------------------------------------------------------------

// A forked child that waits for one go, runs `work` and leaves through
// _exit with its result; it never returns into the test framework.
class TChild {
 public:
  // The child is forked at construction and blocks in read until Run writes a byte. It closes its
  // own copy of the write end first; otherwise it would hold the pipe open itself and not see the
  // end of input when the parent goes away without calling Run.
  explicit TChild(std::function<int()> work) {
    int go[2];
    if (::pipe(go) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(go[1]);
      char byte = 0;
      // The exit code starts as 2 for a child that got no go, becomes 3 when `work` throws and is
      // otherwise the result of `work`.
      int code = 2;
      if (::read(go[0], &byte, 1) == 1) {
        try {
          code = work();
        } catch (...) {
          code = 3;
        }
      }
      ::_exit(code);
    }
    ::close(go[0]);
    go_ = go[1];
  }
  // Without a Run, closing the write end ends the child's read, so the child exits and can be
  // waited for here. After a Run both members are -1 and nothing is left to do.
  ~TChild() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Lets the child run and returns its exit code.
  int Run() {
    const char byte = 1;
    if (::write(go_, &byte, 1) != 1) return -1;
    ::close(go_);
    go_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child that was ended by a signal has no exit code and is reported as -1, the same as a go
    // that could not be sent.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// Takes the table's read lock when a block must come from disk, as a
// cursor does, and counts it.
class TLazyReader final : public TRecordCursorHooks {
 public:
  explicit TLazyReader(TDataTable& table) : table_(table) {}
  bool ReadLockTable() override {
    ++locks;
    return table_.ReadLockTable();
  }
  // Passes the requested count through unchanged, so this hook does not alter the read-ahead.
  int32_t GetNumReadAheadRecords(int32_t count, uint8_t) override { return count; }
  bool StrictChangeDetection() const override { return false; }
  int locks = 0;

 private:
  TDataTable& table_;
};

TEST_F(BlobFileTest, ABlobReplacedByAnotherProcessIsDetectedThroughItsSignature) {
  const std::string mine = "written here";
  const std::string theirs = RandomBytes(1500, 99);
  {
    TDataTable& table = Create("Shared", BlobDefinition(512));
    PostBlob(table, AppendRecord(table), mine);
    Close(&table);
  }
  // The child is forked before this process opens the table again.
  const std::string directory = dir_.Path();
  // The lambda body runs after the go, so the child builds its own session and table and shares no
  // open table with the parent. Its 1500 bytes need four blocks of 494, where the parent's value
  // took one.
  TChild child([&] {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    TDataTable* table = nullptr;
    (void)db->OpenDataTable("Shared", table, true, false, false, false, false, false, false);
    PostBlob(*table, 1, theirs);
    (void)db->CloseDataTable(table, false, false, false);
    // Failures recorded in the child stay in the child's memory, so they have to reach the parent
    // through the exit code.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });

  TDataTable* table = Open("Shared", false);
  const TFieldDefinition field = MemoField(*table);
  TRecord* record = nullptr;
  ASSERT_TRUE(table->GetRecord(nullptr, 1, false, false, READ_FORWARD, record));
  std::vector<uint8_t> image(record->GetRecordBufferPtr(),
                             record->GetRecordBufferPtr() + record->RecordSize());
  // Taken before the open below puts a handle into `image`, so this copy still names the first
  // block and the old signature. A second cursor can then read through it as if it had fetched the
  // record before the change.
  std::vector<uint8_t> copy = image;
  table->PutRecord(record);
  TCursorBlobs editing(*table, nullptr);
  int32_t handle = 0;
  ASSERT_EQ(editing.OpenBlob(field, image.data(), bmReadWrite, false, handle), 0);

  ASSERT_EQ(child.Run(), 0) << "the other process replaced the blob";

  // Our record still names the old chain; its blocks now carry another
  // signature. The read lock finds the changed stamps on the way, and the
  // read starts over on fresh buffers before it fails.
  table->FreeBuffers(false, false);
  TLazyReader reader(*table);
  TCursorBlobs reading(*table, &reader);
  int32_t other = 0;
  EXPECT_EQ(reading.OpenBlob(field, copy.data(), bmRead, false, other), TESSEL_KEYORRECDELETED);
  EXPECT_EQ(reader.locks, 2) << "one lock found the change, the read started over";
  // The lock was taken through the hook and is still held after the failed open, so it is released
  // here, before the write lock is requested.
  table->ReadUnlockTable();

  // Posting the buffer opened before the replacement must not write over
  // the other process's blob.
  ASSERT_EQ(editing.PutBlob(field, image.data(), 0, 3, "new"), 0);
  table->WriteLockTable();
  editing.UpdateBlobSignatures(image.data());
  EXPECT_EQ(ErrorOf([&] { editing.FlushBlobBuffers(); }), TESSEL_KEYORRECDELETED);
  editing.CancelAllBlobs(image.data());
  table->WriteUnlockTable();
  table->FlushBuffers(false, false, false, false, false);

  std::string back;
  EXPECT_EQ(ReadBlob(*table, 1, back), 0);
  EXPECT_TRUE(back == theirs);
  Close(table);
}

// --- Damaged files ---------------------------------------------------------------------

TEST_F(BlobFileTest, DamagedChainsAndHeadersRaiseTheirErrors) {
  // Record 1 holds a blob of 100 bytes in blocks 1 -> 2 -> 3 of 64 bytes;
  // record 2 holds none.
  auto block = [](int32_t n, int32_t offset) { return 512 + (n - 1) * 64 + offset; };
  // Offsets of fields inside a block, as in the layout test. The next link of block 2, for
  // example, is at 512 + 64 + 4 = 580.
  constexpr int kPrev = 0, kNext = 4, kSignature = 10, kTotal = 14;
  struct TCase {
    const char* name;
    std::vector<std::pair<int64_t, int32_t>> blobPatches;  // offset, 32-bit value
    int32_t firstBlock;                                    // record 1's reference, 0: keep
    uint16_t expected;
  };
  // Some cases need two changes to reach the damage. For the loop, the total is raised from 100 to
  // 1000 so that the reader still wants bytes after block 3 and follows the link back. For the
  // missing blocks, the header claims numbers below 10, so block 7 passes that bound, yet the file
  // ends after block 3.
  const TCase reading[] = {
      {"a next link beyond the file", {{block(1, kNext), 99}}, 0, TESSEL_MEMOCORRUPT},
      {"a first block beyond the file", {}, 99, TESSEL_MEMOCORRUPT},
      {"blocks the header claims but the file lacks", {{13, 10}}, 7, TESSEL_MEMOCORRUPT},
      {"a loop back to the first block",
       {{block(3, kNext), 1}, {block(1, kTotal), 1000}},
       0,
       TESSEL_MEMOCORRUPT},
      {"a block linking to itself", {{block(2, kNext), 2}}, 0, TESSEL_MEMOCORRUPT},
      {"a wrong back link", {{block(3, kPrev), 1}}, 0, TESSEL_MEMOCORRUPT},
      {"a block of another blob in the chain",
       {{block(2, kSignature), 77}},
       0,
       TESSEL_KEYORRECDELETED},
      {"a total length beyond the chain", {{block(1, kTotal), 300}}, 0, TESSEL_ENDOFBLOB},
      {"a negative total length", {{block(1, kTotal), -5}}, 0, TESSEL_MEMOCORRUPT},
      {"a huge total length", {{block(1, kTotal), INT32_MAX}}, 0, TESSEL_ENDOFBLOB},
  };
  int serial = 0;
  // Leaves the table closed, ready to be patched. The second record has no blob, so the writing
  // cases further down can give it one from the free chain.
  auto build = [&](const std::string& name) {
    TDataTable& table = Create(name, BlobDefinition(64));
    PostBlob(table, AppendRecord(table), std::string(100, 'x'));
    AppendRecord(table);
    Close(&table);
  };
  for (const TCase& c : reading) {
    SCOPED_TRACE(c.name);
    const std::string name = "Bad" + std::to_string(++serial);
    build(name);
    for (const auto& [offset, value] : c.blobPatches) PatchLe32(BlobPath(name), offset, value);
    TDataTable* table = Open(name);
    if (c.firstBlock != 0) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table->GetRecord(nullptr, 1, false, false, READ_FORWARD, record));
      // Changes the reference in the record's buffer and not in the blob file. ReadBlob gets the
      // same record from the same open table and follows the changed number.
      StoreLe32(record->GetRecordBufferPtr() + MemoField(*table).Offset + 1,
                static_cast<uint32_t>(c.firstBlock));
      table->PutRecord(record);
    }
    std::string back;
    EXPECT_EQ(ReadBlob(*table, 1, back), c.expected);
    Close(table);
  }

  // Headers that keep the table from opening.
  const std::pair<const char*, std::function<void(const std::string&)>> headers[] = {
      {"version 4",
       [](const std::string& path) {
         // Byte 8 is the version. Nothing else is changed, so the error comes from the version
         // check and not from damage elsewhere.
         std::string bytes = ReadFileBytes(path);
         bytes[8] = 4;
         WriteFileBytes(path, bytes);
       }},
      {"a file shorter than the header",
       [](const std::string& path) { WriteFileBytes(path, ReadFileBytes(path).substr(0, 100)); }},
  };
  // Matched to `headers` by index, so both lists have to keep the same order.
  const uint16_t headerCodes[] = {TESSEL_OLDVERSION, TESSEL_HEADERCORRUPT};
  for (size_t i = 0; i < std::size(headers); ++i) {
    SCOPED_TRACE(headers[i].first);
    const std::string name = "Head" + std::to_string(i);
    build(name);
    headers[i].second(BlobPath(name));
    TDataTable* table = nullptr;
    EXPECT_EQ(TryOpen(name, table), headerCodes[i]);
  }

  // Damage met while writing: the free chain (blocks 3 -> 2 -> 1 once
  // record 1's blob is removed) and the chain being removed.
  struct TWriteCase {
    const char* name;
    bool freeFirst;
    std::pair<int64_t, int32_t> patch;
    std::string value;
  };
  // 200 bytes need five blocks, 46 * 4 + 16, which is more than the three on the free chain. The
  // write therefore has to walk that chain into the damage: 3 -> 2 -> 3 in the first case and 3 ->
  // 99 in the second.
  const TWriteCase writing[] = {
      {"a free chain running into itself", true, {block(2, kNext), 3}, std::string(200, 'y')},
      {"a free chain link beyond the file", true, {block(3, kNext), 99}, std::string(200, 'y')},
      {"removing a chain with a foreign block", false, {block(2, kSignature), 77}, ""},
  };
  for (const TWriteCase& c : writing) {
    SCOPED_TRACE(c.name);
    const std::string name = "Bad" + std::to_string(++serial);
    build(name);
    if (c.freeFirst) {
      TDataTable* table = Open(name);
      // Deleting record 1's blob puts its blocks on the free chain. The table is closed again
      // before the patch, so the links are in the file when it is changed.
      PostBlob(*table, 1, "", true);
      Close(table);
    }
    PatchLe32(BlobPath(name), c.patch.first, c.patch.second);
    TDataTable* table = Open(name);
    // With a prepared free chain the value goes into record 2, which has no blob yet. In the other
    // case the empty value asks for the deletion of record 1's chain, whose second block carries a
    // foreign signature.
    EXPECT_EQ(ErrorOf([&] { PostBlob(*table, c.freeFirst ? 2 : 1, c.value, c.value.empty()); }),
              TESSEL_MEMOCORRUPT);
    table->FreeBuffers(false, true);
    Close(table);
  }
}

// --- The cursor's blob operations --------------------------------------------------------

TEST_F(BlobFileTest, BlobOperationsReturnTheirCodes) {
  TDataTable& table = Create("Api", BlobDefinition(512));
  const int32_t number = AppendRecord(table);
  PostBlob(table, number, "0123456789");
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, number, false, false, READ_FORWARD, record));
  std::vector<uint8_t> image(record->GetRecordBufferPtr(),
                             record->GetRecordBufferPtr() + record->RecordSize());
  table.PutRecord(record);
  const TFieldDefinition memo = MemoField(table);
  TFieldDefinition name{};
  table.GetFieldDefinitionByPos(2, name);
  TCursorBlobs blobs(table, nullptr);
  char out[16] = {};
  int32_t read = -1;
  int32_t handle = 0;

  EXPECT_EQ(blobs.OpenBlob(name, image.data(), bmRead, false, handle), TESSEL_NOTABLOB);
  // Nothing is open yet: the field still holds a block number and not a handle, so the read is
  // refused.
  EXPECT_EQ(blobs.GetBlob(memo, image.data(), 0, 4, out, read), TESSEL_INVALIDBLOBHANDLE);

  ASSERT_EQ(blobs.OpenBlob(memo, image.data(), bmRead, false, handle), 0);
  // While a blob is open, the reference field holds the negated handle in place of the block
  // number. The sign tells the two apart, since block numbers are positive.
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(image.data() + memo.Offset + 1)), -handle);
  EXPECT_TRUE(blobs.ValidBlobHandle(memo, image.data()));
  struct TRead {
    int32_t offset, count;
    uint16_t code;
    const char* bytes;
  };
  // The blob has ten bytes. A read across the end returns what is there along with the end code:
  // offset 8 with count 5 yields the two bytes "89". A read starting at or after the end yields
  // none, and a negative offset has its own code.
  const TRead reads[] = {{2, 3, 0, "234"},
                         {8, 5, TESSEL_ENDOFBLOB, "89"},
                         {10, 1, TESSEL_ENDOFBLOB, ""},
                         {50, 1, TESSEL_ENDOFBLOB, ""},
                         {-1, 1, TESSEL_INVALIDBLOBLEN, ""}};
  for (const TRead& r : reads) {
    SCOPED_TRACE(r.offset);
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(blobs.GetBlob(memo, image.data(), r.offset, r.count, out, read), r.code);
    EXPECT_EQ(std::string(out, static_cast<size_t>(read)), r.bytes);
  }

  // A second open of the same reference shares the buffer.
  int32_t again = 0;
  ASSERT_EQ(blobs.OpenBlob(memo, image.data(), bmRead, false, again), 0);
  EXPECT_EQ(again, handle);
  // The two opens are counted on the one buffer, so the first free leaves it open and the second
  // closes it.
  EXPECT_EQ(blobs.FreeBlob(memo, image.data()), 0);
  EXPECT_EQ(blobs.OpenBlobCount(), 1u);
  EXPECT_EQ(blobs.FreeBlob(memo, image.data()), 0);
  EXPECT_EQ(blobs.OpenBlobCount(), 0u);
  EXPECT_EQ(Reference(table, number).first,
            static_cast<int32_t>(LoadLe32(image.data() + memo.Offset + 1)))
      << "freeing restores the block reference";

  // A negative reference that is no open handle.
  std::vector<uint8_t> stale = image;
  StoreLe32(stale.data() + memo.Offset + 1, static_cast<uint32_t>(-12345));
  EXPECT_EQ(blobs.OpenBlob(memo, stale.data(), bmRead, false, handle), TESSEL_INVALIDBLOBOFFSET);
  EXPECT_EQ(blobs.PutBlob(memo, stale.data(), 0, 1, "x"), TESSEL_INVALIDBLOBOFFSET);

  // At most 128 open blobs.
  std::vector<std::vector<uint8_t>> images(MAX_OPEN_BLOBS + 1, image);
  // Every image is a separate copy holding the plain block reference, so each open takes a new
  // handle instead of sharing one. The extra image is for the open that goes over the limit.
  for (size_t i = 0; i < MAX_OPEN_BLOBS; ++i) {
    ASSERT_EQ(blobs.OpenBlob(memo, images[i].data(), bmRead, false, handle), 0);
  }
  EXPECT_EQ(blobs.OpenBlob(memo, images.back().data(), bmRead, false, handle),
            TESSEL_OPENBLOBLIMIT);
  // No image is given, because the copies are not used again and need no references restored.
  blobs.FreeAllBlobs(nullptr);

  // Writing past the end grows the blob with zeros; truncating shrinks it.
  ASSERT_EQ(blobs.OpenBlob(memo, image.data(), bmReadWrite, false, handle), 0);
  // The blob had ten bytes, so writing two at offset 12 makes 14 and leaves bytes 10 and 11 as a
  // gap filled with zeros.
  ASSERT_EQ(blobs.PutBlob(memo, image.data(), 12, 2, "AB"), 0);
  int32_t size = 0;
  EXPECT_EQ(blobs.GetBlobSize(memo, image.data(), size), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(blobs.GetBlob(memo, image.data(), 9, 5, out, read), 0);
  // The explicit length of 5 is needed, as the literal contains zero bytes and would otherwise end
  // after the "9".
  EXPECT_EQ(std::string(out, 5), std::string("9\0\0AB", 5));
  ASSERT_EQ(blobs.TruncateBlob(memo, image.data(), 0), 0);
  EXPECT_EQ(image[memo.Offset], 0) << "an empty blob has no value";
  // Offset plus count would be 2147483648, one more than an int32_t can hold, so the range is
  // refused.
  EXPECT_EQ(blobs.PutBlob(memo, image.data(), INT32_MAX, 1, "x"), TESSEL_INVALIDBLOBLEN);
  blobs.CancelAllBlobs(image.data());
  EXPECT_EQ(blobs.OpenBlobCount(), 0u);
  std::string back;
  EXPECT_EQ(ReadBlob(table, number, back), 0);
  EXPECT_EQ(back, "0123456789") << "cancelled changes never reach the file";
  Close(&table);
}

// --- Table image ---------------------------------------------------------------------

TEST_F(BlobFileTest, TheTableImageCarriesTheBlobFile) {
  const std::string content = RandomBytes(5000, 3);
  TDataTable& source = Create("Source", BlobDefinition(256));
  PostBlob(source, AppendRecord(source), content);
  source.BeginBufferLoad();
  std::vector<uint8_t> image(static_cast<size_t>(source.GetBufferSize()));
  // Here LoadFromBuffer copies the table's image out into the array, and SaveToBuffer further down
  // takes that image in. The names read the other way round, so go by the direction used here.
  ASSERT_EQ(source.LoadFromBuffer(image.data(), 0, static_cast<int32_t>(image.size())),
            static_cast<int32_t>(image.size()));
  source.EndBufferLoad();
  const int64_t blobSize = source.BlobFile().GetFileSize();
  // 5000 / 238 is slightly over 21, so 22 blocks are needed and the file has 512 + 5632 = 6144
  // bytes.
  EXPECT_EQ(blobSize, 512 + 22 * 256) << "5000 bytes in blocks of 238 data bytes";
  // The blob file comes last in the image, preceded by its size as a 32-bit number. That number is
  // therefore found by going back from the end by the file's size plus four.
  EXPECT_EQ(static_cast<int64_t>(LoadLe32(image.data() + image.size() - blobSize - 4)), blobSize);
  Close(&source);

  TDataTable& target = Create("Target", BlobDefinition(256));
  // The target starts with a different and much shorter value, so reading `content` back proves
  // that its blob file was replaced.
  PostBlob(target, AppendRecord(target), "to be replaced");
  target.BeginBufferSave();
  ASSERT_EQ(target.SaveToBuffer(image.data(), 0, static_cast<int32_t>(image.size())),
            static_cast<int32_t>(image.size()));
  target.EndBufferSave();
  std::string back;
  EXPECT_EQ(ReadBlob(target, 1, back), 0);
  EXPECT_TRUE(back == content);
  Close(&target);
  EXPECT_EQ(ReadFileBytes(BlobPath("Target")).substr(4),
            ReadFileBytes(BlobPath("Source")).substr(4))
      << "the same file but its stamp";
}

// --- The block cache ------------------------------------------------------------------

// The cache decides only when blocks move between memory and the file: the
// same posts leave the same file at every budget and read back the same,
// and a small cache stays at its budget (a block lost to the bookkeeping
// would make it grow in steps of 64).
TEST_F(BlobFileTest, EveryCacheBudgetLeavesTheSameFile) {
  constexpr int kRecords = 30;
  std::string first;
  for (const int32_t blocks : {4, 64, 100000}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    // The budget is given in bytes, so 4 blocks of 512 make 2048. The block count limit is set to
    // 1048576, above the largest case, which leaves the byte limit to decide the capacity.
    session_->MaxTableBlobBufferSize = blocks * 512;
    session_->MaxTableBlobBufferCount = 1 << 20;
    const std::string name = "C" + std::to_string(blocks);
    TDataTable& table = Create(name, BlobDefinition(512));
    ASSERT_EQ(table.BlobFile().CacheCapacityTarget(), blocks);
    // Seeded anew for every budget, so each pass draws the same sizes and contents. Without that
    // the files could not be compared.
    std::mt19937 random(99);
    std::vector<std::string> model(kRecords + 1);
    for (int i = 1; i <= kRecords; ++i) ASSERT_EQ(AppendRecord(table), i);
    for (int round = 0; round < 4; ++round) {
      for (int i = 1; i <= kRecords; ++i) {
        // About one post in five is empty, which frees the whole chain. The others have up to 5999
        // bytes, or 13 blocks, so a single value can exceed the smallest budget of 4 while freed
        // blocks keep being reused.
        const size_t size = random() % 5 == 0 ? 0 : random() % 6000;
        model[static_cast<size_t>(i)] = RandomBytes(size, random());
        PostBlob(table, i, model[static_cast<size_t>(i)]);
      }
    }
    // After 120 posts the cache may be at most one growth step above its target.
    EXPECT_LE(table.BlobFile().CacheCapacity(), blocks + BLOCK_CACHE_GROWTH);
    for (int i = 1; i <= kRecords; ++i) {
      std::string back;
      ASSERT_EQ(ReadBlob(table, i, back), 0);
      EXPECT_TRUE(back == model[static_cast<size_t>(i)]) << "record " << i;
    }
    EXPECT_LE(table.BlobFile().CachedBlockCount(),
              static_cast<size_t>(table.BlobFile().CacheCapacity()));
    Close(&table);
    const std::string bytes = ReadFileBytes(BlobPath(name));
    // The blob file has at least its header, so an empty string marks the first pass. Its bytes
    // become the reference for the larger budgets.
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first) << "the file differs from the one of 4 blocks";
    }
  }
}

}  // namespace
}  // namespace tessel
