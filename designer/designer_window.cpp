/*
 * Shows a project as a tree beside three pages: the rows of a connection, the editors of one list
 * report, and a preview. The chosen project item is read into report_, shown in the editors, and
 * read back from them on each edit. It returns to its item when another report is chosen or
 * created and on Save, which then serialises the whole project for the save handler. current_ is
 * the index of the edited item, or -1 for none, and filling_ keeps changes made by the code from
 * counting as edits.
 */
#include "designer/designer_window.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "designer/report_renderer.h"
#include "platform/framework/streams.h"
#include "platform/framework/string_utils.h"

namespace tessel::designer {

namespace {

// Passes the length along, so the text need not end at its first zero byte.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// Column positions in the table on the "Report" page, used both to fill it and to read it back.
constexpr int kColumnField = 0, kColumnCaption = 1, kColumnWidth = 2;
// Scales only the picture on the "Preview" page; the PDF export does not use it.
constexpr double kPreviewZoom = 1.25;

const char* KindName(TLumoItemKind kind) {
  switch (kind) {
    case ikDataView: return "data view";
    case ikGlobalPage: return "global page";
    case ikDataObject: return "data object";
    case ikReport: return "report";
  }
  // Reached only for a value outside the cases above.
  return "item";
}

}  // namespace

// The rows of one connection for the "Data" page.
class TRowsModel : public QAbstractTableModel {
 public:
  explicit TRowsModel(QObject* parent) : QAbstractTableModel(parent) {}
  // Keeps the pointer without copying or owning the data, so the data must outlive its use here.
  // The reset makes the view ask again for its rows, columns and headers.
  void SetData(const TReportData* data) {
    beginResetModel();
    data_ = data;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a cell, and cells of a flat table have no children. Before the first
    // SetData the model is empty.
    return parent.isValid() || data_ == nullptr ? 0 : static_cast<int>(data_->Rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() || data_ == nullptr ? 0 : static_cast<int>(data_->Columns.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (data_ == nullptr || role != Qt::DisplayRole) return {};
    const auto& row = data_->Rows.at(static_cast<size_t>(index.row()));
    const auto column = static_cast<size_t>(index.column());
    // A row may hold fewer texts than there are columns; the missing cells are shown empty.
    return column < row.size() ? Q(row[column]) : QString();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (data_ == nullptr || role != Qt::DisplayRole) return {};
    // Rows are numbered from 1 for the user.
    if (orientation == Qt::Vertical) return section + 1;
    return Q(data_->Columns.at(static_cast<size_t>(section)).Name);
  }

 private:
  const TReportData* data_ = nullptr;
};

TDesignerWindow::TDesignerWindow(TLumoProjectManager& project, std::vector<TConnectionData> connections,
                                 TSaveHandler save)
    : project_(project), connections_(std::move(connections)), save_(std::move(save)) {
  setWindowTitle(QStringLiteral("Lumo Designer"));
  // The widgets must exist before the calls below fill them. connections_ is already set, as
  // BuildWindow fills both combo boxes from it.
  BuildWindow();
  FillProjectTree();
  // The active report when it is a list report, else the first list report.
  int chosen = -1;
  for (size_t i = 0; i < project_.Items().size(); ++i) {
    const TLumoItem& item = project_.Items()[i];
    if (!IsListReport(item)) continue;
    // The first list report is taken at once and replaced when the active one turns up. With list
    // reports at 1, 3 and 4 and the active one at 3, chosen goes from 1 to 3 and stays there.
    // Without a list report it remains -1, which disables the editors.
    if (chosen < 0 || SameText(item.Name, project_.ActiveReport())) chosen = static_cast<int>(i);
  }
  SelectReport(chosen);
  if (!connections_.empty()) ShowDataOf(0);
  // Builds one line for all connections, such as "Orders: 12 rows; Items: 0 rows (message)".
  std::string status;
  for (const TConnectionData& c : connections_) {
    if (!status.empty()) status += "; ";
    status += c.Info.Name + ": " + std::to_string(c.Data.Rows.size()) + " rows";
    if (!c.Error.empty()) status += " (" + c.Error + ")";
  }
  SetStatus(status.empty() ? "No data connections found" : status);
}

TDesignerWindow::~TDesignerWindow() = default;

// Creates the menus, the tree and the pages. The pages are added in the order Data, Report,
// Preview, and other methods use their positions 0, 1 and 2 as plain numbers, so a new page in
// between means changing those too.
void TDesignerWindow::BuildWindow() {
  resize(1180, 940);
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  auto action = [&](QMenu* menu, const char* text, QKeySequence keys, auto slot) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setShortcut(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  action(file, "&New list report", QKeySequence(Qt::CTRL | Qt::Key_N), [this] { NewListReport(); });
  action(file, "&Save", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Save(); });
  action(file, "&Export preview to PDF...", QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExportPdfAsked(); });
  file->addSeparator();
  action(file, "&Close", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  action(view, "&Preview", QKeySequence(Qt::CTRL | Qt::Key_P), [this] { ShowPreview(); });

  auto* splitter = new QSplitter(this);
  tree_ = new QTreeWidget(splitter);
  tree_->setHeaderLabel(QStringLiteral("Project"));
  // The tree takes the focus by mouse only, so the Tab key passes it by.
  tree_->setFocusPolicy(Qt::ClickFocus);
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // FillProjectTree stores a project item's index under UserRole and a connection's index under
    // UserRole + 1. Headings, other items and column entries hold neither, so a click on them does
    // nothing here.
    const QVariant report = item->data(0, Qt::UserRole);
    const QVariant connection = item->data(0, Qt::UserRole + 1);
    if (report.isValid()) SelectReport(report.toInt());
    if (connection.isValid()) {
      ShowDataOf(connection.toInt());
      pages_->setCurrentIndex(0);
    }
  });
  pages_ = new QTabWidget(splitter);
  // Gives extra width to the pages rather than the tree when the window grows.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 920});
  setCentralWidget(splitter);

