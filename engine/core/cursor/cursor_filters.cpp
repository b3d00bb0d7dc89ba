// The cursor's filters: the list, activation, the bitmaps of the active
// filters and of the range, and the column access of filter expressions.

#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/filter/filter.h"
#include "engine/core/filter/filter_bitmap.h"
#include "engine/core/filter/filter_condition.h"
#include "engine/core/filter/filter_prepare.h"
#include "engine/core/filter/filter_program.h"
#include "engine/core/filter/filter_rating.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/expression.h"

namespace tessel {

// --- Columns of filter expressions -----------------------------------------------

bool TDataCursor::FilterResolveColumn(void* owner, TExpToken& node) {
  // Filters live in filters_ and decide, together with the active range, which records the cursor
  // shows. Adding one resolves and rates its expression; activating, dropping or resetting one
  // refreshes filtersActive_ where needed and then repositions the cursor. Each active filter has
  // its own bitmap over the physical record numbers, built in bulk by UpdateAllFilters and kept
  // current record by record by UpdateRecordInBitmap and DeleteRecordInBitmap. The two column
  // callbacks at the top link expression nodes to cursor fields and get the cursor back from an
  // untyped owner pointer.
  const auto& cursor = *static_cast<const TDataCursor*>(owner);
  for (const TFieldDefinition& field : cursor.fields_) {
    if (!SameNameIgnoringCase(field.FieldName.Str(), node.FieldName)) continue;
    // The node keeps the field number, not the list position, and FilterColumnValue finds the
    // field by it later. The first field with a matching name wins.
    node.FieldNumber = field.FieldNumber;
    node.DataType = field.DataType;
    node.SubType = field.SubType;
    node.Scale = field.Decimals;
    node.SetDataSize(field.PhysicalSize);
    return true;
  }
  return false;
}

void TDataCursor::FilterColumnValue(void* owner, const uint8_t* record, TExpToken& node) {
  auto& cursor = *static_cast<TDataCursor*>(owner);
  const TFieldDefinition* field = nullptr;
  const size_t n = node.FieldNumber;
  // Fast path for lists whose fields are numbered 1, 2, 3 in order: number 3 is then at index 2.
  // The stored number is checked too, since a list showing only fields 2 and 5 would otherwise
  // give the wrong column.
  if (n >= 1 && n <= cursor.fields_.size() && cursor.fields_[n - 1].FieldNumber == n) {
    field = &cursor.fields_[n - 1];
  } else {
    for (const TFieldDefinition& f : cursor.fields_) {
      if (f.FieldNumber == node.FieldNumber) field = &f;
    }
  }
  // A field the cursor's mapping leaves out (an SQL result that shows some
  // columns and filters on others) is read by the table's definition.
  TFieldDefinition stored{};
  // Computed fields are excluded here: the record image holds no stored value for them to read.
  if (field == nullptr && cursor.table_ != nullptr &&
      cursor.table_->GetFieldDefinitionByNumber(node.FieldNumber, stored) &&
      stored.Computed == 0) {
    field = &stored;
  }
  if (field == nullptr) {
    SetExpNull(node);
    return;
  }
  if (field->DataType == dtBlob) {
    std::string data;
    if (!cursor.ReadTextMemo(*field, record, data)) {
      SetExpNull(node);
      return;
    }
    const bool memo = IsMemoDataType(field->DataType, field->SubType);
    // A memo gets one more byte for its terminating zero, so 5 characters make a data size of 6.
    // Other blobs may contain zeros and keep their exact length. The size must be set before
    // ValueData is written.
    node.SetDataSize(static_cast<int32_t>(data.size() + (memo ? 1 : 0)));
    std::memcpy(node.ValueData(), data.data(), data.size());
    if (memo) node.ValueData()[data.size()] = 0;
    node.IsNull = false;
    return;
  }
  // The node's buffer is enlarged before the read, with one byte beyond the field's value size.
  // GetFieldValue returns true for a null field.
  node.ResizeValueBuffer(GetFieldValueSize(*field) + 1);
  node.IsNull = GetFieldValue(record, *field, node.ValueData());
}

// --- The list ----------------------------------------------------------------------

size_t TDataCursor::FilterIndexOf(const TFilter* filter) const {
  // Compares addresses without dereferencing the argument, so a handle that is no longer in the
  // list raises instead of being followed. Callers can therefore use the result as an index
  // directly.
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i].get() == filter) return i;
  }
  RaiseTable(TESSEL_NOSUCHFILTER);
}

