// Verification: column resolution, the type rules of every operator and
// function, and the typing of every node.
#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/support/expression.h"
#include "engine/support/value_text.h"

namespace tessel {

// ---- Type classes --------------------------------------------------------

bool IsIntegerDataType(uint8_t t) {
  // dtFloat and dtBCD are left out, so rules that ask for an integer type, such as adding days to
  // a date, refuse both.
  return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt;
}
bool IsNumericDataType(uint8_t t) { return IsIntegerDataType(t) || t == dtFloat || t == dtBCD; }
bool IsDateTimeDataType(uint8_t t) { return t == dtDate || t == dtTime || t == dtTimeStamp; }
bool IsMemoDataType(uint8_t t, uint8_t subType) { return t == dtBlob && subType == stMemo; }
// A blob counts as text only with the memo sub type, so both codes must be passed: dtBlob with
// stMemo is text, while dtBlob with another sub type is not and fails the rules for LIKE, UPPER or
// concatenation.
bool IsTextDataType(uint8_t t, uint8_t subType) {
  return t == dtString || IsMemoDataType(t, subType);
}

// Gives the stored size of fixed-size types. Strings, byte types, blobs and dtNone give 0, so a
// caller typing a node with one of those has to take the size from an operand or a declared length
// instead.
int32_t GetDataTypeValueSize(uint8_t t) {
  switch (t) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtBCD:
      return 34;
    default:
      return 0;
  }
}

namespace {

// Relies on the operator codes being consecutive: eoEQ (3) to eoLE (8) are the six comparisons,
// and eoISBLANK (1) and eoNOTBLANK (2) fall outside. Renumbering the enum would break this test as
// well as the packed forms.
bool IsComparison(uint8_t op) { return op >= eoEQ && op <= eoLE; }
// Leaves out dtLargeInt, which is what separates an integer result from a large integer one in
// GetBinaryResultDataType.
bool IsSmallInteger(uint8_t t) { return t == dtSmallInt || t == dtInteger || t == dtWord; }

}  // namespace

// ---- Type rules ----------------------------------------------------------

bool CheckUnaryTypes(uint8_t op, uint8_t dataType, uint8_t /*subType*/) {
  // An untyped NULL operand (dtNone) passes both signs but not NOT, which insists on a boolean.
  // Minus takes the numeric types except dtWord, while plus takes dtWord too.
  switch (op) {
    case eoNOT:
      return dataType == dtBoolean;
    case eoMINUS:
      return dataType == dtNone || IsDateTimeDataType(dataType) ||
             (IsNumericDataType(dataType) && dataType != dtWord);
    case eoPLUS:
      return dataType == dtNone || IsDateTimeDataType(dataType) || IsNumericDataType(dataType);
    default:
      return false;
  }
}

uint8_t GetUnaryResultDataType(uint8_t op, uint8_t dataType) {
  // The signs keep the operand's type, so minus on a dtNone operand stays dtNone and the node has
  // no type until something above it supplies one.
  return op == eoNOT ? static_cast<uint8_t>(dtBoolean) : dataType;
}

uint8_t GetUnaryResultSubType(uint8_t op, uint8_t subType) {
  return op == eoNOT ? static_cast<uint8_t>(stNone) : subType;
}

// NULL (type none) is accepted on either side of every binary operator, so
// that NULL = x and x = NULL type alike.
bool CheckBinaryTypes(uint8_t op, uint8_t lt, uint8_t ls, uint8_t rt, uint8_t rs) {
  // An untyped side skips the pair rules below, but only for the operators listed: NULL + x
  // passes, while NULL with an operator such as eoMOD is refused like any other pair.
  if (lt == dtNone || rt == dtNone) {
    return IsComparison(op) || op == eoAND || op == eoOR || op == eoADD || op == eoSUB ||
           op == eoMUL || op == eoDIV;
  }
  const bool leftText = IsTextDataType(lt, ls);
  const bool rightText = IsTextDataType(rt, rs);
  switch (op) {
    case eoEQ:
    case eoNE:
      // Dates and timestamps compare with each other, but a time compares only with a time. The
      // order of these tests matters for text: memos are caught by leftText before the line that
      // refuses the remaining blobs.
      if (lt == dtDate || lt == dtTimeStamp) return rt == dtDate || rt == dtTimeStamp;
      if (lt == dtTime) return rt == dtTime;
      if (leftText) return rightText;
      if (lt == dtBlob) return false;  // other blobs compare with NULL only
      if (lt == dtBoolean) return rt == dtBoolean;
      if (IsNumericDataType(lt)) return IsNumericDataType(rt);
      if (lt == dtBytes) return rt == dtBytes;
      return false;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
      // Ordering is narrower than equality: booleans and dtBytes values can be tested for equality
      // but have no greater or less, so they fall through to false.
      if (lt == dtDate || lt == dtTimeStamp) return rt == dtDate || rt == dtTimeStamp;
      if (lt == dtTime) return rt == dtTime;
      if (leftText) return rightText;
      if (IsNumericDataType(lt)) return IsNumericDataType(rt);
      return false;
    case eoAND:
    case eoOR:
      return lt == dtBoolean && rt == dtBoolean;
    case eoADD:
      // A date, time or timestamp takes only an integer on its right, so a date plus a float is
      // refused, as is a date plus a date.
      if (IsDateTimeDataType(lt)) return IsIntegerDataType(rt);
      if (leftText) return rightText;
      // An integer may also stand on the left of a date, time or timestamp (1 + date). For
      // subtraction there is no such mirror case, since an integer minus a date has no meaning.
      if (IsIntegerDataType(lt)) return IsNumericDataType(rt) || IsDateTimeDataType(rt);
      if (IsNumericDataType(lt)) return IsNumericDataType(rt);
      return false;
    case eoSUB:
      if (lt == dtDate) return rt == dtDate || IsIntegerDataType(rt);
      if (lt == dtTime) return rt == dtTime || IsIntegerDataType(rt);
      // A timestamp may have a date, a time or another timestamp subtracted from it, but a date or
      // time accepts only its own type or an integer, so date minus timestamp is refused.
      if (lt == dtTimeStamp) return IsDateTimeDataType(rt) || IsIntegerDataType(rt);
      if (IsNumericDataType(lt)) return IsNumericDataType(rt);
      return false;
    case eoMUL:
    case eoDIV:
      return IsNumericDataType(lt) && IsNumericDataType(rt);
    default:
      return false;
  }
}