  // Data.
  auto* data = new QWidget;
  auto* dataLayout = new QVBoxLayout(data);
  dataConnection_ = new QComboBox;
  for (const TConnectionData& c : connections_) dataConnection_->addItem(Q(c.Info.Name));
  // The activated signal comes only from a choice by the user, so setCurrentIndex in ShowDataOf
  // does not call back into it.
  connect(dataConnection_, &QComboBox::activated, this, [this](int index) { ShowDataOf(index); });
  dataLayout->addWidget(dataConnection_);
  dataView_ = new QTableView;
  // The view is the model's parent and deletes it.
  rows_ = new TRowsModel(dataView_);
  dataView_->setModel(rows_);
  dataView_->verticalHeader()->setDefaultSectionSize(20);
  dataLayout->addWidget(dataView_);
  pages_->addTab(data, QStringLiteral("Data"));

  // Report.
  auto* report = new QWidget;
  auto* reportLayout = new QVBoxLayout(report);
  auto* form = new QFormLayout;
  reportName_ = new QLabel;
  form->addRow(QStringLiteral("Report:"), reportName_);
  connection_ = new QComboBox;
  for (const TConnectionData& c : connections_) connection_->addItem(Q(c.Info.Name));
  // As above, activated is not sent when ShowReport sets the index, so showing a report does not
  // replace its columns.
  connect(connection_, &QComboBox::activated, this, [this](int) { ConnectionChosen(); });
  form->addRow(QStringLiteral("Connection:"), connection_);
  title_ = new QLineEdit;
  header_ = new QLineEdit;
  footer_ = new QLineEdit;
  for (QLineEdit* edit : {title_, header_, footer_}) {
    // textEdited is sent for typing but not for setText, so filling these editors does not mark
    // the project as modified.
    connect(edit, &QLineEdit::textEdited, this, [this] { Edited(); });
  }
  form->addRow(QStringLiteral("Title (Alt+T):"), title_);
  form->addRow(QStringLiteral("Page header (Alt+H):"), header_);
  form->addRow(QStringLiteral("Page footer (Alt+O):"), footer_);
  // The keys reach the editors from every page.
  for (auto [keys, edit] : {std::pair{Qt::Key_T, title_}, std::pair{Qt::Key_H, header_}, std::pair{Qt::Key_O, footer_}}) {
    auto* go = new QAction(this);
    go->setShortcut(QKeySequence(Qt::ALT | keys));
    // A plain copy, because before C++20 a lambda cannot capture a structured binding.
    QLineEdit* target = edit;
    connect(go, &QAction::triggered, this, [this, target] {
      // The page is switched first so that the editor is visible when it gets the focus.
      pages_->setCurrentIndex(1);
      target->setFocus();
      target->selectAll();
    });
    // The action is in no menu; adding it to the window is what makes its shortcut work.
    addAction(go);
  }
  reportLayout->addLayout(form);
  reportLayout->addWidget(new QLabel(QStringLiteral(
      "Columns (Alt+L): tick the fields to print, in the order shown; captions and widths (mm) can be edited. "
      "%p in the header or footer is the page number, %c the number of pages.")));
  columns_ = new QTableWidget(0, 3);
  columns_->setHorizontalHeaderLabels({QStringLiteral("Field"), QStringLiteral("Caption"), QStringLiteral("Width (mm)")});
  columns_->horizontalHeader()->setStretchLastSection(true);
  columns_->setSelectionBehavior(QAbstractItemView::SelectRows);
  columns_->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(columns_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) {
    // Unlike textEdited, itemChanged is also sent when the code itself sets a cell, hence the
    // check of filling_.
    if (!filling_) Edited();
  });
  reportLayout->addWidget(columns_);
  auto* goColumns = new QAction(this);
  goColumns->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
  connect(goColumns, &QAction::triggered, this, [this] {
    pages_->setCurrentIndex(1);
    columns_->setFocus();
    // Makes a row current, so that the arrow keys and the Move buttons have something to work
    // from.
    if (columns_->rowCount() > 0) columns_->setCurrentCell(0, kColumnField);
  });
  addAction(goColumns);
  auto* buttons = new QHBoxLayout;
  auto* up = new QPushButton(QStringLiteral("Move &up"));
  auto* down = new QPushButton(QStringLiteral("Move &down"));
  connect(up, &QPushButton::clicked, this, [this] { MoveColumn(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveColumn(1); });
  buttons->addWidget(up);
  buttons->addWidget(down);
  buttons->addStretch();
  reportLayout->addLayout(buttons);
  pages_->addTab(report, QStringLiteral("Report"));

  // Preview.
  auto* preview = new QWidget;
  auto* previewLayout = new QVBoxLayout(preview);
  auto* bar = new QHBoxLayout;
  auto* previous = new QPushButton(QStringLiteral("Previous page"));
  auto* next = new QPushButton(QStringLiteral("Next page"));
  auto* pdf = new QPushButton(QStringLiteral("Export PDF..."));
  pageLabel_ = new QLabel;
  connect(previous, &QPushButton::clicked, this, [this] {
    if (page_ > 0) --page_;
    RefreshPreview();
  });
  connect(next, &QPushButton::clicked, this, [this] {
    // No upper check is needed, because RefreshPreview brings page_ back into range: on the last
    // of 3 pages it goes from 2 to 3 and back to 2.
    ++page_;
    RefreshPreview();
  });
  connect(pdf, &QPushButton::clicked, this, [this] { ExportPdfAsked(); });
  bar->addWidget(previous);
  bar->addWidget(next);
  bar->addWidget(pageLabel_);
  bar->addStretch();
  bar->addWidget(pdf);
  previewLayout->addLayout(bar);
  auto* scroll = new QScrollArea;
  previewImage_ = new QLabel;
  previewImage_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll->setWidget(previewImage_);
  // Lets the label fill the scroll area, so that its alignment can centre a page smaller than the
  // area.
  scroll->setWidgetResizable(true);
  scroll->setBackgroundRole(QPalette::Dark);
  previewLayout->addWidget(scroll);
  pages_->addTab(preview, QStringLiteral("Preview"));
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    // The preview is rendered on arrival at the page, so edits made on the other pages need not
    // redraw it.
    if (index == 2) RefreshPreview();
  });
}