// Text takes precedence over a tree, and a tree over a callback. The new filter is only put in the
// list; filtersActive_ and the position are left to ActivateFilter.
TFilter* TDataCursor::AddFilter(void* dataset, const std::string& text, TExpToken* tree,
                                bool ownsExpression, TFilterCallback callback,
                                const TFilterOptions& options) {
  if (remote_) [[unlikely]] return RemoteAddFilter(dataset, text, tree, ownsExpression, callback, options);
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (filters_.size() >= MAX_CURSOR_FILTERS) {
    // With ownsExpression the tree is this call's to free, so it must go before the limit is
    // raised.
    if (tree != nullptr && ownsExpression) FreeExpressionTokens(tree);
    RaiseTable(TESSEL_INTERNALLIMIT);
  }
  TCursorBracket bracket(*this);
  auto filter = std::make_unique<TFilter>(*this);
  filter->Dataset = dataset;
  filter->Options = options;
  if (!text.empty()) {
    if (tree != nullptr && ownsExpression) FreeExpressionTokens(tree);
    // The tree made from the text belongs to the filter whatever ownsExpression says; that flag
    // speaks only of the caller's tree, which was dropped above.
    filter->SetExpression(PrepareFilterText(*this, text, options).release(), true);
  } else if (tree != nullptr) {
    filter->SetExpression(tree, ownsExpression);
  } else if (callback != nullptr) {
    filter->IsCallback = true;
    filter->Callback = callback;
  } else {
    RaiseTable(TESSEL_INVALIDFILTER, "filter expression is invalid");
  }
  if (!filter->IsCallback) {
    const bool costCheck = options.UseIndexHeuristics && sourceTable_ && !resultSet_;
    // This first rating is run for its effect on the tree ahead of the rewrite, and its result is
    // dropped. The level kept is that of the rewritten tree, which is the one evaluated.
    GetExpressionOptimizeLevel(*this, filter->Expression, options.CountCosts, costCheck);
    RewriteExpression(filter->Expression);
    filter->OptimizeLevel =
        GetExpressionOptimizeLevel(*this, filter->Expression, options.CountCosts, costCheck);
  }
  TFilter* handle = filter.get();
  if (options.EvaluateLast) {
    filters_.push_back(std::move(filter));
  } else {
    // Filters marked EvaluateLast stay at the end: adding C to A, B, L gives A, B, C, L.
    // UpdateAllFilters relies on this, as it narrows such a filter by the bitmaps of those in
    // front of it.
    const auto last = std::find_if(filters_.begin(), filters_.end(),
                                   [](const auto& f) { return f->Options.EvaluateLast; });
    filters_.insert(last, std::move(filter));
  }
  bracket.Close();
  return handle;
}