// Assumes the pair has already passed CheckBinaryTypes. It tests the cases from special to
// general, so the order decides the result: untyped sides first, then text and date types, and the
// numeric ranking last.
uint8_t GetBinaryResultDataType(uint8_t op, uint8_t lt, uint8_t ls, uint8_t rt, uint8_t rs) {
  if (IsComparison(op) || op == eoAND || op == eoOR) return dtBoolean;
  if (op != eoADD && op != eoSUB && op != eoMUL && op != eoDIV) return dtNone;
  // An untyped side takes on the other's type: NULL + integer is typed integer. When both sides
  // are untyped the result is dtNone too.
  if (lt == dtNone) return rt;
  if (rt == dtNone) return lt;
  if (op == eoADD) {
    if (lt == dtString && rt == dtString) return dtString;
    // Two strings were handled on the line before, so at least one side here is a memo and the
    // concatenation becomes a blob; GetBinaryResultSubType marks it as a memo.
    if (IsTextDataType(lt, ls) && IsTextDataType(rt, rs)) return dtBlob;
    if (IsDateTimeDataType(lt)) return lt;
    if (IsDateTimeDataType(rt)) return rt;
  }
  if (op == eoSUB) {
    // The difference of two dates is an integer, while a date minus an integer is again a date.
    // Times follow the same pattern.
    if (lt == dtDate) return rt == dtDate ? static_cast<uint8_t>(dtInteger) : lt;
    if (lt == dtTime) return rt == dtTime ? static_cast<uint8_t>(dtInteger) : lt;
    if (lt == dtTimeStamp) {
      // The right side chooses the result: timestamp minus date or time gives an integer,
      // timestamp minus timestamp a float, and timestamp minus an integer or large integer stays a
      // timestamp.
      if (rt == dtDate || rt == dtTime) return dtInteger;
      if (rt == dtTimeStamp) return dtFloat;
      return dtTimeStamp;
    }
  }
  if (!IsNumericDataType(lt) || !IsNumericDataType(rt)) return dtNone;
  // Float outranks every other numeric type, so it is tested before division. BCD / float is
  // therefore float, BCD / integer is BCD, and integer / integer is float rather than an integer.
  if (lt == dtFloat || rt == dtFloat) return dtFloat;
  if (op == eoDIV) return (lt == dtBCD || rt == dtBCD) ? dtBCD : dtFloat;
  if (lt == dtBCD || rt == dtBCD) return dtBCD;
  // For +, - and *, two operands from smallint, integer and word give dtInteger, even smallint +
  // smallint. As float and BCD are gone by now, anything left involves a dtLargeInt and gives
  // dtLargeInt.
  if (IsSmallInteger(lt) && IsSmallInteger(rt)) return dtInteger;
  return dtLargeInt;
}

uint8_t GetBinaryResultSubType(uint8_t op, uint8_t lt, uint8_t ls, uint8_t rt, uint8_t rs) {
  if (op == eoADD && IsTextDataType(lt, ls) && IsTextDataType(rt, rs) &&
      (lt == dtBlob || rt == dtBlob)) {
    return stMemo;
  }
  const bool arithmetic = op == eoADD || op == eoSUB || op == eoMUL || op == eoDIV;
  // Money survives any of the four operations when it is on the left, but from the right only
  // through + and *: money / 2 and 2 * money are money, while 2 - money and 2 / money are plain
  // numbers.
  if (arithmetic && ls == stMoney && IsNumericDataType(rt)) return stMoney;
  if ((op == eoADD || op == eoMUL) && rs == stMoney && IsNumericDataType(lt)) return stMoney;
  return stNone;
}

// Types a node from operands that are already typed, so it must run after both have been verified
// and CheckBinaryTypes has accepted them. It fills DataType, SubType, Scale and DataSize and
// leaves the operands alone.
void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  const uint8_t op = node.Operator;
  node.DataType = GetBinaryResultDataType(op, left.DataType, left.SubType, right.DataType,
                                          right.SubType);
  node.SubType = GetBinaryResultSubType(op, left.DataType, left.SubType, right.DataType,
                                        right.SubType);
  node.Scale = 0;
  if (node.DataType == dtString || node.DataType == dtBlob) {
    // Concatenation; a NULL-typed side contributes nothing. The sum is
    // bounded before a node of that size is ever allocated.
    const int64_t l = left.DataType == dtNone ? 1 : left.DataSize;
    // Each text size includes its terminating zero and the result needs only one, hence the 1
    // subtracted from the sum: 'abc' (4) with 'de' (3) gives 6. A NULL side counts as 1, just the
    // zero, so it adds nothing. The sum is formed in 64 bits because two 32-bit sizes can
    // overflow.
    const int64_t r = right.DataType == dtNone ? 1 : right.DataSize;
    const int64_t size = std::max<int64_t>(1, l + r - 1);
    CheckStringResultSize(size, "a concatenation");
    // Only a constant holds its value in the node: a concatenation node's
    // buffer is not grown to its size, or a chain of n of them would hold
    // n^2 / 2 bytes. Its result is sized when it is computed.
    if (node.NodeClass == enCONST) {
      node.SetDataSize(static_cast<int32_t>(size));
    } else {
      // Assigned directly, bypassing SetDataSize, so DataSize may be larger than ValueCapacity
      // here. Code that writes into such a node's Value must call ResizeValueBuffer first.
      node.DataSize = static_cast<int32_t>(size);
    }
    return;
  }
  if (node.DataType == dtBCD) {
    // The larger BCD scale wins: scales 2 and 4 give 4. A non-BCD operand counts as 0 whatever its
    // Scale field holds, so BCD with scale 2 plus an integer keeps 2.
    node.Scale = std::max(left.DataType == dtBCD ? left.Scale : uint8_t{0},
                          right.DataType == dtBCD ? right.Scale : uint8_t{0});
  }
  // Reached by the fixed-size results. A dtNone result, as from NULL + NULL, gets size 0.
  node.SetDataSize(GetDataTypeValueSize(node.DataType));
}

// Answers by type code alone, without the sub type, so a memo and any other blob are treated
// alike: both can be cast to the string, byte and blob targets only. An untyped source can be cast
// to any target.
bool CheckCastTypes(uint8_t target, uint8_t source) {
  if (source == dtNone) return true;
  const bool raw = source == dtString || source == dtBytes || source == dtVarBytes;
  switch (target) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return true;
    case dtDate:
      return raw || source == dtDate || source == dtTimeStamp;
    case dtTime:
      return raw || source == dtTime || source == dtTimeStamp;
    case dtTimeStamp:
      return raw || IsDateTimeDataType(source);
    case dtBoolean:
      // A float cannot become a boolean although the other numeric types can.
      return raw || source == dtBoolean || (IsNumericDataType(source) && source != dtFloat);
    case dtSmallInt:
    case dtWord:
      // Booleans can be cast to smallint and word but not to the wider numeric targets below.
      return raw || source == dtBoolean || IsNumericDataType(source);
    case dtInteger:
    case dtFloat:
    case dtBCD:
    case dtLargeInt:
      return raw || IsNumericDataType(source);
    default:
      return false;
  }
}

