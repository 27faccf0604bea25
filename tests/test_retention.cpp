// Old month folders leave the save and copy folders after a good run: only
// folders named like ours, only the files a run makes, never the month of the
// run's own archive, and every deletion written down before it happens.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "backup/retention.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static std::function<void(const QString&)>& afterArchiveWritten(TForm1& f) {
    return f.afterArchiveWritten_;
  }
};

namespace {

using zelt::test::TempDir;

constexpr int kQuarterMiB = 256 * 1024;

QStringList sorted(QStringList names) {
  names.sort();
  return names;
}

// A month folder as earlier runs left it: its name, and the files of each naming mode.
struct Month {
  QString name;
  QStringList weekdayFiles;
  QStringList dailyFiles;
};

const Month kDez2019{QStringLiteral("Dez2019"),
                     {QStringLiteral("Segunda-0800.rar"), QStringLiteral("Segunda-0800.bak")},
                     {QStringLiteral("Backup-021219-0800.rar"), QStringLiteral("~zelt-0a1b2c3d.tmp")}};
const Month kJan2020{QStringLiteral("Jan2020"),
                     {QStringLiteral("Quinta-0800.rar"), QStringLiteral("Quinta-0800.bak")},
                     {QStringLiteral("Backup-020120-0800.rar"), QStringLiteral("~zelt-0a1b2c3d.tmp")}};
const Month kFev2020{QStringLiteral("Fev2020"),
                     {QStringLiteral("Domingo-2359.rar"), QStringLiteral("Domingo-2359.bak")},
                     {QStringLiteral("Backup-290220-2359.rar"), QStringLiteral("~zelt-ffffffff.tmp")}};
const Month kMar2020{QStringLiteral("Mar2020"),
                     {QStringLiteral("Segunda-0800.rar"), QStringLiteral("Segunda-0800.bak")},
                     {QStringLiteral("Backup-020320-0800.rar"), QStringLiteral("Backup-020320-0800.bak")}};

struct Retention : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  // Tuesday 10 March 2020.
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 30, 5)};
  QString save = dir.file(QStringLiteral("salva"));
  QString copy = dir.file(QStringLiteral("copia"));

  void SetUp() override {
    form.Timer1->stop();
    TForm1Access::clock(form) = [this] { return clock; };
    form.edtSql->setText(QString());
    form.RgBackups->setItemIndex(0);
    form.ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
    useFolders(save, copy);
  }
  void useFolders(const QString& saveFolder, const QString& copyFolder) {
    save = saveFolder;
    copy = copyFolder;
    form.edtSalva->setText(save);
    form.edtCopia->setText(copy);
  }

  static QString write(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(QByteArray(size, 'b'));
    return path;
  }
  static void seed(const QString& root, const Month& m, int mode) {
    for (const QString& name : mode == 0 ? m.weekdayFiles : m.dailyFiles)
      write(root + QLatin1Char('/') + m.name + QLatin1Char('/') + name, kQuarterMiB);
  }
  static QStringList folders(const QString& root) {
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  static QStringList files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  void run(int months) {
    form.spnMeses->setValue(months);
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    form.Timer1->stop();
  }
  // The fields of the latest line of Backup.log.
  QStringList logFields() const {
    const QList<QByteArray> lines = TempDir::read(dir.file(QStringLiteral("Backup.log"))).split('\n');
    return lines.size() < 2 ? QStringList()
                            : QString::fromUtf8(lines[lines.size() - 2]).split(QLatin1Char('\t'));
  }
  QString outcome() const { return logFields().value(2); }
  QString detail() const { return logFields().value(7); }
  QStringList journal() const {
    QStringList lines = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Retencao.log"))))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& l : lines) l = l.section(QLatin1Char('\t'), 1);  // without the time
    return lines;
  }
};

