// Engine errors.
//
// Every failure inside the engine is raised through `RaiseError` with a
// 16-bit code (error_codes.h) and up to seven context strings. `RaiseError`
// records them in one process-wide error record, captures the calling
// thread's last operating-system and socket error numbers, and throws one
// `ETesselEngineError` whose message is "Tessel Engine Error # <code> "
// followed by the catalogue message with its contexts filled in.
//
// Threads: the error record is guarded by one critical section. A raise
// holds it from clearing the record until the exception leaves `RaiseError`,
// so concurrent raises build their exceptions one after the other. The
// exception object carries its own copy of everything.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "engine/common/error_codes.h"
#include "platform/framework/exception.h"

namespace tessel {

// Where an error was raised (file, line, function), captured by default
// arguments. Written with the compiler built-ins so that every supported
// compiler and library has it.
struct TSourceLocation {
  const char* File = "";
  uint32_t Line = 0;
  const char* Function = "";

  static constexpr TSourceLocation Current(const char* file = __builtin_FILE(),
                                           uint32_t line = __builtin_LINE(),
                                           const char* function = __builtin_FUNCTION()) {
    return TSourceLocation{file, line, function};
  }
};

// Context slots of the error record.
enum TErrorContextKind : int {
  ecServer = 0,
  ecUser = 1,
  ecDatabase = 2,
  ecTable = 3,
  ecField = 4,
  ecIndex = 5,
  ecText = 6,
  ecOSError = 7,      // GetErrorContext only: the OS error number as text
  ecSocketError = 8,  // GetErrorContext only: the socket error number as text
};

inline constexpr int ERROR_CONTEXT_COUNT = 7;
inline constexpr size_t ERROR_CONTEXT_MAX = 255;  // characters per context
inline constexpr size_t ERROR_STRING_MAX = 254;   // characters of GetErrorString

class ETesselEngineError : public Exception {
 public:
  ETesselEngineError(std::string message, uint16_t errorCode, int32_t osErrorCode,
                     int32_t socketErrorCode, std::string contexts[ERROR_CONTEXT_COUNT],
                     TSourceLocation where);

  uint16_t ErrorCode;
  int32_t OSErrorCode;
  int32_t SocketErrorCode;
  std::string ErrorServer;
  std::string ErrorUser;
  std::string ErrorDatabase;
  std::string ErrorTable;
  std::string ErrorField;
  std::string ErrorIndex;
  std::string ErrorText;
  // Where the error was raised; for debugging only, never part of the message.
  TSourceLocation Where;
};

// Raises `code` with the seven contexts in slot order. Each context is cut to
// 255 characters. Never returns.
[[noreturn]] void RaiseError(uint16_t code, std::string_view server = {},
                             std::string_view user = {}, std::string_view database = {},
                             std::string_view table = {}, std::string_view field = {},
                             std::string_view index = {}, std::string_view text = {},
                             TSourceLocation where = TSourceLocation::Current());

// Shorthand for the common case of an error naming a database and table.
[[noreturn]] void RaiseTableError(uint16_t code, std::string_view database,
                                  std::string_view table, std::string_view field = {},
                                  std::string_view index = {}, std::string_view text = {},
                                  TSourceLocation where = TSourceLocation::Current());

// Throws ETesselEngineError for `code` from the current error record. Called
// by RaiseError with the error lock held.
[[noreturn]] void DbiError(uint16_t code,
                           TSourceLocation where = TSourceLocation::Current());

// The catalogue message of `code` with the current contexts filled in, cut
// to at most 254 characters and zero-terminated in `buffer` (which must hold
// 255 bytes). Codes without a message give "An unknown error occurred".
void GetErrorString(uint16_t code, char* buffer);
std::string GetErrorString(uint16_t code);

// Context `kind` (0-6) of the record; 7 and 8 the OS and socket error
// numbers in decimal; anything else an empty string.
std::string GetErrorContext(int kind);

void AssignErrorContexts(uint16_t code, int32_t osError, int32_t socketError,
                         std::string_view server, std::string_view user,
                         std::string_view database, std::string_view table,
                         std::string_view field, std::string_view index, std::string_view text);
void ClearErrorContexts();
void LockErrorInformation();
void UnlockErrorInformation();

// The code of the most recent error raised anywhere in the process.
uint16_t GetLastErrorNumber();

// The ErrorCode of an engine error; TESSEL_OSENOMEM when memory ran out
// (std::bad_alloc and what derives from it); TESSEL_OSUNKNOWN for anything
// else.
uint16_t ConvertExceptionToStatus(const std::exception& e);

// Runs `step` (returning a code) and turns what it raises into a code as
// ConvertExceptionToStatus does; something that is not even a std::exception
// is TESSEL_OSUNKNOWN. For the layers that report errors as codes.
template <typename F>
uint16_t ErrorCodeOf(F&& step) noexcept {
  try {
    return step();
  } catch (const std::exception& e) {
    return ConvertExceptionToStatus(e);
  } catch (...) {
    return TESSEL_OSUNKNOWN;
  }
}

// Runs `step` and lets only engine errors leave it: running out of memory
// is raised as TESSEL_OSENOMEM, any other exception as TESSEL_OSUNKNOWN.
// For the entry points whose callers expect nothing but engine errors.
template <typename F>
decltype(auto) WithEngineErrors(F&& step) {
  try {
    return step();
  } catch (const ETesselEngineError&) {
    throw;
  } catch (const std::exception& e) {
    RaiseError(ConvertExceptionToStatus(e));
  } catch (...) {
    RaiseError(TESSEL_OSUNKNOWN);
  }
}

// The constant name of a code ("TESSEL_LOCKED"), empty when not catalogued.
std::string TranslateErrorConstant(uint16_t code);

// A context cut to the 255 characters a slot holds.
std::string ClampContext(std::string_view s);

// Whether `code` is in the catalogue.
bool IsCataloguedError(uint16_t code);

}  // namespace tessel
