// Typing and evaluation of expression trees, value conversions between data
// types, LIKE matching, string functions and numeric rounding.
//
// A parsed tree (expression_parser.h) is used in two steps. Verification
// (VerifyExpressionToken) walks it once, resolves column references through
// the owner's column resolver, checks every operator and function against
// the types of its operands and fixes DataType, SubType, DataSize and Scale
// of every node. Evaluation (EvaluateExpressionToken) then computes the tree
// against one record image as often as needed and yields a constant node.
//
// Values inside nodes (the Value buffer), little-endian:
//
//   TYPE            | VALUE BYTES                                    | DATASIZE
//   ----------------+------------------------------------------------+---------------
//   string          | characters, then a zero byte                   | length + 1
//   date            | int32 day number, 0001-01-01 is day 1          | 4
//   blob            | the bytes; a memo's text is followed by a zero | length (+1 memo)
//   Boolean         | 16-bit 1 or 0                                  | 2
//   small integer   | int16                                          | 2
//   integer         | int32                                          | 4
//   float           | IEEE double                                    | 8
//   BCD             | the 34-byte TBcd; Scale holds the places       | 34
//   bytes, varbytes | raw bytes                                      | declared length
//   time            | int32 milliseconds since midnight              | 4
//   timestamp       | double, milliseconds since 0001-01-01 00:00    | 8
//   word            | uint16                                         | 2
//   large integer   | int64                                          | 8
//
// NULL is a node's IsNull flag; operators that yield NULL zero the value
// bytes. BCD arithmetic works in fixed point (a 64-bit integer holding the
// value × 10 000), so BCD results are exact to four places; a result goes
// back to the 34-byte form with the node's Scale. Boolean results are always
// 0 or 1.
//
// Failures. Verification raises the caller's error code (10051 for filters,
// "Filter error for the table '%s' - %s"; 11949 for SQL, "SQL error - %s")
// with the database and table names and one message ending in " in " and
// the caller's context phrase; the first error ends it. Evaluation raises
// nothing for bad values (a failed conversion, a division by zero or an
// unreadable string gives NULL); its only errors are the internal 11949
// ones for a column without a value callback and for a function whose
// provider (full-text index, SQL engine) is not installed.
//
// Threads: verification and evaluation touch only the tree they are given
// and nodes from the pool; a tree is verified and evaluated by one thread at
// a time. The provider hooks are process-wide and read atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/support/exp_token.h"
#include "platform/framework/number_text.h"

