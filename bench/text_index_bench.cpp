// Full-text indexing and search, Tessel against SQLite's FTS5 on the same
// texts in the same run.
//
// Texts: N memos of 1 KiB (N = --rows, 100 000 by default) of words of a
// 20 000-word vocabulary (3-10 letters, a few capitalised), picked with a
// bias towards the front, joined by blanks and the odd comma; every 100th
// memo also holds the word "quokkaword". Fixed seed BENCH_SEED.
//
// Build (words/s, counting every word of the texts): Tessel rebuilds slot
// 32 of table Docs (Id integer, Memo memo, the memos in the blob file) as
// an index rebuild does: each memo read from the blob file, split, its
// entries collected in one batch of TEXT_BATCH_BYTES, each full batch
// sorted into a run of a temporary file, the runs merged and laid down as
// the new tree at the end, then the pages flushed. FTS5 fills fts5(memo, detail=none) from
// docs(id, memo) in one transaction. detail=none keeps one entry per word
// and row, as Tessel keeps one per distinct word and record; the texts hold
// letters, blanks and commas only, which both tokenisers split alike
// (Tessel also drops its 22 stop words, FTS5 keeps them). Equal cache: one
// figure (--cache-kib, default 2000) sets Tessel's index buffer budget and
// SQLite's cache_size; each side's batch or pending-term buffer is its own
// default on top. synchronous=OFF for SQLite (Tessel forces nothing to
// disk either). Each side runs once untimed (warm-up), then --passes (3)
// timed passes; the median is reported with the peak memory of a pass.
//
// Search (queries/s): the records holding "quokkaword", 1 000 times:
// Tessel walks the slot-32 key range of the word (as TEXTSEARCH through
// the index does) and counts the records; SQLite counts
// "SELECT count(*) FROM fts WHERE fts MATCH 'quokkaword'" with a statement
// reused across the loop. Both counts are printed and must agree.
//
// Run: build/release/bench/text_index_bench [--rows=N] [--passes=P] [--cache-kib=K]
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "engine/core/text/text_index.h"
#include "engine/support/text_words.h"

namespace tessel::bench {
namespace {

int32_t gRows = 100000;
int gPasses = 3;
int32_t gCacheKiB = 2000;
constexpr int kQueries = 1000;
constexpr const char* kNeedle = "quokkaword";
constexpr size_t kMemoSize = 1024;
constexpr uint16_t kMemoField = 2;

// The memo texts and the number of words in them.
class TTexts {
 public:
  TTexts() {
    std::mt19937 random(BENCH_SEED);
    std::vector<std::string> vocabulary(20000);
    for (auto& word : vocabulary) {
      word.resize(3 + random() % 8);
      for (char& c : word) c = static_cast<char>('a' + random() % 26);
      if (random() % 10 == 0) word[0] = static_cast<char>(word[0] - 32);
    }
    texts_.resize(static_cast<size_t>(gRows));
    for (std::string& text : texts_) {
      while (text.size() < kMemoSize) {
        const size_t pick = std::min(random() % vocabulary.size(), random() % vocabulary.size());
        text += vocabulary[pick];
        text += random() % 12 == 0 ? ", " : " ";
      }
      text.resize(kMemoSize);
      if ((&text - texts_.data()) % 100 == 0) {
        const size_t at = text.find(' ', random() % (kMemoSize / 2));
        text.insert(at, std::string(" ") + kNeedle);
        text.resize(kMemoSize);
      }
      for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = text[i] != ' ' && text[i] != ',' && (i == 0 || text[i - 1] == ' ');
        if (starts) ++words_;
      }
    }
  }
  const std::string& Text(int32_t i) const { return texts_[static_cast<size_t>(i)]; }
  int64_t Words() const { return words_; }