// Rebuilds the whole tree. The entries store indexes into the project items and connections_, so
// it has to run again whenever items are added or change what they are.
void TDesignerWindow::FillProjectTree() {
  tree_->clear();
  // Passing the parent to the constructor inserts the entry and gives the tree ownership of it.
  auto* reports = new QTreeWidgetItem(tree_, {QStringLiteral("Reports")});
  auto* others = new QTreeWidgetItem(tree_, {QStringLiteral("Other items")});
  for (size_t i = 0; i < project_.Items().size(); ++i) {
    const TLumoItem& item = project_.Items()[i];
    const std::string name = item.Name.empty() ? "(unnamed)" : item.Name;
    if (IsListReport(item)) {
      auto* entry = new QTreeWidgetItem(reports, {Q(name)});
      // Only list reports get an index, which makes them the only project items that can be opened
      // from the tree.
      entry->setData(0, Qt::UserRole, static_cast<int>(i));
    } else {
      std::string text = name + " (" + KindName(item.Kind);
      if (!item.ClassName.empty()) text += " " + item.ClassName;
      new QTreeWidgetItem(others, {Q(text + ", kept as it is)")});
    }
  }
  auto* connections = new QTreeWidgetItem(tree_, {QStringLiteral("Data connections")});
  for (size_t i = 0; i < connections_.size(); ++i) {
    const TConnectionData& c = connections_[i];
    auto* entry = new QTreeWidgetItem(
        connections, {Q(c.Info.Name + " (" + std::to_string(c.Data.Rows.size()) + " rows)")});
    entry->setData(0, Qt::UserRole + 1, static_cast<int>(i));
    for (const TKPColumn& column : c.Data.Columns) {
      std::string text = column.Name + ": " + KPDataTypeName(column.DataType);
      // A width of 0 or less is left out of the text.
      if (column.Width > 0) text += " (" + std::to_string(column.Width) + ")";
      new QTreeWidgetItem(entry, {Q(text)});
    }
    if (!c.Error.empty()) new QTreeWidgetItem(entry, {Q("Error: " + c.Error)});
  }
  tree_->expandAll();
}

