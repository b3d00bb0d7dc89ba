// The full-text index over an index file: the parameters in slot 32's
// data-page chain and the entries in slot 32's tree.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/support/file_handler.h"
#include "engine/support/key_encoding.h"
#include "platform/os/os.h"
#include "engine/core/text/text_index.h"

namespace tessel {

static_assert(TEXT_PARAMS_PAGE_DATA_SIZE == PAGE_DATA_SIZE);

namespace {

// How often a read starts over because the table changed on disk before it
// gives up: after the first restart the cursor holds the read lock, so a
// second one means the hooks misbehave.
constexpr int MAX_READ_RESTARTS = 16;

// Thrown inside a read when the page cache reports a change on disk.
struct TReadRestart {};

class TIndexChainReader : public TTextParamsPageReader {
 public:
  TIndexChainReader(TIndexFile& file, TRecordCursorHooks* cursor) : file_(file), cursor_(cursor) {}

  TDataPageStatus FirstPage(const uint8_t*& data) override {
    page_.Release();
    seen_.clear();
    TPage* page = nullptr;
    if (!file_.GetDataRootPage(cursor_, SYS_TEXT_INDEX_SLOT, page)) throw TReadRestart{};
    if (page == nullptr) return dpNone;
    return Take(page, data);
  }
  TDataPageStatus NextPage(const uint8_t*& data) override {
    const int32_t next = page_->RightPageNumber();
    if (next == 0) return dpNone;
    if (seen_.count(next) != 0) return dpInvalid;
    page_.Release();
    TPage* page = nullptr;
    if (!file_.GetPage(cursor_, SYS_TEXT_INDEX_SLOT, next, false, page)) throw TReadRestart{};
    return Take(page, data);
  }

 private:
  TDataPageStatus Take(TPage* page, const uint8_t*& data) {
    page_ = TPageRef(&file_, page);
    seen_.insert(page->PageNumber());
    if (page->PageType() != ptData) return dpInvalid;
    data = page->DataBytes();
    return dpData;
  }

  TIndexFile& file_;
  TRecordCursorHooks* cursor_;
  TPageRef page_;
  std::set<int32_t> seen_;
};

class TIndexChainWriter : public TTextParamsPageWriter {
 public:
  TIndexChainWriter(TIndexFile& file, std::string_view database, std::string_view table)
      : file_(file), database_(database), table_(table) {}

  uint8_t* FirstPage() override {
    TPage* page = nullptr;
    if (!file_.GetDataRootPage(nullptr, SYS_TEXT_INDEX_SLOT, page)) Corrupt();
    if (page == nullptr) {
      page = file_.GetNextFreePage(SYS_TEXT_INDEX_SLOT);
      file_.SetDataRootPageNumber(SYS_TEXT_INDEX_SLOT, page->PageNumber());
      return Use(page, true);
    }
    return Use(page, false);
  }
  uint8_t* NextPage() override {
    const int32_t next = page_->RightPageNumber();
    TPage* page = nullptr;
    if (next != 0) {
      if (seen_.count(next) != 0) Corrupt();
      TPageRef current = std::move(page_);
      if (!file_.GetPage(nullptr, SYS_TEXT_INDEX_SLOT, next, false, page)) Corrupt();
      return Use(page, false);
    }
    page = file_.GetNextFreePage(SYS_TEXT_INDEX_SLOT);
    page_->SetRightPageNumber(page->PageNumber());
    page_->SetChanged(true);
    return Use(page, true);
  }

 private:
  // Holds `page` as the current one; a page of the chain must be a data
  // page already, a new one becomes one.
  uint8_t* Use(TPage* page, bool isNew) {
    page_ = TPageRef(&file_, page);
    if (!isNew && page->PageType() != ptData) Corrupt();
    seen_.insert(page->PageNumber());
    page->SetPageType(ptData);
    page->SetChanged(true);
    file_.MarkHeaderChanged();
    return page->DataBytes();
  }
  [[noreturn]] void Corrupt() const { RaiseTableError(TESSEL_INDEXCORRUPT, database_, table_); }

