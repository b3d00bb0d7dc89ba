// The full-text index of a table: entries, parameters and their stored
// forms, and the evaluator's hooks.
#include "engine/core/text/text_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/key_encoding.h"

namespace tessel {

// ---- Stored form ------------------------------------------------------------

namespace {

// Walks the chain while reading: each item is taken from the current page
// when it fits there, else from offset 0 of the next page.
class TChainReader {
 public:
  // Callers may pass a null first page when the chain could not be opened, because the constructor
  // stores the pointer without reading it. ReadTextIndexParams depends on this to reach Corrupt()
  // through the object before any page is touched.
  TChainReader(TTextParamsPageReader& reader, const uint8_t* first, std::string_view database,
               std::string_view table)
      : reader_(reader), page_(first), database_(database), table_(table) {}

  // An item has to fit on one page, so a length above the page's data size is reported as
  // corruption here. Otherwise Take would move to a fresh page and still hand out a range that
  // runs past its end.
  int32_t ReadLength() {
    const int32_t n = static_cast<int32_t>(LoadLe32(Take(TEXT_PARAMS_LENGTH_SIZE)));
    if (n < 0 || n > static_cast<int32_t>(TEXT_PARAMS_PAGE_DATA_SIZE)) Corrupt();
    return n;
  }
  // A count is not a byte size, so the page limit does not apply to it. Each counted word takes at
  // least its own length field from the chain, so a count that is too large ends in Corrupt() once
  // NextPage has no further data page.
  int32_t ReadCount() {
    const int32_t n = static_cast<int32_t>(LoadLe32(Take(TEXT_PARAMS_LENGTH_SIZE)));
    if (n < 0) Corrupt();
    return n;
  }
  // The result points into the current page and is not a copy. Use the bytes before the next Take,
  // which may move on to another page.
  const uint8_t* Take(size_t size) {
    if (offset_ + size > TEXT_PARAMS_PAGE_DATA_SIZE) {
      if (reader_.NextPage(page_) != dpData) Corrupt();
      offset_ = 0;
    }
    const uint8_t* p = page_ + offset_;
    offset_ += size;
    return p;
  }
  [[noreturn]] void Corrupt() const { RaiseTableError(TESSEL_INDEXCORRUPT, database_, table_); }

 private:
  TTextParamsPageReader& reader_;
  const uint8_t* page_;
  size_t offset_ = 0;
  std::string_view database_;
  std::string_view table_;
};

// Mirrors TChainReader: both make the same fit test before each item, so the reader changes pages
// exactly where the writer did. Changing the test on one side alone makes stored chains
// unreadable.
class TChainWriter {
 public:
  explicit TChainWriter(TTextParamsPageWriter& writer) : writer_(writer) {
    page_ = writer_.FirstPage();
  }
  void Put(const void* bytes, size_t size) {
    if (offset_ + size > TEXT_PARAMS_PAGE_DATA_SIZE) {
      // The tail has to be zeroed before NextPage, since page_ and offset_ stop describing the old
      // page after that.
      Finish();
      page_ = writer_.NextPage();
      offset_ = 0;
    }
    if (size > 0) std::memcpy(page_ + offset_, bytes, size);
    offset_ += size;
  }
  void PutLength(int32_t n) {
    uint8_t b[TEXT_PARAMS_LENGTH_SIZE];
    StoreLe32(b, static_cast<uint32_t>(n));
    Put(b, sizeof b);
  }
  // Zeroes the unused rest of the current page.
  void Finish() { std::memset(page_ + offset_, 0, TEXT_PARAMS_PAGE_DATA_SIZE - offset_); }

 private:
  TTextParamsPageWriter& writer_;
  uint8_t* page_ = nullptr;
  size_t offset_ = 0;
};

// The stored length may differ from CHAR_SET_SIZE. Take consumes the stored length in full so that
// the next item starts in the right place, while the copy is capped at the set's own size. A
// shorter stored set leaves the remaining bytes as TCharSet{} made them.
void ReadCharSet(TChainReader& chain, TCharSet& set) {
  const int32_t n = chain.ReadLength();
  const uint8_t* bytes = chain.Take(static_cast<size_t>(n));
  set = TCharSet{};
  std::memcpy(set.Bits.data(), bytes, std::min<size_t>(static_cast<size_t>(n), CHAR_SET_SIZE));
}

}  // namespace

void ReadTextIndexParams(TTextParamsPageReader& reader, TTextIndexParams& params,
                         std::string_view database, std::string_view table) {
  params.Clear();
  const uint8_t* first = nullptr;
  const TDataPageStatus status = reader.FirstPage(first);
  // No chain at all means the parameters were not stored, and the defaults apply. A chain whose
  // count is 0 is a different case: it gives an empty stop word list and still supplies both
  // character sets.
  if (status == dpNone) {
    params.SetDefaults();
    return;
  }
  TChainReader chain(reader, first, database, table);
  if (status != dpData) chain.Corrupt();
  const int32_t count = chain.ReadCount();
  // The order is fixed by WriteTextIndexParams: count, words, space characters, include
  // characters. Nothing in the chain labels an item, so both functions have to change together.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t n = chain.ReadLength();
    const auto* chars = reinterpret_cast<const char*>(chain.Take(static_cast<size_t>(n)));
    params.AddStopWord(std::string_view(chars, static_cast<size_t>(n)));
  }
  ReadCharSet(chain, params.SpaceChars);
  ReadCharSet(chain, params.IncludeChars);
}

