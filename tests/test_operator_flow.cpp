// The window's conversation with the operator, without servers: unsaved
// configuration edits (the save question and its three answers, panel 1, a
// run meanwhile), the copy folder that is the save folder, the tray's close
// question, the key file and folder dialogs, the protocol's captions.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "backup/run_log.h"
#include "backup/run_mail.h"
#include "platform/ini_file.h"
#include "remote/ftp_browser.h"
#include "app/dialogs.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
};

namespace {

using Answer = zelt::Dialogs::Answer;
using zelt::test::TempDir;

const QString kQuestion = QStringLiteral("Salvar as alterações?");
const QString kNotice = QStringLiteral("Há alterações não salvas.");

struct OperatorFlow : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs dialogs;
  QString ini = dir.write(QStringLiteral("Parametros.ini"),
                          "[Parametros]\nSalvar=/backups/\nedtCopia=/copias\n[Agendamento]\nHora0=08:00\n");
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(ini);

  QString stored(const QString& key) const {
    return zelt::IniFile(ini).readString(QStringLiteral("Parametros"), key, QStringLiteral("<missing>"));
  }
  void toConfiguration() {
    form->AbreJanela();
    QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
    ASSERT_EQ(form->PageControl1->currentIndex(), 1);
  }
};

// Each way of leaving the page with an edit asks; each answer does what it says
// to the fields and the file, and an untouched page is left without a question.
TEST_F(OperatorFlow, LeavingTheConfigurationPageAsksAboutUnsavedEdits) {
  struct Case {
    const char* name;
    Answer answer;
    std::function<void(TForm1&)> leave;
    int pageAfter;
    QString fieldAfter;
    QString fileAfter;
  };
  const auto voltar = [](TForm1& f) { QTest::mouseClick(f.BitBtn6, Qt::LeftButton); };
  const auto tab = [](TForm1& f) {
    QTabBar* bar = f.PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  };
  const auto closeWindow = [](TForm1& f) { f.close(); };
  const Case cases[] = {
      {"Voltar, Sim", Answer::Sim, voltar, 0, "/novo/", "/novo/"},
      {"Voltar, Não", Answer::Nao, voltar, 0, "/backups/", "/backups/"},
      {"Voltar, Cancelar", Answer::Cancelar, voltar, 1, "/novo", "/backups/"},
      {"tab, Não", Answer::Nao, tab, 0, "/backups/", "/backups/"},
      {"tab, Cancelar", Answer::Cancelar, tab, 1, "/novo", "/backups/"},
      {"close, Sim", Answer::Sim, closeWindow, 1, "/novo/", "/novo/"},
      {"close, Cancelar", Answer::Cancelar, closeWindow, 1, "/novo", "/backups/"},
  };
  for (const Case& c : cases) {
    form = std::make_unique<TForm1>(ini);
    zelt::IniFile(ini).writeString(QStringLiteral("Parametros"), QStringLiteral("Salvar"),
                                   QStringLiteral("/backups/"));
    form->CarregaParametros();
    toConfiguration();
    dialogs.questions.clear();
    form->edtSalva->setText(QStringLiteral("/novo"));
    dialogs.answers3 = {c.answer};
    c.leave(*form);
    EXPECT_EQ(dialogs.questions, QStringList{kQuestion}) << c.name;
    EXPECT_EQ(form->PageControl1->currentIndex(), c.pageAfter) << c.name;
    EXPECT_EQ(form->edtSalva->text(), c.fieldAfter) << c.name;
    EXPECT_EQ(stored(QStringLiteral("Salvar")), c.fileAfter) << c.name;
    // The window hides only when the question let it go.
    if (QByteArray(c.name).startsWith("close")) {
      EXPECT_EQ(form->isVisible(), c.answer == Answer::Cancelar) << c.name;
    }
  }

  // Nothing changed: no question.
  form = std::make_unique<TForm1>(ini);
  toConfiguration();
  dialogs.questions.clear();
  QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
  EXPECT_TRUE(dialogs.questions.isEmpty());
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
}

