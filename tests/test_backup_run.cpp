// The backup run and the scheduler through the main window: "&Iniciar Backup",
// the timer's ticks at listed minutes, the archive read back before the .bak
// goes, the second copy, and every way a run can end.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdio>

#ifdef __linux__
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "backup/database_backup.h"
#include "database/odbc_connection.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/recording_host.h"
#include "support/small_fs.h"
#include "support/stderr_capture.h"
#include "zip_readers.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static std::function<void(const QString&)>& afterArchiveWritten(TForm1& f) {
    return f.afterArchiveWritten_;
  }
  static QString& arquivoZip(TForm1& f) { return f.ArquivoZip; }
  static QString& arqBkp(TForm1& f) { return f.ArqBkp; }
  static void pretendRestore(TForm1& f, bool on) {
    f.operation_ = on ? TForm1::Operation::Restore : TForm1::Operation::None;
  }
};

namespace {

using zelt::test::TempDir;

// Tuesday 10 March 2020.
const QDate kDay(2020, 3, 10);

struct BackupRun : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  QDateTime clock{kDay, QTime(14, 30, 5)};
  QString save = dir.file(QStringLiteral("salva"));
  QString copy = dir.file(QStringLiteral("copia"));

  void SetUp() override {
    form.Timer1->stop();
    TForm1Access::clock(form) = [this] { return clock; };
    form.edtSalva->setText(save);
    form.edtCopia->setText(copy);
    form.edtSql->setText(QString());
    form.RgBackups->setItemIndex(0);
  }

  QString listFile(const QString& name, const QByteArray& content) {
    const QString path = dir.write(QStringLiteral("dados/") + name, content);
    form.ListaArq->addItem(path);
    return path;
  }
  QString inSave(const QString& name) const { return save + QStringLiteral("/Mar2020/") + name; }
  QString inCopy(const QString& name) const { return copy + QStringLiteral("/Mar2020/") + name; }
  QString stamp() const {
    return zelt::IniFile(form.settingsPath())
        .readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), {});
  }
  QStringList namesIn(const QString& archive) {
    const zelt::test::PyZip zip = zelt::test::pythonRead(archive);
    EXPECT_TRUE(zip.opened) << zip.error.toStdString();
    return zip.names();
  }
  // The fields of the last line of Backup.log (beside the settings file).
  QStringList lastLogLine() const {
    const QList<QByteArray> lines =
        TempDir::read(dir.file(QStringLiteral("Backup.log"))).trimmed().split('\n');
    return QString::fromUtf8(lines.last()).split(QLatin1Char('\t'));
  }
  // Data that does not compress: the archive is as big as the file.
  static QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(22);
    for (char& c : bytes) c = static_cast<char>(gen.generate() & 0xFF);
    return bytes;
  }
  // A run ends with the timer on; stop it again so no real tick falls into the test.
  void expectTimerBackOn() {
    EXPECT_TRUE(form.Timer1->isActive());
    form.Timer1->stop();
  }
};

TEST_F(BackupRun, AnEmptySaveFolderIsRefusedBeforeAnythingHappens) {
  for (const QString& text : {QString(), QString(zelt::pathSeparator())}) {
    fakeDialogs.messages.clear();
    form.edtSalva->setText(text);
    form.Timer1->start();
    listFile(QStringLiteral("a.txt"), "a");
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Informe o caminho para salvar o Backup")});
    EXPECT_TRUE(fakeDialogs.errors.isEmpty());  // the silent abort
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_FALSE(QDir(copy).exists());
    EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Refused);
  }
  form.Timer1->stop();
}

// Nothing written is no backup: the operator who asked for one is told so.
TEST_F(BackupRun, NothingToArchiveMakesTheFoldersAndSaysNothingWasWritten) {
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_TRUE(QDir(save + QStringLiteral("/Mar2020")).exists());
  EXPECT_TRUE(QDir(copy + QStringLiteral("/Mar2020")).exists());
  EXPECT_TRUE(QDir(save + QStringLiteral("/Mar2020")).isEmpty());
  EXPECT_EQ(
      fakeDialogs.messages,
      QStringList{QStringLiteral("O backup terminou com erro:\nnada a gravar: a lista está vazia e não há "
                                 "banco configurado")});
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com ERRO 10/03/2020 14:30"));
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::NothingToArchive);
  expectTimerBackOn();
}