TEST_F(Retention, OldMonthFoldersGoInBothNamingModes) {
  const QStringList all{QStringLiteral("Dez2019"), QStringLiteral("Fev2020"), QStringLiteral("Jan2020"),
                        QStringLiteral("Mar2020")};
  struct Case {
    int months;
    QStringList left;
    QString removed;  // the run's note; empty: none
  } cases[] = {
      {0, all, QString()},
      {1,
       {QStringLiteral("Fev2020"), QStringLiteral("Mar2020")},
       QStringLiteral("removidos: 8 arquivo(s), 2,0 MB")},
      {2,
       {QStringLiteral("Fev2020"), QStringLiteral("Jan2020"), QStringLiteral("Mar2020")},
       QStringLiteral("removidos: 4 arquivo(s), 1,0 MB")},
  };
  for (int mode : {0, 1}) {
    for (const Case& c : cases) {
      const QString tag = QStringLiteral("%1-%2").arg(mode).arg(c.months);
      SCOPED_TRACE(tag.toStdString());
      useFolders(dir.file(QStringLiteral("salva-") + tag), dir.file(QStringLiteral("copia-") + tag));
      QFile::remove(dir.file(QStringLiteral("Retencao.log")));
      form.RgBackups->setItemIndex(mode);
      for (const QString& root : {save, copy})
        for (const Month& m : {kDez2019, kJan2020, kFev2020, kMar2020}) seed(root, m, mode);

      run(c.months);

      EXPECT_EQ(outcome(), QStringLiteral("OK"));
      EXPECT_EQ(detail(), c.removed);
      const QString archive =
          mode == 0 ? QStringLiteral("Terca-1430.rar") : QStringLiteral("Backup-100320-1430.rar");
      for (const QString& root : {save, copy}) {
        EXPECT_EQ(folders(root), c.left);
        // The current month keeps last week's archives beside the new one.
        const QStringList& seeded = mode == 0 ? kMar2020.weekdayFiles : kMar2020.dailyFiles;
        EXPECT_EQ(files(root + QStringLiteral("/Mar2020")), sorted(seeded + QStringList{archive}));
      }
      // Every deletion was written down, each file and then its folder.
      QStringList expected;
      for (const QString& root : {save, copy})
        for (const Month& m : {kDez2019, kJan2020}) {
          if (c.left.contains(m.name)) continue;
          const QString where = root + QLatin1Char('/') + m.name;
          for (const QString& name : sorted(mode == 0 ? m.weekdayFiles : m.dailyFiles))
            expected << QStringLiteral("remover\tarquivo\t%1\t%2\t%3").arg(where, name).arg(kQuarterMiB);
          expected << QStringLiteral("remover\tpasta\t") + where;
        }
      EXPECT_EQ(journal(), expected);
    }
  }
}

TEST_F(Retention, FilesAndFoldersThatAreNotOursStay) {
  // The month before the run's holds a good archive, so Jan2020 is not one of
  // the two newest kept whatever the clock says.
  seed(save, kFev2020, 0);
  seed(copy, kFev2020, 0);
  seed(save, kJan2020, 0);
  const QString notes = write(save + QStringLiteral("/Jan2020/notas.txt"), 10);
  seed(copy, kJan2020, 0);
  write(copy + QStringLiteral("/Jan2020/.oculto"), 10);
  // A folder inside a month folder, and names that only look like ours.
  seed(save, kDez2019, 0);
  QDir().mkpath(save + QStringLiteral("/Dez2019/fotos"));
  const QStringList lookAlikes{
      QStringLiteral("Segunda-0800.rar.old"),   QStringLiteral("Terca-2460.rar"),
      QStringLiteral("Backup-310220-0800.rar"), QStringLiteral("segunda-0800.rar"),
      QStringLiteral("~zelt-0A1B2C3D.tmp"),     QStringLiteral("Backup-100320-1430.zip")};
  for (const QString& name : lookAlikes) write(copy + QStringLiteral("/Dez2019/") + name, 10);
  // Folders that are not ours: another name, another case, a link to elsewhere, a file.
  const QString fotos = write(save + QStringLiteral("/Fotos2019/Segunda-0800.rar"), 10);
  const QString lower = write(save + QStringLiteral("/jan2019/Segunda-0800.rar"), 10);
  const QString elsewhere = write(dir.file(QStringLiteral("outro/Segunda-0800.rar")), 10);
  ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outro")), save + QStringLiteral("/Fev2019")));
  const QString plainFile = write(save + QStringLiteral("/Abr2019"), 10);

  run(1);

  EXPECT_EQ(files(save + QStringLiteral("/Jan2020")), QStringList{QStringLiteral("notas.txt")});
  EXPECT_TRUE(QFile::exists(notes));
  EXPECT_EQ(files(copy + QStringLiteral("/Jan2020")), QStringList{QStringLiteral(".oculto")});
  EXPECT_TRUE(files(save + QStringLiteral("/Dez2019")).isEmpty());
  EXPECT_TRUE(QDir(save + QStringLiteral("/Dez2019/fotos")).exists());
  EXPECT_EQ(files(copy + QStringLiteral("/Dez2019")), sorted(lookAlikes));
  for (const QString& path : {fotos, lower, elsewhere, plainFile})
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();

  EXPECT_EQ(outcome(), QStringLiteral("AVISO"));
  EXPECT_EQ(detail(), QStringLiteral("removidos: 6 arquivo(s), 1,5 MB; mantidos: %1/Dez2019, %1/Jan2020, "
                                     "%2/Dez2019, %2/Jan2020 (arquivos que não são backups)")
                          .arg(save, copy));
  EXPECT_EQ(detail().count(QStringLiteral("mantidos")), 1);
}

