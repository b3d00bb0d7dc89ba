#include "platform/os/critical_section.h"

namespace tessel::os {

TCriticalSection* OSAllocCriticalSection() { return new TCriticalSection(); }

// A section is ready once constructed; initialising and deleting are kept as
// explicit steps so callers can mirror the lifecycle they expect.
void OSInitializeCriticalSection(TCriticalSection*) {}
void OSEnterCriticalSection(TCriticalSection* section) { section->Enter(); }
void OSLeaveCriticalSection(TCriticalSection* section) { section->Leave(); }
void OSDeleteCriticalSection(TCriticalSection*) {}
void OSDeAllocCriticalSection(TCriticalSection* section) { delete section; }

}  // namespace tessel::os