  TIndexFile& file_;
  std::string_view database_;
  std::string_view table_;
  TPageRef page_;
  std::set<int32_t> seen_;
};

}  // namespace

TIndexFileTextParams::TIndexFileTextParams(TIndexFile& file, TRecordCursorHooks* cursor,
                                           std::string database, std::string table)
    : file_(file), cursor_(cursor), database_(std::move(database)), table_(std::move(table)) {}

void TIndexFileTextParams::ReadTextIndexParams(TTextIndexParams& params) {
  for (int attempt = 0;; ++attempt) {
    TIndexChainReader reader(file_, cursor_);
    try {
      tessel::ReadTextIndexParams(reader, params, database_, table_);
      return;
    } catch (const TReadRestart&) {
      if (attempt == MAX_READ_RESTARTS) RaiseTableError(TESSEL_LOCKTIMEOUT, database_, table_);
    }
  }
}

void TIndexFileTextParams::WriteTextIndexParams(const TTextIndexParams& params) {
  TIndexChainWriter writer(file_, database_, table_);
  tessel::WriteTextIndexParams(writer, params);
}

// ---- Entries of a batch -------------------------------------------------------------

namespace {

constexpr size_t HEAD_SIZE = TEXT_KEY_RECORD_ID_OFFSET;

// The record identifier in the order its key bytes sort (FlipIntegerBits).
uint32_t IdOrder(int32_t recordID) { return static_cast<uint32_t>(recordID) ^ 0x80000000u; }
int32_t IdOfOrder(uint32_t order) { return static_cast<int32_t>(order ^ 0x80000000u); }

// The tree's order of the heads: rank[h] of head h, equal for heads whose
// words the collation holds equal (their entries then go by identifier).
std::vector<uint32_t> RankHeads(const TTextBatchEntries& entries, const TKeyCompareInfo& info) {
  const auto heads = static_cast<uint32_t>(entries.HeadCount());
  std::vector<uint32_t> sorted(heads);
  for (uint32_t h = 0; h < heads; ++h) sorted[h] = h;
  auto head = [&entries](uint32_t h) { return entries.Head(h).data(); };
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return CompareKeys(info, head(a), head(b), HEAD_SIZE) < 0;
  });
  std::vector<uint32_t> rank(heads);
  uint32_t r = 0;
  for (uint32_t i = 0; i < heads; ++i) {
    if (i > 0 && CompareKeys(info, head(sorted[i - 1]), head(sorted[i]), HEAD_SIZE) != 0) ++r;
    rank[sorted[i]] = r;
  }
  return rank;
}

// The entries in the tree's key order: by head rank, then identifier,
// equal keys in the order they came (a counting sort by rank keeps it;
// records met in identifier order, as a rebuild and appends meet them,
// are in order within each rank already).
std::vector<uint32_t> OrderEntries(const TTextBatchEntries& entries,
                                   const std::vector<uint32_t>& rank) {
  const size_t ranks = rank.empty() ? 0 : *std::max_element(rank.begin(), rank.end()) + 1;
  std::vector<uint32_t> start(ranks + 1, 0);
  for (size_t i = 0; i < entries.Count(); ++i) ++start[rank[entries.Entry(i).Head] + 1];
  for (size_t r = 0; r < ranks; ++r) start[r + 1] += start[r];
  std::vector<uint32_t> order(entries.Count());
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < entries.Count(); ++i) {
      order[fill[rank[entries.Entry(i).Head]]++] = static_cast<uint32_t>(i);
    }
  }
  auto before = [&entries](uint32_t a, uint32_t b) {
    return IdOrder(entries.Entry(a).RecordID) < IdOrder(entries.Entry(b).RecordID);
  };
  for (size_t r = 0; r < ranks; ++r) {
    const auto first = order.begin() + start[r];
    const auto last = order.begin() + start[r + 1];
    if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
  }
  return order;
}

// One entry as the merge sees it: its head (64 bytes, held by its
// source until the source moves on), identifier and record number.
struct TRunEntry {
  const uint8_t* Head = nullptr;
  uint32_t Id = 0;  // IdOrder of the record identifier
  int32_t Number = 0;
};

uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// The longest encoded entry: two varints of at most 10 bytes and a head
// of a length byte and 64 bytes.
constexpr size_t MAX_RUN_ENTRY_BYTES = 2 * 10 + 1 + HEAD_SIZE;
constexpr size_t RUN_BUFFER_BYTES = 64 * 1024;
// Runs of one level merged into one run of the next level: each entry is
// rewritten once per level, and at most this many runs less one of each
// level wait for the last merge (their read buffers are what it holds).
constexpr size_t TEXT_RUNS_PER_LEVEL = 8;

// Entry encoding of a run: varint((zigzag(id - previous id) << 1) | head
// changed); when the head changed its length n without trailing zeros (one
// byte) and its first n bytes; then varint(zigzag((number - id) -
// (previous number - previous id))). Runs hold their heads themselves, so
// a batch forgets its words once it is written.
class TRunEncoder {
 public:
  size_t Put(const TRunEntry& e, uint8_t* out) {
    uint8_t* p = out;
    const bool changed = first_ || std::memcmp(e.Head, head_.data(), HEAD_SIZE) != 0;
    p = PutVarint(p, (ZigZag(static_cast<int64_t>(e.Id) - id_) << 1) | (changed ? 1u : 0u));
    if (changed) {
      size_t n = HEAD_SIZE;
      while (n > 0 && e.Head[n - 1] == 0) --n;
      *p++ = static_cast<uint8_t>(n);
      std::memcpy(p, e.Head, n);
      p += n;
      std::memcpy(head_.data(), e.Head, HEAD_SIZE);
      first_ = false;
    }
    const int64_t diff = static_cast<int64_t>(e.Number) - IdOfOrder(e.Id);
    p = PutVarint(p, ZigZag(diff - diff_));
    id_ = e.Id;
    diff_ = diff;
    return static_cast<size_t>(p - out);
  }

 private:
  static uint8_t* PutVarint(uint8_t* p, uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
  }
  std::array<uint8_t, HEAD_SIZE> head_{};
  bool first_ = true;
  int64_t id_ = 0;
  int64_t diff_ = 0;
};

// Where merged entries go: a tree being laid down, or a new run.
class TMergeOutput {
 public:
  virtual ~TMergeOutput() = default;
  virtual void Put(const TRunEntry& e) = 0;
};

// A source of entries in key order for the merge.
class TMergeSource {
 public:
  virtual ~TMergeSource() = default;
  // Moves to the next entry; false at the end.
  virtual bool Next() = 0;
  TRunEntry Current;
};

// The entries of the batch in memory, in key order.
class TBatchSource : public TMergeSource {
 public:
  TBatchSource(const TTextBatchEntries& entries, std::vector<uint32_t> order)
      : entries_(entries), order_(std::move(order)) {}
  bool Next() override {
    if (at_ == order_.size()) return false;
    const TTextBatchEntries::TEntry& e = entries_.Entry(order_[at_++]);
    Current = {entries_.Head(e.Head).data(), IdOrder(e.RecordID), e.RecordNumber};
    return true;
  }

 private:
  const TTextBatchEntries& entries_;
  std::vector<uint32_t> order_;
  size_t at_ = 0;
};

}  // namespace

// Sorted runs of entries in one temporary file, each a byte range of it.
class TIndexFileTextHost::TRuns {
 public:
  explicit TRuns(TIndexFile& file) : file_(file) {}
  ~TRuns() { Close(); }
  TRuns(const TRuns&) = delete;
  TRuns& operator=(const TRuns&) = delete;

  size_t Count() const { return runs_.size(); }

  // Creates the run file unless it is there.
  void Open() {
    if (temp_) return;
    const TDataTable& table = file_.Table();
    const std::string directory = table.Session().GetPrivateDirectory();
    const std::string prefix =
        "TX" + std::to_string(os::OSGetThreadID() % 100000) + "_";
    auto temp = std::make_unique<TFileHandler>(std::string(), table.InMemory());
    for (int counter = 0;; ++counter) {
      temp->SetFileName(directory + prefix + std::to_string(counter) + ".TMP");
      if (!temp->Exists()) break;
    }
    temp->SetTemporary(true);
    temp->CreateFile();
    temp_ = std::move(temp);
  }

  // Appends a run of the entries read from `source`.
  void Write(TMergeSource& source) {
    Open();
    TRunWriter writer(*this);
    while (source.Next()) writer.Put(source.Current);
    runs_.push_back(writer.Finish(0));
  }

