/*
 * Starts and stops the process-wide support pieces, each sequence under one lock that is created
 * on first use and never deleted; the file list is created first and freed last.
 */
#include "engine/support/support.h"

#include "engine/support/file_list.h"
#include "engine/support/exp_token.h"
#include "engine/support/language.h"
#include "engine/support/records_bitmap.h"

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
  ExpTokenStack().Clear();
  RecordsBitmapStack().Clear();
  FreeGlobalFileList();
}

}  // namespace tessel
