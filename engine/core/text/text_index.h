// The full-text index of a table: its entries in index slot 32 ("Sys
// Text") and its parameters (stop words, space and include characters).
//
// Entries. For every text-indexed field of a record (string fields and
// memo fields named in slot 32's field list) each distinct word of the
// field's text that is not a stop word has one 68-byte entry key (see
// text_words.h: field number, upper-cased word, record identifier) that
// points to the record's number. TTextIndex keeps the entries in step with
// the records: record editing calls AddTextIndexes after storing an
// appended record, ModifyTextIndexes when a changed record is written and
// RemoveTextIndexes when a record is deleted; index rebuilds call
// CreateTextIndexes for every active record and verification calls
// VerifyTextIndexes. The B-tree work and the memo texts come from the
// owner through TTextIndexHost.
//
// Parameters. One object per cursor caches the table's parameters:
//
//   not loaded --GetTextIndexParams--> loaded --SetTextIndexParams--> changed
//   changed --WriteTextIndexParams (the cursor's close)--> loaded
//   any --ResetTextIndexParams (the cursor's close)--> not loaded
//
// They are read through a TTextParamsStorage at most once per open cursor
// and written back only when changed. A table whose index file has no
// stored parameters has the defaults (GetDefaultTextIndexParams). Without a
// storage (a remote cursor on a server that does not know the parameters)
// the cache stays as it was created: no stop words and both sets empty.
//
// Stored form (TTextParamsPageReader / TTextParamsPageWriter): a chain of
// index pages of page type 4 (data pages), starting at slot 32's data root
// page and continued through each page's right-page link; each page's data
// area holds TEXT_PARAMS_PAGE_DATA_SIZE (4083) bytes. From offset 0 of the
// first page, all integers 32-bit signed little-endian:
//
// | ITEM | SIZE | DESCRIPTION |
// |---|---|---|
// | count | 4 | number of stop words (not negative) |
// | per stop word | 4 | its length n (0-4083; words are at most 255 characters) |
// | | n | its characters |
// | space length | 4 | 32 |
// | space set | 32 | TCharSet of the space characters |
// | include length | 4 | 32 |
// | include set | 32 | TCharSet of the include characters |
//
// An item (a length, or the characters it announces) is placed at the
// current offset only when offset + size <= 4083; otherwise it starts at
// offset 0 of the next page of the chain, so no item straddles two pages.
// The writer zeroes what it leaves unused of each page it writes; pages of
// an older, longer chain that the new content no longer reaches stay
// linked and are not read.
//
// Remote parameter block (the reply to request 120; also part of the
// remote create-table and restructure requests), a sequence of request
// items, each a 32-bit signed little-endian length L and then L bytes:
//
// | ITEM | L | DESCRIPTION |
// |---|---|---|
// | 1 | 4 | 32-bit signed count of stop words; -1 when no list is given |
// | 2 ... count + 1 | n | the characters of each stop word |
// | count + 2 | 0-255 | the space characters, CharSetToString |
// | count + 3 | 0-255 | the include characters, CharSetToString |
//
// Threads: a TTextIndex belongs to its cursor and its cursor's thread. The
// host and storage do the locking of the table (read lock for reading the
// parameters and verifying, write lock for entries and writing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/support/text_words.h"

