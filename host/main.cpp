// tessel-host: opens the table "Test" of the database "D:\Temp" on the form
// "Test Form", serves it to the report designer and opens the designer on
// "Test.lmo". It takes no arguments and always ends with exit code 0; an
// error while the form is made is shown in one message box (and written to
// standard error).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/test_form.h"
#include "platform/framework/widgets/application.h"
#include "platform/framework/widgets/dialogs.h"
#include "reportlink/data_connect_thread.h"

namespace {

// Qt needs an X display (or a platform chosen through QT_QPA_PLATFORM).
bool DisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel;
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf(
        "Usage: tessel-host\n"
        "Shows the form \"Test Form\" over the table \"Test\" of D:\\Temp (the directory\n"
        "named by TESSEL_DRIVE_D); \"Launch Lumo\" opens the report designer on Test.lmo.\n");
    return 0;
  }
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "tessel-host: no display available; run it under Xvfb: "
                 "TESSEL_DRIVE_D=<dir> xvfb-run -a tessel-host\n");
    return 0;
  }
  try {
    try {
      Application().Initialize(argc, argv);
      // Errors of the handlers are shown as usual, and also written to
      // standard error for whoever started the program.
      Application().SetOnException([](const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Application().ShowException(error);
      });
      RegisterHostClasses();
      // Commands of the data connection run on the main thread, in the loop.
      UseFrameworkSynchronize();
      TLumoProject::ShowMessage = [](const std::string& message) { ShowMessage(message); };
      TLumoProject::AskYesNo = [](const std::string& question) {
        return MessageDlg(question, mtWarning, {mbYes, mbNo}) == mrYes;
      };
      Application().CreateForm(TestForm);
      Application().Run();
    } catch (const Exception&) {
      throw;
    } catch (...) {
      throw Exception("");
    }
  } catch (const Exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Application().ShowException(error);
  }
  Application().DestroyComponents();
  return 0;
}
