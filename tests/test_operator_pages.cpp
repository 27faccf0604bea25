// What the operator sees and keeps: the history page, the status line and the
// local folder of the download page, the file dialogs' filters and start
// folders, a restore that asks first and says how it ended, archives and the
// run log for their owner only, and a hand edit of Parametros.ini that is
// never lost. With ZELT_SCREENSHOT_DIR set, the pictures of docs/ are saved.
#include <gtest/gtest.h>
#include <algorithm>

#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "platform/ini_file.h"
#include "remote/remote_file_table.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/layout_checks.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

// Hands a test the form's clock_ member, so the time that names archives and places the next run
// can be pinned to a fixed value.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
};

namespace {

using zelt::test::TempDir;

// When the variable is unset or empty, the tests still grab their pictures but save none of them.
QString screenshotDir() { return qEnvironmentVariable("ZELT_SCREENSHOT_DIR"); }

// Each test gets a fresh temporary folder holding Parametros.ini, and fake dialogs that record
// filters, start folders, questions, messages and errors instead of showing anything.
struct Pages : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }
  QString read(const QString& section, const QString& key) const {
    return zelt::IniFile(ini()).readString(section, key, QStringLiteral("<none>"));
  }
  // Replaces the file the way an editor saves it: a new file renamed over it.
  void editByHand(const QByteArray& content) const {
    dir.write(QStringLiteral("editor.tmp"), content);
    // The old file goes first because QFile::rename fails when the target exists; the result is a
    // new file under the old name, which a watcher of the old one no longer follows.
    QFile::remove(ini());
    QFile::rename(dir.file(QStringLiteral("editor.tmp")), ini());
  }
};

// ---- Parametros.ini watched -------------------------------------------------

