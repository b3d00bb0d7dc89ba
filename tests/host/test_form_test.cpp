// The host's form as its resource makes it: the six components in their
// order with their settings, the table open on D:\Temp and the links
// between the components.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/test_form.h"
#include "platform/framework/widgets/application.h"
#include "platform/ipc/named_object.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace tessel {
namespace {

// The whole setup runs before the form exists, because building the form reads its resource and
// already opens the table. Nothing here calls Open.
TEST(TestFormTest, ResourceMakesTheComponentsInOrderWithTheirSettings) {
  testing::TTempDir dir;
  // Dir.Path() evidently ends in a separator, since "Temp" is joined to it directly. The 3 handed
  // to the program comes back below as the table's RecordCount.
  const std::string prepare = testing::ShellQuote(TESSEL_HOST_DEMO_PROGRAM) + " " +
                              testing::ShellQuote(dir.Path() + "Temp") + " 3 >/dev/null";
  ASSERT_EQ(std::system(prepare.c_str()), 0);
  // Stands in for drive D:, so the form's D:\Temp leads to the Temp directory filled just above.
  setenv("TESSEL_DRIVE_D", dir.Path().c_str(), 1);
  // Lets Qt run without a display; it has to be in the environment before the application is
  // initialised.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The random suffix keeps the named objects of this run apart from those of another run at the
  // same time.
  ipc::SetNameScope("hostform" + std::to_string(std::random_device{}()));
  Application().Initialize();
  RegisterHostClasses();
  {
    // The form lives in its own block so that it is destroyed, and its table and database with it,
    // before the scope's named objects are removed at the end.
    TTestForm form(nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < form.ComponentCount(); ++i) names.push_back(form.Components(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Button1", "TestConnection", "TestTable", "TestDatabase",
                                               "LumoProject1", "ReportSystem1"}));
    EXPECT_EQ(form.Caption(), "Test Form");
    EXPECT_EQ((std::vector<int>{form.Left(), form.Top(), form.Width(), form.Height()}),
              (std::vector<int>{151, 256, 448, 185}));
    EXPECT_EQ(form.Button1->Caption(), "Launch Lumo");
    EXPECT_EQ((std::vector<int>{form.Button1->Left(), form.Button1->Top(), form.Button1->Width(),
                                form.Button1->Height()}),
              (std::vector<int>{160, 72, 101, 25}));

    EXPECT_TRUE(form.TestTable->Active());
    EXPECT_EQ(form.TestTable->TableName(), "Test");
    EXPECT_EQ(form.TestTable->RecordCount(), 3);
    EXPECT_TRUE(form.TestDatabase->Connected());
    EXPECT_EQ(form.TestDatabase->Directory(), "D:\\Temp");
    EXPECT_EQ(form.TestConnection->DataSet(), form.TestTable);
    EXPECT_EQ(form.TestConnection->RuntimeVisibility(), rtEndUser);

    EXPECT_EQ(form.LumoProject1->DLLFile(), "LumoSolo");
    EXPECT_EQ(form.LumoProject1->ProjectFile(), "Test.lmo");
    EXPECT_EQ(form.LumoProject1->Engine(), form.ReportSystem1);
    EXPECT_TRUE(static_cast<bool>(form.LumoProject1->OnDesignerSave));

    const TReportSystem& r = *form.ReportSystem1;
    EXPECT_EQ((std::vector<std::string>{r.TitleSetup, r.TitleStatus, r.TitlePreview, r.SystemFiler.StatusFormat,
                                        r.SystemPrinter.StatusFormat, r.SystemPrinter.Title}),
              (std::vector<std::string>{"Output Options", "Report Status", "Report Preview",
                                        "Generating page %p", "Printing page %p", "Pressmark Report"}));
    EXPECT_EQ((std::vector<double>{r.SystemPreview.ZoomFactor, r.SystemPrinter.ScaleX, r.SystemPrinter.ScaleY,
                                   r.SystemPrinter.UnitsFactor}),
              (std::vector<double>{100, 100, 100, 1}));

    // The save handler writes nothing while the project is not open.
    const std::string project = dir.Path() + "Temp/Test.lmo";
    // Reads the file afresh on each call; a file that can't be opened gives an empty string.
    auto bytes = [&] {
      std::ifstream in(project, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    // Whether the backup exists is recorded rather than assumed, so the check is only that the
    // handler leaves that as it was.
    const bool backup = std::filesystem::exists(dir.Path() + "Temp/Test.~lm");
    // The handler is called directly, as no designer is running to fire OnDesignerSave.
    form.LumoProject1DesignerSave(form.LumoProject1);
    EXPECT_FALSE(form.LumoProject1->Opened());
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(std::filesystem::exists(dir.Path() + "Temp/Test.~lm"), backup);
  }
  ipc::RemoveScopeObjects();
}

}  // namespace
}  // namespace tessel