TEST_F(Retention, AFailedRunRemovesNothing) {
  for (const QString& root : {save, copy})
    for (const Month& m : {kDez2019, kJan2020, kFev2020}) seed(root, m, 0);
#ifdef Q_OS_LINUX
  // A file that fails to read stops the writer, so the run fails: the kernel
  // answers a read of this process's memory at address 0 with EIO.
  form.ListaArq->addItem(dir.write(QStringLiteral("a/dados.txt"), "one"));
  form.ListaArq->addItem(QStringLiteral("/proc/self/mem"));
#else
  GTEST_SKIP() << "needs a file that fails to read (/proc/self/mem on Linux)";
#endif
  run(1);
  EXPECT_EQ(outcome(), QStringLiteral("ERRO"));
  for (const QString& root : {save, copy})
    for (const Month& m : {kDez2019, kJan2020, kFev2020})
      EXPECT_EQ(files(root + QLatin1Char('/') + m.name).size(), 2) << root.toStdString();
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Retencao.log"))));
}

TEST_F(Retention, ACopyFolderThatIsTheSaveFolderIsPrunedOnce) {
  QDir().mkpath(save);
  ASSERT_TRUE(QFile::link(save, dir.file(QStringLiteral("atalho"))));
  for (const QString& copyFolder : {save + QStringLiteral("/"), dir.file(QStringLiteral("atalho"))}) {
    SCOPED_TRACE(copyFolder.toStdString());
    useFolders(save, copyFolder);
    for (const Month& m : {kDez2019, kJan2020, kFev2020}) seed(save, m, 0);
    run(1);
    EXPECT_EQ(outcome(), QStringLiteral("OK"));
    // The run also says that there is no second local copy.
    EXPECT_EQ(detail(), QStringLiteral("A pasta de cópia é a mesma do backup: não há segunda cópia local.; "
                                       "removidos: 4 arquivo(s), 1,0 MB"));
    EXPECT_EQ(folders(save), (QStringList{QStringLiteral("Fev2020"), QStringLiteral("Mar2020")}));
    EXPECT_EQ(files(save + QStringLiteral("/Mar2020")), QStringList{QStringLiteral("Terca-1430.rar")});
  }
}

// A clock set forward never empties the folders: the newest months that hold
// a good archive stay (MesesManter + 1, the run's own among them); once the
// clock is right again, a month folder in its future suspends retention.
TEST_F(Retention, AWrongClockNeverEmptiesTheFolders) {
  const Month real[] = {kDez2019, kJan2020, kFev2020, kMar2020};
  for (const QString& root : {save, copy})
    for (const Month& m : real) seed(root, m, 0);
  // An incomplete archive is ours but no good archive: Dez2019 holds only that.
  for (const QString& root : {save, copy}) {
    QFile::remove(root + QStringLiteral("/Dez2019/Segunda-0800.rar"));
    write(root + QStringLiteral("/Dez2019/Segunda-0800-incompleto.rar"), kQuarterMiB);
  }

  // Set forward to 2035 with two months to keep: the run's own month and the
  // two newest real months holding a good archive stay; Jan2020 goes, and
  // Dez2019 with its incomplete archive.
  clock = QDateTime(QDate(2035, 6, 12), QTime(14, 30));
  run(2);
  EXPECT_EQ(outcome(), QStringLiteral("OK"));
  for (const QString& root : {save, copy}) {
    EXPECT_EQ(folders(root),
              (QStringList{QStringLiteral("Fev2020"), QStringLiteral("Jun2035"), QStringLiteral("Mar2020")}));
    EXPECT_EQ(files(root + QStringLiteral("/Mar2020")), sorted(kMar2020.weekdayFiles));
  }
  EXPECT_EQ(detail(), QStringLiteral("removidos: 8 arquivo(s), 2,0 MB"));

  // The clock is right again: Jun2035 lies in its future. Nothing goes, and the
  // run's line says why.
  clock = QDateTime(QDate(2020, 9, 8), QTime(14, 30));
  run(1);
  EXPECT_EQ(outcome(), QStringLiteral("AVISO"));
  EXPECT_EQ(detail(), QStringLiteral("retenção suspensa: a pasta %1/Jun2035 é de um mês posterior ao do "
                                     "relógio (Set2020); confira o relógio")
                          .arg(save));
  for (const QString& root : {save, copy})
    EXPECT_EQ(folders(root), (QStringList{QStringLiteral("Fev2020"), QStringLiteral("Jun2035"),
                                          QStringLiteral("Mar2020"), QStringLiteral("Set2020")}));

  // Set back a year: the folders of the real months lie in the clock's future.
  QDir(save + QStringLiteral("/Jun2035")).removeRecursively();
  QDir(copy + QStringLiteral("/Jun2035")).removeRecursively();
  clock = QDateTime(QDate(2019, 3, 10), QTime(14, 30));
  run(1);
  EXPECT_EQ(outcome(), QStringLiteral("AVISO"));
  EXPECT_TRUE(detail().startsWith(QStringLiteral("retenção suspensa: a pasta %1/Fev2020 ").arg(save)))
      << detail().toStdString();
  EXPECT_EQ(folders(save).size(), 4);  // Mar2019 beside the three

  // Moved on while the archive was written: the run's month and the newest
  // other month with a good archive stay, the rest is old.
  clock = QDateTime(QDate(2020, 10, 6), QTime(14, 30));
  TForm1Access::afterArchiveWritten(form) = [this](const QString&) {
    clock = QDateTime(QDate(2021, 10, 6), QTime(14, 31));
  };
  run(1);
  EXPECT_EQ(outcome(), QStringLiteral("OK"));
  for (const QString& root : {save, copy})
    EXPECT_EQ(folders(root), (QStringList{QStringLiteral("Out2020"), QStringLiteral("Set2020")}));
}

