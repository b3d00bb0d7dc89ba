// lumo-designer: the report designer window. The designer library starts
// it with the project image on standard input and takes every saved image
// from standard output (designer_channel.h). Started by hand with a project
// file name it edits that file instead.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "designer/connection_data.h"
#include "designer/designer_channel.h"
#include "designer/designer_window.h"
#include "platform/framework/streams.h"

namespace {

using namespace tessel;
using namespace tessel::designer;

// Reads until end of file or an error. On a pipe this means it waits until the writer closes its
// end.
std::string ReadAll(std::FILE* file) {
  std::string bytes;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Created before anything else because the message boxes below need a running QApplication.
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("lumo-designer"));
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("Usage: lumo-designer [PROJECT]\n"
                "Edits the report project PROJECT, or the image given on standard input by the\n"
                "designer library (saved images go to standard output).\n");
    return 0;
  }
  const std::string file = argc > 1 ? argv[1] : "";
  TLumoProjectManager project;
  try {
    if (!file.empty()) {
      project.LoadFromFile(file);
    } else {
      std::string input = ReadAll(stdin);
      std::string tag, image;
      // The whole input has already been read, so an incomplete frame cannot be completed any more
      // and is refused like a broken one or a wrong tag.
      if (TakeFrame(input, tag, image) != TFrameState::fsFrame || tag != kLoadTag) {
        throw std::runtime_error("No project image was given on standard input");
      }
      TMemoryStream stream(image);
      // A LOAD frame with length 0 is valid and asks for a new project.
      if (image.empty()) {
        project.New();
      } else {
        project.LoadFromStream(stream);
      }
    }
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("Lumo Designer"), QString::fromUtf8(error.what()));
    return 1;
  }

  std::vector<TConnectionData> connections;
  // A failure here only warns: the project can still be edited without connections.
  try {
    TDataConsumer consumer;
    connections = ReadConnections(consumer);
  } catch (const std::exception& error) {
    QMessageBox::warning(nullptr, QStringLiteral("Lumo Designer"), QString::fromUtf8(error.what()));
  }

  TDesignerWindow::TSaveHandler save;
  if (file.empty()) {
    save = [](const std::string& image) {
      // Standard output carries frames for the library, so other text must not be printed there
      // while the window runs.
      const std::string frame = EncodeFrame(kSaveTag, image);
      std::fwrite(frame.data(), 1, frame.size(), stdout);
      // The window stays open after a save, so without the flush the frame could wait in the
      // buffer until the program ends.
      std::fflush(stdout);
    };
  } else {
    // The image is not needed, as the project writes itself to the file. It is captured by
    // reference and is declared before the window, so it outlives the handler.
    save = [&project, file](const std::string&) { project.SaveToFile(file); };
  }
  TDesignerWindow window(project, std::move(connections), std::move(save));
  window.show();
  return application.exec();
}
