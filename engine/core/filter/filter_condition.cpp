// Servable conditions and their record sets from index key ranges.
//
// Key ranges are kept as logical positions of the B-tree (the 1-based place
// of a key among all keys), found with two descents: the first position at
// or after the low end and the last at or before the high end, each
// compared over the condition's prefix (the has-value byte and the column's
// value bytes, or the partial length). Counting a range needs nothing more;
// reading it walks the keys between the two positions.

#include "engine/core/filter/filter_condition.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/expression.h"
#include "engine/support/key_compare.h"
#include "engine/support/key_encoding.h"
#include "engine/support/text_words.h"

namespace tessel {

namespace {

bool IsComparison(uint8_t op) { return op >= eoEQ && op <= eoLE; }

// The column node of a condition side: the column itself, or UPPER /
// LOWER of it when the condition is case-insensitive.
const TExpToken* ColumnOf(const TExpToken* side, bool caseInsensitive, uint8_t& caseFunction) {
  caseFunction = eoNOTDEFINED;
  if (side == nullptr) return nullptr;
  if (side->NodeClass == enFIELD) return side;
  if (caseInsensitive && side->NodeClass == enFUNC &&
      (side->Operator == eoUPPER || side->Operator == eoLOWER) &&
      side->GetArgumentCount() == 1) {
    const TExpToken* column = side->GetArgumentExpToken(0);
    if (column != nullptr && column->NodeClass == enFIELD) {
      caseFunction = side->Operator;
      return column;
    }
  }
  return nullptr;
}

bool IsIndexableType(uint8_t type) {
  return type != dtBlob && type != dtNone && type != dtBytes && type != dtVarBytes;
}

// A record image of the table with `field` holding the constant.
std::vector<uint8_t> ImageWith(TDataCursor& cursor, const TFieldDefinition& field,
                               const TExpToken& constant) {
  std::vector<uint8_t> image(std::max<size_t>(cursor.Table().GetRecordSize(), 1), 0);
  PutFieldValue(image.data(), field, constant.ValueData(), constant.IsNull, cursor.LanguageID(),
                cursor.SortID());
  return image;
}

// Whether the constant keeps its value when stored in the field: the key
// encoded from the stored value then orders as the evaluator compares.
bool ConstantFits(TDataCursor& cursor, const TFieldDefinition& field, const TExpToken& constant) {
  if (constant.NodeClass != enCONST || constant.IsParameter) return false;
  if (constant.IsNull) return true;
  if (constant.DataType != field.DataType) return false;
  const std::vector<uint8_t> image = ImageWith(cursor, field, constant);
  std::vector<uint8_t> stored(static_cast<size_t>(field.PhysicalSize) + 8, 0);
  if (GetFieldValue(image.data(), field, stored.data())) return false;
  if (field.DataType == dtString) {
    const std::string text = GetExpString(constant);
    if (text.empty() || text.size() + 1 > field.PhysicalSize) return false;
    return std::strncmp(reinterpret_cast<const char*>(stored.data()), text.c_str(),
                        field.PhysicalSize) == 0;
  }
  const size_t size = GetFieldValueSize(field);
  if (static_cast<size_t>(constant.DataSize) < size) return false;
  if (field.DataType == dtFloat || field.DataType == dtTimeStamp) {
    // -0 and 0 compare equal but encode apart.
    double value = 0;
    std::memcpy(&value, constant.ValueData(), sizeof value);
    if (value == 0 || value != value) return false;
  }
  return std::memcmp(stored.data(), constant.ValueData(), size) == 0;
}

// The index prefix the condition compares: has-value byte and value bytes.
size_t PrefixOf(const TKeyCompareInfo& info, int32_t partialLength) {
  const size_t size = info.Fields[0].IndexedSize;
  if (partialLength > 0) return 1 + std::min<size_t>(static_cast<size_t>(partialLength), size);
  return 1 + size;
}

// The key of the constant in `slot` (the first segment matters).
std::vector<uint8_t> KeyOf(TDataCursor& cursor, int slot, const TFieldDefinition& field,
                           const TExpToken* constant) {
  TIndexFile& index = cursor.Table().IndexFile();
  std::vector<uint8_t> key(std::max<size_t>(index.GetKeySize(slot), RANGE_KEY_BUFFER_SIZE), 0);
  std::vector<uint8_t> image(std::max<size_t>(cursor.Table().GetRecordSize(), 1), 0);
  if (constant != nullptr && !constant->IsNull) {
    PutFieldValue(image.data(), field, constant->ValueData(), false, cursor.LanguageID(),
                  cursor.SortID());
  }
  index.GetKeyValues(slot, image.data(), key.data());
  return key;
}

// Logical positions of one index, found by descents.
class TKeyPositions {
 public:
  TKeyPositions(TDataCursor& cursor, int slot)
      : cursor_(cursor), index_(cursor.Table().IndexFile()), slot_(slot) {}