void WriteTextIndexParams(TTextParamsPageWriter& writer, const TTextIndexParams& params) {
  TChainWriter chain(writer);
  const TLanguageStringList& words = params.StopWords();
  chain.PutLength(words.Count());
  for (const std::string& w : words.Items()) {
    // Longer words are cut to TEXT_STOP_WORD_MAX bytes, and the length written is that of the cut
    // word, so a long word reads back shortened and the items after it stay aligned.
    const size_t n = std::min(w.size(), TEXT_STOP_WORD_MAX);
    chain.PutLength(static_cast<int32_t>(n));
    chain.Put(w.data(), n);
  }
  chain.PutLength(static_cast<int32_t>(CHAR_SET_SIZE));
  chain.Put(params.SpaceChars.Bits.data(), CHAR_SET_SIZE);
  chain.PutLength(static_cast<int32_t>(CHAR_SET_SIZE));
  chain.Put(params.IncludeChars.Bits.data(), CHAR_SET_SIZE);
  chain.Finish();
}

// ---- Remote parameter block ---------------------------------------------------

namespace {

// Appends a length field and then the bytes, so a three-letter word adds TEXT_PARAMS_LENGTH_SIZE +
// 3 bytes. A zero size adds the length field alone and `bytes` is not read.
void PutItem(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const size_t at = out.size();
  out.resize(at + TEXT_PARAMS_LENGTH_SIZE + size);
  StoreLe32(out.data() + at, static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(out.data() + at + TEXT_PARAMS_LENGTH_SIZE, bytes, size);
}

// Reads one item written by PutItem and moves `position` past it. The limits are tested by
// subtracting from `size`, because adding an untested length to `position` could wrap. The
// returned view points into `data`, which must outlive it.
std::string_view GetItem(const uint8_t* data, size_t size, size_t& position) {
  if (position > size || size - position < TEXT_PARAMS_LENGTH_SIZE) RaiseError(TESSEL_UNCOMPRESS);
  const int32_t n = static_cast<int32_t>(LoadLe32(data + position));
  position += TEXT_PARAMS_LENGTH_SIZE;
  if (n < 0 || static_cast<size_t>(n) > size - position) RaiseError(TESSEL_UNCOMPRESS);
  const std::string_view item(reinterpret_cast<const char*>(data + position),
                              static_cast<size_t>(n));
  position += static_cast<size_t>(n);
  return item;
}

}  // namespace

// The block is the word count, the words, and the two character sets as strings, each wrapped as
// an item. A null list is sent as the count TEXT_PARAMS_NO_LIST with no words after it, which
// keeps it distinct from an empty list, sent as 0.
void PackTextIndexParams(const TStringList* stopWords, const TCharSet& spaceChars,
                         const TCharSet& includeChars, std::vector<uint8_t>& out) {
  uint8_t count[TEXT_PARAMS_LENGTH_SIZE];
  StoreLe32(count, static_cast<uint32_t>(stopWords != nullptr ? stopWords->Count()
                                                               : TEXT_PARAMS_NO_LIST));
  PutItem(out, count, sizeof count);
  if (stopWords != nullptr) {
    for (const std::string& w : stopWords->Items()) PutItem(out, w.data(), w.size());
  }
  const std::string space = CharSetToString(spaceChars);
  const std::string include = CharSetToString(includeChars);
  PutItem(out, space.data(), space.size());
  PutItem(out, include.data(), include.size());
}

// Reads a block made by PackTextIndexParams and leaves `position` just after it, so the caller can
// go on with what follows in the same buffer.
void UnpackTextIndexParams(const uint8_t* data, size_t size, size_t& position,
                           TTextIndexParams& params) {
  const std::string_view countItem = GetItem(data, size, position);
  if (countItem.size() != TEXT_PARAMS_LENGTH_SIZE) RaiseError(TESSEL_UNCOMPRESS);
  const int32_t count = static_cast<int32_t>(LoadLe32(countItem.data()));
  if (count < TEXT_PARAMS_NO_LIST) RaiseError(TESSEL_UNCOMPRESS);
  std::vector<std::string> words;
  // The views are copied into strings here, and `params` is not changed until both character sets
  // have been read as well. A malformed block therefore raises its error with the old parameters
  // intact.
  for (int32_t i = 0; i < count; ++i) words.emplace_back(GetItem(data, size, position));
  const std::string_view space = GetItem(data, size, position);
  const std::string_view include = GetItem(data, size, position);
  params.SetStopWords(words);
  params.SpaceChars = StringToCharSet(space);
  params.IncludeChars = StringToCharSet(include);
}

// ---- TTextIndex ------------------------------------------------------------------

namespace {

// SetTextFields filters with this test, so a field in fields_ that is not dtString must be a memo.
// The else branches of the record methods below rely on that.
bool IsTextFieldType(const TFieldDefinition& d) {
  return d.DataType == dtString || (d.DataType == dtBlob && d.SubType == stMemo);
}

int32_t RecordNumberOf(const uint8_t* record) {
  return static_cast<int32_t>(LoadLe32(record + RECORD_NUMBER_OFFSET));
}

int32_t RecordIDOf(const uint8_t* record) {
  return static_cast<int32_t>(LoadLe32(record + RECORD_ID_OFFSET));
}

int32_t Length(std::string_view s) { return static_cast<int32_t>(s.size()); }

}  // namespace

// `host` is held by reference and must outlive the index. `storage` may be null: the parameters
// then live in memory alone, and loading and writing them do nothing to any store.
TTextIndex::TTextIndex(TTextIndexHost& host, TTextParamsStorage* storage, uint16_t language,
                       uint16_t sort, std::string database, std::string table)
    : host_(host),
      storage_(storage),
      language_(language),
      sortID_(sort),
      database_(std::move(database)),
      table_(std::move(table)) {
  params_.SetLanguage(language, sort);
}

// Fields of other types are dropped silently and do not count toward MAX_TEXT_INDEX_FIELDS. Once
// that many text fields are kept, the rest of the list is ignored.
void TTextIndex::SetTextFields(const std::vector<TTextIndexField>& fields) {
  fields_.clear();
  for (const TTextIndexField& f : fields) {
    if (fields_.size() == MAX_TEXT_INDEX_FIELDS) break;
    if (IsTextFieldType(f.Field)) fields_.push_back(f);
  }
}

// Looks fields up by FieldNumber, the table's own number. The index keys carry KeyFieldNumber
// instead, so the two must not be mixed up.
bool TTextIndex::IsTextIndexed(uint16_t fieldNumber) const {
  for (const TTextIndexField& f : fields_) {
    if (f.Field.FieldNumber == fieldNumber) return true;
  }
  return false;
}

// Loads the parameters on first use. After that it does nothing until ResetTextIndexParams clears
// loaded_, so the other methods can call it freely.
void TTextIndex::GetTextIndexParams() {
  if (loaded_) return;
  if (storage_ != nullptr) {
    // Reading into a local means that a failing read leaves params_ and loaded_ as they were, and
    // the next call tries again.
    TTextIndexParams read;
    read.SetLanguage(language_, sortID_);
    storage_->ReadTextIndexParams(read);
    params_ = read;
  }
  keyWordsChecked_ = false;
  loaded_ = true;
  changed_ = false;
}

const TLanguageStringList& TTextIndex::GetTextStopWords() {
  GetTextIndexParams();
  return params_.StopWords();
}

TCharSet TTextIndex::GetTextSpaceChars() {
  GetTextIndexParams();
  return params_.SpaceChars;
}

TCharSet TTextIndex::GetTextIncludeChars() {
  GetTextIndexParams();
  return params_.IncludeChars;
}

const TTextIndexParams& TTextIndex::Params() {
  GetTextIndexParams();
  return params_;
}

// Replaces the parameters in memory; WriteTextIndexParams stores them later. A null `stopWords`
// empties the list and does not bring back the defaults.
void TTextIndex::SetTextIndexParams(const std::vector<std::string>* stopWords,
                                    const TCharSet& spaceChars, const TCharSet& includeChars) {
  if (stopWords != nullptr) {
    params_.SetStopWords(*stopWords);
  } else {
    params_.ClearStopWords();
  }
  params_.SpaceChars = spaceChars;
  params_.IncludeChars = includeChars;
  keyWordsChecked_ = false;
  // Marking the parameters as loaded keeps the next GetTextIndexParams from overwriting them with
  // the stored ones before they are written.
  loaded_ = true;
  changed_ = true;
}

void TTextIndex::WriteTextIndexParams() {
  if (!changed_ || storage_ == nullptr) return;
  storage_->WriteTextIndexParams(params_);
  // Cleared after the write has returned, so a write that throws leaves the change pending for
  // another attempt.
  changed_ = false;
}

// Forgets the parameters in memory, including changes that have not been written. With a storage,
// the next use reads them again; without one, params_ stays cleared.
void TTextIndex::ResetTextIndexParams() {
  params_.Clear();
  keyWordsChecked_ = false;
  loaded_ = false;
  changed_ = false;
}

void TTextIndex::CreateWordsList(const char* text, int32_t length, bool allowWildcard,
                                 TTextWordList& list) {
  GetTextIndexParams();
  // The qualification is required: inside the class the plain name finds this member and hides the
  // free function.
  tessel::CreateWordsList(params_, text, length, allowWildcard, list);
}

void TTextIndex::CheckFieldInImage(const TTextIndexField& field, size_t size) const {
  // A field takes one leading byte plus its physical size. At offset 20 with size 10 it ends at
  // 31, so a 30-byte image is refused and a 31-byte one passes.
  const size_t end =
      static_cast<size_t>(field.Field.Offset) + 1 + static_cast<size_t>(field.Field.PhysicalSize);
  if (end > size) {
    RaiseTableError(TESSEL_OUTOFRANGE, database_, table_, field.Field.FieldName.Str());
  }
}

// Returns false and leaves `text` untouched when the field's leading byte is 0, meaning there is
// no value. ModifyTextIndexes depends on that to treat such a field as empty text. Otherwise
// `text` points into `record`.
bool TTextIndex::GetStringText(const TTextIndexField& field, const uint8_t* record, size_t size,
                               std::string_view& text) const {
  CheckFieldInImage(field, size);
  const uint8_t* at = record + field.Field.Offset;
  if (at[0] == 0) return false;
  const auto* chars = reinterpret_cast<const char*>(at + 1);
  // A value that fills the whole field has no terminating zero, so the search for one is bounded
  // by the physical size.
  text = std::string_view(chars, strnlen(chars, field.Field.PhysicalSize));
  return true;
}

// --- Batches ----------------------------------------------------------------------------

namespace {

// A head's hash: its word's HashTextWord mixed with the field number.
uint32_t HashHead(uint32_t wordHash, const uint8_t* head) {
  // Bytes 1 and 2 of a head are the field number in its key form. Mixing them in spreads the same
  // word in different fields over different slots.
  uint32_t h = wordHash ^ ((static_cast<uint32_t>(head[1]) << 8 | head[2]) * 0x9E3779B1u);
  h *= 0x85EBCA6Bu;
  // Slots are picked with the low bits of the hash, so the high bits are folded down into them.
  return h ^ (h >> 15);
}

// Must give the same value as the hash passed to the other Add for the same word. If they
// differed, one head could be missed in the probe and stored twice.
uint32_t HashWordOfKey(const uint8_t* key) {
  const auto* word = reinterpret_cast<const char*>(key + TEXT_KEY_WORD_OFFSET);
  return HashTextWord(std::string_view(word, strnlen(word, TEXT_KEY_WORD_SIZE)));
}

// Has to be a power of two. GrowSlots doubles it, and `size - 1` works as a mask for such sizes
// alone.
constexpr size_t FIRST_HEAD_SLOTS = 64;

}  // namespace

// Open addressing table from a head's hash to its place in heads_. A slot holds the index plus
// one, so head 0 is stored as 1 and 0 means free.
void TTextBatchEntries::GrowSlots() {
  slots_.assign(std::max(FIRST_HEAD_SLOTS, slots_.size() * 2), 0);
  const size_t mask = slots_.size() - 1;
  for (size_t h = 0; h < heads_.size(); ++h) {
    // The saved hashes make rebuilding cheap, as no key is read again. A hash of 70 sits at slot 6
    // of 64 (70 & 63) and moves to slot 70 of 128. Heads are known to be distinct, so the probe
    // looks for a free slot without comparing them.
    size_t at = hashes_[h] & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(h + 1);
  }
}

void TTextBatchEntries::Add(const uint8_t* key, int32_t recordID, int32_t recordNumber) {
  Add(key, HashWordOfKey(key), recordID, recordNumber);
}

// Stores the part of a key before the record identifier once, as a head, and adds a small entry
// for each record that has it. The entries keep the order in which they were added.
void TTextBatchEntries::Add(const uint8_t* key, uint32_t wordHash, int32_t recordID,
                            int32_t recordNumber) {
  // Keeps at least half of the slots free, which also guarantees that the probe below ends. With
  // 64 slots, the call made when 32 heads are stored grows the table (2 * 33 > 64). An empty table
  // grows here too, before the mask is taken.
  if (2 * (heads_.size() + 1) > slots_.size()) GrowSlots();
  const size_t mask = slots_.size() - 1;
  const uint32_t hash = HashHead(wordHash, key);
  size_t at = hash & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const uint32_t h = slots_[at] - 1;
    if (std::memcmp(heads_[h].data(), key, TEXT_KEY_RECORD_ID_OFFSET) == 0) {
      entries_.push_back({h, recordID, recordNumber});
      return;
    }
  }
  // The probe stopped at a free slot, so this head is new and `at` is where it belongs.
  THead& stored = heads_.emplace_back();
  std::memcpy(stored.data(), key, stored.size());
  hashes_.push_back(hash);
  const auto h = static_cast<uint32_t>(heads_.size() - 1);
  slots_[at] = h + 1;
  entries_.push_back({h, recordID, recordNumber});
}

