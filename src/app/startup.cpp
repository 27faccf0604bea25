#include "app/startup.h"

#include <QApplication>
#include <cstdio>

#include "app/uPrincipal.h"

namespace zelt {
namespace {

// A machine without a desktop still runs its schedule: without a display the
// program starts on Qt's offscreen platform.
void chooseOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fputs("Zelt Backup: no display found; running without a window (offscreen).\n", stderr);
  }
#endif
}

}  // namespace

void configureApplication() {
  QApplication::setApplicationName(QStringLiteral("Zelt Backup"));
  // The window only hides when closed; the program ends through "Fechar".
  QApplication::setQuitOnLastWindowClosed(false);
}

int runApplication(int argc, char** argv) {
  chooseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  configureApplication();
  TForm1 form;
  return QApplication::exec();
}

}  // namespace zelt