namespace tessel {

// ---- Callbacks of the owner (a filter's cursor or an SQL query) ----------

// Whether the owner knows the column named by the enFIELD node (FieldName,
// TableName). When it does it fills FieldNumber, DataType, SubType,
// DataSize and Scale (and, in SQL, TableName and SourceTable).
using TExpColumnResolver = bool (*)(void* owner, TExpToken& node);

// Fills the node's Value (growing it with SetDataSize as needed) and IsNull
// from the record image, for the column the node names. A memo's value is
// its text followed by a zero byte.
using TExpFieldValueCallback = void (*)(void* owner, const uint8_t* record, TExpToken& node);

// ---- Providers installed by the layers above -----------------------------

// Record-level full-text functions: whether the column text holds the
// search words, and how often. `owner` is the owner passed to evaluation
// (the filtered cursor), `column` the evaluated column node (its
// SourceTable names the cursor in SQL). Texts are zero-terminated.
using TExpTextSearchHook = bool (*)(void* owner, const TExpToken& column, const char* words,
                                    const char* text);
using TExpTextOccursHook = int32_t (*)(void* owner, const TExpToken& column, const char* words,
                                       const char* text);
// SQL sub-selects: the number of result columns of the query, typing of the
// enTUPLE node from its single column (false: an invalid column), and
// whether a row of its result equals `value` (sub-select IN).
using TExpSubSelectColumnsHook = int32_t (*)(TDataQuery* query);
using TExpSubSelectTypeHook = bool (*)(TDataQuery* query, TExpToken& node);
using TExpSubSelectInHook = bool (*)(TDataQuery* query, const TExpToken& value,
                                     uint16_t language, uint16_t sort);
// SQL source tables: attach a source table for the named table to a
// LASTAUTOINC / IDENT_CURRENT node (verification, owner the query), and the
// last record identifier of the table it names (evaluation).
using TExpAttachSourceTableHook = void (*)(void* owner, TExpToken& node,
                                           const std::string& tableName);
using TExpLastRecordIDHook = int32_t (*)(TSourceTable* table);

// Each setter installs one provider (nullptr removes it) and may be called
// at any time; evaluation reads the current one atomically. Without a
// provider, verification refuses sub-selects ("Sub-select queries are not
// allowed in ..."), LASTAUTOINC and IDENT_CURRENT give 0, and evaluating
// TEXTSEARCH, TEXTOCCURS or a sub-select IN raises 11949 "Internal error:
// ... is not available".
void SetTextSearchHooks(TExpTextSearchHook search, TExpTextOccursHook occurs);
void SetSubSelectHooks(TExpSubSelectColumnsHook columns, TExpSubSelectTypeHook type,
                       TExpSubSelectInHook in);
void SetSourceTableHooks(TExpAttachSourceTableHook attach, TExpLastRecordIDHook lastID);

// The providers installed at the moment of the call.
struct TExpressionHooks {
  TExpTextSearchHook TextSearch = nullptr;
  TExpTextOccursHook TextOccurs = nullptr;
  TExpSubSelectColumnsHook SubSelectColumns = nullptr;
  TExpSubSelectTypeHook SubSelectType = nullptr;
  TExpSubSelectInHook SubSelectIn = nullptr;
  TExpAttachSourceTableHook AttachSourceTable = nullptr;
  TExpLastRecordIDHook LastRecordID = nullptr;
};
TExpressionHooks GetExpressionHooks();

// ---- Result size bound ---------------------------------------------------

// Bytes a string or memo result of an operator or function may hold, its
// terminating zero included. Concatenation, REPLACE and every other
// operation that builds text check the size they need, worked out in 64
// bits, before they allocate, and raise TESSEL_EXPRESSIONLIMIT (9500,
// "Maximum size of an expression result exceeded - ...", the text naming
// the operation, the size asked for and this bound) beyond it.
inline constexpr int64_t EXPRESSION_MAX_STRING_SIZE = int64_t{64} * 1024 * 1024;
void CheckStringResultSize(int64_t bytes, std::string_view operation);

// ---- Type classes and node values ----------------------------------------

// Integer: small integer, integer, word, large integer. Numeric: those,
// float and BCD. Text: string, or blob with the memo sub type.
bool IsIntegerDataType(uint8_t dataType);
bool IsNumericDataType(uint8_t dataType);
bool IsDateTimeDataType(uint8_t dataType);
bool IsMemoDataType(uint8_t dataType, uint8_t subType);
bool IsTextDataType(uint8_t dataType, uint8_t subType);
// Value bytes of the fixed-size types (date 4, Boolean 2, BCD 34, ...); 0
// for string, blob, bytes and none.
int32_t GetDataTypeValueSize(uint8_t dataType);

// Readers by the node's DataType. GetExpInteger: integer types and Boolean
// (0 otherwise). GetExpFloat: any numeric type. GetExpCurrency: the value
// × 10 000 of an integer, float or BCD (false when it does not fit or the
// BCD record is invalid). GetExpString: the characters of a string or memo
// up to its zero (at most DataSize bytes).
int64_t GetExpInteger(const TExpToken& node);
double GetExpFloat(const TExpToken& node);
bool GetExpCurrency(const TExpToken& node, TCurrency& value);
std::string GetExpString(const TExpToken& node);

// Writers by the node's DataType; each clears IsNull. SetExpInteger stores
// into any integer type (narrowing keeps the low bits), Boolean (non-zero is
// 1), float or BCD. SetExpCurrency stores into BCD with the node's Scale
// (false, and NULL, when the record cannot hold it), float or an integer
// type (truncated toward zero). SetExpString grows DataSize when the text
// and its zero do not fit (raising TESSEL_EXPRESSIONLIMIT beyond
// EXPRESSION_MAX_STRING_SIZE).
void SetExpNull(TExpToken& node);
void SetExpInteger(TExpToken& node, int64_t value);
void SetExpFloat(TExpToken& node, double value);
bool SetExpCurrency(TExpToken& node, TCurrency value);
void SetExpBoolean(TExpToken& node, bool value);
void SetExpString(TExpToken& node, std::string_view text);

// ---- Verification --------------------------------------------------------

// Checks and types the subtree at `node` in place, children before the
// node, and sets every node's Parent (node's to `parent`). Raises
// `errorCode` with `database`, `table` and the message on the first error.
//   literalsMayNameColumns: a string literal naming a column the resolver
//     knows becomes that column (FromLiteral); filters set it.
//   wrapLoneBooleans: a boolean column or boolean-valued function that is
//     the root or an operand of NOT, AND or OR becomes "X = True" in place.
// `resolver` may be nullptr (no column is known). The node pointer stays
// valid: every rewrite happens inside the node.
void VerifyExpressionToken(uint16_t errorCode, const std::string& database,
                           const std::string& table, bool literalsMayNameColumns,
                           bool wrapLoneBooleans, TExpColumnResolver resolver, void* owner,
                           TExpToken* parent, TExpToken* node, const std::string& context);

// Fixes DataSize and Scale of a data type node (a CAST node, or a column
// type of a table definition) from its DataType and its Arguments 1 (size or
// precision) and 2 (scale or blob sub type), which must be 32-bit integer
// constants: strings 1-250 characters (size + 1; without a size the size of
// `castArgument`, or 10), bytes likewise (size), BCD scale 0-4, BLOB(a, b)
// with b 1, 2, 3, 5 or 7 (sub type b + 21). Raises like verification.
void VerifyDataTypeToken(uint16_t errorCode, const std::string& database,
                         const std::string& table, TExpToken& node,
                         const TExpToken* castArgument, const std::string& context);

// Rules of the type checks, on type and sub type codes.
bool CheckUnaryTypes(uint8_t op, uint8_t dataType, uint8_t subType);
bool CheckBinaryTypes(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                      uint8_t rightSubType);
// `source` may be cast to `target` (null always may).
bool CheckCastTypes(uint8_t target, uint8_t source);

uint8_t GetUnaryResultDataType(uint8_t op, uint8_t dataType);
uint8_t GetUnaryResultSubType(uint8_t op, uint8_t subType);
uint8_t GetBinaryResultDataType(uint8_t op, uint8_t leftType, uint8_t leftSubType,
                                uint8_t rightType, uint8_t rightSubType);
uint8_t GetBinaryResultSubType(uint8_t op, uint8_t leftType, uint8_t leftSubType,
                               uint8_t rightType, uint8_t rightSubType);

// Sets DataType, SubType, DataSize and Scale of the binary (or enCOMPARE)
// node from its operands `left` and `right`.
void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right);