  bool Count(int32_t& count) { return index_.GetKeyCount(&cursor_, slot_, count); }

  // The first position whose prefix is >= key (> key when not
  // `inclusive`); count + 1 when there is none.
  bool First(const uint8_t* key, size_t length, bool inclusive, int32_t count, int32_t& result) {
    TIndexPosition position;
    TFindResult found = frEmpty;
    if (inclusive) {
      if (!index_.FindKey(&cursor_, slot_, key, length, position, found)) return false;
      result = (found == frFound || found == frNext) ? position.LogicalPosition
                                                     : (found == frEdge ? count + 1 : 1);
    } else {
      if (!index_.FindLastKey(&cursor_, slot_, key, length, position, found)) return false;
      result = (found == frFound || found == frNext) ? position.LogicalPosition + 1 : 1;
    }
    return true;
  }
  // The last position whose prefix is <= key (< key when not
  // `inclusive`); 0 when there is none.
  bool Last(const uint8_t* key, size_t length, bool inclusive, int32_t count, int32_t& result) {
    TIndexPosition position;
    TFindResult found = frEmpty;
    if (inclusive) {
      if (!index_.FindLastKey(&cursor_, slot_, key, length, position, found)) return false;
      result = (found == frFound || found == frNext) ? position.LogicalPosition : 0;
    } else {
      if (!index_.FindKey(&cursor_, slot_, key, length, position, found)) return false;
      result = (found == frFound || found == frNext) ? position.LogicalPosition - 1
                                                     : (found == frEdge ? count : 0);
    }
    return true;
  }
  // Sets the record of every key from position `first` to `last`.
  bool Read(int32_t first, int32_t last, TRecordsBitmap& bitmap) {
    if (first > last) return true;
    TIndexPosition position;
    bool found = false;
    if (!index_.GotoLogicalKey(&cursor_, slot_, first, position, found)) return false;
    if (!found) return true;
    for (int32_t n = first;; ++n) {
      int32_t record = 0;
      if (!index_.ReadPositionKey(&cursor_, position, nullptr, record)) return false;
      bitmap.SetBit(record);
      if (n >= last) break;
      bool moved = false;
      if (!index_.StepKey(&cursor_, position, true, moved)) return false;
      if (!moved) break;
    }
    return true;
  }

