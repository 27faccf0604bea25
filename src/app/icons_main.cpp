// zelt-backup-icons THEME_FOLDER: writes the program's icon as PNG files into an
// icon theme folder (THEME_FOLDER/NxN/apps/zelt-backup.png), for the installer.
#include <QCoreApplication>
#include <cstdio>

#include "app/program_icon.h"
#include "platform/errors.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zelt-backup-icons THEME_FOLDER\n", stderr);
    return 2;
  }
  // Drawing into images needs no display, so no GUI application either.
  QCoreApplication app(argc, argv);
  try {
    for (const QString& path :
         zelt::writeProgramIconPngs(QString::fromLocal8Bit(argv[1]), QStringLiteral("zelt-backup")))
      std::printf("%s\n", path.toLocal8Bit().constData());
  } catch (const zelt::Error& e) {
    std::fprintf(stderr, "zelt-backup-icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