TEST_F(BackupRun, AManualRunArchivesCopiesAndSaysSoWithoutStamping) {
  listFile(QStringLiteral("notas.txt"), QByteArray("nota\n").repeated(20000));
  listFile(QStringLiteral("foto.png"), QByteArray(3000, 'f'));
  form.ProgressBar1->setValue(40);
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);

  const QString archive = inSave(QStringLiteral("Terca-1430.rar"));
  EXPECT_EQ(zelt::test::unzipTest(archive).exitCode, 0);
  EXPECT_EQ(namesIn(archive), (QStringList{QStringLiteral("notas.txt"), QStringLiteral("foto.png")}));
  EXPECT_EQ(TempDir::read(inCopy(QStringLiteral("Terca-1430.rar"))), TempDir::read(archive));
  EXPECT_EQ(QDir(copy + QStringLiteral("/Mar2020")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Terca-1430.rar")});
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Backup Concluido!")});
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Ultimo Backup Concluido 10/03/2020 14:30"));
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_TRUE(stamp().isEmpty());  // only scheduled runs stamp their minute
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
  EXPECT_TRUE(form.lastRun().copied);
  expectTimerBackOn();

  // Daily names in the other mode.
  form.RgBackups->setItemIndex(1);
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Backup-100320-1430.rar"))));
  EXPECT_TRUE(QFile::exists(inCopy(QStringLiteral("Backup-100320-1430.rar"))));
  form.Timer1->stop();
}

TEST_F(BackupRun, AFailedArchiveKeepsLastWeeksArchiveAndTheBakAndMakesNoCopy) {
  // Last week's good archive and its copy, and a .bak left by the database step.
  const QByteArray lastWeek = "last week's archive";
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), lastWeek);
  dir.write(QStringLiteral("copia/Mar2020/Terca-1430.rar"), lastWeek);
  const QString bak = dir.write(QStringLiteral("salva/Mar2020/Terca-1430.bak"), "database");
  TForm1Access::arquivoZip(form) = bak;
#ifdef Q_OS_LINUX
  // A file that fails to read stops the writer: the kernel answers a read of
  // this process's memory at address 0 with EIO.
  listFile(QStringLiteral("a/dados.txt"), "one");
  form.ListaArq->addItem(QStringLiteral("/proc/self/mem"));
#else
  GTEST_SKIP() << "needs a file that fails to read (/proc/self/mem on Linux)";
#endif
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);

  ASSERT_EQ(fakeDialogs.messages.size(), 2);  // the writer's own box, then the run's
  EXPECT_TRUE(fakeDialogs.messages.last().startsWith(QStringLiteral("O backup terminou com erro:\n")))
      << fakeDialogs.messages.last().toStdString();
  EXPECT_GT(fakeDialogs.messages.last().size(), 30);  // the reason follows
  EXPECT_EQ(TempDir::read(inSave(QStringLiteral("Terca-1430.rar"))), lastWeek);
  EXPECT_EQ(TempDir::read(inCopy(QStringLiteral("Terca-1430.rar"))), lastWeek);
  EXPECT_TRUE(QFile::exists(bak));
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com ERRO 10/03/2020 14:30"));
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Failed);
  expectTimerBackOn();
}

TEST_F(BackupRun, ADamagedArchiveIsCaughtBeforeTheBakIsDeleted) {
  const QByteArray lastWeek = "last week's archive";
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), lastWeek);
  const QString bak =
      dir.write(QStringLiteral("salva/Mar2020/Terca-1430.bak"), zelt::test::structuredRows(1 << 20));
  TForm1Access::arquivoZip(form) = bak;
  listFile(QStringLiteral("notas.txt"), QByteArray("nota\n").repeated(1000));
  // One byte of the compressed data turns bad between writing and reading back.
  TForm1Access::afterArchiveWritten(form) = [](const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(5000);
    char c = 0;
    f.getChar(&c);
    f.seek(5000);
    f.putChar(static_cast<char>(c ^ 0x10));
  };
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);

  ASSERT_EQ(fakeDialogs.messages.size(), 1);
  EXPECT_TRUE(fakeDialogs.messages[0].startsWith(QStringLiteral("O backup terminou com erro:\n")));
  EXPECT_TRUE(fakeDialogs.messages[0].contains(QStringLiteral("verificação")))
      << fakeDialogs.messages[0].toStdString();
  EXPECT_TRUE(QFile::exists(bak));
  EXPECT_FALSE(QFile::exists(inCopy(QStringLiteral("Terca-1430.rar"))));
  // The damaged archive never took the name of last week's.
  EXPECT_EQ(TempDir::read(inSave(QStringLiteral("Terca-1430.rar"))), lastWeek);
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Terca-1430-incompleto.rar"))));
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com ERRO 10/03/2020 14:30"));
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Failed);
  EXPECT_TRUE(form.lastRun().error.contains(QStringLiteral("verificação")))
      << form.lastRun().error.toStdString();
  form.Timer1->stop();
}