// A time added to the schedule, a tick box and the e-mail group count as edits
// too; "Não" takes the schedule back to the file's.
TEST_F(OperatorFlow, EveryKindOfFieldCountsAndNaoPutsTheFileBack) {
  toConfiguration();
  form->edtHora->setText(QStringLiteral("09:30"));
  QTest::mouseClick(form->BitBtn7, Qt::LeftButton);
  ASSERT_EQ(form->ListaHoras->count(), 2);
  EXPECT_EQ(form->StatusBar1->panelText(1), kNotice);
  dialogs.answers3 = {Answer::Nao};
  QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
  EXPECT_EQ(form->ListaHoras->count(), 1);
  EXPECT_NE(form->StatusBar1->panelText(1), kNotice);

  for (const auto& edit : std::vector<std::function<void()>>{
           [&] { form->CheckBox1->setChecked(!form->CheckBox1->isChecked()); },
           [&] { form->edtEmailServidor->setText(QStringLiteral("smtp.exemplo.com.br")); },
           [&] { form->cbProtocolo->setCurrentIndex(2); }}) {
    toConfiguration();
    dialogs.questions.clear();
    edit();
    EXPECT_TRUE(form->HaAlteracoesNaoSalvas());
    dialogs.answers3 = {Answer::Nao};
    QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_FALSE(form->HaAlteracoesNaoSalvas());
  }
}

// Panel 1 says the page holds unsaved edits and gives back its text once they
// are gone; a run meanwhile says in its line that the page was not saved.
TEST_F(OperatorFlow, PanelOneAndTheRunLineTellOfUnsavedEdits) {
  const QString save = dir.file(QStringLiteral("salva"));
  zelt::IniFile(ini).writeString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), save + "/");
  zelt::IniFile(ini).writeString(QStringLiteral("Parametros"), QStringLiteral("edtCopia"), save + "/");
  form = std::make_unique<TForm1>(ini);
  form->Timer1->stop();
  form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota fiscal"));
  toConfiguration();
  form->StatusBar1->setPanelText(1, QStringLiteral("antes"));
  form->edtCopia->setText(dir.file(QStringLiteral("outra")));
  EXPECT_EQ(form->StatusBar1->panelText(1), kNotice);
  form->edtCopia->setText(save + "/");
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("antes"));

  form->RgBackups->setItemIndex(1 - form->RgBackups->itemIndex());
  EXPECT_EQ(form->StatusBar1->panelText(1), kNotice);
  // Other texts may come in between; the notice is not forced back over them.
  form->StatusBar1->setPanelText(1, QStringLiteral("outro texto"));
  form->edtSql->setText(QString());
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("outro texto"));
  // The listed minute comes while the page holds the edit: it runs, and says so.
  TForm1Access::clock(*form) = [] { return QDateTime(QDate(2020, 3, 10), QTime(8, 0, 5)); };
  form->Timer1Timer();
  const QString log = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))));
  EXPECT_TRUE(log.contains(QStringLiteral("com alterações não salvas na configuração"))) << log.toStdString();
  // One folder for both: no second copy, and the run says so.
  EXPECT_TRUE(log.contains(QStringLiteral("A pasta de cópia é a mesma do backup: não há segunda cópia local.")))
      << log.toStdString();
}

// The note under the copy folder follows both fields, also for another
// spelling of the same folder and for a folder that does not exist yet.
TEST_F(OperatorFlow, CopyFolderNoteFollowsTheFields) {
  auto* note = form->findChild<QLabel*>(QStringLiteral("lblCopiaIgual"));
  ASSERT_NE(note, nullptr);
  toConfiguration();
  EXPECT_EQ(note->text(), QStringLiteral("A pasta de cópia é a mesma do backup: não há segunda cópia local."));
  const QString real = dir.file(QStringLiteral("real"));
  QDir().mkpath(real);
  QFile::link(real, dir.file(QStringLiteral("atalho")));
  struct Case {
    QString save, copy;
    bool same;
  } cases[] = {
      {QStringLiteral("/backups/"), QStringLiteral("/copias"), false},
      {QStringLiteral("/ainda/nao/existe/"), QStringLiteral("/ainda/nao/existe"), true},
      {real, dir.file(QStringLiteral("atalho")) + QStringLiteral("/"), true},
      {QStringLiteral("/a/"), QString(), false},
  };
  for (const Case& c : cases) {
    form->edtSalva->setText(c.save);
    form->edtCopia->setText(c.copy);
    EXPECT_EQ(note->isVisible(), c.same) << c.save.toStdString() << " / " << c.copy.toStdString();
  }
}

