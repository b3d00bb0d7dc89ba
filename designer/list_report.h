// TListReport: the designer's list report — a title, a page header and
// footer, and columns of one data connection printed one row per line — and
// how it lives in a report item of the project (docs/formats/list_report.md).
//
// A report item is ours when its "ReportKind" property is the identifier
// "rkList", or when it has no properties at all (the empty report of a new
// project). Every other item is kept as it was read and written back
// unchanged; a list report also keeps the properties it does not know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reportlink/data_consumer.h"
#include "reportlink/lumo_project_manager.h"

namespace tessel::designer {

inline constexpr const char* kListReportKind = "rkList";
inline constexpr const char* kListColumnClass = "TListColumn";
// Widths in millimetres.
inline constexpr int32_t kMinColumnWidth = 5;
inline constexpr int32_t kMaxColumnWidth = 180;

struct TListColumn {
  std::string FieldName;
  std::string Caption;
  int32_t Width = 25;
  bool operator==(const TListColumn&) const = default;
};

struct TListReport {
  std::string Connection;
  std::string Title;
  std::string PageHeader;
  // "%p" is the page number, "%c" the number of pages (in header and footer).
  std::string PageFooter = "Page %p of %c";
  std::vector<TListColumn> Columns;
  bool operator==(const TListReport&) const = default;
};

// Whether the item is a report the designer edits.
bool IsListReport(const TLumoItem& item);
// The report held by the item; properties it does not know are ignored. An
// ill-formed known property (a width that is no integer, a column entry of
// another class) raises ELumoException.
TListReport ReadListReport(const TLumoItem& item);
// Writes the report into the item's properties: known ones are replaced (an
// empty text is left out), unknown ones kept in place.
void WriteListReport(const TListReport& report, TLumoItem& item);

// A report over `connection` with every printable column of it (all but
// blobs and graphics), captioned by the column's label or name, with widths
// from the connection's widths.
TListReport DefaultListReport(const std::string& connection, const std::vector<TKPColumn>& columns);
// A width in millimetres for a column the connection says is `width`
// characters wide (0: unknown), within the limits above.
int32_t DefaultColumnWidth(TKPDataType type, int32_t width);

// A name "Report<n>" that no item of the project has yet.
std::string NewReportName(const TLumoProjectManager& project);

// Replaces "%p" and "%c" in a header or footer text.
std::string PageText(const std::string& pattern, int32_t page, int32_t pages);

}  // namespace tessel::designer
