// Error numbers of the calling thread and their mapping onto engine codes.
#include <cerrno>

#include "platform/os/os.h"

namespace tessel::os {
namespace {
thread_local int32_t lastSocketError = 0;
}

int32_t OSLastError() { return errno; }
void OSSetLastError(int32_t error) { errno = error; }

int32_t OSLastSocketError() { return lastSocketError; }
void OSSetLastSocketError(int32_t error) { lastSocketError = error; }

// The engine codes are those of the platform layer's error table
// (error_codes.h); they are repeated here because the platform sits below
// the engine and must not include it.
uint16_t OSMapErrorToEngineCode(int32_t error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 11010;  // TESSEL_OSENOENT
    case EMFILE:
    case ENFILE:
      return 11012;  // TESSEL_OSEMFILE
    case EACCES:
    case EPERM:
    case EROFS:
      return 11013;  // TESSEL_OSEACCES (a share conflict reports EACCES too)
    case EBADF:
      return 11014;  // TESSEL_OSEBADF
    case ENOMEM:
      return 11016;  // TESSEL_OSENOMEM
    case ENODEV:
    case ENXIO:
      return 11023;  // TESSEL_OSENODEV
    case EXDEV:
      return 11025;  // TESSEL_OSENOTSAM
    default:
      return 11047;  // TESSEL_OSUNKNOWN
  }
}

uint16_t OSLastNativeError() { return OSMapErrorToEngineCode(OSLastError()); }

}  // namespace tessel::os
