// Building a filter's bitmap: index ranges where they pay, per-record
// evaluation of the remaining candidates elsewhere.

#include "engine/core/filter/filter_bitmap.h"

#include <bit>
#include <cstring>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/filter/filter.h"
#include "engine/core/filter/filter_condition.h"
#include "engine/core/filter/filter_program.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/record.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

// A record held from the table's cache, given back on every way out.
class THeldRecord {
 public:
  explicit THeldRecord(TDataTable& table) : table_(table) {}
  ~THeldRecord() { Release(); }
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  bool Get(TDataCursor& cursor, int32_t n) {
    // The previous record is given back before the next is asked for, so a walk over many records
    // holds at most one at a time.
    Release();
    return table_.GetRecord(&cursor, n, true, false, READ_FORWARD, record_);
  }
  // The evaluation passes over the records once: see PutScannedRecord.
  void Release() {
    if (record_ != nullptr) table_.DataFile().PutScannedRecord(record_);
    // Clearing the pointer makes a second call do nothing, so the destructor does not put back a
    // record that Callback has already released.
    record_ = nullptr;
  }
  // Valid only between a successful Get and the next Get or Release.
  TRecord& operator*() const { return *record_; }

 private:
  TDataTable& table_;
  TRecord* record_ = nullptr;
};

// Calls `visit(n)` for every set record of `bitmap`, lowest first; a false
// result stops the walk and is returned.
template <typename TVisit>
bool ForEachSet(const TRecordsBitmap& bitmap, TVisit visit) {
  const int32_t words = bitmap.WordCount();
  const uint32_t* data = bitmap.Words();
  const int32_t bits = bitmap.NumOfBits();
  for (int32_t w = 0; w < words; ++w) {
    // The word is copied before its bits are walked, so `visit` may clear record n in this same
    // bitmap without disturbing the walk.
    uint32_t word = data[w];
    while (word != 0) {
      const int bit = std::countr_zero(word);
      // Drops the lowest set bit, the one just taken.
      word &= word - 1;
      // Record numbers start at 1 and bits at 0: word 2, bit 3 is record 2 * 32 + 3 + 1 = 68.
      const int32_t n = w * 32 + bit + 1;
      // The last word can reach past NumOfBits; as the walk ascends, everything after the first
      // such bit is out of range too.
      if (n > bits) return true;
      if (!visit(n)) return false;
    }
  }
  return true;
}

// Carries out one build. Its methods narrow the bitmap in place, so after a false result it may be
// half narrowed and must not be used as the filter's answer.
class TFilterBuilder {
 public:
  TFilterBuilder(TDataCursor& cursor, TFilter& filter, bool optimize)
      : cursor_(cursor), filter_(filter), optimize_(optimize) {}

  bool Build(TRecordsBitmap& bitmap) {
    filter_.IndexUses.clear();
    if (filter_.IsCallback) return Callback(bitmap);
    // Without an expression every candidate passes.
    if (filter_.Expression == nullptr) return true;
    return Evaluate(*filter_.Expression, bitmap);
  }

 private:
  // The node's level, lowered to none when its keys cost more to read than
  // the candidates.
  TOptimizeLevel EffectiveLevel(const TExpToken& node, const TRecordsBitmap& candidates) const {
    if (!optimize_) return olNone;
    // A negative Cost skips the comparison, and the node keeps its rated level.
    if (node.OptimizeLevel == olNone || node.Cost < 0) return node.OptimizeLevel;
    const int64_t scan = static_cast<int64_t>(candidates.GetTotalBitsSet()) *
                         cursor_.Table().GetRecordSize();
    // With 100 candidates of 200 bytes the scan weighs 20000, so a Cost of 50000 means reading
    // records; a tie stays with the index. The candidates are those left at this point, so earlier
    // narrowing can turn a later node to scanning.
    return scan < node.Cost ? olNone : node.OptimizeLevel;
  }

