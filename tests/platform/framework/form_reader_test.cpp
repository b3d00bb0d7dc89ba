/*
 * Reads text forms into small logging components and checks the whole course of a load. The reader
 * creates the components through a class registry, sets their properties while they are marked as
 * loading, resolves references between them, and then calls Loaded on each in creation order.
 * Components hold back activation until Loaded, so the shared log shows the order in which things
 * took effect. The error cases check the messages and that no component is left loading.
 */
#include "platform/framework/form_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_form_form.h"
#include "platform/framework/class_registry.h"
#include "platform/framework/form_resource.h"

namespace tessel {
namespace {

// A small world of components that log what they do, to see the order in
// which the reader creates, sets and activates them.
std::vector<std::string> g_log;

// Opening is held back until Loaded because its other properties may come later in the text than
// Connected.
class TDemoDatabase : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TDemoDatabase"; }
  void SetDatabaseName(const std::string& name) { database_name_ = name; }
  const std::string& DatabaseName() const { return database_name_; }
  // Held back while loading, applied by Loaded.
  void SetConnected(bool value) {
    if (HasState(csLoading)) {
      streamed_connected_ = value;
    } else if (value) {
      Open();
    }
  }
  void Open() {
    // Opening twice does nothing, since a table activated earlier may already have opened the
    // database; its own Loaded then adds no second "connect" line.
    if (connected_) return;
    connected_ = true;
    g_log.push_back("connect " + Name());
  }
  void Loaded() override {
    // The base call comes first because it ends the loading state.
    TComponent::Loaded();
    g_log.push_back("loaded " + Name());
    if (streamed_connected_) Open();
  }

 private:
  std::string database_name_;
  bool streamed_connected_ = false;
  bool connected_ = false;
};

// Raised by a table whose database is missing, like an engine error would
// be: the reader must pass it on as it is.
struct EDemoOpenError : Exception {
  using Exception::Exception;
};

// Depends on a database that it finds by name, not by reference, so its activation works only
// after the properties of all components are set.
class TDemoTable : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TDemoTable"; }
  void SetDatabaseName(const std::string& name) { database_name_ = name; }
  void SetActive(bool value) {
    if (HasState(csLoading)) streamed_active_ = value;
  }
  void Loaded() override {
    TComponent::Loaded();
    g_log.push_back("loaded " + Name());
    if (!streamed_active_) return;
    // Finds its database by the shared name, as a session would.
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* db = dynamic_cast<TDemoDatabase*>(Owner()->Components(i));
      if (db != nullptr && SameName(db->DatabaseName(), database_name_)) {
        // The database may not have had its own Loaded yet; its name is already set, and that is
        // enough to find and open it.
        db->Open();
        g_log.push_back("open " + Name());
        return;
      }
    }
    // Leaves through Loaded and thus through the reader, which lets the tests see whether the
    // exception's type survives.
    throw EDemoOpenError("no database " + database_name_);
  }

 private:
  std::string database_name_;
  bool streamed_active_ = false;
};

// Covers what the other components don't: a reference to another component, an event, a list of
// strings, a set, and the parent the reader passes in.
class TDemoLink : public TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TDemoLink"; }
  void SetDataSet(TDemoTable* table) {
    data_set = table;
    // Asks the table to report its freeing, whoever owns it; Notification then clears the pointer
    // so that it never dangles.
    if (table != nullptr) table->FreeNotification(this);
  }
  void SetOnChange(const TNotifyEvent& event) { on_change = event; }
  void SetParentComponent(TComponent* parent) override { parent_seen = parent; }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == data_set) data_set = nullptr;
  }

  TDemoTable* data_set = nullptr;
  TNotifyEvent on_change;
  std::vector<std::string> lines;
  std::vector<std::string> options;
  TComponent* parent_seen = nullptr;
  bool was_loading_while_read = false;
};

class TDemoForm : public TComponent {
 public:
  explicit TDemoForm(TComponent* owner = nullptr) : TComponent(owner) {
    // The reader looks up event handlers by name in this table; the handler captures this form, so
    // it must not outlive it.
    methods_.Add<TNotifyEvent>("LinkChange", [this](TComponent* sender) { changed_by = sender; });
    // Present only with a different signature, so that binding it to OnChange can be shown to
    // fail.
    methods_.Add<std::function<void(int)>>("OtherShape", [](int) {});
  }
  std::string ClassName() const override { return "TDemoForm"; }
  const TMethodTable* Methods() const override { return &methods_; }
  void SetCaption(const std::string& caption) { this->caption = caption; }

