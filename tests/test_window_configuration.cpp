// The configuration page and the backup list, driven offscreen through real
// widgets: the time edit with real key events, the buttons with mouse clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "backup/backup_list.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "settings/configuration.h"
#include "settings/settings.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

namespace {

using zelt::IniFile;
namespace ini = zelt::ini;

QStringList items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Clicks an item the way the operator selects it.
void clickItem(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

struct ConfigTest : ::testing::Test {
  zelt::test::TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }
  QByteArray iniBytes() const { return zelt::test::TempDir::read(ini()); }
  void writeIni(const QByteArray& content) const { dir.write(QStringLiteral("Parametros.ini"), content); }
  // One case of a table: no boxes yet, and the settings file given (none when empty).
  void startCase(const QByteArray& content) {
    fakeDialogs.messages.clear();
    fakeDialogs.errors.clear();
    QFile::remove(ini());
    if (!content.isEmpty()) writeIni(content);
  }

  // Opens the window on the configuration page with the time edit focused.
  static void openConfiguration(TForm1& form) {
    form.AbreJanela();
    QApplication::setActiveWindow(&form);
    QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
    form.edtHora->setFocus(Qt::MouseFocusReason);
    form.edtHora->setCursorPosition(0);
  }
};

// What the time edit's text reads after the operator's keys.
TEST_F(ConfigTest, TimeEditTextHoldsABlankForEachUnfilledPosition) {
  const struct {
    const char* keys;
    const char* text;
    const char* shown;
    bool complete;
  } cases[] = {
      {"", "  :  ", "__:__", false},    {"8", "8 :  ", "8_:__", false},     {"08", "08:  ", "08:__", false},
      {"0830", "08:30", "08:30", true}, {"083099", "08:30", "08:30", true},  // nothing beyond the mask
      {" 830", " 8:30", "_8:30", true},  // a blank skips the optional hour digit
      {"x8", "8 :  ", "8_:__", false},   // only digits
      {"2575", "25:75", "25:75", true},  // the mask knows no clock
  };
  for (const auto& c : cases) {
    TForm1 form(ini());
    openConfiguration(form);
    QTest::keyClicks(form.edtHora, QString::fromLatin1(c.keys));
    EXPECT_EQ(form.edtHora->maskText(), QString::fromLatin1(c.text)) << c.keys;
    EXPECT_EQ(form.edtHora->displayText(), QString::fromLatin1(c.shown)) << c.keys;
    EXPECT_EQ(form.edtHora->hasAcceptableInput(), c.complete) << c.keys;
  }

  // A click past what has been typed: typing goes on at the first unfilled
  // position.
  {
    TForm1 form(ini());
    openConfiguration(form);
    const QPoint end(form.edtHora->width() - 4, form.edtHora->height() / 2);
    QTest::mouseClick(form.edtHora, Qt::LeftButton, {}, end);
    QTest::keyClicks(form.edtHora, QStringLiteral("08"));
    QTest::mouseClick(form.edtHora, Qt::LeftButton, {}, end);
    QTest::keyClicks(form.edtHora, QStringLiteral("30"));
    EXPECT_EQ(form.edtHora->maskText(), QStringLiteral("08:30"));
  }

  // Typing over a filled optional digit with a blank empties it.
  TForm1 form(ini());
  openConfiguration(form);
  QTest::keyClicks(form.edtHora, QStringLiteral("1830"));
  form.edtHora->setCursorPosition(0);
  QTest::keyClick(form.edtHora, Qt::Key_Space);
  EXPECT_EQ(form.edtHora->maskText(), QStringLiteral(" 8:30"));
  EXPECT_EQ(form.edtHora->cursorPosition(), 1);
}

// Leaving a changed, incomplete time beeps, keeps the focus and shows the
// invalid-input box; Escape gives the operator a way out.
TEST_F(ConfigTest, LeavingAnIncompleteTimeKeepsTheFocusAndSaysItIsInvalid) {
  const struct {
    const char* name;
    std::function<void(zelt::MaskEdit*)> keys;
    bool refused;
    const char* textAfter;
  } cases[] = {
      {"untouched", [](zelt::MaskEdit*) {}, false, "  :  "},
      {"one digit", [](zelt::MaskEdit* e) { QTest::keyClicks(e, QStringLiteral("8")); }, true, "8 :  "},
      {"minutes missing", [](zelt::MaskEdit* e) { QTest::keyClicks(e, QStringLiteral("083")); }, true,
       "08:3 "},
      {"complete", [](zelt::MaskEdit* e) { QTest::keyClicks(e, QStringLiteral("0830")); }, false, "08:30"},
      {"typed, then erased",
       [](zelt::MaskEdit* e) {
         QTest::keyClicks(e, QStringLiteral("08"));
         QTest::keyClick(e, Qt::Key_Backspace);
         QTest::keyClick(e, Qt::Key_Backspace);
       },
       true, "  :  "},
      {"Escape after typing",
       [](zelt::MaskEdit* e) {
         QTest::keyClicks(e, QStringLiteral("08"));
         QTest::keyClick(e, Qt::Key_Escape);
       },
       false, "  :  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeDialogs.errors.clear();
    TForm1 form(ini());
    openConfiguration(form);
    ASSERT_TRUE(form.edtHora->hasFocus());
    c.keys(form.edtHora);
    QTest::keyClick(form.edtHora, Qt::Key_Tab);
    QApplication::processEvents();
    if (c.refused) {
      EXPECT_EQ(fakeDialogs.errors, QStringList{zelt::MaskEdit::kInvalidInput});
      EXPECT_TRUE(form.edtHora->hasFocus());
    } else {
      EXPECT_TRUE(fakeDialogs.errors.isEmpty()) << fakeDialogs.errors.join(QLatin1Char('|')).toStdString();
      EXPECT_FALSE(form.edtHora->hasFocus());
    }
    EXPECT_EQ(form.edtHora->maskText(), QString::fromLatin1(c.textAfter));
  }

  // "Adicionar" never sees an incomplete time: one box, the invalid input's.
  fakeDialogs.errors.clear();
  TForm1 form(ini());
  openConfiguration(form);
  QTest::keyClicks(form.edtHora, QStringLiteral("1"));
  QTest::mouseClick(form.BitBtn7, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(fakeDialogs.errors, QStringList{zelt::MaskEdit::kInvalidInput});
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
  EXPECT_EQ(form.ListaHoras->count(), 0);
  EXPECT_TRUE(form.edtHora->hasFocus());
  // Escape, and the untouched edit reaches "Adicionar" again.
  QTest::keyClick(form.edtHora, Qt::Key_Escape);
  QTest::mouseClick(form.BitBtn7, Qt::LeftButton);
  EXPECT_EQ(fakeDialogs.messages, QStringList{zelt::schedule_text::kBlank});
}

// "Adicionar" on the schedule: every check in its order, the list unchanged
// after a refusal, and never a write to the settings file.
TEST_F(ConfigTest, AddingATimeChecksBlankHourCountAndDuplicates) {
  const QByteArray five = "[Agendamento]\nHora0=01:00\nHora1=02:00\nHora2=03:00\nHora3=04:00\nHora4=05:00\n";
  const QStringList fiveTimes = {QStringLiteral("01:00"), QStringLiteral("02:00"), QStringLiteral("03:00"),
                                 QStringLiteral("04:00"), QStringLiteral("05:00")};
  const struct {
    const char* name;
    QByteArray file;  // empty: no settings file
    const char* keys;
    QString message;  // empty: accepted
    QStringList listAfter;
  } cases[] = {
      {"untouched edit", {}, "", zelt::schedule_text::kBlank, {}},
      {"hour 25", {}, "2500", zelt::schedule_text::kInvalid, {}},
      {"hour 24", {}, "2400", {}, {QStringLiteral("24:00")}},
      {"minute 75", {}, "2375", {}, {QStringLiteral("23:75")}},
      {"leading blank", {}, " 830", {}, {QStringLiteral(" 8:30")}},
      {"hour 30", {}, "3000", zelt::schedule_text::kInvalid, {}},
      {"sixth time", five, "0600", zelt::schedule_text::kTooMany, fiveTimes},
      {"file holding six", five + "Hora5=06:00\n", "0700", zelt::schedule_text::kTooMany,
       fiveTimes + QStringList{QStringLiteral("06:00")}},
      {"sixth time, and a bad hour", five, "2500", zelt::schedule_text::kInvalid, fiveTimes},
      {"duplicate",
       "[Agendamento]\nHora0=08:00\n",
       "0800",
       zelt::schedule_text::kDuplicate,
       {QStringLiteral("08:00")}},
      {"second time",
       "[Agendamento]\nHora0=08:00\n",
       "1230",
       {},
       {QStringLiteral("08:00"), QStringLiteral("12:30")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startCase(c.file);
    const QByteArray before = iniBytes();
    TForm1 form(ini());
    openConfiguration(form);
    QTest::keyClicks(form.edtHora, QString::fromLatin1(c.keys));
    const QString typed = form.edtHora->maskText();
    QTest::mouseClick(form.BitBtn7, Qt::LeftButton);
    QApplication::processEvents();

    EXPECT_EQ(items(form.ListaHoras), c.listAfter);
    EXPECT_TRUE(fakeDialogs.errors.isEmpty());
    if (c.message.isEmpty()) {
      EXPECT_TRUE(fakeDialogs.messages.isEmpty());
      EXPECT_EQ(form.edtHora->maskText(), zelt::kBlankTime);  // cleared
      EXPECT_FALSE(form.edtHora->isModified());
    } else {
      EXPECT_EQ(fakeDialogs.messages, QStringList{c.message});
      EXPECT_EQ(form.edtHora->maskText(), typed);
    }
    EXPECT_EQ(iniBytes(), before);
    EXPECT_EQ(QFile::exists(ini()), !c.file.isEmpty());
  }
}

// "Excluir" removes the selected time only; the scheduler sees the list at once,
// the settings file only at the next save.
TEST_F(ConfigTest, RemovingATimeTakesTheSelectedOneAndWritesNothing) {
  writeIni("[Agendamento]\nHora0=08:00\nHora1=12:00\nHora2=18:00\n");
  const QByteArray before = iniBytes();
  TForm1 form(ini());
  openConfiguration(form);
  QTest::mouseClick(form.BitBtn8, Qt::LeftButton);  // nothing selected
  EXPECT_EQ(form.ListaHoras->count(), 3);
  clickItem(form.ListaHoras, 1);
  QTest::mouseClick(form.BitBtn8, Qt::LeftButton);
  EXPECT_EQ(items(form.ListaHoras), (QStringList{QStringLiteral("08:00"), QStringLiteral("18:00")}));
  QTest::mouseClick(form.BitBtn8, Qt::LeftButton);  // the removal left nothing selected
  EXPECT_EQ(form.ListaHoras->count(), 2);
  EXPECT_EQ(iniBytes(), before);

  // "Voltar" asks about the change; "Não" puts back the file's list, and the
  // file is as it was.
  fakeDialogs.answers3 = {zelt::Dialogs::Answer::Nao};
  QTest::mouseClick(form.BitBtn6, Qt::LeftButton);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  EXPECT_EQ(form.ListaHoras->count(), 3);
  EXPECT_EQ(iniBytes(), before);
  TForm1 restarted(ini());
  EXPECT_EQ(restarted.ListaHoras->count(), 3);
}

// "Salvar": the separator rule, the sections it rewrites and keeps, the keys
// in their order, the reload; a read-only file stops it on the page.
TEST_F(ConfigTest, SavingWritesThePageAndReloadsIt) {
  const QString sep = zelt::pathSeparator();
  const QString exe = zelt::executableFolder();
  const QString srv = QStringLiteral("srv") + sep + QStringLiteral("backups");
  struct Case {
    const char* name;
    QByteArray file;
    std::function<void(TForm1&)> edit;
    std::function<void(TForm1&, IniFile&)> check;
  } cases[] = {
      {"separator appended",
       {},
       [&](TForm1& f) { f.edtSalva->setText(srv); },
       [&](TForm1& f, IniFile& file) {
         EXPECT_EQ(file.readString(ini::kParametros, ini::kSalvar, QString()), srv + sep);
         EXPECT_EQ(f.edtSalva->text(), srv + sep);
       }},
      {"separator already there",
       {},
       [&](TForm1& f) { f.edtSalva->setText(srv + sep); },
       [&](TForm1& f, IniFile& file) {
         EXPECT_EQ(file.readString(ini::kParametros, ini::kSalvar, QString()), srv + sep);
         EXPECT_EQ(f.edtSalva->text(), srv + sep);
       }},
      {"empty save folder, copy folder untouched",
       {},
       [&](TForm1& f) {
         f.edtSalva->setText(QString());
         f.edtCopia->setText(srv);
       },
       [&](TForm1& f, IniFile& file) {
         EXPECT_EQ(file.readString(ini::kParametros, ini::kSalvar, QString()), sep);
         EXPECT_EQ(f.edtSalva->text(), sep);
         EXPECT_EQ(file.readString(ini::kParametros, ini::kEdtCopia, QString()), srv);
       }},
      {"empty schedule", "[Agendamento]\nHora0=08:00\nHora1=12:00\n",
       [](TForm1& f) {
         for (int i = 0; i < 2; ++i) {
           clickItem(f.ListaHoras, 0);
           QTest::mouseClick(f.BitBtn8, Qt::LeftButton);
         }
       },
       [](TForm1& f, IniFile& file) {
         EXPECT_FALSE(file.sectionExists(ini::kAgendamento));
         EXPECT_EQ(f.ListaHoras->count(), 0);
       }},
      {"what the page does not own survives",
       "[Parametros]\nDataHoraBkp=100320201430\nExtra=1\n[Agendamento]\nHora0=08:00\nHora6=22:00\n"
       "[Backup]\nArquivo0=/dados/a.txt\n[Restore]\nCaminhoRestore=/srv/r.bak\n[Outra]\nk=v\n",
       [](TForm1& f) { f.FilenameEdit2->setText(QStringLiteral("/somewhere/else.bak")); },
       [](TForm1& f, IniFile& file) {
         EXPECT_EQ(file.readString(ini::kParametros, ini::kDataHoraBkp, QString()),
                   QStringLiteral("100320201430"));
         EXPECT_EQ(file.readString(ini::kParametros, QStringLiteral("Extra"), QString()),
                   QStringLiteral("1"));
         EXPECT_EQ(file.readString(QStringLiteral("Outra"), QStringLiteral("k"), QString()),
                   QStringLiteral("v"));
         EXPECT_EQ(file.readSection(ini::kAgendamento),
                   (IniFile::Entries{{QStringLiteral("Hora0"), QStringLiteral("08:00")}}));
         EXPECT_EQ(file.readString(ini::kBackup, QStringLiteral("Arquivo0"), QString()),
                   QStringLiteral("/dados/a.txt"));
         // The reload brings the restore path back from the file.
         EXPECT_EQ(f.FilenameEdit2->text(), QStringLiteral("/srv/r.bak"));
         EXPECT_EQ(items(f.ListaArq), QStringList{QStringLiteral("/dados/a.txt")});
       }},
      {"first save of a fresh installation",
       {},
       [](TForm1&) {},
       [&](TForm1&, IniFile& file) {
         const IniFile::Entries expected = {
             {QStringLiteral("Salvar"), exe},
             {QStringLiteral("edtSql"), QString()},
             {QStringLiteral("edtCopia"), exe},
             {QStringLiteral("UsaFtp"), QStringLiteral("0")},
             {QStringLiteral("HostFtp"), ini::kDefaultHostFtp},
             {QStringLiteral("UserNameftp"), ini::kDefaultUserNameFtp},
             {QStringLiteral("PasswordFtp"), ini::kDefaultPasswordFtp},
             {QStringLiteral("Porta"), QStringLiteral("21")},
             {QStringLiteral("Remoto"), QStringLiteral("/public_ftp/arquivos/Clientes")},
             {QStringLiteral("RgBackups"), QStringLiteral("0")},
             {QStringLiteral("ProtocoloFtp"), QStringLiteral("0")},
             {QStringLiteral("PassivoFtp"), QStringLiteral("1")},
             {QStringLiteral("ImpressaoDigitalFtp"), QString()},
             {QStringLiteral("ChaveSftp"), QString()},
             {QStringLiteral("CaminhoLocal"), zelt::defaultLocalFolder()},
             {QStringLiteral("MesesManter"), QStringLiteral("0")},
             {QStringLiteral("VerificarBackup"), QStringLiteral("1")},
             {QStringLiteral("ChecksumBackup"), QStringLiteral("0")},
             {QStringLiteral("RegiaoS3"), QStringLiteral("us-east-1")},
             {QStringLiteral("IntervaloLog"), QStringLiteral("0")},
             {QStringLiteral("CifrarBackup"), QStringLiteral("0")},
             {QStringLiteral("SenhaCifra"), QString()},
         };
         EXPECT_EQ(file.readSection(ini::kParametros), expected);
         EXPECT_FALSE(file.sectionExists(ini::kAgendamento));
       }},
      {"every field as it stands, in order", "[Parametros]\nPorta=21\nSalvar=/old/\n",
       [&](TForm1& f) {
         f.ListaHoras->addItems({QStringLiteral("08:00"), QStringLiteral(" 9:30")});
         f.edtSql->setText(QStringLiteral("\"/etc/Meus Dados/loja.udl\""));
         f.edtSalva->setText(sep);
         f.CheckBox1->setChecked(true);
         f.edthostname->setText(QStringLiteral("ftp.loja.example"));
         f.edtusername->setText(QStringLiteral("loja"));
         f.edtpassord->setText(QStringLiteral("s3gr3do"));
         f.edtPorta->setText(QStringLiteral("vinte e um"));  // nothing is validated
         f.edtPasta->setText(QStringLiteral("/clientes"));
         f.RgBackups->setItemIndex(1);
         f.cbProtocolo->setCurrentIndex(2);
         f.chkPassivo->setChecked(false);
         f.edtImpressao->setText(QStringLiteral("sha256//r5CPX8DxCzf4gepdSIicLigOUGkzzrGBBGXNr9l36jk"));
         f.edtChave->setText(QStringLiteral("\"/root/Minhas Chaves/id_ed25519\""));
         f.spnMeses->setValue(6);
         f.chkVerificarBackup->setChecked(false);
         f.chkChecksumBackup->setChecked(true);
         f.spnIntervaloLog->setValue(15);
       },
       [&](TForm1& f, IniFile& file) {
         // Keys already in the file keep their line; new ones follow in the save's order.
         const IniFile::Entries expected = {
             {QStringLiteral("Porta"), QStringLiteral("vinte e um")},
             {QStringLiteral("Salvar"), sep},
             {QStringLiteral("edtSql"), QStringLiteral("\"/etc/Meus Dados/loja.udl\"")},
             {QStringLiteral("edtCopia"), exe},
             {QStringLiteral("UsaFtp"), QStringLiteral("1")},
             {QStringLiteral("HostFtp"), QStringLiteral("ftp.loja.example")},
             {QStringLiteral("UserNameftp"), QStringLiteral("loja")},
             {QStringLiteral("PasswordFtp"), QStringLiteral("s3gr3do")},
             {QStringLiteral("Remoto"), QStringLiteral("/clientes")},
             {QStringLiteral("RgBackups"), QStringLiteral("1")},
             {QStringLiteral("ProtocoloFtp"), QStringLiteral("2")},
             {QStringLiteral("PassivoFtp"), QStringLiteral("0")},
             {QStringLiteral("ImpressaoDigitalFtp"),
              QStringLiteral("sha256//r5CPX8DxCzf4gepdSIicLigOUGkzzrGBBGXNr9l36jk")},
             {QStringLiteral("ChaveSftp"), QStringLiteral("\"/root/Minhas Chaves/id_ed25519\"")},
             {QStringLiteral("CaminhoLocal"), zelt::defaultLocalFolder()},
             {QStringLiteral("MesesManter"), QStringLiteral("6")},
             {QStringLiteral("VerificarBackup"), QStringLiteral("0")},
             {QStringLiteral("ChecksumBackup"), QStringLiteral("1")},
             {QStringLiteral("RegiaoS3"), QStringLiteral("us-east-1")},
             {QStringLiteral("IntervaloLog"), QStringLiteral("15")},
             {QStringLiteral("CifrarBackup"), QStringLiteral("0")},
             {QStringLiteral("SenhaCifra"), QString()},
         };
         EXPECT_EQ(file.readSection(ini::kParametros), expected);
         // The reload shows what was saved.
         EXPECT_EQ(f.cbProtocolo->currentText(), QStringLiteral("SFTP"));
         EXPECT_FALSE(f.chkPassivo->isChecked());
         EXPECT_EQ(f.edtChave->text(), QStringLiteral("\"/root/Minhas Chaves/id_ed25519\""));
         // The data link file keeps the quotation marks of its dialog: the
         // edit's text comes back as it was, naming the same file.
         EXPECT_TRUE(zelt::test::TempDir::read(file.fileName())
                         .contains("\nedtSql=\"\"/etc/Meus Dados/loja.udl\"\""));
         EXPECT_EQ(f.edtSql->text(), QStringLiteral("\"/etc/Meus Dados/loja.udl\""));
         EXPECT_EQ(f.edtSql->fileName(), QStringLiteral("/etc/Meus Dados/loja.udl"));
         // A blank at a value's end is kept: the value is written in quotes.
         EXPECT_TRUE(zelt::test::TempDir::read(file.fileName()).contains("\nHora1=\" 9:30\""));
         EXPECT_EQ(items(f.ListaHoras), (QStringList{QStringLiteral("08:00"), QStringLiteral(" 9:30")}));
         EXPECT_TRUE(f.CheckBox1->isChecked());
         EXPECT_EQ(f.RgBackups->itemIndex(), 1);
         EXPECT_EQ(f.spnMeses->value(), 6);
         EXPECT_FALSE(f.chkVerificarBackup->isChecked());
         EXPECT_TRUE(f.chkChecksumBackup->isChecked());
         EXPECT_EQ(f.spnIntervaloLog->value(), 15);
         EXPECT_EQ(f.edtPorta->text(), QStringLiteral("vinte e um"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startCase(c.file);
    TForm1 form(ini());
    openConfiguration(form);
    c.edit(form);
    QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
    EXPECT_TRUE(fakeDialogs.errors.isEmpty()) << fakeDialogs.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(fakeDialogs.messages.isEmpty());
    EXPECT_EQ(form.PageControl1->currentIndex(), 0);
    IniFile file(ini());
    c.check(form, file);
  }
}

TEST_F(ConfigTest, SavingIntoAReadOnlyFileStopsOnThePage) {
  writeIni("[Parametros]\nSalvar=/old/\n[Agendamento]\nHora0=08:00\n");
  const QByteArray before = iniBytes();
  ASSERT_TRUE(QFile::setPermissions(ini(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  TForm1 form(ini());
  openConfiguration(form);
  QTest::keyClicks(form.edtHora, QStringLiteral("1230"));
  QTest::mouseClick(form.BitBtn7, Qt::LeftButton);
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  EXPECT_EQ(fakeDialogs.errors,
            QStringList{zelt::defaultErrorText(QStringLiteral("Unable to write to ") + ini())});
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
  EXPECT_EQ(iniBytes(), before);
  // The page keeps what the operator did; nothing was reloaded over it.
  EXPECT_EQ(items(form.ListaHoras), (QStringList{QStringLiteral("08:00"), QStringLiteral("12:30")}));
  EXPECT_EQ(form.edtSalva->text(), QStringLiteral("/old/"));
}

// "Adicionar" and "Excluir" on the Backups page: the entry is the edit's file
// name, and every change rewrites section Backup at once.
TEST_F(ConfigTest, AddingABackupEntry) {
  const QString existing = dir.write(QStringLiteral("Meus Dados/caixa.dbf"), "x");
  const QString pattern = dir.file(QStringLiteral("Meus Dados/copia?.txt"));
  const QString beforeBlank = pattern.left(pattern.indexOf(QLatin1Char(' ')));
  const struct {
    const char* name;
    QByteArray file;
    QString typed;
    QString message;  // empty: added
    QStringList listAfter;
  } cases[] = {
      {"empty entry", {}, QString(), zelt::backup_list_text::kEmpty, {}},
      {"blank entry", {}, QStringLiteral("   "), zelt::backup_list_text::kEmpty, {}},
      {"listed in another case",
       "[Backup]\nArquivo0=/DADOS/X.TXT\n",
       QStringLiteral("/dados/x.txt"),
       zelt::backup_list_text::kDuplicate,
       {QStringLiteral("/DADOS/X.TXT")}},
      {"accented, in another case",
       "[Backup]\nArquivo0=/CÓPIAS/AÇÃO.TXT\n",
       QStringLiteral("/cópias/ação.txt"),
       zelt::backup_list_text::kDuplicate,
       {QStringLiteral("/CÓPIAS/AÇÃO.TXT")}},
      {"pattern with a blank, unquoted", {}, pattern, {}, {beforeBlank}},
      {"pattern with a blank, quoted", {}, QLatin1Char('"') + pattern + QLatin1Char('"'), {}, {pattern}},
      {"existing file with a blank, unquoted", {}, existing, {}, {existing}},
      {"a missing file is accepted",
       "[Backup]\nArquivo0=/dados/a.txt\n",
       QStringLiteral("/nao/existe.txt"),
       {},
       {QStringLiteral("/dados/a.txt"), QStringLiteral("/nao/existe.txt")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startCase(c.file);
    const QByteArray before = iniBytes();
    TForm1 form(ini());
    form.AbreJanela();
    form.FilenameEdit1->setText(c.typed);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    EXPECT_EQ(items(form.ListaArq), c.listAfter);
    EXPECT_EQ(form.FilenameEdit1->text(), c.typed);  // the edit keeps its text
    if (c.message.isEmpty()) {
      EXPECT_TRUE(fakeDialogs.messages.isEmpty());
      EXPECT_EQ(zelt::loadSettings(ini(), QString()).arquivos, c.listAfter);
    } else {
      EXPECT_EQ(fakeDialogs.messages, QStringList{c.message});
      EXPECT_EQ(iniBytes(), before);
    }
  }
}

// "Pasta…" puts the chosen folder into the edit as a tree entry, quoted when
// it holds a blank; "Adicionar" then lists it like any entry.
TEST_F(ConfigTest, PastaPicksAFolderForATreeEntry) {
  TForm1 form(ini());
  form.AbreJanela();
  ASSERT_EQ(form.BitBtnPasta->text(), QStringLiteral("Pasta…"));
  ASSERT_EQ(form.findChild<QPushButton*>(QStringLiteral("BitBtnPasta")), form.BitBtnPasta);
  form.FilenameEdit1->setText(QStringLiteral("/dados/a.txt"));
  fakeDialogs.nextFolder.clear();  // cancelled: the edit keeps its text
  QTest::mouseClick(form.BitBtnPasta, Qt::LeftButton);
  EXPECT_EQ(form.FilenameEdit1->text(), QStringLiteral("/dados/a.txt"));

  const QString folder = QDir::toNativeSeparators(QStringLiteral("/home/loja/Meus Documentos"));
  const QString entry = folder + QDir::separator() + QStringLiteral("**");
  fakeDialogs.nextFolder = folder;
  QTest::mouseClick(form.BitBtnPasta, Qt::LeftButton);
  EXPECT_EQ(form.FilenameEdit1->text(), QLatin1Char('"') + entry + QLatin1Char('"'));
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(items(form.ListaArq), QStringList{entry});
  EXPECT_EQ(zelt::loadSettings(ini(), QString()).arquivos, QStringList{entry});
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
}

TEST_F(ConfigTest, RemovingBackupEntriesRenumbersTheSlots) {
  writeIni("[Parametros]\nPorta=21\n[Backup]\nArquivo3=/a\nArquivo5=\nArquivo7=/b\nArquivo9=/c\n");
  TForm1 form(ini());
  form.AbreJanela();
  auto section = [&] { return IniFile(ini()).readSection(ini::kBackup); };

  // Nothing selected: nothing removed, the section rewritten all the same.
  QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
  EXPECT_EQ(section(), (IniFile::Entries{{QStringLiteral("Arquivo0"), QStringLiteral("/a")},
                                         {QStringLiteral("Arquivo1"), QStringLiteral("/b")},
                                         {QStringLiteral("Arquivo2"), QStringLiteral("/c")}}));
  // The middle one of three.
  clickItem(form.ListaArq, 1);
  QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
  EXPECT_EQ(items(form.ListaArq), (QStringList{QStringLiteral("/a"), QStringLiteral("/c")}));
  EXPECT_EQ(section(), (IniFile::Entries{{QStringLiteral("Arquivo0"), QStringLiteral("/a")},
                                         {QStringLiteral("Arquivo1"), QStringLiteral("/c")}}));
  // The last ones: no section at all, the rest of the file as it was.
  for (int i = 0; i < 2; ++i) {
    clickItem(form.ListaArq, 0);
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
  }
  EXPECT_EQ(form.ListaArq->count(), 0);
  EXPECT_FALSE(IniFile(ini()).sectionExists(ini::kBackup));
  EXPECT_EQ(IniFile(ini()).readString(ini::kParametros, ini::kPorta, QString()), QStringLiteral("21"));
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
}

// 102 entries are written whole; a new start loads the first 101, and the next
// change drops the 102nd from the file.
TEST_F(ConfigTest, ABackupListLongerThanTheLoaderReads) {
  QStringList entries;
  {
    TForm1 form(ini());
    for (int i = 0; i < 102; ++i) {
      entries << QStringLiteral("/dados/arquivo%1.txt").arg(i);
      form.FilenameEdit1->setText(entries.back());
      form.BitBtn1Click();
    }
    ASSERT_TRUE(fakeDialogs.messages.isEmpty());
  }
  const IniFile::Entries written = IniFile(ini()).readSection(ini::kBackup);
  ASSERT_EQ(written.size(), 102);
  EXPECT_EQ(written.back(), std::make_pair(QStringLiteral("Arquivo101"), entries.back()));

  TForm1 restarted(ini());
  EXPECT_EQ(items(restarted.ListaArq), entries.mid(0, 101));
  restarted.BitBtn2Click();
  EXPECT_EQ(IniFile(ini()).readSection(ini::kBackup).size(), 101);
  EXPECT_EQ(IniFile(ini()).readString(ini::kBackup, QStringLiteral("Arquivo101"), QStringLiteral("-")),
            QStringLiteral("-"));
}

// A settings file that cannot be written: the list box has changed already,
// the error box says so, the file keeps its old list.
TEST_F(ConfigTest, BackupListIntoAReadOnlyFile) {
  writeIni("[Backup]\nArquivo0=/a\n");
  const QByteArray before = iniBytes();
  ASSERT_TRUE(QFile::setPermissions(ini(), QFileDevice::ReadOwner));
  TForm1 form(ini());
  form.FilenameEdit1->setText(QStringLiteral("/b"));
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(items(form.ListaArq), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
  EXPECT_EQ(fakeDialogs.errors,
            QStringList{zelt::defaultErrorText(QStringLiteral("Unable to write to ") + ini())});
  EXPECT_EQ(iniBytes(), before);
}

// The FTP group is on the page, in reach of the operator: every field with its
// label, the password shown as "#" for each character. What the file holds
// reaches the fields, and what the operator types there reaches the file.
TEST_F(ConfigTest, FtpGroupIsVisibleLoadsAndSavesItsFields) {
  writeIni(
      "[Parametros]\nUsaFtp=1\nHostFtp=ftp.loja.example\nUserNameftp=loja\nPasswordFtp=segredo\n"
      "Porta=990\nRemoto=/clientes\nProtocoloFtp=1\nPassivoFtp=0\n"
      "ImpressaoDigitalFtp=sha256//bOGaSU0obZ8NrhFtOlO5VgU7Gax6uWAPkSKunWwbBC4=\nChaveSftp=/root/.ssh/id\n");
  TForm1 form(ini());
  openConfiguration(form);
  form.ScrollBox1->ensureWidgetVisible(form.Button1);
  QApplication::processEvents();
  EXPECT_TRUE(form.GroupBox1->isVisible());
  EXPECT_TRUE(form.GroupBox1->isEnabled());
  EXPECT_EQ(form.GroupBox1->title(), QStringLiteral("Configuração do FTP"));
  for (QWidget* w :
       std::initializer_list<QWidget*>{form.CheckBox1, form.cbProtocolo, form.chkPassivo, form.edthostname,
                                       form.edtusername, form.edtpassord, form.edtPorta, form.edtPasta,
                                       form.edtLocal, form.edtImpressao, form.edtChave, form.Button1}) {
    EXPECT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form.GroupBox1->isAncestorOf(w)) << w->objectName().toStdString();
  }
  // Every label of the group, next to its field.
  QStringList labels;
  for (const QLabel* l : form.GroupBox1->findChildren<QLabel*>()) labels << l->text();
  for (const char* label : {"HostName", "User Name", "Password", "Porta", "Caminho Host:", "Caminho Local:",
                            "Protocolo", "Impressão digital", "Chave privada (SFTP)"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
  EXPECT_EQ(form.CheckBox1->text(), QStringLiteral("Salvar no FTP"));
  EXPECT_EQ(form.chkPassivo->text(), QStringLiteral("Modo passivo"));
  ASSERT_EQ(form.cbProtocolo->count(), 4);
  EXPECT_EQ(form.cbProtocolo->itemText(0), QStringLiteral("FTP"));
  EXPECT_EQ(form.cbProtocolo->itemText(1), QStringLiteral("FTPS (TLS explícito)"));
  EXPECT_EQ(form.cbProtocolo->itemText(2), QStringLiteral("SFTP"));
  EXPECT_EQ(form.cbProtocolo->itemText(3), QStringLiteral("S3 (compatível)"));
  EXPECT_FALSE(form.edtRegiao->isVisible());

  // Loaded from the file.
  EXPECT_TRUE(form.CheckBox1->isChecked());
  EXPECT_EQ(form.cbProtocolo->currentIndex(), 1);
  EXPECT_FALSE(form.chkPassivo->isChecked());
  EXPECT_EQ(form.edtImpressao->text(),
            QStringLiteral("sha256//bOGaSU0obZ8NrhFtOlO5VgU7Gax6uWAPkSKunWwbBC4="));
  EXPECT_EQ(form.edtChave->text(), QStringLiteral("/root/.ssh/id"));
  form.edtpassord->ensurePolished();
  EXPECT_EQ(form.edtpassord->text(), QStringLiteral("segredo"));
  EXPECT_EQ(form.edtpassord->displayText(), QStringLiteral("#######"));

  // Typed and chosen by the operator, then "Salvar".
  form.cbProtocolo->setFocus();
  QTest::keyClick(form.cbProtocolo, Qt::Key_Down);
  EXPECT_EQ(form.cbProtocolo->currentIndex(), 2);
  QTest::mouseClick(form.chkPassivo, Qt::LeftButton, {}, QPoint(4, form.chkPassivo->height() / 2));
  form.edtImpressao->clear();
  QTest::keyClicks(form.edtImpressao, QStringLiteral("r5CPX8DxCzf4gepdSIicLigOUGkzzrGBBGXNr9l36jk"));
  fakeDialogs.nextFile =
      dir.write(QStringLiteral("Chaves/id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  form.edtChave->button()->click();
  form.edtpassord->clear();
  QTest::keyClicks(form.edtpassord, QStringLiteral("frase"));
  EXPECT_EQ(form.edtpassord->displayText(), QStringLiteral("#####"));
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  const IniFile file(ini());
  EXPECT_EQ(file.readString(ini::kParametros, ini::kProtocoloFtp, QString()), QStringLiteral("2"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kPassivoFtp, QString()), QStringLiteral("1"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kImpressaoDigitalFtp, QString()),
            QStringLiteral("r5CPX8DxCzf4gepdSIicLigOUGkzzrGBBGXNr9l36jk"));
  // The dialog quoted the path (it holds a blank); the key file is the path itself.
  EXPECT_EQ(file.readString(ini::kParametros, ini::kChaveSftp, QString()),
            QLatin1Char('"') + fakeDialogs.nextFile + QLatin1Char('"'));
  EXPECT_EQ(form.edtChave->fileName(), fakeDialogs.nextFile);
  EXPECT_EQ(file.readString(ini::kParametros, ini::kPasswordFtp, QString()), QStringLiteral("frase"));
  EXPECT_TRUE(fakeDialogs.errors.isEmpty()) << fakeDialogs.errors.join(QLatin1Char('\n')).toStdString();
}

// What the operator typed is what a reload (and so every scheduled login)
// reads, blanks and quotes at its ends included.
TEST_F(ConfigTest, FieldsWithBlanksOrQuotesAtTheirEndsComeBackAsTyped) {
  const QString typed[] = {QStringLiteral("\"abc\""), QStringLiteral(" abc"), QStringLiteral("abc "),
                           QStringLiteral("'abc'"),   QStringLiteral("\"\""), QStringLiteral(" \"a b\" ")};
  for (const QString& value : typed) {
    SCOPED_TRACE(value.toStdString());
    startCase("[Parametros]\nPasswordFtp=antiga\n");
    {
      TForm1 form(ini());
      form.Timer1->stop();
      openConfiguration(form);
      form.edtpassord->clear();
      QTest::keyClicks(form.edtpassord, value);
      form.edtusername->clear();
      QTest::keyClicks(form.edtusername, value);
      QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
      EXPECT_EQ(form.edtpassord->text(), value);  // after the page's own reload
      EXPECT_TRUE(fakeDialogs.errors.isEmpty());
    }
    TForm1 reopened(ini());
    reopened.Timer1->stop();
    EXPECT_EQ(reopened.edtpassord->text(), value);
    EXPECT_EQ(reopened.edtusername->text(), value);
  }
  // Any other value is written as it always was.
  startCase("[Parametros]\nPasswordFtp=antiga\n");
  TForm1 form(ini());
  form.Timer1->stop();
  form.edtpassord->setText(QStringLiteral("a \"b\" c"));
  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  EXPECT_TRUE(iniBytes().contains("PasswordFtp=a \"b\" c\n")) << iniBytes().toStdString();
}

// S3 chosen: the group's fields go by the bucket's names, the region shows,
// the port moves to HTTPS's, and "Salvar" stores RegiaoS3. With
// ZELT_SCREENSHOT_DIR set the group is saved as a PNG (docs/page1-s3.png).
TEST_F(ConfigTest, ChoosingS3RelabelsTheGroupAndSavesTheRegion) {
  writeIni(
      "[Parametros]\nUsaFtp=1\nHostFtp=ftp.loja.example\nUserNameftp=loja\nPasswordFtp=segredo\n"
      "Porta=21\nRemoto=/clientes\nProtocoloFtp=0\n");
  TForm1 form(ini());
  openConfiguration(form);
  form.ScrollBox1->ensureWidgetVisible(form.Button1);
  QApplication::processEvents();
  const auto labels = [&] {
    QStringList out;
    for (const QLabel* l : form.GroupBox1->findChildren<QLabel*>())
      if (l->isVisible()) out << l->text();
    return out;
  };
  EXPECT_FALSE(form.edtRegiao->isVisible());
  EXPECT_FALSE(labels().contains(QStringLiteral("Região")));

  form.cbProtocolo->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(form.cbProtocolo, Qt::Key_Down);
  ASSERT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpS3);
  QApplication::processEvents();
  const QStringList s3 = labels();
  for (const char* label :
       {"Endereço", "Porta", "Chave de acesso", "Chave secreta", "Bucket/pasta", "Região"})
    EXPECT_TRUE(s3.contains(QString::fromUtf8(label))) << label << "\n"
                                                       << s3.join(QLatin1Char('|')).toStdString();
  for (const char* label : {"HostName", "User Name", "Password", "Caminho Host:"})
    EXPECT_FALSE(s3.contains(QString::fromUtf8(label))) << label;
  EXPECT_TRUE(form.edtRegiao->isVisible());
  EXPECT_EQ(form.edtRegiao->text(), QStringLiteral("us-east-1"));
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("443"));
  EXPECT_FALSE(form.chkPassivo->isEnabled());
  EXPECT_FALSE(form.edtChave->isEnabled());
  EXPECT_EQ(form.edtpassord->displayText(), QStringLiteral("#######"));  // the secret stays masked

  form.edthostname->clear();
  QTest::keyClicks(form.edthostname, QStringLiteral("s3.us-west-004.backblazeb2.com"));
  form.edtPasta->clear();
  QTest::keyClicks(form.edtPasta, QStringLiteral("backups-loja/matriz"));
  form.edtRegiao->clear();
  QTest::keyClicks(form.edtRegiao, QStringLiteral("us-west-004"));
  form.ScrollBox1->ensureWidgetVisible(form.GroupBox1);
  QApplication::processEvents();
  const QString out = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  if (!out.isEmpty()) form.grab().save(out + QStringLiteral("/page1-s3.png"));

  QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
  const IniFile file(ini());
  EXPECT_EQ(file.readString(ini::kParametros, ini::kProtocoloFtp, QString()), QStringLiteral("3"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kRegiaoS3, QString()), QStringLiteral("us-west-004"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kPorta, QString()), QStringLiteral("443"));
  EXPECT_EQ(file.readString(ini::kParametros, ini::kRemoto, QString()),
            QStringLiteral("backups-loja/matriz"));
  // Loaded back after the save: still S3, still labelled so.
  EXPECT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpS3);
  EXPECT_EQ(form.edtRegiao->text(), QStringLiteral("us-west-004"));

  // Back to FTP: the FTP names, no region.
  openConfiguration(form);
  form.cbProtocolo->setCurrentIndex(zelt::ini::kProtocoloFtpPlain);
  QApplication::processEvents();
  EXPECT_TRUE(labels().contains(QStringLiteral("HostName")));
  EXPECT_FALSE(labels().contains(QStringLiteral("Região")));
  EXPECT_FALSE(form.edtRegiao->isVisible());
  EXPECT_TRUE(form.chkPassivo->isEnabled());
  EXPECT_TRUE(fakeDialogs.errors.isEmpty()) << fakeDialogs.errors.join(QLatin1Char('\n')).toStdString();

  // Leaving S3 by hand does not leave HTTPS's port behind: SFTP gets SSH's,
  // FTP its own; a port the operator typed stays, and so does choosing the
  // same protocol again.
  form.cbProtocolo->setFocus();
  QTest::keyClick(form.cbProtocolo, Qt::Key_End);
  ASSERT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpS3);
  ASSERT_EQ(form.edtPorta->text(), QStringLiteral("443"));
  QTest::keyClick(form.cbProtocolo, Qt::Key_Up);
  ASSERT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpSftp);
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("22"));
  QTest::keyClick(form.cbProtocolo, Qt::Key_Down);
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("443"));
  QTest::keyClick(form.cbProtocolo, Qt::Key_Home);
  ASSERT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpPlain);
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("21"));
  form.edtPorta->setText(QStringLiteral("443"));
  QTest::keyClick(form.cbProtocolo, Qt::Key_Down);
  ASSERT_EQ(form.cbProtocolo->currentIndex(), zelt::ini::kProtocoloFtpTls);
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("443"));
}

// Qt's own texts speak Brazilian Portuguese, like the rest of the program.
TEST_F(ConfigTest, QtDialogsSpeakPortuguese) {
  QFileDialog fileDialog;
  fileDialog.setOption(QFileDialog::DontUseNativeDialog);
  fileDialog.setFileMode(QFileDialog::ExistingFile);
  auto* lookIn = fileDialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  auto* fileName = fileDialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  auto* buttons = fileDialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(lookIn, nullptr);
  ASSERT_NE(fileName, nullptr);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(lookIn->text(), QStringLiteral("Procurar em:"));
  EXPECT_EQ(fileName->text(), QStringLiteral("&Nome do arquivo:"));
  EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Abrir"));
  EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));

  QMessageBox box(QMessageBox::Information, QStringLiteral("Zelt Backup"), QStringLiteral("x"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
}

}  // namespace
