#include "platform/framework/class_registry.h"

namespace tessel {

namespace {

std::string Key(std::string_view name) { return LowerCaseName(name); }

}  // namespace

int64_t ValueAsInteger(const TFormValue& value, int64_t low, int64_t high) {
  if (value.kind != vkInteger || value.integer < low || value.integer > high) {
    throw EInvalidPropertyValue();
  }
  return value.integer;
}

int32_t ValueAsInt32(const TFormValue& value) {
  return static_cast<int32_t>(ValueAsInteger(value, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

double ValueAsFloat(const TFormValue& value) {
  if (value.kind == vkFloat) return value.number;
  if (value.kind == vkInteger) return static_cast<double>(value.integer);
  throw EInvalidPropertyValue();
}

bool ValueAsBoolean(const TFormValue& value) {
  if (value.kind == vkIdent) {
    if (SameName(value.text, "True")) return true;
    if (SameName(value.text, "False")) return false;
  }
  throw EInvalidPropertyValue();
}

const std::string& ValueAsString(const TFormValue& value) {
  if (value.kind != vkString) throw EInvalidPropertyValue();
  return value.text;
}

const std::string& ValueAsIdent(const TFormValue& value) {
  if (value.kind != vkIdent) throw EInvalidPropertyValue();
  return value.text;
}

std::vector<std::string> ValueAsStrings(const TFormValue& value) {
  if (value.kind != vkList) throw EInvalidPropertyValue();
  std::vector<std::string> lines;
  for (const TFormValue& item : value.items) lines.push_back(ValueAsString(item));
  return lines;
}

const std::vector<std::string>& ValueAsSet(const TFormValue& value) {
  if (value.kind != vkSet) throw EInvalidPropertyValue();
  return value.names;
}

TClassRegistry::TClassRegistry() {
  // Every component has a tag; a component that is not a control keeps its
  // place in the designer as Left and Top, which a running program ignores.
  TClassBuilder<TComponent>(*this, "TComponent", "", false)
      .Integer("Tag", &TComponent::SetTag)
      .Ignored("Left")
      .Ignored("Top");
}

TClassRegistry& TClassRegistry::Global() {
  static TClassRegistry registry;
  return registry;
}

void TClassRegistry::RegisterClass(const std::string& className, const std::string& parentName,
                                   TComponentFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TClassInfo& info = classes_[Key(className)];
  info.name = className;
  info.parent = parentName;
  info.factory = std::move(factory);
}

void TClassRegistry::RegisterProperty(std::string_view className, const std::string& propertyName,
                                      TPropertySetter setter) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = classes_.find(Key(className));
  if (it == classes_.end()) {
    throw EClassNotFound("Class " + std::string(className) + " not found");
  }
  it->second.properties[Key(propertyName)] = std::move(setter);
}

const TClassRegistry::TClassInfo* TClassRegistry::Find(std::string_view className) const {
  const auto it = classes_.find(Key(className));
  return it == classes_.end() ? nullptr : &it->second;
}

bool TClassRegistry::IsRegistered(std::string_view className) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return Find(className) != nullptr;
}

bool TClassRegistry::InheritsFrom(std::string_view className, std::string_view ancestorName) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The depth bound guards against a parent chain that loops.
  const TClassInfo* info = Find(className);
  for (int depth = 0; info != nullptr && depth < 64; ++depth) {
    if (SameName(info->name, ancestorName)) return true;
    info = info->parent.empty() ? nullptr : Find(info->parent);
  }
  return false;
}

TComponent* TClassRegistry::CreateComponent(std::string_view className, TComponent* owner) const {
  TComponentFactory factory;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const TClassInfo* info = Find(className);
    if (info != nullptr) factory = info->factory;
  }
  if (!factory) throw EClassNotFound("Class " + std::string(className) + " not found");
  return factory(owner);
}

TPropertySetter TClassRegistry::FindProperty(std::string_view className,
                                             std::string_view propertyName) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string key = Key(propertyName);
  const TClassInfo* info = Find(className);
  for (int depth = 0; info != nullptr && depth < 64; ++depth) {
    const auto it = info->properties.find(key);
    if (it != info->properties.end()) return it->second;
    info = info->parent.empty() ? nullptr : Find(info->parent);
  }
  return nullptr;
}

}  // namespace tessel
