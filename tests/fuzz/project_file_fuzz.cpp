// Fuzz target: a report project container as read from a project file or an
// image handed back by the designer. Every input must end in a project,
// ELumoException or the stream's error; a project read must write again.
#include <cstdint>
#include <string>

#include "platform/framework/streams.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/lumo_project_manager.h"
#include "reportlink/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    TLumoProjectManager project;
    TMemoryStream stream(bytes);
    project.LoadFromStream(stream);
    TMemoryStream again;
    project.SaveToStream(again);
  } catch (const ELumoException&) {
  } catch (const EStreamError&) {
  }
  // The LZW reader alone, on the same bytes.
  try {
    LzwDecode(bytes);
  } catch (const ELumoException&) {
  }
  return 0;
}