namespace tessel {

class TExpToken;
class TIndexFile;

// Memory a batch of text entries may fill before it is entered into the
// tree (TTextIndex::BeginTextBatch).
inline constexpr size_t TEXT_BATCH_BYTES = 8 * 1024 * 1024;
class TRecordCursorHooks;

// Bytes of a data page's data area (pages of type 4).
inline constexpr size_t TEXT_PARAMS_PAGE_DATA_SIZE = 4083;
// Size of one length item and of a stored character set.
inline constexpr size_t TEXT_PARAMS_LENGTH_SIZE = 4;
static_assert(CHAR_SET_SIZE == 32);
// Most text-indexed fields of a table.
inline constexpr size_t MAX_TEXT_INDEX_FIELDS = 16;
// Count item of a remote parameter block without a stop-word list.
inline constexpr int32_t TEXT_PARAMS_NO_LIST = -1;

// ---- Stored form ------------------------------------------------------------

// The pages of a stored parameter chain, as the reader sees them.
enum TDataPageStatus : uint8_t {
  dpNone = 0,     // the chain has no first page: the defaults apply
  dpData = 1,     // a data page
  dpInvalid = 2,  // the page is there but is no data page
};

class TTextParamsPageReader {
 public:
  virtual ~TTextParamsPageReader() = default;
  // The first page of the chain; `data` is its data area (4083 bytes) when
  // the result is dpData, valid until the next call.
  virtual TDataPageStatus FirstPage(const uint8_t*& data) = 0;
  // The page after the current one: dpNone when the right-page link is 0,
  // dpInvalid when that page is no data page or was met before in this
  // chain (a loop).
  virtual TDataPageStatus NextPage(const uint8_t*& data) = 0;
};

class TTextParamsPageWriter {
 public:
  virtual ~TTextParamsPageWriter() = default;
  // The data area of the first page, marked changed: the existing first
  // page, or a new data page that becomes the chain's first.
  virtual uint8_t* FirstPage() = 0;
  // The data area of the page after the current one, marked changed: the
  // page the right-page link names, or a new data page linked from the
  // current one when the link is 0.
  virtual uint8_t* NextPage() = 0;
};

// Reads a stored chain into `params`: its stop words are replaced (their
// language stays), and both sets. A chain without a first page gives the
// defaults. Raises TESSEL_INDEXCORRUPT naming `database` and `table` when
// the first page is no data page, the count or a length is negative, a
// length is 4084 or more, or a page the content needs is missing or no
// data page.
void ReadTextIndexParams(TTextParamsPageReader& reader, TTextIndexParams& params,
                         std::string_view database, std::string_view table);
// Writes `params` into the chain from offset 0 of its first page. Raises
// what the writer raises.
void WriteTextIndexParams(TTextParamsPageWriter& writer, const TTextIndexParams& params);

// ---- Remote parameter block ---------------------------------------------------

// Appends the block for `stopWords` (nullptr: no list, count -1) and the
// two sets to `out`.
void PackTextIndexParams(const TStringList* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars, std::vector<uint8_t>& out);
// Reads one block at `position` of data[0, size) into `params` (stop words
// replaced, language kept; count -1 gives no stop words) and moves
// `position` past it. Raises TESSEL_UNCOMPRESS when the block is damaged:
// an item running past the data, a count item that is not 4 bytes, or a
// count below -1.
void UnpackTextIndexParams(const uint8_t* data, size_t size, size_t& position,
                           TTextIndexParams& params);

// ---- The owner's side ---------------------------------------------------------

// Where the parameters of an open table are kept (the index file, or a
// server).
class TTextParamsStorage {
 public:
  virtual ~TTextParamsStorage() = default;
  // Replaces the stop words and both sets of `params` by the table's (its
  // language is already the table's). Raises the storage's errors.
  virtual void ReadTextIndexParams(TTextIndexParams& params) = 0;
  // Stores `params` for the table.
  virtual void WriteTextIndexParams(const TTextIndexParams& params) = 0;
};

// The one open memo of a field for the record being edited.
struct TOpenMemo {
  std::string_view Current;   // the blob's data now
  std::string_view Original;  // the data it held when it was opened
  bool Changed = false;       // the blob's changed flag
};

// The entries waiting in a batch. Most words of a batch recur in many
// records, so the 64 key bytes before the record identifier (field number
// and word) are kept once per distinct value, and each entry is the index
// of its head with the record identifier and record number: 12 bytes an
// entry instead of a whole 68-byte key, so a batch of a given memory holds
// several times the entries and the tree is entered that many times less.
class TTextBatchEntries {
 public:
  struct TEntry {
    uint32_t Head;
    int32_t RecordID;
    int32_t RecordNumber;
  };
  using THead = std::array<uint8_t, TEXT_KEY_RECORD_ID_OFFSET>;

  TTextBatchEntries() = default;
  TTextBatchEntries(const TTextBatchEntries&) = delete;
  TTextBatchEntries& operator=(const TTextBatchEntries&) = delete;

