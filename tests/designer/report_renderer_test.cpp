// The list report engine: pages, cells, the painted preview and PDF files.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <fstream>
#include <iterator>
#include <memory>

#include "designer/designer_channel.h"
#include "designer/report_renderer.h"
#include "designer/value_text.h"
#include "tests/support/temp_dir.h"

namespace tessel::designer {
namespace {

// Exercises how rows are split into pages and drawn, how field values become text, and how tagged
// frames are taken from a byte buffer. The layout tests share a fixture that keeps one Qt
// application alive for the suite, because painting text needs it, and whose Rows makes numbered
// data of a chosen length. A layout is built from a report and its data, then asked for pages,
// cells, an image or a PDF.
class ReportRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QGuiApplication::instance() == nullptr) {
      // The platform is chosen while the application is constructed, so the variable has to be set
      // before that; offscreen needs no display.
      qputenv("QT_QPA_PLATFORM", "offscreen");
      // Qt keeps references to argc and argv for as long as the application lives, hence static
      // storage.
      static int argc = 1;
      static char name[] = "designer_tests";
      static char* argv[] = {name, nullptr};
      application = std::make_unique<QGuiApplication>(argc, argv);
    }
  }
  // Gone before the program's static objects (Qt's own among them).
  static void TearDownTestSuite() { application.reset(); }
  static TReportData Rows(size_t count) {
    TReportData data;
    data.Columns = {{"ID", kp::dtInteger, 0, "", ""}, {"Name", kp::dtString, 20, "", ""}};
    for (size_t i = 0; i < count; ++i) data.Rows.push_back({std::to_string(i + 1), "N" + std::to_string(i + 1)});
    return data;
  }
  static inline std::unique_ptr<QGuiApplication> application;
};

TEST_F(ReportRendererTest, RowsFillPagesAndATitleTakesRoomOnTheFirst) {
  const size_t first = TListReportLayout::RowsOnFirstPage(true);
  const size_t later = TListReportLayout::RowsOnLaterPage();
  ASSERT_LT(first, later);
  TListReport report;
  report.Title = "T";
  report.Columns = {{"id", "Id", 10}};
  struct Case {
    size_t rows;
    std::vector<size_t> counts;
  };
  // No rows still make one page, with a count of 0. One row over a full first page opens a second
  // page, and one over a full first and later page opens a third.
  for (const Case& c : std::vector<Case>{{0, {0}}, {first, {first}}, {first + 1, {first, 1}},
                                         {first + later + 1, {first, later, 1}}}) {
    const TReportData data = Rows(c.rows);
    const TListReportLayout layout(report, data);
    ASSERT_EQ(layout.PageCount(), static_cast<int32_t>(c.counts.size())) << c.rows;
    size_t next = 0;
    for (size_t p = 0; p < c.counts.size(); ++p) {
      // Pages must join without gap or overlap: the first row of a page equals the sum of the
      // counts before it.
      EXPECT_EQ(layout.Page(static_cast<int32_t>(p)).First, next);
      EXPECT_EQ(layout.Page(static_cast<int32_t>(p)).Count, c.counts[p]);
      next += c.counts[p];
    }
  }
  report.Title.clear();
  const TReportData data = Rows(later);
  EXPECT_EQ(TListReportLayout(report, data).PageCount(), 1);
}

TEST_F(ReportRendererTest, CellsFollowTheReportsColumnsByFieldName) {
  TListReport report;
  // "name" finds the data column "Name" whatever the case, "Gone" has no data and gives empty
  // cells, and ID stands third here though it is first in the data.
  report.Columns = {{"name", "Name", 20}, {"Gone", "Gone", 20}, {"ID", "Id", 10}};
  const TReportData data = Rows(2);
  const TListReportLayout layout(report, data);
  EXPECT_EQ(layout.Cell(1, 0), "N2");
  EXPECT_EQ(layout.Cell(1, 1), "");
  EXPECT_EQ(layout.Cell(0, 2), "1");
}

