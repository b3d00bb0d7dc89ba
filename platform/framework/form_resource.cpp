/*
 * Keeps a process-wide map from lower-cased names to form texts, guarded by one mutex.
 * Registration stores only a view of the text, and ReadFormResource looks a view up and hands it
 * to ReadForm.
 */
#include "platform/framework/form_resource.h"

#include <map>
#include <mutex>

#include "platform/framework/form_reader.h"

namespace tessel {

namespace {

struct TResources {
  std::mutex mutex;
  std::map<std::string, std::string_view> texts;  // by lower-case name
};

TResources& Resources() {
  // Created on first use, so registrations made during static initialisation work in whatever
  // order the source files are initialised.
  static TResources resources;
  return resources;
}

std::string Key(std::string_view name) { return LowerCaseName(name); }

}  // namespace

void RegisterFormResource(const std::string& name, std::string_view text) {
  TResources& resources = Resources();
  std::lock_guard<std::mutex> lock(resources.mutex);
  resources.texts[Key(name)] = text;
}

std::optional<std::string_view> FindFormResource(std::string_view name) {
  TResources& resources = Resources();
  std::lock_guard<std::mutex> lock(resources.mutex);
  const auto it = resources.texts.find(Key(name));
  if (it == resources.texts.end()) return std::nullopt;
  return it->second;
}

void ReadFormResource(TComponent& root, std::string_view name) {
  const std::optional<std::string_view> text = FindFormResource(name);
  // Checked before the root is touched.
  if (!text) throw EResNotFound("Resource " + std::string(name) + " not found");
  ReadForm(root, *text);
}

}  // namespace tessel
