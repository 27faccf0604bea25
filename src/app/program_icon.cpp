#include "app/program_icon.h"

#include <QDir>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include "platform/errors.h"
#include "platform/paths.h"

namespace zelt {

const QList<int>& programIconSizes() {
  static const QList<int> sizes{16, 22, 24, 32, 48, 64, 128, 256};
  return sizes;
}

QImage renderProgramIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer picture(QStringLiteral(":/zelt/zelt-backup.svg"));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  picture.render(&painter, QRectF(0, 0, size, size));
  return image;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : programIconSizes()) icon.addPixmap(QPixmap::fromImage(renderProgramIcon(size)));
  return icon;
}

QStringList writeProgramIconPngs(const QString& themeFolder, const QString& name) {
  QStringList written;
  for (int size : programIconSizes()) {
    const QString folder =
        joinPath(joinPath(themeFolder, QStringLiteral("%1x%1").arg(size)), QStringLiteral("apps"));
    if (!forceDirectories(folder)) throw IoError(QStringLiteral("Cannot create the folder %1").arg(folder));
    const QString path = joinPath(folder, name + QStringLiteral(".png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !renderProgramIcon(size).save(&file, "PNG") || !file.commit())
      throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    written << path;
  }
  return written;
}

}  // namespace zelt