  std::string caption;
  TComponent* changed_by = nullptr;

 private:
  TMethodTable methods_;
};

const TClassRegistry& DemoRegistry() {
  // Built on first use and kept for the life of the process; it is never freed, so no order of
  // destruction at exit can matter.
  static TClassRegistry* registry = [] {
    auto* r = new TClassRegistry;
    TClassBuilder<TDemoForm>(*r, "TDemoForm", "TComponent", false)
        .String("Caption", &TDemoForm::SetCaption);
    TClassBuilder<TDemoDatabase>(*r, "TDemoDatabase", "TComponent")
        .Boolean("Connected", &TDemoDatabase::SetConnected)
        .String("DatabaseName", &TDemoDatabase::SetDatabaseName);
    TClassBuilder<TDemoTable>(*r, "TDemoTable", "TComponent")
        .Boolean("Active", &TDemoTable::SetActive)
        .String("DatabaseName", &TDemoTable::SetDatabaseName)
        .Integer("Left", &TComponent::SetTag);  // overrides the base's ignored Left
    TClassBuilder<TDemoLink>(*r, "TDemoLink", "TComponent")
        .Reference<TDemoTable>("DataSet", &TDemoLink::SetDataSet)
        .Event<TNotifyEvent>("OnChange", &TDemoLink::SetOnChange)
        .Property("Lines.Strings",
                  [](TDemoLink& link, const TFormValue& v, TFormReader&) {
                    // Noted at the moment the property is set, as both flags are gone again once
                    // the form has been read.
                    link.was_loading_while_read =
                        link.HasState(csLoading) && link.HasState(csReading);
                    link.lines = ValueAsStrings(v);
                  })
        .Property("Options", [](TDemoLink& link, const TFormValue& v, TFormReader&) {
          link.options = ValueAsSet(v);
        });
    return r;
  }();
  return *registry;
}

void ReadDemo(TComponent& root, const std::string& text) { ReadForm(root, text, DemoRegistry()); }

TEST(FormReaderTest, CompiledResourceStreamsComponentsAndActivatesThemInCreationOrder) {
  // The resource is found although the name is given in lower case.
  const auto text = FindFormResource("tdemoform");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 29), "object DemoForm: TDemoForm\n  ");
  g_log.clear();
  TDemoForm form;
  ReadDemo(form, std::string(*text));
  EXPECT_EQ(form.Name(), "DemoForm");
  EXPECT_EQ(form.caption, "Demo 'form'");
  ASSERT_EQ(form.ComponentCount(), 3);
  auto* link = dynamic_cast<TDemoLink*>(form.Components(0));
  auto* orders = dynamic_cast<TDemoTable*>(form.Components(1));
  ASSERT_NE(link, nullptr);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(link->Name(), "Link");
  // The reference names a later component; it is set all the same.
  EXPECT_EQ(link->data_set, orders);
  // The parent arrives through SetParentComponent, and for a component at the top level it is the
  // form itself.
  EXPECT_EQ(link->parent_seen, &form);
  EXPECT_EQ(link->lines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(link->options, (std::vector<std::string>{"loOne", "loTwo"}));
  EXPECT_TRUE(link->was_loading_while_read);
  ASSERT_TRUE(link->on_change);
  // Firing the event shows that it reaches the method of this very form.
  link->on_change(link);
  EXPECT_EQ(form.changed_by, link);
  // The table, activated first, connects the database; the database's own
  // turn then finds it connected.
  EXPECT_EQ(g_log, (std::vector<std::string>{"loaded Orders", "connect ShopDb", "open Orders",
                                             "loaded ShopDb"}));
  // Loading and reading flags must all be gone, whichever component was activated first.
  for (int i = 0; i < form.ComponentCount(); ++i) {
    EXPECT_EQ(form.Components(i)->ComponentState(), 0u) << i;
  }
  EXPECT_EQ(form.ComponentState(), 0u);
  // The reference follows the table's freeing.
  delete orders;
  EXPECT_EQ(link->data_set, nullptr);
}

