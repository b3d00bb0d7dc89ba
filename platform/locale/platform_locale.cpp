/*
 * Pairs an ICU locale with a single-byte code page and answers string comparison and case mapping
 * from the pair. The work that can be refused happens in Find, which checks the code page, the
 * locale name and the collation variant, then builds three collators and two 256-entry case tables
 * and caches the object. Nothing in the object changes after that: Compare and CompareChar turn
 * bytes into UTF-16 and hand them to the collator of the chosen strength, while Upper and Lower
 * are table lookups. The buffers Compare decodes into are per thread, so callers share no changing
 * state.
 */
#include "platform/locale/platform_locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tessel::locale {

// Defined here so that the header needs no ICU includes. The destructor has to stay in this file
// as well, because the unique_ptr member needs this type complete to delete it.
struct TPlatformLocale::TCollators {
  // Indexed by TCollationStrength.
  std::array<std::unique_ptr<icu::Collator>, 3> byStrength;
};

namespace {

// The language_script_region names ICU has data for.
const std::set<std::string>& AvailableLocales() {
  static const std::set<std::string> names = [] {
    std::set<std::string> result;
    int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) result.insert(locales[i].getBaseName());
    return result;
  }();
  return names;
}

// An absent keyword and a failed lookup both give an empty string.
std::string Keyword(const icu::Locale& locale, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  std::string value;
  icu::StringByteSink<std::string> sink(&value);
  locale.getKeywordValue(name, sink, status);
  return U_SUCCESS(status) ? value : std::string();
}

// Creates the three collators, or returns false when ICU cannot provide the
// locale's collation (or the collation variant the id asks for).
bool CreateCollators(const icu::Locale& locale, std::array<std::unique_ptr<icu::Collator>, 3>& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> base(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !base) return false;
  const std::string variant = Keyword(locale, "collation");
  if (!variant.empty()) {
    // ICU does not fail on an unknown collation variant but falls back to another order, so the
    // requested variant is compared with the one the rules really came from.
    const icu::Locale actual = base->getLocale(ULOC_ACTUAL_LOCALE, status);
    if (U_FAILURE(status) || Keyword(actual, "collation") != variant) return false;
  }
  // Punctuation is never ignored; input that is not in canonical order
  // (combining marks written as separate bytes) still compares correctly.
  base->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
  base->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) return false;

  struct TSetting {
    UColAttributeValue strength;
    UColAttributeValue caseLevel;
  };
  // Rows are in TCollationStrength order, since that enum indexes the result. "a" and "A" differ
  // under the first two rows and are equal under the third; "a" and "á" differ only under the
  // first.
  const TSetting settings[3] = {{UCOL_TERTIARY, UCOL_OFF},
                                {UCOL_PRIMARY, UCOL_ON},
                                {UCOL_PRIMARY, UCOL_OFF}};
  for (int i = 0; i < 3; ++i) {
    // Each clone inherits the punctuation and normalization settings made on base, so those must
    // be set before this loop.
    std::unique_ptr<icu::Collator> collator(base->clone());
    if (!collator) return false;
    collator->setAttribute(UCOL_STRENGTH, settings[i].strength, status);
    collator->setAttribute(UCOL_CASE_LEVEL, settings[i].caseLevel, status);
    if (U_FAILURE(status)) return false;
    out[static_cast<size_t>(i)] = std::move(collator);
  }
  return true;
}

// The byte a character's case mapping gives, or the byte itself when the
// mapping is not exactly one character of the code page.
uint8_t MapByte(const TCodePage& page, const icu::Locale& locale, uint8_t byte, bool upper) {
  icu::UnicodeString s(static_cast<UChar>(page.ToUnicode(byte)));
  if (upper) {
    s.toUpper(locale);
  } else {
    s.toLower(locale);
  }
  uint8_t mapped = byte;
  // "ß" uppercases to "SS", whose length is 2, so its byte is kept. A single character that the
  // code page lacks also falls through to the original byte.
  if (s.length() == 1 && page.FromUnicode(s.charAt(0), mapped)) return mapped;
  return byte;
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Per-thread scratch space for the UTF-16 forms of compared strings.
struct TScratch {
  std::u16string left;
  std::u16string right;
};
thread_local TScratch scratch;

}  // namespace

TPlatformLocale::~TPlatformLocale() = default;

const TPlatformLocale* TPlatformLocale::Find(std::string_view localeId, uint16_t codePage) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, uint16_t>, std::unique_ptr<TPlatformLocale>> cache;
  // Held while a locale is being built, so threads asking for the same new key end up with one
  // object.
  const std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(localeId), codePage);
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();

  std::unique_ptr<TPlatformLocale> result;
  const icu::Locale icuLocale(key.first.c_str());
  const TCodePage* page = TCodePage::Find(codePage);
  auto collators = std::make_unique<TCollators>();
  // The base name leaves out keywords: "de_DE@collation=phonebook" is looked up as "de_DE".
  // Without this test ICU would accept an unknown locale and fall back to a more general
  // collation.
  if (page && !icuLocale.isBogus() && AvailableLocales().count(icuLocale.getBaseName()) > 0 &&
      CreateCollators(icuLocale, collators->byStrength)) {
    result.reset(new TPlatformLocale());
    result->localeId_ = key.first;
    result->codePage_ = page;
    result->collators_ = std::move(collators);
    for (int b = 0; b < 256; ++b) {
      result->upper_[b] = MapByte(*page, icuLocale, static_cast<uint8_t>(b), true);
      result->lower_[b] = MapByte(*page, icuLocale, static_cast<uint8_t>(b), false);
    }
  }
  const TPlatformLocale* found = result.get();
  // A refused request is stored as a null entry, so repeating it returns nullptr without asking
  // ICU again.
  cache.emplace(std::move(key), std::move(result));
  return found;
}

int TPlatformLocale::Compare(TCollationStrength strength, const char* left, size_t leftLength,
                             const char* right, size_t rightLength) const {
  // Identical bytes are equal at every strength, so decoding is skipped. Different bytes can still
  // compare as 0 further down, as "a" and "A" do with csIgnoreAccentsAndCase.
  if (leftLength == rightLength && std::memcmp(left, right, leftLength) == 0) return 0;
  TScratch& s = scratch;
  codePage_->Decode(std::string_view(left, leftLength), s.left);
  codePage_->Decode(std::string_view(right, rightLength), s.right);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = collators_->byStrength[strength]->compare(
      s.left.data(), static_cast<int32_t>(s.left.size()), s.right.data(),
      static_cast<int32_t>(s.right.size()), status);
  return Sign(static_cast<int>(result));
}

int TPlatformLocale::CompareChar(TCollationStrength strength, uint8_t left, uint8_t right) const {
  if (left == right) return 0;
  const char16_t a = codePage_->ToUnicode(left);
  const char16_t b = codePage_->ToUnicode(right);
  UErrorCode status = U_ZERO_ERROR;
  return Sign(static_cast<int>(collators_->byStrength[strength]->compare(&a, 1, &b, 1, status)));
}

void TPlatformLocale::Upper(char* s, size_t length) const {
  // The cast to uint8_t matters where char is signed: byte 0xE4 would otherwise be the index -28.
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(upper_[static_cast<uint8_t>(s[i])]);
}

void TPlatformLocale::Lower(char* s, size_t length) const {
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(lower_[static_cast<uint8_t>(s[i])]);
}

}  // namespace tessel::locale