// A copy that was due and failed: the run is a failure with the system's
// reason, and the copy folder keeps what it had.
TEST_F(BackupRun, AFailedSecondCopyIsAnErrorWithTheSystemsReason) {
  listFile(QStringLiteral("grande.bin"), noise(1 << 20));
  const QByteArray lastWeek = "last week's archive";

  // A copy folder that cannot be made: its parent is a file.
  dir.write(QStringLiteral("arquivo"), "not a folder");
  form.edtCopia->setText(dir.file(QStringLiteral("arquivo/copia")));
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
  EXPECT_FALSE(form.lastRun().copied);
  QStringList line = lastLogLine();
  ASSERT_EQ(line.size(), 9);
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  EXPECT_EQ(line[7], QStringLiteral("cópia: ") + dir.file(QStringLiteral("arquivo/copia/Mar2020")) +
                         QStringLiteral(": ") + qt_error_string(ENOTDIR));
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Terca-1430.rar"))));  // the archive itself is whole
  form.Timer1->stop();

  // A copy folder on a file system too full for the archive.
  zelt::test::SmallFileSystem full(256 * 1024);
  if (!full.mounted()) GTEST_SKIP() << "the full-disk case: " << full.reason().toStdString();
  const QString copyOnFull = full.file(QStringLiteral("copia"));
  const QString oldCopy = full.file(QStringLiteral("copia/Mar2020/Terca-1430.rar"));
  QDir().mkpath(QFileInfo(oldCopy).absolutePath());
  {
    QFile f(oldCopy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lastWeek);
  }
  form.edtCopia->setText(copyOnFull);
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_FALSE(form.lastRun().copied);
  line = lastLogLine();
  ASSERT_EQ(line.size(), 9);
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  EXPECT_EQ(line[6], QStringLiteral("sem banco"));
  EXPECT_EQ(line[7], QStringLiteral("cópia: ") + oldCopy + QStringLiteral(": ") + qt_error_string(ENOSPC));
  EXPECT_EQ(TempDir::read(oldCopy), lastWeek);
  EXPECT_EQ(QDir(QFileInfo(oldCopy).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Terca-1430.rar")});
  form.Timer1->stop();
}

// An archive that cannot be written for lack of space: the log carries the
// system's reason, as the writer's box did.
TEST_F(BackupRun, AFullDiskIsNamedInTheRunLog) {
  zelt::test::SmallFileSystem full(256 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.reason().toStdString();
  save = full.file(QStringLiteral("salva"));
  form.edtSalva->setText(save);
  listFile(QStringLiteral("grande.bin"), noise(1 << 20));
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Failed);
  ASSERT_EQ(fakeDialogs.messages.size(), 2);
  EXPECT_TRUE(fakeDialogs.messages[0].contains(qt_error_string(ENOSPC)))
      << fakeDialogs.messages[0].toStdString();
  const QStringList line = lastLogLine();
  ASSERT_EQ(line.size(), 9);
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  EXPECT_EQ(line[7], QStringLiteral("o arquivo compactado não foi gravado: Erro ao gravar o arquivo ") +
                         inSave(QStringLiteral("Terca-1430.rar")) + QStringLiteral(": ") +
                         qt_error_string(ENOSPC));
  EXPECT_FALSE(line[7].contains(QStringLiteral("código")));
  EXPECT_FALSE(QFile::exists(inCopy(QStringLiteral("Terca-1430.rar"))));
  form.Timer1->stop();
}

// A UTF-8 settings file with one comment line saved in Latin-1 by hand: the
// folders are read right, the run goes where they say, and the stamp the tick
// writes leaves every other line's bytes as they were.
TEST_F(BackupRun, ALatin1CommentLineSpoilsNeitherTheFoldersNorTheFile) {
  const QString listed = dir.write(QStringLiteral("dados/notas.txt"), "nota");
  const QByteArray settings =
      "[Parametros]\n"
      "Salvar=" +
      dir.file(QStringLiteral("relatórios")).toUtf8() +
      "\n"
      "; c\xF3pia di\xE1ria, n\xE3o mexer\n"
      "edtCopia=" +
      dir.file(QStringLiteral("cópias")).toUtf8() +
      "\n"
      "\n"
      "[Agendamento]\n"
      "Hora0=14:30\n"
      "\n"
      "[Backup]\n"
      "Arquivo0=" +
      listed.toUtf8() + "\n";
  dir.write(QStringLiteral("Parametros.ini"), settings);
  form.CarregaParametros();
  EXPECT_EQ(form.edtSalva->text(), dir.file(QStringLiteral("relatórios")));
  form.Timer1Timer();
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("relatórios/Mar2020/Terca-1430.rar"))));
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("cópias/Mar2020/Terca-1430.rar"))));
  QByteArray expected = settings;
  expected.replace("\n\n[Agendamento]", "\nDataHoraBkp=100320201430\n\n[Agendamento]");
  // (The run's own state follows in a section of its own.)
  const QByteArray after = TempDir::read(form.settingsPath());
  EXPECT_EQ(QString::fromLatin1(after.left(expected.size())), QString::fromLatin1(expected));
  EXPECT_TRUE(after.mid(expected.size()).startsWith("\n[Estado]\n"));
  // The next load still reads the same folders.
  form.CarregaParametros();
  EXPECT_EQ(form.edtCopia->text(), dir.file(QStringLiteral("cópias")));
  form.Timer1->stop();
}