void TDesignerWindow::SelectReport(int item) {
  // Stores the edits of the report being left in its project item before report_ is overwritten.
  if (current_ >= 0 && item != current_) {
    ReadEditors();
    WriteListReport(report_, project_.Items()[static_cast<size_t>(current_)]);
  }
  current_ = item;
  report_ = TListReport();
  if (current_ >= 0) {
    try {
      report_ = ReadListReport(project_.Items()[static_cast<size_t>(current_)]);
    } catch (const std::exception& error) {
      QMessageBox::warning(this, windowTitle(), Q(error.what()));
    }
  }
  // Reset before ShowReport, which may render the preview at once.
  page_ = 0;
  ShowReport();
}

// Puts report_ into the editors. With no current report the editors are disabled and show the
// empty report_ that SelectReport has made.
void TDesignerWindow::ShowReport() {
  filling_ = true;
  const bool editable = current_ >= 0;
  for (QWidget* w : std::initializer_list<QWidget*>{connection_, title_, header_, footer_, columns_}) {
    w->setEnabled(editable);
  }
  reportName_->setText(editable ? Q(project_.Items()[static_cast<size_t>(current_)].Name)
                                : QStringLiteral("(none: Ctrl+N makes a list report)"));
  // When the connection is not in the list, findText gives -1 and the box shows no choice, while
  // report_ keeps the name.
  connection_->setCurrentIndex(connection_->findText(Q(report_.Connection)));
  title_->setText(Q(report_.Title));
  header_->setText(Q(report_.PageHeader));
  footer_->setText(Q(report_.PageFooter));
  // Cleared here because FillColumnTable sets and clears the flag itself.
  filling_ = false;
  FillColumnTable();
  if (pages_->currentIndex() == 2) RefreshPreview();
}

