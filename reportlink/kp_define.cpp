/*
 * Holds the translation hook of the report package, its message formatter and the lookups for
 * column data types. The hook is shared by the whole process and reached only under a mutex.
 */
#include "reportlink/kp_define.h"

#include <mutex>

namespace tessel {

using namespace kp;

namespace {

std::mutex hook_mutex;
// Built on first use, so it exists even for a caller running during static initialisation. Callers
// must hold hook_mutex.
TTranslateHook& HookRef() {
  static TTranslateHook hook;
  return hook;
}

// Indexed by the TKPDataType value, so the order must match the enum.
constexpr const char* TYPE_NAMES[KP_DATA_TYPE_COUNT] = {
    "dtString", "dtInteger", "dtBoolean", "dtFloat",   "dtCurrency", "dtBCD",  "dtDate",
    "dtTime",   "dtDateTime", "dtBlob",   "dtMemo",    "dtGraphic",  "dtInt64"};

}  // namespace

void SetTranslateHook(TTranslateHook hook) {
  std::lock_guard guard(hook_mutex);
  HookRef() = std::move(hook);
}

std::string Translate(const std::string& text) {
  TTranslateHook hook;
  {
    std::lock_guard guard(hook_mutex);
    // Copied under the lock and called outside it, so a hook may itself call Translate or
    // SetTranslateHook without deadlock.
    hook = HookRef();
  }
  return hook ? hook(text) : text;
}

// The pattern "%0:s of %1:s" with "2" and "5" gives "2 of 5". A placeholder without an argument
// vanishes, other percent signs are copied, and inserted text is not scanned again.
std::string FormatMessage(const std::string& pattern, std::initializer_list<std::string> args) {
  std::string out;
  const std::string* values = args.begin();
  const size_t count = args.size();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (count > 0) out += values[0];
        ++i;
        continue;
      }
      if (i + 3 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9' &&
          pattern[i + 2] == ':' && pattern[i + 3] == 's') {
        const size_t n = static_cast<size_t>(pattern[i + 1] - '0');
        if (n < count) out += values[n];
        i += 3;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string KPDataTypeName(int32_t type) {
  return type >= 0 && type < KP_DATA_TYPE_COUNT ? TYPE_NAMES[type] : "";
}

bool KPDataTypeOfName(const std::string& name, TKPDataType* type) {
  for (int32_t i = 0; i < KP_DATA_TYPE_COUNT; ++i) {
    if (name == TYPE_NAMES[i]) {
      *type = static_cast<TKPDataType>(i);
      return true;
    }
  }
  return false;
}

int32_t KPFilterValueSize(int32_t type) {
  switch (type) {
    case dtInteger: return 4;
    case dtBoolean: return 1;
    case dtFloat: return 10;
    case dtCurrency:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtInt64: return 8;
    default: return 0;
  }
}

}  // namespace tessel
