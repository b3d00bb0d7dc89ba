// Expression trees: the node `TExpToken`, its two packed forms, and the
// process-wide pool that recycles nodes.
//
// One node type serves filters and SQL. The parser (expression_parser.h)
// builds trees of these nodes; verification fixes the typing of every node
// and evaluation computes a tree against a record.
//
// Ownership. A tree owns its subtrees: Left, Right, Third and every entry of
// Arguments. The child references are plain pointers so that a tree can be
// rearranged in place (ConvertToOldExpressionTokens, filter rewriting) and a
// node can be copied shallowly (`Copy`); a whole tree is released with
// `FreeExpressionTokens`, or by dropping the `TExpTokenPtr` that holds its
// root. A node whose child references are borrowed (a shallow copy) must have
// them cleared before it is freed. SourceTable and SubQuery belong to the SQL
// query that set them, never to the node. Nodes are never created with `new`
// or destroyed with `delete` by users of the tree: they come from the pool
// (GetNewExpTokenInstance) and go back to it.
//
// Value buffer. Created with room for VALUE_BUFFER_SIZE (251) bytes; a resize
// rounds the requested size up to a multiple of 256 and only grows (the new
// bytes are zero). ValueCapacity is always Value.size(); DataSize never
// exceeds it when set through SetDataSize.
//
// Packed forms. A tree travels to and from a database server as one byte
// string. Every item of a node is a 32-bit little-endian length L followed by
// L bytes; a node record is its items in this order:
//
//   #  | ITEM                              | L
//   ---+-----------------------------------+-------------------------------
//    1 | Text                              | length of the text
//    2 | NodeClass                         | 1
//    3 | Operator                          | 1
//    4 | OptimizeLevel                     | 1
//    5 | FieldName characters              | 0 to 255
//    6 | FieldNumber                       | 2
//    7 | DataSize                          | 4
//    8 | Value (first DataSize bytes)      | DataSize
//    9 | IsNull                            | 1
//   10 | PartialLength                     | 4
//   11 | CaseInsensitive                   | 1
//   12 | DataType                          | 1
//   13 | SubType                           | 1
//   14 | Scale                             | 1
//   15 | LeftOffset                        | 4
//   16 | RightOffset                       | 4
//   17 | number of arguments               | 4   (old form: ThirdOffset)
//   18 | ArgumentsOffset                   | 4   (old form: absent)
//
// Multi-byte values are little-endian. The root record is at offset 0; a node
// at offset a is followed by its Left subtree (LeftOffset), then its Right
// subtree (RightOffset), then (new form) its arguments one after another
// starting at ArgumentsOffset, or (old form) its Third subtree (ThirdOffset).
// An absent child has offset 0. TableName, SourceTable, SubQuery,
// IsParameter, FromLiteral and the optimizer counters are not packed.
//
// Decoding checks every length, offset, count and nesting level against the
// bytes at hand and raises the caller's engine error on damaged input; it
// never reads outside the buffer.
//
// Threads: a tree is used by one thread at a time. The pool is shared by the
// whole process; its critical section guards taking and returning nodes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/common/error_codes.h"
#include "platform/os/critical_section.h"

