// The record-level TEXTSEARCH and TEXTOCCURS of the expression evaluator.
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/core/text/text_index.h"
#include "engine/support/exp_token.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

std::atomic<TTextIndexResolver> textIndexResolver{nullptr};
// Serializes installations, so that the resolver and the evaluator's hooks
// always change together; the hooks themselves only read the atomic.
std::mutex installLock;

// The pointer is loaded once into a local, so the null test and the call use the same resolver
// even if an installation replaces it in between.
TTextIndex* ResolveTextIndex(void* owner, const TExpToken& column) {
  const TTextIndexResolver resolver = textIndexResolver.load();
  return resolver != nullptr ? resolver(owner, column) : nullptr;
}

bool TextSearchHook(void* owner, const TExpToken& column, const char* words, const char* text) {
  TTextIndex* index = ResolveTextIndex(owner, column);
  // A column that resolves to no index counts as no match, not as an error. The null tests on both
  // strings must stay ahead of strlen, which has no defined result for a null pointer.
  if (index == nullptr || words == nullptr || text == nullptr) return false;
  return index->TextSearch(words, static_cast<int32_t>(std::strlen(words)), text,
                           static_cast<int32_t>(std::strlen(text)));
}

int32_t TextOccursHook(void* owner, const TExpToken& column, const char* words,
                       const char* text) {
  TTextIndex* index = ResolveTextIndex(owner, column);
  if (index == nullptr || words == nullptr || text == nullptr) return 0;
  return index->TextOccurs(words, static_cast<int32_t>(std::strlen(words)), text,
                           static_cast<int32_t>(std::strlen(text)));
}

// The caller must hold installLock, because the resolver and the hooks are set in two separate
// steps. Storing the resolver first means a hook that runs as soon as it is set finds the new
// resolver, and on removal a hook still being called finds null and answers false or 0.
void Install(TTextIndexResolver resolver) {
  textIndexResolver.store(resolver);
  if (resolver != nullptr) {
    SetTextSearchHooks(TextSearchHook, TextOccursHook);
  } else {
    SetTextSearchHooks(nullptr, nullptr);
  }
}

}  // namespace

void InstallTextSearchHooks(TTextIndexResolver resolver) {
  const std::lock_guard<std::mutex> guard(installLock);
  Install(resolver);
}

// The test and the installation happen under one lock, so two threads cannot both find the slot
// empty. The result tells whether the given resolver is in force: repeating the installed one
// gives true, a different one gives false and changes nothing, and null gives false.
bool InstallTextSearchHooksIfAbsent(TTextIndexResolver resolver) {
  const std::lock_guard<std::mutex> guard(installLock);
  const TTextIndexResolver current = textIndexResolver.load();
  if (current == nullptr) {
    Install(resolver);
    return resolver != nullptr;
  }
  return current == resolver;
}

}  // namespace tessel
