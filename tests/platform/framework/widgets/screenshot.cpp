// tessel_screenshot FILE.png: writes a picture of the whole X screen (the
// root window) to FILE.png. Tests run it against their Xvfb display.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 || QString(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: tessel_screenshot FILE.png\n");
    return argc == 2 ? 0 : 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "tessel_screenshot: no screen\n");
    return 1;
  }
  const QPixmap picture = screen->grabWindow(0);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "tessel_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