// A listed path of 3,000 characters is loaded whole and its file archived.
TEST_F(BackupRun, AListedPathLongerThan2047CharactersIsNotCut) {
  QString folder = QStringLiteral("dados");
  while (dir.file(folder).size() < 2980) folder += QLatin1Char('/') + QString(120, QLatin1Char('p'));
  const QString listed = dir.write(folder + QStringLiteral("/longe.txt"), "longe");
  ASSERT_GT(listed.size(), 2990);
  zelt::IniFile(form.settingsPath())
      .writeString(QStringLiteral("Backup"), QStringLiteral("Arquivo0"), listed);
  form.CarregaParametros();
  form.edtSalva->setText(save);
  form.edtCopia->setText(copy);
  ASSERT_EQ(form.ListaArq->count(), 1);
  EXPECT_EQ(form.ListaArq->item(0)->text(), listed);
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
  EXPECT_EQ(namesIn(inSave(QStringLiteral("Terca-1430.rar"))), QStringList{QStringLiteral("longe.txt")});
  form.Timer1->stop();
}

TEST_F(BackupRun, ACopyFolderThatIsTheSaveFolderKeepsTheArchive) {
  listFile(QStringLiteral("notas.txt"), "nota");
  QDir().mkpath(save);
  const QString spellings[] = {save, save + QStringLiteral("/"), dir.file(QStringLiteral("dados/../salva")),
                               dir.file(QStringLiteral("atalho"))};
  QFile::link(save, dir.file(QStringLiteral("atalho")));
  for (const QString& copyFolder : spellings) {
    SCOPED_TRACE(copyFolder.toStdString());
    form.edtCopia->setText(copyFolder);
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    const QString archive = inSave(QStringLiteral("Terca-1430.rar"));
    EXPECT_EQ(namesIn(archive), QStringList{QStringLiteral("notas.txt")});
    EXPECT_EQ(QDir(save + QStringLiteral("/Mar2020")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Terca-1430.rar")});
    EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
    EXPECT_FALSE(form.lastRun().copied);
  }
  form.Timer1->stop();
}

TEST_F(BackupRun, AnErrorBeforeTheArchiveReachesTheCallerAfterTheClosingSteps) {
  // An entry whose folder does not exist stops the listing before anything is written.
  const QByteArray lastWeek = "last week's archive";
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), lastWeek);
  form.ListaArq->addItem(dir.file(QStringLiteral("nao/existe/dados.txt")));
  form.ProgressBar1->setValue(30);
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  ASSERT_EQ(fakeDialogs.errors.size(), 1);
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());
  EXPECT_EQ(TempDir::read(inSave(QStringLiteral("Terca-1430.rar"))), lastWeek);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_FALSE(form.ZipMaster1->active());
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Interrupted);
  expectTimerBackOn();
}