// The report's columns first, ticked, in their order; then the
// connection's other fields, not ticked.
void TDesignerWindow::FillColumnTable() {
  // Each cell set below sends itemChanged. Without the flag, Edited would read the half-filled
  // table back into report_.Columns while the loop below runs over it.
  filling_ = true;
  columns_->setRowCount(0);
  auto add = [&](const TListColumn& column, bool included) {
    const int row = columns_->rowCount();
    columns_->insertRow(row);
    auto* field = new QTableWidgetItem(Q(column.FieldName));
    // The flags lack ItemIsEditable, so the field name can be ticked but not changed. Caption and
    // width cells keep the default flags and can be edited.
    field->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    field->setCheckState(included ? Qt::Checked : Qt::Unchecked);
    columns_->setItem(row, kColumnField, field);
    columns_->setItem(row, kColumnCaption, new QTableWidgetItem(Q(column.Caption)));
    columns_->setItem(row, kColumnWidth, new QTableWidgetItem(QString::number(column.Width)));
  };
  for (const TListColumn& column : report_.Columns) add(column, true);
  if (const TConnectionData* c = ConnectionNamed(report_.Connection)) {
    for (const TKPColumn& field : c->Data.Columns) {
      bool used = false;
      // With report columns B, A and connection fields A, B, C, the table shows B and A ticked,
      // then C unticked.
      for (const TListColumn& column : report_.Columns) used = used || SameText(column.FieldName, field.Name);
      if (used) continue;
      // A field without a label takes its name as the caption.
      add(TListColumn{field.Name, field.Label.empty() ? field.Name : field.Label,
                      DefaultColumnWidth(field.DataType, field.Width)},
          false);
    }
  }
  columns_->resizeColumnToContents(kColumnField);
  filling_ = false;
}

// Brings report_ up to date with the editors. The connection is not read here, because
// ConnectionChosen compares the box with report_.Connection to notice a change.
void TDesignerWindow::ReadEditors() {
  if (current_ < 0) return;
  report_.Title = S(title_->text());
  report_.PageHeader = S(header_->text());
  report_.PageFooter = S(footer_->text());
  ReadColumnTable();
}

// Rebuilds the report's columns from the ticked rows, from top to bottom, so the order of the rows
// is the printing order. The caption and width of an unticked row are not kept in the report.
void TDesignerWindow::ReadColumnTable() {
  report_.Columns.clear();
  for (int row = 0; row < columns_->rowCount(); ++row) {
    const QTableWidgetItem* field = columns_->item(row, kColumnField);
    if (field == nullptr || field->checkState() != Qt::Checked) continue;
    TListColumn column;
    column.FieldName = S(field->text());
    const QTableWidgetItem* caption = columns_->item(row, kColumnCaption);
    column.Caption = caption ? S(caption->text()) : column.FieldName;
    bool ok = false;
    const QTableWidgetItem* width = columns_->item(row, kColumnWidth);
    const int mm = width ? width->text().trimmed().toInt(&ok) : 0;
    // Text that is not a whole number, such as "12.5" or an empty cell, gives the default width of
    // TListColumn; a number outside the limits is moved to the nearer one.
    column.Width = ok ? std::clamp(mm, kMinColumnWidth, kMaxColumnWidth) : TListColumn().Width;
    report_.Columns.push_back(std::move(column));
  }
}