  // Adds the entry of `key` (a whole 68-byte entry key, whose record
  // identifier is `recordID`) pointing to `recordNumber`.
  void Add(const uint8_t* key, int32_t recordID, int32_t recordNumber);
  // The same for a key whose word (its bytes from offset 3 up to the first
  // zero) has HashTextWord `wordHash`.
  void Add(const uint8_t* key, uint32_t wordHash, int32_t recordID, int32_t recordNumber);
  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  const TEntry& Entry(size_t i) const { return entries_[i]; }
  size_t HeadCount() const { return heads_.size(); }
  const THead& Head(uint32_t h) const { return heads_[h]; }
  // The 68-byte key of entry i.
  void BuildKey(size_t i, uint8_t* key) const;
  // Memory the entries, heads and the lookup of heads hold; what a batch
  // measures against its limit.
  size_t MemoryBytes() const;
  void Reserve(size_t entries) { entries_.reserve(entries); }
  // Drops every entry; with `release` the memory too.
  void Clear(bool release);

 private:
  // Grows the lookup to twice its slots and enters every head again.
  void GrowSlots();

  std::vector<THead> heads_;
  std::vector<uint32_t> hashes_;  // each head's hash
  // Open addressing over the heads: 1 + the head's index, 0 for a free
  // slot; the slots stay at most half full.
  std::vector<uint32_t> slots_;
  std::vector<TEntry> entries_;
};

// What the full-text index needs of its owner (the cursor).
class TTextIndexHost {
 public:
  virtual ~TTextIndexHost() = default;
  // B-tree operations on slot 32 with a 68-byte entry key; each makes slot
  // 32 the current index for its work. AddTextKey and RemoveTextKey raise
  // what adding and removing an index key raise (TESSEL_INDEXCORRUPT for
  // a missing key, TESSEL_TABLEFULL, file errors).
  virtual void AddTextKey(const uint8_t* key, int32_t recordNumber) = 0;
  // Adds every entry of a batch (in any order the host likes: the tree
  // that results holds the same entries; entries with equal keys keep
  // their order). This one adds them as they come.
  virtual void AddTextKeys(const TTextBatchEntries& entries);
  // A batch that reached its limit while more entries may follow. The host
  // may keep (a copy of) the entries outside the tree, to enter them with
  // those of the next AddTextKeys: true when it kept them, false when it
  // entered them. This one enters them.
  virtual bool SpillTextKeys(const TTextBatchEntries& entries);
  // Forgets what SpillTextKeys kept (a cancelled batch).
  virtual void DropTextKeys() {}
  virtual void RemoveTextKey(const uint8_t* key) = 0;
  // Whether the entry is present and points to `recordNumber`.
  virtual bool VerifyTextKey(const uint8_t* key, int32_t recordNumber) = 0;
  // Record editing: the open memo of `field` for the record being written,
  // false when the field's memo is not open. The texts stay valid until
  // the next call to the host.
  virtual bool GetOpenMemo(const TFieldDefinition& field, TOpenMemo& memo) = 0;
  // Rebuilds and verification: opens the memo of `field` in the record
  // image for reading, puts its whole data into `data` and frees it again;
  // false (data empty) when the field is null. A failure to open or free
  // raises that error with the table's name.
  virtual bool ReadMemo(const TFieldDefinition& field, const uint8_t* record,
                        std::string& data) = 0;
};

// A text-indexed field: its definition in the owner's field list (type,
// offset and size in the record images the index is given) and the field
// number written into its entry keys (its own number, or, in a cursor
// that maps fields from a source table, the source field number).
struct TTextIndexField {
  TFieldDefinition Field{};
  uint16_t KeyFieldNumber = 0;
};

// ---- Over an index file (text_index_file.cpp) ---------------------------------------

// The parameters kept in the data-page chain of slot 32 of an index file.
class TIndexFileTextParams : public TTextParamsStorage {
 public:
  // `file` (open) and `cursor` must outlive the object. `cursor` (may be
  // null) takes the table's read lock when a page must be read from disk;
  // `database` and `table` name the table in errors.
  TIndexFileTextParams(TIndexFile& file, TRecordCursorHooks* cursor, std::string database,
                       std::string table);