  // Merges the runs from `first` on and `last` (entries that came after
  // them) into `out` in the tree's key order.
  void Merge(size_t first, TMergeSource* last, const TKeyCompareInfo& info, TMergeOutput& out);

  // While the newest runs are TEXT_RUNS_PER_LEVEL of one level, merges
  // them into one run of the next level, written behind them.
  void MergeLevels(const TKeyCompareInfo& info) {
    for (;;) {
      const size_t n = runs_.size();
      if (n < TEXT_RUNS_PER_LEVEL) return;
      const size_t first = n - TEXT_RUNS_PER_LEVEL;
      const int level = runs_[first].Level;
      for (size_t r = first; r < n; ++r) {
        if (runs_[r].Level != level) return;
      }
      class TToRun : public TMergeOutput {
       public:
        explicit TToRun(TRuns& runs) : writer(runs) {}
        void Put(const TRunEntry& e) override { writer.Put(e); }
        TRunWriter writer;
      } toRun(*this);
      Merge(first, nullptr, info, toRun);
      const TRange merged = toRun.writer.Finish(level + 1);
      runs_.resize(first);
      runs_.push_back(merged);
    }
  }

  void Close() noexcept {
    if (!temp_) return;
    try {
      temp_->CloseFile();
      if (temp_->Exists()) temp_->DeleteFile();
    } catch (...) {
      // A run file that cannot be removed only takes room in the private
      // directory; the entries are wherever the batch put them.
    }
    temp_.reset();
    runs_.clear();
    end_ = 0;
  }

 private:
  struct TRange {
    int64_t Offset = 0;
    int64_t Bytes = 0;
    int Level = 0;  // how many merges its entries went through
  };

  class TRunWriter {
   public:
    explicit TRunWriter(TRuns& runs) : runs_(runs), start_(runs.end_) {
      buffer_.resize(RUN_BUFFER_BYTES);
    }
    void Put(const TRunEntry& e) {
      if (used_ + MAX_RUN_ENTRY_BYTES > buffer_.size()) Drain();
      used_ += encoder_.Put(e, buffer_.data() + used_);
    }
    TRange Finish(int level) {
      Drain();
      return {start_, runs_.end_ - start_, level};
    }

   private:
    void Drain() {
      if (used_ == 0) return;
      runs_.temp_->WriteAt(runs_.end_, buffer_.data(), static_cast<int32_t>(used_));
      runs_.end_ += static_cast<int64_t>(used_);
      used_ = 0;
    }
    TRuns& runs_;
    int64_t start_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    TRunEncoder encoder_;
  };

  class TRunReader : public TMergeSource {
   public:
    TRunReader(TFileHandler& file, TRange range, size_t bufferBytes)
        : file_(file), next_(range.Offset), end_(range.Offset + range.Bytes) {
      buffer_.resize(std::max(bufferBytes, 4 * MAX_RUN_ENTRY_BYTES));
    }
    bool Next() override {
      if (at_ + MAX_RUN_ENTRY_BYTES > size_ && next_ < end_) Refill();
      if (at_ == size_) return false;
      const uint64_t first = GetVarint();
      if (first & 1) {
        const size_t n = std::min<size_t>(at_ < size_ ? buffer_[at_++] : 0, HEAD_SIZE);
        const size_t have = std::min(n, size_ - at_);
        std::memcpy(head_.data(), buffer_.data() + at_, have);
        std::memset(head_.data() + have, 0, HEAD_SIZE - have);
        at_ += have;
      }
      id_ += UnZigZag(first >> 1);
      diff_ += UnZigZag(GetVarint());
      Current = {head_.data(), static_cast<uint32_t>(id_),
                 static_cast<int32_t>(diff_ + IdOfOrder(static_cast<uint32_t>(id_)))};
      return true;
    }

