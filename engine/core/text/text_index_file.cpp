// The full-text index over an index file: the parameters in slot 32's
// data-page chain and the entries in slot 32's tree.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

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

void TIndexFileTextHost::AddTextKeys(std::vector<TTextEntry>& entries) {
  // The entries of one field and word (the 64 key bytes before the record
  // identifier) are chained into a group in the order they came; only the
  // groups are ordered under the collation, so a batch costs one
  // collation sort of its distinct words instead of one of its entries.
  const TKeyCompareInfo& info = file_.GetKeyCompareInfo(SYS_TEXT_INDEX_SLOT);
  constexpr uint32_t NONE = UINT32_MAX;
  constexpr size_t HEAD = TEXT_KEY_RECORD_ID_OFFSET;
  struct TGroup {
    uint32_t First;
    uint32_t Last;
  };
  auto headOf = [&entries](uint32_t i) {
    return std::string_view(reinterpret_cast<const char*>(entries[i].Key.data()), HEAD);
  };
  std::unordered_map<std::string_view, uint32_t> byHead;
  byHead.reserve(entries.size() / 4 + 16);
  std::vector<TGroup> groups;
  std::vector<uint32_t> next(entries.size(), NONE);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const auto [it, added] = byHead.try_emplace(headOf(i), static_cast<uint32_t>(groups.size()));
    if (added) {
      groups.push_back({i, i});
    } else {
      TGroup& group = groups[it->second];
      next[group.Last] = i;
      group.Last = i;
    }
  }
  auto key = [&entries](uint32_t i) { return entries[i].Key.data(); };
  std::vector<uint32_t> sorted(groups.size());
  for (uint32_t g = 0; g < groups.size(); ++g) sorted[g] = g;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return CompareKeys(info, key(groups[a].First), key(groups[b].First), HEAD) < 0;
  });

  std::vector<uint32_t> order;
  order.reserve(entries.size());
  for (size_t g = 0; g < sorted.size();) {
    // A run of groups whose words the collation holds equal (usually one).
    size_t end = g + 1;
    while (end < sorted.size() && CompareKeys(info, key(groups[sorted[g]].First),
                                              key(groups[sorted[end]].First), HEAD) == 0) {
      ++end;
    }
    const size_t from = order.size();
    for (size_t r = g; r < end; ++r) {
      for (uint32_t i = groups[sorted[r]].First; i != NONE; i = next[i]) order.push_back(i);
    }
    // By the whole key, equal keys in the order they came: records met in
    // identifier order (a rebuild, appends) are in order already.
    auto before = [&](uint32_t a, uint32_t b) {
      const int c = CompareKeys(info, key(a), key(b), TEXT_KEY_SIZE);
      return c < 0 || (c == 0 && a < b);
    };
    if (!std::is_sorted(order.begin() + static_cast<std::ptrdiff_t>(from), order.end(), before)) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(from), order.end(), before);
    }
    g = end;
  }
  std::vector<const uint8_t*> keys(order.size());
  std::vector<int32_t> numbers(order.size());
  for (size_t n = 0; n < order.size(); ++n) {
    keys[n] = entries[order[n]].Key.data();
    numbers[n] = entries[order[n]].RecordNumber;
  }
  file_.InsertSortedKeys(SYS_TEXT_INDEX_SLOT, keys.data(), numbers.data(), keys.size());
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
