// Full-text indexing: entering the words of 100 000 memos of 1 KiB into
// the full-text index, Tessel against SQLite's FTS5 indexing the same texts
// in the same run. The rate is words per second, counting every word of
// the texts (both engines read every word; Tessel enters one entry per
// distinct word per record and skips its stop words, FTS5 keeps every
// occurrence).
//
// Texts: words of a 20 000-word vocabulary (3-10 letters, a few in
// capitals), picked with a bias towards the front, joined by blanks and
// the odd comma, cut to 1024 bytes; from the fixed seed BENCH_SEED.
//
// Tessel: table Docs (Id integer, Memo memo) with the memos in the blob
// file and slot 32 over Memo; each run empties slot 32 and rebuilds it as
// an index rebuild does (each memo read from the blob file, split and
// entered into the B-tree), then flushes; once at the session's default
// index cache (16 KiB per table), at 2 000 KiB (SQLite's default page
// cache) and at 256 MiB (the whole index in memory: the rate of the word
// splitting and the tree work alone). SQLite: the same texts in
// docs(id INTEGER PRIMARY KEY, memo TEXT); each run drops and fills
// fts5(memo) from it in one transaction, synchronous=OFF.
//
// Run: build/release/bench/text_index_bench [--rows=N]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

namespace tessel::bench {
namespace {

int32_t gRows = 100000;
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

// Rebuilds slot 32 of Docs from the memos with an index cache of
// `indexCacheKiB`.
void TesselIndex(int32_t indexCacheKiB) {
  GetCurrentDataSession().MaxTableIndexBufferSize = indexCacheKiB * 1024;
  TDataTable* table = nullptr;
  if (Database().OpenDataTable("Docs", table, true, true, false, false, false, false, false) < 0) {
    std::abort();
  }
  TIndexFile& file = table->IndexFile();
  file.FreeIndexPages(SYS_TEXT_INDEX_SLOT);
  std::vector<TFieldDefinition> fields(table->GetFieldCount());
  for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
    table->GetFieldDefinitionByPos(i + 1, fields[static_cast<size_t>(i)]);
  }
  TBlobTextHost host(*table);
  TIndexFileTextParams storage(file, nullptr, "bench", "Docs");
  TTextIndex index(host, &storage, table->GetLanguageID(), table->GetSortID(), "bench", "Docs");
  index.SetTextFields(GetTextIndexFields(file, fields, false));
  std::vector<uint8_t> image;
  TTextBatch batch(index, 64u << 20);
  for (int32_t n = 1; n <= gRows; ++n) {
    TRecord* record = nullptr;
    if (!table->GetRecord(nullptr, n, true, false, 1, record)) std::abort();
    image.assign(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + record->RecordSize());
    table->PutRecord(record);
    index.CreateTextIndexes(image.data(), image.size());
  }
  batch.Finish();
  table->FlushBuffers(true, false, true, false, false);
  (void)Database().CloseDataTable(table, false, false, false);
}

// range(0): the index cache in KiB.
void BM_TesselTextIndex(benchmark::State& state) {
  BuildTessel();
  for (auto _ : state) TesselIndex(static_cast<int32_t>(state.range(0)));
  state.counters["words/s"] = benchmark::Counter(
      static_cast<double>(Texts().Words() * state.iterations()), benchmark::Counter::kIsRate);
}

// --- SQLite ---------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n", error != nullptr ? error : "?");
    std::abort();
  }
}

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open((Dir().Path() + "docs.sqlite").c_str(), &d) != SQLITE_OK) std::abort();
    Exec(d, "PRAGMA synchronous=OFF");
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

void BM_SQLiteFts5(benchmark::State& state) {
  sqlite3* db = SQLite();
  for (auto _ : state) {
    Exec(db, "DROP TABLE IF EXISTS fts");
    Exec(db, "BEGIN");
    Exec(db, "CREATE VIRTUAL TABLE fts USING fts5(memo)");
    Exec(db, "INSERT INTO fts(rowid, memo) SELECT id, memo FROM docs");
    Exec(db, "COMMIT");
  }
  state.counters["words/s"] = benchmark::Counter(
      static_cast<double>(Texts().Words() * state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TesselTextIndex)
    ->Arg(DEFAULT_TABLE_INDEX_BUFFER_SIZE / 1024)
    ->Arg(2000)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SQLiteFts5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      tessel::bench::gRows = std::max(1, std::atoi(argv[i] + 7));
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
