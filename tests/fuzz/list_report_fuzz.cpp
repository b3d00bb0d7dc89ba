// The designer's readers of outside input: frames from the designer
// program, and list reports in the report items of a project image. Each
// input ends in a frame, a broken channel, a container error or a list
// report error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "designer/designer_channel.h"
#include "designer/list_report.h"
#include "platform/framework/exception.h"
#include "platform/framework/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessel;
  using namespace tessel::designer;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string buffer = input, tag, payload;
  std::string image = input;
  while (TakeFrame(buffer, tag, payload) == TFrameState::fsFrame) image = payload;
  try {
    TLumoProjectManager project;
    TMemoryStream stream(image);
    project.LoadFromStream(stream);
    for (TLumoItem& item : project.Items()) {
      if (!IsListReport(item)) continue;
      try {
        const TListReport report = ReadListReport(item);
        WriteListReport(report, item);
        if (!(ReadListReport(item) == report)) __builtin_trap();  // written as read
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
