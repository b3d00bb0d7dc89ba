// The full-text index over an index file: the parameters in slot 32's
// data-page chain and the entries in slot 32's tree.
#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"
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

void TIndexFileTextHost::AddTextKey(const uint8_t* key, int32_t recordNumber) {
  file_.InsertKey(SYS_TEXT_INDEX_SLOT, key, recordNumber);
}

void TIndexFileTextHost::AddTextKeys(const TTextBatchEntries& entries) {
  // Only the distinct heads (field and word) are ordered under the
  // collation; the entries of each head follow in the order they came, so
  // a batch costs one collation sort of its distinct words instead of one
  // of its entries.
  const TKeyCompareInfo& info = file_.GetKeyCompareInfo(SYS_TEXT_INDEX_SLOT);
  constexpr size_t HEAD = TEXT_KEY_RECORD_ID_OFFSET;
  const size_t heads = entries.HeadCount();
  auto head = [&entries](uint32_t h) { return entries.Head(h).data(); };
  std::vector<uint32_t> sorted(heads);
  for (uint32_t h = 0; h < heads; ++h) sorted[h] = h;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return CompareKeys(info, head(a), head(b), HEAD) < 0;
  });
  // The entries of each head in arrival order (a counting sort).
  std::vector<uint32_t> start(heads + 1, 0);
  for (size_t i = 0; i < entries.Count(); ++i) ++start[entries.Entry(i).Head + 1];
  for (size_t h = 0; h < heads; ++h) start[h + 1] += start[h];
  std::vector<uint32_t> byHead(entries.Count());
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < entries.Count(); ++i) {
      byHead[fill[entries.Entry(i).Head]++] = static_cast<uint32_t>(i);
    }
  }

  // Keys go in in chunks: each chunk is one sorted run into the tree.
  constexpr size_t CHUNK = 16384;
  std::vector<uint8_t> chunk;
  std::vector<int32_t> numbers;
  std::vector<const uint8_t*> keys;
  auto insert = [&] {
    keys.resize(numbers.size());
    for (size_t n = 0; n < numbers.size(); ++n) keys[n] = chunk.data() + n * TEXT_KEY_SIZE;
    file_.InsertSortedKeys(SYS_TEXT_INDEX_SLOT, keys.data(), numbers.data(), numbers.size());
    chunk.clear();
    numbers.clear();
  };
  struct TRunKey {
    std::array<uint8_t, TEXT_KEY_SIZE> Key;
    uint32_t Arrival;
  };
  std::vector<TRunKey> run;
  for (size_t g = 0; g < sorted.size();) {
    // A run of heads whose words the collation holds equal (usually one).
    size_t end = g + 1;
    while (end < sorted.size() && CompareKeys(info, head(sorted[g]), head(sorted[end]), HEAD) == 0) {
      ++end;
    }
    run.clear();
    for (size_t r = g; r < end; ++r) {
      for (uint32_t at = start[sorted[r]]; at < start[sorted[r] + 1]; ++at) {
        TRunKey& k = run.emplace_back();
        entries.BuildKey(byHead[at], k.Key.data());
        k.Arrival = byHead[at];
      }
    }
    // By the whole key, equal keys in the order they came: records met in
    // identifier order (a rebuild, appends) are in order already.
    auto before = [&](const TRunKey& a, const TRunKey& b) {
      const int c = CompareKeys(info, a.Key.data(), b.Key.data(), TEXT_KEY_SIZE);
      return c < 0 || (c == 0 && a.Arrival < b.Arrival);
    };
    if (!std::is_sorted(run.begin(), run.end(), before)) {
      std::sort(run.begin(), run.end(), before);
    }
    for (const TRunKey& k : run) {
      chunk.insert(chunk.end(), k.Key.begin(), k.Key.end());
      numbers.push_back(entries.Entry(k.Arrival).RecordNumber);
    }
    if (numbers.size() >= CHUNK) insert();
    g = end;
  }
  if (!numbers.empty()) insert();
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