// ---- Tree rewriting and predicates --------------------------------------

void TransformBooleanExpression(TExpToken& node) {
  TExpTokenPtr operand = GetNewExpTokenInstance();
  // Copy is shallow, so for a moment both nodes refer to the same children. It also copies the old
  // Parent, which is why Parent is set afterwards, and why the children must be pointed at the new
  // node.
  operand->Copy(node);
  operand->Parent = &node;
  for (TExpToken* child : {operand->Left, operand->Right, operand->Third}) {
    if (child != nullptr) child->Parent = operand.get();
  }
  for (TExpToken* child : operand->Arguments) {
    if (child != nullptr) child->Parent = operand.get();
  }
  TExpTokenPtr truth = GetNewExpTokenInstance();
  truth->NodeClass = enCONST;
  truth->Text = "TRUE";
  truth->DataType = dtBoolean;
  // A boolean value takes two bytes. The buffer of a fresh node is zeroed, so setting the first
  // byte alone gives the little-endian value 1.
  truth->SetDataSize(2);
  truth->Value[0] = 1;
  truth->Parent = &node;

  TExpToken* const parent = node.Parent;
  // Initialize drops the child references without freeing them, which leaves the copy as the only
  // owner of the old children. It clears Parent as well, so that is saved first and put back.
  node.Initialize();
  node.Parent = parent;
  node.NodeClass = enBINARY;
  node.Operator = eoEQ;
  node.Text = "=";
  node.DataType = dtBoolean;
  node.SetDataSize(2);
  // Ownership of both new nodes passes from the handles to this node; without release the handles
  // would return them to the pool at the end of the function.
  node.Left = operand.release();
  node.Right = truth.release();
}

namespace {

// Whether any node of the tree passes `test`. The nodes still to look at
// wait on a stack of their own, so no tree is too deep.
template <typename Test>
bool AnyNode(const TExpToken* root, Test test) {
  // The order of the pushes makes the walk go Left, then Right, then the arguments from last to
  // first. It stops at the first match. Null entries are allowed on the stack and skipped when
  // popped; Third is not followed, so a tree in the old layout is not fully searched.
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (test(*node)) return true;
    pending.insert(pending.end(), node->Arguments.begin(), node->Arguments.end());
    pending.push_back(node->Right);
    pending.push_back(node->Left);
  }
  return false;
}

// Depends on the codes from eoSUM (23) to eoAVG (28) being consecutive: they are SUM, RUNSUM,
// COUNT, MIN, MAX and AVG.
bool IsAggregate(uint8_t op) { return op >= eoSUM && op <= eoAVG; }

}  // namespace

bool ContainsFields(const TExpToken* root) {
  return AnyNode(root, [](const TExpToken& n) { return n.NodeClass == enFIELD; });
}
bool ContainsAggregates(const TExpToken* root) {
  return AnyNode(root, [](const TExpToken& n) {
    return n.NodeClass == enFUNC && IsAggregate(n.Operator);
  });
}
bool ContainsAnds(const TExpToken* root) {
  // Looks at the operator without the node class, unlike ContainsAggregates, and finds an AND at
  // any depth, also inside function arguments.
  return AnyNode(root, [](const TExpToken& n) { return n.Operator == eoAND; });
}
bool ContainsOrs(const TExpToken* root) {
  return AnyNode(root, [](const TExpToken& n) { return n.Operator == eoOR; });
}
bool ContainsNots(const TExpToken* root) {
  return AnyNode(root, [](const TExpToken& n) { return n.Operator == eoNOT; });
}

// ---- Verification --------------------------------------------------------

namespace {

// Supplies the noun used in type mismatch messages. It reads the class as it stands after
// verification, so a string literal that was accepted as a column name is reported as a column.
const char* KindOf(const TExpToken& node) {
  switch (node.NodeClass) {
    case enFIELD: return "column";
    case enCONST: return "constant";
    case enFUNC: return "function";
    default: return "expression";
  }
}

// Parameter placeholders are enCONST nodes too, but no value is known for them yet. Excluding them
// here keeps every check built on this helper from reading a placeholder's value.
bool IsConstant(const TExpToken& n) { return n.NodeClass == enCONST && !n.IsParameter; }
bool IsNullConstant(const TExpToken& n) { return IsConstant(n) && n.IsNull; }
bool IsStringConstant(const TExpToken& n) {
  return IsConstant(n) && !n.IsNull && n.DataType == dtString;
}

// The integer value of an integer constant, or false.
bool GetIntegerConstant(const TExpToken& n, int64_t& value) {
  if (!IsConstant(n) || n.IsNull || !IsIntegerDataType(n.DataType)) return false;
  value = GetExpInteger(n);
  return true;
}

// Arguments that must be 32-bit integers (sizes, positions, places) take
// that type only: a small integer, word or large integer is refused, and so
// is a literal past 2^31, which the parser types as a large integer.
bool IsInteger32(const TExpToken& n) { return n.DataType == dtInteger; }
bool GetInteger32Constant(const TExpToken& n, int64_t& value) {
  return IsInteger32(n) && GetIntegerConstant(n, value);
}

// Reads the string constant's text as a date, time or timestamp in place.
bool ConvertLiteralToDateTime(TExpToken& n, uint8_t dataType) {
  // The work is done on a zero-filled copy, so text shorter than the buffer stays terminated and a
  // failed conversion leaves the node as it was. The EXTRACT rule relies on this when it tries one
  // type after another on the same constant.
  uint8_t buffer[VALUE_BUFFER_SIZE] = {};
  const size_t length = std::min<size_t>(
      VALUE_BUFFER_SIZE - 1, ::strnlen(reinterpret_cast<const char*>(n.ValueData()),
                                       std::min<size_t>(n.Value.size(), VALUE_BUFFER_SIZE - 1)));
  std::memcpy(buffer, n.ValueData(), length);
  if (!ConvertStringToDateTime(buffer, static_cast<TDataType>(dataType))) return false;
  n.DataType = dataType;
  n.SubType = stNone;
  n.Scale = 0;
  n.SetDataSize(GetDataTypeValueSize(dataType));
  // The whole buffer is cleared before the value goes in, because the binary value (4 or 8 bytes)
  // is usually shorter than the text it replaces and the tail of the text would otherwise remain.
  std::memset(n.ValueData(), 0, n.Value.size());
  std::memcpy(n.ValueData(), buffer, static_cast<size_t>(n.DataSize));
  return true;
}

// Carries what stays the same through one verification: how errors are reported, how columns are
// resolved and whether lone booleans are wrapped. Verify walks the tree and types children before
// parents, changing nodes in place. The database, table and context strings are held by reference,
// so they must outlive the object.
class TVerifier {
 public:
  TVerifier(uint16_t errorCode, const std::string& database, const std::string& table,
            bool wrapLoneBooleans, TExpColumnResolver resolver, void* owner,
            const std::string& context)
      : errorCode_(errorCode),
        database_(database),
        table_(table),
        wrap_(wrapLoneBooleans),
        resolver_(resolver),
        owner_(owner),
        context_(context) {}

