#include "engine/support/support.h"

#include "engine/support/file_list.h"
#include "engine/support/language.h"

namespace tessel {

os::TCriticalSection& SupportLock() {
  static os::TCriticalSection* lock = new os::TCriticalSection();
  return *lock;
}

bool CaseMappingNeedsCopy() { return false; }

void InitializeSupport() {
  os::TCriticalSectionGuard guard(SupportLock());
  CreateGlobalFileList();
  InitializeLanguages();
}

void FinalizeSupport() {
  os::TCriticalSectionGuard guard(SupportLock());
  FreeAllCharMaps();
  FreeGlobalFileList();
}

}  // namespace tessel