void TDataCursor::DropFilter(TFilter* filter) {
  if (remote_) [[unlikely]] return RemoteFilterChange(filter, 0);
  TCursorBracket bracket(*this);
  if (filter == nullptr) {
    filters_.clear();
  } else {
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(FilterIndexOf(filter)));
  }
  // Read before the recount: dropping the last active filter makes filtersActive_ false, yet
  // hidden records become visible and the cursor still has to reposition.
  const bool wasActive = filtersActive_;
  CheckForActiveFilters();
  if (wasActive && open_) RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (remote_) [[unlikely]] return RemoteFilterChange(filter, 1);
  TCursorBracket bracket(*this);
  if (filter == nullptr) {
    // A null filter means the whole list, as in DropFilter and DeactivateFilter.
    for (auto& f : filters_) f->Active = true;
  } else {
    filters_[FilterIndexOf(filter)]->Active = true;
  }
  // The flag has to match the new Active marks before the cursor repositions under them.
  CheckForActiveFilters();
  RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (remote_) [[unlikely]] return RemoteFilterChange(filter, 2);
  TCursorBracket bracket(*this);
  if (filter == nullptr) {
    for (auto& f : filters_) f->Active = false;
  } else {
    filters_[FilterIndexOf(filter)]->Active = false;
  }
  CheckForActiveFilters();
  // Repositions even when no filter was active before, so the call has the same effect on the
  // position in either case.
  RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::ResetFilter(TExpToken* tree, TFilter* filter) {
  if (remote_) [[unlikely]] {
    if (tree != nullptr) FreeExpressionTokens(tree);
    RaiseNotRemote("ResetFilter");
  }
  TCursorBracket bracket(*this);
  TFilter& f = *filters_[FilterIndexOf(filter)];
  // Only an active expression filter can take a new tree. On refusal the tree is freed under the
  // filter's own ownership flag, the one that would have governed it after SetExpression.
  if (!f.Active || f.IsCallback) {
    if (tree != nullptr && f.OwnsExpression) FreeExpressionTokens(tree);
    RaiseTable(TESSEL_NOSUCHFILTER);
  }
  f.SetExpression(tree, f.OwnsExpression);
  const bool costCheck = f.Options.UseIndexHeuristics && sourceTable_ && !resultSet_;
  GetExpressionOptimizeLevel(*this, f.Expression, false, costCheck);
  RewriteExpression(f.Expression);
  // Rated again after the rewrite, as in AddFilter, but with cost counting off regardless of the
  // filter's CountCosts option.
  f.OptimizeLevel = GetExpressionOptimizeLevel(*this, f.Expression, false, costCheck);
  RepositionCurrentRecord();
  bracket.Close();
}

bool TDataCursor::CheckForActiveFilters() {
  filtersActive_ = std::any_of(filters_.begin(), filters_.end(),
                               [](const auto& f) { return f->Active; });
  return filtersActive_;
}

// Combines the levels of all filters in the list, inactive ones included, whereas
// GetFilterIndexUses reports active filters only.
TOptimizeLevel TDataCursor::GetFilterOptimizeLevel() const {
  std::vector<TOptimizeLevel> levels;
  for (const auto& f : filters_) levels.push_back(f->OptimizeLevel);
  return CombineOptimizeLevels(levels.data(), levels.size());
}

std::vector<TFilterIndexUse> TDataCursor::GetFilterIndexUses() const {
  std::vector<TFilterIndexUse> uses;
  for (const auto& f : filters_) {
    if (f->Active) uses.insert(uses.end(), f->IndexUses.begin(), f->IndexUses.end());
  }
  return uses;
}

void TDataCursor::SetFilterOptimization(bool value) {
  if (remote_) [[unlikely]] RaiseNotRemote("SetFilterOptimization");
  if (optimizeFilters_ == value) return;
  optimizeFilters_ = value;
  // The switch is passed to UpdateFilterBitmap, so it matters only where filters are in force; a
  // closed or unfiltered cursor just remembers it.
  if (open_ && filtersActive_) RepositionCurrentRecord();
}

// --- Bitmaps -----------------------------------------------------------------------

bool TDataCursor::BuildRangeBitmap() {
  // The size comes from activeBitmap_, which must be set up first. UpdateAllFilters reads the
  // finished range bitmap, so this has to run before it.
  const int32_t used = activeBitmap_->NumOfBits();
  rangeBitmap_->SetNumOfBits(used);
  rangeBitmap_->ClearBits();
  // An empty range, such as first 5 and last 4, is a success with no bit set, not a failure.
  if (rangeFirst_ <= 0 || rangeLast_ < rangeFirst_) return true;
  return ReadKeyRecords(*this, indexPos_, rangeFirst_, rangeLast_, *rangeBitmap_);
}

