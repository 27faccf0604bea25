/*
 * Draws the program's one SVG resource as square images at fixed sizes. Those images feed the
 * QIcon used by the window and tray, and the PNG files written into an icon theme's "NxN/apps"
 * folders. warningIcon overlays a red mark on any given icon, so it depends on the base icon
 * rather than on the resource. renderProgramIcon is the only drawing step that the other functions
 * share.
 */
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
  // The image starts fully transparent, so any area the SVG leaves unpainted stays clear in the
  // icon and in the PNGs.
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
    // On failure the exception stops the loop, and the files written for earlier sizes are left in
    // place.
    if (!forceDirectories(folder)) throw IoError(QStringLiteral("Cannot create the folder %1").arg(folder));
    const QString path = joinPath(folder, name + QStringLiteral(".png"));
    // QSaveFile only replaces the target on commit, so a failed write leaves any earlier PNG at
    // that path intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !renderProgramIcon(size).save(&file, "PNG") || !file.commit())
      throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    written << path;
  }
  return written;
}

// The program's icon with a red warning mark in its lower right corner.
QIcon warningIcon(const QIcon& base) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = base.pixmap(size, size);
    if (pixmap.isNull()) continue;
    // base.pixmap may return a smaller pixmap than asked, so it is scaled up before the mark is
    // drawn.
    pixmap = pixmap.scaled(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The mark's diameter is 58% of the side. At 32 px, d is 18.56, so the circle spans 13.44 to
    // 32 in both directions and has a white border 2 px wide.
    const qreal d = size * 0.58;
    const QRectF mark(size - d, size - d, d, d);
    p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
    p.setBrush(QColor(0xD0, 0x10, 0x10));
    p.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(6, static_cast<int>(d * 0.8)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace zelt