TEST_F(Retention, NothingGoesWhenTheJournalCannotBeWritten) {
  for (const Month& m : {kDez2019, kJan2020}) seed(save, m, 0);
  QDir().mkpath(dir.file(QStringLiteral("Retencao.log")));  // a folder where the journal goes
  run(1);
  EXPECT_EQ(files(save + QStringLiteral("/Dez2019")).size(), 2);
  EXPECT_EQ(files(save + QStringLiteral("/Jan2020")).size(), 2);
  EXPECT_EQ(outcome(), QStringLiteral("AVISO"));
  EXPECT_TRUE(detail().startsWith(QStringLiteral("não removidos: registro de remoções (")))
      << detail().toStdString();
}

// A store that answers from memory and can refuse one file; it records the
// order of journal lines and deletions.
class MemoryStore : public zelt::BackupStore {
 public:
  QMap<QString, QList<zelt::StoreEntry>> folders;  // "" is the root
  QString refuse;
  QStringList* events = nullptr;

  QString location(const QString& folder) const override { return QStringLiteral("mem:/") + folder; }
  bool list(const QString& folder, QList<zelt::StoreEntry>& entries, QString& error) override {
    if (!folders.contains(folder)) {
      error = QStringLiteral("não existe");
      return false;
    }
    entries = folders.value(folder);
    return true;
  }
  bool removeFile(const QString& folder, const QString& name, QString& error) override {
    if (name == refuse) {
      error = QStringLiteral("recusado");
      return false;
    }
    *events << QStringLiteral("apagou ") + folder + QLatin1Char('/') + name;
    return true;
  }
  bool removeFolder(const QString& folder, QString& error) override {
    (void)error;
    *events << QStringLiteral("apagou ") + folder;
    return true;
  }
};

class MemoryJournal : public zelt::RetentionJournal {
 public:
  QStringList* events = nullptr;
  bool record(const QString& line, QString&) override {
    *events << QStringLiteral("anotou ") + line;
    return true;
  }
};

