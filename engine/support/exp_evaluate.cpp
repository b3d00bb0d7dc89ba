// Evaluation of a verified tree against one record image.
//
// A node evaluates into a new enCONST node typed as the node; operand
// results are let go as soon as they are used (their handles drop), and the
// result of the whole tree is a node of the pool. Nodes whose result only a
// truth test reads (the operands of AND, OR and NOT: comparisons, LIKE, IN,
// BETWEEN and the logic itself) give their truth without building a result
// node, and comparisons and predicates read a constant operand where it
// stands and a column into a node kept for that column, so that a filter
// evaluated record after record moves no node but its final result. AND and
// OR evaluate their Right operand first and skip Left when Right decides;
// IF, IFNULL and COALESCE evaluate only the branch they give.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/support/expression.h"
#include "engine/support/language.h"
#include "engine/support/like_match.h"
#include "platform/framework/date_time.h"

namespace tessel {

// ---- Providers -----------------------------------------------------------

namespace {

struct THookSlots {
  std::atomic<TExpTextSearchHook> TextSearch{nullptr};
  std::atomic<TExpTextOccursHook> TextOccurs{nullptr};
  std::atomic<TExpSubSelectColumnsHook> SubSelectColumns{nullptr};
  std::atomic<TExpSubSelectTypeHook> SubSelectType{nullptr};
  std::atomic<TExpSubSelectInHook> SubSelectIn{nullptr};
  std::atomic<TExpAttachSourceTableHook> AttachSourceTable{nullptr};
  std::atomic<TExpLastRecordIDHook> LastRecordID{nullptr};
};

THookSlots& Hooks() {
  static THookSlots slots;
  return slots;
}

}  // namespace

void SetTextSearchHooks(TExpTextSearchHook search, TExpTextOccursHook occurs) {
  Hooks().TextSearch = search;
  Hooks().TextOccurs = occurs;
}

void SetSubSelectHooks(TExpSubSelectColumnsHook columns, TExpSubSelectTypeHook type,
                       TExpSubSelectInHook in) {
  Hooks().SubSelectColumns = columns;
  Hooks().SubSelectType = type;
  Hooks().SubSelectIn = in;
}

void SetSourceTableHooks(TExpAttachSourceTableHook attach, TExpLastRecordIDHook lastID) {
  Hooks().AttachSourceTable = attach;
  Hooks().LastRecordID = lastID;
}

TExpressionHooks GetExpressionHooks() {
  THookSlots& slots = Hooks();
  TExpressionHooks hooks;
  hooks.TextSearch = slots.TextSearch;
  hooks.TextOccurs = slots.TextOccurs;
  hooks.SubSelectColumns = slots.SubSelectColumns;
  hooks.SubSelectType = slots.SubSelectType;
  hooks.SubSelectIn = slots.SubSelectIn;
  hooks.AttachSourceTable = slots.AttachSourceTable;
  hooks.LastRecordID = slots.LastRecordID;
  return hooks;
}

namespace {

[[noreturn]] void RaiseInternal(const std::string& message) {
  RaiseError(TESSEL_SQLPARSE, {}, {}, {}, {}, {}, {}, "Internal error: " + message);
}

// ---- Operand access ------------------------------------------------------

// The node's text (at most DataSize bytes, up to its zero), zero-terminated;
// "" for NULL. Points into the node's buffer when the text ends inside it,
// otherwise to a copy in `spill`; the node itself is never changed.
const char* TextOf(const TExpToken& n, std::string& spill) {
  if (n.IsNull) return "";
  const size_t size = n.Value.size();
  const size_t limit = n.DataSize > 0 ? std::min(static_cast<size_t>(n.DataSize), size) : size;
  if (limit == 0) return "";
  const char* text = reinterpret_cast<const char*>(n.ValueData());
  const size_t length = ::strnlen(text, limit);
  if (length < limit) return text;
  spill.assign(text, length);
  return spill.c_str();
}

// The text of a node for one use: TextOf with its own spill buffer.
class TText {
 public:
  explicit TText(const TExpToken& n) : text_(TextOf(n, spill_)) {}
  TText(const TText&) = delete;
  TText& operator=(const TText&) = delete;
  const char* c_str() const { return text_; }

