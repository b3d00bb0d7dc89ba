/*
 * Translates between the property list of a project item and a TListReport, and supplies the
 * defaults for new reports. Reading looks up each known property by name, lets an absent one fall
 * back to a default, and throws ELumoException on a wrong type. Writing goes through one helper
 * that replaces, appends or removes a single property, so the properties around it stay as they
 * were. The remaining functions work out starting columns and widths, a free report name, and the
 * page numbers in header and footer texts.
 */
#include "designer/list_report.h"

#include <algorithm>

#include "platform/framework/string_utils.h"
#include "reportlink/lumo_exception.h"

namespace tessel::designer {

namespace {

constexpr const char* kKind = "ReportKind";
constexpr const char* kConnection = "Connection";
constexpr const char* kTitle = "Title";
constexpr const char* kHeader = "PageHeader";
constexpr const char* kFooter = "PageFooter";
constexpr const char* kColumns = "Columns";
constexpr const char* kFieldName = "FieldName";
constexpr const char* kCaption = "Caption";
constexpr const char* kWidth = "Width";

// An absent property reads as empty text, the counterpart of PutText, which removes the property
// when the text is empty. A property of another type throws instead of passing for empty.
std::string TextOf(const TLumoProperties& properties, const char* name) {
  const TLumoProperty* p = FindProperty(properties, name);
  if (p == nullptr) return {};
  if (p->Value.Tag != ltString) throw ELumoException(std::string("Invalid list report property ") + name);
  return p->Value.Text;
}

bool IsInteger(TLumoTag tag) { return tag == ltCount || tag == ltNegativeCount || tag == ltInteger; }

// Sets (or, for null, removes) the property `name`, keeping its place.
void Put(TLumoProperties& properties, const std::string& name, const TLumoValue* value) {
  auto it = std::find_if(properties.begin(), properties.end(),
                         [&](const TLumoProperty& p) { return SameText(p.Name, name); });
  if (value == nullptr) {
    if (it != properties.end()) properties.erase(it);
  } else if (it != properties.end()) {
    it->Value = *value;
  } else {
    // A new property goes to the end, so those already there keep their order.
    properties.push_back(TLumoProperty{name, *value});
  }
}

// Clearing a text has to remove the property; merely skipping the write would leave the old text
// in the item.
void PutText(TLumoProperties& properties, const std::string& name, const std::string& text) {
  const TLumoValue value = TLumoValue::String(text);
  Put(properties, name, text.empty() ? nullptr : &value);
}

}  // namespace

bool IsListReport(const TLumoItem& item) {
  // These kinds are ruled out before the empty check, or a data view without properties would pass
  // for a new list report.
  if (item.Kind == ikDataView || item.Kind == ikGlobalPage || item.Kind == ikDataObject) return false;
  if (item.Properties.empty()) return true;
  const TLumoProperty* kind = FindProperty(item.Properties, kKind);
  // The tag counts too: the same word stored as a string is not accepted.
  return kind != nullptr && kind->Value.Tag == ltIdent && kind->Value.Text == kListReportKind;
}

TListReport ReadListReport(const TLumoItem& item) {
  TListReport report;
  const TLumoProperties& p = item.Properties;
  report.Connection = TextOf(p, kConnection);
  report.Title = TextOf(p, kTitle);
  report.PageHeader = TextOf(p, kHeader);
  // TextOf gives empty text for a missing property, which would wipe out the default footer, so it
  // is called only when the property exists.
  if (FindProperty(p, kFooter) != nullptr) report.PageFooter = TextOf(p, kFooter);
  if (const TLumoProperty* columns = FindProperty(p, kColumns)) {
    if (columns->Value.Tag != ltObjects) throw ELumoException("Invalid list report property Columns");
    for (const TLumoObjectEntry& entry : columns->Value.Objects) {
      if (entry.ClassName != kListColumnClass) {
        throw ELumoException("Invalid list report column class " + entry.ClassName);
      }
      TListColumn column;
      column.FieldName = TextOf(entry.Properties, kFieldName);
      column.Caption = TextOf(entry.Properties, kCaption);
      if (const TLumoProperty* width = FindProperty(entry.Properties, kWidth)) {
        if (!IsInteger(width->Value.Tag)) throw ELumoException("Invalid list report property Width");
        // Out-of-range widths are pulled in rather than refused: 2 becomes 5 and 300 becomes 180.
        // Without a width property the column keeps its default of 25.
        column.Width = std::clamp(width->Value.Int, kMinColumnWidth, kMaxColumnWidth);
      }
      report.Columns.push_back(std::move(column));
    }
  }
  return report;
}

void WriteListReport(const TListReport& report, TLumoItem& item) {
  TLumoProperties& p = item.Properties;
  const TLumoValue kind = TLumoValue::Ident(kListReportKind);
  // The kind is written every time, because an item that was recognised by having no properties
  // would no longer be recognised once the others are added.
  Put(p, kKind, &kind);
  PutText(p, kConnection, report.Connection);
  PutText(p, kTitle, report.Title);
  PutText(p, kHeader, report.PageHeader);
  // An empty footer is written too, so that it does not read back as the
  // default one.
  const TLumoValue footer = TLumoValue::String(report.PageFooter);
  Put(p, kFooter, &footer);
  std::vector<TLumoObjectEntry> columns;
  for (const TListColumn& column : report.Columns) {
    TLumoObjectEntry entry;
    entry.ClassName = kListColumnClass;
    PutText(entry.Properties, kFieldName, column.FieldName);
    PutText(entry.Properties, kCaption, column.Caption);
    const TLumoValue width = TLumoValue::Integer(column.Width);
    Put(entry.Properties, kWidth, &width);
    columns.push_back(std::move(entry));
  }
  const TLumoValue list = TLumoValue::ObjectList(std::move(columns));
  Put(p, kColumns, &list);
}

// Types with a fixed estimate ignore `width`; the others take 1.5 mm per character, or 30 mm when
// the width is unknown. The result is held to 10 to 45 mm: 20 characters give 30, 5 characters
// give 7 and so 10, and a memo's 50 becomes 45.
int32_t DefaultColumnWidth(TKPDataType type, int32_t width) {
  int32_t mm = 0;
  switch (type) {
    case kp::dtBoolean: mm = 12; break;
    case kp::dtInteger: mm = 16; break;
    case kp::dtInt64: mm = 24; break;
    case kp::dtFloat: case kp::dtCurrency: case kp::dtBCD: mm = 20; break;
    case kp::dtDate: case kp::dtTime: mm = 20; break;
    case kp::dtDateTime: mm = 32; break;
    case kp::dtMemo: mm = 50; break;
    default: mm = width > 0 ? width * 3 / 2 : 30; break;
  }
  return std::clamp(mm, 10, 45);
}

TListReport DefaultListReport(const std::string& connection, const std::vector<TKPColumn>& columns) {
  TListReport report;
  report.Connection = connection;
  for (const TKPColumn& column : columns) {
    if (column.DataType == kp::dtBlob || column.DataType == kp::dtGraphic) continue;
    report.Columns.push_back(TListColumn{column.Name, column.Label.empty() ? column.Name : column.Label,
                                         DefaultColumnWidth(column.DataType, column.Width)});
  }
  return report;
}

// Takes the lowest free number, so with Report1 and Report3 present the result is Report2. Items
// of every kind count as taken, not only reports.
std::string NewReportName(const TLumoProjectManager& project) {
  for (int n = 1;; ++n) {
    const std::string name = "Report" + std::to_string(n);
    const bool taken = std::any_of(project.Items().begin(), project.Items().end(),
                                   [&](const TLumoItem& item) { return SameText(item.Name, name); });
    if (!taken) return name;
  }
}

// Works in one pass from left to right and does not scan inserted text again. "%%" gives a single
// percent sign, so "%%p" comes out as "%p"; an unknown pair such as "%x" is kept as written.
std::string PageText(const std::string& pattern, int32_t page, int32_t pages) {
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end has no partner and is copied as it is.
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char c = pattern[i + 1];
      if (c == 'p' || c == 'c') {
        text += std::to_string(c == 'p' ? page : pages);
        ++i;
        continue;
      }
      if (c == '%') {
        text += '%';
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

}  // namespace tessel::designer