namespace tessel {

// Node classes. The codes are part of the packed forms.
enum TExpNodeClass : uint8_t {
  enNULL = 0,       // empty (never produced)
  enUNARY = 1,      // one operand in Left: eoNOT, eoMINUS, eoPLUS
  enBINARY = 2,     // operands in Left and Right
  enCOMPARE = 3,    // comparison prepared for filtering (PartialLength, CaseInsensitive)
  enFIELD = 4,      // column reference
  enCONST = 5,      // literal, NULL or parameter placeholder
  enTUPLE = 6,      // sub-select; the query is in SubQuery
  enCONTINUE = 7,   // never produced
  enUDF = 8,        // never produced
  enLIST = 9,       // never produced
  enFUNC = 10,      // function or aggregate; operands in Arguments
  enLISTELEM = 11,  // never produced
  enEXTBINARY = 12, // LIKE, IN, BETWEEN and their negations; operands in Arguments
};

inline constexpr uint8_t EXP_NODE_CLASS_LAST = enEXTBINARY;

// Operators. The codes are part of the packed forms.
enum TExpOperator : uint8_t {
  eoNOTDEFINED = 0,
  eoISBLANK = 1,
  eoNOTBLANK = 2,
  eoEQ = 3,
  eoNE = 4,
  eoGT = 5,
  eoLT = 6,
  eoGE = 7,
  eoLE = 8,
  eoNOT = 9,
  eoAND = 10,
  eoOR = 11,
  eoTUPLE = 12,
  eoFIELD = 13,
  eoCONST = 14,
  eoMINUS = 15,
  eoPLUS = 16,
  eoADD = 17,
  eoSUB = 18,
  eoMUL = 19,
  eoDIV = 20,
  eoMOD = 21,
  eoREM = 22,
  eoSUM = 23,
  eoRUNSUM = 24,
  eoCOUNT = 25,
  eoMIN = 26,
  eoMAX = 27,
  eoAVG = 28,
  eoCONT = 29,
  eoUDF = 30,
  eoCONTINUE = 31,
  eoLIKE = 32,
  eoIN = 33,
  eoSUBIN = 34,
  eoLIST = 35,
  eoUPPER = 36,
  eoLOWER = 37,
  eoFUNC = 38,
  eoLISTELEM = 39,
  eoASSIGN = 40,
  eoBETWEEN = 41,
  eoNOTBETWEEN = 42,
  eoNOTLIKE = 43,
  eoNOTIN = 44,
  eoNOTSUBIN = 45,
  eoSUBSTRING = 46,
  eoREPLACE = 47,
  eoPOS = 48,
  eoOCCURS = 49,
  eoTRIMLEADING = 50,
  eoTRIMTRAILING = 51,
  eoTRIMBOTH = 52,
  eoLENGTH = 53,
  eoCAST = 54,
  eoEXTRACTYEAR = 55,
  eoEXTRACTMONTH = 56,
  eoEXTRACTWEEK = 57,
  eoEXTRACTDAY = 58,
  eoEXTRACTDAYOFWEEK = 59,
  eoEXTRACTDAYOFYEAR = 60,
  eoEXTRACTHOUR = 61,
  eoEXTRACTMINUTE = 62,
  eoEXTRACTSECOND = 63,
  eoIF = 64,
  eoCOALESCE = 65,
  eoIFNULL = 66,
  eoABS = 67,
  eoROUND = 68,
  eoTEXTSEARCH = 69,
  eoTEXTOCCURS = 70,
  eoLASTAUTOINC = 71,
  eoIDENTCURRENT = 72,
};

inline constexpr uint8_t EXP_OPERATOR_LAST = eoIDENTCURRENT;

// Result of the filter optimizer for a node.
enum TOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

inline constexpr uint8_t OPTIMIZE_LEVEL_LAST = olFull;

// Allocation step of a node's value buffer, in bytes.
inline constexpr int32_t EXP_TOKEN_VALUE_STEP = 256;
// Spare nodes the pool keeps at most.
inline constexpr size_t EXP_TOKEN_POOL_CAPACITY = 256;
// Deepest tree the decoders accept, in levels of nodes from the root; the
// step from a binary node to a binary Left operand does not count, since
// chains of operators are walked without recursion everywhere. Trees the
// parser builds stay inside it (each of its nesting levels adds a few).
inline constexpr int32_t EXP_TOKEN_MAX_PACKED_DEPTH = 8192;

// Defined by the SQL engine; a node only refers to them.
class TSourceTable;
class TDataQuery;

class TExpToken {
 public:
  // A node as Initialize leaves it.
  TExpToken();
  // Frees the node's own buffer and argument list, never its children.
  ~TExpToken() = default;
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Fields, in the order of the node's definition.
  int32_t ValueCapacity = 0;  // allocated size of Value; always Value.size()
  std::string Text;           // source text: operator, keyword, literal or column as written
  TExpNodeClass NodeClass = enNULL;
  TExpOperator Operator = eoNOTDEFINED;
  TOptimizeLevel OptimizeLevel = olNone;
  bool CostDowngraded = false;
  int32_t EstimatedCount = -1;  // -1: not estimated
  int32_t Cost = -1;            // -1: not estimated
  int32_t Depth = 0;            // rewrite depth of the filter optimizer
  std::string FieldName;        // up to 255 characters; "*" for all columns
  uint16_t FieldNumber = 0;     // column number resolved by verification
  std::string TableName;        // up to 255 characters; qualifier of a column
  TSourceTable* SourceTable = nullptr;  // SQL only; owned by the query
  TDataQuery* SubQuery = nullptr;       // enTUPLE only; owned by the statement
  std::vector<uint8_t> Value;           // the value bytes
  bool IsNull = false;
  bool IsParameter = false;   // a "?" placeholder
  int32_t PartialLength = 0;  // enCOMPARE: leading characters compared; 0 whole values
  bool CaseInsensitive = false;
  uint8_t DataType = dtNone;  // TDataType code
  uint8_t SubType = 0;        // TFieldSubType code
  int32_t DataSize = 0;       // bytes of the value (strings include the zero)
  uint8_t Scale = 0;          // decimal places of a BCD value
  bool FromLiteral = false;   // a string literal re-read as a column
  uint8_t SavedDataType = dtNone;
  uint8_t SavedSubType = 0;
  int32_t SavedDataSize = 0;
  uint8_t SavedScale = 0;
  TExpToken* Parent = nullptr;  // set by verification; nil at the root
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  TExpToken* Third = nullptr;   // old packed form only
  std::vector<TExpToken*> Arguments;
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ThirdOffset = 0;
  int32_t ArgumentsOffset = 0;
  int32_t PackPosition = 0;
  int32_t UnpackPosition = 0;