TEST_F(ReportRendererTest, PreviewPaintsAndPdfHoldsEveryPage) {
  TListReport report;
  report.Title = "Staff";
  report.Columns = {{"ID", "Id", 10}, {"Name", "Name", 30}};
  const TReportData data = Rows(TListReportLayout::RowsOnFirstPage(true) + 3);
  const TListReportLayout layout(report, data);
  ASSERT_EQ(layout.PageCount(), 2);
  const QImage image = layout.RenderPage(0, 1.0);
  ASSERT_EQ(image.width(), 595);
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  EXPECT_GT(dark, 500);  // lines and text, not a blank page

  testing::TTempDir dir;
  const std::string path = dir.Path() + "staff.pdf";
  ASSERT_TRUE(layout.ExportPdf(path));
  std::ifstream in(path, std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  size_t pages = 0;
  // The newline in the pattern keeps the page tree's /Type /Pages entry from being counted as a
  // page.
  for (size_t at = pdf.find("/Type /Page\n"); at != std::string::npos; at = pdf.find("/Type /Page\n", at + 1)) ++pages;
  EXPECT_EQ(pages, 2u);
  EXPECT_FALSE(layout.ExportPdf(dir.Path() + "missing/dir/x.pdf"));
}

TEST(ValueTextTest, EachTypeHasItsText) {
  auto v = [](auto set) {
    TKPValue value;
    value.IsNull = false;
    set(value);
    return value;
  };
  struct Case {
    TKPDataType type;
    TKPValue value;
    std::string text;
  };
  // Dates count days with the time as the fraction: 2.0 is 1900-01-01, so day 0 is 1899-12-30, and
  // 0.75 is 18 of 24 hours. A Display text is shown in place of the number, a line break becomes "
  // / ", and a blob gives just its size. The plain TKPValue at the end is null and gives an empty
  // text.
  for (const Case& c : std::vector<Case>{
           {kp::dtString, v([](TKPValue& x) { x.Bytes = "a\r\nb"; }), "a / b"},
           {kp::dtMemo, v([](TKPValue& x) { x.Bytes = "m"; }), "m"},
           {kp::dtBlob, v([](TKPValue& x) { x.Bytes = std::string(5, '\0'); }), "(5 bytes)"},
           {kp::dtInteger, v([](TKPValue& x) { x.Int = -7; }), "-7"},
           {kp::dtBoolean, v([](TKPValue& x) { x.Int = 1; }), "True"},
           {kp::dtFloat, v([](TKPValue& x) { x.Float = 0.875; }), "0.875"},
           {kp::dtCurrency, v([](TKPValue& x) { x.Float = 2.5; }), "2.5000"},
           {kp::dtDate, v([](TKPValue& x) { x.Float = 2.0; }), "1900-01-01"},
           {kp::dtTime, v([](TKPValue& x) { x.Float = 0.75; }), "18:00:00"},
           {kp::dtDateTime, v([](TKPValue& x) { x.Float = 2.5; }), "1900-01-01 12:00:00"},
           {kp::dtFloat, v([](TKPValue& x) { x.Display = "1,5"; }), "1,5"},
           {kp::dtInteger, TKPValue{}, ""}}) {
    EXPECT_EQ(ValueText(c.type, c.value), c.text) << KPDataTypeName(c.type);
  }
}

TEST(DesignerChannelTest, FramesAreTakenWholeAndBadLengthsBreakTheChannel) {
  const std::string frame = EncodeFrame(kSaveTag, "abc");
  // Four tag characters, the payload length in four bytes with the lowest first, then the payload.
  // The explicit 11 is needed because the literal contains zero bytes.
  EXPECT_EQ(frame, std::string("SAVE\x03\0\0\0abc", 11));
  // Nine bytes hold the header and one of three payload bytes. The buffer has to stay untouched,
  // so that the rest can be appended.
  std::string buffer = frame.substr(0, 9);
  std::string tag, payload;
  EXPECT_EQ(TakeFrame(buffer, tag, payload), TFrameState::fsIncomplete);
  EXPECT_EQ(buffer.size(), 9u);
  buffer = frame + EncodeFrame(kLoadTag, "");
  ASSERT_EQ(TakeFrame(buffer, tag, payload), TFrameState::fsFrame);
  EXPECT_EQ(tag, "SAVE");
  EXPECT_EQ(payload, "abc");
  ASSERT_EQ(TakeFrame(buffer, tag, payload), TFrameState::fsFrame);
  EXPECT_EQ(tag, "LOAD");
  EXPECT_EQ(payload, "");
  EXPECT_TRUE(buffer.empty());
  // A length of all one bits is refused at once; taken as incomplete, it would leave the reader
  // waiting for bytes that do not come.
  buffer = std::string("SAVE\xff\xff\xff\xff", 8);
  EXPECT_EQ(TakeFrame(buffer, tag, payload), TFrameState::fsBroken);
}

}  // namespace
}  // namespace tessel::designer