// Rewrites the boolean node in place into "X = True": the node becomes the
// comparison and a new node from the pool takes over its former content
// (children included) as Left.
void TransformBooleanExpression(TExpToken& node);

// Tree predicates; nil gives false.
bool ContainsFields(const TExpToken* root);      // any column reference
bool ContainsAggregates(const TExpToken* root);  // SUM, RUNSUM, COUNT, MIN, MAX, AVG
bool ContainsAnds(const TExpToken* root);
bool ContainsOrs(const TExpToken* root);
bool ContainsNots(const TExpToken* root);

// Whether `text` (at most 255 characters) is a valid literal of `dataType`,
// as the default, minimum and maximum texts of a column must be: empty is;
// strings, bytes and variable bytes take anything; a date "CURRENT_DATE"
// (any case) or a date text; a time "CURRENT_TIME" or a time text; a
// timestamp any of the three words, a date, a date and time, or a time
// text; Boolean, float and BCD their texts; small integer -32768..32767,
// word 0..65535, integer and large integer their ranges; any other type
// anything.
bool VerifyExpression(const std::string& text, uint8_t dataType);

// ---- Evaluation ----------------------------------------------------------

// Computes the tree at `node` against `record` (may be nullptr for a tree
// without columns) and gives a new enCONST node from the pool holding the
// result, typed as `node`. `callback` fills column values; without one only
// a column that came from a literal may be evaluated (it keeps the
// literal's bytes), any other raises 11949 "Internal error: Column 'NAME'
// specified illegally". String comparison, case mapping and LIKE use the
// language and sort order. "x <> NULL" and "NULL <> x" (also with '', the
// NULL text) tell whether x has a value, as "x IS NOT NULL" does.
TExpTokenPtr EvaluateExpressionToken(const TExpToken* node, const uint8_t* record, void* owner,
                                     uint16_t sort, uint16_t language,
                                     TExpFieldValueCallback callback);

// The operator of `result` applied to the evaluated operand(s); `result` is
// typed already and receives the value and IsNull. EvaluateCompare is the
// prepared string comparison (enCOMPARE with PartialLength and
// CaseInsensitive taken from `result`).
void EvaluateUnary(uint8_t op, const TExpToken& operand, TExpToken& result);
void EvaluateBinary(uint8_t op, const TExpToken& left, const TExpToken& right,
                    uint16_t language, uint16_t sort, TExpToken& result);
void EvaluateCompare(uint8_t op, const TExpToken& left, const TExpToken& right,
                     uint16_t language, uint16_t sort, TExpToken& result);

// ---- Conversions ---------------------------------------------------------

// The value of a constant node in the engine's fixed text forms: "NULL" for
// NULL; strings and memos as they are; numbers with "." (BCD as its
// currency text); dates "yyyy-mm-dd"; 24-hour times and timestamps with
// milliseconds; "True" / "False"; bytes and other blobs as lower-case hex.
// A date or time outside the calendar is written as its raw number.
std::string ExpressionValueToText(const TExpToken& node);

// Assigns `value` to `target` converted to the target's type, size and
// scale: a NULL value or a failed conversion makes the target NULL with
// zeroed bytes; a blob on either side copies bytes (a string target at most
// its size, terminated in its last byte).
void EvaluateExpression(TExpToken& target, const TExpToken& value);