  void Verify(TExpToken* parent, TExpToken* node, bool literals);
  void VerifyDataType(TExpToken& node, const TExpToken* castArgument);

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    RaiseTableError(errorCode_, database_, table_, {}, {}, message);
  }
  std::string In() const { return " in " + context_; }

  // Argument i of a function or predicate; a missing one is a damaged tree.
  TExpToken& Arg(TExpToken& node, int32_t i) const {
    // The returned reference stays usable after the argument is verified, since every rewrite
    // (TransformBooleanExpression, RevertLiteral, literal conversion) changes the node in place
    // and never replaces it.
    TExpToken* argument = node.GetArgumentExpToken(i);
    if (argument == nullptr) {
      Fail("Unknown or unexpected symbol '" + node.Text + "' found" + In());
    }
    return *argument;
  }
  TExpToken& VerifyArg(TExpToken& node, int32_t i, bool literals) {
    TExpToken& argument = Arg(node, i);
    Verify(&node, &argument, literals);
    return argument;
  }

  bool Resolve(TExpToken& node) const {
    // Without a resolver nothing resolves: string literals then stay constants, and a column
    // reference other than "*" is an error.
    return resolver_ != nullptr && resolver_(owner_, node);
  }
  void WrapIfLoneBoolean(TExpToken& node) const {
    if (!wrap_ || node.DataType != dtBoolean) return;
    const TExpToken* parent = node.Parent;
    // A boolean stands alone when it is the root or an operand of NOT, AND or OR. In Active AND
    // Total > 5, Active becomes Active = TRUE. As an operand of a comparison or an argument of a
    // function it is left as it is. Parent has to be set before this is called.
    if (parent == nullptr || (parent->NodeClass == enUNARY && parent->Operator == eoNOT) ||
        (parent->NodeClass == enBINARY &&
         (parent->Operator == eoAND || parent->Operator == eoOR))) {
      TransformBooleanExpression(node);
    }
  }

  void VerifyConstant(TExpToken& node, bool literals);
  void VerifyField(TExpToken& node);
  void VerifyUnary(TExpToken& node, bool literals);
  void VerifyBinary(TExpToken& node, bool literals);
  // The checks and typing of one binary node whose operands are verified;
  // the flags tell whether each operand holds a column, and are cleared
  // when a literal operand stops being read as one.
  void VerifyBinaryNode(TExpToken& node, bool& leftFields, bool& rightFields);
  static bool IsBinaryNode(const TExpToken& n) {
    return n.NodeClass == enBINARY || n.NodeClass == enCOMPARE;
  }
  void VerifySubSelect(TExpToken& node);
  void VerifyFunction(TExpToken& node, bool literals);
  void VerifyExtended(TExpToken& node, bool literals);
  void VerifyMultiple(TExpToken& node, int32_t first, const std::string& name);
  // A string constant beside a date, time or timestamp operand.
  void MatchDateTimeLiteral(TExpToken& constant, const TExpToken& other) const;
  // Gives a node the same type, sub type, scale and size as another. SetDataSize may also grow the
  // buffer, but the value bytes are not copied.
  void TakeTyping(TExpToken& node, const TExpToken& from) const {
    node.DataType = from.DataType;
    node.SubType = from.SubType;
    node.Scale = from.Scale;
    node.SetDataSize(from.DataSize);
  }
  // For results of a fixed-size type only; for a string or blob the size would come out as 0.
  void SetResult(TExpToken& node, uint8_t dataType, uint8_t subType = stNone) const {
    node.DataType = dataType;
    node.SubType = subType;
    node.Scale = 0;
    node.SetDataSize(GetDataTypeValueSize(dataType));
  }

  uint16_t errorCode_;
  const std::string& database_;
  const std::string& table_;
  bool wrap_;
  TExpColumnResolver resolver_;
  void* owner_;
  const std::string& context_;
};

void TVerifier::Verify(TExpToken* parent, TExpToken* node, bool literals) {
  if (node == nullptr) {
    Fail("Unknown or unexpected symbol '" + (parent ? parent->Text : std::string()) + "' found" +
         In());
  }
  // Set before the dispatch because WrapIfLoneBoolean reads it while the node is being verified.
  // The literals flag is passed down and says whether a string constant below may be read as a
  // column name.
  node->Parent = parent;
  switch (node->NodeClass) {
    case enCONST:
      VerifyConstant(*node, literals);
      break;
    case enFIELD:
      VerifyField(*node);
      break;
    case enUNARY:
      VerifyUnary(*node, literals);
      break;
    case enBINARY:
    case enCOMPARE:
      VerifyBinary(*node, literals);
      break;
    case enTUPLE:
      VerifySubSelect(*node);
      break;
    case enFUNC:
      VerifyFunction(*node, literals);
      break;
    case enEXTBINARY:
      VerifyExtended(*node, literals);
      break;
    default:
      Fail("Unknown or unexpected symbol '" + node->Text + "' found" + In());
  }
}