 private:
  std::vector<std::string> texts_;
  int64_t words_ = 0;
};

TTexts& Texts() {
  static TTexts texts;
  return texts;
}

TEngineGuard& Engine() {
  static TEngineGuard engine;
  return engine;
}

TBenchDir& Dir() {
  static TBenchDir dir("text-index");
  return dir;
}

// --- Tessel ---------------------------------------------------------------------------

// Entries into the table's slot 32; memos read whole from the blob file.
class TBlobTextHost : public TIndexFileTextHost {
 public:
  explicit TBlobTextHost(TDataTable& table) : TIndexFileTextHost(table.IndexFile(), nullptr),
                                     blobs_(table, nullptr) {}
  bool GetOpenMemo(const TFieldDefinition&, TOpenMemo&) override { return false; }
  bool ReadMemo(const TFieldDefinition& field, const uint8_t* record,
                std::string& data) override {
    data.clear();
    if (record[field.Offset] == 0) return false;
    image_.assign(record, record + field.Offset + 1 + field.PhysicalSize);
    int32_t handle = 0;
    int32_t size = 0;
    int32_t read = 0;
    if (blobs_.OpenBlob(field, image_.data(), bmRead, false, handle) != 0 ||
        blobs_.GetBlobSize(field, image_.data(), size) != 0) {
      std::abort();
    }
    data.resize(static_cast<size_t>(size));
    if (blobs_.GetBlob(field, image_.data(), 0, size, data.data(), read) != 0 || read != size) {
      std::abort();
    }
    (void)blobs_.FreeBlob(field, image_.data());
    return true;
  }

 private:
  TCursorBlobs blobs_;
  std::vector<uint8_t> image_;
};

TDataDirectory& Database() {
  static TDataDirectory* database =
      GetCurrentDataSession().OpenDataDirectory("bench", Dir().Path());
  return *database;
}

void BuildTessel() {
  static bool built = false;
  if (built) return;
  built = true;
  Engine();
  TTableDefinition definition;
  definition.Fields = {MakeFieldDefinition(1, "Id", dtInteger),
                       MakeFieldDefinition(kMemoField, "Memo", dtBlob, 0, stMemo)};
  TDataTable* table = nullptr;
  if (Database().CreateDataTable("Docs", false, false, definition, table) < 0) std::abort();
  TIndexDefinition text = table->IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  text.KeyFieldCount = 1;
  text.KeyFields[0] = kMemoField;
  table->IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
  TFieldDefinition id{};
  TFieldDefinition memo{};
  table->GetFieldDefinitionByPos(1, id);
  table->GetFieldDefinitionByPos(kMemoField, memo);
  TCursorBlobs blobs(*table, nullptr);
  for (int32_t i = 0; i < gRows; ++i) {
    TRecord* record = nullptr;
    if (!table->GetNextFreeRecord(nullptr, record)) std::abort();
    record->Initialize(true);
    uint8_t* image = record->GetRecordBufferPtr();
    PutFieldValue(image, id, &i, false, 0, 0);
    const std::string& content = Texts().Text(i);
    int32_t handle = 0;
    if (blobs.OpenBlob(memo, image, bmWrite, false, handle) != 0 ||
        blobs.PutBlob(memo, image, 0, static_cast<int32_t>(content.size()), content.data()) != 0) {
      std::abort();
    }
    blobs.UpdateBlobSignatures(image);
    blobs.FlushBlobBuffers();
    blobs.UpdateBlobBlocks(image);
    blobs.FreeAllBlobs(image);
    record->SetChanged(true);
    table->PutRecord(record);
  }
  table->FlushBuffers(true, true, true, true, false);
  (void)Database().CloseDataTable(table, false, false, false);
}

// A pass: its times, what the cache held, its peak memory, and in Sum
// the count of its work (entries or rows made, records found).
using TRun = TBenchResult;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TDataTable* OpenDocs() {
  GetCurrentDataSession().MaxTableIndexBufferSize = gCacheKiB * 1024;
  TDataTable* table = nullptr;
  if (Database().OpenDataTable("Docs", table, true, true, false, false, false, false, false) < 0) {
    std::abort();
  }
  return table;
}

// Rebuilds slot 32 of Docs from the memos; the count is the entries made.
TRun TesselIndex() {
  TDataTable* table = OpenDocs();
  TIndexFile& file = table->IndexFile();
  file.FreeIndexPages(SYS_TEXT_INDEX_SLOT);
  table->FlushBuffers(true, false, true, false, false);
  std::vector<TFieldDefinition> fields(table->GetFieldCount());
  for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
    table->GetFieldDefinitionByPos(i + 1, fields[static_cast<size_t>(i)]);
  }
  TBlobTextHost host(*table);
  TIndexFileTextParams storage(file, nullptr, "bench", "Docs");
  TTextIndex index(host, &storage, table->GetLanguageID(), table->GetSortID(), "bench", "Docs");
  index.SetTextFields(GetTextIndexFields(file, fields, false));
  index.GetTextIndexParams();
  std::vector<uint8_t> image;
  TRun run;
  TPeakMemory peak;
  TStopwatch watch;
  {
    TTextBatch batch(index);
    for (int32_t n = 1; n <= gRows; ++n) {
      TRecord* record = nullptr;
      if (!table->GetRecord(nullptr, n, true, false, 1, record)) std::abort();
      image.assign(record->GetRecordBufferPtr(),
                   record->GetRecordBufferPtr() + record->RecordSize());
      table->PutRecord(record);
      index.CreateTextIndexes(image.data(), image.size());
    }
    batch.Finish();
  }
  run.CacheKiB = static_cast<double>(file.PageCacheBytes()) / 1024;
  table->FlushBuffers(true, false, true, false, false);
  run.CpuSeconds = watch.Cpu();
  run.WallSeconds = watch.Wall();
  run.PeakMiB = peak.MiB();
  int32_t keys = 0;
  if (!file.GetKeyCount(nullptr, SYS_TEXT_INDEX_SLOT, keys)) std::abort();
  run.Sum = keys;
  (void)Database().CloseDataTable(table, false, false, false);
  return run;
}

