// List reports in report items: the bytes they are written as, reading them
// back through the project container, and what the designer leaves alone.
#include <gtest/gtest.h>

#include "designer/list_report.h"
#include "platform/framework/streams.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/lumo_property.h"

namespace tessel::designer {
namespace {

// Checks that a list report survives as typed properties of a report item: first the exact bytes,
// then a trip through a saved and reloaded project, then bad input and defaults. S and Str spell
// out expected bytes, and Sample supplies the report that the byte test and the round trip each
// adjust. WriteListReport fills an item's properties and ReadListReport rebuilds the report from
// them.
std::string S(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}
// Puts one length byte before the text, so "Staff" becomes 5 and five letters; a text over 255
// characters would not fit this form.
std::string Str(const std::string& text) { return static_cast<char>(text.size()) + text; }

TListReport Sample() {
  TListReport report;
  report.Connection = "TestConnection";
  report.Title = "Staff";
  report.PageHeader = "Page %p";
  report.PageFooter = "";
  // Width 200 lies above kMaxColumnWidth, so this report does not come back equal to itself; a
  // comparison after reading has to clamp that column first.
  report.Columns = {{"Name", "Who", 40}, {"City", "Where", 200}};
  return report;
}

TEST(ListReportTest, ItemPropertiesHaveTheDocumentedBytes) {
  TLumoItem item;
  TListReport report = Sample();
  report.Columns = {{"Name", "", 40}};
  WriteListReport(report, item);
  TMemoryStream stream;
  TStreamHelper helper(stream);
  TLumoWriter(helper).WriteObject(item.Properties);
  const std::string expected =
      S({8}) + Str("ReportKind") + S({0}) + Str("rkList") +          //
      Str("Connection") + S({6}) + Str("TestConnection") +           //
      Str("Title") + S({6}) + Str("Staff") +                         //
      Str("PageHeader") + S({6}) + Str("Page %p") +                  //
      Str("PageFooter") + S({6, 0}) +                                // empty, yet written
      Str("Columns") + S({10}) + Str("TListColumn") +                //
      Str("FieldName") + S({6}) + Str("Name") +                      // no Caption: empty
      Str("Width") + S({1, 40}) + S({0}) +                           // end of the column
      S({0}) +                                                       // end of the list
      S({0});                                                        // end of the object
  EXPECT_EQ(stream.DataString(), expected);
}

TEST(ListReportTest, ReportsRoundTripThroughTheContainerAndOtherItemsStayAsTheyWere) {
  TLumoProjectManager project;
  project.New();
  TLumoItem object{ikDataObject, "Query1", "TSomeDataObject",
                   {{"SQL", TLumoValue::String("select *")},
                    {"Pos", TLumoValue::Real(1.5)},
                    {"Sizes", TLumoValue::Set({"szA", "szB"})}}};
  TLumoItem foreign{ikReport, "Fancy", "", {{"ReportKind", TLumoValue::Ident("rkBanded")}}};
  project.Items().push_back(object);
  project.Items().push_back(foreign);
  // New leaves a blank report at the front. The reference is taken after both push_back calls,
  // since growing the list could move its items.
  TLumoItem& blank = project.Items()[0];
  ASSERT_TRUE(IsListReport(blank));
  blank.Properties.push_back({"Later", TLumoValue::Integer(-5)});  // unknown to us: kept
  WriteListReport(Sample(), blank);

  TMemoryStream image;
  project.SaveToStream(image);
  TLumoProjectManager read;
  TMemoryStream again(image.DataString());
  read.LoadFromStream(again);
  ASSERT_EQ(read.Items().size(), 3u);
  // A missing name records a failure and gives an empty item, so the checks after it still run.
  const auto find = [&](const std::string& name) {
    for (const TLumoItem& item : read.Items())
      if (item.Name == name) return item;
    ADD_FAILURE() << name;
    return TLumoItem{};
  };
  const TLumoItem list = find("Report1");
  TListReport expected = Sample();
  expected.Columns[1].Width = kMaxColumnWidth;  // 200 mm is past the limit
  EXPECT_EQ(ReadListReport(list), expected);
  // Still in front: writing a report keeps the foreign property where it was and puts its own
  // behind it.
  EXPECT_EQ(list.Properties.front().Name, "Later");
  EXPECT_EQ(find("Query1"), object);
  EXPECT_EQ(find("Fancy"), foreign);
  EXPECT_FALSE(IsListReport(find("Fancy")));
  EXPECT_FALSE(IsListReport(find("Query1")));
}

TEST(ListReportTest, NewReportsAndIllFormedProperties) {
  // The empty report of a new project reads as a report with the default
  // footer and nothing else.
  EXPECT_EQ(ReadListReport(TLumoItem{}), TListReport());
  // Each set has one value of the wrong kind: a number as title, a text as column list, a list of
  // another class, a text as width. Reading must throw instead of falling back to defaults.
  for (const TLumoProperties& bad : std::vector<TLumoProperties>{
           {{"Title", TLumoValue::Integer(3)}},
           {{"Columns", TLumoValue::String("Name")}},
           {{"Columns", TLumoValue::ObjectList({{"TOther", {}}})}},
           {{"Columns", TLumoValue::ObjectList({{"TListColumn", {{"Width", TLumoValue::String("9")}}}})}}}) {
    TLumoItem item{ikReport, "R", "", bad};
    EXPECT_THROW(ReadListReport(item), ELumoException) << bad.front().Name;
  }
}

TEST(ListReportTest, DefaultReportsNamesAndPageTexts) {
  const TListReport report = DefaultListReport(
      "C", {{"Id", kp::dtInteger, 0, "", ""}, {"Pic", kp::dtGraphic, 0, "", ""},
            {"Name", kp::dtString, 100, "Full name", ""}, {"Raw", kp::dtBlob, 0, "", ""}});
  ASSERT_EQ(report.Columns.size(), 2u);  // blobs and graphics are not printed
  EXPECT_EQ(report.Columns[1].Caption, "Full name");
  EXPECT_EQ(report.Columns[1].Width, 45);  // a wide text is held to a page's share

  TLumoProjectManager project;
  project.New();
  // Another kind of item holds this name, and in capitals, yet it counts: Report1 comes from New,
  // REPORT2 blocks the next number, so 3 is the first one free.
  project.Items().push_back(TLumoItem{ikGlobalPage, "REPORT2", "", {}});
  EXPECT_EQ(NewReportName(project), "Report3");

  // For page 3 of 12, %p and %c are replaced and %% gives one percent sign; an unknown %x and a
  // lone % at the end stay as written.
  for (const auto& [pattern, text] : std::vector<std::pair<std::string, std::string>>{
           {"Page %p of %c", "Page 3 of 12"}, {"100%% done", "100% done"}, {"%x%", "%x%"}, {"", ""}}) {
    EXPECT_EQ(PageText(pattern, 3, 12), text) << pattern;
  }
}

}  // namespace
}  // namespace tessel::designer
