// The main window end to end against the simulated SQL Server and the real
// FreeTDS driver: the database step, the archive stretch that packs its file
// with the backup list, the progress bar, and "&Confirma Restore".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "database/odbc_connection.h"
#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/recording_host.h"
#include "zip_readers.h"

// Returns references to the form's ArquivoZip and Ativa, so the tests can read and set them
// directly.
struct TForm1Access {
  static QString& arquivoZip(TForm1& f) { return f.ArquivoZip; }
  static bool& ativa(TForm1& f) { return f.Ativa; }
};

namespace {

using zelt::test::simDefinition;
using zelt::test::SimServer;

// Each test gets a simulated server holding LOJA with a data file and a log file, a temporary
// folder, fake dialogs that record errors, messages and questions, and a form reading
// Parametros.ini from that folder. Members are built in declaration order, so the server and
// folder exist before the form and the data link file.
struct WindowDatabase : ::testing::Test {
  SimServer sim{
      simDefinition(QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                             {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L.ldf")}})};
  zelt::test::TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  // The data link logs in as sa with LOJA as the default database.
  QString udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));

  // Before each test body, the SQL field is pointed at the data link and the save field at the
  // temporary folder.
  void SetUp() override {
    form.edtSql->setText(udl);
    form.edtSalva->setText(dir.path());
  }
};

TEST_F(WindowDatabase, BackupThenArchiveTheBakWithTheListedFiles) {
  const QString bak = dir.file(QStringLiteral("Terca-1430.bak"));
  // On success the form keeps the .bak in ArquivoZip as the file the archive step packs, and the
  // status panel gives the folder it was saved in.
  ASSERT_TRUE(form.ExecutaBackup(false, bak));
  EXPECT_EQ(TForm1Access::arquivoZip(form), bak);
  EXPECT_EQ(form.StatusBar1->panelText(1),
            QStringLiteral("Backup efetuado com Sucesso!\rLocal do Arquivo: ") + dir.path());
  // A settings file without VerificarBackup: the server checks the backup set.
  EXPECT_EQ(sim.statements(),
            (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak + QLatin1Char('\''),
                         QStringLiteral("RESTORE VERIFYONLY FROM DISK = '") + bak + QLatin1Char('\'')}));

  // 200000 copies of one letter compress well, and the small png is expected to be stored. The
  // second list item is a wildcard taking every .png in that folder.
  const QString notes = dir.write(QStringLiteral("dados/notas.txt"), QByteArray(200000, 'n'));
  dir.write(QStringLiteral("dados/foto.png"), QByteArray(5000, 'p'));
  form.ListaArq->addItem(notes);
  form.ListaArq->addItem(dir.file(QStringLiteral("dados/*.png")));