TEST_F(Pages, AHandEditIsReloadedOrKeptBesideUnsavedEditsAndOwnWritesChangeNothing) {
  // The starting file holds one host and one scheduled hour, which the form shows as soon as it is
  // built.
  dir.write(QStringLiteral("Parametros.ini"),
            "[Parametros]\nHostFtp=ftp.antigo.example\n[Agendamento]\nHora0=08:00\n");
  TForm1 form(ini());
  // Timer1 is stopped right after each form is built here, so its timeouts cannot interleave with
  // the checks.
  form.Timer1->stop();
  ASSERT_EQ(form.edthostname->text(), QStringLiteral("ftp.antigo.example"));

  // No unsaved edit: the file's new values are loaded. Twice, since a file
  // replaced by an editor must be watched anew.
  for (const char* host : {"ftp.novo.example", "ftp.outro.example"}) {
    // Each round writes a different host but the same hour, 09:00, so the hour check holds in both
    // rounds.
    editByHand(QByteArray("[Parametros]\nHostFtp=") + host + "\n[Agendamento]\nHora0=09:00\n");
    // The reload happens later, from the event loop, so the test polls for up to five seconds
    // instead of checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.edthostname->text() == QLatin1String(host); }, 5000))
        << host;
    EXPECT_EQ(form.ListaHoras->item(0)->text(), QStringLiteral("09:00"));
    EXPECT_EQ(form.StatusBar1->panelText(1),
              QStringLiteral("Parametros.ini foi alterado fora do programa e foi recarregado."));
  }

  // A file gone (for a moment, or deleted) leaves the page as it is, once the
  // window has looked at it (its settle timer has fired).
  auto* settled = form.findChild<QTimer*>(QStringLiteral("settingsChanged"));
  // The settle timer is the only sign that the window looked at the change, since a missing file
  // changes nothing visible.
  ASSERT_NE(settled, nullptr);
  // The spy's wait() returns true at the timer's next timeout, which is proof that the deletion
  // was handled.
  QSignalSpy looked(settled, &QTimer::timeout);
  // The panel is cleared first, so any message about the deleted file would show up in the check
  // below.
  form.StatusBar1->setPanelText(1, QString());
  QFile::remove(ini());
  ASSERT_TRUE(looked.wait(5000));
  EXPECT_EQ(form.edthostname->text(), QStringLiteral("ftp.outro.example"));
  // The single entry is still the 09:00 hour from the last reload.
  EXPECT_EQ(form.ListaHoras->count(), 1);
  EXPECT_TRUE(form.StatusBar1->panelText(1).isEmpty());

  // An unsaved edit on the page: the page keeps it and says the file changed.
  form.StatusBar1->setPanelText(1, QString());
  // The port and the extra hour are the unsaved edits that the next hand edit must not overwrite.
  form.edtPorta->setText(QStringLiteral("2121"));
  form.ListaHoras->addItem(QStringLiteral("12:00"));
  editByHand("[Parametros]\nHostFtp=ftp.terceiro.example\nPorta=990\n[Agendamento]\nHora0=09:00\n");
  // Only the panel shows that this change was seen, so the test waits for it to fill.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.StatusBar1->panelText(1).isEmpty(); }, 5000));
  EXPECT_EQ(form.StatusBar1->panelText(1),
            QStringLiteral(
                "Parametros.ini foi alterado fora do programa; as alterações não salvas foram mantidas."));
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("2121"));
  // The host stays at the old value even though the file now names another: with edits pending,
  // none of the file's values are taken, not just the edited ones.
  EXPECT_EQ(form.edthostname->text(), QStringLiteral("ftp.outro.example"));
  EXPECT_EQ(form.ListaHoras->count(), 2);

  // The program's own writes (the stamp, the state, the backup list) leave
  // the page and the panel alone.
  form.StatusBar1->setPanelText(1, QStringLiteral("antes"));
  // These two writes and the BitBtn1 click with FilenameEdit1 set all change the file, yet none of
  // them may count as a hand edit.
  zelt::IniFile(ini()).writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                                   QStringLiteral("100320200900"));
  zelt::IniFile(ini()).writeString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"),
                                   QStringLiteral("OK"));
  form.FilenameEdit1->setText(dir.write(QStringLiteral("dados/a.txt"), "a"));
  // The spy is emptied so that the wait below needs a timeout that comes after these writes.
  looked.clear();
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  // The timer fires, so the writes were seen, and the "antes" check shows they were dismissed
  // without a message.
  ASSERT_TRUE(looked.wait(5000));
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("antes"));
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("2121"));
  EXPECT_EQ(form.ListaHoras->count(), 2);

  // "Salvar" writes the edits, as it always did.
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  // Hour keys count from zero, so the added second list item, 12:00, is saved as Hora1.
  EXPECT_EQ(read(QStringLiteral("Parametros"), QStringLiteral("Porta")), QStringLiteral("2121"));
  EXPECT_EQ(read(QStringLiteral("Agendamento"), QStringLiteral("Hora1")), QStringLiteral("12:00"));
  form.Timer1->stop();
}

// ---- The download page ------------------------------------------------------