// Rebuilds the full key of entry `i` from its shared head and its record identifier, encoded as in
// AddTextKeyValues. `key` needs room for TEXT_KEY_SIZE bytes.
void TTextBatchEntries::BuildKey(size_t i, uint8_t* key) const {
  const TEntry& e = entries_[i];
  std::memcpy(key, heads_[e.Head].data(), TEXT_KEY_RECORD_ID_OFFSET);
  FlipIntegerBits(e.RecordID, key + TEXT_KEY_RECORD_ID_OFFSET);
}

// Counts the elements in use, not the reserved capacity, so the large reservation made by
// BeginTextBatch does not by itself reach the batch limit.
size_t TTextBatchEntries::MemoryBytes() const {
  return entries_.size() * sizeof(TEntry) + heads_.size() * (sizeof(THead) + sizeof(uint32_t)) +
         slots_.size() * sizeof(uint32_t);
}

void TTextBatchEntries::Clear(bool release) {
  heads_.clear();
  hashes_.clear();
  entries_.clear();
  if (release) {
    // clear() keeps a vector's capacity; swapping with an empty temporary gives the memory back.
    // slots_ ends up with size 0, and the next Add builds it again.
    std::vector<THead>().swap(heads_);
    std::vector<uint32_t>().swap(hashes_);
    std::vector<uint32_t>().swap(slots_);
    std::vector<TEntry>().swap(entries_);
  } else {
    // The table keeps its size for the next round, but its slots must be zeroed because they refer
    // to heads that are gone.
    std::fill(slots_.begin(), slots_.end(), 0);
  }
}

