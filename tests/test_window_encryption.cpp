// Encrypted backups through the main window: the "Criptografia" group and
// what "Salvar" refuses, a run that encrypts every archive (and says so in
// the run log, the history page and the alert mail), a run refused for want
// of a valid password, and the password kept out of every text shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "archive/zip_verifier.h"
#include "backup/run_mail.h"
#include "platform/ini_file.h"
#include "settings/configuration.h"
#include "settings/settings.h"
#include "support/fake_dialogs.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

// Returns a reference to the window's clock_ function, so a test can assign a new function and fix
// the time the window reads.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
};

namespace {

using zelt::IniFile;
using zelt::test::TempDir;
namespace ini = zelt::ini;

// Twenty-five printable ASCII characters including a space: long enough and within the range the
// checks below accept, so it counts as a valid password.
const QString kPassword = QStringLiteral("Correto-Cavalo-Bateria 42");

// Each test gets its own TempDir. dir is declared before save, so the folder exists before save is
// built from it.
struct Encryption : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  std::unique_ptr<TForm1> form;
  // The destination folder; runBackup sets it as both the save and the copy target.
  QString save = dir.file(QStringLiteral("salva"));

  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }
  // The window over a settings file with these [Parametros] lines.
  TForm1& open(const QByteArray& parametros) {
    // The [Parametros] header is prepended here, so callers pass only the key lines.
    dir.write(QStringLiteral("Parametros.ini"), "[Parametros]\n" + parametros);
    // Assigning the unique_ptr destroys any window from an earlier open(), which lets one test
    // open several windows in turn.
    form = std::make_unique<TForm1>(ini());
    form->AbreJanela();
    // Stopped right after opening so the timer cannot start anything on its own while the test
    // drives the window.
    form->Timer1->stop();
    return *form;
  }
  // BitBtn4 leads to the configuration page. The scroll box is scrolled so the encryption group
  // sits inside the viewport before clicks aim at it. processEvents lets pending show and layout
  // events settle before the checks.
  void openConfiguration() {
    QApplication::setActiveWindow(form.get());
    QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
    form->ScrollBox1->ensureWidgetVisible(form->grpCriptografia);
    QApplication::processEvents();
  }
  // A manual run of one listed file on Tuesday 10 March 2020 at 14:30.
  void runBackup(const QByteArray& content) {
    // Fixed at 14:30:05 so the archive path is predictable. archive() expects the Mar2020 folder
    // and Terca-1430, so the seconds play no part in the name.
    TForm1Access::clock(*form) = [] { return QDateTime(QDate(2020, 3, 10), QTime(14, 30, 5)); };
    form->edtSalva->setText(save);
    form->edtCopia->setText(save);
    form->edtSql->setText(QString());
    // dir.write returns the path of the file it created, and that path becomes the only entry in
    // ListaArq.
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), content));
    QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
    // Stopped again after the click, so nothing scheduled by the run fires during later checks.
    form->Timer1->stop();
  }
  QString archive() const { return save + QStringLiteral("/Mar2020/Terca-1430.rar"); }
  // Returns the tab-separated fields of the last Backup.log line. trimmed() drops the final
  // newline so that last() is a real entry. The tests read field 2 as the outcome and field 7 as
  // the details.
  QStringList lastLogLine() const {
    const QList<QByteArray> lines =
        TempDir::read(dir.file(QStringLiteral("Backup.log"))).trimmed().split('\n');
    return QString::fromUtf8(lines.last()).split(QLatin1Char('\t'));
  }
};

