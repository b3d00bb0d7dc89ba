// Filters of a cursor: expression filters and callback filters, each with
// the bitmap of the records that pass it.
//
// A cursor carries up to MAX_CURSOR_FILTERS filters in evaluation order.
// A filter is created inactive; activating it computes its bitmap (one bit
// per physical record) and the cursor then ANDs the bitmaps of its active
// filters into the bitmap that navigation walks (cursor_filters.cpp).
//
// Building a bitmap (filter_bitmap.cpp): the candidates are the active
// records (within the range when one is active); conditions that an index
// answers are read from the index as key ranges (filter_key_range.cpp),
// the rest is evaluated per record on the candidates still set, through
// the filter's compiled program (filter_program.h). The rating of a tree
// (filter_rating.cpp) decides which conditions go to an index, with cost
// estimates from key counts when the filter counts costs.
//
// Threads: a filter belongs to its cursor and is used by the cursor's
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/support/exp_token.h"
#include "engine/support/records_bitmap.h"

namespace tessel {

class TDataCursor;
class TFilterProgram;

// Most filters of one cursor.
inline constexpr size_t MAX_CURSOR_FILTERS = 64;
// Share of the table's records above which a counted condition on an SQL
// source table is read by scanning rather than from its index.
inline constexpr double FILTER_INDEX_SHARE_LIMIT = 0.9;

// Record test of a callback filter: whether the record (a cursor record
// buffer, physical record `recordNumber`) passes.
using TFilterCallback = bool (*)(void* dataset, TDataCursor& cursor, const uint8_t* record,
                                 int32_t recordNumber);

// The settings a filter is added with.
struct TFilterOptions {
  // Kept behind every filter without the flag and evaluated only on the
  // records the active filters before it accept.
  bool EvaluateLast = false;
  // Optimization estimates match counts and costs from the indexes.
  bool CountCosts = false;
  // Enables the 90 % rule on SQL source tables.
  bool UseIndexHeuristics = false;
  // = and <> on string constants compare ignoring case.
  bool CaseInsensitive = false;
  // A trailing run of "*" in a string constant is compared literally.
  bool NoPartialCompare = false;
};

// What the index serves for one condition, for the explain output.
struct TFilterIndexUse {
  std::string Condition;  // the condition as written
  std::string Index;      // the index name ("" the primary index, "Sys Text" full text)
  int32_t EstimatedCount = -1;
};

class TFilter {
 public:
  explicit TFilter(TDataCursor& cursor);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Cursor;
  bool OwnsExpression = true;
  // The prepared tree (expression filters); nil for callback filters.
  TExpToken* Expression = nullptr;
  void* Dataset = nullptr;
  TFilterCallback Callback = nullptr;
  // Records that pass this filter.
  TPooledRecordsBitmap Bitmap;
  bool Active = false;
  bool IsCallback = false;
  TOptimizeLevel OptimizeLevel = olNone;
  TFilterOptions Options;
  // The verified tree flattened for per-record evaluation; rebuilt when
  // the expression changes.
  std::unique_ptr<TFilterProgram> Program;
  // The conditions the last bitmap build read from an index.
  std::vector<TFilterIndexUse> IndexUses;

  // Replaces the expression (the old one is freed when owned) and drops
  // the compiled program.
  void SetExpression(TExpToken* tree, bool owns);
  // The compiled program of the expression (compiled on first use).
  const TFilterProgram& GetProgram();
};

}  // namespace tessel
