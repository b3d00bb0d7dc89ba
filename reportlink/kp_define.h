// Shared definitions of the report link: the report package's exception, its
// text translation hook, the column data types and the names, commands and
// constants of the data connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/framework/exception.h"

namespace tessel {

// The report package's exception class.
class EPressmark : public Exception {
 public:
  explicit EPressmark(std::string message) : Exception(std::move(message)) {}
};

// Every message of the report package passes through this hook; by default
// texts are returned unchanged.
using TTranslateHook = std::function<std::string(const std::string&)>;
void SetTranslateHook(TTranslateHook hook);
std::string Translate(const std::string& text);

// Replaces "%0:s", "%1:s", ... (and a plain "%s" by the first argument).
std::string FormatMessage(const std::string& pattern, std::initializer_list<std::string> args);

// Column data types of a data connection (values 0-12 on the wire). They
// live in their own namespace because the engine's field types use some of
// the same names (dtString, dtDate, ...); code of the report link says
// `using namespace kp;`.
namespace kp {
enum TKPDataType : int32_t {
  dtString = 0,
  dtInteger,
  dtBoolean,
  dtFloat,
  dtCurrency,
  dtBCD,
  dtDate,
  dtTime,
  dtDateTime,
  dtBlob,
  dtMemo,
  dtGraphic,
  dtInt64,
};
}  // namespace kp
using kp::TKPDataType;
inline constexpr int32_t KP_DATA_TYPE_COUNT = 13;

// "dtString", "dtInteger", ...; "" for a value out of range.
std::string KPDataTypeName(int32_t type);
// The type named `name` (exact spelling); false when none.
bool KPDataTypeOfName(const std::string& name, TKPDataType* type);
// Bytes of a filter value of the type: dtInteger 4, dtBoolean 1, dtFloat 10,
// currency, BCD, dates and dtInt64 8, dtString and blobs 0 (a string filter
// keeps its text).
int32_t KPFilterValueSize(int32_t type);

// Who may see a connection in a running program.
enum TRuntimeVisibility : int32_t { rtNone = 0, rtDeveloper = 1, rtEndUser = 2 };

// Named objects.
inline constexpr const char* KP_BUFFER_NAME = "LUMOBUFFER";
inline constexpr const char* KP_OVERFLOW_NAME = "LUMOBUFFERALT";  // + "1" or "2"
inline constexpr const char* KP_CONNECT_EVENT = "LUMOCONNECT";
inline constexpr const char* KP_DISCONNECT_EVENT = "LUMODISCONNECT";
inline constexpr const char* KP_COMPLETED_EVENT = "LUMOCOMPLETED";
inline constexpr const char* KP_ERROR_EVENT = "LUMOERROR";
inline constexpr const char* KP_CONTROLLER_MUTEX = "LUMOCONTROLER";
inline constexpr const char* KP_RT_DATA_PREFIX = "LUMORTDATA_";
inline constexpr const char* KP_DT_DATA_PREFIX = "LUMODTDATA_";
inline constexpr const char* KP_RT_ACK_PREFIX = "LUMORTACK_";
inline constexpr const char* KP_DT_ACK_PREFIX = "LUMODTACK_";

inline constexpr int32_t KP_BUFFER_SIZE = 65536;
// Offset of the request or reply payload after the two header integers.
inline constexpr int32_t KP_PAYLOAD_OFFSET = 8;
inline constexpr int32_t KP_PROTOCOL_VERSION = 30003;

// Command codes.
enum TKPCommand : int32_t {
  cmFirst = 1,
  cmNext = 2,
  cmEOF = 3,
  cmGetCols = 4,
  cmGetRow = 5,
  cmSetFilter = 6,
  cmGetSorts = 7,
  cmSetSort = 8,
  cmOpen = 9,
  cmRestore = 10,
  cmIdentify = 11,
  cmReleaseOverflow = 12,
};

}  // namespace tessel
