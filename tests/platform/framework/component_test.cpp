#include "platform/framework/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel {
namespace {

// Writes every notification it hears, and its own freeing, to a shared log
// as "receiver:insert:subject" / "receiver:remove:subject" / "~receiver".
class TRecorder : public TComponent {
 public:
  TRecorder(TComponent* owner, const std::string& name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    SetName(name);
  }
  ~TRecorder() override {
    Destroying();
    DestroyComponents();
    log_.push_back("~" + Name() + (HasState(csDestroying) ? "" : "(not destroying)"));
  }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    log_.push_back(Name() + (operation == opInsert ? ":insert:" : ":remove:") +
                   component->Name());
  }

 private:
  std::vector<std::string>& log_;
};

TEST(ComponentTest, OwnerFreesItsComponentsLastFirstNotifyingEachRemoval) {
  std::vector<std::string> log;
  auto* form = new TRecorder(nullptr, "Form", log);
  new TRecorder(form, "A", log);
  new TRecorder(form, "B", log);
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->Components(1)->Name(), "B");
  EXPECT_EQ(form->Components(1)->ComponentIndex(), 1);
  log.clear();
  delete form;
  const std::vector<std::string> expected = {"A:remove:B", "Form:remove:B", "~B",
                                             "Form:remove:A", "~A", "~Form"};
  EXPECT_EQ(log, expected);
}

TEST(ComponentTest, InsertAndRemoveReachTheOwnerAndEverySibling) {
  std::vector<std::string> log;
  TRecorder form(nullptr, "Form", log);
  new TRecorder(&form, "A", log);
  // The owner's name is set after it is inserted, so the insertion shows an
  // empty name; what matters is who hears it.
  log.clear();
  auto* b = new TRecorder(&form, "B", log);
  EXPECT_EQ(log, (std::vector<std::string>{"A:insert:", "Form:insert:"}));
  log.clear();
  delete b;
  EXPECT_EQ(log, (std::vector<std::string>{"~B", "A:remove:B", "Form:remove:B"}));
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.FindComponent("b"), nullptr);
}

TEST(ComponentTest, NamesAreIdentifiersUniqueWithinOneOwnerIgnoringCase) {
  TComponent form(nullptr);
  auto* a = new TComponent(&form);
  a->SetName("Table1");
  auto* b = new TComponent(&form);
  for (const char* bad : {"1x", "a b", "a-b", "é"}) {
    EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  }
  try {
    b->SetName("TABLE1");
    FAIL() << "duplicate accepted";
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named TABLE1 already exists");
  }
  EXPECT_EQ(b->Name(), "");
  a->SetName("TABLE1");  // a new case of its own name is no clash
  b->SetName("_db2");
  EXPECT_EQ(form.FindComponent("table1"), a);
  EXPECT_EQ(form.FindComponent("_DB2"), b);
  EXPECT_EQ(form.FindComponent(""), nullptr);
  // The same name under another owner is fine.
  TComponent other(nullptr);
  TComponent c(&other);
  c.SetName("Table1");
  // Moving it to the first owner clashes and leaves it where it was.
  EXPECT_THROW(form.InsertComponent(&c), EComponentError);
  EXPECT_EQ(c.Owner(), &other);
  EXPECT_EQ(form.ComponentCount(), 2);
  EXPECT_THROW(form.Components(2), EComponentError);
}

TEST(ComponentTest, FreeNotificationTellsEachPartnerOfTheOthersFreeing) {
  std::vector<std::string> log;
  TRecorder form1(nullptr, "Form1", log);
  TRecorder form2(nullptr, "Form2", log);
  auto* table = new TRecorder(&form1, "Table", log);
  auto* link = new TRecorder(&form2, "Link", log);
  auto* other = new TRecorder(&form2, "Other", log);
  link->FreeNotification(table);
  other->FreeNotification(table);
  EXPECT_TRUE(table->HasState(csFreeNotification));
  log.clear();
  delete table;
  EXPECT_NE(std::find(log.begin(), log.end(), "Link:remove:Table"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Other:remove:Table"), log.end());
  // The partners forgot it: freeing them later touches nothing freed.
  log.clear();
  delete link;
  EXPECT_EQ(log, (std::vector<std::string>{"~Link", "Other:remove:Link", "Form2:remove:Link"}));
  // And the other direction, with a removed subscription.
  auto* source = new TRecorder(&form1, "Source", log);
  other->FreeNotification(source);
  other->RemoveFreeNotification(source);
  log.clear();
  delete other;
  EXPECT_EQ(std::count(log.begin(), log.end(), "Source:remove:Other"), 0);
}

TEST(ComponentTest, StateFlagsForLoadingDesigningAndDestroying) {
  std::vector<std::string> log;
  auto* form = new TRecorder(nullptr, "Form", log);
  auto* child = new TRecorder(form, "Child", log);
  child->IncludeState(csLoading | csReading);
  child->ExcludeState(csReading);
  child->Loaded();
  EXPECT_EQ(child->ComponentState(), 0u);
  form->SetDesigning(true);
  EXPECT_TRUE(child->HasState(csDesigning));
  new TRecorder(form, "Late", log);  // joins a designing owner: designing too
  EXPECT_TRUE(form->Components(1)->HasState(csDesigning));
  log.clear();
  delete form;  // every destructor above checks csDestroying
  for (const auto& line : log) EXPECT_EQ(line.find("not destroying"), std::string::npos) << line;
}

}  // namespace
}  // namespace tessel
