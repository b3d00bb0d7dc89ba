/*
 * Builds modal Qt message boxes and translates the button pressed into the framework's modal
 * results. MessageDlg walks one table that ties each button to its caption, Qt role and result,
 * remembers the buttons it made, and looks up the clicked one once the box has closed. Both box
 * functions make sure the Qt application exists before any widget is made.
 */
#include "platform/framework/widgets/dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/framework/widgets/application.h"
#include "platform/framework/widgets/qt_text.h"

namespace tessel {

std::string MessageDlgTitle(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    // A custom box has no title of its own and falls through to the application's.
    case mtCustom:
      break;
  }
  return Application().Title();
}

int32_t MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                   int32_t helpContext) {
  (void)helpContext;  // no help system here
  EnsureQtApplication();
  // Indexed by the type, so the entries must follow the order of TMsgDlgType.
  static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                            QMessageBox::Information, QMessageBox::Question,
                                            QMessageBox::NoIcon};
  QMessageBox box(icons[type], ToQString(MessageDlgTitle(type)), ToQString(message));
  struct TChoice {
    TMsgDlgBtn button;
    const char* caption;
    QMessageBox::ButtonRole role;
    int32_t result;
  };
  static const TChoice choices[] = {
      {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
      {mbNo, "&No", QMessageBox::NoRole, mrNo},
      {mbOK, "OK", QMessageBox::AcceptRole, mrOk},
      {mbCancel, "Cancel", QMessageBox::RejectRole, mrCancel},
      {mbAbort, "&Abort", QMessageBox::RejectRole, mrAbort},
      {mbRetry, "&Retry", QMessageBox::AcceptRole, mrRetry},
      {mbIgnore, "&Ignore", QMessageBox::AcceptRole, mrIgnore},
      {mbAll, "&All", QMessageBox::AcceptRole, mrAll},
      {mbNoToAll, "N&o to All", QMessageBox::NoRole, mrNoToAll},
      {mbYesToAll, "Yes to &All", QMessageBox::YesRole, mrYesToAll},
      {mbHelp, "&Help", QMessageBox::HelpRole, mrNone},
  };
  std::vector<std::pair<QAbstractButton*, int32_t>> made;
  // An empty set would leave nothing to press, so it becomes a lone OK.
  const TMsgDlgButtons shown = buttons.Empty() ? TMsgDlgButtons{mbOK} : buttons;
  for (const TChoice& choice : choices) {
    if (!shown.Contains(choice.button)) continue;
    QPushButton* button = box.addButton(QString::fromLatin1(choice.caption), choice.role);
    made.emplace_back(button, choice.result);
    // The first button made, in table order, answers Enter: Yes for mbYesNoCancel, OK for
    // mbOKCancel.
    if (made.size() == 1) box.setDefaultButton(button);
    // The last call wins, and Cancel comes after No in the table. With mbYesNoCancel, Escape
    // therefore gives mrCancel; with only Yes and No it gives mrNo.
    if (choice.button == mbCancel || choice.button == mbNo) box.setEscapeButton(button);
  }
  box.exec();
  // Qt reports the escape button as clicked when the box is dismissed, so that case is found here
  // too.
  for (const auto& [button, result] : made) {
    if (box.clickedButton() == button) return result;
  }
  // Reached when clickedButton matches none of the buttons made, such as null after a close with
  // no escape button.
  return mrCancel;
}

void ShowMessage(const std::string& message) {
  EnsureQtApplication();
  QMessageBox box(QMessageBox::NoIcon, ToQString(Application().Title()), ToQString(message),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace tessel
