/*
 * Exercises the project container and the component built on it. The ProjectManagerTest cases save
 * a sample project to bytes, read it back, and feed the loader older, cut and altered containers.
 * The LumoProjectTest cases drive TLumoProject through opening, saving, embedding an image and
 * designing, with its messages captured by the fixture. For designing, a fake library records each
 * call it receives, so a single string shows the order in which the project used it.
 */
#include "reportlink/lumo_project.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dynlib/dynamic_library.h"
#include "platform/framework/streams.h"
#include "reportlink/kp_define.h"
#include "reportlink/lumo_designer_api.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/lumo_project_manager.h"
#include "reportlink/stream_helper.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

TLumoProjectManager SampleProject() {
  TLumoProjectManager project;
  project.Modules().push_back({"Globals", "compiled globals"});
  project.Modules().push_back({"Report1Code", std::string(3000, 'c')});
  project.Properties().push_back({"Author", TLumoValue::String("Ann")});
  project.Properties().push_back({"Version", TLumoValue::Integer(3)});
  project.Params().push_back({"Title", "Say \"hi\""});
  auto item = [](TLumoItemKind kind, std::string name, std::string cls, TLumoProperties props) {
    TLumoItem i;
    i.Kind = kind;
    i.Name = std::move(name);
    i.ClassName = std::move(cls);
    i.Properties = std::move(props);
    return i;
  };
  // Deliberately out of group order: reports are written last.
  project.Items().push_back(item(ikReport, "Report1", "", {{"Caption", TLumoValue::String("List")}}));
  project.Items().push_back(item(ikGlobalPage, "Global1", "", {}));
  project.Items().push_back(item(ikDataObject, "Data1", "TDataView",
                                 {{"Connection", TLumoValue::Ident("TestConnection")}}));
  // A negative value checks that the sign survives the round trip.
  project.Items().push_back(item(ikReport, "Report2", "", {{"Columns", TLumoValue::Integer(-2)}}));
  // The second report is the active one, because a loader that fell back to the first report would
  // otherwise go unnoticed.
  project.SetActiveReport("Report2");
  return project;
}

// Params are left out of the bytes unless the caller asks for them.
std::string Saved(TLumoProjectManager& project, bool params = false) {
  TMemoryStream stream;
  project.SaveToStream(stream, params);
  return stream.DataString();
}

TEST(ProjectManagerTest, WrittenAndReadBackEqual) {
  TLumoProjectManager project = SampleProject();
  const std::string bytes = Saved(project, true);
  // Signature, version 40005, header code 0, two modules.
  EXPECT_EQ(bytes.substr(0, 10), std::string("LMO\x1A\x45\x9C\x00\x00\x00\x02", 10));

  TLumoProjectManager read;
  TMemoryStream stream(bytes);
  read.LoadFromStream(stream);
  EXPECT_EQ(read.Modules(), project.Modules());
  EXPECT_EQ(read.Params(), project.Params());
  EXPECT_EQ(read.ActiveReport(), "Report2");
  std::vector<std::string> order;
  for (const TLumoItem& i : read.Items()) order.push_back(i.Name);
  // Items are written by group, and the two reports keep their order within theirs. Data1
  // therefore moves from index 2 to index 0, which is why the comparison below pairs different
  // indexes.
  EXPECT_EQ(order, (std::vector<std::string>{"Data1", "Global1", "Report1", "Report2"}));
  EXPECT_EQ(read.Items()[0], project.Items()[2]);
  EXPECT_EQ(read.Items()[3], project.Items()[3]);
  EXPECT_FALSE(read.Modified());
  EXPECT_TRUE(read.Saved());
  // Writing what was read gives the same bytes.
  EXPECT_EQ(Saved(read, true), bytes);
  // Params travel only when asked for.
  TLumoProjectManager without;
  TMemoryStream plain(Saved(project));
  without.LoadFromStream(plain);
  EXPECT_TRUE(without.Params().empty());

  // Each pair is a quoted name, a comma, a quoted value and a semicolon, with quotes inside
  // doubled.
  EXPECT_EQ(TLumoProjectManager::EncodeParams({{"A", "1"}, {"B\"", "x\"y"}}),
            "\"A\",\"1\";\"B\"\"\",\"x\"\"y\";");
  // The decoder is more lenient than the encoder: it takes a semicolon between name and value too,
  // and drops an unfinished pair at the end.
  EXPECT_EQ(TLumoProjectManager::DecodeParams("\"A\";\"1\";\"B\"\"\",\"x\"\"y\";\"cut"),
            (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B\"", "x\"y"}}));
}