TEST_F(BackupRun, NoSecondRunOrRestoreStartsWhileARunProcessesEvents) {
  listFile(QStringLiteral("notas.txt"), "nota");
  int inside = 0;
  TForm1Access::afterArchiveWritten(form) = [&](const QString&) {
    ++inside;
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    QTest::mouseClick(form.BitBtn9, Qt::LeftButton);
    form.ListaHoras->addItem(QStringLiteral("14:30"));
    form.Timer1Timer();
  };
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Backup Concluido!")});
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
  EXPECT_TRUE(form.Memo2->toPlainText().isEmpty());
  EXPECT_TRUE(stamp().isEmpty());
  form.Timer1->stop();
}

TEST_F(BackupRun, TheTickRunsAListedMinuteOnceAndStampsIt) {
  listFile(QStringLiteral("notas.txt"), "nota");
  form.ListaHoras->addItems({QStringLiteral("08:00"), QStringLiteral("14:30")});
  form.Timer1Timer();
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Terca-1430.rar"))));
  EXPECT_TRUE(fakeDialogs.messages.isEmpty());  // no "Backup Concluido!" for the scheduler
  EXPECT_EQ(form.StatusBar1->panelText(1), QStringLiteral("Ultimo Backup Concluido 10/03/2020 14:30"));
  form.Timer1->stop();

  // The other ticks of the minute do nothing; deleting the stamp brings one more run.
  QFile::remove(inSave(QStringLiteral("Terca-1430.rar")));
  clock = clock.addSecs(2);
  form.Timer1Timer();
  EXPECT_FALSE(QFile::exists(inSave(QStringLiteral("Terca-1430.rar"))));
  zelt::IniFile(form.settingsPath())
      .writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString());
  form.Timer1Timer();
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Terca-1430.rar"))));
  form.Timer1->stop();
}

// A 23:59 run that ends after midnight has served the 23:59 of its own day:
// the next night's 23:59 still runs.
TEST_F(BackupRun, ARunEndingAfterMidnightStampsItsOwnDayAndTheNextNightRuns) {
  listFile(QStringLiteral("notas.txt"), "nota");
  form.ListaHoras->addItem(QStringLiteral("23:59"));
  clock = QDateTime(kDay, QTime(23, 59, 50));
  int runs = 0;
  // The run ends after midnight.
  TForm1Access::afterArchiveWritten(form) = [&](const QString&) {
    ++runs;
    clock = QDateTime(kDay.addDays(1), QTime(0, 0, 6));
  };
  form.Timer1Timer();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(stamp(), QStringLiteral("100320202359"));
  // Not repeated after midnight, nor by a late tick of its own minute.
  clock = QDateTime(kDay.addDays(1), QTime(0, 0, 8));
  form.Timer1Timer();
  EXPECT_EQ(runs, 1);

  // The next night's 23:59 runs and names its own day.
  TForm1Access::afterArchiveWritten(form) = [&](const QString&) { ++runs; };
  clock = QDateTime(kDay.addDays(1), QTime(23, 59, 4));
  form.Timer1Timer();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(stamp(), QStringLiteral("110320202359"));
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Quarta-2359.rar"))));
  form.Timer1->stop();
}

