#include "platform/framework/db_error.h"

namespace tessel {

std::string FormatMessage(const std::string& format, const std::string& a, const std::string& b) {
  std::string out;
  const std::string* args[2] = {&a, &b};
  int next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
      if (next < 2) out += *args[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(const std::string& format, const std::string& a, const std::string& b) {
  throw EDatabaseError(FormatMessage(format, a, b));
}

}  // namespace tessel
