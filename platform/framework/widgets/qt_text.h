// Text between the framework and Qt. The framework's strings are bytes in
// the Windows code page 1252; Qt's are Unicode.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tessel {

QString ToQString(std::string_view bytes);
// Characters code page 1252 lacks become "?".
std::string FromQString(const QString& text);

}  // namespace tessel