  bool Evaluate(const TExpToken& node, TRecordsBitmap& bitmap) {
    if (!ContainsFields(&node)) {
      const TExpTokenPtr value = EvaluateExpressionToken(&node, nullptr, &cursor_, cursor_.SortID(),
                                                         cursor_.LanguageID(), nullptr);
      // A NULL result counts as not passing, like zero.
      if (value->IsNull || GetExpInteger(*value) == 0) bitmap.ClearBits();
      return true;
    }
    const TOptimizeLevel level = EffectiveLevel(node, bitmap);
    // The whole subtree is tested per record here; its operands are not tried on an index
    // separately.
    if (level == olNone) return PerRecord(node, bitmap);
    const uint8_t op = node.Operator;
    const bool binary = node.NodeClass == enBINARY || node.NodeClass == enCOMPARE;
    if (node.NodeClass == enUNARY && op == eoNOT && node.Left != nullptr) {
      TPooledRecordsBitmap passing = Copy(bitmap);
      if (!Evaluate(*node.Left, *passing)) return false;
      // With candidates 1 to 4 and an operand passing 2 and 4, the complement holds 1 and 3 but
      // also every record that was no candidate; the AND removes those.
      passing->NotBits();
      bitmap.AndBits(*passing);
      return true;
    }
    if (binary && op == eoAND && node.Left != nullptr && node.Right != nullptr) {
      if (!Evaluate(*node.Left, bitmap)) return false;
      return Evaluate(*node.Right, bitmap);
    }
    if (binary && op == eoOR && node.Left != nullptr && node.Right != nullptr) {
      if (level != olFull) return PerRecord(node, bitmap);
      // The left side works on a copy because the right side needs the full candidates too. From 1
      // to 4, left passing 1 and 2 and right passing 2 and 3 unite to 1, 2 and 3.
      TPooledRecordsBitmap left = Copy(bitmap);
      if (!Evaluate(*node.Left, *left)) return false;
      if (!Evaluate(*node.Right, bitmap)) return false;
      bitmap.OrBits(*left);
      return true;
    }
    if (node.NodeClass == enUNARY && node.Left != nullptr) return Evaluate(*node.Left, bitmap);
    TFilterCondition condition;
    if (!GetFilterCondition(cursor_, node, condition)) return PerRecord(node, bitmap);
    // Noted only once the condition is accepted, so conditions that fall back to PerRecord are not
    // listed.
    filter_.IndexUses.push_back({FilterConditionText(condition),
                                 FilterIndexName(cursor_, condition.Slot), node.EstimatedCount});
    return NavigateIndexedRecords(cursor_, node, condition, bitmap);
  }

  static TPooledRecordsBitmap Copy(const TRecordsBitmap& bitmap) {
    TPooledRecordsBitmap copy = RecordsBitmapStack().Take();
    copy->Assign(bitmap);
    return copy;
  }

  // Reads the candidates and clears those that fail `node`.
  bool PerRecord(const TExpToken& node, TRecordsBitmap& bitmap) {
    const TFilterProgram& program = filter_.GetProgram();
    // The program covers the filter's whole expression; the entry lets a subtree be tested alone.
    const int32_t entry = program.EntryOf(node);
    THeldRecord record(cursor_.Table());
    return ForEachSet(bitmap, [&](int32_t n) {
      if (!record.Get(cursor_, n)) return false;
      const uint8_t* image = (*record).GetRecordBufferPtr();
      // The deleted test comes first, so the program is not run on a deleted record.
      if ((*record).GetIsDeleted() || !program.PassesFrom(entry, node, image)) bitmap.ClearBit(n);
      return true;
    });
  }

  bool Callback(TRecordsBitmap& bitmap) {
    std::vector<uint8_t> buffer(cursor_.GetRecordBufferSize(), 0);
    THeldRecord record(cursor_.Table());
    return ForEachSet(bitmap, [&](int32_t n) {
      if (!record.Get(cursor_, n)) return false;
      // Copies no more than both sizes allow; buffer bytes beyond a shorter record keep their
      // initial zeros.
      const size_t stored = std::min<size_t>((*record).RecordSize(), buffer.size());
      std::memcpy(buffer.data(), (*record).GetRecordBufferPtr(), stored);
      // The callback gets the copy, so the cached record need not stay held while it runs.
      record.Release();
      if (!filter_.Callback(filter_.Dataset, cursor_, buffer.data(), n)) bitmap.ClearBit(n);
      return true;
    });
  }

  TDataCursor& cursor_;
  TFilter& filter_;
  bool optimize_;
};

}  // namespace

TFilter::TFilter(TDataCursor& cursor) : Cursor(cursor), Bitmap(RecordsBitmapStack().Take()) {}

TFilter::~TFilter() { SetExpression(nullptr, true); }

void TFilter::SetExpression(TExpToken* tree, bool owns) {
  // The program was compiled from the old tree and goes before that tree is freed. `tree` must not
  // be the one already owned, which is freed here.
  Program.reset();
  if (Expression != nullptr && OwnsExpression) FreeExpressionTokens(Expression);
  Expression = tree;
  OwnsExpression = owns;
}

const TFilterProgram& TFilter::GetProgram() {
  // Needs a non-null Expression. Build reaches this only through PerRecord, so a filter answered
  // wholly by indexes compiles nothing.
  if (!Program) {
    Program = std::make_unique<TFilterProgram>(*Expression, Cursor.Fields(), Cursor.LanguageID(),
                                               Cursor.SortID(), &Cursor,
                                               TDataCursor::FilterColumnValue);
  }
  return *Program;
}

bool UpdateFilterBitmap(TDataCursor& cursor, TFilter& filter, TRecordsBitmap& bitmap,
                        bool optimize) {
  return TFilterBuilder(cursor, filter, optimize).Build(bitmap);
}

}  // namespace tessel