 private:
  std::string spill_;
  const char* text_;
};

// Bytes of `from`'s value that fit `to`: its DataSize (the whole fixed-size
// value at least), never beyond either buffer.
size_t ValueBytes(const TExpToken& from, const TExpToken& to) {
  const size_t size = std::max<size_t>(static_cast<size_t>(std::max(from.DataSize, 0)),
                                       static_cast<size_t>(GetDataTypeValueSize(from.DataType)));
  return std::min({size, from.Value.size(), to.Value.size()});
}

bool IsText(const TExpToken& n) { return IsTextDataType(n.DataType, n.SubType); }
bool IsNullLiteral(const TExpToken* n) {
  return n != nullptr && n->NodeClass == enCONST && n->IsNull && !n->IsParameter;
}
bool IsTrue(const TExpToken& n) { return !n.IsNull && GetExpInteger(n) != 0; }

template <typename T>
T Load(const TExpToken& n) {
  T value;
  std::memcpy(&value, n.ValueData(), sizeof value);
  return value;
}

template <typename T>
void Store(TExpToken& n, T value) {
  n.IsNull = false;
  std::memcpy(n.ValueData(), &value, sizeof value);
}

// A date, time or timestamp on one scale for comparison: milliseconds since
// 0001-01-01 (a date at midnight; a time alone compares with a time only).
double MomentOf(const TExpToken& n) {
  switch (n.DataType) {
    case dtDate: return ComposeTimeStamp(Load<int32_t>(n), 0);
    case dtTime: return Load<int32_t>(n);
    default: return Load<double>(n);
  }
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for two non-NULL operands of types the verification let meet.
int CompareValues(const TExpToken& l, const TExpToken& r, uint16_t language, uint16_t sort) {
  if (IsText(l) || IsText(r)) {
    const int c = OSCompareStrings(language, sort, TText(l).c_str(), false, 0, TText(r).c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const uint8_t lt = l.DataType;
  const uint8_t rt = r.DataType;
  if (IsDateTimeDataType(lt) && IsDateTimeDataType(rt)) {
    // Two dates, or two times, order as their day or millisecond numbers do
    // on the common scale.
    if (lt == rt && lt != dtTimeStamp) return Order(Load<int32_t>(l), Load<int32_t>(r));
    return Order(MomentOf(l), MomentOf(r));
  }
  if (lt == dtBoolean || rt == dtBoolean) return Order(IsTrue(l), IsTrue(r));
  if (IsNumericDataType(lt) && IsNumericDataType(rt)) {
    if (IsIntegerDataType(lt) && IsIntegerDataType(rt)) {
      return Order(GetExpInteger(l), GetExpInteger(r));
    }
    if (lt == dtFloat || rt == dtFloat) {
      const auto value = [](const TExpToken& n) {
        if (IsIntegerDataType(n.DataType)) return static_cast<long double>(GetExpInteger(n));
        if (n.DataType == dtBCD) {
          TCurrency c;
          return GetExpCurrency(n, c) ? static_cast<long double>(c.Scaled) / TCurrency::SCALE
                                      : 0.0L;
        }
        return static_cast<long double>(GetExpFloat(n));
      };
      return Order(value(l), value(r));
    }
    // BCD against BCD or an integer, in fixed point.
    const auto scaled = [](const TExpToken& n) {
      if (IsIntegerDataType(n.DataType)) {
        return static_cast<__int128>(GetExpInteger(n)) * TCurrency::SCALE;
      }
      TCurrency c;
      return GetExpCurrency(n, c) ? static_cast<__int128>(c.Scaled) : __int128{0};
    };
    return Order(scaled(l), scaled(r));
  }
  if ((lt == dtBytes || lt == dtVarBytes) && (rt == dtBytes || rt == dtVarBytes)) {
    const size_t size = std::min({static_cast<size_t>(std::max(l.DataSize, 0)), l.Value.size(),
                                  r.Value.size()});
    const int c = std::memcmp(l.ValueData(), r.ValueData(), size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 0;
}

// The comparison rules of = <> > < >= <=, NULLs included.
bool CompareRule(uint8_t op, const TExpToken& l, const TExpToken& r, uint16_t language,
                 uint16_t sort) {
  const bool ln = l.IsNull;
  const bool rn = r.IsNull;
  int c = 0;
  switch (op) {
    case eoEQ:
      if (ln || rn) return ln && rn;
      return CompareValues(l, r, language, sort) == 0;
    case eoNE:
      if (ln || rn) return false;
      return CompareValues(l, r, language, sort) != 0;
    default:
      break;
  }
  if (IsText(l) || IsText(r)) {
    c = CompareValues(l, r, language, sort);  // a NULL text compares as empty
  } else if (ln != rn) {
    return false;
  } else if (!ln) {
    c = CompareValues(l, r, language, sort);
  }
  switch (op) {
    case eoGT: return c > 0;
    case eoLT: return c < 0;
    case eoGE: return c >= 0;
    case eoLE: return c <= 0;
    default: return false;
  }
}

// ---- Arithmetic ----------------------------------------------------------

bool RoundedQuotient(__int128 numerator, __int128 denominator, int64_t& result) {
  if (denominator == 0) return false;
  __int128 q = numerator / denominator;
  const __int128 rest = numerator % denominator;
  const __int128 twice = (rest < 0 ? -rest : rest) * 2;
  const __int128 magnitude = denominator < 0 ? -denominator : denominator;
  if (twice >= magnitude) q += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
  if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min()) {
    return false;
  }
  result = static_cast<int64_t>(q);
  return true;
}

void EvaluateBcd(uint8_t op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  TCurrency a;
  TCurrency b;
  if (!GetExpCurrency(l, a) || !GetExpCurrency(r, b)) {
    SetExpNull(result);
    return;
  }
  int64_t value = 0;
  bool ok = false;
  switch (op) {
    case eoADD: ok = !__builtin_add_overflow(a.Scaled, b.Scaled, &value); break;
    case eoSUB: ok = !__builtin_sub_overflow(a.Scaled, b.Scaled, &value); break;
    case eoMUL:
      ok = RoundedQuotient(static_cast<__int128>(a.Scaled) * b.Scaled, TCurrency::SCALE, value);
      break;
    case eoDIV:
      ok = RoundedQuotient(static_cast<__int128>(a.Scaled) * TCurrency::SCALE, b.Scaled, value);
      break;
    default: break;
  }
  if (!ok || !SetExpCurrency(result, TCurrency{value})) SetExpNull(result);
}

void EvaluateArithmetic(uint8_t op, const TExpToken& l, const TExpToken& r,
                        TExpToken& result) {
  const uint8_t rt = result.DataType;
  const uint8_t a = l.DataType;
  const uint8_t b = r.DataType;
  if (op == eoADD && (rt == dtString || rt == dtBlob)) {
    if (l.IsNull && r.IsNull) {
      SetExpNull(result);
      return;
    }
    // A NULL side adds nothing.
    std::string text = l.IsNull ? std::string() : GetExpString(l);
    const std::string right = r.IsNull ? std::string() : GetExpString(r);
    CheckStringResultSize(static_cast<int64_t>(text.size()) + static_cast<int64_t>(right.size()) + 1,
                          "a concatenation");
    text += right;
    SetExpString(result, text);
    return;
  }
  if (l.IsNull || r.IsNull) {
    SetExpNull(result);
    return;
  }
  // Days are added in 128 bits, so no count wraps into the calendar again;
  // a date or timestamp that leaves the calendar is NULL.
  const __int128 sign = op == eoSUB ? -1 : 1;
  switch (rt) {
    case dtDate: {
      const TExpToken& date = a == dtDate ? l : r;
      const TExpToken& n = a == dtDate ? r : l;
      const __int128 day = Load<int32_t>(date) + sign * GetExpInteger(n);
      if (day < MIN_DAY_NUMBER || day > MAX_DAY_NUMBER) {
        SetExpNull(result);
        return;
      }
      Store(result, static_cast<int32_t>(day));
      return;
    }
    case dtTime: {
      const TExpToken& time = a == dtTime ? l : r;
      const TExpToken& n = a == dtTime ? r : l;
      // Wraps around midnight, so it stays a time of day; the count is
      // reduced first, so its sign never overflows.
      const int64_t msecs = GetExpInteger(n) % MSECS_PER_DAY;
      Store(result, AddMSecsToTime(Load<int32_t>(time), op == eoSUB ? -msecs : msecs));
      return;
    }
    case dtTimeStamp: {
      const TExpToken& ts = a == dtTimeStamp ? l : r;
      const TExpToken& n = a == dtTimeStamp ? r : l;
      int64_t day = 0;
      int32_t msec = 0;
      SplitTimeStamp(Load<double>(ts), day, msec);
      const __int128 moved = day + sign * GetExpInteger(n);
      if (moved < MIN_DAY_NUMBER || moved > MAX_DAY_NUMBER) {
        SetExpNull(result);
        return;
      }
      Store(result, ComposeTimeStamp(static_cast<int64_t>(moved), msec));
      return;
    }
    default: break;
  }
  if (op == eoSUB && IsDateTimeDataType(a)) {
    if (a == dtTimeStamp && b == dtTimeStamp) {
      SetExpFloat(result, Load<double>(l) - Load<double>(r));
      return;
    }
    int64_t value = 0;
    if (a == dtTimeStamp) {
      int64_t day = 0;
      int32_t msec = 0;
      SplitTimeStamp(Load<double>(l), day, msec);
      value = b == dtDate ? day - Load<int32_t>(r) : int64_t{msec} - Load<int32_t>(r);
    } else {
      value = int64_t{Load<int32_t>(l)} - Load<int32_t>(r);  // date - date, time - time
    }
    SetExpInteger(result, value);
    return;
  }
  switch (rt) {
    case dtInteger: {
      const auto x = static_cast<uint32_t>(GetExpInteger(l));
      const auto y = static_cast<uint32_t>(GetExpInteger(r));
      const uint32_t v = op == eoADD ? x + y : op == eoSUB ? x - y : x * y;
      SetExpInteger(result, static_cast<int32_t>(v));
      return;
    }
    case dtLargeInt: {
      const auto x = static_cast<uint64_t>(GetExpInteger(l));
      const auto y = static_cast<uint64_t>(GetExpInteger(r));
      const uint64_t v = op == eoADD ? x + y : op == eoSUB ? x - y : x * y;
      SetExpInteger(result, static_cast<int64_t>(v));
      return;
    }
    case dtFloat: {
      const auto value = [](const TExpToken& n) {
        return IsIntegerDataType(n.DataType) ? static_cast<long double>(GetExpInteger(n))
                                             : static_cast<long double>(GetExpFloat(n));
      };
      const long double x = value(l);
      const long double y = value(r);
      long double v = 0;
      switch (op) {
        case eoADD: v = x + y; break;
        case eoSUB: v = x - y; break;
        case eoMUL: v = x * y; break;
        default:
          if (y == 0) {
            SetExpNull(result);
            return;
          }
          v = x / y;
      }
      SetExpFloat(result, static_cast<double>(v));
      return;
    }
    case dtBCD:
      EvaluateBcd(op, l, r, result);
      return;
    default:
      SetExpNull(result);
  }
}

}  // namespace

// ---- Operators -----------------------------------------------------------

void EvaluateUnary(uint8_t op, const TExpToken& operand, TExpToken& result) {
  if (op == eoNOT) {
    SetExpBoolean(result, !IsTrue(operand));
    return;
  }
  if (operand.IsNull || operand.DataType == dtNone) {
    SetExpNull(result);
    return;
  }
  result.IsNull = false;
  std::memcpy(result.ValueData(), operand.ValueData(), ValueBytes(operand, result));
  if (op != eoMINUS) return;
  switch (operand.DataType) {
    case dtDate:
    case dtTime: {
      // A negated day or millisecond number is no date or time (but for a
      // time of 00:00): NULL.
      const int64_t negated = -static_cast<int64_t>(Load<int32_t>(operand));
      const bool valid =
          operand.DataType == dtDate ? IsCalendarDay(negated) : IsCalendarTime(negated);
      if (valid) {
        Store(result, static_cast<int32_t>(negated));
      } else {
        SetExpNull(result);
      }
      break;
    }
    case dtTimeStamp:
      if (IsCalendarTimeStamp(-Load<double>(operand))) {
        Store(result, -Load<double>(operand));
      } else {
        SetExpNull(result);
      }
      break;
    case dtFloat:
      Store(result, -Load<double>(operand));
      break;
    case dtSmallInt:
    case dtInteger:
    case dtLargeInt:
      SetExpInteger(result, static_cast<int64_t>(0u - static_cast<uint64_t>(GetExpInteger(operand))));
      break;
    case dtBCD: {
      TCurrency c;
      if (!GetExpCurrency(operand, c) || !SetExpCurrency(result, TCurrency{-c.Scaled})) {
        SetExpNull(result);
      }
      break;
    }
    default:
      break;
  }
}

void EvaluateBinary(uint8_t op, const TExpToken& left, const TExpToken& right,
                    uint16_t language, uint16_t sort, TExpToken& result) {
  if (op >= eoEQ && op <= eoLE) {
    SetExpBoolean(result, CompareRule(op, left, right, language, sort));
    return;
  }
  if (op == eoAND || op == eoOR) {
    SetExpBoolean(result, op == eoAND ? IsTrue(left) && IsTrue(right)
                                      : IsTrue(left) || IsTrue(right));
    return;
  }
  EvaluateArithmetic(op, left, right, result);
}

namespace {

// The prepared string comparison: NULL rules of = and <>, otherwise the
// texts (a NULL text as empty) compared over `partialLength` characters.
bool CompareTexts(uint8_t op, const TExpToken& left, const TExpToken& right, uint16_t language,
                  uint16_t sort, bool caseInsensitive, int32_t partialLength) {
  const bool ln = left.IsNull;
  const bool rn = right.IsNull;
  if (op == eoEQ && (ln || rn)) return ln && rn;
  if (op == eoNE && (ln || rn)) return ln != rn;
  int c = OSCompareStrings(language, sort, TText(left).c_str(), caseInsensitive,
                           std::max(partialLength, 0), TText(right).c_str());
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  switch (op) {
    case eoEQ: return c == 0;
    case eoNE: return c != 0;
    case eoGT: return c > 0;
    case eoLT: return c < 0;
    case eoGE: return c >= 0;
    case eoLE: return c <= 0;
    default: return false;
  }
}

}  // namespace

void EvaluateCompare(uint8_t op, const TExpToken& left, const TExpToken& right,
                     uint16_t language, uint16_t sort, TExpToken& result) {
  SetExpBoolean(result, CompareTexts(op, left, right, language, sort, result.CaseInsensitive,
                                     result.PartialLength));
}

// ---- Trees ---------------------------------------------------------------

namespace {

// Operand values live in nodes that each thread keeps between evaluations,
// so evaluating a record takes no lock and no pool round trip per node; only
// the final result leaves as a node of the pool. The nodes come from the
// pool and go back to it when the thread ends (or when more than
// kKeptOperands are spare). A spare node has no children, default fields
// apart from those NewResult sets, and an all-zero value buffer.
constexpr size_t kKeptOperands = 64;
constexpr size_t kKeptValueBytes = 4096;

class TOperandNodes {
 public:
  // Room for every node it keeps, so that giving one back never allocates.
  TOperandNodes() { spares_.reserve(kKeptOperands); }
  TOperandNodes(const TOperandNodes&) = delete;
  TOperandNodes& operator=(const TOperandNodes&) = delete;
  ~TOperandNodes() {
    for (TExpToken* node : spares_) ReturnExpTokenInstance(node);
    for (TFieldSlot& slot : slots_) ReturnExpTokenInstance(slot.Node);
  }

  TExpToken* Take() {
    if (spares_.empty()) return GetNewExpTokenInstance().release();
    TExpToken* node = spares_.back();
    spares_.pop_back();
    return node;
  }

  void Give(TExpToken* node) noexcept {
    if (spares_.size() >= kKeptOperands || node->Value.size() > kKeptValueBytes) {
      ReturnExpTokenInstance(node);
      return;
    }
    ClearValue(*node);
    node->FieldName.clear();
    node->TableName.clear();
    spares_.push_back(node);  // within the reserved room
  }

  // Column values read by comparisons and predicates go to a node kept for
  // that column node of the tree, so that evaluating the same tree record
  // after record finds it set up already (names equal) and hands it back
  // without a list round trip. A slot is lent to one reader at a time; nil
  // when every slot is lent (the caller then takes an ordinary operand).
  struct TFieldSlot {
    const TExpToken* Source = nullptr;
    TExpToken* Node = nullptr;
    bool Lent = false;
  };
  TFieldSlot* LendFieldSlot(const TExpToken& source) {
    // The slot a column node was given first is tried first.
    TFieldSlot& home = slots_[HomeSlot(source)];
    if (home.Source == &source && !home.Lent && home.Node != nullptr) {
      home.Lent = true;
      return &home;
    }
    for (TFieldSlot& slot : slots_) {
      if (slot.Source == &source && !slot.Lent && slot.Node != nullptr) {
        slot.Lent = true;
        return &slot;
      }
    }
    const size_t first = HomeSlot(source);
    for (size_t k = 0; k < kFieldSlots; ++k) {
      TFieldSlot& slot = slots_[(first + k) % kFieldSlots];
      if (slot.Lent) continue;
      if (slot.Node == nullptr) slot.Node = Take();
      slot.Source = &source;
      slot.Lent = true;
      return &slot;
    }
    return nullptr;
  }
  // The slot's node as a spare leaves it (names kept for the next use).
  void GiveBackFieldSlot(TFieldSlot& slot) noexcept {
    slot.Lent = false;
    if (slot.Node->Value.size() > kKeptValueBytes) {
      ReturnExpTokenInstance(slot.Node);
      slot.Source = nullptr;
      return;
    }
    ClearValue(*slot.Node);
  }

 private:
  static constexpr size_t kFieldSlots = 8;
  static size_t HomeSlot(const TExpToken& source) {
    return (reinterpret_cast<uintptr_t>(&source) / sizeof(TExpToken)) % kFieldSlots;
  }

  // What a reader of the node may have set: the value (every write stays
  // within DataSize, or the 34 bytes of the largest fixed-size value), the
  // flags and the text.
  static void ClearValue(TExpToken& node) noexcept {
    const auto written = static_cast<size_t>(std::max(node.DataSize, 0));
    if (written <= 64 && node.Value.size() >= 64) {
      std::memset(node.ValueData(), 0, 64);  // a fixed size clears in a few stores
    } else {
      std::memset(node.ValueData(), 0, std::min(std::max<size_t>(written, 34), node.Value.size()));
    }
    node.IsNull = false;
    node.IsParameter = false;
    if (!node.Text.empty()) node.Text.clear();
  }

  std::vector<TExpToken*> spares_;
  TFieldSlot slots_[kFieldSlots];
};

TOperandNodes& OperandNodes() {
  thread_local TOperandNodes nodes;
  return nodes;
}

struct TOperandReturn {
  void operator()(TExpToken* node) const noexcept { OperandNodes().Give(node); }
};
using TOperand = std::unique_ptr<TExpToken, TOperandReturn>;

TOperand TakeOperand() { return TOperand(OperandNodes().Take()); }

// A value read by a comparison or predicate: an evaluated operand, or a
// column's node lent from its slot.
class TOperandHold {
 public:
  TOperandHold() = default;
  TOperandHold(const TOperandHold&) = delete;
  TOperandHold& operator=(const TOperandHold&) = delete;
  ~TOperandHold() {
    if (slot_ != nullptr) OperandNodes().GiveBackFieldSlot(*slot_);
    if (owned_ != nullptr) OperandNodes().Give(owned_);
  }

  // Takes the slot's loan over.
  void Lend(TOperandNodes::TFieldSlot* slot) { slot_ = slot; }
  // Keeps an evaluated operand until the hold ends.
  TExpToken& Keep(TOperand operand) {
    owned_ = operand.release();
    return *owned_;
  }

 private:
  TOperandNodes::TFieldSlot* slot_ = nullptr;
  TExpToken* owned_ = nullptr;
};

// Truth of a node's result as its consumers see it: IsNull, otherwise
// whether the value is true.
enum TTruth : uint8_t { tvFalse, tvTrue, tvNull };

bool IsComparisonOperator(uint8_t op) { return op >= eoEQ && op <= eoLE; }

// Exact equality of two (short) names, inline: a library compare call costs
// more than the few bytes of a column name.
bool SameName(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

class TEvaluator {
 public:
  TEvaluator(const uint8_t* record, void* owner, uint16_t sort, uint16_t language,
             TExpFieldValueCallback callback)
      : record_(record), owner_(owner), sort_(sort), language_(language), callback_(callback) {}

  TOperand Evaluate(const TExpToken& node);

 private:
  // A new constant typed like `node`, its value zeroed.
  static TOperand NewResult(const TExpToken& node) {
    TOperand result = TakeOperand();
    TExpToken& r = *result;
    if (node.NodeClass == enFIELD) {
      r.FieldName = node.FieldName;
      r.TableName = node.TableName;
    }
    SetUpResult(node, r);
    return result;
  }
  // Types the spare `r` like `node`; its names are already those of a
  // column node (or empty).
  static void SetUpResult(const TExpToken& node, TExpToken& r) {
    r.NodeClass = enCONST;
    r.Operator = node.Operator;
    r.FieldNumber = node.FieldNumber;
    if (node.NodeClass == enFIELD) {
      if (!SameName(r.FieldName, node.FieldName)) r.FieldName = node.FieldName;
      if (!SameName(r.TableName, node.TableName)) r.TableName = node.TableName;
    }
    r.SourceTable = node.SourceTable;
    r.PartialLength = node.PartialLength;
    r.CaseInsensitive = node.CaseInsensitive;
    r.DataType = node.DataType;
    r.SubType = node.SubType;
    r.Scale = node.Scale;
    r.FromLiteral = node.FromLiteral;
    r.ResizeValueBuffer(std::max(node.DataSize, 0));
    r.DataSize = std::max(node.DataSize, 0);
  }
  static const TExpToken& Present(const TExpToken* child) {
    if (child == nullptr) RaiseInternal("incomplete expression");
    return *child;
  }
  TOperand Child(const TExpToken* child) { return Evaluate(Present(child)); }
  TOperand Argument(const TExpToken& node, int32_t i) {
    return Child(node.GetArgumentExpToken(i));
  }

  // The value of `child` for reading. A constant is read where it stands
  // when its bytes are all a copy would hold (a copy is what Evaluate
  // makes of it); anything else is evaluated into `hold`.
  const TExpToken& Operand(const TExpToken* child, TOperandHold& hold) {
    const TExpToken& c = Present(child);
    if (c.NodeClass == enCONST && ReadInPlace(c)) return c;
    if (c.NodeClass == enFIELD && callback_ != nullptr) {
      if (TOperandNodes::TFieldSlot* slot = OperandNodes().LendFieldSlot(c)) {
        hold.Lend(slot);
        TExpToken& r = *slot->Node;
        SetUpResult(c, r);
        callback_(owner_, record_, r);
        if (r.IsNull) SetExpNull(r);
        return r;
      }
    }
    return hold.Keep(Evaluate(c));
  }
  const TExpToken& ArgumentOperand(const TExpToken& node, int32_t i, TOperandHold& hold) {
    return Operand(node.GetArgumentExpToken(i), hold);
  }
  static bool ReadInPlace(const TExpToken& c) {
    const uint8_t t = c.DataType;
    if (t == dtNone || t == dtBytes || t == dtVarBytes || t == dtBlob) return false;
    const int32_t fixed = GetDataTypeValueSize(t);
    return c.DataSize > 0 && c.DataSize >= fixed &&
           static_cast<size_t>(c.DataSize) <= c.Value.size();
  }

  // What IsNull and IsTrue would say of Evaluate(node), for the nodes whose
  // result only a truth test reads (operands of AND, OR and NOT): boolean
  // nodes are decided without building their result.
  TTruth Truth(const TExpToken& node);
  // AND and OR. AND: Right false or NULL decides (and is the result);
  // otherwise true when Left is true too. OR: Right true decides; otherwise
  // Left must be true.
  TTruth LogicalTruth(const TExpToken& node);
  // Arithmetic and concatenation (+ - * / on a binary node), along the
  // chain of such nodes down the Left operands, without recursion.
  TOperand EvaluateChain(const TExpToken& node);
  static bool IsLogicalNode(const TExpToken& n) {
    return (n.NodeClass == enBINARY || n.NodeClass == enCOMPARE) &&
           (n.Operator == eoAND || n.Operator == eoOR);
  }
  static bool IsArithmeticNode(const TExpToken& n) {
    return (n.NodeClass == enBINARY || n.NodeClass == enCOMPARE) && n.Operator != eoAND &&
           n.Operator != eoOR && !IsComparisonOperator(n.Operator);
  }
  // A comparison node (= <> > < >= <=). `byOperands` tells how Evaluate
  // types its result: as a comparison of its operands (true) or as the node.
  bool Comparison(const TExpToken& node, bool& byOperands);
  // LIKE, IN, BETWEEN and their negations.
  bool Predicate(const TExpToken& node);
  static bool IsPredicate(uint8_t op) {
    return op == eoLIKE || op == eoNOTLIKE || op == eoIN || op == eoNOTIN || op == eoBETWEEN ||
           op == eoNOTBETWEEN;
  }

  TOperand EvaluateField(const TExpToken& node);
  TOperand EvaluateLogical(const TExpToken& node);
  TOperand EvaluateFunction(const TExpToken& node);
  TOperand EvaluateExtended(const TExpToken& node);
  void EvaluateTextSearch(const TExpToken& node, TExpToken& result);

  const uint8_t* record_;
  void* owner_;
  uint16_t sort_;
  uint16_t language_;
  TExpFieldValueCallback callback_;
};

TOperand TEvaluator::Evaluate(const TExpToken& node) {
  switch (node.NodeClass) {
    case enCONST: {
      TOperand result = NewResult(node);
      std::memcpy(result->ValueData(), node.ValueData(), ValueBytes(node, *result));
      result->IsNull = node.IsNull;
      result->IsParameter = node.IsParameter;
      return result;
    }
    case enFIELD:
      return EvaluateField(node);
    case enUNARY: {
      TOperand operand = Child(node.Left);
      TOperand result = NewResult(node);
      EvaluateUnary(node.Operator, *operand, *result);
      return result;
    }
    case enBINARY:
    case enCOMPARE: {
      if (node.Operator == eoAND || node.Operator == eoOR) return EvaluateLogical(node);
      if (IsComparisonOperator(node.Operator)) {
        TOperand result = NewResult(node);
        bool byOperands = false;
        const bool value = Comparison(node, byOperands);
        if (byOperands) {
          // As UpdateBinaryToken types every comparison.
          result->DataType = dtBoolean;
          result->SubType = stNone;
          result->Scale = 0;
          result->SetDataSize(GetDataTypeValueSize(dtBoolean));
        }
        SetExpBoolean(*result, value);
        return result;
      }
      return EvaluateChain(node);
    }
    case enFUNC:
      return EvaluateFunction(node);
    case enEXTBINARY:
      return EvaluateExtended(node);
    default:
      RaiseInternal("Expression '" + node.Text + "' cannot be evaluated");
  }
}

bool TEvaluator::Comparison(const TExpToken& node, bool& byOperands) {
  byOperands = false;
  if (node.Operator == eoNE && (IsNullLiteral(node.Right) || IsNullLiteral(node.Left))) {
    // "x IS NOT NULL", "x <> NULL" and "NULL <> x" (also with the empty
    // text '', which is NULL): whether x has a value, as an index answers
    // it, whichever side the NULL stands on. Under the plain <> rule it
    // would never hold.
    TOperandHold hold;
    return !Operand(IsNullLiteral(node.Right) ? node.Left : node.Right, hold).IsNull;
  }
  TOperandHold leftHold;
  const TExpToken& left = Operand(node.Left, leftHold);
  TOperandHold rightHold;
  const TExpToken& right = Operand(node.Right, rightHold);
  if (node.NodeClass == enCOMPARE && (IsText(left) || left.DataType == dtBlob) &&
      (IsText(right) || right.DataType == dtBlob || right.DataType == dtNone)) {
    return CompareTexts(node.Operator, left, right, language_, sort_, node.CaseInsensitive,
                        node.PartialLength);
  }
  byOperands = true;
  return CompareRule(node.Operator, left, right, language_, sort_);
}

TTruth TEvaluator::Truth(const TExpToken& node) {
  const uint8_t op = node.Operator;
  switch (node.NodeClass) {
    case enBINARY:
    case enCOMPARE:
      if (op == eoAND || op == eoOR) return LogicalTruth(node);
      // A result typed as the node is read by the node's type, so only a
      // Boolean node (every verified one) is decided here.
      if (IsComparisonOperator(op) && node.DataType == dtBoolean) {
        bool byOperands = false;
        return Comparison(node, byOperands) ? tvTrue : tvFalse;
      }
      break;
    case enUNARY:
      if (op == eoNOT && node.DataType == dtBoolean) {
        return Truth(Present(node.Left)) == tvTrue ? tvFalse : tvTrue;
      }
      break;
    case enEXTBINARY:
      if (IsPredicate(op)) return Predicate(node) ? tvTrue : tvFalse;
      break;
    default:
      break;
  }
  const TOperand result = Evaluate(node);
  if (result->IsNull) return tvNull;
  return GetExpInteger(*result) != 0 ? tvTrue : tvFalse;
}

// A chain of AND and OR (A OR B OR C ...) is a spine of logical nodes down
// their Left operands, walked in a loop. Below the top a node's result only
// matters as "true or not" (its parent reads Left that way), so the first
// Right that decides gives the whole chain's answer at once.
TTruth TEvaluator::LogicalTruth(const TExpToken& top) {
  const TExpToken* node = &top;
  for (;;) {
    const TTruth right = Truth(Present(node->Right));
    if (node->Operator == eoAND) {
      if (right != tvTrue) return node == &top ? right : tvFalse;
    } else if (right == tvTrue) {
      return tvTrue;
    }
    const TExpToken& left = Present(node->Left);
    if (!IsLogicalNode(left)) return Truth(left) == tvTrue ? tvTrue : tvFalse;
    node = &left;
  }
}

// The nodes of the arithmetic chains being evaluated by this thread, one
// stretch per chain (a chain inside an operand of another stacks above it).
std::vector<const TExpToken*>& ChainNodes() {
  thread_local std::vector<const TExpToken*> nodes;
  return nodes;
}

TOperand TEvaluator::EvaluateChain(const TExpToken& top) {
  std::vector<const TExpToken*>& spine = ChainNodes();
  const size_t base = spine.size();
  struct TTrim {
    std::vector<const TExpToken*>& Nodes;
    size_t Size;
    ~TTrim() { Nodes.resize(Size); }
  } trim{spine, base};
  const TExpToken* bottom = &top;
  spine.push_back(bottom);
  while (bottom->Left != nullptr && IsArithmeticNode(*bottom->Left)) {
    bottom = bottom->Left;
    spine.push_back(bottom);
  }
  // From the bottom up, Left before Right at every node; each result is the
  // Left operand of the node above and is let go once that one is computed.
  // A run of concatenations gathers its text in one string and builds one
  // result node at its end, so a chain of n concatenations costs the length
  // of its text, not n intermediate results of growing size.
  TOperandHold leftHold;
  const TExpToken* left = &Operand(bottom->Left, leftHold);
  TOperand carried;
  struct TGathered {
    const TExpToken* Node = nullptr;  // the last concatenation gathered; nil: none
    std::string Text;
    bool IsNull = true;
    uint8_t DataType = dtNone;
    uint8_t SubType = stNone;
    int64_t DataSize = 0;
  } gathered;
  const auto finishRun = [&] {
    TOperand result = NewResult(*gathered.Node);
    result->DataType = gathered.DataType;
    result->SubType = gathered.SubType;
    result->Scale = 0;
    result->SetDataSize(static_cast<int32_t>(gathered.DataSize));
    if (gathered.IsNull) {
      SetExpNull(*result);
    } else {
      SetExpString(*result, gathered.Text);
    }
    gathered = TGathered();
    carried = std::move(result);
    left = carried.get();
  };
  for (size_t i = spine.size(); i-- > base;) {
    const TExpToken& node = *spine[i];  // the vector may move; its nodes do not
    TOperandHold rightHold;
    const TExpToken& right = Operand(node.Right, rightHold);
    const bool run = gathered.Node != nullptr;
    const uint8_t leftType = run ? gathered.DataType : left->DataType;
    const uint8_t leftSubType = run ? gathered.SubType : left->SubType;
    const uint8_t type =
        GetBinaryResultDataType(node.Operator, leftType, leftSubType, right.DataType, right.SubType);
    if (node.Operator == eoADD && (type == dtString || type == dtBlob)) {
      if (!run) {
        gathered.IsNull = left->IsNull;
        gathered.Text = left->IsNull ? std::string() : GetExpString(*left);
        gathered.DataSize = left->DataType == dtNone ? 1 : left->DataSize;
      }
      // A NULL side adds nothing; the result is NULL only when every part is.
      if (!right.IsNull) {
        const std::string part = GetExpString(right);
        CheckStringResultSize(static_cast<int64_t>(gathered.Text.size() + part.size()) + 1,
                              "a concatenation");
        gathered.Text += part;
        gathered.IsNull = false;
      }
      // Sized as verification sizes it: the sum of the operand sizes less one.
      gathered.DataSize = std::max<int64_t>(
          1, gathered.DataSize + (right.DataType == dtNone ? 1 : right.DataSize) - 1);
      CheckStringResultSize(gathered.DataSize, "a concatenation");
      gathered.SubType =
          GetBinaryResultSubType(node.Operator, leftType, leftSubType, right.DataType, right.SubType);
      gathered.DataType = type;
      gathered.Node = &node;
      continue;
    }
    if (run) finishRun();
    TOperand result = NewResult(node);
    UpdateBinaryToken(*result, *left, right);
    EvaluateBinary(node.Operator, *left, right, language_, sort_, *result);
    carried = std::move(result);
    left = carried.get();
  }
  if (gathered.Node != nullptr) finishRun();
  return carried;
}

TOperand TEvaluator::EvaluateField(const TExpToken& node) {
  TOperand result = NewResult(node);
  if (callback_ != nullptr) {
    callback_(owner_, record_, *result);
    if (result->IsNull) SetExpNull(*result);
    return result;
  }
  if (!node.FromLiteral) {
    RaiseInternal("Column '" + node.FieldName + "' specified illegally");
  }
  std::memcpy(result->ValueData(), node.ValueData(), ValueBytes(node, *result));
  result->IsNull = node.IsNull;
  return result;
}

TOperand TEvaluator::EvaluateLogical(const TExpToken& node) {
  const TTruth value = LogicalTruth(node);
  TOperand result = NewResult(node);
  result->DataType = dtBoolean;
  result->SetDataSize(2);
  if (value == tvNull) {
    SetExpNull(*result);
  } else {
    SetExpBoolean(*result, value == tvTrue);
  }
  return result;
}
void TEvaluator::EvaluateTextSearch(const TExpToken& node, TExpToken& result) {
  const bool search = node.Operator == eoTEXTSEARCH;
  TOperand words = Argument(node, 0);
  TOperand column = Argument(node, 1);
  if (owner_ == nullptr && column->SourceTable == nullptr) {
    search ? SetExpBoolean(result, false) : SetExpInteger(result, 0);
    return;
  }
  if (words->IsNull || column->IsNull) {
    SetExpNull(result);
    return;
  }
  const TExpressionHooks hooks = GetExpressionHooks();
  if (search ? hooks.TextSearch == nullptr : hooks.TextOccurs == nullptr) {
    RaiseInternal(std::string(search ? "TEXTSEARCH" : "TEXTOCCURS") +
                  " function is not available without the full-text index");
  }
  if (search) {
    SetExpBoolean(result, hooks.TextSearch(owner_, *column, TText(*words).c_str(),
                                            TText(*column).c_str()));
  } else {
    SetExpInteger(result, hooks.TextOccurs(owner_, *column, TText(*words).c_str(),
                                            TText(*column).c_str()));
  }
}

TOperand TEvaluator::EvaluateFunction(const TExpToken& node) {
  TOperand result = NewResult(node);
  TExpToken& r = *result;
  const uint8_t op = node.Operator;
  switch (op) {
    case eoSUM:
    case eoRUNSUM:
    case eoMIN:
    case eoMAX:
    case eoAVG: {
      TOperand x = Argument(node, 0);
      EvaluateExpression(r, *x);
      break;
    }
    case eoCOUNT: {
      // One record counts once when its value is not NULL (COUNT(*) always).
      const TExpToken* argument = node.GetArgumentExpToken(0);
      bool counted = true;
      if (argument != nullptr && !(argument->NodeClass == enFIELD && argument->FieldName == "*")) {
        counted = !Child(argument)->IsNull;
      }
      SetExpInteger(r, counted ? 1 : 0);
      break;
    }
    case eoUPPER:
    case eoLOWER: {
      TOperand s = Argument(node, 0);
      if (s->IsNull) {
        SetExpNull(r);
        break;
      }
      std::string text = GetExpString(*s);
      op == eoUPPER ? OSUpperString(language_, sort_, text) : OSLowerString(language_, sort_, text);
      SetExpString(r, text);
      break;
    }
    case eoSUBSTRING: {
      TOperand s = Argument(node, 0);
      TOperand start = Argument(node, 1);
      TOperand length =
          node.GetArgumentExpToken(2) != nullptr ? Argument(node, 2) : TOperand();
      if (s->IsNull || start->IsNull || (length && length->IsNull)) {
        SetExpNull(r);
        break;
      }
      const std::string text = GetExpString(*s);
      const int64_t from = std::max<int64_t>(GetExpInteger(*start), 1);
      int64_t count = length ? std::max<int64_t>(GetExpInteger(*length), 0)
                             : static_cast<int64_t>(text.size());
      if (from > static_cast<int64_t>(text.size())) count = 0;
      if (count == 0) {
        SetExpNull(r);
        break;
      }
      SetExpString(r, std::string_view(text).substr(static_cast<size_t>(from - 1),
                                                    static_cast<size_t>(count)));
      break;
    }
    case eoREPLACE: {
      TOperand search = Argument(node, 0);
      TOperand replacement = Argument(node, 1);
      TOperand s = Argument(node, 2);
      if (search->IsNull || s->IsNull) {
        SetExpNull(r);
        break;
      }
      // A NULL replacement is the empty text written '', which removes.
      const std::string with = replacement->IsNull ? std::string() : GetExpString(*replacement);
      const std::string text = GetExpString(*s);
      const std::string what = GetExpString(*search);
      const std::string replaced = ReplaceString(what, with, text);  // bounded there
      if (replaced.empty()) {
        SetExpNull(r);
        break;
      }
      r.DataSize = 0;
      SetExpString(r, replaced);
      r.DataSize = static_cast<int32_t>(replaced.size() + 1);
      break;
    }
    case eoPOS:
    case eoOCCURS: {
      TOperand search = Argument(node, 0);
      TOperand s = Argument(node, 1);
      int32_t value = 0;
      if (!search->IsNull && !s->IsNull) {
        value = op == eoPOS ? PosString(GetExpString(*search), GetExpString(*s))
                            : OccursString(GetExpString(*search), GetExpString(*s));
      }
      SetExpInteger(r, value);
      break;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
      TOperand c = Argument(node, 0);
      TOperand s = Argument(node, 1);
      if (c->IsNull || s->IsNull) {
        SetExpNull(r);
        break;
      }
      std::string text = GetExpString(*s);
      const char trim = TText(*c).c_str()[0];
      if (op == eoTRIMLEADING) LeftTrimString(text, trim);
      if (op == eoTRIMTRAILING) RightTrimString(text, trim);
      if (op == eoTRIMBOTH) TrimString(text, trim);
      if (text.empty()) {
        SetExpNull(r);
      } else {
        SetExpString(r, text);
      }
      break;
    }
    case eoLENGTH: {
      TOperand s = Argument(node, 0);
      if (s->IsNull) {
        SetExpNull(r);
      } else {
        SetExpInteger(r, static_cast<int64_t>(std::strlen(TText(*s).c_str())));
      }
      break;
    }
    case eoCAST: {
      TOperand x = Argument(node, 0);
      EvaluateExpression(r, *x);
      break;
    }
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: {
      TOperand x = Argument(node, 0);
      int32_t part = 0;
      if (x->IsNull || !ExtractFromValue(op, x->DataType, x->ValueData(), part)) {
        SetExpNull(r);
      } else {
        SetExpInteger(r, part);
      }
      break;
    }
    case eoIF:
    case eoIFNULL: {
      TOperand test = Argument(node, 0);
      const bool first = op == eoIF ? IsTrue(*test) : test->IsNull;
      test.reset();
      TOperand value = Argument(node, first ? 1 : 2);
      EvaluateExpression(r, *value);
      break;
    }
    case eoCOALESCE: {
      SetExpNull(r);
      for (int32_t i = 0; i < node.GetArgumentCount(); ++i) {
        TOperand value = Argument(node, i);
        if (!value->IsNull) {
          EvaluateExpression(r, *value);
          break;
        }
      }
      break;
    }
    case eoABS: {
      TOperand x = Argument(node, 0);
      if (x->IsNull) {
        SetExpNull(r);
        break;
      }
      switch (x->DataType) {
        case dtFloat: SetExpFloat(r, std::fabs(GetExpFloat(*x))); break;
        case dtBCD: {
          TCurrency c;
          if (!GetExpCurrency(*x, c) || !SetExpCurrency(r, TCurrency{c.Scaled < 0 ? -c.Scaled : c.Scaled})) {
            SetExpNull(r);
          }
          break;
        }
        case dtWord: SetExpInteger(r, GetExpInteger(*x)); break;
        default: {
          const int64_t v = GetExpInteger(*x);
          SetExpInteger(r, v < 0 ? static_cast<int64_t>(0u - static_cast<uint64_t>(v)) : v);
        }
      }
      break;
    }
    case eoROUND: {
      TOperand x = Argument(node, 0);
      int32_t places = 0;
      if (node.GetArgumentExpToken(1) != nullptr) {
        places = static_cast<int32_t>(GetExpInteger(*Argument(node, 1)));
      }
      if (x->IsNull) {
        SetExpNull(r);
      } else if (x->DataType == dtBCD) {
        TCurrency c;
        if (!GetExpCurrency(*x, c) || !SetExpCurrency(r, RoundCurr(places, c))) SetExpNull(r);
      } else {
        SetExpFloat(r, RoundFloat(places, GetExpFloat(*x)));
      }
      break;
    }
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      EvaluateTextSearch(node, r);
      break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
      const TExpLastRecordIDHook lastID = GetExpressionHooks().LastRecordID;
      SetExpInteger(r, node.SourceTable != nullptr && lastID != nullptr
                           ? lastID(node.SourceTable)
                           : 0);
      break;
    }
    default:
      RaiseInternal("Function '" + node.Text + "' cannot be evaluated");
  }
  return result;
}

bool TEvaluator::Predicate(const TExpToken& node) {
  const uint8_t op = node.Operator;
  TOperandHold xHold;
  const TExpToken& x = ArgumentOperand(node, 0, xHold);
  bool value = false;
  switch (op) {
    case eoLIKE:
    case eoNOTLIKE: {
      TOperandHold patternHold;
      const TExpToken& pattern = ArgumentOperand(node, 1, patternHold);
      value = !x.IsNull && !pattern.IsNull &&
              LikeString(language_, sort_, TText(x).c_str(), TText(pattern).c_str());
      if (op == eoNOTLIKE) value = !value;
      break;
    }
    case eoIN:
    case eoNOTIN:
      for (int32_t i = 1; i < node.GetArgumentCount() && !value; ++i) {
        TOperandHold itemHold;
        value = CompareRule(eoEQ, x, ArgumentOperand(node, i, itemHold), language_, sort_);
      }
      if (op == eoNOTIN) value = !value;
      break;
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      {
        TOperandHold lowHold;
        value = CompareRule(eoGE, x, ArgumentOperand(node, 1, lowHold), language_, sort_);
      }
      if (value) {
        TOperandHold highHold;
        value = CompareRule(eoLE, x, ArgumentOperand(node, 2, highHold), language_, sort_);
      }
      if (op == eoNOTBETWEEN) value = !value;
      break;
    }
    default:
      RaiseInternal("Operator '" + node.Text + "' cannot be evaluated");
  }
  return value;
}

TOperand TEvaluator::EvaluateExtended(const TExpToken& node) {
  TOperand result = NewResult(node);
  const uint8_t op = node.Operator;
  bool value = false;
  if (IsPredicate(op)) {
    value = Predicate(node);
  } else if (op == eoSUBIN || op == eoNOTSUBIN) {
    TOperand x = Argument(node, 0);
    const TExpToken* select = node.GetArgumentExpToken(1);
    const TExpSubSelectInHook in = GetExpressionHooks().SubSelectIn;
    if (select == nullptr || select->SubQuery == nullptr || in == nullptr) {
      RaiseInternal("sub-select IN is not available here");
    }
    value = in(select->SubQuery, *x, language_, sort_);
    if (op == eoNOTSUBIN) value = !value;
  } else {
    (void)Argument(node, 0);
    RaiseInternal("Operator '" + node.Text + "' cannot be evaluated");
  }
  result->DataType = dtBoolean;
  result->SetDataSize(2);
  SetExpBoolean(*result, value);
  return result;
}

}  // namespace

TExpTokenPtr EvaluateExpressionToken(const TExpToken* node, const uint8_t* record, void* owner,
                                     uint16_t sort, uint16_t language,
                                     TExpFieldValueCallback callback) {
  if (node == nullptr) RaiseInternal("incomplete expression");
  return WithEngineErrors([&] {
    TEvaluator evaluator(record, owner, sort, language, callback);
    TOperand result = evaluator.Evaluate(*node);
    result->Text = node->Text;
    return TExpTokenPtr(result.release());
  });
}

void EvaluateConstant(TExpToken*& node, const TExpToken* column, uint16_t language,
                      uint16_t sort) {
  if (node == nullptr) return;
  TExpTokenPtr value = EvaluateExpressionToken(node, nullptr, nullptr, sort, language, nullptr);
  if (column != nullptr) (void)ConvertConstant(*value, *column);
  value->Parent = node->Parent;
  FreeExpressionTokens(node);
  node = value.release();
}

}  // namespace tessel