 private:
  TDataCursor& cursor_;
  TIndexFile& index_;
  int slot_;
};

// A range of values of the condition's column, ends open when absent.
struct TValueRange {
  const TExpToken* Low = nullptr;
  bool LowInclusive = true;
  const TExpToken* High = nullptr;
  bool HighInclusive = true;
};

// The logical positions of the non-NULL keys within `range`.
bool RangePositions(TDataCursor& cursor, const TFilterCondition& condition,
                    const TValueRange& range, int32_t& first, int32_t& last) {
  TIndexFile& index = cursor.Table().IndexFile();
  const TKeyCompareInfo& info = index.GetKeyCompareInfo(condition.Slot);
  TKeyPositions positions(cursor, condition.Slot);
  int32_t count = 0;
  if (!positions.Count(count)) return false;
  const size_t prefix = PrefixOf(info, condition.PartialLength);
  if (range.Low != nullptr) {
    const std::vector<uint8_t> key = KeyOf(cursor, condition.Slot, condition.Field, range.Low);
    if (!positions.First(key.data(), prefix, range.LowInclusive, count, first)) return false;
  } else {
    // Every key with a value: after the NULL keys.
    const std::vector<uint8_t> key = KeyOf(cursor, condition.Slot, condition.Field, nullptr);
    if (!positions.First(key.data(), 1, false, count, first)) return false;
  }
  if (range.High != nullptr) {
    const std::vector<uint8_t> key = KeyOf(cursor, condition.Slot, condition.Field, range.High);
    if (!positions.Last(key.data(), prefix, range.HighInclusive, count, last)) return false;
  } else {
    last = count;
  }
  return true;
}

// The value ranges whose union is the condition's positive set over the
// values (NOT, <> and NOT IN are complemented by the caller).
std::vector<TValueRange> ValueRanges(const TFilterCondition& condition) {
  std::vector<TValueRange> ranges;
  switch (condition.Kind) {
    case fcCompare: {
      const TExpToken* value = condition.Values[0];
      if (value->IsNull) {
        // = NULL selects no value; <> NULL every value.
        if (condition.Operator == eoNE) ranges.push_back({});
        break;
      }
      switch (condition.Operator) {
        case eoEQ:
        case eoNE: ranges.push_back({value, true, value, true}); break;
        case eoGT: ranges.push_back({value, false, nullptr, true}); break;
        case eoGE: ranges.push_back({value, true, nullptr, true}); break;
        case eoLT: ranges.push_back({nullptr, true, value, false}); break;
        case eoLE: ranges.push_back({nullptr, true, value, true}); break;
        default: break;
      }
      break;
    }
    case fcIn:
      for (const TExpToken* value : condition.Values) {
        if (!value->IsNull) ranges.push_back({value, true, value, true});
      }
      break;
    case fcBetween:
      ranges.push_back({condition.Values[0], true, condition.Values[1], true});
      break;
    case fcTextSearch:
      break;
  }
  return ranges;
}

// Whether the value part is complemented among the keys with a value.
bool ComplementsValues(const TFilterCondition& condition) {
  if (condition.Kind == fcCompare) {
    return condition.Operator == eoNE && !condition.Values[0]->IsNull;
  }
  return condition.Negated;
}

// The condition's truth for a record whose column is NULL.
bool HoldsForNull(TDataCursor& cursor, const TExpToken& node) {
  const std::vector<uint8_t> image(std::max<size_t>(cursor.GetRecordBufferSize(), 1), 0);
  const TExpTokenPtr result =
      EvaluateExpressionToken(&node, image.data(), &cursor, cursor.SortID(), cursor.LanguageID(),
                              TDataCursor::FilterColumnValue);
  return !result->IsNull && GetExpInteger(*result) != 0;
}

// The records of the keys with the text term: from the first key with its
// prefix on, while the prefix holds (the text tree keeps no key counts).
bool ReadTextTerm(TDataCursor& cursor, const TTextSearchTerm& term, TRecordsBitmap& bitmap) {
  TIndexFile& index = cursor.Table().IndexFile();
  const TKeyCompareInfo& info = index.GetKeyCompareInfo(SYS_TEXT_INDEX_SLOT);
  const size_t length = term.Prefix ? 3 + term.PrefixLength : TEXT_KEY_SIZE - 4;
  TIndexPosition position;
  TFindResult found = frEmpty;
  if (!index.FindKey(&cursor, SYS_TEXT_INDEX_SLOT, term.Key.data(), length, position, found,
                     false)) {
    return false;
  }
  if (found != frFound) return true;
  std::vector<uint8_t> key(TEXT_KEY_SIZE, 0);
  for (;;) {
    int32_t record = 0;
    if (!index.ReadPositionKey(&cursor, position, key.data(), record)) return false;
    if (CompareKeys(info, key.data(), term.Key.data(), length) != 0) return true;
    bitmap.SetBit(record);
    bool moved = false;
    if (!index.StepKey(&cursor, position, true, moved)) return false;
    if (!moved) return true;
  }
}

bool NavigateTextSearch(TDataCursor& cursor, const TFilterCondition& condition,
                        TRecordsBitmap& bitmap) {
  const std::string words = GetExpString(*condition.Values[0]);
  cursor.GetTextIndexParams();
  const std::vector<TTextSearchTerm> terms =
      BuildTextSearchTerms(cursor.TextIndex().Params(), condition.Field.FieldNumber, words.c_str(),
                           static_cast<int32_t>(words.size()));
  TPooledRecordsBitmap found = RecordsBitmapStack().Take();
  for (const TTextSearchTerm& term : terms) {
    found->SetNumOfBits(bitmap.NumOfBits());
    found->ClearBits();
    if (!ReadTextTerm(cursor, term, *found)) return false;
    bitmap.AndBits(*found);
  }
  return true;
}

// Whether the tree keeps subtree key counts, which the key ranges are
// found by: a tree without them (or one that changed while asked) is not
// used.
bool HasKeyCounts(TDataCursor& cursor, int slot) {
  TIndexFile& index = cursor.Table().IndexFile();
  int32_t count = 0;
  if (!index.GetKeyCount(&cursor, slot, count)) return false;
  if (count > 0) return true;
  TIndexPosition position;
  bool any = false;
  return index.GotoFirstKey(&cursor, slot, position, any) && !any;
}

}  // namespace

int ChangeToIndexForField(TDataCursor& cursor, const TFieldDefinition& field,
                          bool caseInsensitive, bool anyCase) {
  if (!cursor.IsOpen()) return -1;
  TIndexFile& index = cursor.Table().IndexFile();
  if (!index.IsOpen()) return -1;
  std::vector<int> slots;
  if (index.HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_POS);
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(slot);
  for (int slot : slots) {
    const TIndexDefinition definition = index.GetIndexDefinition(slot);
    if (definition.KeyFieldCount == 0 || definition.KeyFields[0] != field.FieldNumber) continue;
    // Only ascending first columns serve: their key order is the value
    // order the ranges are built in.
    if (definition.Descending != 0 || definition.FieldDescending[0] != 0) continue;
    const bool caseMatters = field.DataType == dtString && !anyCase;
    if (caseMatters && (definition.CaseInsensitive != 0) != caseInsensitive) continue;
    return slot;
  }
  return -1;
}

bool GetFilterCondition(TDataCursor& cursor, const TExpToken& node, TFilterCondition& condition) {
  condition = TFilterCondition{};
  uint8_t caseFunction = eoNOTDEFINED;
  const TExpToken* column = nullptr;
  const bool caseInsensitive = node.CaseInsensitive;
  if ((node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) &&
      IsComparison(node.Operator)) {
    // TEXTSEARCH(words IN column) = TRUE.
    if (node.NodeClass == enBINARY && node.Operator == eoEQ && IsTextSearchFunc(node.Left) &&
        node.Right != nullptr && node.Right->NodeClass == enCONST && !node.Right->IsNull &&
        node.Right->DataType == dtBoolean && GetExpInteger(*node.Right) != 0) {
      const TExpToken* words = node.Left->GetArgumentExpToken(0);
      const TExpToken* text = node.Left->GetArgumentExpToken(1);
      if (words == nullptr || text == nullptr || words->NodeClass != enCONST || words->IsNull ||
          text->NodeClass != enFIELD) {
        return false;
      }
      TFieldDefinition field{};
      if (!cursor.Table().GetFieldDefinitionByNumber(text->FieldNumber, field)) return false;
      const TIndexFile& index = cursor.Table().IndexFile();
      if (!index.IsOpen()) return false;
      const std::vector<uint16_t> indexed = index.GetKeyFields(SYS_TEXT_INDEX_SLOT);
      if (std::find(indexed.begin(), indexed.end(), field.FieldNumber) == indexed.end()) {
        return false;
      }
      // A search of stop words only holds for every text; per record.
      cursor.GetTextIndexParams();
      const std::string search = GetExpString(*words);
      if (BuildTextSearchTerms(cursor.TextIndex().Params(), field.FieldNumber, search.c_str(),
                               static_cast<int32_t>(search.size()))
              .empty()) {
        return false;
      }
      condition.Kind = fcTextSearch;
      condition.Field = field;
      condition.Slot = SYS_TEXT_INDEX_SLOT;
      condition.Values = {words};
      return true;
    }
    column = ColumnOf(node.Left, caseInsensitive, caseFunction);
    if (column == nullptr || node.Right == nullptr) return false;
    condition.Kind = fcCompare;
    condition.Operator = node.Operator;
    condition.Values = {node.Right};
    if (node.NodeClass == enCOMPARE) condition.PartialLength = std::max(node.PartialLength, 0);
    // NULL only as IS NULL and IS NOT NULL.
    if (node.Right->NodeClass == enCONST && node.Right->IsNull && node.Operator != eoEQ &&
        node.Operator != eoNE) {
      return false;
    }
  } else if (node.NodeClass == enEXTBINARY &&
             (node.Operator == eoIN || node.Operator == eoNOTIN || node.Operator == eoBETWEEN ||
              node.Operator == eoNOTBETWEEN)) {
    column = ColumnOf(node.GetArgumentExpToken(0), caseInsensitive, caseFunction);
    if (column == nullptr || node.GetArgumentCount() < 2) return false;
    const bool between = node.Operator == eoBETWEEN || node.Operator == eoNOTBETWEEN;
    condition.Kind = between ? fcBetween : fcIn;
    condition.Negated = node.Operator == eoNOTIN || node.Operator == eoNOTBETWEEN;
    condition.Operator = eoEQ;
    for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
      condition.Values.push_back(node.GetArgumentExpToken(i));
    }
    if (between && condition.Values.size() != 2) return false;
    for (const TExpToken* value : condition.Values) {
      if (value == nullptr) return false;
      if (between && value->NodeClass == enCONST && value->IsNull) return false;
    }
  } else {
    return false;
  }
  // LOWER orders apart from the upper-cased keys: equality only.
  const bool equality = condition.Kind == fcIn ||
                        (condition.Kind == fcCompare &&
                         (condition.Operator == eoEQ || condition.Operator == eoNE));
  if (caseFunction == eoLOWER && !equality) return false;
  if (caseFunction == eoNOTDEFINED && node.NodeClass != enCOMPARE && caseInsensitive) {
    return false;
  }
  TFieldDefinition field{};
  if (!cursor.Table().GetFieldDefinitionByNumber(column->FieldNumber, field)) return false;
  if (field.Computed != 0 || !IsIndexableType(field.DataType)) return false;
  if (condition.PartialLength > 0 && field.DataType != dtString) return false;
  for (const TExpToken* value : condition.Values) {
    if (!ConstantFits(cursor, field, *value)) return false;
  }
  const int slot = ChangeToIndexForField(cursor, field, caseInsensitive, false);
  if (slot < 0 || !HasKeyCounts(cursor, slot)) return false;
  condition.Field = field;
  condition.Slot = slot;
  return true;
}