  // The bar follows the current file while the archive is written.
  QList<int> seen;
  // hourglass becomes true if the wait cursor was up at any progress update. seen keeps each bar
  // value, to show the bar reached 100.
  bool hourglass = false;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    seen << v;
    hourglass = hourglass ||
                (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  const QString archive = dir.file(QStringLiteral("Terca-1430.rar"));
  // GravaArquivos returns 0 on success. Afterwards Ativa is true, no override cursor is left, and
  // the status panel still reads the running message.
  ASSERT_EQ(form.GravaArquivos(archive), 0);
  EXPECT_TRUE(TForm1Access::ativa(form));
  EXPECT_TRUE(seen.contains(100));
  EXPECT_TRUE(hourglass);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Executando Backup..."));

  // Two outside readers check the archive: unzip's test mode for its integrity, and a Python
  // reader for the names, methods and hashes.
  EXPECT_EQ(zelt::test::unzipTest(archive).exitCode, 0);
  const zelt::test::PyZip zip = zelt::test::pythonRead(archive);
  ASSERT_TRUE(zip.opened) << zip.error.toStdString();
  // The .bak comes first, then the listed files in list order, each under its bare name without
  // folders.
  EXPECT_EQ(zip.names(), (QStringList{QStringLiteral("Terca-1430.bak"), QStringLiteral("notas.txt"),
                                      QStringLiteral("foto.png")}));
  // Zip method 8 is deflate and method 0 is stored: the repeated text is compressed and the png is
  // not.
  EXPECT_EQ(zip.find(QStringLiteral("notas.txt"))->method, 8);
  EXPECT_EQ(zip.find(QStringLiteral("foto.png"))->method, 0);
  // The .bak inside the archive must match the file on disk byte for byte, compared by SHA-256.
  EXPECT_EQ(zip.find(QStringLiteral("Terca-1430.bak"))->sha,
            zelt::test::sha256(zelt::test::TempDir::read(bak)));
}

// ZipMaster1ItemProgress sets the bar to its percent only while Ativa is true. Otherwise the bar
// drops to 0: in the second case it starts at 55, gets 70 and ends at 0.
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

// A wrong password makes the backup fail even though a file already sits at the target path.
// ArquivoZip, holding an earlier file, is cleared, and the status panel begins with the error text
// and a carriage return.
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
  // The simulated server writes the .bak that the restore below reads.
  ASSERT_TRUE(form.ExecutaBackup(true, bak));
  form.FilenameEdit2->setText(bak);
  // BitBtn9 is "&Confirma Restore". Each stage writes its line followed by a blank one in Memo2.
  QTest::mouseClick(form.BitBtn9, Qt::LeftButton);
  EXPECT_EQ(form.Memo2->toPlainText().split(QLatin1Char('\n')),
            (QStringList{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                         QStringLiteral("   TENTA EXECUTAR O RESTORE"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ WRITE"), QString(),
                         QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")}));
  // The chosen path is saved under [Restore] CaminhoRestore.
  EXPECT_EQ(zelt::IniFile(form.settingsPath())
                .readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            bak);
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
}

TEST_F(WindowDatabase, ARestoreThatCannotConnectEndsInTheDefaultErrorBox) {
  // A file that is no data link stops the connection, so no statement reaches the server and a
  // single error box is shown.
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

// A manual run with the settings as a new installation has them: the server
// checks the backup set, and the archive it lands in is what the restore
// later takes straight back.
TEST_F(WindowDatabase, TheArchiveOfARealRunIsRestoredStraightAway) {
  form.ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  // BitBtn3 starts a manual run: the backup, the server's verify, then packing the .bak with the
  // listed file and deleting the .bak. lastRun().plan gives the paths it used.
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  const QString archive = form.lastRun().plan.archivePath;
  const QString bakName = QFileInfo(form.lastRun().plan.arqBkp).fileName();
  ASSERT_TRUE(QFile::exists(archive));
  ASSERT_FALSE(QFile::exists(form.lastRun().plan.arqBkp));  // packed, then deleted
  ASSERT_EQ(sim.statements().size(), 2);
  EXPECT_TRUE(sim.statements()[1].startsWith(QStringLiteral("RESTORE VERIFYONLY FROM DISK = '")));

  QList<int> bar;
  QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { bar << v; });
  form.FilenameEdit2->setText(archive);
  // From an archive, the form first extracts the .bak next to the archive and logs that step, then
  // restores from the extracted file.
  QTest::mouseClick(form.BitBtn9, Qt::LeftButton);

  const QString extracted = QFileInfo(archive).absoluteDir().filePath(bakName);
  EXPECT_EQ(form.Memo2->toPlainText().split(QLatin1Char('\n')),
            (QStringList{QStringLiteral("-- EXTRAINDO ") + bakName + QStringLiteral(" DE ") + archive,
                         QString(), QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                         QStringLiteral("   TENTA EXECUTAR O RESTORE"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ WRITE"), QString(),
                         QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")}));
  // The server read the extracted .bak, which is gone now.
  EXPECT_EQ(sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].toString(),
            extracted);
  EXPECT_FALSE(QFile::exists(extracted));
  // The bar reaches 100 during the work and is back at 0 when the restore ends.
  EXPECT_TRUE(bar.contains(100));
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_EQ(zelt::IniFile(form.settingsPath())
                .readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            archive);
  // Backup.log holds one tab-separated line per run: the manual backup, then the restore with
  // outcome OK.
  const QStringList log = QString::fromUtf8(zelt::test::TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[1].contains(QStringLiteral("\trestore\tOK\t"))) << log[1].toStdString();
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
}

// A backup set the server cannot read back still goes into the archive, but
// the run counts as failed and says why.
TEST_F(WindowDatabase, ABackupSetThatFailsTheServersCheckIsArchivedAndTheRunFails) {
  // A second server, holding only the data file, damages the sets written by BACKUP DATABASE, so
  // the verify that follows fails.
  QJsonObject def =
      simDefinition(QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}});
  def[QStringLiteral("damaged_backups")] = QJsonArray{zelt::test::simRule(QStringLiteral("BACKUP DATABASE"))};
  SimServer damaging(def);
  form.edtSql->setText(damaging.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"),
                                         QStringLiteral("LOJA"), QStringLiteral("damaging.udl")));
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);

  const QString archive = form.lastRun().plan.archivePath;
  // Under its own name: it never takes the place of an archive holding a good set.
  EXPECT_TRUE(archive.endsWith(QStringLiteral("-incompleto.rar"))) << archive.toStdString();
  const QString bakName = QFileInfo(form.lastRun().plan.arqBkp).fileName();
  const zelt::test::PyZip zip = zelt::test::pythonRead(archive);
  ASSERT_TRUE(zip.opened) << zip.error.toStdString();
  EXPECT_EQ(zip.names(), QStringList{bakName});
  // Two statements reach the server: the backup and its failed verify.
  EXPECT_EQ(damaging.statements().size(), 2);

  const QStringList log = QString::fromUtf8(zelt::test::TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(log.size(), 1);
  // In the log line, field 1 is the kind of run, 2 the outcome, 4 the archive, 6 the database line
  // with the driver's error text, and 7 the reason.
  const QStringList f = log[0].split(QLatin1Char('\t'));
  ASSERT_GE(f.size(), 8);
  EXPECT_EQ(f[1], QStringLiteral("manual"));
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_EQ(f[4], archive);
  EXPECT_TRUE(f[6].startsWith(
      QStringLiteral("banco: verificação falhou: [FreeTDS][SQL Server]The media family on device '")))
      << f[6].toStdString();
  EXPECT_TRUE(f[6].contains(QStringLiteral("VERIFY DATABASE is terminating abnormally.")));
  EXPECT_EQ(f[7], QStringLiteral("o backup do banco não passou na verificação do servidor"));
  // The tray icon's tooltip also reports the failure.
  EXPECT_TRUE(form.RxTIcon->toolTip().contains(QStringLiteral("falhou")))
      << form.RxTIcon->toolTip().toStdString();
}

// With no keys in the settings, the checkboxes start with verify on and checksum off. BitBtn5
// saves them as "0" and "1" under [Parametros], and a new form reads them back. CHECKSUM adds
// "WITH CHECKSUM, CONTINUE_AFTER_ERROR" to the backup and "WITH CHECKSUM" to the verify.
TEST_F(WindowDatabase, PageOneChecksAreSavedReloadedAndShapeTheStatements) {
  // A settings file without the keys: the server's check on, page checksums off.
  EXPECT_TRUE(form.chkVerificarBackup->isChecked());
  EXPECT_FALSE(form.chkChecksumBackup->isChecked());
  EXPECT_EQ(form.chkVerificarBackup->text(), QStringLiteral("Verificar o backup no servidor"));
  EXPECT_EQ(form.chkChecksumBackup->text(), QStringLiteral("Conferir páginas (CHECKSUM)"));

  form.chkVerificarBackup->setChecked(false);
  form.chkChecksumBackup->setChecked(true);
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  const zelt::IniFile ini(form.settingsPath());
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("VerificarBackup"), {}),
            QStringLiteral("0"));
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("ChecksumBackup"), {}),
            QStringLiteral("1"));