// A container written by hand: version 40004 (no modules), an unknown kind
// read as a report, an unnamed item dropped, an unknown last-active report.
TEST(ProjectManagerTest, OlderVersionsKindsAndUnnamedItems) {
  TMemoryStream stream;
  TStreamHelper h(stream);
  stream.WriteString(std::string("LMO\x1A", 4));
  h.WriteInt32(40004);
  h.WriteByte(0);
  // No item below has this name, so the loader has to choose another active report.
  h.WriteString("Gone");
  h.WriteByte(0);
  h.WriteString("TLumoProjectManager");
  h.WriteString("LumoProject");
  h.WriteString("");
  h.WriteCount(0);
  // The length is explicit because the second byte is a zero.
  const std::string empty_object("\x08\x00", 2);
  // Kind 9 is unknown and becomes a report, the entry with the empty name is dropped, and kind 2
  // is a data view. Two of the three remain, in the order written.
  for (auto [kind, name] : std::vector<std::pair<uint8_t, std::string>>{{9, "Odd"}, {4, ""}, {2, "View"}}) {
    h.WriteByte(kind);
    h.WriteString(name);
    h.WriteBlock(empty_object, LUMO_BLOCK_STORED);
  }
  // Writing left the position at the end, so the stream is rewound before loading.
  stream.SetPosition(0);
  TLumoProjectManager project;
  project.LoadFromStream(stream);
  ASSERT_EQ(project.Items().size(), 2u);
  EXPECT_EQ(project.Items()[0].Kind, ikReport);
  EXPECT_EQ(project.Items()[1].Kind, ikDataView);
  EXPECT_EQ(project.ActiveReport(), "Odd");  // the first report
}

TEST(ProjectManagerTest, DamagedContainersRaiseTheContainerOrStreamError) {
  TLumoProjectManager project = SampleProject();
  const std::string good = Saved(project);
  // Gives the message of a container error, "stream" for a stream error and an empty string for a
  // successful load. Any other exception escapes and fails the test. After a container error the
  // target must hold no items, so no half-read project is left behind.
  auto load = [](const std::string& bytes) -> std::string {
    TLumoProjectManager target;
    TMemoryStream stream(bytes);
    try {
      target.LoadFromStream(stream);
    } catch (const ELumoException& e) {
      EXPECT_TRUE(target.Items().empty());
      return e.Message();
    } catch (const EStreamError&) {
      return "stream";
    }
    return "";
  };
  std::string bad_signature = good;
  bad_signature[3] = 'X';
  EXPECT_EQ(load(bad_signature), "Invalid Project Format");
  EXPECT_EQ(load("LM"), "Invalid Project Format");
  std::string bad_code = good;
  // The header code follows four signature bytes and four version bytes, which puts it at offset
  // 8. The module count is at 9 and the first module starts at 10.
  bad_code[8] = 1;
  EXPECT_EQ(load(bad_code), "Invalid Project Header Code");
  std::string bad_method = good;
  bad_method[10 + 8] = 7;  // first module: count byte, name "Globals", then the method
  EXPECT_EQ(load(bad_method), "Unknown compression method 7");
  // Every cut of the container and every changed byte ends in a defined error
  // or a project; none crashes. A cut between items is a shorter project:
  // the four cuts before each item.
  int whole = 0;
  // Tries every shorter length, including zero, and counts the loads that succeed. Items run to
  // the end of the data without a count, so a cut exactly before one of the four items reads as a
  // complete project with fewer of them.
  for (size_t length = 0; length < good.size(); ++length) {
    whole += load(good.substr(0, length)).empty() ? 1 : 0;
  }
  EXPECT_EQ(whole, 4);
  for (size_t at = 0; at < good.size(); ++at) {
    std::string changed = good;
    // The mask is not zero, so the byte really changes. The result is ignored because some
    // changes, such as one in a name, may still give a readable project.
    changed[at] = static_cast<char>(changed[at] ^ 0x5A);
    load(changed);
  }
}