// The records holding the needle, through the key range of its word.
TRun TesselSearch() {
  TDataTable* table = OpenDocs();
  TIndexFile& file = table->IndexFile();
  uint8_t key[TEXT_KEY_SIZE];
  BuildTextKey(kMemoField, kNeedle, 0, table->GetLanguageID(), table->GetSortID(), key);
  auto once = [&] {
    int64_t count = 0;
    TIndexPosition position;
    TFindResult result = frEmpty;
    if (!file.FindKey(nullptr, SYS_TEXT_INDEX_SLOT, key, TEXT_KEY_RECORD_ID_OFFSET, position,
                      result, false)) {
      std::abort();
    }
    if (result != frFound) return count;
    uint8_t found[TEXT_KEY_SIZE];
    for (bool moved = true; moved;) {
      int32_t record = 0;
      if (!file.ReadPositionKey(nullptr, position, found, record)) std::abort();
      if (std::memcmp(found, key, TEXT_KEY_RECORD_ID_OFFSET) != 0) break;
      ++count;
      if (!file.StepKey(nullptr, position, true, moved)) std::abort();
    }
    return count;
  };
  TRun run;
  run.Sum = once();  // warm-up
  TPeakMemory peak;
  TStopwatch watch;
  int64_t total = 0;
  for (int i = 0; i < kQueries; ++i) total += once();
  run.CpuSeconds = watch.Cpu();
  run.WallSeconds = watch.Wall();
  run.PeakMiB = peak.MiB();
  run.CacheKiB = static_cast<double>(file.PageCacheBytes()) / 1024;
  if (total != run.Sum * kQueries) std::abort();
  (void)Database().CloseDataTable(table, false, false, false);
  return run;
}

// --- SQLite ---------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n", error != nullptr ? error : "?");
    std::abort();
  }
}

int64_t QueryCount(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
  const int64_t count = sqlite3_column_int64(statement, 0);
  sqlite3_reset(statement);
  return count;
}

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open((Dir().Path() + "docs.sqlite").c_str(), &d) != SQLITE_OK) std::abort();
    Exec(d, "PRAGMA synchronous=OFF");
    Exec(d, ("PRAGMA cache_size=-" + std::to_string(gCacheKiB)).c_str());
    Exec(d, "CREATE TABLE docs(id INTEGER PRIMARY KEY, memo TEXT)");
    Exec(d, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO docs VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < gRows; ++i) {
      const std::string& text = Texts().Text(i);
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(d, "COMMIT");
    return d;
  }();
  return db;
}

