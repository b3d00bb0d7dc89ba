/*
 * Builds a byte-to-character table from an ICU converter once per code page number and afterwards
 * converts text without that converter. Find fills toUnicode_ first, derives the sorted reverse
 * table from it, and collects the one-way mappings last, because that step looks characters up in
 * the reverse table. Encoding tries the exact table, then the one-way mappings, then a canonical
 * decomposition, and writes '?' when all three fail. Finished pages stay in a cache guarded by a
 * mutex.
 */
#include "platform/locale/code_page.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessel::locale {
namespace {

// Undefined bytes decode into this private-use block.
constexpr char16_t UNDEFINED_BASE = 0xF700;

struct TConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

std::string ConverterName(uint16_t number) { return "windows-" + std::to_string(number); }

// The converter's one-way mappings: characters it writes as a byte that
// decodes to something else. Sorted by character.
void ReadFallbacks(UConverter* converter, const TCodePage& page,
                   std::vector<std::pair<char16_t, uint8_t>>& fallbacks) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set;
  ucnv_getUnicodeSet(converter, set.toUSet(), UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
  if (U_FAILURE(status)) return;
  // The flag makes the converter use its one-way mappings when encoding. The STOP callback turns
  // an unmappable character into an error instead of a substitution byte, which would look like a
  // mapping.
  ucnv_setFallback(converter, true);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (int32_t r = 0; r < set.getRangeCount(); ++r) {
    // Set ranges come in ascending order, so `fallbacks` is built sorted, as the binary search in
    // EncodeCodePoint requires. Characters above U+FFFF do not fit the char16_t key.
    for (UChar32 c = set.getRangeStart(r); c <= set.getRangeEnd(r) && c <= 0xFFFF; ++c) {
      uint8_t byte = 0;
      if (page.FromUnicode(static_cast<char16_t>(c), byte)) continue;
      const UChar in = static_cast<UChar>(c);
      char out[4];
      UErrorCode s = U_ZERO_ERROR;
      ucnv_resetFromUnicode(converter);
      if (ucnv_fromUChars(converter, out, 4, &in, 1, &s) == 1 && U_SUCCESS(s)) {
        fallbacks.emplace_back(static_cast<char16_t>(c), static_cast<uint8_t>(out[0]));
      }
    }
  }
}

}  // namespace

const TCodePage* TCodePage::Find(uint16_t number) {
  static std::mutex mutex;
  static std::map<uint16_t, std::unique_ptr<TCodePage>> cache;
  const std::lock_guard lock(mutex);
  if (auto it = cache.find(number); it != cache.end()) return it->second.get();

  std::unique_ptr<TCodePage> page;
  UErrorCode status = U_ZERO_ERROR;
  TConverterPtr converter(ucnv_open(ConverterName(number).c_str(), &status));
  // Only single-byte converters: every table entry is one byte.
  if (U_SUCCESS(status) && converter && ucnv_getMaxCharSize(converter.get()) == 1) {
    // An undefined byte must fail here rather than decode to a replacement character.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    page.reset(new TCodePage());
    page->number_ = number;
    for (int b = 0; b < 256; ++b) {
      const char in = static_cast<char>(b);
      UChar out[4];
      UErrorCode s = U_ZERO_ERROR;
      ucnv_reset(converter.get());
      const int32_t n = ucnv_toUChars(converter.get(), out, 4, &in, 1, &s);
      const bool defined = U_SUCCESS(s) && n == 1 && !U16_IS_SURROGATE(out[0]);
      // If byte 0x81 is undefined, it becomes U+F781 (0xF700 + 0x81).
      page->toUnicode_[b] = defined ? out[0] : static_cast<char16_t>(UNDEFINED_BASE + b);
    }
    // Two bytes decoding to one character would make the table ambiguous;
    // the later byte then counts as undefined.
    for (int b = 0; b < 256; ++b) {
      // The lowest byte keeps a shared character, so the reverse table has one entry per character
      // for its binary search.
      for (int a = 0; a < b; ++a) {
        if (page->toUnicode_[a] == page->toUnicode_[b]) {
          page->toUnicode_[b] = static_cast<char16_t>(UNDEFINED_BASE + b);
          break;
        }
      }
      page->fromUnicode_[b] = {page->toUnicode_[b], static_cast<uint8_t>(b)};
    }
    std::sort(page->fromUnicode_.begin(), page->fromUnicode_.end());
    ReadFallbacks(converter.get(), *page, page->fallbacks_);
  }
  // The pointer is taken before the move and stays valid because the cache goes on owning the
  // page. A null page is cached too, so an unknown number asks ICU just once.
  const TCodePage* result = page.get();
  cache.emplace(number, std::move(page));
  return result;
}