TEST(FormReaderTest, BadFormsRaiseReadErrorsNamingComponentPropertyAndLine) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"  object T: TDemoTable\n    Colour = 1\n  end\n",
       "Error reading T.Colour: Property Colour does not exist on line 3"},
      {"  object T: TDemoTable\n    Active = 1\n  end\n",
       "Error reading T.Active: Invalid property value on line 3"},
      {"  object T: TDemoTable\n    Left = 2147483648\n  end\n",
       "Error reading T.Left: Invalid property value on line 3"},
      {"  object T: TNoSuchClass\n  end\n", "Class TNoSuchClass not found"},
      {"  object L: TDemoLink\n    OnChange = Missing\n  end\n",
       "Error reading L.OnChange: Method Missing not found on line 3"},
      {"  object L: TDemoLink\n    OnChange = OtherShape\n  end\n",
       "Error reading L.OnChange: Invalid property value on line 3"},
      {"  object L: TDemoLink\n    DataSet = Nowhere\n  end\n",
       "Error reading L.DataSet: Component Nowhere not found on line 3"},
      {"  object D: TDemoDatabase\n  end\n  object L: TDemoLink\n    DataSet = D\n  end\n",
       "Error reading L.DataSet: Invalid property value on line 5"},
      {"  inherited Gone: TDemoTable\n  end\n", "Ancestor for 'Gone' not found on line 2"},
  };
  for (const auto& c : cases) {
    TDemoForm form;
    try {
      ReadDemo(form, std::string("object F: TDemoForm\n") + c.body + "end\n");
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Components created before the error stay with the form, but none may remain marked as
    // loading, nor may the root.
    for (int i = 0; i < form.ComponentCount(); ++i) {
      EXPECT_FALSE(form.Components(i)->HasState(csLoading)) << c.body;
    }
    EXPECT_FALSE(form.HasState(csLoading));
  }
  // A root that is not of the class its text names has none of that
  // class's properties.
  TDemoForm form;
  try {
    // The root object is a TDemoForm whatever the text says, so the table's Active is not found on
    // it.
    ReadDemo(form, "object F: TDemoTable\n  Active = True\nend\n");
    ADD_FAILURE();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Error reading F.Active: Property Active does not exist on line 2");
  }
  // A duplicate name is the component's own error.
  EXPECT_THROW(ReadDemo(form, "object F: TDemoForm\n object A: TDemoTable\n end\n"
                              " object a: TDemoTable\n end\nend"),
               EComponentError);
  EXPECT_THROW(ReadFormResource(form, "TNOSUCHFORM"), EResNotFound);
}

TEST(FormReaderTest, AnErrorOfLoadedPassesUnchangedAndLeavesNothingLoading) {
  g_log.clear();
  TDemoForm form;
  try {
    // T is created first, so its Loaded runs first and finds no database named Missing, as D has
    // no name set. The error ends the activation, and neither "loaded D" nor "connect D" is
    // logged.
    ReadDemo(form,
             "object F: TDemoForm\n"
             "  object T: TDemoTable\n    Active = True\n    DatabaseName = 'Missing'\n  end\n"
             "  object D: TDemoDatabase\n    Connected = True\n  end\n"
             "end\n");
    FAIL();
  } catch (const EDemoOpenError& e) {
    EXPECT_STREQ(e.what(), "no database Missing");
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"loaded T"}));
  ASSERT_EQ(form.ComponentCount(), 2);
  // D never had its Loaded called, so the reader itself must have cleared the flag.
  EXPECT_FALSE(form.Components(1)->HasState(csLoading));
}

TEST(FormReaderTest, InheritedObjectsAreTheFormsOwnComponents) {
  TDemoForm form;
  // Exists before reading, as a component made by an ancestor would; "inherited" then looks it up
  // by name and doesn't create a second one.
  auto* own = new TDemoTable(&form);
  own->SetName("Own");
  ReadDemo(form,
           "inherited F: TDemoForm\n"
           "  inherited Own: TDemoTable\n    Left = 7\n  end\n"
           "end\n");
  EXPECT_EQ(form.ComponentCount(), 1);
  // The table registers Left with SetTag, so the value read shows up as the tag.
  EXPECT_EQ(own->Tag(), 7);
  EXPECT_EQ(form.Name(), "");  // an inherited root keeps its name
}

}  // namespace
}  // namespace tessel