TEST(RetentionDecisions, EachDeletionIsWrittenDownFirstAndAFailedOneKeepsItsFolder) {
  using Kind = zelt::StoreEntry::Kind;
  QStringList events;
  MemoryStore store;
  store.events = &events;
  store.folders[QString()] = {{QStringLiteral("Jan2020"), Kind::Folder, 0},
                              {QStringLiteral("Fev2020"), Kind::Folder, 0},
                              {QStringLiteral("Mar2020"), Kind::Folder, 0},
                              {QStringLiteral("Abr2020"), Kind::Folder, 0}};
  store.folders[QStringLiteral("Jan2020")] = {{QStringLiteral("Quinta-0800-incompleto.rar"), Kind::File, 9},
                                              {QStringLiteral("Quinta-0800.rar"), Kind::File, 100},
                                              {QStringLiteral("Quinta-0800.bak"), Kind::File, 50}};
  store.folders[QStringLiteral("Fev2020")] = {{QStringLiteral("Sexta-0800.rar"), Kind::File, 7}};
  // The newest month with a good archive (and Fev2020) keep Jan2020 from being one of the two kept.
  store.folders[QStringLiteral("Abr2020")] = {{QStringLiteral("Sexta-0800.rar"), Kind::File, 7}};
  store.refuse = QStringLiteral("Quinta-0800.bak");
  MemoryJournal journal;
  journal.events = &events;

  // Fev2020 is the run's own month here: it stays whatever the clock says.
  const zelt::RetentionOutcome out =
      zelt::pruneBackups({&store}, 1, QDate(2020, 5, 1), {QStringLiteral("Fev2020")}, journal);

  EXPECT_EQ(events,
            (QStringList{QStringLiteral("anotou arquivo\tmem:/Jan2020\tQuinta-0800-incompleto.rar\t9"),
                         QStringLiteral("apagou Jan2020/Quinta-0800-incompleto.rar"),
                         QStringLiteral("anotou arquivo\tmem:/Jan2020\tQuinta-0800.rar\t100"),
                         QStringLiteral("apagou Jan2020/Quinta-0800.rar"),
                         QStringLiteral("anotou arquivo\tmem:/Jan2020\tQuinta-0800.bak\t50")}));
  EXPECT_EQ(out.filesRemoved, 2);
  EXPECT_EQ(out.bytesRemoved, 109);
  EXPECT_TRUE(out.foldersRemoved.isEmpty());
  // Mar2020 is due as well but cannot be read.
  EXPECT_EQ(out.failures, (QStringList{QStringLiteral("mem:/Jan2020/Quinta-0800.bak (recusado)"),
                                       QStringLiteral("mem:/Mar2020 (não existe)")}));

  zelt::RunRecord record;
  record.outcome = QStringLiteral("OK");
  zelt::noteRetention(record, out);
  EXPECT_EQ(record.outcome, QStringLiteral("AVISO"));
  EXPECT_EQ(record.details,
            (QStringList{QStringLiteral("removidos: 2 arquivo(s), 0,0 MB"),
                         QStringLiteral("não removidos: mem:/Jan2020/Quinta-0800.bak (recusado), "
                                        "mem:/Mar2020 (não existe)")}));
}

// A month folder in the clock's future in any place (here the server's)
// suspends retention in every place, before anything is deleted.
TEST(RetentionDecisions, AFutureMonthAnywhereSuspendsRetentionEverywhere) {
  using Kind = zelt::StoreEntry::Kind;
  QStringList events;
  MemoryStore local, server;
  local.events = server.events = &events;
  for (MemoryStore* store : {&local, &server}) {
    store->folders[QString()] = {{QStringLiteral("Jan2020"), Kind::Folder, 0},
                                 {QStringLiteral("Mai2020"), Kind::Folder, 0},
                                 {QStringLiteral("Jun2020"), Kind::Folder, 0}};
    for (const QString& m : {QStringLiteral("Jan2020"), QStringLiteral("Mai2020"), QStringLiteral("Jun2020")})
      store->folders[m] = {{QStringLiteral("Sexta-0800.rar"), Kind::File, 7}};
  }
  server.folders[QString()].append({QStringLiteral("Ago2020"), Kind::Folder, 0});
  server.folders[QStringLiteral("Ago2020")] = {};
  MemoryJournal journal;
  journal.events = &events;

  zelt::RetentionOutcome out =
      zelt::pruneBackups({&local, &server}, 1, QDate(2020, 7, 1), {QStringLiteral("Jun2020")}, journal);
  EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(out.suspended,
            QStringLiteral("a pasta mem:/Ago2020 é de um mês posterior ao do relógio (Jul2020)"));
  zelt::RunRecord record;
  record.outcome = QStringLiteral("OK");
  zelt::noteRetention(record, out);
  EXPECT_EQ(record.outcome, QStringLiteral("AVISO"));
  EXPECT_EQ(record.details,
            QStringList{QStringLiteral("retenção suspensa: a pasta mem:/Ago2020 é de um mês "
                                       "posterior ao do relógio (Jul2020); confira o relógio")});

  // Without it, Jan2020 goes from both; the two newest months with a good archive stay.
  server.folders[QString()].removeLast();
  out = zelt::pruneBackups({&local, &server}, 1, QDate(2020, 7, 1), {QStringLiteral("Jun2020")}, journal);
  EXPECT_TRUE(out.suspended.isEmpty());
  EXPECT_EQ(out.foldersRemoved,
            (QStringList{QStringLiteral("mem:/Jan2020"), QStringLiteral("mem:/Jan2020")}));
}

}  // namespace