  // Afterwards: strings empty, flags, sizes and references cleared (children
  // are dropped, not freed), EstimatedCount and Cost -1, Arguments empty,
  // Value a zeroed buffer of 251 bytes.
  void Initialize();

  // Copies every field of `source`, including the child and argument
  // references (shallow: both nodes then refer to the same children) and the
  // value buffer's contents.
  void Copy(const TExpToken& source);

  // Sets DataSize to n (n below 0 counts as 0), growing the buffer as
  // needed. Nothing happens when n equals DataSize.
  void SetDataSize(int32_t n) {
    if (n < 0) n = 0;
    if (n == DataSize) return;
    ResizeValueBuffer(n);
    DataSize = n;
  }

  // Afterwards the buffer holds at least n bytes: when n exceeds the
  // capacity it grows to n rounded up to a multiple of 256, new bytes zero.
  // Never shrinks.
  void ResizeValueBuffer(int32_t n) {
    if (n <= ValueCapacity && static_cast<size_t>(ValueCapacity) == Value.size()) return;
    GrowValueBuffer(n);
  }

  uint8_t* ValueData() { return Value.data(); }
  const uint8_t* ValueData() const { return Value.data(); }

  // Argument i (0-based); nil when i is outside the list.
  TExpToken* GetArgumentExpToken(int32_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= Arguments.size()) return nullptr;
    return Arguments[static_cast<size_t>(i)];
  }
  // Puts node at argument i, extending the list with nil entries as needed
  // (i below 0 does nothing). The node previously there is not freed.
  void SetArgumentExpToken(int32_t i, TExpToken* node);
  // Appends node to the arguments.
  void AddArgumentExpToken(TExpToken* node) { Arguments.push_back(node); }
  int32_t GetArgumentCount() const { return static_cast<int32_t>(Arguments.size()); }

  // Node equality: NodeClass, Operator, FieldName and TableName (ignoring
  // case), IsParameter, PartialLength, CaseInsensitive, DataType, SubType,
  // DataSize and Scale equal; for enCONST nodes also IsNull and the first
  // DataSize bytes of the values. Children are not looked at.
  bool Compare(const TExpToken& other) const;

  // Bytes of this node's record (children excluded) in the new / old form.
  int32_t GetTotalPackSize() const;
  int32_t OldGetTotalPackSize() const;
  // Appends this node's record to `buffer`, with the offsets, argument count
  // (new form) or ThirdOffset (old form) as they stand in the node.
  void CopyToBuffer(std::vector<uint8_t>& buffer) const;
  void OldCopyToBuffer(std::vector<uint8_t>& buffer) const;
  // Reads one record at `position` of data[0, size) into this node (children
  // and arguments are not read; the offsets and, in the new form, the
  // argument count are left in LeftOffset, RightOffset, ThirdOffset,
  // ArgumentsOffset and the returned count) and moves `position` past it.
  // Raises `errorCode` naming `tableName` when the record is damaged
  // (a length that runs past the data, a fixed item of the wrong length, an
  // unknown class, operator or optimize level, a name above 255 characters,
  // a DataSize that disagrees with its value, a negative offset or count).
  // The new form returns the number of arguments; the old form returns 0.
  int32_t CopyFromBuffer(const uint8_t* data, size_t size, size_t& position,
                         uint16_t errorCode, std::string_view tableName);
  int32_t OldCopyFromBuffer(const uint8_t* data, size_t size, size_t& position,
                            uint16_t errorCode, std::string_view tableName);

