// The character-map cache.
#include <algorithm>
#include <numeric>

#include "engine/support/language.h"

namespace tessel {

// Builds and caches, for each pair of language and sort number, the byte values in the order of an
// accent-blind comparison. A request searches the entries one by one under the lock and receives a
// copy. A miss builds the table with the lock still held, so two threads cannot add the same pair
// twice. Language 0 keeps plain byte order.
void TLanguageCharMapsList::BuildCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
  std::iota(map.begin(), map.end(), uint8_t{0});
  if (language == 0) return;
  // Stability matters: characters that compare equal stay in ascending byte order, as iota left
  // them.
  std::stable_sort(map.begin(), map.end(), [language, sort](uint8_t a, uint8_t b) {
    return OSCompareCharNoAccent(language, sort, static_cast<char>(a), static_cast<char>(b)) < 0;
  });
}

void TLanguageCharMapsList::GetCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
  const os::TCriticalSectionGuard guard(lock_);
  for (const TEntry& entry : entries_) {
    if (entry.Language == language && entry.SortID == sort) {
      map = entry.Map;
      return;
    }
  }
  TEntry entry{language, sort, {}};
  BuildCharMap(language, sort, entry.Map);
  entries_.push_back(entry);
  map = entry.Map;
}

int TLanguageCharMapsList::Count() {
  const os::TCriticalSectionGuard guard(lock_);
  return static_cast<int>(entries_.size());
}

void TLanguageCharMapsList::FreeAll() {
  const os::TCriticalSectionGuard guard(lock_);
  entries_.clear();
}

TLanguageCharMapsList& LanguageCharMaps() {
  static TLanguageCharMapsList maps;
  return maps;
}

void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map) {
  LanguageCharMaps().GetCharMap(language, sort, map);
}

void LockCharMaps() { LanguageCharMaps().Lock(); }
void UnlockCharMaps() { LanguageCharMaps().Unlock(); }
void FreeAllCharMaps() { LanguageCharMaps().FreeAll(); }

}  // namespace tessel