// Converts the value in `buffer` (VALUE_BUFFER_SIZE bytes) from the source
// type, size and scale to the target type, size and scale, in place.
// Returns false, with the buffer zeroed, when the value does not convert.
// Texts are the fixed forms of value_text.h (24-hour times with
// milliseconds); BCD reads and writes the current currency format.
bool ConvertExpression(uint8_t sourceType, int32_t sourceSize, uint8_t sourceScale,
                       uint8_t* buffer, uint8_t targetScale, int32_t targetSize,
                       uint8_t targetType);

// Folding for filter preparation. ConvertConstant converts the constant
// `node` to the type of `column` when that loses nothing (numbers by value,
// an integral float or BCD into an integer type, a date to a timestamp at
// midnight) and gives the node the column's type, sub type, size and scale;
// otherwise the node keeps its own type (comparison works across numeric
// types by value) and false is returned. NULL and string constants are
// kept as they are.
bool ConvertConstant(TExpToken& node, const TExpToken& column);
// Replaces the column-free subtree at `node` (a Left, Right or argument
// reference of its parent, or a root) with its value as one constant node
// from the pool, converted by ConvertConstant to the type of `column` (nil:
// no conversion); the old subtree goes back to the pool and the new node
// keeps its Parent. Nil does nothing.
void EvaluateConstant(TExpToken*& node, const TExpToken* column, uint16_t language,
                      uint16_t sort);

// ---- Functions over values -----------------------------------------------

// Removes a leading, trailing, or both runs of `c` (case-sensitive).
void LeftTrimString(std::string& s, char c);
void RightTrimString(std::string& s, char c);
void TrimString(std::string& s, char c);
// 1-based position of the first occurrence of `search` in `s`; 0 when
// absent or when search is empty.
int32_t PosString(std::string_view search, std::string_view s);
// Non-overlapping occurrences, scanning left to right; 0 for an empty search.
int32_t OccursString(std::string_view search, std::string_view s);
// `s` with every non-overlapping occurrence of `search` replaced, left to
// right, case-sensitive; an empty search replaces nothing.
std::string ReplaceString(std::string_view search, std::string_view replacement,
                          std::string_view s);
// Bytes the result of ReplaceString needs with its terminating zero,
// worked out in 64 bits (so it may pass what a node can hold).
int64_t CalculateReplaceSize(std::string_view search, std::string_view replacement,
                             std::string_view s);

// Rounds half away from zero to `places` decimals (x scaled by an exact
// power of ten). A value too large to have decimals at that scale is
// returned as it is.
double RoundFloat(int32_t places, double x);
// The same on a fixed-point value (× 10 000); places above 4 count as 4.
TCurrency RoundCurr(int32_t places, TCurrency c);

// ---- Calendar arithmetic -------------------------------------------------

// Proleptic Gregorian calendar on engine day numbers (0001-01-01 is day 1).
void DecodeDayNumber(int32_t dayNumber, int32_t& year, int32_t& month, int32_t& day);
int32_t EncodeDayNumber(int32_t year, int32_t month, int32_t day);
// ISO 8601 week (weeks start on Monday; week 1 holds January 4) and ISO day
// of week (Monday 1 .. Sunday 7).
int32_t IsoWeekOfDay(int32_t dayNumber);
int32_t IsoDayOfWeek(int32_t dayNumber);

// A timestamp (milliseconds since 0001-01-01 00:00, day 1 at time 0 is
// 86 400 000) split into day number and millisecond of the day after
// rounding to a whole millisecond, and joined again.
void SplitTimeStamp(double timeStamp, int64_t& day, int32_t& msec);
double ComposeTimeStamp(int64_t day, int32_t msec);
// Whether a day number, a millisecond of the day or a timestamp lies in the
// calendar (0001-01-01 .. 9999-12-31, 00:00 .. 23:59:59.999). Arithmetic
// whose date, time or timestamp result falls outside gives NULL.
bool IsCalendarDay(int64_t dayNumber);
bool IsCalendarTime(int64_t msecs);
bool IsCalendarTimeStamp(double timeStamp);
// timestamp ± days keeps the time of day; time ± milliseconds wraps around
// midnight, so the result stays a time of day.
double AddDaysToTimeStamp(double timeStamp, int64_t days);
int32_t AddMSecsToTime(int32_t time, int64_t msecs);
// EXTRACT: the part (eoEXTRACTYEAR .. eoEXTRACTSECOND) of a date, time (taken
// on 1899-12-30) or timestamp value; hour, minute and second of a date are
// 0, SECOND drops the milliseconds. False for another type or a value
// outside the calendar.
bool ExtractFromValue(uint8_t op, uint8_t dataType, const uint8_t* value, int32_t& part);

}  // namespace tessel