bool TCodePage::FromUnicode(char16_t c, uint8_t& byte) const {
  const auto it = std::lower_bound(fromUnicode_.begin(), fromUnicode_.end(), c,
                                   [](const auto& entry, char16_t v) { return entry.first < v; });
  if (it == fromUnicode_.end() || it->first != c) return false;
  byte = it->second;
  return true;
}

void TCodePage::Decode(std::string_view bytes, std::u16string& out) const {
  out.resize(bytes.size());
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = toUnicode_[static_cast<uint8_t>(bytes[i])];
}

bool TCodePage::EncodeCodePoint(char32_t c, std::string& out) const {
  uint8_t byte = 0;
  // The range check comes before the narrowing cast: U+10041 would otherwise be cut to 0x0041 and
  // written as 'A'.
  if (c <= 0xFFFF && FromUnicode(static_cast<char16_t>(c), byte)) {
    out.push_back(static_cast<char>(byte));
    return true;
  }
  const auto fallback =
      std::lower_bound(fallbacks_.begin(), fallbacks_.end(), c,
                       [](const auto& entry, char32_t v) { return entry.first < v; });
  if (fallback != fallbacks_.end() && fallback->first == c) {
    out.push_back(static_cast<char>(fallback->second));
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString decomposed;
  if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(c), decomposed)) return false;

  std::u32string parts;
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    parts.push_back(static_cast<char32_t>(decomposed.char32At(i)));
  }
  // Appends to `out` only after every part has found an exact byte, so a failed attempt leaves
  // nothing behind for the next one.
  auto encodeAll = [&](const std::u32string& sequence) {
    std::string bytes;
    for (const char32_t p : sequence) {
      if (p > 0xFFFF || !FromUnicode(static_cast<char16_t>(p), byte)) return false;
      bytes.push_back(static_cast<char>(byte));
    }
    out += bytes;
    return true;
  };
  // Prefer a precomposed base that keeps one of the marks (Vietnamese
  // "e with circumflex and dot below" is "e with circumflex" + dot below).
  for (size_t i = 1; i < parts.size(); ++i) {
    // U+1EC7 decomposes to e, dot below, circumflex. In code page 1258, pairing e with the dot (i
    // = 1) gives a letter without a byte, so that attempt fails; pairing e with the circumflex (i
    // = 2) succeeds and writes two bytes.
    const UChar32 composed = nfc->composePair(static_cast<UChar32>(parts[0]),
                                              static_cast<UChar32>(parts[i]));
    if (composed < 0) continue;
    std::u32string sequence = parts;
    sequence[0] = static_cast<char32_t>(composed);
    sequence.erase(sequence.begin() + static_cast<std::ptrdiff_t>(i));
    if (encodeAll(sequence)) return true;
  }
  return encodeAll(parts);
}

bool TCodePage::Encode(std::u16string_view text, std::string& out) const {
  out.clear();
  out.reserve(text.size());
  bool exact = true;
  for (size_t i = 0; i < text.size();) {
    char32_t c = text[i++];
    // A surrogate pair is read as one code point, so it costs one '?' rather than two. An unpaired
    // half goes on as its own value.
    if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) {
      c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(c, text[i]));
      ++i;
    }
    if (!EncodeCodePoint(c, out)) {
      out.push_back('?');
      exact = false;
    }
  }
  return exact;
}

}  // namespace tessel::locale