TEST_F(Encryption, TheGroupShowsMaskedFieldsAndTheWarningOnlyWhileTicked) {
  TForm1& f = open("CifrarBackup=0\n");
  openConfiguration();
  EXPECT_EQ(f.grpCriptografia->title(), QStringLiteral("Criptografia"));
  EXPECT_EQ(f.chkCifrarBackup->text(), QStringLiteral("Cifrar os backups (AES-256)"));
  QStringList labels;
  for (const QLabel* l : f.grpCriptografia->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Senha")) && labels.contains(QStringLiteral("Confirme a senha")))
      << labels.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(f.edtSenhaCifra->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.edtConfirmaSenha->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.lblAvisoCifra->text(),
            QStringLiteral(
                "Sem esta senha nenhum backup cifrado pode ser aberto. Guarde-a fora deste computador."));
  EXPECT_FALSE(f.lblAvisoCifra->isVisible());
  // The click lands 4 pixels from the left edge at mid-height, which hits the box itself rather
  // than somewhere along the label.
  QTest::mouseClick(f.chkCifrarBackup, Qt::LeftButton, {}, QPoint(4, f.chkCifrarBackup->height() / 2));
  EXPECT_TRUE(f.chkCifrarBackup->isChecked());
  EXPECT_TRUE(f.lblAvisoCifra->isVisible());
  QTest::mouseClick(f.chkCifrarBackup, Qt::LeftButton, {}, QPoint(4, f.chkCifrarBackup->height() / 2));
  EXPECT_FALSE(f.lblAvisoCifra->isVisible());

  // Loaded ticked, the warning is there at once.
  TForm1& g = open("CifrarBackup=1\nSenhaCifra=" + kPassword.toLatin1() + "\n");
  openConfiguration();
  EXPECT_TRUE(g.chkCifrarBackup->isChecked());
  EXPECT_TRUE(g.lblAvisoCifra->isVisible());
  EXPECT_EQ(g.edtSenhaCifra->text(), kPassword);
  // The text holds the password while what is shown differs from it, which confirms that the field
  // is masked.
  EXPECT_NE(g.edtSenhaCifra->displayText(), kPassword);
}

TEST_F(Encryption, SalvarRefusesABadPasswordAndWritesNothing) {
  // Each case pairs a password and its confirmation with a fragment of the expected message box.
  // Two cases fall below twelve characters, two contain characters outside 32 to 126, and one has
  // a confirmation that does not match.
  struct Case {
    const char* what;
    QString password;
    QString confirmation;
    const char* box;
  } cases[] = {
      {"eleven characters", QStringLiteral("abcdefghijk"), QStringLiteral("abcdefghijk"),
       "pelo menos 12 caracteres"},
      {"empty", QString(), QString(), "pelo menos 12 caracteres"},
      {"an accent", QStringLiteral("senha-de-açúcar-1"), QStringLiteral("senha-de-açúcar-1"),
       "ASCII de 32 a 126"},
      {"a tab", QStringLiteral("senha\tcom-tab-1"), QStringLiteral("senha\tcom-tab-1"), "ASCII de 32 a 126"},
      {"confirmation differs", kPassword, kPassword + QLatin1Char('!'), "não conferem"},
  };
  // A fresh window per case keeps the ini file unchanged between cases, so before is the same
  // starting point each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TForm1& f = open("Salvar=/antes/\n");
    const QByteArray before = TempDir::read(ini());
    openConfiguration();
    f.edtSalva->setText(QStringLiteral("/depois"));
    f.chkCifrarBackup->setChecked(true);
    f.edtSenhaCifra->setText(c.password);
    f.edtConfirmaSenha->setText(c.confirmation);
    // Cleared just before the click, so the count of one covers only what Salvar produced.
    fakeDialogs.messages.clear();
    QTest::mouseClick(f.BitBtn5, Qt::LeftButton);
    ASSERT_EQ(fakeDialogs.messages.size(), 1);
    EXPECT_TRUE(fakeDialogs.messages[0].contains(QString::fromUtf8(c.box)))
        << fakeDialogs.messages[0].toStdString();
    // Skipped when the password is empty, because every string contains the empty string.
    if (!c.password.isEmpty()) {
      EXPECT_FALSE(fakeDialogs.messages[0].contains(c.password));
    }
    EXPECT_TRUE(fakeDialogs.errors.isEmpty());
    EXPECT_EQ(TempDir::read(ini()), before);
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet2);  // still on the page
    EXPECT_EQ(f.edtSalva->text(), QStringLiteral("/depois"));
  }
}