  // Reads the chain (ReadTextIndexParams above). When reading a page finds
  // that another process changed the table, the read starts over. Raises
  // TESSEL_INDEXCORRUPT for a damaged chain, a page that is not there, or a
  // chain that comes back to a page it passed.
  void ReadTextIndexParams(TTextIndexParams& params) override;
  // Writes the chain: the existing data root page of slot 32, or a new
  // page of the slot (recorded as its data root page) for a table without
  // one; the chain grows with new pages as needed. Every page written is
  // marked changed and the header changed; both reach the disk at the
  // table's flush. Raises TESSEL_INDEXCORRUPT when a page of the chain is
  // no data page or the chain loops (nothing of another tree is ever
  // overwritten), TESSEL_TABLEFULL when no page can be added.
  // REQUIRES: the table's write lock (or exclusive use).
  void WriteTextIndexParams(const TTextIndexParams& params) override;

 private:
  TIndexFile& file_;
  TRecordCursorHooks* cursor_;
  std::string database_;
  std::string table_;
};

// The entries of slot 32 in an index file. The memo texts stay with the
// owner, which derives from this class.
class TIndexFileTextHost : public TTextIndexHost {
 public:
  // `file` (open) and `cursor` (may be null; as above) must outlive it.
  TIndexFileTextHost(TIndexFile& file, TRecordCursorHooks* cursor);
  ~TIndexFileTextHost() override;

  // InsertKey and DeleteKey of slot 32. REQUIRE the table's write lock.
  void AddTextKey(const uint8_t* key, int32_t recordNumber) override;
  // Sorts the entries in the tree's key order. Into a tree with entries
  // they are inserted in that order, so that consecutive inserts descend
  // the same path and fill one leaf after the other instead of touching a
  // random leaf each. An empty tree is laid down from them, merged with
  // the runs SpillTextKeys kept, leaf after leaf (TIndexFile::TTreeBuilder),
  // every page written once.
  void AddTextKeys(const TTextBatchEntries& entries) override;
  // While the tree is empty the entries are sorted and written as a run to
  // a temporary file in the session's private directory (a few bytes an
  // entry: differences of record identifiers and numbers, and each word
  // once); past a number of runs they are merged into one. A tree with
  // entries takes them at once (AddTextKeys).
  bool SpillTextKeys(const TTextBatchEntries& entries) override;
  void DropTextKeys() override;
  void RemoveTextKey(const uint8_t* key) override;
  // Searches the whole key (starting over when the table changed on disk)
  // and compares the record number.
  bool VerifyTextKey(const uint8_t* key, int32_t recordNumber) override;

 protected:
  TIndexFile& file_;
  TRecordCursorHooks* cursor_;

 private:
  class TRuns;
  std::unique_ptr<TRuns> runs_;
};

// The text-indexed fields of a table: the field numbers of slot 32 looked
// up in `fields` (by field number; numbers without a field are skipped),
// each keyed by its own number, or by its source field number when
// `sourceNumbers` is set and the field has one.
std::vector<TTextIndexField> GetTextIndexFields(const TIndexFile& file,
                                                const std::vector<TFieldDefinition>& fields,
                                                bool sourceNumbers);

// ---- The full-text index of one cursor --------------------------------------------

class TTextIndex {
 public:
  // An index over no fields, parameters not loaded. `host` must outlive
  // the object; `storage` (may be nullptr: parameters are never read or
  // written) too. `language` and `sort` are the table's; `database` and
  // `table` name it in errors.
  TTextIndex(TTextIndexHost& host, TTextParamsStorage* storage, uint16_t language,
             uint16_t sort, std::string database = {}, std::string table = {});
  TTextIndex(const TTextIndex&) = delete;
  TTextIndex& operator=(const TTextIndex&) = delete;

  // --- Fields ---

  // Replaces the text-indexed fields (the definitions of slot 32's field
  // list, in its order). Fields that are neither strings nor memos are
  // left out, and so is every field after the 16th.
  void SetTextFields(const std::vector<TTextIndexField>& fields);
  const std::vector<TTextIndexField>& TextFields() const { return fields_; }
  // Whether the field with this number in the owner's field list is text
  // indexed.
  bool IsTextIndexed(uint16_t fieldNumber) const;

  // --- Parameters ---

