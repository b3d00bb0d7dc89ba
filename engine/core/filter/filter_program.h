// A filter tree compiled into a flat program for per-record evaluation.
//
// The tree evaluator (EvaluateExpressionToken) builds a result node for
// every operand it computes; a filter tests millions of records with the
// same few comparisons. The program keeps one instruction per tree node in
// an array: AND, OR and NOT refer to their operands by index, and a
// comparison of a column with a constant of the column's own type reads
// the column straight from the record image and compares it with the
// constant decoded once at compile time. Every other node is evaluated
// through the tree evaluator from its tree node, so the program answers
// exactly what the tree evaluator answers for every record (the tree stays
// the reference; the filter tests hold the two against each other).
//
// Truth: a record passes when the tree is true; false and NULL fail. Below
// AND, OR and NOT the evaluator also only asks whether an operand is true,
// so every instruction yields a plain Boolean.
//
// The program refers to the tree's nodes and constants: it is valid while
// the tree is unchanged. Threads: used by one thread at a time (the
// filter's cursor's).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/support/expression.h"

namespace tessel {

class TFilterProgram {
 public:
  // Compiles the tree at `root`. Column values of the nodes evaluated
  // through the tree come from `callback` with `owner`; `fields` are the
  // owner's field definitions by field number (record image layout).
  TFilterProgram(const TExpToken& root, const std::vector<TFieldDefinition>& fields,
                 uint16_t language, uint16_t sort, void* owner, TExpFieldValueCallback callback);

  // Whether the record image passes the whole tree.
  bool Passes(const uint8_t* record) const { return Run(0, record); }
  // Whether it passes the subtree at `node` (a node of the compiled tree;
  // any other node is evaluated through the tree evaluator).
  bool PassesAt(const TExpToken& node, const uint8_t* record) const;
  // The same with the subtree looked up once: `entry` from EntryOf (-1 for
  // a node outside the compiled tree).
  int32_t EntryOf(const TExpToken& node) const;
  bool PassesFrom(int32_t entry, const TExpToken& node, const uint8_t* record) const {
    return entry < 0 ? RunTree(node, record) : Run(entry, record);
  }
  // Instructions that read the record directly (the others go through the
  // tree evaluator), for tests and the bench.
  int32_t DirectCount() const { return direct_; }

 private:
  enum TKind : uint8_t {
    pkConst,     // Value
    pkAnd,       // A and B
    pkOr,        // A or B
    pkNot,       // not A
    pkNull,      // the column is NULL (Value false: has a value)
    pkInteger,   // integer column op Integer
    pkFloat,     // float or timestamp column op Float
    pkDay,       // date or time column op Integer (32-bit)
    pkText,      // string column op Text
    pkTree,      // the tree evaluator on Node
  };
  struct TInstruction {
    TKind Kind = pkTree;
    uint8_t Operator = 0;
    uint8_t DataType = 0;
    bool Value = false;
    bool Prepared = false;         // pkText: the prepared comparison (enCOMPARE)
    bool CaseInsensitive = false;  // pkText
    int32_t PartialLength = 0;     // pkText
    uint32_t Offset = 0;           // has-value byte of the column
    uint32_t Size = 0;             // physical size of the column
    int32_t A = 0;
    int32_t B = 0;
    int64_t Integer = 0;
    double Float = 0;
    std::string Text;
    const TExpToken* Node = nullptr;
  };

  int32_t Compile(const TExpToken& node);
  bool CompileComparison(const TExpToken& node, TInstruction& instruction);
  bool Run(int32_t pc, const uint8_t* record) const;
  bool RunTree(const TExpToken& node, const uint8_t* record) const;

  const std::vector<TFieldDefinition>& fields_;
  uint16_t language_;
  uint16_t sort_;
  void* owner_;
  TExpFieldValueCallback callback_;
  std::vector<TInstruction> code_;
  std::unordered_map<const TExpToken*, int32_t> entries_;
  int32_t direct_ = 0;
};

}  // namespace tessel
