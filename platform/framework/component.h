// The framework's component: an object with an owner, a name and a list of
// the components it owns.
//
// Ownership. A component created with an owner is inserted into the owner's
// list and freed by the owner's destructor (last created first). Freeing a
// component removes it from its owner first. Deleting a component directly
// is always allowed.
//
// Notifications. Inserting a component into an owner calls the owner's
// Notification(component, opInsert); removing it (when it is freed or moved
// to another owner) calls Notification(component, opRemove). The base
// Notification forwards the call to every component the owner owns but the
// subject itself, so each sibling hears of the change. A component that keeps a reference to a
// component of another owner calls FreeNotification on it; when either of
// the two is freed, the other gets Notification(freed, opRemove).
// Overrides of Notification must call the base one.
//
// Names. A name is empty or an identifier (a letter or underscore, then
// letters, digits and underscores). Names are unique among the components of
// one owner, ignoring case; a bad or duplicate name raises EComponentError
// and leaves the name unchanged.
//
// State. ComponentState is a set of csXXX flags. The form reader sets
// csLoading and csReading on every component it creates while it reads, and
// calls Loaded on each in creation order once the whole form is read; the
// base Loaded clears csLoading. csDestroying is set from the start of the
// destructor on, on the component and everything it owns.
//
// Destruction order. By the time ~TComponent runs, a derived class's own
// members are gone, so notifications reaching this component from its
// children see only the base class. A class whose Notification must hear of
// its children being freed, or whose destructor looks at csDestroying,
// starts its own destructor with Destroying() and DestroyComponents().
// (Components freed by their owner are marked csDestroying before their
// destructors run.)
//
// Threads: a component and its owner tree are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/exception.h"

namespace tessel {

// A failure to name, own or find a component.
class EComponentError : public Exception {
 public:
  explicit EComponentError(std::string message) : Exception(std::move(message)) {}
};

class TComponent;
class TMethodTable;

enum TOperation { opInsert, opRemove };

// The plain event: who sent it.
using TNotifyEvent = std::function<void(TComponent* sender)>;

// Flags of TComponent::ComponentState.
enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,     // being read from a form; Loaded not yet called
  csReading = 1u << 1,     // its properties are being read
  csWriting = 1u << 2,
  csDestroying = 1u << 3,  // its destructor has started
  csDesigning = 1u << 4,   // shown in a designer rather than run
  csAncestor = 1u << 5,
  csUpdating = 1u << 6,
  csFixups = 1u << 7,
  csFreeNotification = 1u << 8,  // some component asked to hear of its freeing
  csInline = 1u << 9,
};
using TComponentState = uint32_t;

// Whether `name` may be a component's name (empty or an identifier).
bool IsValidComponentName(std::string_view name);
// ASCII comparison ignoring case, as component and property names compare.
bool SameName(std::string_view a, std::string_view b);
// The name in ASCII lower case: the key of lookups that ignore case.
std::string LowerCaseName(std::string_view name);

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The class name as the form resource and messages show it.
  virtual std::string ClassName() const { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Renames the component. Raises EComponentError for a name that is not an
  // identifier ("'1x' is not a valid component name") or is already used by
  // another component of the same owner, ignoring case ("A component named
  // X already exists"); the name is then unchanged.
  virtual void SetName(const std::string& name);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at `index` (0-based, creation order); an index out
  // of range raises EComponentError.
  TComponent* Components(int index) const;
  // The position of this component in its owner's list, -1 without owner.
  int ComponentIndex() const;
  // The owned component with that name, ignoring case; null when none (and
  // for an empty name).
  TComponent* FindComponent(std::string_view name) const;

  // Takes `component` over from its current owner (which is notified of the
  // removal) and notifies this owner's components of the insertion. A name
  // that clashes with one of this owner's components raises EComponentError
  // and changes nothing.
  void InsertComponent(TComponent* component);
  // Removes an owned component from the list (notifying opRemove); it then
  // has no owner and is no longer freed by this component.
  void RemoveComponent(TComponent* component);
  // Frees every owned component, last first, each removed with opRemove.
  void DestroyComponents();
  // Sets csDestroying on this component and everything it owns.
  void Destroying();

  // Asks to be notified (opRemove) when `component` is freed, and makes
  // `component` be notified when this one is freed. Within one owner the
  // owner's notifications already do this, so nothing is recorded.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  // Whether any of `flags` is set.
  bool HasState(TComponentState flags) const { return (state_ & flags) != 0; }
  // Sets or clears csDesigning on this component and, when `children`, on
  // everything it owns.
  void SetDesigning(bool value, bool children = true);
  // Adds and removes state flags; the form reader uses these, and so do
  // tests that put a component through a streamed start.
  void IncludeState(TComponentState flags) { state_ |= flags; }
  void ExcludeState(TComponentState flags) { state_ &= ~flags; }

  // The component a form reader nests this one in (its enclosing object in
  // the text); the base ignores it, controls take it as their parent.
  virtual void SetParentComponent(TComponent* parent) { (void)parent; }
  // The handlers that event properties of a form read onto this component
  // (as root) bind to; null when it has none.
  virtual const TMethodTable* Methods() const { return nullptr; }

  // Called once the form this component was read from has been read whole;
  // the base clears csLoading. Overrides call the base first, then apply
  // the settings they held back while loading.
  virtual void Loaded();
  // Called on the owner with opInsert/opRemove for each component inserted
  // into or removed from it, and on free-notification partners. The base
  // forwards to every owned component (and forgets a freed partner).
  virtual void Notification(TComponent* component, TOperation operation);

 protected:
  // Checks that `component` (owned by this one, or about to be) may be
  // renamed from `current` to `next`; raises EComponentError when another
  // owned component already has the name `next`.
  virtual void ValidateRename(TComponent* component, const std::string& current,
                              const std::string& next);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  int32_t tag_ = 0;
  TComponentState state_ = 0;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
};

}  // namespace tessel
