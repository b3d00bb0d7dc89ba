/*
 * Converts text in both directions through one shared code page table, falling back to Latin-1
 * when the table is not found.
 */
#include "platform/framework/widgets/qt_text.h"

#include "platform/locale/code_page.h"

namespace tessel {

namespace {

// Looked up on the first call and kept, even when the result is null.
const locale::TCodePage* Ansi() {
  static const locale::TCodePage* page = locale::TCodePage::Find(1252);
  return page;
}

}  // namespace

QString ToQString(std::string_view bytes) {
  if (Ansi() == nullptr) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  std::u16string text;
  Ansi()->Decode(bytes, text);
  // The length is passed explicitly, so a zero character inside the text does not end it.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) {
  if (Ansi() == nullptr) return text.toLatin1().toStdString();
  std::string bytes;
  Ansi()->Encode(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                     static_cast<size_t>(text.size())),
                 bytes);
  return bytes;
}

}  // namespace tessel