// Swaps the current row with its neighbour, -1 being up and 1 down. It does nothing without a
// current row or at the end of the table.
void TDesignerWindow::MoveColumn(int delta) {
  const int row = columns_->currentRow();
  const int target = row + delta;
  if (row < 0 || target < 0 || target >= columns_->rowCount()) return;
  // The swap passes through states with missing cells, which must not be read back as the report's
  // columns.
  filling_ = true;
  for (int c = 0; c < columns_->columnCount(); ++c) {
    // takeItem hands over ownership. Both cells are taken out before either is set, because
    // setItem deletes an item it replaces.
    QTableWidgetItem* a = columns_->takeItem(row, c);
    QTableWidgetItem* b = columns_->takeItem(target, c);
    columns_->setItem(row, c, b);
    columns_->setItem(target, c, a);
  }
  filling_ = false;
  // The selection follows the moved column, so pressing the button again moves it further.
  columns_->setCurrentCell(target, columns_->currentColumn());
  // Called explicitly, since filling_ held back the signals of the swap.
  Edited();
}

void TDesignerWindow::ConnectionChosen() {
  if (current_ < 0 || filling_) return;
  const std::string name = S(connection_->currentText());
  // Choosing the same connection again keeps the columns as they were arranged.
  if (SameText(name, report_.Connection)) return;
  // Saves the title, header and footer in report_; of the fresh report only the connection and the
  // columns are taken over.
  ReadEditors();
  const TConnectionData* c = ConnectionNamed(name);
  TListReport fresh = DefaultListReport(name, c ? c->Data.Columns : std::vector<TKPColumn>{});
  report_.Connection = fresh.Connection;
  report_.Columns = fresh.Columns;
  // Must come before Edited, which reads the columns back from the table and would otherwise
  // restore those of the old connection.
  FillColumnTable();
  Edited();
}

// Takes an edit into report_ only; the project item stays as it was until the report is written
// back.
void TDesignerWindow::Edited() {
  if (filling_ || current_ < 0) return;
  ReadEditors();
  modified_ = true;
  SetStatus("Modified");
}

void TDesignerWindow::NewListReport() {
  const TConnectionData* first = connections_.empty() ? nullptr : &connections_.front();
  // With a connection at hand the report starts with columns for its fields, otherwise it starts
  // empty.
  const TListReport report =
      first ? DefaultListReport(first->Info.Name, first->Data.Columns) : TListReport();
  // The empty report of a new project becomes the list report; otherwise a
  // report is added.
  auto& items = project_.Items();
  auto blank = std::find_if(items.begin(), items.end(), [](const TLumoItem& item) {
    return item.Kind == ikReport && item.Properties.empty();
  });
  // Keeps the edits of the current report, unless it is the blank one that is about to be
  // replaced.
  if (current_ >= 0 && (blank == items.end() || current_ != blank - items.begin())) {
    ReadEditors();
    WriteListReport(report_, items[static_cast<size_t>(current_)]);
  }
  if (blank == items.end()) {
    TLumoItem item;
    item.Kind = ikReport;
    item.Name = NewReportName(project_);
    items.push_back(std::move(item));
    // push_back may move the items in memory, so the iterator is taken anew.
    blank = items.end() - 1;
  }
  WriteListReport(report, *blank);
  // The edits are stored by now; -1 tells SelectReport that there is nothing to write back.
  current_ = -1;
  // Run before SelectReport, so the tree already lists the new report under its current index.
  FillProjectTree();
  SelectReport(static_cast<int>(blank - items.begin()));
  modified_ = true;
  pages_->setCurrentIndex(1);
  title_->setFocus();
  SetStatus("New list report " + project_.Items()[static_cast<size_t>(current_)].Name);
}

// Writes the open report into its item first, since the project is serialised from its items and
// not from report_.
void TDesignerWindow::Save() {
  try {
    if (current_ >= 0) {
      ReadEditors();
      TLumoItem& item = project_.Items()[static_cast<size_t>(current_)];
      WriteListReport(report_, item);
      // The constructor looks for this name, so the report saved last is the one opened next time.
      project_.SetActiveReport(item.Name);
    }
    TMemoryStream image;
    project_.SaveToStream(image);
    if (save_) save_(image.DataString());
    // Reached only when nothing above has thrown; after an exception the project still counts as
    // modified.
    modified_ = false;
    SetStatus("Saved");
  } catch (const std::exception& error) {
    QMessageBox::critical(this, windowTitle(), Q(error.what()));
  }
}

