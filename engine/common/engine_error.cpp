/*
 * Keeps one process-wide record of the latest error and turns it into thrown exceptions and
 * readable messages. A raise reads the system error numbers, takes the lock, fills the record, and
 * then builds the message by looking the code up in a constant table and replacing placeholders
 * with strings from the record. Functions that touch the record take the lock themselves, and a
 * raise calls them while already holding it, so the lock has to be re-entrant.
 */
#include "engine/common/engine_error.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/os/critical_section.h"
#include "platform/os/os.h"

namespace tessel {
namespace {

// One row of the message table. The numbers in contexts are TErrorContextKind values, used in turn
// by the %s marks of message. Unused slots need an explicit -1, because an omitted one would be
// zero, which is ecServer.
struct TCatalogueEntry {
  uint16_t code;
  const char* constant;
  const char* message;
  std::array<int, 3> contexts;  // slots filling the %s placeholders; -1 ends
};

constexpr TCatalogueEntry kCatalogue[] = {
#include "engine/common/error_catalogue.inc"
};

constexpr const char* kUnknownError = "An unknown error occurred";

// Scans linearly, so with duplicate codes the first row wins; null means the code is not listed.
const TCatalogueEntry* FindEntry(uint16_t code) {
  const auto* end = std::end(kCatalogue);
  const auto* it = std::find_if(std::begin(kCatalogue), end,
                                [code](const TCatalogueEntry& e) { return e.code == code; });
  return it == end ? nullptr : it;
}

struct TErrorRecord {
  uint16_t code = 0;
  int32_t osError = 0;
  int32_t socketError = 0;
  std::string contexts[ERROR_CONTEXT_COUNT];
};

// The record and its lock live for the whole process; they are created on
// first use so that any static initialisation order works.
os::TCriticalSection& ErrorLock() {
  static os::TCriticalSection* lock = new os::TCriticalSection();
  return *lock;
}

// Takes no lock itself; callers hold ErrorLock for as long as they use the reference.
TErrorRecord& Record() {
  static TErrorRecord* record = new TErrorRecord();
  return *record;
}

std::string Clamp(std::string_view s) { return ClampContext(s); }

}  // namespace

std::string ClampContext(std::string_view s) {
  return std::string(s.substr(0, std::min(s.size(), ERROR_CONTEXT_MAX)));
}

// Copies the strings by slot number, so contexts must point to seven of them. The exception then
// stays unchanged when a later error overwrites the record.
ETesselEngineError::ETesselEngineError(std::string message, uint16_t errorCode,
                                       int32_t osErrorCode, int32_t socketErrorCode,
                                       std::string contexts[ERROR_CONTEXT_COUNT],
                                       TSourceLocation where)
    : Exception(std::move(message)),
      ErrorCode(errorCode),
      OSErrorCode(osErrorCode),
      SocketErrorCode(socketErrorCode),
      ErrorServer(contexts[ecServer]),
      ErrorUser(contexts[ecUser]),
      ErrorDatabase(contexts[ecDatabase]),
      ErrorTable(contexts[ecTable]),
      ErrorField(contexts[ecField]),
      ErrorIndex(contexts[ecIndex]),
      ErrorText(contexts[ecText]),
      Where(where) {}

// Holding the lock across several calls keeps other threads from changing the record between them;
// each call needs a matching UnlockErrorInformation.
void LockErrorInformation() { ErrorLock().Enter(); }
void UnlockErrorInformation() { ErrorLock().Leave(); }

void ClearErrorContexts() {
  os::TCriticalSectionGuard guard(ErrorLock());
  Record() = TErrorRecord{};
}

void AssignErrorContexts(uint16_t code, int32_t osError, int32_t socketError,
                         std::string_view server, std::string_view user,
                         std::string_view database, std::string_view table,
                         std::string_view field, std::string_view index, std::string_view text) {
  os::TCriticalSectionGuard guard(ErrorLock());
  TErrorRecord& r = Record();
  r.code = code;
  r.osError = osError;
  r.socketError = socketError;
  // Must follow the slot order of TErrorContextKind, since the index here becomes the slot number.
  const std::string_view values[ERROR_CONTEXT_COUNT] = {server, user,  database, table,
                                                         field,  index, text};
  for (int i = 0; i < ERROR_CONTEXT_COUNT; ++i) r.contexts[i] = Clamp(values[i]);
}

// Returns a copy because the lock is released on return, after which another thread may overwrite
// the record.
std::string GetErrorContext(int kind) {
  os::TCriticalSectionGuard guard(ErrorLock());
  if (kind >= 0 && kind < ERROR_CONTEXT_COUNT) return Record().contexts[kind];
  if (kind == ecOSError) return std::to_string(Record().osError);
  if (kind == ecSocketError) return std::to_string(Record().socketError);
  return {};
}

std::string GetErrorString(uint16_t code) {
  const TCatalogueEntry* entry = FindEntry(code);
  if (entry == nullptr) return kUnknownError;
  std::string result;
  const std::string_view message = entry->message;
  size_t next = 0;
  size_t pos = 0;
  while (pos < message.size()) {
    const size_t placeholder = message.find("%s", pos);
    if (placeholder == std::string_view::npos) {
      result.append(message.substr(pos));
      break;
    }
    result.append(message.substr(pos, placeholder - pos));
    // With contexts {3, -1, -1} the first %s becomes the table name and a second one is dropped
    // without a replacement. Inserted text is not searched for further %s marks, since only
    // message is scanned.
    if (next < entry->contexts.size() && entry->contexts[next] >= 0) {
      result.append(GetErrorContext(entry->contexts[next]));
    }
    ++next;
    pos = placeholder + 2;
  }
  if (result.size() > ERROR_STRING_MAX) result.resize(ERROR_STRING_MAX);
  return result;
}

void GetErrorString(uint16_t code, char* buffer) {
  const std::string text = GetErrorString(code);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

void DbiError(uint16_t code, TSourceLocation where) {
  std::string contexts[ERROR_CONTEXT_COUNT];
  // Each read locks separately, so the copied values belong together only if the caller already
  // holds the lock, as RaiseError does.
  for (int i = 0; i < ERROR_CONTEXT_COUNT; ++i) contexts[i] = GetErrorContext(i);
  const int32_t osError = std::stoi(GetErrorContext(ecOSError));
  const int32_t socketError = std::stoi(GetErrorContext(ecSocketError));
  // The 254-character cut applies to the catalogue text alone; the prefix with the code comes on
  // top of it.
  std::string message =
      "Tessel Engine Error # " + std::to_string(code) + " " + GetErrorString(code);
  throw ETesselEngineError(std::move(message), code, osError, socketError, contexts, where);
}

void RaiseError(uint16_t code, std::string_view server, std::string_view user,
                std::string_view database, std::string_view table, std::string_view field,
                std::string_view index, std::string_view text, TSourceLocation where) {
  // Read both error numbers before anything else can make a system call.
  const int32_t osError = os::OSLastError();
  const int32_t socketError = os::OSLastSocketError();
  os::TCriticalSectionGuard guard(ErrorLock());
  ClearErrorContexts();
  AssignErrorContexts(code, osError, socketError, server, user, database, table, field, index,
                      text);
  // Passing where on keeps the caller's location; the default argument would name this line
  // instead. The throw unwinds guard, which releases the lock once the exception is built.
  DbiError(code, where);
}

void RaiseTableError(uint16_t code, std::string_view database, std::string_view table,
                     std::string_view field, std::string_view index, std::string_view text,
                     TSourceLocation where) {
  RaiseError(code, {}, {}, database, table, field, index, text, where);
}

// Gives 0 before the first error and after ClearErrorContexts.
uint16_t GetLastErrorNumber() {
  os::TCriticalSectionGuard guard(ErrorLock());
  return Record().code;
}

uint16_t ConvertExceptionToStatus(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const ETesselEngineError*>(&e)) return engine->ErrorCode;
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return TESSEL_OSENOMEM;
  return TESSEL_OSUNKNOWN;
}

std::string TranslateErrorConstant(uint16_t code) {
  const TCatalogueEntry* entry = FindEntry(code);
  return entry == nullptr ? std::string() : std::string(entry->constant);
}

bool IsCataloguedError(uint16_t code) { return FindEntry(code) != nullptr; }

}  // namespace tessel