bool CountIndexedRecords(TDataCursor& cursor, const TExpToken& node,
                         const TFilterCondition& condition, int32_t& count) {
  (void)node;
  count = -1;
  if (condition.Kind == fcTextSearch) return true;
  int32_t total = 0;
  if (condition.Kind == fcIn) {
    // The smallest count of the single values.
    for (const TValueRange& range : ValueRanges(condition)) {
      int32_t first = 0;
      int32_t last = 0;
      if (!RangePositions(cursor, condition, range, first, last)) return false;
      const int32_t n = std::max(last - first + 1, 0);
      count = count < 0 ? n : std::min(count, n);
    }
    if (count < 0) count = 0;
    return true;
  }
  for (const TValueRange& range : ValueRanges(condition)) {
    int32_t first = 0;
    int32_t last = 0;
    if (!RangePositions(cursor, condition, range, first, last)) return false;
    total += std::max(last - first + 1, 0);
  }
  count = total;
  return true;
}

bool NavigateIndexedRecords(TDataCursor& cursor, const TExpToken& node,
                            const TFilterCondition& condition, TRecordsBitmap& bitmap) {
  if (condition.Kind == fcTextSearch) return NavigateTextSearch(cursor, condition, bitmap);
  TPooledRecordsBitmap selected = RecordsBitmapStack().Take();
  selected->SetNumOfBits(bitmap.NumOfBits());
  selected->ClearBits();
  TKeyPositions positions(cursor, condition.Slot);
  for (const TValueRange& range : ValueRanges(condition)) {
    int32_t first = 0;
    int32_t last = 0;
    if (!RangePositions(cursor, condition, range, first, last)) return false;
    if (!positions.Read(first, last, *selected)) return false;
  }
  const bool complement = ComplementsValues(condition);
  const bool nullHolds = HoldsForNull(cursor, node);
  if (complement || nullHolds) {
    // The keys with a value, and those without, as far as they are needed.
    TPooledRecordsBitmap nulls = RecordsBitmapStack().Take();
    nulls->SetNumOfBits(bitmap.NumOfBits());
    nulls->ClearBits();
    int32_t count = 0;
    if (!positions.Count(count)) return false;
    const std::vector<uint8_t> nullKey = KeyOf(cursor, condition.Slot, condition.Field, nullptr);
    int32_t lastNull = 0;
    if (!positions.Last(nullKey.data(), 1, true, count, lastNull)) return false;
    if (!positions.Read(1, lastNull, *nulls)) return false;
    if (complement) {
      // Every record with a value that the value part did not select.
      selected->OrBits(*nulls);
      selected->NotBits();
    }
    if (nullHolds) selected->OrBits(*nulls);
  }
  bitmap.AndBits(*selected);
  return true;
}