  TForm1 again(form.settingsPath());
  EXPECT_FALSE(again.chkVerificarBackup->isChecked());
  EXPECT_TRUE(again.chkChecksumBackup->isChecked());
  const QString bak = dir.file(QStringLiteral("x.bak"));
  ASSERT_TRUE(again.ExecutaBackup(true, bak));
  // With verify off, only the backup statement is sent.
  EXPECT_EQ(sim.statements(), QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak +
                                          QStringLiteral("' WITH CHECKSUM, CONTINUE_AFTER_ERROR")});

  again.chkVerificarBackup->setChecked(true);
  ASSERT_TRUE(again.ExecutaBackup(true, bak));
  EXPECT_EQ(sim.statements().last(),
            QStringLiteral("RESTORE VERIFYONLY FROM DISK = '") + bak + QStringLiteral("' WITH CHECKSUM"));
  // After a verify that passes, the status panel says so.
  EXPECT_EQ(again.StatusBar1->panelText(1), QStringLiteral("Backup do banco verificado."));
}

// While another program uses the database, the restore waits with the window
// alive; "Cancelar restore", or "&Confirma Restore" pressed again, ends the
// wait with the error line and leaves the database as it was.
TEST(WindowRestoreWait, TheOperatorEndsAWaitForOtherUsers) {
  struct Case {
    const char* name;
    QString button;
  };
  // Each case builds its own server, folder and form, so nothing carries from the first case into
  // the second.
  for (const Case& c : {Case{"Cancelar restore", QStringLiteral("btnCancelaRestore")},
                        Case{"Confirma Restore again", QStringLiteral("BitBtn9")}}) {
    SCOPED_TRACE(c.name);
    QJsonObject def =
        simDefinition(QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                               {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L.ldf")}});
    def[QStringLiteral("lock_timeout")] = 20000;  // fails instead of hanging if the cancel does not work
    SimServer sim(def);
    zelt::test::TempDir dir;
    zelt::test::FakeDialogs fakeDialogs;
    TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
    const QString udl =
        sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));
    form.edtSql->setText(udl);
    // The content does not matter: the restore never gets past the read-only switch.
    form.FilenameEdit2->setText(dir.write(QStringLiteral("LOJA.bak"), "{}"));

    zelt::test::RecordingHost otherHost;
    zelt::OdbcConnection other;
    other.setConnectionString(QStringLiteral("FILE NAME=") + udl);
    // This second connection keeps a session in LOJA, so the switch to read-only has to wait for
    // other users.
    other.open(otherHost);
    ASSERT_EQ(sim.sessionsIn(QStringLiteral("LOJA")), 1);

    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("btnCancelaRestore"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancelar restore"));
    EXPECT_FALSE(cancel->isEnabled());
    auto* button = form.findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);

    // Clicks once the server holds the read-only switch.
    bool clicked = false;
    bool enabledWhileWaiting = false;
    QTimer poll;
    poll.setInterval(20);
    // The timer runs inside the outer click's event loop and polls the server's log every 20 ms.
    // At the first "wait" event it notes whether cancel is enabled and clicks the chosen button,
    // only once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (const QJsonObject& e : sim.log())
        if (!clicked && e[QStringLiteral("kind")].toString() == QLatin1String("wait")) {
          clicked = true;
          enabledWhileWaiting = cancel->isEnabled();
          QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    poll.start();
    // This click returns only after the restore has ended, which is why the timer is started
    // before it.
    QTest::mouseClick(form.BitBtn9, Qt::LeftButton);
    poll.stop();

    EXPECT_TRUE(clicked);
    EXPECT_TRUE(enabledWhileWaiting);
    // Once the wait is over, the cancel button is disabled again.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(form.Memo2->toPlainText().split(QLatin1Char('\n')),
              (QStringList{
                  QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                  QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                  QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA"),
                  QStringLiteral("Cancelado pelo operador enquanto outras conexões usavam o banco LOJA.")}));
    EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Restore terminou com erro.")});
    // The database is left writable, as it was before the restore.
    EXPECT_FALSE(sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("read_only")].toBool());
    EXPECT_EQ(fakeDialogs.questions.size(), 1);  // the second click asked nothing
  }
}

}  // namespace