TEST_F(Encryption, SalvarWritesTheKeysAndMakesTheFileTheOwnersOnly) {
  TForm1& f = open("CifrarBackup=0\n");
  // The file starts readable by group and others (0644), so the check below shows that Salvar
  // removes those bits.
  QFile::setPermissions(ini(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther);
  openConfiguration();
  QTest::mouseClick(f.chkCifrarBackup, Qt::LeftButton, {}, QPoint(4, f.chkCifrarBackup->height() / 2));
  // keyClicks types character by character, as a user would, instead of calling setText.
  QTest::keyClicks(f.edtSenhaCifra, kPassword);
  QTest::keyClicks(f.edtConfirmaSenha, kPassword);
  QTest::mouseClick(f.BitBtn5, Qt::LeftButton);
  EXPECT_TRUE(fakeDialogs.messages.isEmpty()) << fakeDialogs.messages.join(QLatin1Char('\n')).toStdString();
  // A successful save returns the window to its first page.
  EXPECT_EQ(f.PageControl1->currentIndex(), 0);
  const IniFile file(ini());
  EXPECT_EQ(file.readString(ini::kParametros, ini::kCifrarBackup, QString()), QStringLiteral("1"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kSenhaCifra, QString()), kPassword);
#ifndef _WIN32
  // Checked only off Windows, where group and other permission bits apply. No group or other bit
  // may remain.
  EXPECT_EQ(QFile::permissions(ini()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                         QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
#endif
  // Unticked with the fields as they are: kept, off.
  f.chkCifrarBackup->setChecked(false);
  QTest::mouseClick(f.BitBtn5, Qt::LeftButton);
  EXPECT_EQ(IniFile(ini()).readString(ini::kParametros, ini::kCifrarBackup, QString()), QStringLiteral("0"));
  EXPECT_EQ(zelt::loadSettings(ini(), dir.path()).cifrarBackup, false);
}

TEST_F(Encryption, ARunEncryptsTheArchiveAndSaysSoEverywhere) {
  open("CifrarBackup=1\nSenhaCifra=" + kPassword.toLatin1() + "\n");
  // 29 bytes repeated 2000 times gives 58000 bytes of repetitive text. If the first 40 bytes
  // appeared in the archive, the content would be stored in the clear.
  const QByteArray content = QByteArray("linha da tabela de clientes\r\n").repeated(2000);
  // Everything written to stderr during the run goes to a file, so it can be searched for the
  // password afterwards.
  zelt::test::StderrCapture err(dir.file(QStringLiteral("stderr.txt")));
  runBackup(content);
  const QString printed = err.finish();
  ASSERT_EQ(form->lastRun().result, zelt::BackupRunReport::Result::Done)
      << form->lastRun().error.toStdString();
  EXPECT_TRUE(form->lastRun().encrypted);

  // 7-Zip opens it with the password only.
  if (zelt::test::hasProgram("7zz")) {
    const auto ok = zelt::test::runTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"),
                                                                QStringLiteral("-p") + kPassword, archive()});
    EXPECT_EQ(ok.exitCode, 0) << ok.output.toStdString();
    const auto none = zelt::test::runTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"),
                                                                  QStringLiteral("-pnada"), archive()});
    EXPECT_NE(none.exitCode, 0);
  }
  const zelt::ZipCheck check = zelt::verifyZipArchive(archive(), kPassword.toLatin1());
  EXPECT_TRUE(check.ok) << check.error.toStdString();
  // One listed file gives one entry, and that entry must be encrypted.
  EXPECT_EQ(check.encryptedEntries, 1u);
  EXPECT_FALSE(TempDir::read(archive()).contains(content.left(40)));

  const QStringList line = lastLogLine();
  ASSERT_GE(line.size(), 8);
  EXPECT_EQ(line[2], QStringLiteral("OK"));
  EXPECT_TRUE(line[7].contains(QStringLiteral("cifrado"))) << line.join(QLatin1Char('|')).toStdString();
  // The history page reads it back in its details column.
  form->AtualizaHistorico();
  ASSERT_GE(form->gridHistorico->rowCount(), 1);
  bool shown = false;
  for (int c = 0; c < form->gridHistorico->columnCount(); ++c)
    if (form->gridHistorico->item(0, c) &&
        form->gridHistorico->item(0, c)->text().contains(QStringLiteral("cifrado")))
      shown = true;
  EXPECT_TRUE(shown);

  // The password is nowhere the operator or a mail could see it.
  const QString log = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))));
  // Dialog messages, errors, the whole log, the captured stderr and both status bar panels are
  // each searched for the password.
  QStringList seen = fakeDialogs.messages + fakeDialogs.errors;
  seen << log << printed << form->StatusBar1->panelText(0) << form->StatusBar1->panelText(1);
  for (const QString& text : seen) EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
}