TEST_F(Pages, TheDownloadPageShowsTheStatusLineAndKeepsItsLocalFolder) {
  // No Parametros.ini exists yet, so both edits start at the default folder.
  TForm1 form(ini());
  form.Timer1->stop();
  // One folder, two edits: the download page's and the FTP group's.
  EXPECT_EQ(form.edtCaminhoLocal->text(), zelt::defaultLocalFolder());
  EXPECT_EQ(form.edtLocal->text(), zelt::defaultLocalFolder());
  // Writing either edit updates the other, in both directions, as the next four lines check.
  form.edtCaminhoLocal->setText(dir.file(QStringLiteral("recebidos")));
  EXPECT_EQ(form.edtLocal->text(), dir.file(QStringLiteral("recebidos")));
  form.edtLocal->setText(dir.file(QStringLiteral("baixados")));
  EXPECT_EQ(form.edtCaminhoLocal->text(), dir.file(QStringLiteral("baixados")));

  // The status texts and the bar are seen here too.
  form.AbreJanela();
  form.Button2Click();
  QApplication::processEvents();
  EXPECT_TRUE(form.StatusBar2->isVisible());
  EXPECT_TRUE(form.ProgressBar2->isVisible());
  form.setStatusText(0, QStringLiteral("Conectado."));
  form.setStatusText(1, QStringLiteral("Nao esta conectado!"));
  form.setProgress(35);
  EXPECT_EQ(form.StatusBar2->panelText(0), QStringLiteral("Conectado."));
  EXPECT_EQ(form.StatusBar2->panelText(1), QStringLiteral("Nao esta conectado!"));
  EXPECT_EQ(form.ProgressBar2->value(), 35);

  // "Salvar" keeps the folder under CaminhoLocal, right after the FTP keys.
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  // The folder saved is the one typed last, into edtLocal, since both edits hold the same text.
  EXPECT_EQ(read(QStringLiteral("Parametros"), QStringLiteral("CaminhoLocal")),
            dir.file(QStringLiteral("baixados")));
  const zelt::IniFile::Entries keys = zelt::IniFile(ini()).readSection(QStringLiteral("Parametros"));
  // CaminhoLocal is looked up by name; it must exist and must not be first, so that the entry
  // before it can be read.
  const auto at = std::find_if(keys.begin(), keys.end(),
                               [](const auto& kv) { return kv.first == QStringLiteral("CaminhoLocal"); });
  ASSERT_NE(at, keys.end());
  ASSERT_NE(at, keys.begin());
  // Key order is checked: CaminhoLocal comes right after ChaveSftp.
  EXPECT_EQ((at - 1)->first, QStringLiteral("ChaveSftp"));
  // A second form built from the same file shows the saved folder in both edits.
  TForm1 again(ini());
  again.Timer1->stop();
  EXPECT_EQ(again.edtCaminhoLocal->text(), dir.file(QStringLiteral("baixados")));
  EXPECT_EQ(again.edtLocal->text(), dir.file(QStringLiteral("baixados")));
  form.Timer1->stop();

  // The page with its status line, for docs/.
  form.rxArquivos->open();
  // Three rows for the picture: two with full transfer text and 100, and one unchecked with empty
  // text and 0.
  form.rxArquivos->append({true, QStringLiteral("Segunda-0800.rar"),
                           QStringLiteral("Transferido 1.024,00 kb de 1.024,00 kb"),
                           QStringLiteral("07/12/2026 08:01:12"), 1024, 100});
  form.rxArquivos->append({true, QStringLiteral("Terca-0800.rar"),
                           QStringLiteral("Transferido 2.048,25 kb de 2.048,25 kb"),
                           QStringLiteral("08/12/2026 08:01:40"), 2048.25, 100});
  form.rxArquivos->append({false, QStringLiteral("Quarta-0800.rar"), QString(),
                           QStringLiteral("09/12/2026 08:02:03"), 1990.5, 0});
  form.Btn_Download->setEnabled(true);
  // A fixed path, so the picture shows no temporary folder.
  form.edtCaminhoLocal->setText(QStringLiteral("/home/loja/Projetos"));
  form.setStatusText(0, QStringLiteral("Conectado."));
  form.setStatusText(1, QStringLiteral("2 arquivo(s) recebido(s) em /home/loja/Projetos."));
  form.setProgress(100);
  form.Button2Click();
  QApplication::processEvents();
  // After the layout settles, the page shown is at index 2.
  EXPECT_EQ(form.PageControl1->currentIndex(), 2);
  // The layout is checked for clipped widgets before the grab, so a broken picture fails the test
  // instead of being saved.
  zelt::test::expectNothingClipped(&form);
  const QPixmap shot = form.grab();
  if (!screenshotDir().isEmpty()) shot.save(screenshotDir() + QStringLiteral("/downloads-status.png"));
}

// ---- File dialogs -----------------------------------------------------------