// This default writes the keys at once and returns false, as nothing is held back. A host that
// returns true has kept the keys for later, and FlushTextBatch will then call AddTextKeys even if
// no new ones are pending.
bool TTextIndexHost::SpillTextKeys(const TTextBatchEntries& entries) {
  AddTextKeys(entries);
  return false;
}

void TTextIndexHost::AddTextKeys(const TTextBatchEntries& entries) {
  uint8_t key[TEXT_KEY_SIZE];
  for (size_t i = 0; i < entries.Count(); ++i) {
    entries.BuildKey(i, key);
    AddTextKey(key, entries.Entry(i).RecordNumber);
  }
}

// Outside a batch the key goes straight to the host, and `recordID` is not needed because the key
// already contains it.
void TTextIndex::AddKey(const uint8_t* key, int32_t recordID, int32_t recordNumber) {
  if (batching_) {
    pending_.Add(key, recordID, recordNumber);
  } else {
    host_.AddTextKey(key, recordNumber);
  }
}

void TTextIndex::AddKey(const uint8_t* key, uint32_t wordHash, int32_t recordID,
                        int32_t recordNumber) {
  if (batching_) {
    pending_.Add(key, wordHash, recordID, recordNumber);
  } else {
    host_.AddTextKey(key, recordNumber);
  }
}