void TVerifier::VerifyConstant(TExpToken& node, bool literals) {
  // Only string constants can name a column; numbers, booleans, untyped NULLs and parameters
  // already have their final form here.
  if (!literals || node.IsParameter || node.DataType != dtString) return;
  const std::string text = node.Text;
  if (!text.empty() && text != "*") {
    // The typing is saved before the resolver gets the node, both for a refusal below and for
    // RevertLiteral, which may need it later when the operand on the other side turns out to hold
    // a column.
    node.SavedDataType = node.DataType;
    node.SavedSubType = node.SubType;
    node.SavedDataSize = node.DataSize;
    node.SavedScale = node.Scale;
    node.FieldName = text;
    node.TableName.clear();
    if (Resolve(node)) {
      node.NodeClass = enFIELD;
      node.FromLiteral = true;
      WrapIfLoneBoolean(node);
      return;
    }
    // A refused lookup may already have changed the node, so its typing is put back and it goes on
    // as an ordinary string constant.
    node.DataType = node.SavedDataType;
    node.SubType = node.SavedSubType;
    node.Scale = node.SavedScale;
    node.DataSize = node.SavedDataSize;
    node.FieldNumber = 0;
  }
  // A constant must not keep a trial column name: FieldName takes part in TExpToken::Compare and
  // is written to the packed record.
  node.FieldName.clear();
}

// Undoes the reading of a string literal as a column name.
void RevertLiteral(TExpToken& node) {
  node.NodeClass = enCONST;
  node.FromLiteral = false;
  node.FieldName.clear();
  node.TableName.clear();
  node.FieldNumber = 0;
  node.SourceTable = nullptr;
  node.DataType = node.SavedDataType;
  node.SubType = node.SavedSubType;
  node.Scale = node.SavedScale;
  node.DataSize = node.SavedDataSize;
}

void TVerifier::VerifyField(TExpToken& node) {
  // "*" stands for all columns, so there is nothing to resolve and its typing is not touched.
  if (node.FieldName != "*" && !Resolve(node)) {
    Fail("Invalid column name '" + node.FieldName + "' or table correlation name '" +
         node.TableName + "' specified" + In());
  }
  WrapIfLoneBoolean(node);
}

void TVerifier::VerifyUnary(TExpToken& node, bool literals) {
  Verify(&node, node.Left, literals);
  // Taken after Verify has run, so a null operand has already raised an error. The operand may
  // have been wrapped by then: in NOT Active it is now Active = TRUE, still a boolean.
  const TExpToken& operand = *node.Left;
  if (!CheckUnaryTypes(node.Operator, operand.DataType, operand.SubType)) {
    Fail("Type mismatch between '" + node.Text + "' operator and '" + operand.Text + "'" + In());
  }
  node.DataType = GetUnaryResultDataType(node.Operator, operand.DataType);
  node.SubType = GetUnaryResultSubType(node.Operator, operand.SubType);
  // The scale matters for a negated BCD value, which keeps its operand's decimal places.
  node.Scale = operand.Scale;
  node.SetDataSize(node.Operator == eoNOT ? 2 : operand.DataSize);
}

void TVerifier::MatchDateTimeLiteral(TExpToken& constant, const TExpToken& other) const {
  if (!IsConstant(constant) || constant.DataType != dtString ||
      !IsDateTimeDataType(other.DataType)) {
    return;
  }
  // A NULL with string type has no text to convert, so it only takes over the typing of the other
  // side.
  if (constant.IsNull) {
    TakeTyping(constant, other);
    return;
  }
  // The text has to be valid for the exact type of the other operand; text that cannot be read as
  // that type is an error here, not a type mismatch later.
  if (!ConvertLiteralToDateTime(constant, other.DataType)) {
    Fail("Date, time, or timestamp expression expected, instead found '" + constant.Text + "'" +
         In());
  }
  TakeTyping(constant, other);
}

// A chain of binary operators (A + B + C ...) is a spine of binary nodes
// down their Left operands: it is verified from the bottom up in a loop, so
// its length is bounded by memory only. Whether a subtree holds columns is
// carried up the spine rather than searched again at every node.
void TVerifier::VerifyBinary(TExpToken& top, bool literals) {
  // For A + B + C the spine is [(A + B) + C, A + B]. A is verified first, then B and the node A +
  // B, then C and the top node, so each node finds its left operand typed. Right operands still go
  // through Verify and so use recursion.
  std::vector<TExpToken*> spine{&top};
  while (spine.back()->Left != nullptr && IsBinaryNode(*spine.back()->Left)) {
    TExpToken* next = spine.back()->Left;
    // Nodes on the spine do not pass through Verify, so their Parent is set here.
    next->Parent = spine.back();
    spine.push_back(next);
  }
  Verify(spine.back(), spine.back()->Left, literals);
  bool leftFields = ContainsFields(spine.back()->Left);
  for (size_t i = spine.size(); i-- > 0;) {
    TExpToken& node = *spine[i];
    Verify(&node, node.Right, literals);
    bool rightFields = ContainsFields(node.Right);
    VerifyBinaryNode(node, leftFields, rightFields);
    leftFields = leftFields || rightFields;
  }
}

void TVerifier::VerifyBinaryNode(TExpToken& node, bool& leftFields, bool& rightFields) {
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  const uint8_t op = node.Operator;
  // When both sides hold columns, a literal that was read as a column is taken back to text. In
  // Name = 'City', with City also a column, 'City' becomes the string again. In 'Name' = 5 the
  // right side has no column, so the literal remains a column.
  if ((IsComparison(op) || op == eoADD) && leftFields && rightFields) {
    // The right operand is tried first and only one side is reverted: if both were literals naming
    // columns, the left one stays a column and the comparison still has something to test.
    if (right.NodeClass == enFIELD && right.FromLiteral) {
      RevertLiteral(right);
      rightFields = false;
    } else if (left.NodeClass == enFIELD && left.FromLiteral) {
      RevertLiteral(left);
      leftFields = false;
    }
  }
  // Must follow the step above, since only constants are converted: a date column compared with a
  // literal that also names a column needs the literal back as text first. At most one of the two
  // calls has an effect, as each needs a string on one side and a date type on the other.
  MatchDateTimeLiteral(right, left);
  MatchDateTimeLiteral(left, right);
  if (!CheckBinaryTypes(op, left.DataType, left.SubType, right.DataType, right.SubType)) {
    Fail(std::string("Type mismatch between ") + KindOf(left) + " '" + left.Text + "' and " +
         KindOf(right) + " '" + right.Text + "'" + In());
  }
  UpdateBinaryToken(node, left, right);
}

void TVerifier::VerifySubSelect(TExpToken& node) {
  const TExpressionHooks hooks = GetExpressionHooks();
  // The columns and type of a sub-select are known only to the SQL engine, which supplies them
  // through hooks. Without the query or either hook, as for a plain filter, the sub-select is
  // refused.
  if (node.SubQuery == nullptr || hooks.SubSelectColumns == nullptr ||
      hooks.SubSelectType == nullptr) {
    Fail("Sub-select queries are not allowed" + In());
  }
  if (hooks.SubSelectColumns(node.SubQuery) != 1) {
    Fail("More than 1 column for sub-select  specified" + In());
  }
  if (!hooks.SubSelectType(node.SubQuery, node)) {
    Fail("Invalid column name '" + node.FieldName + "' or table correlation name '" +
         node.TableName + "' specified" + In());
  }
}