 private:
  // ResizeValueBuffer when the buffer must change.
  void GrowValueBuffer(int32_t n);
};

// Returns a whole tree to the pool when its handle is dropped.
struct TExpTokenReturn {
  void operator()(TExpToken* root) const noexcept;
};

// Owning handle of a tree's root.
using TExpTokenPtr = std::unique_ptr<TExpToken, TExpTokenReturn>;

// The pool of spare nodes: room for 256, guarded by a critical section.
//
// The pool of the process (ExpTokenStack) also keeps a few spares per thread
// in front of the shared list, so that a thread that takes and returns
// nodes in turn (one evaluation result per record) does so without the
// lock. Those spares count toward the 256 as the shared list sees it when
// they are kept; a thread's spares go to the shared list when the thread
// ends.
//
// Threads: Take and Return take the pool's critical section and nothing else,
// and none at all when the calling thread's own spares serve them. Count and
// Clear see the shared list and the calling thread's own spares.
class TExpTokenStack {
 public:
  // A pool without per-thread spares.
  TExpTokenStack() = default;
  // Destroys every spare node of the shared list.
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // The last spare node, re-initialized, or a new node when none is spare.
  // Raises nothing but std::bad_alloc.
  TExpToken* Take();
  // Keeps the node as a spare, or destroys it when 256 are kept already.
  // Nil does nothing. The node's children are not looked at.
  void Return(TExpToken* node) noexcept;
  // Spare nodes kept: the shared list and the calling thread's own.
  size_t Count();
  // Destroys every spare node of the shared list and of the calling thread.
  void Clear();

 private:
  friend TExpTokenStack& ExpTokenStack();
  struct TThreadSparesTag {};
  // The pool of the process, with per-thread spares.
  explicit TExpTokenStack(TThreadSparesTag) : threadSpares_(true) {}

  // The shared list's part of Take and Return, under the lock.
  TExpToken* TakeShared();
  void ReturnShared(TExpToken* node, size_t alsoKept) noexcept;
  friend struct TThreadSpareFlush;

  os::TCriticalSection section_;
  std::vector<TExpToken*> spares_;
  // spares_.size(), written under the lock and read without it to decide
  // whether a thread may keep one more spare of its own.
  std::atomic<size_t> sharedCount_{0};
  const bool threadSpares_ = false;
};

// The pool of the process. Created on first use and kept until the process
// ends, so tree handles may outlive every other static object.
TExpTokenStack& ExpTokenStack();

// A fresh node from the pool, as Initialize leaves it.
TExpTokenPtr GetNewExpTokenInstance();

// Returns one node to the pool (not its children) and sets the reference to
// nil. Nil does nothing.
void ReturnExpTokenInstance(TExpToken*& node) noexcept;

// Returns the whole tree to the pool (Left subtree, Right subtree, Third
// subtree, each argument, then the node) and sets the reference to nil. Nil
// does nothing. Works without recursion, so no tree is too deep to free.
void FreeExpressionTokens(TExpToken*& root) noexcept;

// A deep copy of the tree: every node copied field by field, then Left,
// Right and each argument replaced by its own deep copy; Third is not copied
// (the copy's Third is nil). Nil gives nil.
TExpTokenPtr CopyExpressionTokens(const TExpToken* root);

// True when both are nil; false when exactly one is; otherwise true when both
// trees have the same shape (Left, Right and argument counts) and every pair
// of corresponding nodes is equal by TExpToken::Compare.
bool CompareExpressionTokens(const TExpToken* a, const TExpToken* b);

// The first enFIELD node depth-first (Left before Right, then the arguments
// in order; an enUNARY node looks at Left only); nil if none.
TExpToken* GetFieldToken(TExpToken* root);

// eoSUM, eoRUNSUM, eoAVG, eoMIN, eoMAX or eoCOUNT for "SUM", "RUNSUM", "AVG",
// "MIN", "MAX", "COUNT" in any case; eoNOTDEFINED otherwise.
TExpOperator GetOperatorForAggregate(std::string_view name);

