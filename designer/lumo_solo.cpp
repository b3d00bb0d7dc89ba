// LumoSolo: the designer library the report project component loads. It
// runs the designer window in a process of its own (the program
// lumo-designer beside the host program, or the one TESSEL_LUMO_DESIGNER
// names), so that the host's main thread stays free to serve the data
// connection's commands: while DesignerShow waits for the designer it runs
// the host's event loop, where those commands arrive. The project image
// goes to the designer on its standard input, every image it saves comes
// back on its standard output (designer_channel.h) and is handed to the
// save callback at once.
//
// No exception leaves an export: each catches everything, and a designer
// that cannot be started is reported in a message box.
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "designer/designer_channel.h"
#include "reportlink/lumo_designer_api.h"

#define LUMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tessel::designer;

struct TSession {
  std::string program_name = "Lumo";
  std::string scope;
  bool scope_given = false;
  void* project = nullptr;
  TLumoSaveCallback save = nullptr;
  TLumoSaveCallback save_as = nullptr;
  std::string image;     // given by DesignerLoad
  std::string returned;  // the last image the designer saved
  bool changed = false;
};

TSession* session = nullptr;

QString DesignerProgram() {
  const QString named = qEnvironmentVariable("TESSEL_LUMO_DESIGNER");
  if (!named.isEmpty()) return named;
  if (QCoreApplication::instance() != nullptr) {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/lumo-designer");
    if (QFileInfo(beside).isExecutable()) return beside;
  }
  return QStringLiteral("lumo-designer");
}

void Report(const QString& message) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    QMessageBox::critical(nullptr, QString::fromStdString(session->program_name), message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

// Takes the saved images off the designer's output as they come.
void TakeFrames(std::string& pending) {
  std::string tag, payload;
  for (;;) {
    const TFrameState state = TakeFrame(pending, tag, payload);
    if (state == TFrameState::fsIncomplete) return;
    if (state == TFrameState::fsBroken) {
      pending.clear();
      Report(QStringLiteral("The designer sent a damaged project image."));
      return;
    }
    if (tag != kSaveTag) continue;
    session->returned = payload;
    session->changed = true;
    if (session->save != nullptr) {
      session->save(session->returned.data(), static_cast<int32_t>(session->returned.size()),
                    session->project);
    }
  }
}

// The host's windows stay shown but take no input while the designer runs.
std::vector<QPointer<QWidget>> DisableWindows() {
  std::vector<QPointer<QWidget>> disabled;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return disabled;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->isEnabled()) {
      widget->setEnabled(false);
      disabled.emplace_back(widget);
    }
  }
  return disabled;
}

void RunDesigner() {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (session->scope_given) environment.insert(QStringLiteral("TESSEL_IPC_SCOPE"), QString::fromStdString(session->scope));
  environment.insert(QStringLiteral("TESSEL_LUMO_PROGRAM"), QString::fromStdString(session->program_name));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  std::string pending;
  QEventLoop loop;
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
    const QByteArray bytes = process.readAllStandardOutput();
    pending.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    TakeFrames(pending);
  });
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) loop.quit();
  });
  const QString program = DesignerProgram();
  process.start(program, QStringList());
  if (!process.waitForStarted(10000)) {
    Report(QStringLiteral("The report designer %1 could not be started: %2").arg(program, process.errorString()));
    return;
  }
  const std::string frame = EncodeFrame(kLoadTag, session->image);
  process.write(frame.data(), static_cast<qint64>(frame.size()));
  process.closeWriteChannel();
  const auto disabled = DisableWindows();
  if (process.state() != QProcess::NotRunning) loop.exec();
  const QByteArray rest = process.readAllStandardOutput();
  pending.append(rest.constData(), static_cast<size_t>(rest.size()));
  TakeFrames(pending);
  for (const auto& widget : disabled) {
    if (widget) widget->setEnabled(true);
  }
  if (process.exitStatus() == QProcess::CrashExit) {
    Report(QStringLiteral("The report designer ended unexpectedly."));
  }
}

}  // namespace

LUMO_EXPORT void LumoCreate(const TLumoHostBlock* host, intptr_t) {
  try {
    delete session;
    session = new TSession;
    if (host != nullptr && host->Size >= sizeof(TLumoHostBlock) && host->Version == LUMO_HOST_BLOCK_VERSION) {
      if (host->ProgramName != nullptr) session->program_name = host->ProgramName;
      if (host->NameScope != nullptr) {
        session->scope = host->NameScope;
        session->scope_given = true;
      }
    }
  } catch (...) {
    session = nullptr;
  }
}

LUMO_EXPORT void DesignerCreate(void* project, TLumoSaveCallback save, TLumoSaveCallback save_as) {
  if (session == nullptr) return;
  session->project = project;
  session->save = save;
  session->save_as = save_as;
  session->returned.clear();
  session->changed = false;
}

LUMO_EXPORT void DesignerLoad(const void* buffer, int32_t size) {
  if (session == nullptr) return;
  try {
    session->image.assign(static_cast<const char*>(buffer), buffer != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
  } catch (...) {
    session->image.clear();
  }
}

LUMO_EXPORT void DesignerShow() {
  if (session == nullptr) return;
  try {
    RunDesigner();
  } catch (...) {
    // Nothing crosses the interface; what was saved so far stays saved.
  }
}

LUMO_EXPORT LumoBool DesignerSave(const void** buffer, int32_t* size) {
  if (session == nullptr || !session->changed || buffer == nullptr || size == nullptr) return 0;
  *buffer = session->returned.data();
  *size = static_cast<int32_t>(session->returned.size());
  return 1;
}

LUMO_EXPORT void DesignerFree() {
  if (session == nullptr) return;
  session->project = nullptr;
  session->save = session->save_as = nullptr;
  session->image.clear();
  session->returned.clear();
  session->changed = false;
}

LUMO_EXPORT void LumoFree() {
  delete session;
  session = nullptr;
}
