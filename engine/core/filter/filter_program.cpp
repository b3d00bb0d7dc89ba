// Compiling a filter tree into a flat program, and running it on records.
//
// The direct instructions repeat the evaluator's comparison rules for the
// one case they handle, a column against a non-NULL constant of the same
// type:
//   numbers, dates, times, Booleans   a NULL column fails every operator;
//                                     otherwise the values' order decides
//   strings, plain comparison         = and <> fail on a NULL column; the
//                                     other operators read NULL as the
//                                     empty text
//   strings, prepared comparison      = fails and <> holds on a NULL
//                                     column; the others read it as empty;
//                                     partial length and case as prepared
// A constant on the left is handled by mirroring the operator.

#include "engine/core/filter/filter_program.h"

#include <cstring>

#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/language.h"

namespace tessel {

namespace {

// Relies on the six comparison operators lying side by side in the enumeration from eoEQ to eoLE,
// the same six that Mirror and Holds handle by name.
bool IsComparison(uint8_t op) { return op >= eoEQ && op <= eoLE; }

// Gives the operator that keeps the meaning when the operands change sides: 10 >= Qty is tested as
// Qty <= 10. Equality and inequality are symmetric and come back unchanged.
uint8_t Mirror(uint8_t op) {
  switch (op) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return op;
  }
}

// Each operator is expressed through < alone, so integers, doubles and the sign of a string
// comparison share one rule. For a = 3 and b = 5, eoGE asks !(3 < 5) and fails. An operator
// outside the six fails too.
template <typename T>
bool Holds(uint8_t op, T a, T b) {
  switch (op) {
    case eoEQ: return !(a < b) && !(b < a);
    case eoNE: return (a < b) || (b < a);
    case eoGT: return b < a;
    case eoLT: return a < b;
    case eoGE: return !(a < b);
    case eoLE: return !(b < a);
    default: return false;
  }
}

// Reads a three-way comparison result as "c op 0": a text sorting before the constant gives c =
// -1, so eoLE holds because 0 < -1 is false.
bool HoldsOrder(uint8_t op, int c) { return Holds<int>(op, c, 0); }

// Column values start one byte after their has-value byte and may be unaligned for T, so the bytes
// are copied instead of dereferencing a cast pointer.
template <typename T>
T LoadAt(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

// The definitions are kept by reference and the owner as a plain pointer, so both must outlive the
// program, as must the tree.
TFilterProgram::TFilterProgram(const TExpToken& root, const std::vector<TFieldDefinition>& fields,
                               uint16_t language, uint16_t sort, void* owner,
                               TExpFieldValueCallback callback)
    : fields_(fields), language_(language), sort_(sort), owner_(owner), callback_(callback) {
  code_.reserve(16);
  code_.emplace_back();  // the root's slot
  // Operands are stored before their parent, so the root lands last. For X AND Y the slots are 1 =
  // X, 2 = Y, 3 = AND, and slot 3 is then copied to slot 0, where Passes starts. The copy works
  // because A and B are absolute indexes.
  const int32_t root_ = Compile(root);
  code_[0] = code_[static_cast<size_t>(root_)];
  entries_[&root] = 0;
}

// Appends the instructions for the subtree and returns the index of its top one. The instruction
// is built in a local because the recursive calls grow code_, which could move an element held by
// reference.
int32_t TFilterProgram::Compile(const TExpToken& node) {
  TInstruction instruction;
  instruction.Node = &node;
  const uint8_t op = node.Operator;
  const bool logical = (node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) &&
                       (op == eoAND || op == eoOR) && node.Left != nullptr &&
                       node.Right != nullptr;
  if (logical) {
    instruction.Kind = op == eoAND ? pkAnd : pkOr;
    instruction.A = Compile(*node.Left);
    instruction.B = Compile(*node.Right);
  } else if (node.NodeClass == enUNARY && op == eoNOT && node.DataType == dtBoolean &&
             node.Left != nullptr) {
    instruction.Kind = pkNot;
    instruction.A = Compile(*node.Left);
  } else if (!ContainsFields(&node)) {
    // Without a column the result is the same for each record, so it is computed here once, with
    // no record at hand. A NULL result is stored as false.
    const TExpTokenPtr value =
        EvaluateExpressionToken(&node, nullptr, owner_, sort_, language_, callback_);
    instruction.Kind = pkConst;
    instruction.Value = !value->IsNull && GetExpInteger(*value) != 0;
  } else if (!CompileComparison(node, instruction)) {
    instruction.Kind = pkTree;
  }
  // Counts whatever avoids the tree evaluator, so AND, OR, NOT and constants are included along
  // with the column comparisons.
  if (instruction.Kind != pkTree) ++direct_;
  code_.push_back(std::move(instruction));
  const auto pc = static_cast<int32_t>(code_.size() - 1);
  entries_[&node] = pc;
  return pc;
}

// Fills the instruction and returns true if the node is a column against a constant that can be
// tested on the record image. On false some members may already be set; Compile then makes it
// pkTree, which uses Node alone.
bool TFilterProgram::CompileComparison(const TExpToken& node, TInstruction& instruction) {
  if ((node.NodeClass != enBINARY && node.NodeClass != enCOMPARE) ||
      !IsComparison(node.Operator) || node.DataType != dtBoolean || node.Left == nullptr ||
      node.Right == nullptr) {
    return false;
  }
  const TExpToken* column = node.Left;
  const TExpToken* constant = node.Right;
  uint8_t op = node.Operator;
  // Puts the column first. If neither side is a column, the check after the swap turns the node
  // down.
  if (column->NodeClass != enFIELD) {
    std::swap(column, constant);
    op = Mirror(op);
  }
  // Column against column, computed operands and parameters stay with the tree evaluator.
  if (column->NodeClass != enFIELD || constant->NodeClass != enCONST || constant->IsParameter) {
    return false;
  }
  const TFieldDefinition* field = nullptr;
  for (const TFieldDefinition& f : fields_) {
    if (f.FieldNumber == column->FieldNumber) {
      field = &f;
      break;
    }
  }
  // A computed column is not read from the image, and a type differing from the tree's would make
  // Run decode the bytes wrongly.
  if (field == nullptr || field->Computed != 0 || field->DataType != column->DataType) {
    return false;
  }
  instruction.Offset = field->Offset;
  instruction.Size = field->PhysicalSize;
  instruction.Operator = op;
  instruction.DataType = field->DataType;
  if (constant->IsNull) {
    // IS NULL and IS NOT NULL; the other operators with NULL go through
    // the tree.
    if (op != eoEQ && op != eoNE) return false;
    if (IsAutoIncField(*field)) return false;
    instruction.Kind = pkNull;
    // True asks for a NULL column, false for one with a value; Run compares this flag with the
    // column's NULL state.
    instruction.Value = op == eoEQ;
    return true;
  }
  if (constant->DataType != field->DataType) return false;
  if (IsAutoIncField(*field)) return false;
  switch (field->DataType) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtBoolean:
      instruction.Kind = pkInteger;
      instruction.Integer = GetExpInteger(*constant);
      // Any nonzero Boolean counts as 1 here and again in Run, so a stored 65535 equals a constant
      // True whatever nonzero number either holds.
      if (field->DataType == dtBoolean) instruction.Integer = instruction.Integer != 0;
      return true;
    case dtFloat:
    case dtTimeStamp:
      instruction.Kind = pkFloat;
      std::memcpy(&instruction.Float, constant->ValueData(), sizeof instruction.Float);
      return true;
    case dtDate:
    case dtTime:
      instruction.Kind = pkDay;
      instruction.Integer = LoadAt<int32_t>(constant->ValueData());
      return true;
    case dtString:
      instruction.Kind = pkText;
      instruction.Text = GetExpString(*constant);
      // Case folding and partial length are taken over from prepared nodes alone; a plain
      // comparison runs case-sensitive with length 0. A negative partial length also becomes 0.
      instruction.Prepared = node.NodeClass == enCOMPARE;
      instruction.CaseInsensitive = instruction.Prepared && node.CaseInsensitive;
      instruction.PartialLength = instruction.Prepared ? std::max(node.PartialLength, 0) : 0;
      return true;
    default:
      return false;
  }
}

// Nodes are found by address, so a copy of the tree, even an equal one, gives -1 and is evaluated
// through the tree.
int32_t TFilterProgram::EntryOf(const TExpToken& node) const {
  const auto found = entries_.find(&node);
  return found == entries_.end() ? -1 : found->second;
}

bool TFilterProgram::PassesAt(const TExpToken& node, const uint8_t* record) const {
  return PassesFrom(EntryOf(node), node, record);
}

// Reduces the evaluator's result to the program's truth rule: NULL and zero both fail.
bool TFilterProgram::RunTree(const TExpToken& node, const uint8_t* record) const {
  const TExpTokenPtr result =
      EvaluateExpressionToken(&node, record, owner_, sort_, language_, callback_);
  return !result->IsNull && GetExpInteger(*result) != 0;
}

// Recursive over the operand indexes. AND and OR stop as soon as the left operand decides, so the
// order of the operands affects speed but not the answer.
bool TFilterProgram::Run(int32_t pc, const uint8_t* record) const {
  const TInstruction& in = code_[static_cast<size_t>(pc)];
  // A column is stored as a has-value byte followed by its value. Both are located before the kind
  // is known, so even a constant instruction, with Offset 0, needs a real record image.
  const uint8_t* value = record + in.Offset + 1;
  const bool isNull = record[in.Offset] == 0;
  switch (in.Kind) {
    case pkConst:
      return in.Value;
    case pkAnd:
      return Run(in.A, record) && Run(in.B, record);
    case pkOr:
      return Run(in.A, record) || Run(in.B, record);
    case pkNot:
      return !Run(in.A, record);
    case pkNull:
      // For IS NOT NULL, Value is false: a column with a value gives false == false and passes.
      return isNull == in.Value;
    case pkInteger: {
      if (isNull) return false;
      int64_t v = 0;
      // Each stored width is widened to 64 bits, with dtWord read unsigned, so one comparison
      // serves them all.
      switch (in.DataType) {
        case dtSmallInt: v = LoadAt<int16_t>(value); break;
        case dtInteger: v = LoadAt<int32_t>(value); break;
        case dtWord: v = LoadAt<uint16_t>(value); break;
        case dtBoolean: v = LoadAt<uint16_t>(value) != 0; break;
        default: v = LoadAt<int64_t>(value); break;
      }
      return Holds(in.Operator, v, in.Integer);
    }
    case pkFloat:
      if (isNull) return false;
      return Holds(in.Operator, LoadAt<double>(value), in.Float);
    case pkDay:
      if (isNull) return false;
      return Holds<int64_t>(in.Operator, LoadAt<int32_t>(value), in.Integer);
    case pkText: {
      // A stored string ends inside its field; a damaged one goes to the
      // tree evaluator, which reads it safely.
      if (in.Size == 0 || value[in.Size - 1] != 0) return RunTree(*in.Node, record);
      if (isNull && (in.Operator == eoEQ || in.Operator == eoNE)) {
        return in.Prepared && in.Operator == eoNE;
      }
      // Reached by a NULL column only for the ordering operators, where it takes part as empty
      // text: NULL < 'A' passes.
      const char* text = isNull ? "" : reinterpret_cast<const char*>(value);
      const int c = OSCompareStrings(language_, sort_, text, in.CaseInsensitive, in.PartialLength,
                                     in.Text.c_str());
      return HoldsOrder(in.Operator, c < 0 ? -1 : (c > 0 ? 1 : 0));
    }
    case pkTree:
      return RunTree(*in.Node, record);
  }
  return false;
}

}  // namespace tessel