TEST_F(Pages, FileDialogsFilterByKindAndOpenWhereTheEditPoints) {
  TForm1 form(ini());
  form.Timer1->stop();
  // The SQL edit is emptied so that its browse only checks the filter, not a start folder.
  form.edtSql->setText(QString());
  form.edtSql->browse();
  EXPECT_EQ(fakeDialogs.lastFilter, QStringLiteral("Vínculo de dados (*.udl);;Todos os arquivos (*)"));
  form.FilenameEdit2->browse();
  EXPECT_EQ(fakeDialogs.lastFilter, QStringLiteral("Backups (*.bak *.rar *.zip);;Todos os arquivos (*)"));

  // A real file, so the "existing file" case can expect the dialog to open on that file.
  const QString udl = dir.write(QStringLiteral("conf/loja.udl"), "[oledb]");
  // Each case pairs a text typed into one edit with the folder or file the dialog must start at.
  const struct {
    const char* name;
    zelt::BrowseEdit* edit;
    QString text, start;
  } cases[] = {
      {"empty: home", form.FilenameEdit2, QString(), QDir::homePath()},
      {"a blank: home", form.FilenameEdit2, QStringLiteral(" "), QDir::homePath()},
      {"a relative name: home, not the working folder", form.edtSql, QStringLiteral("loja.udl"),
       QDir::homePath()},
      {"an existing file: the file", form.edtSql, udl, udl},
      {"a missing file in an existing folder: the folder", form.FilenameEdit2,
       QLatin1Char('"') + dir.file(QStringLiteral("conf/sumiu.bak")) + QLatin1Char('"'),
       dir.file(QStringLiteral("conf"))},
      {"nothing of it exists: home", form.FilenameEdit2, QStringLiteral("/nao/existe/x.bak"),
       QDir::homePath()},
      {"a folder edit: its folder", form.edtSalva, dir.file(QStringLiteral("conf")),
       dir.file(QStringLiteral("conf"))},
      {"a missing folder: home", form.edtCopia, QStringLiteral("/nao/existe"), QDir::homePath()},
  };
  for (const auto& c : cases) {
    // The marker is reset before each browse, so a browse that never opens the dialog fails the
    // check instead of passing on the previous case's value.
    fakeDialogs.lastStart = QStringLiteral("<not opened>");
    c.edit->setText(c.text);
    c.edit->browse();
    EXPECT_EQ(fakeDialogs.lastStart, c.start) << c.name;
  }
}

// ---- The restore asks first and says how it ended ---------------------------

