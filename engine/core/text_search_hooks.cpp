// The record-level TEXTSEARCH and TEXTOCCURS of the expression evaluator.
#include <atomic>
#include <cstring>

#include "engine/core/text_index.h"
#include "engine/support/exp_token.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

std::atomic<TTextIndexResolver> textIndexResolver{nullptr};

// Works on one loaded copy of the pointer, so a store by another thread cannot turn it null
// between the test and the call.
TTextIndex* ResolveTextIndex(void* owner, const TExpToken& column) {
  const TTextIndexResolver resolver = textIndexResolver.load();
  return resolver != nullptr ? resolver(owner, column) : nullptr;
}

bool TextSearchHook(void* owner, const TExpToken& column, const char* words, const char* text) {
  TTextIndex* index = ResolveTextIndex(owner, column);
  // The index is resolved first, then all three pointers are tested before strlen reads the
  // strings; a missing index simply means the text does not match.
  if (index == nullptr || words == nullptr || text == nullptr) return false;
  return index->TextSearch(words, static_cast<int32_t>(std::strlen(words)), text,
                           static_cast<int32_t>(std::strlen(text)));
}

int32_t TextOccursHook(void* owner, const TExpToken& column, const char* words,
                       const char* text) {
  TTextIndex* index = ResolveTextIndex(owner, column);
  // The same conditions that make TextSearchHook answer false give a count of 0 here.
  if (index == nullptr || words == nullptr || text == nullptr) return 0;
  return index->TextOccurs(words, static_cast<int32_t>(std::strlen(words)), text,
                           static_cast<int32_t>(std::strlen(text)));
}

}  // namespace

// The resolver is stored before the hooks are set, so a newly set hook already has it. Passing
// null removes both hooks, and a call that still arrives in between resolves to no index.
void InstallTextSearchHooks(TTextIndexResolver resolver) {
  textIndexResolver.store(resolver);
  if (resolver != nullptr) {
    SetTextSearchHooks(TextSearchHook, TextOccursHook);
  } else {
    SetTextSearchHooks(nullptr, nullptr);
  }
}

}  // namespace tessel