TEST_F(BackupRun, AFailedTickRunIsTriedAgainAndAStampThatCannotBeWrittenIsShown) {
  form.ListaHoras->addItem(QStringLiteral("14:30"));
  form.edtSalva->setText(QString());
  for (int tick = 0; tick < 2; ++tick) zelt::guarded(&form, [&] { form.Timer1Timer(); });
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
  EXPECT_EQ(fakeDialogs.messages.count(QStringLiteral("Informe o caminho para salvar o Backup")), 2);
  EXPECT_TRUE(stamp().isEmpty());

  // A settings path that cannot be written: the run happens, the stamp's write error is shown.
  TempDir other;
  QDir().mkpath(other.file(QStringLiteral("Parametros.ini")));
  TForm1 blocked(other.file(QStringLiteral("Parametros.ini")));
  blocked.Timer1->stop();
  TForm1Access::clock(blocked) = [this] { return clock; };
  blocked.edtSalva->setText(save);
  blocked.ListaHoras->addItem(QStringLiteral("14:30"));
  blocked.ListaArq->addItem(dir.write(QStringLiteral("n.txt"), "n"));
  fakeDialogs.errors.clear();
  // As the timer runs it: inside the guard.
  zelt::guarded(&blocked, [&] { blocked.Timer1Timer(); });
  ASSERT_EQ(fakeDialogs.errors.size(), 1);
  EXPECT_TRUE(fakeDialogs.errors[0].startsWith(QStringLiteral("Unable to write to ")))
      << fakeDialogs.errors[0].toStdString();
  EXPECT_TRUE(QFile::exists(inSave(QStringLiteral("Terca-1430.rar"))));
  blocked.Timer1->stop();
}

TEST_F(BackupRun, ATickBesideARestoreOnlyBlinks) {
  listFile(QStringLiteral("notas.txt"), "nota");
  form.ListaHoras->addItem(QStringLiteral("14:30"));
  TForm1Access::pretendRestore(form, true);
  form.PiscaIndicador();  // past the first blink, which shows lime over lime
  const QColor before = form.Shape1->brushColor();
  form.Timer1Timer();
  EXPECT_NE(form.Shape1->brushColor(), before);  // the lamp blinked
  EXPECT_FALSE(QDir(save).exists());
  EXPECT_TRUE(stamp().isEmpty());
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  EXPECT_FALSE(QDir(save).exists());
  TForm1Access::pretendRestore(form, false);
  form.Timer1Timer();
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));
  form.Timer1->stop();
}

struct BackupRunWithDatabase : BackupRun {
  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}})};
};

TEST_F(BackupRunWithDatabase, TheBakGoesIntoTheArchiveAndLeavesTheFolder) {
  form.edtSql->setText(
      sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
  listFile(QStringLiteral("notas.txt"), "nota");
  // Last week's archive, and an incomplete one a failed run left.
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), "last week's archive");
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430-incompleto.rar"), "a failed run's archive");
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  const QString archive = inSave(QStringLiteral("Terca-1430.rar"));
  EXPECT_EQ(namesIn(archive), (QStringList{QStringLiteral("Terca-1430.bak"), QStringLiteral("notas.txt")}));
  // A whole archive holding the .bak takes the plain name and leaves no other behind.
  EXPECT_EQ(QDir(save + QStringLiteral("/Mar2020")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Terca-1430.rar")});
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Backup Concluido!")});
  EXPECT_FALSE(QFile::exists(inSave(QStringLiteral("Terca-1430.bak"))));
  const QString bak = QStringLiteral("'") + inSave(QStringLiteral("Terca-1430.bak")) + "'";
  EXPECT_EQ(sim.statements(), (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = ") + bak,
                                           QStringLiteral("RESTORE VERIFYONLY FROM DISK = ") + bak}));
  EXPECT_EQ(form.lastRun().databaseFile, inSave(QStringLiteral("Terca-1430.bak")));
  // The window holds the run's planned .bak, the path the database step was given.
  EXPECT_EQ(TForm1Access::arqBkp(form), inSave(QStringLiteral("Terca-1430.bak")));
  EXPECT_EQ(TempDir::read(inCopy(QStringLiteral("Terca-1430.rar"))), TempDir::read(archive));
  form.Timer1->stop();
}