// Works out the common type for IF, IFNULL and COALESCE from the arguments starting at `first`,
// which must be verified already. Type and sub type come from the first typed argument that is not
// a NULL constant, not from the widest one.
void TVerifier::VerifyMultiple(TExpToken& node, int32_t first, const std::string& name) {
  const int32_t count = node.GetArgumentCount();
  const TExpToken* typed = nullptr;      // first argument that is not a NULL constant
  const TExpToken* previous = nullptr;   // last argument with a type, for the pair check
  bool anyBlob = false;
  int32_t largest = 0;
  for (int32_t i = first; i < count; ++i) {
    const TExpToken& argument = Arg(node, i);
    if (argument.DataType == dtBlob) anyBlob = true;
    largest = std::max(largest, argument.DataSize);
    if (IsNullConstant(argument) || argument.DataType == dtNone) continue;
    if (typed == nullptr) typed = &argument;
    // Comparing neighbours is enough because the types that equality accepts fall into separate
    // groups (date with timestamp, time, text, numeric, boolean, bytes), so if each matches the
    // one before, all match. NULLs are skipped and do not break the chain.
    if (previous != nullptr &&
        !CheckBinaryTypes(eoEQ, previous->DataType, previous->SubType, argument.DataType,
                          argument.SubType)) {
      Fail("Type mismatch between " + name + " expression arguments" + In());
    }
    previous = &argument;
  }
  if (typed == nullptr) {
    Fail("At least one of the " + name + " expression arguments" + In() +
         " must be a non-NULL value");
  }
  node.DataType = typed->DataType;
  node.SubType = typed->SubType;
  if (typed->DataType == dtString) {
    node.Scale = 0;
    // The result must have room for whichever string is chosen: sizes 4 and 11 give 11. When a
    // memo is among the arguments, the first typed argument's size is used instead, since a blob's
    // DataSize would distort the maximum.
    node.SetDataSize(anyBlob ? typed->DataSize : largest);
  } else {
    node.Scale = typed->Scale;
    node.SetDataSize(typed->DataSize);
  }
}

// Expects node.DataType to hold the target type already and reads the declared sizes from
// arguments 1 and 2. It serves CAST, where castArgument is the operand, and a type on its own,
// where it is null.
void TVerifier::VerifyDataType(TExpToken& node, const TExpToken* castArgument) {
  // Sizes and the blob sub type are 32-bit integers; the BCD scale only has
  // to be an integer (its range check refuses the rest).
  const auto integerArgument = [&](int32_t i, int64_t& value, bool any = false) {
    TExpToken* argument = node.GetArgumentExpToken(i);
    if (argument == nullptr) return false;
    // These arguments are read directly and never go through Verify, so their Parent is set here.
    argument->Parent = &node;
    return any ? GetIntegerConstant(*argument, value) : GetInteger32Constant(*argument, value);
  };
  const bool hasSize = node.GetArgumentExpToken(1) != nullptr;
  const bool hasScale = node.GetArgumentExpToken(2) != nullptr;
  int64_t size = 0;
  int64_t scale = 0;
  node.Scale = 0;
  switch (node.DataType) {
    case dtString:
    case dtBytes:
    case dtVarBytes: {
      const int32_t extra = node.DataType == dtString ? 1 : 0;
      if (hasSize) {
        if (!integerArgument(1, size)) Fail("Length argument must be an integer" + In());
        if (size < 1 || size > MAX_DECLARED_SIZE) {
          Fail("Length argument must be an integer greater than 0 and less than or equal to 250" +
               In());
        }
        // The declared length counts characters, and a string needs one more byte for its
        // terminating zero: length 20 gives 21 for dtString but 20 for the byte types.
        node.SetDataSize(static_cast<int32_t>(size) + extra);
      } else if (castArgument != nullptr && castArgument->DataSize > 0) {
        // Without a declared length a cast keeps its operand's size. The 10 below applies when
        // there is no operand or its size is not positive.
        node.SetDataSize(castArgument->DataSize);
      } else {
        node.SetDataSize(10);
      }
      break;
    }
    case dtBCD:
      // The scale is read only when both arguments are present; otherwise it stays at the 0 set
      // above. The storage size is 34 whatever the scale.
      if (hasSize && hasScale) {
        if (!integerArgument(2, scale, true)) Fail("Scale argument must be an integer" + In());
        if (scale < 0 || scale > 4) {
          Fail("Scale argument must be an integer less than or equal to 4 but greater than or "
               "equal to 0 for the BCD data type " +
               context_);
        }
        node.Scale = static_cast<uint8_t>(scale);
      }
      node.SetDataSize(34);
      break;
    case dtBlob:
      // The blob arguments come as a pair: giving just one of them fails, because the helper also
      // returns false for a missing argument.
      if (hasSize || hasScale) {
        if (!integerArgument(1, size)) Fail("First BLOB type argument must be an integer" + In());
        if (!integerArgument(2, scale)) Fail("BLOB type argument must be an integer" + In());
        if (scale != 1 && scale != 2 && scale != 3 && scale != 5 && scale != 7) {
          Fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + In());
        }
        node.SubType = static_cast<uint8_t>(scale + 21);
      }
      node.SetDataSize(castArgument != nullptr ? castArgument->DataSize : 0);
      break;
    default:
      node.SetDataSize(GetDataTypeValueSize(node.DataType));
      break;
  }
}

