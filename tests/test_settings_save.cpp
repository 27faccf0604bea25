// "Salvar" on the configuration page writes many keys; a save that fails on
// the way (a disk that fills up) leaves Parametros.ini wholly as it was, and
// one that succeeds leaves it wholly new: one write, one rename.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "platform/ini_file.h"
#include "support/fake_dialogs.h"
#include "support/small_fs.h"
#include "support/temp_dir.h"

namespace {

using zelt::test::TempDir;

// Writes the page's long paths, sure to need more room than the old file.
void fillPage(TForm1& form, const QString& mark) {
  const QString longPath = QStringLiteral("/dados/") + QString(1500, QLatin1Char('p')) + mark;
  form.edtSalva->setText(longPath + QStringLiteral("/salva/"));
  form.edtSql->setText(longPath + QStringLiteral("/banco.udl"));
  form.edtCopia->setText(longPath + QStringLiteral("/copia"));
  form.edthostname->setText(QStringLiteral("ftp.") + mark + QStringLiteral(".example"));
  form.ListaHoras->clear();
  form.ListaHoras->addItem(QStringLiteral("08:00"));
  form.ListaHoras->addItem(QStringLiteral("18:30"));
}

TEST(SettingsSave, ASaveThatFailsOnTheWayLeavesTheFileAsItWas) {
  zelt::test::SmallFileSystem fs(3 * 4096);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason().toStdString();
  const QString ini = fs.file(QStringLiteral("Parametros.ini"));
  const QByteArray old =
      "[Parametros]\r\nSalvar=/antigo/\r\nHostFtp=ftp.antigo.example\r\n"
      "[Agendamento]\r\nHora0=07:00\r\n";
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(old), old.size());
  }
  // One page of the file system left: enough for the old file's size, not for
  // the new one.
  const QString filler = fs.file(QStringLiteral("ocupa"));
  {
    QFile f(filler);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(4096, 'x')), 4096);
  }

  zelt::test::FakeDialogs dialogs;
  TForm1 form(ini);
  form.Timer1->stop();
  fillPage(form, QStringLiteral("novo"));
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  ASSERT_EQ(dialogs.errors.size(), 1) << "the failed save was not told";
  EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("Unable to write to")))
      << dialogs.errors[0].toStdString();
  EXPECT_EQ(TempDir::read(ini), old);
  QStringList left = QDir(fs.path()).entryList(QDir::Files | QDir::Hidden);  // no temporary file either
  left.sort();
  EXPECT_EQ(left, (QStringList{QStringLiteral("Parametros.ini"), QStringLiteral("ocupa")}));

  // With room, the whole page is there.
  ASSERT_TRUE(QFile::remove(filler));
  dialogs.errors.clear();
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(QLatin1Char('\n')).toStdString();
  const zelt::IniFile saved(ini);
  EXPECT_EQ(saved.readString(QStringLiteral("Parametros"), QStringLiteral("HostFtp"), {}),
            QStringLiteral("ftp.novo.example"));
  EXPECT_TRUE(saved.readString(QStringLiteral("Parametros"), QStringLiteral("edtCopia"), {})
                  .endsWith(QStringLiteral("novo/copia")));
  EXPECT_EQ(saved.readString(QStringLiteral("Agendamento"), QStringLiteral("Hora1"), {}),
            QStringLiteral("18:30"));
}

// A batch writes nothing until its commit, reads see its writes, and a
// batch dropped without commit leaves the file untouched.
TEST(SettingsSave, ABatchIsOneReplacementOfTheFile) {
  TempDir dir;
  const QString path = dir.write(QStringLiteral("Parametros.ini"), "[A]\nx=1\n");
  {
    zelt::IniFile file(path);
    file.beginBatch();
    file.writeString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
    file.writeString(QStringLiteral("B"), QStringLiteral("y"), QStringLiteral("3"));
    EXPECT_EQ(file.readString(QStringLiteral("B"), QStringLiteral("y"), {}), QStringLiteral("3"));
    EXPECT_EQ(TempDir::read(path), QByteArray("[A]\nx=1\n"));
  }
  EXPECT_EQ(TempDir::read(path), QByteArray("[A]\nx=1\n"));

  zelt::IniFile file(path);
  file.beginBatch();
  file.writeString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
  file.eraseSection(QStringLiteral("C"));
  file.replaceSection(QStringLiteral("B"), {{QStringLiteral("y"), QStringLiteral("3")}});
  file.commit();
  EXPECT_EQ(TempDir::read(path), QByteArray("[A]\nx=2\n\n[B]\ny=3\n"));
  // After the commit, writes go straight to the file again.
  file.writeString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("4"));
  EXPECT_EQ(zelt::IniFile(path).readString(QStringLiteral("A"), QStringLiteral("x"), {}),
            QStringLiteral("4"));
}

}  // namespace
