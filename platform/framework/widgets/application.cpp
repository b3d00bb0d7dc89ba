#include "platform/framework/widgets/application.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/framework/application_services.h"
#include "platform/framework/thread.h"
#include "platform/framework/widgets/login_dialog.h"
#include "platform/framework/widgets/form.h"
#include "platform/framework/widgets/qt_text.h"
#include "platform/framework/widgets/widget_classes.h"
#include "platform/os/os.h"

namespace tessel {

void EnsureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // Qt keeps argc and argv for the life of the application.
  static std::string program = os::CurrentOS().GetModuleFileName();
  static int argc = 1;
  static char* argv[] = {program.data(), nullptr};
  auto* app = new QApplication(argc, argv);
  // The main form's closing ends the loop, not the last window's.
  app->setQuitOnLastWindowClosed(false);
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  Destroying();
  DestroyComponents();
  SetWakeMainThread(nullptr);
}

void TApplication::Initialize() {
  EnsureQtApplication();
  if (initialized_) return;
  initialized_ = true;
  RegisterWidgetClasses();
  SetApplicationExceptionHandler(
      [](const std::exception& error) { Application().HandleException(error); });
  SetRemoteLoginDialog(ShowRemoteLoginDialog);
  SetWakeMainThread([] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [] { InvokeEvent([] { while (CheckSynchronize()) {} }); }, Qt::QueuedConnection);
  });
}

void TApplication::Initialize(int& argc, char** argv) {
  if (QCoreApplication::instance() == nullptr) {
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
  }
  Initialize();
}

void TApplication::SetMainForm(TForm* form) { main_form_ = form; }

void TApplication::Run() {
  Initialize();
  if (terminated_) return;
  running_ = true;
  if (main_form_ != nullptr) main_form_->Show();
  // Calls handed over before the loop started.
  InvokeEvent([] { while (CheckSynchronize()) {} });
  if (!terminated_) QApplication::exec();
  running_ = false;
  // The loop is over; what runs after it (the forms' freeing, an error
  // box) may run loops of its own again.
  terminated_ = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  if (QCoreApplication::instance() != nullptr) QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  InvokeEvent([] { while (CheckSynchronize()) {} });
}

std::string TApplication::Title() const {
  if (!title_.empty()) return title_;
  if (QCoreApplication::instance() != nullptr) {
    return FromQString(QCoreApplication::applicationName());
  }
  return "";
}

void TApplication::ShowException(const std::exception& error) {
  EnsureQtApplication();
  QMessageBox box(QMessageBox::Critical, ToQString(Title()), ToQString(error.what()),
                  QMessageBox::Ok);
  box.exec();
}

void TApplication::HandleException(const std::exception& error) {
  if (on_exception_) {
    on_exception_(error);
  } else {
    ShowException(error);
  }
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == main_form_) main_form_ = nullptr;
}

TApplication& Application() {
  // Never freed: at exit the statics its forms' components use may be gone
  // already. Programs free their forms themselves once Run returns.
  static TApplication* application = new TApplication;
  return *application;
}

}  // namespace tessel
