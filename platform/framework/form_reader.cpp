/*
 * Builds live components from a parsed form tree. Read drives the work: ReadObject and ReadChild
 * call each other down the tree, SetProperty runs the registered setters, and a setter may call
 * back into AddFixup to postpone a reference. The later loops of Read depend on what that walk
 * collected: fixups_ holds the postponed references and loaded_ the raw pointers of the components
 * reached, in order. Both lists start empty on each Read.
 */
#include "platform/framework/form_reader.h"

#include "platform/framework/class_registry.h"

namespace tessel {

namespace {

// Whether `component` (perhaps freed meanwhile: only compared, never
// followed) is the root or still one of its components.
bool IsLive(const TComponent& root, const TComponent* component) {
  if (component == &root) return true;
  for (int i = 0; i < root.ComponentCount(); ++i) {
    if (root.Components(i) == component) return true;
  }
  return false;
}

std::string LineSuffix(int line) { return " on line " + std::to_string(line); }

std::string ComponentLabel(const TComponent& component, const std::string& className) {
  return component.Name().empty() ? className : component.Name();
}

}  // namespace

TFormReader::TFormReader(TComponent& root) : TFormReader(root, TClassRegistry::Global()) {}

TFormReader::TFormReader(TComponent& root, const TClassRegistry& registry)
    : root_(root), registry_(registry) {}

void TFormReader::AddFixup(const std::string& name, std::function<void(TComponent*)> apply) {
  std::string context;
  int line = 0;
  if (current_ != nullptr && property_ != nullptr) {
    // Label and line are captured now because property_ is null again when the fixup is resolved,
    // and the error for a missing target needs them.
    context = (current_->Name().empty() ? current_->ClassName() : current_->Name()) + "." +
              property_->name;
    line = property_->line;
  }
  fixups_.push_back(TFixup{name, std::move(apply), std::move(context), line});
}

TComponent* TFormReader::FindReference(std::string_view name) const {
  // The root's own name wins over a component's. The test for an empty name keeps an empty
  // reference from matching an unnamed root.
  if (SameName(name, root_.Name()) && !root_.Name().empty()) return &root_;
  if (TComponent* component = root_.FindComponent(name)) return component;
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos && SameName(name.substr(0, dot), root_.Name())) {
    // "Form1.Button1" on a root named Form1 splits at the first dot and looks up "Button1".
    return root_.FindComponent(name.substr(dot + 1));
  }
  return nullptr;
}

void TFormReader::SetProperty(TComponent& component, const std::string& className,
                              const TFormProperty& property) {
  TPropertySetter setter = registry_.FindProperty(className, property.name);
  // The class written in the form is tried first. When it does not know the property, the
  // component's own class is asked, unless both names are the same and the answer would not
  // change.
  if (!setter && !SameName(className, component.ClassName())) {
    setter = registry_.FindProperty(component.ClassName(), property.name);
  }
  const std::string context = ComponentLabel(component, className) + "." + property.name;
  if (!setter) {
    throw EReadError("Error reading " + context + ": Property " + property.name +
                     " does not exist" + LineSuffix(property.line));
  }
  // Set only around the setter call, so that AddFixup can tell which property it is called for.
  current_ = &component;
  property_ = &property;
  try {
    setter(component, property.value, *this);
  } catch (const EPropertyError& e) {
    property_ = nullptr;
    throw EReadError("Error reading " + context + ": " + e.Message() + LineSuffix(property.line));
  }
  property_ = nullptr;
}

void TFormReader::ReadObject(const TFormObject& object, TComponent& component) {
  for (const TFormProperty& property : object.properties) {
    SetProperty(component, object.className, property);
  }
  // Children come after the properties, so a parent is already configured when its first child is
  // attached. csReading ends here, while csLoading stays until Read has called Loaded.
  for (const TFormObject& child : object.children) ReadChild(child, component);
  component.ExcludeState(csReading);
}

void TFormReader::ReadChild(const TFormObject& object, TComponent& parent) {
  TComponent* component = nullptr;
  if (object.kind == okObject) {
    component = registry_.CreateComponent(object.className, &root_);
    // Until it is named, only the root's list holds it.
    loaded_.push_back(component);
    component->IncludeState(csLoading | csReading);
    // The component is already in loaded_, so if naming it throws, the handler in Read still
    // clears its state flags.
    component->SetName(object.name);
  } else {
    component = root_.FindComponent(object.name);
    if (component == nullptr) {
      throw EReadError("Ancestor for '" + object.name + "' not found" + LineSuffix(object.line));
    }
    loaded_.push_back(component);
    component->IncludeState(csLoading | csReading);
  }
  component->SetParentComponent(&parent);
  ReadObject(object, *component);
}

void TFormReader::Read(const TFormObject& form) {
  loaded_.clear();
  fixups_.clear();
  try {
    // One registered class is enough, because SetProperty looks under both names.
    if (!registry_.IsRegistered(form.className) && !registry_.IsRegistered(root_.ClassName())) {
      throw EClassNotFound("Class " + form.className + " not found");
    }
    loaded_.push_back(&root_);
    root_.IncludeState(csLoading | csReading);
    // An inherited or inline form keeps the name the root already has.
    if (!form.name.empty() && form.kind == okObject) root_.SetName(form.name);
    ReadObject(form, root_);
    for (const TFixup& fixup : fixups_) {
      // Resolved only now, so a property may refer to a component written further down the form.
      TComponent* target = FindReference(fixup.name);
      if (target == nullptr) {
        throw EReadError("Error reading " + fixup.context + ": Component " + fixup.name +
                         " not found" + LineSuffix(fixup.line));
      }
      try {
        fixup.apply(target);
      } catch (const EPropertyError& e) {
        throw EReadError("Error reading " + fixup.context + ": " + e.Message() +
                         LineSuffix(fixup.line));
      }
    }
    fixups_.clear();
    // Loaded, in creation order. A component freed by an earlier one's
    // Loaded is no longer in the root's list and is skipped.
    for (size_t i = 0; i < loaded_.size(); ++i) {
      TComponent* component = loaded_[i];
      if (!IsLive(root_, component)) continue;
      // csLoading is still set while Loaded runs, and is removed only afterwards.
      component->Loaded();
      component->ExcludeState(csLoading);
    }
  } catch (...) {
    for (TComponent* component : loaded_) {
      // A Loaded call may have freed some of these components, so each pointer is checked before
      // it is followed.
      if (IsLive(root_, component)) component->ExcludeState(csLoading | csReading);
    }
    fixups_.clear();
    loaded_.clear();
    throw;
  }
  loaded_.clear();
}

void ReadForm(TComponent& root, std::string_view text) {
  ReadForm(root, text, TClassRegistry::Global());
}

void ReadForm(TComponent& root, std::string_view text, const TClassRegistry& registry) {
  // The reader keeps a pointer into this tree while it sets a property, so the tree must outlive
  // the call to Read.
  const TFormObject form = ParseTextForm(text);
  TFormReader reader(root, registry);
  reader.Read(form);
}

}  // namespace tessel