// "Fechar" with a listed time asks first; "Não" keeps the program running.
TEST_F(OperatorFlow, FecharAsksWhileTimesAreListed) {
  const QString question = QStringLiteral(
      "Encerrar o Zelt Backup? Os backups agendados não serão feitos enquanto ele estiver fechado.");
  form->AbreJanela();
  dialogs.answer = false;
  form->Fechar1->trigger();
  EXPECT_EQ(dialogs.questions, QStringList{question});
  EXPECT_TRUE(form->isVisible());

  // "Sim": the window goes and the event loop ends.
  dialogs.answer = true;
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  fallback.start(5000);
  QTimer::singleShot(0, form.get(), [&] { form->Fechar1->trigger(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(form->isVisible());

  // No listed time: nothing to lose, no question.
  dialogs.questions.clear();
  form->ListaHoras->clear();
  QTimer::singleShot(0, form.get(), [&] { form->Fechar1->trigger(); });
  fallback.start(5000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(dialogs.questions.isEmpty());
}

// The key file dialog shows hidden folders and starts at ~/.ssh; the folder
// chooser of "Pasta…" starts at the entry's folder without its pattern.
TEST_F(OperatorFlow, KeyFileAndFolderDialogsStartWhereTheOperatorLooks) {
  const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
  const bool made = !QFileInfo(ssh).isDir() && QDir().mkpath(ssh);
  form->edtChave->setText(QString());
  form->edtChave->browse();
  EXPECT_TRUE(dialogs.lastShowedHidden);
  EXPECT_EQ(dialogs.lastStart, ssh);
  if (made) QDir(ssh).removeRecursively();

  const QString data = dir.file(QStringLiteral("dados"));
  QDir().mkpath(data + QStringLiteral("/sub"));
  struct Case {
    QString entry, start;
  } cases[] = {
      {data + QStringLiteral("/*.txt"), data},
      {data + QStringLiteral("/**"), data},
      {QLatin1Char('"') + data + QStringLiteral("/sub/*.mdb\""), data + QStringLiteral("/sub")},
      {data + QStringLiteral("/nao/existe/*.txt"), data},
      {QString(), QDir::homePath()},
  };
  for (const Case& c : cases) {
    form->FilenameEdit1->setText(c.entry);
    dialogs.lastStart.clear();
    form->BitBtnPastaClick();
    EXPECT_EQ(dialogs.lastStart, c.start) << c.entry.toStdString();
  }
}

// The save question's box: "Sim", "Não", "Cancelar", "Sim" the default and
// Escape "Cancelar"; the changed identity's error box with both fingerprints.
TEST_F(OperatorFlow, TheSaveQuestionAndTheChangedIdentityRender) {
  const auto box = zelt::makeQuestionWithCancelBox(form.get(), kQuestion);
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Sim"));
  EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("Não"));
  EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
  EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
  box->adjustSize();
  const QString shots = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  if (!shots.isEmpty()) box->grab().save(shots + QStringLiteral("/save-question.png"));

  QMessageBox identity(QMessageBox::Critical, zelt::applicationTitle(),
                       zelt::changedIdentityText(QStringLiteral("sha256//2J1xkq7aJ0Yb3k0yXQm1bNf1aQYk0m3a9hUPvWJ8X4E="),
                                                 QStringLiteral("sha256//71AlVNuOQu+EjEv7JmJ8V/uemsDGZx+KSCru0WEKVGs=")),
                       QMessageBox::Ok, form.get());
  identity.adjustSize();
  EXPECT_GT(identity.grab().width(), 200);
  if (!shots.isEmpty()) identity.grab().save(shots + QStringLiteral("/identity-changed.png"));
}

// The captions of the FTP group follow the protocol.
TEST_F(OperatorFlow, PasswordAndFolderCaptionsFollowTheProtocol) {
  auto* senha = form->findChild<QLabel*>(QStringLiteral("lbl_edtpassord"));
  auto* pasta = form->findChild<QLabel*>(QStringLiteral("lbl_edtPasta"));
  ASSERT_TRUE(senha && pasta);
  form->cbProtocolo->setCurrentIndex(2);
  EXPECT_EQ(senha->text(), QStringLiteral("Senha (ou frase da chave SFTP)"));
  EXPECT_TRUE(pasta->toolTip().contains(QStringLiteral("absoluto no servidor")));
  form->cbProtocolo->setCurrentIndex(0);
  EXPECT_EQ(senha->text(), QStringLiteral("Password"));
  EXPECT_FALSE(pasta->toolTip().contains(QStringLiteral("absoluto no servidor")));
}

}  // namespace

namespace {

// A month folder that retention keeps because it holds a file not ours: the
// first run warns and says why (box, line, panel 1, also after a restart);
// the next run names it without a warning; new contents warn again.
TEST_F(OperatorFlow, AKeptForeignFolderWarnsOnceAndEveryReasonIsNamed) {
  const QString save = dir.file(QStringLiteral("salva"));
  zelt::IniFile file(ini);
  file.writeString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), save + "/");
  file.writeString(QStringLiteral("Parametros"), QStringLiteral("edtCopia"), save + "/");
  file.writeString(QStringLiteral("Parametros"), QStringLiteral("MesesManter"), QStringLiteral("1"));
  dir.write(QStringLiteral("salva/Jan2019/fotos.jpg"), "foto");
  dir.write(QStringLiteral("salva/Jan2019/Terca-0800.rar"), "velho");
  dir.write(QStringLiteral("salva/Fev2020/Terca-0800.rar"), "recente");  // with this run's, the two newest kept
  const QDateTime clock(QDate(2020, 3, 10), QTime(14, 29, 50));
  const auto open = [&] {
    form = std::make_unique<TForm1>(ini);
    form->Timer1->stop();
    TForm1Access::clock(*form) = [clock] { return clock; };
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota fiscal"));
  };
  open();
  ASSERT_EQ(form->spnMeses->value(), 1);
  const QString kept = QStringLiteral("mantidos: ") + QDir::toNativeSeparators(save + QStringLiteral("/Jan2019"));

  dialogs.messages.clear();
  form->BitBtn3Click();
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Backup concluído com avisos:\n")))
      << dialogs.messages[0].toStdString();
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("(arquivos que não são backups)")))
      << dialogs.messages[0].toStdString();
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com avisos 10/03/2020 14:29"));
  EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/Jan2019/Terca-0800.rar")));

  // After a restart panel 1 still tells it.
  open();
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com avisos 10/03/2020 14:29"));

  // Told once: the next run is OK and still names the folder.
  dialogs.messages.clear();
  form->BitBtn3Click();
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Backup Concluido!")});
  QString log = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))));
  QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].section(QLatin1Char('\t'), 2, 2), QStringLiteral("AVISO"));
  EXPECT_EQ(lines[1].section(QLatin1Char('\t'), 2, 2), QStringLiteral("OK"));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("mantidos, já informados: "))) << lines[1].toStdString();

  // New contents: told again.
  dir.write(QStringLiteral("salva/Jan2019/mais.jpg"), "outra foto");
  dialogs.messages.clear();
  form->BitBtn3Click();
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Backup concluído com avisos:\n") + kept))
      << dialogs.messages[0].toStdString();
}