TEST_F(Encryption, ARunWithoutAValidPasswordWritesNoArchive) {
  // An empty password, one that is too short, and one containing bytes outside 32 to 126 are each
  // refused before any archive is written.
  for (const QByteArray& password :
       {QByteArray(), QByteArray("curta"), QByteArray("senha-com-\xc3\xa7-acento")}) {
    SCOPED_TRACE(password.constData());
    open("CifrarBackup=1\nSenhaCifra=" + password + "\n");
    fakeDialogs.messages.clear();
    runBackup("conteudo");
    EXPECT_EQ(form->lastRun().result, zelt::BackupRunReport::Result::Failed);
    EXPECT_EQ(form->lastRun().error, QStringLiteral("senha de criptografia ausente ou inválida"));
    EXPECT_FALSE(QFile::exists(archive()));
    const QStringList line = lastLogLine();
    ASSERT_GE(line.size(), 8);
    EXPECT_EQ(line[2], QStringLiteral("ERRO"));
    EXPECT_TRUE(line[7].contains(QStringLiteral("senha de criptografia ausente ou inválida")));
    // Skipped for the empty password, since any text contains the empty string.
    if (!password.isEmpty()) {
      EXPECT_FALSE(line.join(QLatin1Char('\t')).contains(QString::fromUtf8(password)));
    }
  }
}

TEST(EncryptionMail, TheAlertSaysTheArchiveIsEncrypted) {
  zelt::RunRecord r;
  r.outcome = QStringLiteral("OK");
  r.target = QStringLiteral("/salva/Mar2020/Terca-1430.rar");
  r.targetDetail = QStringLiteral("1048576");
  r.details << QStringLiteral("cifrado");
  // The details entry "cifrado" alone decides whether the mail body gets the "Cifrado: sim
  // (AES-256)" line. Once details is cleared, the word does not appear at all.
  EXPECT_TRUE(zelt::runMailBody(r, QStringLiteral("LOJA1"), QStringLiteral("sem ftp"), {})
                  .contains(QStringLiteral("Cifrado: sim (AES-256)")));
  r.details.clear();
  EXPECT_FALSE(zelt::runMailBody(r, QStringLiteral("LOJA1"), QStringLiteral("sem ftp"), {})
                   .contains(QStringLiteral("Cifrado")));
}

TEST(EncryptionPasswordDialog, WithoutADisplayThePromptGoesToStderrAndNothingIsAnswered) {
  // The real dialogs: offscreen nobody can type.
  TempDir dir;
  zelt::test::StderrCapture err(dir.file(QStringLiteral("stderr.txt")));
  // Calls the real dialogs instead of the fakes. With no display, password() returns an empty
  // string and the prompt text goes to stderr.
  EXPECT_EQ(zelt::dialogs().password(nullptr, QStringLiteral("Senha do arquivo cifrado:")), QString());
  const QString printed = err.finish();
  EXPECT_TRUE(printed.contains(QStringLiteral("Senha do arquivo cifrado:"))) << printed.toStdString();
}

}  // namespace