  // Loads the parameters once: nothing when loaded; otherwise the storage
  // reads them (raising its errors; the flags stay as they were then) and
  // the loaded flag is set, the changed flag cleared.
  void GetTextIndexParams();
  // Load, then the cached values.
  const TLanguageStringList& GetTextStopWords();
  TCharSet GetTextSpaceChars();
  TCharSet GetTextIncludeChars();
  const TTextIndexParams& Params();
  // Replaces the cached parameters (no list clears the stop words) and
  // marks them loaded and changed. The sets are taken as given: whoever
  // wants the defaults for empty sets substitutes them first.
  void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  bool ParamsLoaded() const { return loaded_; }
  bool ParamsChanged() const { return changed_; }
  // Writes changed parameters through the storage and clears the changed
  // flag; nothing when they are unchanged or there is no storage.
  void WriteTextIndexParams();
  // Forgets the cached parameters (not loaded, unchanged, empty), as a
  // closed cursor does.
  void ResetTextIndexParams();

  // The words of a text under the cursor's parameters (loaded first).
  void CreateWordsList(const char* text, int32_t length, bool allowWildcard,
                       TTextWordList& list);

  // --- Record maintenance, on record images ---
  //
  // REQUIRES: `record` is a whole record image of the owner (every text
  // field's offset + physical size + 1 within `size`; else
  // TESSEL_OUTOFRANGE naming the field), its record number at bytes 1-4
  // and record identifier at bytes 5-8. String fields supply their value
  // up to its terminating zero (null: nothing); memo fields supply the
  // texts described at each operation. Each loads the parameters first and
  // raises what the host raises; entries added before a failure stay.

  // Adds the entries of the record's string fields and of its open memos
  // that carry the changed flag (their current data).
  void AddTextIndexes(const uint8_t* record, size_t size);
  // Changes the entries from the old to the new image: string fields
  // compare old and new values; an open memo that carries the changed flag
  // compares the data it held when opened with its current data. True when
  // any entry was removed or added.
  bool ModifyTextIndexes(const uint8_t* newRecord, const uint8_t* oldRecord, size_t size);
  // Removes the entries of the record's string fields and of its open
  // memos (the data each held when it was opened, changed or not; a
  // record being deleted has all its memos open).
  void RemoveTextIndexes(const uint8_t* record, size_t size);
  // Adds the entries of every text field of an active record, memos read
  // whole through the host (index rebuilds).
  void CreateTextIndexes(const uint8_t* record, size_t size);
  // Whether every entry the record should have is present; memos read as
  // in CreateTextIndexes.
  bool VerifyTextIndexes(const uint8_t* record, size_t size);

  // --- Batches ---
  //
  // Within a batch the entries that adding creates (AddTextIndexes,
  // CreateTextIndexes, AddTextKeyValues and the additions of a change) are
  // kept in memory instead of entering the tree one by one. When they
  // reach `limitBytes` the host takes them (SpillTextKeys: into the tree
  // in key order, or kept aside as a sorted run while the tree is empty);
  // at FlushTextBatch / EndTextBatch everything waiting, kept runs
  // included, is in the tree. Every operation that removes or checks
  // an entry enters the waiting ones first, so it sees the index as if
  // there were no batch. Whoever opens a batch keeps the table's write
  // lock until it has ended it, and ends it before anything else reads
  // slot 32 (another cursor, a search through the index) and before the
  // table's buffers are flushed; the tree that results holds exactly the
  // entries adding them one by one gives.

  void BeginTextBatch(size_t limitBytes = TEXT_BATCH_BYTES);
  // Enters the waiting entries; the batch stays open. On a failure the
  // entries not entered are dropped (the error is the host's).
  void FlushTextBatch();
  // Enters the waiting entries and closes the batch.
  void EndTextBatch();
  // Closes the batch dropping what waits (after a failure of the work).
  void CancelTextBatch();
  bool InTextBatch() const { return batching_; }
  size_t PendingTextEntries() const { return pending_.Count(); }
  // Memory the waiting entries take.
  size_t PendingTextBytes() const { return pending_.MemoryBytes(); }

  // --- Per field; `fieldNumber` is the number written into the keys ---