// Runs after the words of a whole value have been added, so a batch can exceed its limit by up to
// one value's keys.
void TTextIndex::CheckBatchLimit() {
  if (!batching_ || pending_.MemoryBytes() < batchLimit_) return;
  bool kept = false;
  try {
    kept = host_.SpillTextKeys(pending_);
  } catch (...) {
    // Part of the batch may be with the host already. Both halves are dropped together, so no
    // later flush completes a batch that has failed.
    host_.DropTextKeys();
    spilled_ = false;
    pending_.Clear(false);
    throw;
  }
  // Stays true once any spill was kept, even if a later one was written directly, because the
  // earlier keys still wait for the final AddTextKeys.
  spilled_ = spilled_ || kept;
  pending_.Clear(false);
}

// Prepares the fast word splitter once for each set of parameters; changing or reloading them
// clears keyWordsChecked_. A false result sends AddTextKeyValues down the general path.
bool TTextIndex::UseKeyWords() {
  GetTextIndexParams();
  if (!keyWordsChecked_) {
    keyWords_.Prepare(params_);
    keyWordsChecked_ = true;
  }
  return keyWords_.Prepared();
}

void TTextIndex::EnterKeys(uint16_t fieldNumber, const TTextWordList& words, int32_t recordID,
                           int32_t recordNumber, bool add) {
  // A key to be removed may still be waiting in the batch. Flushing first puts it in the index,
  // where RemoveTextKey can find it; otherwise the later flush would add it after its removal.
  if (!add) FlushTextBatch();
  uint8_t key[TEXT_KEY_SIZE];
  for (const std::string& word : words.Words()) {
    if (params_.IsStopWord(word)) continue;
    BuildTextKey(fieldNumber, word, recordID, language_, sortID_, key);
    if (add) {
      AddKey(key, recordID, recordNumber);
    } else {
      host_.RemoveTextKey(key);
    }
  }
  CheckBatchLimit();
}