   private:
    void Refill() {
      std::memmove(buffer_.data(), buffer_.data() + at_, size_ - at_);
      size_ -= at_;
      at_ = 0;
      const auto n = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(buffer_.size() - size_), end_ - next_));
      file_.ReadAt(next_, buffer_.data() + size_, n);
      next_ += n;
      size_ += static_cast<size_t>(n);
    }
    uint64_t GetVarint() {
      uint64_t v = 0;
      for (int shift = 0; at_ < size_ && shift < 64; shift += 7) {
        const uint8_t b = buffer_[at_++];
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
      }
      return v;
    }
    TFileHandler& file_;
    int64_t next_;
    int64_t end_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
    size_t size_ = 0;
    std::array<uint8_t, HEAD_SIZE> head_{};
    int64_t id_ = 0;
    int64_t diff_ = 0;
  };


  TIndexFile& file_;
  std::unique_ptr<TFileHandler> temp_;
  std::vector<TRange> runs_;
  int64_t end_ = 0;
};

void TIndexFileTextHost::TRuns::Merge(size_t first, TMergeSource* last,
                                      const TKeyCompareInfo& info, TMergeOutput& out) {
  std::vector<std::unique_ptr<TRunReader>> readers;
  std::vector<TMergeSource*> sources;
  const size_t bufferBytes = RUN_BUFFER_BYTES;
  for (size_t r = first; r < runs_.size(); ++r) {
    readers.push_back(std::make_unique<TRunReader>(*temp_, runs_[r], bufferBytes));
    sources.push_back(readers.back().get());
  }
  if (last != nullptr) sources.push_back(last);
  // A heap of the sources by their current entry: head under the
  // collation (equal bytes need no comparison), identifier, then the
  // source's place (earlier runs hold what came first).
  auto less = [&](size_t a, size_t b) {
    const TRunEntry& x = sources[a]->Current;
    const TRunEntry& y = sources[b]->Current;
    if (std::memcmp(x.Head, y.Head, HEAD_SIZE) != 0) {
      const int c = CompareKeys(info, x.Head, y.Head, HEAD_SIZE);
      if (c != 0) return c < 0;
    }
    if (x.Id != y.Id) return x.Id < y.Id;
    return a < b;
  };
  auto after = [&](size_t a, size_t b) { return less(b, a); };
  std::vector<size_t> heap;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i]->Next()) heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const size_t s = heap.back();
    heap.pop_back();
    // The source keeps the lead while its entries come before the next
    // source's: a run's entries of one word usually go out in one stretch.
    bool more = true;
    do {
      out.Put(sources[s]->Current);
      more = sources[s]->Next();
    } while (more && (heap.empty() || less(s, heap.front())));
    if (more) {
      heap.push_back(s);
      std::push_heap(heap.begin(), heap.end(), after);
    }
  }
}

namespace {

// Lays the merged entries down as the leaves of a new tree.
class TBuildOutput : public TMergeOutput {
 public:
  explicit TBuildOutput(TIndexFile& file) : builder_(file, SYS_TEXT_INDEX_SLOT) {}
  void Put(const TRunEntry& e) override {
    std::memcpy(key_.data(), e.Head, HEAD_SIZE);
    FlipIntegerBits(IdOfOrder(e.Id), key_.data() + HEAD_SIZE);
    builder_.Add(key_.data(), e.Number);
  }
  void Finish() { builder_.Finish(); }

 private:
  TIndexFile::TTreeBuilder builder_;
  std::array<uint8_t, TEXT_KEY_SIZE> key_{};
};

}  // namespace

TIndexFileTextHost::TIndexFileTextHost(TIndexFile& file, TRecordCursorHooks* cursor)
    : file_(file), cursor_(cursor) {}

TIndexFileTextHost::~TIndexFileTextHost() = default;

void TIndexFileTextHost::AddTextKey(const uint8_t* key, int32_t recordNumber) {
  file_.InsertKey(SYS_TEXT_INDEX_SLOT, key, recordNumber);
}

