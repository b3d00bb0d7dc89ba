// Start and stop of the support layer's process-wide pieces: the file list,
// the object pools, the character-map cache and the language table, and the
// support lock.
#pragma once

#include "platform/os/critical_section.h"

namespace tessel {

void InitializeSupport();
void FinalizeSupport();

// Serialises the support layer's own one-time work.
os::TCriticalSection& SupportLock();

// Whether case mapping must go through a separate buffer (a platform that
// cannot map a string onto itself). Probed once at start-up; this platform
// maps in place.
bool CaseMappingNeedsCopy();

}  // namespace tessel