// Collects keys until roughly `limitBytes` are in use, then spills them. If an entry takes 12
// bytes, a limit of 1,000,000 reserves 1,000,000 / 20 + 1 = 50,001 entries.
void TTextIndex::BeginTextBatch(size_t limitBytes) {
  batching_ = true;
  batchLimit_ = std::max(limitBytes, sizeof(TTextBatchEntries::TEntry));
  // Room for the entries of a batch of common text (a head per dozen
  // entries or fewer), so the list is not copied as it grows.
  pending_.Reserve(batchLimit_ / (sizeof(TTextBatchEntries::TEntry) + 8) + 1);
}

void TTextIndex::FlushTextBatch() {
  // An empty batch still has to be finished when the host kept earlier spills: AddTextKeys is its
  // signal to write them.
  if (pending_.Empty() && !spilled_) return;
  spilled_ = false;
  try {
    host_.AddTextKeys(pending_);
  } catch (...) {
    host_.DropTextKeys();
    pending_.Clear(false);
    throw;
  }
  pending_.Clear(false);
}

void TTextIndex::EndTextBatch() {
  // Switched off before the flush, so batching has ended even if the flush throws.
  batching_ = false;
  FlushTextBatch();
  pending_.Clear(true);
}

// Abandons the pending keys and has the host drop what it holds, without calling AddTextKeys.
// Clearing spilled_ keeps a later flush from asking for those keys.
void TTextIndex::CancelTextBatch() {
  batching_ = false;
  spilled_ = false;
  host_.DropTextKeys();
  pending_.Clear(true);
}

// Two paths lead to the same keys. The fast one fills a single key buffer in place; the general
// one goes through EnterKeys. Removal and verification use BuildTextKey in either case, so the
// layout built here must match it byte for byte.
void TTextIndex::AddTextKeyValues(uint16_t fieldNumber, const char* text, int32_t recordNumber,
                                  int32_t recordID, int32_t length) {
  if (UseKeyWords()) {
    // The words come upper-cased and without stop words: the key is the
    // field, the word and the record identifier.
    uint8_t key[TEXT_KEY_SIZE];
    std::memset(key, 0, TEXT_KEY_SIZE);
    key[0] = 1;
    FlipWordBits(fieldNumber, key + 1);
    FlipIntegerBits(recordID, key + TEXT_KEY_RECORD_ID_OFFSET);
    size_t previous = 0;
    const std::vector<std::string_view>& words = keyWords_.Split(text, length);
    for (size_t w = 0; w < words.size(); ++w) {
      const std::string_view word = words[w];
      // The buffer still holds the word before. After "TABLE", writing "SET" alone would leave
      // "SETLE", so the two surplus bytes are zeroed first. A longer word overwrites everything
      // and needs no clearing.
      if (word.size() < previous) {
        std::memset(key + TEXT_KEY_WORD_OFFSET + word.size(), 0, previous - word.size());
      }
      std::memcpy(key + TEXT_KEY_WORD_OFFSET, word.data(), word.size());
      previous = word.size();
      // Hashes() runs parallel to the words of the last Split, so the same index gives this word's
      // hash and it need not be computed again.
      AddKey(key, keyWords_.Hashes()[w], recordID, recordNumber);
    }
    CheckBatchLimit();
    return;
  }
  TTextWordList words;
  CreateWordsList(text, length, false, words);
  EnterKeys(fieldNumber, words, recordID, recordNumber, true);
}