// The reasons of a warning, in the mail's "Motivo" and the box: files left
// out, renamed entries, retention notes; other details are no reason.
TEST(WarningReasons, EveryReasonIsNamed) {
  zelt::RunRecord r;
  r.outcome = QStringLiteral("AVISO");
  r.skipped = QStringList{QStringLiteral("/d/a.mdb (em uso)"), QStringLiteral("/d/b.mdb (em uso)")};
  r.details = QStringList{QStringLiteral("removidos: 1 arquivo(s), 0.1 MB"), QStringLiteral("renomeados: /d/x → x_1"),
                          QStringLiteral("mantidos: /b/Jan2019 (arquivos que não são backups)"),
                          QStringLiteral("não removidos: /b/Fev2019 (Permissão negada)")};
  EXPECT_EQ(zelt::warningReasons(r),
            (QStringList{QStringLiteral("2 arquivo(s) deixado(s) de fora"), r.details[1], r.details[2], r.details[3]}));
  const QString body = zelt::runMailBody(r, QStringLiteral("caixa"), QStringLiteral("sem ftp"), {});
  EXPECT_TRUE(body.contains(QStringLiteral("Motivo: 2 arquivo(s) deixado(s) de fora; renomeados: /d/x → x_1; "
                                           "mantidos: /b/Jan2019 (arquivos que não são backups); "
                                           "não removidos: /b/Fev2019 (Permissão negada)")))
      << body.toStdString();
  r.error = QStringLiteral("falhou");
  EXPECT_TRUE(zelt::runMailBody(r, QStringLiteral("caixa"), QString(), {}).contains(QStringLiteral("Motivo: falhou")));
}

}  // namespace