void TVerifier::VerifyFunction(TExpToken& node, bool literals) {
  const uint8_t op = node.Operator;
  // The upper-case copy is for messages only. It converts ASCII letters by hand, so the result
  // does not depend on the locale.
  std::string keyword = node.Text;
  for (char& c : keyword) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  switch (op) {
    case eoSUM:
    case eoRUNSUM: {
      const TExpToken& x = VerifyArg(node, 0, literals);
      if (!IsNumericDataType(x.DataType)) {
        Fail(keyword + " aggregate function must contain a numeric expression" + In());
      }
      // The sum is given a wider type than its input: smallint and word add up in an integer, an
      // integer in a large integer. Large integer, float and BCD keep their own type, with sub
      // type and scale.
      if (x.DataType == dtSmallInt || x.DataType == dtWord) {
        SetResult(node, dtInteger);
      } else if (x.DataType == dtInteger) {
        SetResult(node, dtLargeInt);
      } else {
        TakeTyping(node, x);
      }
      break;
    }
    case eoCOUNT:
      VerifyArg(node, 0, literals);
      SetResult(node, dtInteger);
      break;
    case eoMIN:
    case eoMAX:
    case eoAVG: {
      const TExpToken& x = VerifyArg(node, 0, literals);
      if (!IsNumericDataType(x.DataType) && !IsDateTimeDataType(x.DataType)) {
        Fail(keyword +
             " aggregate function must contain a numeric, date, time, or timestamp expression" +
             In());
      }
      // An average of integers can have a fraction, so it is a float. A BCD, float or date average
      // keeps the type of its argument.
      if (op == eoAVG && IsIntegerDataType(x.DataType)) {
        SetResult(node, dtFloat);
      } else {
        TakeTyping(node, x);
        // The smallest or largest value of an auto-increment column is an ordinary number, so that
        // sub type is not passed on to the result.
        if (node.SubType == stAutoInc) node.SubType = stNone;
      }
      break;
    }
    case eoUPPER:
    case eoLOWER: {
      const TExpToken& s = VerifyArg(node, 0, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("Type mismatch between " + std::string(op == eoUPPER ? "UPPER" : "LOWER") +
             " function and function argument" + In());
      }
      TakeTyping(node, s);
      break;
    }
    case eoSUBSTRING: {
      const TExpToken& s = VerifyArg(node, 0, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("Expression argument of SUBSTRING function must be a string or memo" + In());
      }
      // Position and length are verified with literals off, so a string there is never read as a
      // column name. They may be any integer expression, not just constants, and the FOR argument
      // is optional.
      if (!IsInteger32(VerifyArg(node, 1, false))) {
        Fail("FROM argument of SUBSTRING function must be an integer value" + In());
      }
      if (node.GetArgumentExpToken(2) != nullptr && !IsInteger32(VerifyArg(node, 2, false))) {
        Fail("FOR argument of SUBSTRING function must be an integer value" + In());
      }
      TakeTyping(node, s);
      break;
    }
    case eoREPLACE: {
      // The arguments are stored as search text, replacement, source. Only the source may be a
      // literal naming a column; the first two keep their meaning as text even when a column has
      // the same name.
      const TExpToken& search = VerifyArg(node, 0, false);
      const TExpToken& replacement = VerifyArg(node, 1, false);
      const TExpToken& s = VerifyArg(node, 2, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("IN argument of REPLACE function must be a string or memo" + In());
      }
      if (search.DataType != dtString) {
        Fail("Type mismatch between REPLACE function and search string argument" + In());
      }
      if (replacement.DataType != dtString) {
        Fail("Type mismatch between REPLACE function and WITH argument" + In());
      }
      TakeTyping(node, s);
      break;
    }
    case eoPOS:
    case eoOCCURS: {
      const std::string name = op == eoPOS ? "POS" : "OCCURS";
      const TExpToken& search = VerifyArg(node, 0, false);
      const TExpToken& s = VerifyArg(node, 1, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("Type mismatch between " + name + " function and IN argument" + In());
      }
      if (search.DataType != dtString) {
        Fail("Type mismatch between " + name + " function and search string argument" + In());
      }
      SetResult(node, dtInteger);
      break;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
      const TExpToken& c = VerifyArg(node, 0, false);
      const TExpToken& s = VerifyArg(node, 1, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("FROM argument of TRIM function must be a string or memo" + In());
      }
      // The length is measured up to the first zero byte, so an empty string is refused just like
      // one of two or more characters. A parameter is refused too, since it is not a constant.
      if (!IsStringConstant(c) ||
          ::strnlen(reinterpret_cast<const char*>(c.ValueData()), c.Value.size()) != 1) {
        Fail("Trim character argument of TRIM function must be a single character constant" +
             In());
      }
      TakeTyping(node, s);
      break;
    }
    case eoLENGTH: {
      const TExpToken& s = VerifyArg(node, 0, literals);
      if (!IsTextDataType(s.DataType, s.SubType)) {
        Fail("Type mismatch between LENGTH function and function argument" + In());
      }
      SetResult(node, dtInteger);
      break;
    }
    case eoCAST: {
      const TExpToken& x = VerifyArg(node, 0, literals);
      // A NULL constant can be cast to anything, even if it carries a type that the table in
      // CheckCastTypes would refuse.
      if (!IsNullConstant(x) && !CheckCastTypes(node.DataType, x.DataType)) {
        Fail(std::string("Type mismatch between ") + KindOf(x) + " '" + x.Text +
             "' and AS argument" + In());
      }
      VerifyDataType(node, &x);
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
      TExpToken& x = VerifyArg(node, 0, literals);
      // A literal is tried as a date, then a time, then a timestamp, and the first success fixes
      // its type. If none fits, it is still a string and the check below raises the error.
      if (IsStringConstant(x)) {
        (void)(ConvertLiteralToDateTime(x, dtDate) || ConvertLiteralToDateTime(x, dtTime) ||
               ConvertLiteralToDateTime(x, dtTimeStamp));
      }
      if (!IsDateTimeDataType(x.DataType)) {
        Fail("FROM argument of EXTRACT function must be a date, time, or timestamp" + In());
      }
      SetResult(node, dtInteger);
      break;
    }
    case eoIF: {
      const TExpToken& condition = VerifyArg(node, 0, literals);
      if (condition.DataType != dtBoolean) {
        Fail("First expression argument of IF function must be a boolean type" + In());
      }
      // Literals are allowed to name columns in both branches whatever the caller asked for, while
      // the condition follows the caller's setting.
      VerifyArg(node, 1, true);
      VerifyArg(node, 2, true);
      VerifyMultiple(node, 1, "IF");
      break;
    }
    case eoIFNULL:
      VerifyArg(node, 0, literals);
      VerifyArg(node, 1, literals);
      VerifyArg(node, 2, literals);
      VerifyMultiple(node, 1, "IFNULL");
      break;
    case eoCOALESCE:
      // Makes an empty COALESCE fail before the loop, which would otherwise run zero times.
      Arg(node, 0);
      for (int32_t i = 0; i < node.GetArgumentCount(); ++i) VerifyArg(node, i, false);
      VerifyMultiple(node, 0, "COALESCE");
      break;
    case eoABS: {
      const TExpToken& x = VerifyArg(node, 0, literals);
      if (!IsNumericDataType(x.DataType)) {
        Fail("Expression argument of ABS function must be an integer, floating-point, or BCD "
             "type" +
             In());
      }
      TakeTyping(node, x);
      break;
    }
    case eoROUND: {
      const TExpToken& x = VerifyArg(node, 0, literals);
      if (x.DataType != dtFloat && x.DataType != dtBCD) {
        Fail("Expression argument of ROUND function must be a floating-point or BCD type" + In());
      }
      if (node.GetArgumentExpToken(1) != nullptr) {
        int64_t places = 0;
        // The number of places must be known now, so a column, a parameter or a NULL is refused
        // here. Leaving the argument out is allowed.
        if (!GetInteger32Constant(VerifyArg(node, 1, false), places)) {
          Fail("Decimal places argument of ROUND function must be an integer constant" + In());
        }
        if (places < 0 || places > 32) {
          Fail("Decimal places argument of ROUND function must be an integer constant between 0 "
               "and 32" +
               In());
        }
      }
      TakeTyping(node, x);
      break;
    }
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: {
      const std::string name = op == eoTEXTSEARCH ? "TEXTSEARCH" : "TEXTOCCURS";
      const TExpToken& words = VerifyArg(node, 0, false);
      if (words.DataType != dtString) {
        Fail("Type mismatch between " + name + " function and search text function argument" +
             In());
      }
      if (!IsConstant(words)) {
        Fail(name + " search text function argument must be a string constant" + In());
      }
      const TExpToken& column = VerifyArg(node, 1, literals);
      // Tested after verification, so a string literal passes too if it was allowed to name a
      // column and the resolver accepted it.
      if (column.NodeClass != enFIELD || column.FieldName == "*") {
        Fail(name + " function column argument must be a valid column name" + In());
      }
      if (!IsTextDataType(column.DataType, column.SubType)) {
        Fail("Type mismatch between " + name + " function and column function argument" + In());
      }
      SetResult(node, op == eoTEXTSEARCH ? dtBoolean : dtInteger);
      break;
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
      const std::string name = op == eoLASTAUTOINC ? "LASTAUTOINC" : "IDENT_CURRENT";
      const TExpToken& tableName = VerifyArg(node, 0, false);
      if (tableName.DataType != dtString) {
        Fail("Type mismatch between " + name + " function and table name function argument" +
             In());
      }
      if (!IsStringConstant(tableName)) {
        Fail(name + " table name function argument must be a string constant" + In());
      }
      const TExpressionHooks hooks = GetExpressionHooks();
      // The hook is optional: without it the node is typed in the same way but no source table is
      // attached. The table name is read only after it is known to be a string constant that is
      // not NULL.
      if (hooks.AttachSourceTable != nullptr) {
        hooks.AttachSourceTable(owner_, node, GetExpString(tableName));
      }
      SetResult(node, dtInteger);
      break;
    }
    default:
      Fail("Unknown or unexpected function '" + node.Text + "' found" + In());
  }
  // Boolean functions need this as well: TEXTSEARCH(...) standing alone as a condition becomes
  // TEXTSEARCH(...) = TRUE. It has to come last, since it moves the finished typing into the new
  // operand.
  WrapIfLoneBoolean(node);
}

