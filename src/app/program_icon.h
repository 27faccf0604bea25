#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace zelt {

// The program's icon. One picture, kept in the resources, is the source of the
// tray icon, the window icon and the PNG files a desktop installation uses.

// The sizes in pixels at which desktops look for an application's icon.
const QList<int>& programIconSizes();

// The icon drawn at size × size pixels on a transparent ground.
QImage renderProgramIcon(int size);

// The icon of the tray and the window, with a picture at each size above.
QIcon programIcon();

// Writes the icon into the folder of an icon theme (such as .../icons/hicolor):
// one "NxN/apps/<name>.png" per size. Returns the files written; throws
// zelt::IoError when a folder cannot be made or a file cannot be written.
QStringList writeProgramIconPngs(const QString& themeFolder, const QString& name);

// The program's icon with a red warning mark in its lower right corner.
QIcon warningIcon(const QIcon& base);

}  // namespace zelt