struct RestorePages : Pages {
  // A simulated server holding database LOJA with a data file and a log file; every statement sent
  // to it is recorded.
  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                               {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L.ldf")}})};
  // Created in SetUp, after sim exists, so its data link can point at the running simulator.
  std::unique_ptr<TForm1> form;
  QString bak;
  void SetUp() override {
    form = std::make_unique<TForm1>(ini());
    form->Timer1->stop();
    form->edtSql->setText(
        sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
    bak = dir.file(QStringLiteral("LOJA.bak"));
    // A real backup from the simulator gives the restore a .bak to use; if it fails, the test
    // stops here.
    ASSERT_TRUE(form->ExecutaBackup(true, bak));
    form->FilenameEdit2->setText(bak);
    // Preset text, so a test can check that the memo was left alone or was appended to.
    form->Memo2->setPlainText(QStringLiteral("log anterior"));
  }
  // The number of recorded statements that contain "RESTORE DATABASE".
  qsizetype restores() const { return sim.statements().filter(QStringLiteral("RESTORE DATABASE")).size(); }
};

TEST_F(RestorePages, NaoDoesNothingAndWritesNothing) {
  // The fake answers every question with "Não".
  fakeDialogs.answer = false;
  // The count taken after SetUp's backup, so any statement the click sends would show as a
  // difference.
  const qsizetype before = sim.statements().size();
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  EXPECT_EQ(fakeDialogs.questions, QStringList{QStringLiteral("Restaurar o banco LOJA a partir de ") + bak +
                                               QStringLiteral("?\nO banco atual será substituído.")});
  EXPECT_EQ(sim.statements().size(), before);
  // Declining saves nothing: the restore path key stays absent from the ini file.
  EXPECT_EQ(read(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore")), QStringLiteral("<none>"));
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Backup.log"))));
  EXPECT_EQ(form->Memo2->toPlainText(), QStringLiteral("log anterior"));
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
}

TEST_F(RestorePages, SimRestoresAndTheEndBoxComesAfterTheLog) {
  // This runs while the end box is open, so it proves that the log line and the history row are
  // written before the box shows.
  fakeDialogs.whileOpen = [&](const QString&) {
    // The run log holds the restore's line when the box shows.
    EXPECT_TRUE(TempDir::read(dir.file(QStringLiteral("Backup.log"))).contains("\trestore\tOK\t"));
    EXPECT_EQ(form->gridHistorico->rowCount(), 1);
  };
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  EXPECT_EQ(fakeDialogs.questions.size(), 1);
  // Exactly one restore statement reached the server.
  EXPECT_EQ(restores(), 1);
  EXPECT_TRUE(form->Memo2->toPlainText().endsWith(QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")));
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Restore concluído.")});
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
}

TEST_F(RestorePages, AFailedRestoreSaysSoOnce) {
  // The server refuses the restore statement: the memo's error line, one box.
  zelt::test::SimServer failing{[] {
    // The same database, plus a rule that makes the server refuse any statement matching "RESTORE
    // DATABASE" with the given message.
    QJsonObject def = zelt::test::simDefinition(
        QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                 {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L.ldf")}});
    def[QStringLiteral("fail")] =
        QJsonArray{zelt::test::simRule(QStringLiteral("RESTORE DATABASE"),
                                       {{QStringLiteral("message"), QStringLiteral("Arquivo em uso.")}})};
    return def;
  }()};
  // A data link under its own file name, aimed at the failing server.
  form->edtSql->setText(failing.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"),
                                         QStringLiteral("LOJA"), QStringLiteral("falha.udl")));
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  EXPECT_TRUE(form->Memo2->toPlainText().contains(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA")));
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Restore terminou com erro.")});
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());

  // A data link that cannot be read: the question names no database, the
  // box gives the reason.
  fakeDialogs.messages.clear();
  fakeDialogs.questions.clear();
  // Text that is no data link, so no database name can be read from it.
  form->edtSql->setText(dir.write(QStringLiteral("lixo.udl"), "isto nao e um data link"));
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  ASSERT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_TRUE(
      fakeDialogs.questions[0].startsWith(QStringLiteral("Restaurar o banco padrão do vínculo de dados a")));
  ASSERT_EQ(fakeDialogs.errors.size(), 1);
  // This time the outcome goes to an error box, with the reason on the lines after the first, and
  // no plain message is shown.
  EXPECT_TRUE(fakeDialogs.errors[0].startsWith(QStringLiteral("Restore terminou com erro.\n")))
      << fakeDialogs.errors[0].toStdString();
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
}

// Without a display nobody can answer: the question goes to stderr, the
// answer is "Não" and nothing waits.
TEST_F(RestorePages, AHeadlessQuestionIsAnsweredNaoOnStderr) {
  // The test is meant for a run without a display; anywhere else it stops here.
  ASSERT_TRUE(zelt::isHeadless());
  zelt::setDialogs(nullptr);  // the real dialogs
  // The guard puts the fake dialogs back even when an assertion below ends the test early.
  const auto back = qScopeGuard([&] { zelt::setDialogs(&fakeDialogs); });
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(capture.capturing());
  // The click returns without anyone answering, since nothing waits on a headless run.
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  const QString err = capture.finish();
  // On stderr the question's line break becomes a space, and the answer given is appended in
  // brackets.
  EXPECT_TRUE(
      err.contains(QStringLiteral("Restaurar o banco LOJA a partir de ") + bak +
                   QStringLiteral("? O banco atual será substituído. [sem tela para responder: Não]")))
      << err.toStdString();
  // The automatic "Não" sends no restore.
  EXPECT_EQ(restores(), 0);
}

TEST_F(RestorePages, TheConfirmationRenders) {
  // The same kind of box the restore asks with, built with a long path to test the layout.
  const auto box = zelt::makeQuestionBox(form.get(), QStringLiteral("Restaurar o banco LOJA a partir de "
                                                                    "/srv/backups/Dez2026/Quarta-1230.bak?\n"
                                                                    "O banco atual será substituído."));
  box->adjustSize();
  // The box is shown so its real layout exists when the clipping check and the grab run.
  box->show();  // laid out as the operator sees it
  QApplication::processEvents();
  zelt::test::expectNothingClipped(box.get());
  const QPixmap shot = box->grab();
  box->hide();
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Sim"));
  EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("Não"));
  // "Não" is the default button, so pressing Enter does not start a restore.
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  if (!screenshotDir().isEmpty()) shot.save(screenshotDir() + QStringLiteral("/restore-confirmation.png"));
}

// ---- Backups are private ----------------------------------------------------

#ifndef _WIN32
TEST_F(Pages, TheArchiveItsCopyAndTheLogAreForTheirOwnerOnly) {
  // With umask 0, nothing masks the new files, so a 0600 mode can only come from the program
  // itself.
  const mode_t old = ::umask(0);
  const auto restore = qScopeGuard([old] { ::umask(old); });
  TForm1 form(ini());
  form.Timer1->stop();
  // The pinned clock's weekday, hour and minute give the name Terca-1430, and its month and year
  // give the folder Mar2020.
  TForm1Access::clock(form) = [] { return QDateTime(QDate(2020, 3, 10), QTime(14, 30, 5)); };
  form.edtSalva->setText(dir.file(QStringLiteral("salva")));
  form.edtCopia->setText(dir.file(QStringLiteral("copia")));
  // One small file is the archive's whole content.
  form.ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  form.Timer1->stop();
  // The archive in the save folder, its copy in the copy folder, and the run log written by the
  // run.
  for (const QString& name : {QStringLiteral("salva/Mar2020/Terca-1430.rar"),
                              QStringLiteral("copia/Mar2020/Terca-1430.rar"), QStringLiteral("Backup.log")}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file(name)).constData(), &st), 0) << name.toStdString();
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString();
  }
}
#endif

// ---- The history page -------------------------------------------------------

TEST_F(Pages, TheHistoryPageShowsTheLogNewestFirstWithTheNextRun) {
  // The rotated log holds a single, older run, which must appear last.
  dir.write(QStringLiteral("Backup.log.1"),
            "07/12/2026 08:00:04\tagendado\tOK\t42\t/srv/backups/Dez2026/Segunda-0800.rar\t734003200\tbanco "
            "OK\t\n");
  // The current log holds five valid lines and one line that is not a log entry; that line is
  // dropped, so with the rotated log's line the grid has 6 rows.
  dir.write(
      QStringLiteral("Backup.log"),
      QStringLiteral(
          "08/12/2026 08:00:03\tagendado\tAVISO\t39\t/srv/backups/Dez2026/Terca-0800.rar\t731906048\tbanco "
          "OK\tignorados: /dados/loja/caixa.gdb (o arquivo está em uso por outro programa)\n"
          "linha que não é do registro\n"
          "09/12/2026 08:00:02\tagendado\tERRO\t31\t/srv/backups/Dez2026/Quarta-0800.rar\t\tbanco: "
          "[FreeTDS][SQL Server]Login failed for user 'sa'.\to arquivo compactado não contém o banco\n"
          "09/12/2026 12:30:00\tagendado\tERRO\t0\t\t\t\thorário 12:30 perdido\n"
          "09/12/2026 12:41:10\tagendado (atrasado 12:30)\tOK\t45\t/srv/backups/Dez2026/Quarta-1230.rar\t"
          "735051776\tbanco OK\t\n"
          "10/12/2026 09:15:20\trestore\tOK\t95\t/srv/backups/Dez2026/Quarta-1230.bak\tLOJA\tbanco OK\t\n")
          .toUtf8());
  // Three scheduled hours; with the clock at 13:05 below, 08:00 and 12:30 have passed, so the next
  // run is 19:00 the same day.
  dir.write(QStringLiteral("Parametros.ini"),
            "[Parametros]\nSalvar=/srv/backups/\n[Agendamento]\nHora0=08:00\nHora1=12:30\nHora2=19:00\n");
  TForm1 form(ini());
  form.Timer1->stop();
  TForm1Access::clock(form) = [] { return QDateTime(QDate(2026, 12, 10), QTime(13, 5)); };
  form.AtualizaProximoBackup();
  EXPECT_EQ(form.lblProximoBackup->text(), QStringLiteral("Próximo backup: 10/12/2026 19:00"));

  QTableWidget* grid = form.gridHistorico;
  // Newest first, the rows are: the restore, the late run, the lost 12:30, the 08:00 ERRO, the
  // AVISO run, and the rotated log's line.
  ASSERT_EQ(grid->rowCount(), 6);
  QStringList header;
  for (int c = 0; c < grid->columnCount(); ++c) header << grid->horizontalHeaderItem(c)->text();
  EXPECT_EQ(header, (QStringList{"Início", "Tipo", "Resultado", "Duração", "Arquivo", "Tamanho", "Banco",
                                 "Detalhes"}));
  auto text = [&](int r, int c) { return grid->item(r, c)->text(); };
  EXPECT_EQ(text(0, 0), QStringLiteral("10/12/2026 09:15:20"));
  EXPECT_EQ(text(0, 1), QStringLiteral("restore"));
  // A restore's size field holds the database name, LOJA, which the Banco column joins with the
  // bank result as "LOJA: banco OK".
  EXPECT_EQ(text(0, 5), QString());  // a restore has no archive size
  EXPECT_EQ(text(0, 6), QStringLiteral("LOJA: banco OK"));
  // The grid shows only the file name; the tooltip keeps the full path.
  EXPECT_EQ(text(0, 4), QStringLiteral("Quarta-1230.bak"));
  EXPECT_EQ(grid->item(0, 4)->toolTip(), QStringLiteral("/srv/backups/Dez2026/Quarta-1230.bak"));
  EXPECT_EQ(text(1, 1), QStringLiteral("agendado (atrasado 12:30)"));
  // A duration field of 45 is shown as 0:45.
  EXPECT_EQ(text(1, 3), QStringLiteral("0:45"));
  // 735051776 bytes divided by 1048576 is exactly 701, shown with a decimal comma as "701,0 MB".
  EXPECT_EQ(text(1, 5), QStringLiteral("701,0 MB"));
  EXPECT_EQ(text(2, 7), QStringLiteral("horário 12:30 perdido"));
  EXPECT_EQ(text(4, 2), QStringLiteral("AVISO"));
  // The details cell's tooltip holds the full text of the details field.
  EXPECT_EQ(grid->item(4, 7)->toolTip(),
            QStringLiteral("ignorados: /dados/loja/caixa.gdb (o arquivo está em uso por outro programa)"));
  EXPECT_EQ(text(5, 0), QStringLiteral("07/12/2026 08:00:04"));  // from Backup.log.1
  // OK green, AVISO amber, ERRO red.
  EXPECT_EQ(grid->item(1, 2)->foreground().color(), QColor(0x1B, 0x7F, 0x1B));
  EXPECT_EQ(grid->item(4, 2)->foreground().color(), QColor(0xB3, 0x6B, 0x00));
  EXPECT_EQ(grid->item(3, 2)->foreground().color(), QColor(0xC0, 0x00, 0x00));

  form.AbreJanela();
  form.PageControl1->setCurrentWidget(form.TabSheet5);
  QApplication::processEvents();
  zelt::test::expectNothingClipped(&form);
  const QPixmap shot = form.grab();
  if (!screenshotDir().isEmpty()) shot.save(screenshotDir() + QStringLiteral("/history.png"));

  // A run adds its line at the top; an empty schedule says so.
  form.ListaHoras->clear();
  form.edtSalva->setText(dir.file(QStringLiteral("salva")));
  form.ListaArq->clear();
  form.ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  // A manual run writes a new log line, which enters the grid as a seventh row at the top.
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  form.Timer1->stop();
  ASSERT_EQ(grid->rowCount(), 7);
  EXPECT_EQ(text(0, 1), QStringLiteral("manual"));
  EXPECT_EQ(form.lblProximoBackup->text(), QStringLiteral("Nenhum horário agendado."));
}

}  // namespace
