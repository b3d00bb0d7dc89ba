// A designer library for the project component tests: it records the calls
// it gets, hands back the image it was given (through the save callback
// during DesignerShow and from DesignerSave), and answers DesignerSave with
// the value of FakeDesignerSetResult.
#include <string>

#include "reportlink/lumo_designer_api.h"

namespace {
std::string calls;
std::string image;
void* project = nullptr;
TLumoSaveCallback save = nullptr;
LumoBool result = 1;
}  // namespace

extern "C" {
void LumoCreate(const TLumoHostBlock* host, intptr_t) {
  calls += host && host->Size == sizeof(TLumoHostBlock) ? "create;" : "badhost;";
}
void DesignerCreate(void* p, TLumoSaveCallback s, TLumoSaveCallback) {
  project = p;
  save = s;
  calls += p ? "designer+cb;" : "designer;";
}
void DesignerLoad(const void* buffer, int32_t size) {
  image.assign(static_cast<const char*>(buffer), static_cast<size_t>(size));
  calls += "load;";
}
void DesignerShow(void) {
  calls += "show;";
  if (save) save(image.data(), static_cast<int32_t>(image.size()), project);
}
LumoBool DesignerSave(const void** buffer, int32_t* size) {
  calls += "save;";
  *buffer = image.data();
  *size = static_cast<int32_t>(image.size());
  return result;
}
void DesignerFree(void) { calls += "free;"; }
void LumoFree(void) { calls += "lumofree;"; }

// For the tests only.
const char* FakeDesignerCalls(void) { return calls.c_str(); }
void FakeDesignerReset(LumoBool r) {
  calls.clear();
  result = r;
}
}