bool ReadKeyRecords(TDataCursor& cursor, int slot, int32_t first, int32_t last,
                    TRecordsBitmap& bitmap) {
  return TKeyPositions(cursor, slot).Read(first, last, bitmap);
}

std::string FilterConditionText(const TFilterCondition& condition) {
  auto constant = [](const TExpToken* value) {
    if (value->IsNull) return std::string("NULL");
    const std::string text = ExpressionValueToText(*value);
    return IsTextDataType(value->DataType, value->SubType) ? "'" + text + "'" : text;
  };
  const std::string field = condition.Field.FieldName.Str();
  switch (condition.Kind) {
    case fcTextSearch:
      return "TEXTSEARCH(" + constant(condition.Values[0]) + " IN " + field + ")";
    case fcBetween:
      return field + (condition.Negated ? " NOT BETWEEN " : " BETWEEN ") +
             constant(condition.Values[0]) + " AND " + constant(condition.Values[1]);
    case fcIn: {
      std::string list;
      for (const TExpToken* value : condition.Values) {
        list += (list.empty() ? "" : ", ") + constant(value);
      }
      return field + (condition.Negated ? " NOT IN (" : " IN (") + list + ")";
    }
    case fcCompare:
      break;
  }
  static const char* const operators[] = {"=", "<>", ">", "<", ">=", "<="};
  std::string text = field + " " + operators[condition.Operator - eoEQ] + " " +
                     constant(condition.Values[0]);
  if (condition.PartialLength > 0) {
    text += " (first " + std::to_string(condition.PartialLength) + " characters)";
  }
  return text;
}

std::string FilterIndexName(TDataCursor& cursor, int slot) {
  if (slot == SYS_TEXT_INDEX_SLOT) return "Sys Text";
  const TIndexFile& index = cursor.Table().IndexFile();
  if (slot == PRIMARY_INDEX_POS) return "primary index";
  return index.GetIndexDefinition(slot).IndexName.Str();
}

}  // namespace tessel
