// Feeds arbitrary bytes to the text form parser and reads what parses onto a
// root of a small class world. Every input must end in components or one of
// the framework's defined errors (EParserError, EReadError and its kinds,
// EComponentError), never a crash, a hang, or a component left loading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/framework/class_registry.h"
#include "platform/framework/form_parser.h"
#include "platform/framework/form_reader.h"

namespace {

using namespace tessel;

class TFuzzItem : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TFuzzItem"; }
  void SetText(const std::string& text) { text_ = text; }
  void SetCount(int32_t count) { count_ = count; }
  void SetFlag(bool flag) { flag_ = flag; }
  // A null peer clears the reference and skips the FreeNotification call, which needs an object.
  void SetPeer(TFuzzItem* peer) {
    peer_ = peer;
    if (peer != nullptr) peer->FreeNotification(this);
  }
  void SetOnEvent(const TNotifyEvent& event) { event_ = event; }
  void SetParentComponent(TComponent* parent) override { parent_ = parent; }

 private:
  std::string text_;
  int32_t count_ = 0;
  bool flag_ = false;
  TFuzzItem* peer_ = nullptr;
  TNotifyEvent event_;
  TComponent* parent_ = nullptr;
};

class TFuzzRoot : public TComponent {
 public:
  // Built without an owner. "Handler" is the one method name in the table, so form text can name a
  // method that exists as well as ones that don't.
  TFuzzRoot() : TComponent(nullptr) {
    methods_.Add<TNotifyEvent>("Handler", [](TComponent*) {});
  }
  std::string ClassName() const override { return "TFuzzRoot"; }
  const TMethodTable* Methods() const override { return &methods_; }

 private:
  TMethodTable methods_;
};

// Built on the first call and never deleted, so all inputs of a process share one registry.
const TClassRegistry& Registry() {
  static TClassRegistry* registry = [] {
    auto* r = new TClassRegistry;
    TClassBuilder<TFuzzRoot>(*r, "TFuzzRoot", "TComponent", false);
    TClassBuilder<TFuzzItem>(*r, "TFuzzItem", "TComponent")
        .String("Text", &TFuzzItem::SetText)
        .Integer("Count", &TFuzzItem::SetCount)
        .Boolean("Flag", &TFuzzItem::SetFlag)
        .Reference<TFuzzItem>("Peer", &TFuzzItem::SetPeer)
        .Event<TNotifyEvent>("OnEvent", &TFuzzItem::SetOnEvent)
        .Property("Lines", [](TFuzzItem&, const TFormValue& v, TFormReader&) { ValueAsStrings(v); })
        .Property("Items", [](TFuzzItem&, const TFormValue& v, TFormReader&) {
          // A collection is accepted and its contents ignored; any other kind is refused by
          // throwing.
          if (v.kind != vkCollection) throw EInvalidPropertyValue();
        });
    return r;
  }();
  return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Declared outside the try so that the state checks below can still inspect it after a failed
  // read.
  TFuzzRoot root;
  try {
    // An exception of any other type leaves the function uncaught and so counts as a finding.
    ReadForm(root, text, Registry());
  } catch (const EParserError&) {
  } catch (const EReadError&) {
  } catch (const EComponentError&) {
  }
  // Reached after a caught error too: a read that fails halfway must also have ended the loading
  // state.
  if (root.HasState(csLoading)) std::abort();
  for (int i = 0; i < root.ComponentCount(); ++i) {
    if (root.Components(i)->HasState(csLoading | csReading)) std::abort();
  }
  return 0;
}
