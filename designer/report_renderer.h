// The report engine of list reports: lays the rows of a connection out on
// A4 pages and paints them, for the preview and for PDF files.
//
// Units are points (1/72 inch); a page is 595 x 842. Each page has the page
// header at the top and the footer at the bottom (their "%p" and "%c" filled
// in), the title above the column captions on the first page, the captions
// on every page and one line per row, each value cut to its column's width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "designer/list_report.h"

class QPainter;
class QImage;

namespace tessel::designer {

// The rows a report runs over, as texts: Rows[r][c] belongs to Columns[c].
struct TReportData {
  std::vector<TKPColumn> Columns;
  std::vector<std::vector<std::string>> Rows;
};

inline constexpr double kPageWidth = 595;
inline constexpr double kPageHeight = 842;
inline constexpr double kPageMargin = 42;  // about 15 mm
inline constexpr double kRowHeight = 12;
inline constexpr double kCaptionHeight = 16;
inline constexpr double kTitleHeight = 26;
inline constexpr double kBandHeight = 14;  // page header, page footer

struct TPageRows {
  size_t First = 0;  // index of the first row of the page
  size_t Count = 0;
};

class TListReportLayout {
 public:
  TListReportLayout(const TListReport& report, const TReportData& data);

  // At least one page, also without rows.
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  const TPageRows& Page(int32_t page) const { return pages_.at(static_cast<size_t>(page)); }
  // Rows that fit on the first and on later pages.
  static size_t RowsOnFirstPage(bool title);
  static size_t RowsOnLaterPage();

  // Paints page `page` (0-based) in page coordinates.
  void PaintPage(QPainter& painter, int32_t page) const;
  // The page as an image, `zoom` pixels per point.
  QImage RenderPage(int32_t page, double zoom) const;
  // Writes every page to a PDF file; false when the file cannot be written.
  bool ExportPdf(const std::string& path) const;

  // The text of report column `column` in data row `row` (empty when the
  // connection has no such field).
  const std::string& Cell(size_t row, size_t column) const;

 private:
  const TListReport& report_;
  const TReportData& data_;
  std::vector<int> sources_;  // data column of each report column, -1 none
  std::vector<TPageRows> pages_;
};

// Millimetres to points.
double MillimetresToPoints(int32_t mm);

}  // namespace tessel::designer