TRun SQLiteIndex() {
  sqlite3* db = SQLite();
  Exec(db, "DROP TABLE IF EXISTS fts");
  TRun run;
  TPeakMemory peak;
  TStopwatch watch;
  Exec(db, "BEGIN");
  Exec(db, "CREATE VIRTUAL TABLE fts USING fts5(memo, detail=none)");
  Exec(db, "INSERT INTO fts(rowid, memo) SELECT id, memo FROM docs");
  Exec(db, "COMMIT");
  run.CpuSeconds = watch.Cpu();
  run.WallSeconds = watch.Wall();
  run.PeakMiB = peak.MiB();
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
  run.CacheKiB = current / 1024.0;
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM fts", -1, &count, nullptr);
  run.Sum = QueryCount(count);
  sqlite3_finalize(count);
  return run;
}

TRun SQLiteSearch() {
  sqlite3* db = SQLite();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM fts WHERE fts MATCH ?", -1, &query, nullptr);
  sqlite3_bind_text(query, 1, kNeedle, -1, SQLITE_STATIC);
  TRun run;
  run.Sum = QueryCount(query);  // warm-up
  TPeakMemory peak;
  TStopwatch watch;
  int64_t total = 0;
  for (int i = 0; i < kQueries; ++i) total += QueryCount(query);
  run.CpuSeconds = watch.Cpu();
  run.WallSeconds = watch.Wall();
  run.PeakMiB = peak.MiB();
  if (total != run.Sum * kQueries) std::abort();
  sqlite3_finalize(query);
  return run;
}

// Warm-up, then the passes; the medians.
template <typename F>
TRun Measure(F run) {
  (void)run();
  std::vector<TRun> runs;
  for (int i = 0; i < gPasses; ++i) runs.push_back(run());
  std::vector<double> cpu;
  std::vector<double> wall;
  TRun out = runs.back();
  for (const TRun& r : runs) {
    cpu.push_back(r.CpuSeconds);
    wall.push_back(r.WallSeconds);
    out.PeakMiB = std::max(out.PeakMiB, r.PeakMiB);
  }
  out.CpuSeconds = Median(cpu);
  out.WallSeconds = Median(wall);
  return out;
}

void Report(const char* what, double units, const char* unit, const TRun& tessel,
            const TRun& sqlite) {
  auto line = [&](const char* side, const TRun& r) {
    std::printf("  %-7s %10.0f %s CPU  %10.0f %s wall  cache %8.0f KiB  peak %7.1f MiB  count %lld\n",
                side, units / r.CpuSeconds, unit, units / r.WallSeconds, unit, r.CacheKiB, r.PeakMiB,
                static_cast<long long>(r.Sum));
  };
  std::printf("%s\n", what);
  line("Tessel", tessel);
  line("SQLite", sqlite);
  std::printf("  ratio (Tessel / SQLite): CPU %.2f, wall %.2f\n", sqlite.CpuSeconds / tessel.CpuSeconds,
              sqlite.WallSeconds / tessel.WallSeconds);
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  using namespace tessel::bench;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) gRows = std::max(1, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--passes=", 9) == 0) gPasses = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--cache-kib=", 12) == 0) {
      gCacheKiB = std::max(1, std::atoi(argv[i] + 12));
    }
  }
  std::printf("%d memos of %zu bytes, %lld words; cache %d KiB on both sides; SQLite %s, "
              "synchronous=OFF, fts5 detail=none; Tessel batch %zu KiB\n",
              gRows, kMemoSize, static_cast<long long>(Texts().Words()), gCacheKiB,
              sqlite3_libversion(), tessel::TEXT_BATCH_BYTES / 1024);
  BuildTessel();
  const TRun tesselBuild = Measure(TesselIndex);
  const TRun sqliteBuild = Measure(SQLiteIndex);
  Report("build (count: entries / rows)", static_cast<double>(Texts().Words()), "words/s",
         tesselBuild, sqliteBuild);
  const TRun tesselSearch = Measure(TesselSearch);
  const TRun sqliteSearch = Measure(SQLiteSearch);
  Report("search for one word, 1000 times (count: records found)", kQueries, "queries/s",
         tesselSearch, sqliteSearch);
  return 0;
}