bool TIndexFileTextHost::SpillTextKeys(const TTextBatchEntries& entries) {
  if (!runs_ && file_.GetRootPageNumber(SYS_TEXT_INDEX_SLOT) != 0) {
    AddTextKeys(entries);
    return false;
  }
  if (!runs_) {
    auto runs = std::make_unique<TRuns>(file_);
    try {
      runs->Open();
    } catch (const ETesselEngineError&) {
      // No room for runs (a private directory that cannot be written): the
      // entries go into the tree batch by batch, as they would without runs.
      AddTextKeys(entries);
      return false;
    }
    runs_ = std::move(runs);
  }
  const TKeyCompareInfo& info = file_.GetKeyCompareInfo(SYS_TEXT_INDEX_SLOT);
  const std::vector<uint32_t> rank = RankHeads(entries, info);
  TBatchSource source(entries, OrderEntries(entries, rank));
  try {
    runs_->Write(source);
    runs_->MergeLevels(info);
  } catch (const ETesselEngineError&) {
    // A run that could not be written in full is not counted: the runs
    // written before it and this batch go into the tree now, and later
    // batches follow them there.
    AddTextKeys(entries);
    return false;
  }
  return true;
}

void TIndexFileTextHost::DropTextKeys() { runs_.reset(); }

void TIndexFileTextHost::AddTextKeys(const TTextBatchEntries& entries) {
  std::unique_ptr<TRuns> runs = std::move(runs_);
  const TKeyCompareInfo& info = file_.GetKeyCompareInfo(SYS_TEXT_INDEX_SLOT);
  const std::vector<uint32_t> rank = RankHeads(entries, info);
  std::vector<uint32_t> order = OrderEntries(entries, rank);
  if (runs || file_.GetRootPageNumber(SYS_TEXT_INDEX_SLOT) == 0) {
    TBatchSource batch(entries, std::move(order));
    TBuildOutput build(file_);
    if (runs) {
      runs->Merge(0, &batch, info, build);
    } else {
      while (batch.Next()) build.Put(batch.Current);
    }
    build.Finish();
    return;
  }

  // Keys go in in chunks: each chunk is one sorted run into the tree.
  constexpr size_t CHUNK = 16384;
  std::vector<uint8_t> chunk;
  std::vector<int32_t> numbers;
  std::vector<const uint8_t*> keys;
  chunk.reserve(CHUNK * TEXT_KEY_SIZE);
  for (size_t n = 0; n < order.size();) {
    chunk.clear();
    numbers.clear();
    for (; n < order.size() && numbers.size() < CHUNK; ++n) {
      const size_t at = chunk.size();
      chunk.resize(at + TEXT_KEY_SIZE);
      entries.BuildKey(order[n], chunk.data() + at);
      numbers.push_back(entries.Entry(order[n]).RecordNumber);
    }
    keys.resize(numbers.size());
    for (size_t k = 0; k < numbers.size(); ++k) keys[k] = chunk.data() + k * TEXT_KEY_SIZE;
    file_.InsertSortedKeys(SYS_TEXT_INDEX_SLOT, keys.data(), numbers.data(), numbers.size());
  }
}

void TIndexFileTextHost::RemoveTextKey(const uint8_t* key) {
  file_.DeleteKey(SYS_TEXT_INDEX_SLOT, key);
}

bool TIndexFileTextHost::VerifyTextKey(const uint8_t* key, int32_t recordNumber) {
  for (int attempt = 0;; ++attempt) {
    TIndexPosition position;
    TFindResult result = frEmpty;
    int32_t found = 0;
    // Only the entry matters, not its place among all entries (which the
    // text tree, having no key counts, would find by walking its leaves).
    if (file_.FindKey(cursor_, SYS_TEXT_INDEX_SLOT, key, TEXT_KEY_SIZE, position, result,
                      false) &&
        (result != frFound ||
         file_.ReadPositionKey(cursor_, position, nullptr, found))) {
      return result == frFound && found == recordNumber;
    }
    if (attempt == MAX_READ_RESTARTS) RaiseError(TESSEL_LOCKTIMEOUT);
  }
}

std::vector<TTextIndexField> GetTextIndexFields(const TIndexFile& file,
                                                const std::vector<TFieldDefinition>& fields,
                                                bool sourceNumbers) {
  std::vector<TTextIndexField> out;
  for (uint16_t number : file.GetKeyFields(SYS_TEXT_INDEX_SLOT)) {
    for (const TFieldDefinition& f : fields) {
      if (f.FieldNumber != number) continue;
      const uint16_t key =
          sourceNumbers && f.SourceFieldNumber != 0 ? f.SourceFieldNumber : f.FieldNumber;
      out.push_back({f, key});
      break;
    }
  }
  return out;
}

}  // namespace tessel