  // Adds an entry for every word of the text that is not a stop word.
  void AddTextKeyValues(uint16_t fieldNumber, const char* text, int32_t recordNumber,
                        int32_t recordID, int32_t length);
  // Removes the entries of the old words and adds those of the new ones.
  // When the record identifiers are equal, words in both texts are left
  // alone. Old entries are removed with the old record identifier (the one
  // they were made with), new ones added with the new. True when any entry
  // was removed or added.
  bool ModifyTextKeyValues(uint16_t fieldNumber, const char* newText, int32_t newLength,
                           const char* oldText, int32_t oldLength, int32_t newRecordID,
                           int32_t oldRecordID, int32_t recordNumber);
  void RemoveTextKeyValues(uint16_t fieldNumber, const char* text, int32_t recordID,
                           int32_t length);
  // False at the first word whose entry is missing or points elsewhere.
  bool VerifyTextKeyValues(uint16_t fieldNumber, const char* text, int32_t recordNumber,
                           int32_t recordID, int32_t length);

  // --- Record-level functions (parameters loaded first) ---

  bool TextSearch(const char* search, int32_t searchLength, const char* column,
                  int32_t columnLength);
  int32_t TextOccurs(const char* search, int32_t searchLength, const char* column,
                     int32_t columnLength);

 private:
  // The value of a string field in the record image (false when null).
  bool GetStringText(const TTextIndexField& field, const uint8_t* record, size_t size,
                     std::string_view& text) const;
  void CheckFieldInImage(const TTextIndexField& field, size_t size) const;
  void EnterKeys(uint16_t fieldNumber, const TTextWordList& words, int32_t recordID,
                 int32_t recordNumber, bool add);
  // Enters one new entry: into the batch when one is open, else the tree.
  void AddKey(const uint8_t* key, int32_t recordID, int32_t recordNumber);
  void AddKey(const uint8_t* key, uint32_t wordHash, int32_t recordID, int32_t recordNumber);
  // Enters the batch once it has reached its limit.
  void CheckBatchLimit();
  // The splitter for keys, prepared for the current parameters on first
  // use after they change (false when the language needs the word list).
  bool UseKeyWords();

  TTextIndexHost& host_;
  TTextParamsStorage* storage_;
  uint16_t language_;
  uint16_t sortID_;
  std::string database_;
  std::string table_;
  std::vector<TTextIndexField> fields_;
  TTextIndexParams params_;
  bool loaded_ = false;
  bool changed_ = false;
  TTextKeyWords keyWords_;
  bool keyWordsChecked_ = false;
  bool batching_ = false;
  // The host kept entries of this batch outside the tree (SpillTextKeys).
  bool spilled_ = false;
  size_t batchLimit_ = 0;
  TTextBatchEntries pending_;
};

// Opens a batch on an index for the life of the object: Finish enters what
// waits; leaving the scope without Finish (an exception) drops it.
class TTextBatch {
 public:
  explicit TTextBatch(TTextIndex& index, size_t limitBytes = TEXT_BATCH_BYTES) : index_(index) {
    index_.BeginTextBatch(limitBytes);
  }
  ~TTextBatch() {
    if (index_.InTextBatch()) index_.CancelTextBatch();
  }
  TTextBatch(const TTextBatch&) = delete;
  TTextBatch& operator=(const TTextBatch&) = delete;
  void Finish() { index_.EndTextBatch(); }

 private:
  TTextIndex& index_;
};

// ---- Expression evaluation ----------------------------------------------------

// Finds the full-text index of the cursor that owns the column node, for
// the owner passed to evaluation (a filter's cursor or an SQL query);
// nullptr when the column has no table.
using TTextIndexResolver = TTextIndex* (*)(void* owner, const TExpToken& column);

// Installs the record-level TEXTSEARCH and TEXTOCCURS into the expression
// evaluator, finding each column's index through `resolver` (nullptr
// removes them). Without an index TEXTSEARCH is false and TEXTOCCURS 0.
void InstallTextSearchHooks(TTextIndexResolver resolver);
// The same, but only when no resolver is installed: a layer that brings
// its own (the SQL engine) keeps it. Returns whether `resolver` is the one
// installed afterwards.
bool InstallTextSearchHooksIfAbsent(TTextIndexResolver resolver);

}  // namespace tessel