TEST(ProjectManagerTest, FilesKeepTheirPreviousVersionAndEmptyFilesGiveANewProject) {
  testing::TTempDir dir;
  const std::string file = dir.File("Test.lmo");
  TLumoProjectManager project = SampleProject();
  project.SaveToFile(file);
  const std::string first = testing::ReadFileBytes(file);
  // Dropping an item makes the second file differ from the first, so the backup can be told from
  // the new file.
  project.Items().pop_back();
  project.SaveToFile(file);
  EXPECT_EQ(testing::ReadFileBytes(dir.File("Test.~lm")), first);
  EXPECT_NE(testing::ReadFileBytes(file), first);
  EXPECT_FALSE(os::OSFileExists(dir.File("Test.$$$")));

  TLumoProjectManager read;
  read.LoadFromFile(file);
  EXPECT_EQ(read.Items().size(), 3u);
  EXPECT_EQ(read.FileName(), file);

  testing::WriteFileBytes(dir.File("Empty.lmo"), "");
  // The manager treats a missing file like an empty one, unlike TLumoProject::Open, which raises
  // an error for it.
  for (const std::string& name : {dir.File("Empty.lmo"), dir.File("Missing.lmo")}) {
    TLumoProjectManager fresh;
    fresh.LoadFromFile(name);
    // The new project takes the default name and not the path that was asked for.
    EXPECT_EQ(fresh.FileName(), "Project1.lmo");
    ASSERT_EQ(fresh.Items().size(), 1u);
    EXPECT_EQ(fresh.Items()[0].Name, "Report1");
    EXPECT_FALSE(fresh.Saved());
  }
}

class LumoProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_.clear();
    // The hook is static and captures this fixture, so TearDown has to clear it before the fixture
    // is destroyed.
    TLumoProject::ShowMessage = [this](const std::string& m) { messages_.push_back(m); };
  }
  void TearDown() override { TLumoProject::ShowMessage = nullptr; }
  testing::TTempDir dir_;
  std::vector<std::string> messages_;
};

TEST_F(LumoProjectTest, OpenCloseSaveAndTheirMessages) {
  TLumoProject project(nullptr);
  // A name without an extension gets .lmo, while one that has an extension, such as .rep, is kept.
  project.SetProjectFile(dir_.File("Test"));
  EXPECT_EQ(project.ProjectFile(), dir_.File("Test.lmo"));
  project.SetProjectFile(dir_.File("Test.rep"));
  EXPECT_EQ(project.ProjectFile(), dir_.File("Test.rep"));
  project.SetProjectFile(dir_.File("Test.lmo"));

  try {
    project.Open();
    // Reached only if Open did not raise.
    ADD_FAILURE();
  } catch (const ELumoException& e) {
    EXPECT_EQ(e.Message(), "The following reporting project does not exist:\n\"" + dir_.File("Test.lmo") + "\"");
  }
  project.Save();  // closed: nothing is written
  EXPECT_FALSE(os::OSFileExists(dir_.File("Test.lmo")));

  // The file only has to exist for Open to succeed; its emptiness then leads to a new project.
  testing::WriteFileBytes(dir_.File("Test.lmo"), "");
  std::string events;
  project.OnBeforeOpen = [&](TComponent*) { events += "bo;"; };
  project.OnAfterOpen = [&](TComponent*) { events += "ao;"; };
  project.OnBeforeClose = [&](TComponent*) { events += "bc;"; };
  project.OnAfterClose = [&](TComponent*) { events += "ac;"; };
  project.Open();
  project.Open();  // already open
  EXPECT_EQ(project.ProjectManager().Items().size(), 1u);  // an empty file is a new project
  project.Save();
  project.Close();
  project.Close();
  // The second Open and the second Close fire no events, so each one appears once.
  EXPECT_EQ(events, "bo;ao;bc;ac;");
  TLumoProjectManager check;
  check.LoadFromFile(dir_.File("Test.lmo"));
  EXPECT_EQ(check.Items()[0].Name, "Report1");
}

TEST_F(LumoProjectTest, EmbeddedImageAndTheNewerFileQuestion) {
  TLumoProjectManager sample = SampleProject();
  const std::string image = Saved(sample);
  TLumoProject project(nullptr);
  project.SetEmbeddedImage(image, 1.5);
  TMemoryStream blob;
  project.WriteLumoBlob(blob);
  EXPECT_EQ(blob.Size(), static_cast<int64_t>(4 + 10 + image.size()));
  blob.SetPosition(0);
  TLumoProject copy(nullptr);
  copy.ReadLumoBlob(blob);
  copy.Open();  // no file: the image is used
  EXPECT_EQ(copy.ProjectManager().Items().size(), 4u);

  // The new project has one item and the image has four, so the item count below tells which
  // source was opened.
  TLumoProjectManager other;
  other.New();
  other.SaveToFile(dir_.File("Disk.lmo"));
  std::vector<std::string> questions;
  bool answer = false;
  // The lambda captures by reference, so changing the answer between passes is enough to take both
  // branches.
  TLumoProject::AskYesNo = [&](const std::string& q) {
    questions.push_back(q);
    return answer;
  };
  for (bool yes : {false, true}) {
    answer = yes;
    TLumoProject asked(nullptr);
    asked.SetProjectFile(dir_.File("Disk.lmo"));
    asked.SetEmbeddedImage(image, 1.5);  // 1900-01-01: older than the file
    asked.Open();
    EXPECT_EQ(asked.ProjectManager().Items().size(), yes ? 1u : 4u);
  }
  // The static hook refers to locals of this test and must not outlive them.
  TLumoProject::AskYesNo = nullptr;
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0],
            "The report project stored in the executable is older than the disk file\n\"" +
                dir_.File("Disk.lmo") + "\"\nDo you want to use the file on disk?");
}

