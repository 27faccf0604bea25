// The program's icon: one picture for the tray, the window and the PNG files.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QSystemTrayIcon>

#include "app/program_icon.h"
#include "app/uPrincipal.h"
#include "platform/errors.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

namespace {

using zelt::renderProgramIcon;

QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// At every size the picture fills its square: its middle is opaque, the
// rounded corners stay transparent, and it shows blue, white and green.
TEST(ProgramIcon, EverySizeIsAWholePictureOnATransparentGround) {
  ASSERT_EQ(zelt::programIconSizes(), (QList<int>{16, 22, 24, 32, 48, 64, 128, 256}));
  for (int size : zelt::programIconSizes()) {
    SCOPED_TRACE(size);
    const QImage image = argb(renderProgramIcon(size));
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    bool blue = false, white = false, green = false;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QColor c = QColor::fromRgba(image.pixel(x, y));
        if (c.alpha() < 255) continue;
        blue |= c.blue() > 150 && c.red() < 120;
        white |= c.red() > 240 && c.green() > 240 && c.blue() > 240;
        green |= c.green() > 150 && c.red() < 100 && c.blue() < 100;
      }
    }
    EXPECT_TRUE(blue && white && green) << blue << white << green;
  }
}

// The window and the tray icon show exactly the rendered picture.
TEST(ProgramIcon, WindowAndTrayShowTheRenderedPicture) {
  zelt::test::TempDir dir;
  zelt::test::FakeDialogs dialogs;
  TForm1 form(dir.file(QStringLiteral("Parametros.ini")));
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    const QImage expected = argb(renderProgramIcon(size));
    EXPECT_EQ(argb(form.windowIcon().pixmap(size).toImage()), expected);
    EXPECT_EQ(argb(form.RxTIcon->icon().pixmap(size).toImage()), expected);
  }
}

TEST(ProgramIcon, PngFilesGoIntoTheThemeFolderOnePerSize) {
  zelt::test::TempDir dir;
  const QString theme = dir.file(QStringLiteral("icons/hicolor"));
  const QStringList written = zelt::writeProgramIconPngs(theme, QStringLiteral("zelt-backup"));
  ASSERT_EQ(written.size(), zelt::programIconSizes().size());
  for (int size : zelt::programIconSizes()) {
    SCOPED_TRACE(size);
    const QString path = theme + QStringLiteral("/%1x%1/apps/zelt-backup.png").arg(size);
    EXPECT_TRUE(written.contains(path));
    QImage png;
    ASSERT_TRUE(png.load(path, "PNG"));
    EXPECT_EQ(argb(png), argb(renderProgramIcon(size)));
  }
}

TEST(ProgramIcon, PngFilesThatCannotBeWrittenRaiseAnError) {
  zelt::test::TempDir dir;
  // A file where the size folder should be.
  const QString theme = dir.file(QStringLiteral("hicolor"));
  dir.write(QStringLiteral("hicolor/16x16"), "not a folder");
  EXPECT_THROW(zelt::writeProgramIconPngs(theme, QStringLiteral("zelt-backup")), zelt::IoError);
}

}  // namespace