#ifdef __linux__
// The server writes the .bak as another user, readable by that user only: the
// archive cannot take it, so the .bak must stay and the run is a failure that
// says why. As root the program plays the other user through its file-system
// identity (setfsuid, this thread and the threads it starts).
TEST_F(BackupRun, ABakTheArchiveCouldNotTakeStaysAndTheRunFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to let the server and the program be two users";
  const mode_t savedMask = umask(077);  // the server's files: for their owner only
  zelt::test::SimServer sim(zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}}));
  umask(savedMask);
  // The program's side: its folder and everything in it belong to the other user.
  const QString udl = dir.write(
      QStringLiteral("conexao.udl"),
      TempDir::read(sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"))));
  form.edtSql->setText(udl);
  listFile(QStringLiteral("notas.txt"), "nota");
  const QByteArray lastWeek = "last week's archive";
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), lastWeek);
  const QString probe = dir.write(QStringLiteral("sonda"), "root only");
  QFile::setPermissions(probe, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  for (QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next();
    if (path == probe) continue;
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);

  const uid_t savedFsuid = static_cast<uid_t>(setfsuid(65534));
  {
    const auto back = qScopeGuard([&] { setfsuid(savedFsuid); });
    QFile probing(probe);
    if (probing.open(QIODevice::ReadOnly))
      GTEST_SKIP() << "setfsuid did not drop the file access rights here";
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  }

  const QString bak = inSave(QStringLiteral("Terca-1430.bak"));
  EXPECT_TRUE(QFile::exists(bak));  // the only copy of the database backup stays
  EXPECT_EQ(form.lastRun().databaseFile, bak);
  // What was written keeps the incomplete name; last week's archive stays.
  EXPECT_EQ(namesIn(inSave(QStringLiteral("Terca-1430-incompleto.rar"))),
            QStringList{QStringLiteral("notas.txt")});
  EXPECT_EQ(TempDir::read(inSave(QStringLiteral("Terca-1430.rar"))), lastWeek);
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Failed);
  EXPECT_FALSE(QFile::exists(inCopy(QStringLiteral("Terca-1430.rar"))));
  ASSERT_EQ(fakeDialogs.messages.size(), 1);
  EXPECT_TRUE(fakeDialogs.messages[0].startsWith(QStringLiteral("O backup terminou com erro:\n")))
      << fakeDialogs.messages[0].toStdString();
  EXPECT_TRUE(fakeDialogs.messages[0].contains(QStringLiteral("não entrou no compactado")))
      << fakeDialogs.messages[0].toStdString();
  const QStringList line = lastLogLine();
  ASSERT_EQ(line.size(), 9);
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  EXPECT_EQ(line[6], QStringLiteral("banco: o arquivo ") + bak +
                         QStringLiteral(" não entrou no compactado: ") + qt_error_string(EACCES));
  EXPECT_TRUE(line[7].startsWith(QStringLiteral("o arquivo compactado não contém o banco")))
      << line[7].toStdString();
  form.Timer1->stop();
}
#endif