TEST_F(LumoProjectTest, DesignHandsTheProjectToTheLibraryAndTakesItBack) {
  std::string error;
  // This handle stays open for the whole test. It keeps the library loaded after the project
  // releases its own handle, so the recorded calls can still be read once Design has returned.
  auto fake = dynlib::TDynamicLibrary::Load(TEST_LIBRARY_DIR "FakeDesigner", &error);
  ASSERT_TRUE(fake) << error;
  using TCallsProc = const char* (*)();
  auto calls = fake->LookupFunction<TCallsProc>("FakeDesignerCalls");
  auto reset = fake->LookupFunction<void (*)(LumoBool)>("FakeDesignerReset");

  TLumoProjectManager sample = SampleProject();
  sample.SaveToFile(dir_.File("Test.lmo"));
  TLumoProject project(nullptr);
  project.SetDLLFile(TEST_LIBRARY_DIR "FakeDesigner");
  project.SetProjectFile(dir_.File("Test.lmo"));
  int saves = 0;
  project.OnDesignerSave = [&](TComponent* sender) {
    EXPECT_EQ(sender, &project);
    ++saves;
    static_cast<TLumoProject*>(sender)->Save();
  };
  // Clears the recorded calls and makes DesignerSave report success.
  reset(1);
  EXPECT_TRUE(project.Design());
  // The +cb mark means that a project pointer was passed with the callbacks. The fake calls the
  // save callback once during show, which accounts for the single save counted below.
  EXPECT_STREQ(calls(), "create;designer+cb;load;show;save;free;lumofree;");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(project.ProjectManager().Items().size(), 4u);
  EXPECT_TRUE(os::OSFileExists(dir_.File("Test.~lm")));  // the save wrote the file again

  // No save handler: no callbacks; the designer's false leaves the project.
  project.OnDesignerSave = nullptr;
  project.ProjectManager().Items().pop_back();
  reset(0);
  EXPECT_FALSE(project.Design());
  EXPECT_STREQ(calls(), "create;designer;load;show;save;free;lumofree;");
  // The file on disk still has four items; three here shows that Design worked on the project
  // already open and did not load the file again.
  EXPECT_EQ(project.ProjectManager().Items().size(), 3u);

  // A handler failing inside the callback surfaces after the designer closed,
  // and the library is still unloaded.
  project.OnDesignerSave = [](TComponent*) { throw ELumoException("disk full"); };
  reset(1);
  EXPECT_THROW(project.Design(), ELumoException);
  // The save step is absent: after a failed callback the designer is not asked for its result, yet
  // both free calls still happen before the exception reaches the caller.
  EXPECT_STREQ(calls(), "create;designer+cb;load;show;free;lumofree;");

  // A project file that is missing: the designer is never created, the
  // library is still unloaded.
  project.Close();
  project.SetProjectFile(dir_.File("Gone.lmo"));
  reset(1);
  EXPECT_THROW(project.Design(), ELumoException);
  // LumoCreate runs before the project is opened, so it has to be matched by LumoFree even when
  // opening fails.
  EXPECT_STREQ(calls(), "create;lumofree;");
}

TEST_F(LumoProjectTest, DesignerLibraryMissingOrWithoutExports) {
  TLumoProject project(nullptr);
  project.SetProjectFile(dir_.File("Test.lmo"));
  project.SetDLLFile(dir_.File("NoSuchDesigner"));
  try {
    project.Design();
    ADD_FAILURE();
  } catch (const EPressmark& e) {
    EXPECT_EQ(e.Message(), "Error loading " + dir_.File("NoSuchDesigner"));
  }
  // A library that cannot be loaded raises an error, while one that loads but lacks the expected
  // functions only shows a message and returns false.
  project.SetDLLFile(TEST_LIBRARY_DIR "NoExports");
  EXPECT_FALSE(project.Design());
  EXPECT_EQ(messages_, std::vector<std::string>{"The Lumo System is not currently loaded"});
  // Test.lmo was never written in this test, so an attempt to open it would have raised an error
  // instead of giving the false above.
  EXPECT_FALSE(project.Opened());
}

}  // namespace
}  // namespace tessel