void TVerifier::VerifyExtended(TExpToken& node, bool literals) {
  const uint8_t op = node.Operator;
  std::string kind;
  switch (op) {
    case eoLIKE: kind = "LIKE"; break;
    case eoNOTLIKE: kind = "NOT LIKE"; break;
    case eoIN: case eoSUBIN: kind = "IN"; break;
    case eoNOTIN: case eoNOTSUBIN: kind = "NOT IN"; break;
    case eoBETWEEN: kind = "BETWEEN"; break;
    case eoNOTBETWEEN: kind = "NOT BETWEEN"; break;
    default: Fail("Unknown or unexpected symbol '" + node.Text + "' found" + In());
  }
  const auto mismatch = [&](const TExpToken& offender) {
    Fail("Type mismatch between " + kind + " operator and expression '" + offender.Text + "'" +
         In());
  };
  // The tested expression is verified first because the types of the other arguments are judged
  // against it. Only this argument follows the caller's literals setting; patterns and values stay
  // text.
  TExpToken& x = VerifyArg(node, 0, literals);
  if (op == eoLIKE || op == eoNOTLIKE) {
    const TExpToken& pattern = VerifyArg(node, 1, false);
    if (!IsTextDataType(x.DataType, x.SubType)) mismatch(x);
    if (pattern.DataType != dtString) mismatch(pattern);
  } else if (op == eoSUBIN || op == eoNOTSUBIN) {
    const TExpToken& select = VerifyArg(node, 1, false);
    if (!CheckBinaryTypes(eoEQ, x.DataType, x.SubType, select.DataType, select.SubType)) {
      mismatch(select);
    }
  } else {
    // Checks that the needed arguments exist before the loop: IN needs at least one value and
    // BETWEEN needs both bounds. A missing one is reported as an unexpected symbol.
    Arg(node, 1);
    if (op == eoBETWEEN || op == eoNOTBETWEEN) Arg(node, 2);
    for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
      TExpToken& value = VerifyArg(node, i, false);
      // A string value takes the type of the tested expression: with a date column, each string in
      // the list or range is converted to a date. Equality rules serve for BETWEEN too, and an
      // untyped NULL in the list passes.
      MatchDateTimeLiteral(value, x);
      if (!CheckBinaryTypes(eoEQ, x.DataType, x.SubType, value.DataType, value.SubType)) {
        mismatch(value);
      }
    }
  }
  SetResult(node, dtBoolean);
}

}  // namespace

void VerifyExpressionToken(uint16_t errorCode, const std::string& database,
                           const std::string& table, bool literalsMayNameColumns,
                           bool wrapLoneBooleans, TExpColumnResolver resolver, void* owner,
                           TExpToken* parent, TExpToken* node, const std::string& context) {
  // The entry point for a whole tree or a part of one. A null parent makes the node count as the
  // root, so with wrapLoneBooleans a single boolean column there is rewritten. The tree is changed
  // as it is checked, so after an error it may be partly typed.
  WithEngineErrors([&] {
    TVerifier verifier(errorCode, database, table, wrapLoneBooleans, resolver, owner, context);
    verifier.Verify(parent, node, literalsMayNameColumns);
  });
}

void VerifyDataTypeToken(uint16_t errorCode, const std::string& database,
                         const std::string& table, TExpToken& node,
                         const TExpToken* castArgument, const std::string& context) {
  // Wrapping is off and no resolver is passed, because VerifyDataType looks only at the type code
  // and its constant arguments.
  TVerifier verifier(errorCode, database, table, false, nullptr, nullptr, context);
  verifier.VerifyDataType(node, castArgument);
}

}  // namespace tessel