bool TDataCursor::UpdateAllFilters() {
  const int32_t used = activeBitmap_->NumOfBits();
  TPooledRecordsBitmap candidates = RecordsBitmapStack().Take();
  // Every filter starts from the active records, cut down to the range in index order, so records
  // outside these are never candidates.
  candidates->Assign(*activeBitmap_);
  if (rangeActive_ && !GetIsPhysicalNavigation()) candidates->AndBits(*rangeBitmap_);
  for (size_t i = 0; i < filters_.size(); ++i) {
    TFilter& filter = *filters_[i];
    if (!filter.Active) continue;
    filter.Bitmap->SetNumOfBits(used);
    filter.Bitmap->Assign(*candidates);
    // A late filter that is not fully optimized also drops the records that earlier active filters
    // rejected, leaving fewer to test. Their bitmaps are ready because the loop runs in list
    // order.
    if (filter.Options.EvaluateLast && filter.OptimizeLevel != olFull) {
      for (size_t j = 0; j < i; ++j) {
        if (filters_[j]->Active) filter.Bitmap->AndBits(*filters_[j]->Bitmap);
      }
    }
    if (!UpdateFilterBitmap(*this, filter, *filter.Bitmap, optimizeFilters_)) return false;
  }
  return true;
}

void TDataCursor::UpdateRecordInBitmap(int32_t n, const void* record) {
  if (!bitmapInUse_ || n < 1) return;
  // The bitmaps must grow before bit n is read or set, as a newly appended record can lie beyond
  // their end. They are never shrunk here.
  const int32_t used = table_->GetPhysicalRecordsUsed();
  for (TRecordsBitmap* bitmap : {filterBitmap_.get(), activeBitmap_.get(), rangeBitmap_.get()}) {
    if (bitmap->NumOfBits() < used) bitmap->SetNumOfBits(used);
  }
  const auto* image = static_cast<const uint8_t*>(record);
  // Taken before any bit changes; the count at the end needs the old state.
  const bool wasVisible = filterBitmap_->IsBitSet(n);
  activeBitmap_->SetBit(n);
  bool visible = true;
  if (rangeActive_ && !GetIsPhysicalNavigation()) {
    std::vector<uint8_t> key(std::max<size_t>(keySize_, RANGE_KEY_BUFFER_SIZE), 0);
    GetKeyValues(image, key.data());
    const bool inRange = CheckWithinRangeBounds(key.data());
    inRange ? rangeBitmap_->SetBit(n) : rangeBitmap_->ClearBit(n);
    visible = inRange;
  }
  for (const auto& filter : filters_) {
    if (!filter->Active) continue;
    // Each active filter is tested even when the range or an earlier filter already hid the
    // record, so that every bitmap stays correct on its own. An expression filter without an
    // expression passes nothing.
    filter->Bitmap->SetNumOfBits(used);
    const bool passes =
        filter->IsCallback
            ? filter->Callback(filter->Dataset, *this, image, n)
            : (filter->Expression != nullptr && filter->GetProgram().Passes(image));
    passes ? filter->Bitmap->SetBit(n) : filter->Bitmap->ClearBit(n);
    visible = visible && passes;
  }
  visible ? filterBitmap_->SetBit(n) : filterBitmap_->ClearBit(n);
  // Adds the change only: hidden to visible gives 1 - 0 = +1, visible to hidden -1, and no change
  // 0, so repeated updates of a record do not skew the count.
  visibleCount_ += static_cast<int32_t>(visible) - static_cast<int32_t>(wasVisible);
}

void TDataCursor::DeleteRecordInBitmap(int32_t n) {
  if (!bitmapInUse_ || n < 1) return;
  const bool wasVisible = filterBitmap_->IsBitSet(n);
  for (TRecordsBitmap* bitmap : {filterBitmap_.get(), activeBitmap_.get(), rangeBitmap_.get()}) {
    bitmap->ClearBit(n);
  }
  // Inactive filters are cleared as well, unlike in UpdateRecordInBitmap.
  for (const auto& filter : filters_) filter->Bitmap->ClearBit(n);
  // Deleting a record that was already hidden or removed leaves the count alone.
  if (wasVisible) --visibleCount_;
}

}  // namespace tessel
