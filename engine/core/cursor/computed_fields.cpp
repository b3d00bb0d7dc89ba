// Computed fields: the registry of their compiled expressions and their
// evaluation against cursor record buffers.

#include "engine/core/cursor/computed_fields.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

// One mutex guards both the map and the counter. Last is the handle issued most recently, 0 before
// the first registration, so picking a number and inserting under it must happen within one hold
// of the lock.
struct TRegistry {
  std::mutex Lock;
  std::unordered_map<uint32_t, TExpTokenPtr> Trees;
  uint32_t Last = 0;
};

// The function-local static is built on first use, and the language makes that construction
// thread-safe, so registration also works while other globals are still being initialised.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Callback handed to the expression evaluator, which calls it with the owner pointer given by
// CalculateExpressionFields. That pointer must be a TDataCursor, since the cast back is unchecked.
void ComputedFieldValue(void* owner, const uint8_t* record, TExpToken& node) {
  static_cast<const TDataCursor*>(owner)->EvaluateCalculatedFieldData(record, node);
}

}  // namespace

uint32_t RegisterComputedExpression(TExpTokenPtr expression) {
  TRegistry& registry = Registry();
  const std::lock_guard<std::mutex> guard(registry.Lock);
  // After 4294967295 the counter wraps to 1, which keeps 0 free to mean no expression. The loop
  // then steps over handles that are still registered.
  do {
    registry.Last = registry.Last == UINT32_MAX ? 1 : registry.Last + 1;
  } while (registry.Trees.count(registry.Last) != 0);
  registry.Trees.emplace(registry.Last, std::move(expression));
  return registry.Last;
}

// The lock covers only the lookup. The returned tree remains owned by the registry, so the pointer
// must not be used after ReleaseComputedExpression for that handle.
const TExpToken* FindComputedExpression(uint32_t handle) {
  TRegistry& registry = Registry();
  const std::lock_guard<std::mutex> guard(registry.Lock);
  const auto it = registry.Trees.find(handle);
  return it == registry.Trees.end() ? nullptr : it->second.get();
}

void ReleaseComputedExpression(uint32_t handle) {
  // Declared before the guard, so it is destroyed after the guard: the tree is torn down once the
  // mutex is free again.
  TExpTokenPtr freed;
  TRegistry& registry = Registry();
  const std::lock_guard<std::mutex> guard(registry.Lock);
  const auto it = registry.Trees.find(handle);
  if (it == registry.Trees.end()) return;
  freed = std::move(it->second);
  registry.Trees.erase(it);
}

// Fills the computed fields of one record in place. The evaluating_ flag makes a nested call on
// the same cursor return at once, so evaluating an expression cannot start the calculation over
// again.
void TDataCursor::CalculateExpressionFields(void* buffer) const {
  if (!hasComputedFields_ || evaluating_ || buffer == nullptr) return;
  evaluating_ = true;
  // Clears the flag on an exception too. Otherwise one failed expression would leave the cursor
  // skipping its computed fields from then on.
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{evaluating_};
  auto* record = static_cast<uint8_t*>(buffer);
  for (const TFieldDefinition& field : fields_) {
    if (field.Computed == 0) continue;
    const TExpToken* tree = FindComputedExpression(field.CompiledExpression);
    // With no registered tree, the bytes of this field in the record stay as they are.
    if (tree == nullptr) continue;
    TExpTokenPtr result =
        EvaluateExpressionToken(tree, record, const_cast<TDataCursor*>(this), sortID_, languageID_, &ComputedFieldValue);
    // The result converted to the field's type, size and scale.
    TExpTokenPtr target = GetNewExpTokenInstance();
    // Type, subtype, scale and size are set before the evaluation because they tell it what to
    // convert the result to.
    target->DataType = field.DataType;
    target->SubType = field.SubType;
    target->Scale = field.Decimals;
    target->SetDataSize(field.PhysicalSize);
    EvaluateExpression(*target, *result);
    PutFieldValue(record, field, target->ValueData(), target->IsNull, languageID_, sortID_, false,
                  true);
  }
}

// Loads the stored field named by a column node into that node. A field number that is not found
// gives a null value, not an error.
void TDataCursor::EvaluateCalculatedFieldData(const void* buffer, TExpToken& token) const {
  const auto* record = static_cast<const uint8_t*>(buffer);
  const TFieldDefinition* found = nullptr;
  for (const TFieldDefinition& field : fields_) {
    // Only stored fields match, so an expression never reads another computed field and the order
    // in which computed fields are filled does not matter.
    if (field.FieldNumber == token.FieldNumber && field.Computed == 0) {
      found = &field;
      break;
    }
  }
  if (found == nullptr) {
    token.IsNull = true;
    return;
  }
  const TFieldDefinition& field = *found;
  if (field.DataType != dtBlob) {
    token.SetDataSize(field.PhysicalSize);
    token.IsNull = GetFieldValue(record, field, token.ValueData());
    // The size is cut from the full field width to the text plus its terminator: "abc" in a field
    // of 21 bytes leaves a size of 4.
    if (field.DataType == dtString) {
      const auto* chars = reinterpret_cast<const char*>(token.ValueData());
      token.SetDataSize(static_cast<int32_t>(strnlen(chars, field.PhysicalSize)) + 1);
    }
    return;
  }
  token.IsNull = record[field.Offset] == 0;
  const bool memo = field.SubType == stMemo || field.SubType == stFmtMemo;
  if (token.IsNull || blobs_ == nullptr) {
    token.IsNull = true;
    // A null memo still gets one byte holding a terminator, so it can be read as an empty string.
    // Other blobs get size 0.
    token.SetDataSize(memo ? 1 : 0);
    if (memo) token.ValueData()[0] = 0;
    return;
  }
  std::string content;
  ReadStoredBlob(field, record, content);
  const auto size = static_cast<int32_t>(content.size());
  // Memo text gets room for a terminator that is not part of the blob: 5 stored bytes give a size
  // of 6, while any other blob type keeps 5.
  token.SetDataSize(memo ? size + 1 : size);
  if (size > 0) std::memcpy(token.ValueData(), content.data(), content.size());
  if (memo) token.ValueData()[size] = 0;
}

}  // namespace tessel
