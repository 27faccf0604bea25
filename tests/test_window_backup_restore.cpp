// The main window end to end against the simulated SQL Server and the real
// FreeTDS driver: the database step, the archive stretch that packs its file
// with the backup list, the progress bar, and "&Confirma Restore".
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "zip_readers.h"

struct TForm1Access {
  static QString& arquivoZip(TForm1& f) { return f.ArquivoZip; }
  static bool& ativa(TForm1& f) { return f.Ativa; }
};

namespace {

using zelt::test::simDefinition;
using zelt::test::SimServer;

struct WindowDatabase : ::testing::Test {
  SimServer sim{
      simDefinition(QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                             {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L.ldf")}})};
  zelt::test::TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  QString udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));

  void SetUp() override {
    form.edtSql->setText(udl);
    form.edtSalva->setText(dir.path());
  }
};

TEST_F(WindowDatabase, BackupThenArchiveTheBakWithTheListedFiles) {
  const QString bak = dir.file(QStringLiteral("Terca-1430.bak"));
  ASSERT_TRUE(form.ExecutaBackup(false, bak));
  EXPECT_EQ(TForm1Access::arquivoZip(form), bak);
  EXPECT_EQ(form.StatusBar1->panelText(1),
            QStringLiteral("Backup efetuado com Sucesso!\rLocal do Arquivo: ") + dir.path());
  // A settings file without VerificarBackup: the server checks the backup set.
  EXPECT_EQ(sim.statements(),
            (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak + QLatin1Char('\''),
                         QStringLiteral("RESTORE VERIFYONLY FROM DISK = '") + bak + QLatin1Char('\'')}));

  const QString notes = dir.write(QStringLiteral("dados/notas.txt"), QByteArray(200000, 'n'));
  dir.write(QStringLiteral("dados/foto.png"), QByteArray(5000, 'p'));
  form.ListaArq->addItem(notes);
  form.ListaArq->addItem(dir.file(QStringLiteral("dados/*.png")));

  // The bar follows the current file while the archive is written.
  QList<int> seen;
  bool hourglass = false;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    seen << v;
    hourglass = hourglass ||
                (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  const QString archive = dir.file(QStringLiteral("Terca-1430.rar"));
  ASSERT_EQ(form.GravaArquivos(archive), 0);
  EXPECT_TRUE(TForm1Access::ativa(form));
  EXPECT_TRUE(seen.contains(100));
  EXPECT_TRUE(hourglass);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Executando Backup..."));

  EXPECT_EQ(zelt::test::unzipTest(archive).exitCode, 0);
  const zelt::test::PyZip zip = zelt::test::pythonRead(archive);
  ASSERT_TRUE(zip.opened) << zip.error.toStdString();
  EXPECT_EQ(zip.names(), (QStringList{QStringLiteral("Terca-1430.bak"), QStringLiteral("notas.txt"),
                                      QStringLiteral("foto.png")}));
  EXPECT_EQ(zip.find(QStringLiteral("notas.txt"))->method, 8);
  EXPECT_EQ(zip.find(QStringLiteral("foto.png"))->method, 0);
  EXPECT_EQ(zip.find(QStringLiteral("Terca-1430.bak"))->sha,
            zelt::test::sha256(zelt::test::TempDir::read(bak)));
}

TEST_F(WindowDatabase, ProgressReportsMoveTheBarOnlyWhileTheArchiveIsWritten) {
  const struct {
    bool ativa;
    int perCent, expected;
  } cases[] = {{true, 40, 40}, {false, 70, 0}, {true, 100, 100}, {true, 0, 0}};
  for (const auto& c : cases) {
    form.ProgressBar1->setValue(55);
    TForm1Access::ativa(form) = c.ativa;
    form.ZipMaster1ItemProgress(nullptr, QStringLiteral("x"), 10, c.perCent);
    EXPECT_EQ(form.ProgressBar1->value(), c.expected);
  }
}

TEST_F(WindowDatabase, FailedStatementLeavesArquivoZipEmptyAndSaysWhy) {
  TForm1Access::arquivoZip(form) = QStringLiteral("/old/run.bak");
  form.edtSql->setText(sim.writeUdl(QStringLiteral("sa"), QStringLiteral("errada"), QStringLiteral("LOJA"),
                                    QStringLiteral("wrong.udl")));
  const QString bak = dir.write(QStringLiteral("old.bak"), "previous");
  EXPECT_FALSE(form.ExecutaBackup(false, bak));
  EXPECT_TRUE(TForm1Access::arquivoZip(form).isEmpty());
  EXPECT_TRUE(form.StatusBar1->panelText(1).startsWith(
      QStringLiteral("Ocorreu um erro ao tentar executar backup.\r")));
}

TEST_F(WindowDatabase, ConfirmaRestoreLogsEachStageAndRemembersTheFile) {
  // A backup the simulated server wrote itself, restored by a click.
  const QString bak = dir.file(QStringLiteral("LOJA.bak"));
  ASSERT_TRUE(form.ExecutaBackup(true, bak));
  form.FilenameEdit2->setText(bak);
  QTest::mouseClick(form.BitBtn9, Qt::LeftButton);
  EXPECT_EQ(form.Memo2->toPlainText().split(QLatin1Char('\n')),
            (QStringList{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                         QStringLiteral("   TENTA EXECUTAR O RESTORE"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ WRITE"), QString(),
                         QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")}));
  EXPECT_EQ(zelt::IniFile(form.settingsPath())
                .readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            bak);
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
}

TEST_F(WindowDatabase, ARestoreThatCannotConnectEndsInTheDefaultErrorBox) {
  form.edtSql->setText(dir.write(QStringLiteral("lixo.udl"), "isto nao e um data link"));
  // The temporary folder's path holds a blank: quoted, as the file dialog puts it.
  form.FilenameEdit2->setText(QLatin1Char('"') + dir.file(QStringLiteral("x.bak")) + QLatin1Char('"'));
  QTest::mouseClick(form.BitBtn9, Qt::LeftButton);
  ASSERT_EQ(fakeDialogs.errors.size(), 1);
  EXPECT_TRUE(sim.statements().isEmpty());
  // The chosen file is remembered even so.
  EXPECT_EQ(zelt::IniFile(form.settingsPath())
                .readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            dir.file(QStringLiteral("x.bak")));
}

}  // namespace
