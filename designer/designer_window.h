// TDesignerWindow: the report designer's main window ("Lumo Designer").
//
// Left, the project: its reports and other items, and the data connections
// found with their columns and row counts. Right, three pages: "Data" shows
// a connection's rows; "Report" edits the selected list report (connection,
// title, page header and footer, which columns in which order with their
// captions and widths); "Preview" shows the report's pages over the real
// rows and exports them to PDF.
//
// Keys: Ctrl+N new list report, Ctrl+S save, Ctrl+P preview, Ctrl+E export
// to PDF, Ctrl+Q close; Alt+T, Alt+H, Alt+O go to the title, header and
// footer (their text selected), Alt+L to the first column; Space ticks a
// column, Alt+U and Alt+D move it.
//
// Threads: the GUI thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "designer/connection_data.h"
#include "designer/list_report.h"
#include "reportlink/lumo_project_manager.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTreeWidget;

namespace tessel::designer {

class TRowsModel;

class TDesignerWindow : public QMainWindow {
 public:
  using TSaveHandler = std::function<void(const std::string& image)>;

  TDesignerWindow(TLumoProjectManager& project, std::vector<TConnectionData> connections,
                  TSaveHandler save);
  ~TDesignerWindow() override;

  // What the window edits, for tests.
  int CurrentReportIndex() const { return current_; }
  const TListReport& CurrentReport() const { return report_; }
  bool Modified() const { return modified_; }

  void NewListReport();
  void Save();
  void ShowPreview();
  bool ExportPdf(const std::string& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void FillProjectTree();
  void SelectReport(int item);
  void ShowReport();
  void FillColumnTable();
  void ReadEditors();
  void ReadColumnTable();
  void MoveColumn(int delta);
  void ConnectionChosen();
  void Edited();
  void RefreshPreview();
  void ShowDataOf(int connection);
  void ExportPdfAsked();
  const TConnectionData* ConnectionNamed(const std::string& name) const;
  void SetStatus(const std::string& text);

  TLumoProjectManager& project_;
  std::vector<TConnectionData> connections_;
  TSaveHandler save_;
  int current_ = -1;  // index of the edited item in the project, -1 none
  TListReport report_;
  bool modified_ = false;
  bool filling_ = false;
  int page_ = 0;

  QTreeWidget* tree_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QComboBox* dataConnection_ = nullptr;
  QTableView* dataView_ = nullptr;
  TRowsModel* rows_ = nullptr;
  QLabel* reportName_ = nullptr;
  QComboBox* connection_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLineEdit* header_ = nullptr;
  QLineEdit* footer_ = nullptr;
  QTableWidget* columns_ = nullptr;
  QLabel* previewImage_ = nullptr;
  QLabel* pageLabel_ = nullptr;
};

}  // namespace tessel::designer