// Replaces `buffer` with the packed tree in the new form and returns its size
// (0 and an empty buffer for nil). Fills the offset work fields and
// PackPosition of every node. A nil argument is packed as an enNULL node
// without children and unpacked as nil again (no enNULL node is ever built
// otherwise). Raises TESSEL_OSENOMEM when the packed tree would exceed
// 2147483647 bytes.
int32_t PackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer);
// The tree packed in data[0, size) in the new form, every node from the
// pool; nil for nil data or size 0. Raises `errorCode` naming `tableName` on
// damaged data: anything PackExpressionTokens cannot have written, including
// a child offset other than where the child must start, a tree deeper than
// EXP_TOKEN_MAX_PACKED_DEPTH, and bytes left over after the tree.
TExpTokenPtr UnpackExpressionTokens(const uint8_t* data, size_t size,
                                    uint16_t errorCode = TESSEL_INVALIDFILTER,
                                    std::string_view tableName = {});

// The same in the old form. The tree must have been rearranged with
// ConvertToOldExpressionTokens first; unpacking gives the old layout, which
// ConvertFromOldExpressionTokens turns back into argument lists. The old form
// has no arguments, so a node that still has any would silently lose them:
// packing raises `errorCode` naming `tableName` instead, with the text
// "Expression cannot be sent to a database server of this version", and
// leaves `buffer` empty.
int32_t OldPackExpressionTokens(TExpToken* root, std::vector<uint8_t>& buffer,
                                uint16_t errorCode = TESSEL_INVALIDFILTER,
                                std::string_view tableName = {});
TExpTokenPtr OldUnpackExpressionTokens(const uint8_t* data, size_t size,
                                       uint16_t errorCode = TESSEL_INVALIDFILTER,
                                       std::string_view tableName = {});

// Rearrange a tree in place between argument lists and the old form's
// Left / Right / Third chains:
//   enUNARY                           recurse into Left
//   enBINARY                          recurse into Left and Right
//   aggregates, UPPER, LOWER, LENGTH,
//   EXTRACT ..., ABS                  Left = arg 0 (recursed)
//   SUBSTRING                         Left = arg 0 (recursed), Right = arg 1,
//                                     Right.Right = arg 2
//   REPLACE                           Left = arg 2 (recursed), Right = arg 0,
//                                     Right.Right = arg 1
//   POS, OCCURS, TRIM ...             Left = arg 1 (recursed), Right = arg 0
//   CAST                              Left = arg 0 (recursed), Right = arg 1,
//                                     Right.Right = arg 2 when arg 1 exists
//   IF                                Left, Right, Third = args 0, 1, 2 (recursed)
//   ROUND                             Left = arg 0 (recursed), Right = arg 1
//   LIKE, SUBIN and their negations   Left = arg 0 (recursed), Right = arg 1
//   IN, NOT IN                        Left = arg 0 (recursed); args 1..n chained
//                                     through Right
//   BETWEEN, NOT BETWEEN              Left = arg 0 (recursed), Right = arg 1,
//                                     Right.Right = arg 2
//   anything else                     left as it is
// A node chained through Right must have no Right of its own, or that
// operand would be lost, and an IN list may hold at most
// EXP_TOKEN_MAX_PACKED_DEPTH / 2 entries (its chain is that deep): such a tree
// is checked first and left unchanged, and
// `errorCode` naming `tableName` is raised with the text of
// OldPackExpressionTokens. Nodes the table does not recurse into keep their
// arguments, which OldPackExpressionTokens then refuses.
// ConvertFromOldExpressionTokens is the exact inverse; it raises nothing.
// Nil does nothing.
void ConvertToOldExpressionTokens(TExpToken* root, uint16_t errorCode = TESSEL_INVALIDFILTER,
                                  std::string_view tableName = {});
void ConvertFromOldExpressionTokens(TExpToken* root);

// The text of the error raised for damaged packed data.
inline constexpr const char* EXP_TOKEN_DAMAGED_ERROR = "Packed expression data is damaged";

// The text of the error raised for a tree the old form cannot carry.
inline constexpr const char* EXP_TOKEN_OLD_FORM_ERROR =
    "Expression cannot be sent to a database server of this version";

}  // namespace tessel