void TTextIndex::RemoveTextKeyValues(uint16_t fieldNumber, const char* text, int32_t recordID,
                                     int32_t length) {
  TTextWordList words;
  CreateWordsList(text, length, false, words);
  // The record number 0 is a filler: EnterKeys does not use it when removing.
  EnterKeys(fieldNumber, words, recordID, 0, false);
}

// Changes the index by the difference between two texts. Returns true when a word other than a
// stop word was removed or added.
bool TTextIndex::ModifyTextKeyValues(uint16_t fieldNumber, const char* newText,
                                     int32_t newLength, const char* oldText, int32_t oldLength,
                                     int32_t newRecordID, int32_t oldRecordID,
                                     int32_t recordNumber) {
  TTextWordList newWords;
  TTextWordList oldWords;
  CreateWordsList(newText, newLength, false, newWords);
  CreateWordsList(oldText, oldLength, false, oldWords);
  // With the same record identifier, a word in both texts has an unchanged key and is struck from
  // both lists. From "red blue" to "blue green", red is removed and green added, and blue is left
  // alone. A new identifier changes every key, so nothing can be struck.
  if (newRecordID == oldRecordID) {
    // Goes from the end so that deleting a word does not shift those still to be visited.
    for (int i = oldWords.Count() - 1; i >= 0; --i) {
      int at = 0;
      if (newWords.Find(oldWords.Word(i), at)) {
        newWords.Delete(at);
        oldWords.Delete(i);
      }
    }
  }
  bool changed = false;
  for (const std::string& w : oldWords.Words()) changed = changed || !params_.IsStopWord(w);
  for (const std::string& w : newWords.Words()) changed = changed || !params_.IsStopWord(w);
  // Removal also flushes an open batch, even when oldWords is empty, so the additions that follow
  // start from an up-to-date index.
  EnterKeys(fieldNumber, oldWords, oldRecordID, 0, false);
  EnterKeys(fieldNumber, newWords, newRecordID, recordNumber, true);
  return changed;
}

// Checks that each expected key is present with this record number and stops at the first that is
// not. Surplus keys in the index are not noticed. Pending keys are flushed first, since the host
// could not find them otherwise.
bool TTextIndex::VerifyTextKeyValues(uint16_t fieldNumber, const char* text,
                                     int32_t recordNumber, int32_t recordID, int32_t length) {
  FlushTextBatch();
  TTextWordList words;
  CreateWordsList(text, length, false, words);
  uint8_t key[TEXT_KEY_SIZE];
  for (const std::string& word : words.Words()) {
    if (params_.IsStopWord(word)) continue;
    BuildTextKey(fieldNumber, word, recordID, language_, sortID_, key);
    if (!host_.VerifyTextKey(key, recordNumber)) return false;
  }
  return true;
}

// Enters the keys of a new record. Memo text comes from the open memo, not from the record image,
// and a memo that is not open or not changed is skipped.
void TTextIndex::AddTextIndexes(const uint8_t* record, size_t size) {
  GetTextIndexParams();
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t recordID = RecordIDOf(record);
  for (const TTextIndexField& f : fields_) {
    if (f.Field.DataType == dtString) {
      std::string_view text;
      if (GetStringText(f, record, size, text)) {
        AddTextKeyValues(f.KeyFieldNumber, text.data(), recordNumber, recordID, Length(text));
      }
    } else {
      TOpenMemo memo;
      if (host_.GetOpenMemo(f.Field, memo) && memo.Changed) {
        AddTextKeyValues(f.KeyFieldNumber, memo.Current.data(), recordNumber, recordID,
                         Length(memo.Current));
      }
    }
  }
}