#ifdef __linux__
// The server's older .bak of the same name cannot be deleted by the program
// (it belongs to the server's account, in a folder where only owners delete:
// the sticky bit). A server appends the new backup set after the old one and a
// restore reads the first set, so the archive would bring back last week's
// data: the statement gets INIT, the archive holds the new set alone, and the
// run log notes it.
TEST_F(BackupRunWithDatabase, AnOldBakThatCannotBeDeletedIsOverwrittenNotAppendedTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to let the server and the program be two users";
  const QString udl = dir.write(
      QStringLiteral("conexao.udl"),
      TempDir::read(sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"))));
  form.edtSql->setText(udl);
  form.chkVerificarBackup->setChecked(false);
  const QString bak = inSave(QStringLiteral("Terca-1430.bak"));
  ASSERT_TRUE(QDir().mkpath(save + QStringLiteral("/Mar2020")));
  ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/Mar2020")));
  // Last week's backup, written by the server (root) and left behind.
  zelt::test::RecordingHost host;
  {
    zelt::OdbcConnection server;
    server.setConnectionString(QStringLiteral("FILE NAME=") + udl);
    server.connect();
    ASSERT_TRUE(sim.work(QStringLiteral("LOJA"), QStringLiteral("semana-passada")));
    server.execute(host, zelt::backupStatement(QStringLiteral("LOJA"), bak));
  }
  ASSERT_TRUE(sim.work(QStringLiteral("LOJA"), QStringLiteral("hoje")));
  const QString probe = dir.write(QStringLiteral("sonda"), "root only");
  QFile::setPermissions(probe, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  for (QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next();
    if (path != probe && path != bak) {
      ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
  const QByteArray month = QFile::encodeName(save + QStringLiteral("/Mar2020"));
  ASSERT_EQ(::chown(month.constData(), 0, 0), 0);
  ASSERT_EQ(::chmod(month.constData(), 01777), 0);

  const uid_t savedFsuid = static_cast<uid_t>(setfsuid(65534));
  {
    const auto back = qScopeGuard([&] { setfsuid(savedFsuid); });
    QFile probing(probe);
    if (probing.open(QIODevice::ReadOnly)) {
      GTEST_SKIP() << "setfsuid did not drop the file access rights here";
    }
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  }

  EXPECT_EQ(sim.statements().last(),
            QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak + QStringLiteral("' WITH INIT"));
  ASSERT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
  // The archived .bak, restored: one set, today's data.
  const QString restored = dir.file(QStringLiteral("restaurado.bak"));
  QProcess py;
  py.start(QStringLiteral(ZELT_PYTHON),
           {QStringLiteral("-c"),
            QStringLiteral("import sys, zipfile; open(sys.argv[3], "
                           "'wb').write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"),
            inSave(QStringLiteral("Terca-1430.rar")), QStringLiteral("Terca-1430.bak"), restored});
  ASSERT_TRUE(py.waitForFinished(30000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  zelt::OdbcConnection server;
  server.setConnectionString(QStringLiteral("FILE NAME=") + udl);
  server.connect();
  const zelt::QueryResult sets =
      server.query(host, QStringLiteral("RESTORE HEADERONLY FROM DISK = ") + zelt::sqlLiteral(restored));
  EXPECT_EQ(sets.rows.size(), 1);
  // A restore needs the database to itself: this session leaves it first.
  form.conexao->disconnect();
  server.execute(host, QStringLiteral("USE [master]"));
  server.execute(host, QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = ") + zelt::sqlLiteral(restored) +
                           QStringLiteral(" WITH REPLACE"));
  EXPECT_EQ(sim.database(QStringLiteral("LOJA"))[QStringLiteral("data")].toString(), QStringLiteral("hoje"));
  const QStringList line = lastLogLine();
  ASSERT_EQ(line.size(), 9);
  EXPECT_EQ(line[2], QStringLiteral("OK"));
  EXPECT_EQ(line[7], QStringLiteral("o arquivo anterior não pôde ser apagado"));
  form.Timer1->stop();
}
#endif

#ifndef _WIN32
// A Backup.log that is a symbolic link is not followed: its target stays as it
// was and stderr says why the line was not written.
TEST_F(BackupRun, ARunLogThatIsALinkIsNotFollowedAndStderrSaysSo) {
  TempDir elsewhere;
  const QString target = elsewhere.write(QStringLiteral("alheio.txt"), "alheio\n");
  ASSERT_TRUE(QFile::link(target, dir.file(QStringLiteral("Backup.log"))));
  listFile(QStringLiteral("notas.txt"), "nota");
  zelt::test::StderrCapture capture(elsewhere.file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(capture.capturing());
  QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
  const QString err = capture.finish();
  EXPECT_EQ(form.lastRun().result, zelt::BackupRunReport::Result::Done);
  EXPECT_EQ(TempDir::read(target), QByteArray("alheio\n"));
  EXPECT_TRUE(err.contains(QStringLiteral("Zelt Backup: o registro Backup.log não pôde ser gravado: ") +
                           dir.file(QStringLiteral("Backup.log")) +
                           QStringLiteral(" é um link simbólico e não é seguido")))
      << err.toStdString();
  form.Timer1->stop();
}

// Without a display a box is a stamped line on stderr and the run goes on.
TEST(HeadlessBoxes, GoToStderrAndReturnAtOnce) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  TempDir dir;
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(capture.capturing());
  {
    TForm1 form(dir.file(QStringLiteral("Parametros.ini")));
    form.Timer1->stop();
    form.edtSalva->setText(dir.file(QStringLiteral("salva")));
    form.ListaArq->addItem(dir.write(QStringLiteral("n.txt"), "n"));
    form.BitBtn3Click();
    zelt::dialogs().error(&form, QStringLiteral("linha um\rlinha dois"));
  }
  const QStringList lines = capture.finish().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const QStringList boxes = lines.filter(QStringLiteral("Zelt Backup: "));
  ASSERT_EQ(boxes.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
  const QRegularExpression stamped(
      QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Zelt Backup: "));
  EXPECT_TRUE(stamped.match(boxes[0]).hasMatch()) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("Backup Concluido!")));
  EXPECT_TRUE(boxes[1].endsWith(QStringLiteral("linha um linha dois")));
}
#endif

}  // namespace
