/*
 * Splits the rows of a list report over pages of fixed size and paints those pages. The
 * constructor settles two things once: which data column feeds each report column, and which range
 * of rows falls on each page. PaintPage then draws one page in points from the top left corner, on
 * whatever painter it is given. RenderPage and ExportPdf both set their device to 72 dots per inch
 * before calling it, so the preview and the PDF share one layout.
 */
#include "designer/report_renderer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "platform/framework/string_utils.h"

namespace tessel::designer {

namespace {

// Cell returns a reference, so its empty result needs an object that outlives the call.
const std::string kEmpty;

// The 6 points between band and content leave room for the rules PaintPage draws 2 points off the
// header and footer.
double ContentTop() { return kPageMargin + kBandHeight + 6; }
double ContentBottom() { return kPageHeight - kPageMargin - kBandHeight - 6; }

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont Font(double points, bool bold) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

// An inch is 72 points or 25.4 mm, so a 25 mm column is about 70.9 points wide.
double MillimetresToPoints(int32_t mm) { return mm * 72.0 / 25.4; }

// The cast drops the fraction, so a row that would fit only partly moves to the next page. The
// heights subtracted here must match the steps by which PaintPage moves down, or rows would run
// into the footer.
size_t TListReportLayout::RowsOnFirstPage(bool title) {
  const double space = ContentBottom() - ContentTop() - kCaptionHeight - (title ? kTitleHeight : 0);
  return static_cast<size_t>(space / kRowHeight);
}

size_t TListReportLayout::RowsOnLaterPage() { return RowsOnFirstPage(false); }

TListReportLayout::TListReportLayout(const TListReport& report, const TReportData& data)
    : report_(report), data_(data) {
  for (const TListColumn& column : report.Columns) {
    // -1 marks a field the data does not have; its cells print empty. If several data columns
    // match, the first one wins.
    int source = -1;
    for (size_t c = 0; c < data.Columns.size(); ++c) {
      if (SameText(data.Columns[c].Name, column.FieldName)) {
        source = static_cast<int>(c);
        break;
      }
    }
    sources_.push_back(source);
  }
  size_t first = 0;
  size_t room = RowsOnFirstPage(!report.Title.empty());
  // The body runs once even without rows, so an empty report still has a page for its title and
  // captions. With room for 40 rows and then 45, 100 rows give pages of 40, 45 and 15. Later pages
  // must hold at least one row, or `first` would stop advancing.
  do {
    const size_t count = std::min(room, data.Rows.size() - first);
    pages_.push_back(TPageRows{first, count});
    first += count;
    room = RowsOnLaterPage();
  } while (first < data.Rows.size());
}

const std::string& TListReportLayout::Cell(size_t row, size_t column) const {
  const int source = sources_.at(column);
  const auto& cells = data_.Rows.at(row);
  // A row with fewer cells than there are columns reads as empty here, while a row or column index
  // out of range throws from at().
  if (source < 0 || static_cast<size_t>(source) >= cells.size()) return kEmpty;
  return cells[static_cast<size_t>(source)];
}

// `page` counts from 0, and the header and footer texts get page + 1. The painter's state is saved
// and restored around the drawing.
void TListReportLayout::PaintPage(QPainter& painter, int32_t page) const {
  const TPageRows& rows = Page(page);
  const int32_t pages = PageCount();
  const double left = kPageMargin;
  const double right = kPageWidth - kPageMargin;
  painter.save();
  painter.setPen(Qt::black);

  painter.setFont(Font(8, false));
  const QRectF header(left, kPageMargin, right - left, kBandHeight);
  painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, Q(PageText(report_.PageHeader, page + 1, pages)));
  painter.drawLine(QPointF(left, header.bottom() + 2), QPointF(right, header.bottom() + 2));
  const QRectF footer(left, kPageHeight - kPageMargin - kBandHeight, right - left, kBandHeight);
  painter.drawLine(QPointF(left, footer.top() - 2), QPointF(right, footer.top() - 2));
  painter.drawText(footer, Qt::AlignHCenter | Qt::AlignVCenter, Q(PageText(report_.PageFooter, page + 1, pages)));

  double y = ContentTop();
  if (page == 0 && !report_.Title.empty()) {
    painter.setFont(Font(14, true));
    painter.drawText(QRectF(left, y, right - left, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, Q(report_.Title));
    y += kTitleHeight;
  }

  // Column captions, then the rows; a column that would pass the right
  // margin is cut there.
  std::vector<std::pair<double, double>> spans;  // x and width of each column
  double x = left;
  for (const TListColumn& column : report_.Columns) {
    // With 50 points left, a 70.9 point column gets 50 and those after it get 0.
    const double width = std::min(MillimetresToPoints(column.Width), std::max(0.0, right - x));
    spans.emplace_back(x, width);
    x += width;
  }
  const QFont captionFont = Font(9, true);
  painter.setFont(captionFont);
  // Measured for the painter's own device, so that the shortened text fits at the resolution it is
  // drawn in.
  const QFontMetricsF captionMetrics(captionFont, painter.device());
  for (size_t c = 0; c < spans.size(); ++c) {
    // Cells are inset by 1 point on each side, so a narrower span would give a negative width.
    if (spans[c].second < 2) continue;
    const QRectF cell(spans[c].first + 1, y, spans[c].second - 2, kCaptionHeight);
    painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(Q(report_.Columns[c].Caption), Qt::ElideRight, cell.width()));
  }
  y += kCaptionHeight;
  painter.drawLine(QPointF(left, y - 1), QPointF(std::min(x, right), y - 1));

  const QFont rowFont = Font(8, false);
  painter.setFont(rowFont);
  const QFontMetricsF rowMetrics(rowFont, painter.device());
  for (size_t r = rows.First; r < rows.First + rows.Count; ++r) {
    for (size_t c = 0; c < spans.size(); ++c) {
      if (spans[c].second < 2) continue;
      const QRectF cell(spans[c].first + 1, y, spans[c].second - 2, kRowHeight);
      painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                       rowMetrics.elidedText(Q(Cell(r, c)), Qt::ElideRight, cell.width()));
    }
    y += kRowHeight;
  }
  painter.restore();
}

QImage TListReportLayout::RenderPage(int32_t page, double zoom) const {
  // The zoom enlarges both the image and the painter's scale, so PaintPage goes on working in
  // points.
  QImage image(static_cast<int>(kPageWidth * zoom), static_cast<int>(kPageHeight * zoom),
               QImage::Format_RGB32);
  // 72 dots per inch, so that a point-sized font measures in points.
  image.setDotsPerMeterX(2835);
  image.setDotsPerMeterY(2835);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(zoom, zoom);
  PaintPage(painter, page);
  return image;
}

bool TListReportLayout::ExportPdf(const std::string& path) const {
  QPdfWriter writer(Q(path));
  writer.setPageSize(QPageSize(QPageSize::A4));
  // PaintPage leaves its own margins, so margins from the writer would shift the content.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(72);
  writer.setTitle(Q(report_.Title));
  writer.setCreator(QStringLiteral("Lumo Designer"));
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  for (int32_t page = 0; page < PageCount(); ++page) {
    // The writer starts out on its first page; asking for a new one before page 0 would put a
    // blank sheet in front.
    if (page > 0 && !writer.newPage()) return false;
    PaintPage(painter, page);
  }
  return painter.end();
}

}  // namespace tessel::designer