bool TTextIndex::ModifyTextIndexes(const uint8_t* newRecord, const uint8_t* oldRecord,
                                   size_t size) {
  GetTextIndexParams();
  const int32_t recordNumber = RecordNumberOf(newRecord);
  const int32_t newID = RecordIDOf(newRecord);
  const int32_t oldID = RecordIDOf(oldRecord);
  bool changed = false;
  for (const TTextIndexField& f : fields_) {
    if (f.Field.DataType == dtString) {
      std::string_view newText;
      std::string_view oldText;
      // The results are ignored on purpose: a field without a value leaves its view empty, so
      // going from no value to a text adds all its words, and the reverse removes them.
      GetStringText(f, newRecord, size, newText);
      GetStringText(f, oldRecord, size, oldText);
      // `|=` calls the function for every field. A short-circuiting `||` would stop updating the
      // index after the first change.
      changed |= ModifyTextKeyValues(f.KeyFieldNumber, newText.data(), Length(newText),
                                     oldText.data(), Length(oldText), newID, oldID,
                                     recordNumber);
    } else {
      TOpenMemo memo;
      if (host_.GetOpenMemo(f.Field, memo) && memo.Changed) {
        changed |= ModifyTextKeyValues(f.KeyFieldNumber, memo.Current.data(),
                                       Length(memo.Current), memo.Original.data(),
                                       Length(memo.Original), newID, oldID, recordNumber);
      }
    }
  }
  return changed;
}

void TTextIndex::RemoveTextIndexes(const uint8_t* record, size_t size) {
  GetTextIndexParams();
  const int32_t recordID = RecordIDOf(record);
  for (const TTextIndexField& f : fields_) {
    if (f.Field.DataType == dtString) {
      std::string_view text;
      if (GetStringText(f, record, size, text)) {
        RemoveTextKeyValues(f.KeyFieldNumber, text.data(), recordID, Length(text));
      }
    } else {
      TOpenMemo memo;
      if (host_.GetOpenMemo(f.Field, memo)) {
        // The index holds the keys of the text as it was before any edit, so Original is used here
        // whether or not the memo has changed.
        RemoveTextKeyValues(f.KeyFieldNumber, memo.Original.data(), recordID,
                            Length(memo.Original));
      }
    }
  }
}

// Builds the keys from a stored record, reading memos through ReadMemo, so no memo has to be open
// as in AddTextIndexes.
void TTextIndex::CreateTextIndexes(const uint8_t* record, size_t size) {
  GetTextIndexParams();
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t recordID = RecordIDOf(record);
  std::string memo;
  for (const TTextIndexField& f : fields_) {
    if (f.Field.DataType == dtString) {
      std::string_view text;
      if (GetStringText(f, record, size, text)) {
        AddTextKeyValues(f.KeyFieldNumber, text.data(), recordNumber, recordID, Length(text));
      }
    } else {
      // ReadMemo is given the record without its size, so the field's bounds have to be checked
      // before the call. For strings, GetStringText does this.
      CheckFieldInImage(f, size);
      if (host_.ReadMemo(f.Field, record, memo)) {
        AddTextKeyValues(f.KeyFieldNumber, memo.data(), recordNumber, recordID, Length(memo));
      }
    }
  }
}

// Reads each field the way CreateTextIndexes does and returns false at the first missing key.
// Fields without a value have no keys and count as correct.
bool TTextIndex::VerifyTextIndexes(const uint8_t* record, size_t size) {
  GetTextIndexParams();
  const int32_t recordNumber = RecordNumberOf(record);
  const int32_t recordID = RecordIDOf(record);
  std::string memo;
  for (const TTextIndexField& f : fields_) {
    if (f.Field.DataType == dtString) {
      std::string_view text;
      if (GetStringText(f, record, size, text) &&
          !VerifyTextKeyValues(f.KeyFieldNumber, text.data(), recordNumber, recordID,
                               Length(text))) {
        return false;
      }
    } else {
      CheckFieldInImage(f, size);
      if (host_.ReadMemo(f.Field, record, memo) &&
          !VerifyTextKeyValues(f.KeyFieldNumber, memo.data(), recordNumber, recordID,
                               Length(memo))) {
        return false;
      }
    }
  }
  return true;
}

// Searches with this table's own parameters, loading them if needed, so stop words and character
// sets are the ones the index uses.
bool TTextIndex::TextSearch(const char* search, int32_t searchLength, const char* column,
                            int32_t columnLength) {
  GetTextIndexParams();
  return tessel::TextSearch(params_, search, searchLength, column, columnLength);
}

int32_t TTextIndex::TextOccurs(const char* search, int32_t searchLength, const char* column,
                               int32_t columnLength) {
  GetTextIndexParams();
  return tessel::TextOccurs(params_, search, searchLength, column, columnLength);
}

}  // namespace tessel