void TDesignerWindow::ShowPreview() {
  pages_->setCurrentIndex(2);
  // Needed when the preview is already open, because currentChanged is sent only when the page
  // really changes.
  RefreshPreview();
}

// Lays the report out anew from the editors, so unsaved edits show. This is also where page_ is
// brought into range after edits have changed the number of pages.
void TDesignerWindow::RefreshPreview() {
  ReadEditors();
  const TConnectionData* c = ConnectionNamed(report_.Connection);
  // Stands in for the data when no connection has the report's name, so the layout always gets a
  // table, if need be one without rows.
  static const TReportData kNoRows;
  const TListReportLayout layout(report_, c ? c->Data : kNoRows);
  // PageCount() must be at least 1, as std::clamp needs an upper bound not below the lower. With 3
  // pages, a page_ of 5 becomes 2 and the label reads "Page 3 of 3".
  page_ = std::clamp(page_, 0, layout.PageCount() - 1);
  previewImage_->setPixmap(QPixmap::fromImage(layout.RenderPage(page_, kPreviewZoom)));
  pageLabel_->setText(QStringLiteral("Page %1 of %2").arg(page_ + 1).arg(layout.PageCount()));
}

// Exports what the editors hold, saved or not. The outcome goes to the status bar and the return
// value, and opening a message box is left to the caller.
bool TDesignerWindow::ExportPdf(const std::string& path) {
  ReadEditors();
  const TConnectionData* c = ConnectionNamed(report_.Connection);
  static const TReportData kNoRows;
  const TListReportLayout layout(report_, c ? c->Data : kNoRows);
  const bool written = layout.ExportPdf(path);
  SetStatus(written ? "Exported " + std::to_string(layout.PageCount()) + " pages to " + path
                    : "Could not write " + path);
  return written;
}

void TDesignerWindow::ExportPdfAsked() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export PDF"), QString(),
                                                    QStringLiteral("PDF files (*.pdf)"), nullptr,
                                                    QFileDialog::DontUseNativeDialog);
  // The path is empty when the user cancels the file dialog.
  if (path.isEmpty()) return;
  if (!ExportPdf(S(path))) QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1").arg(path));
}

void TDesignerWindow::ShowDataOf(int connection) {
  // Turns away an index without a connection, such as -1 from an empty box.
  if (connection < 0 || static_cast<size_t>(connection) >= connections_.size()) return;
  // Keeps the box in step when the call comes from the tree or the constructor.
  dataConnection_->setCurrentIndex(connection);
  // The model keeps this pointer, so connections_ must not be resized or reordered while it is
  // shown.
  rows_->SetData(&connections_[static_cast<size_t>(connection)].Data);
}

// Gives the first connection whose name matches, or null. The pointer leads into connections_ and
// is valid only while that vector is unchanged.
const TConnectionData* TDesignerWindow::ConnectionNamed(const std::string& name) const {
  for (const TConnectionData& c : connections_) {
    if (SameText(c.Info.Name, name)) return &c;
  }
  return nullptr;
}

// Without a timeout the message stays until another replaces it.
void TDesignerWindow::SetStatus(const std::string& text) { statusBar()->showMessage(Q(text)); }

void TDesignerWindow::closeEvent(QCloseEvent* event) {
  if (modified_) {
    const auto answer = QMessageBox::question(this, windowTitle(), QStringLiteral("Save the changes to the project?"),
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) {
      event->ignore();
      // Ignoring the event keeps the window open; answering No goes on to close it without saving.
      return;
    }
    if (answer == QMessageBox::Yes) Save();
  }
  event->accept();
}

}  // namespace tessel::designer
