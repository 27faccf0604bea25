// How a run counts (OK, AVISO, ERRO) and the lines of Backup.log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "backup/run_log.h"
#include "support/temp_dir.h"

using namespace zelt;
using Result = BackupRunReport::Result;

namespace {

// Start of every record in these tests; it reappears as the first field of a written line,
// "10/03/2020 14:30:05".
const QDateTime kStart(QDate(2020, 3, 10), QTime(14, 30, 5));

// Builds a report with a fixed archive path. databaseFile is set only when bakMade, so a
// configured database with no .bak is databaseConfigured true with an empty databaseFile; only a
// Done run gets archiveBytes 1234, which later shows as the sixth field.
BackupRunReport report(Result result, bool dbConfigured, bool bakMade, const QString& error = {}) {
  BackupRunReport r;
  r.result = result;
  r.plan.archivePath = QStringLiteral("/b/Mar2020/Terca-1430.rar");
  r.databaseConfigured = dbConfigured;
  if (bakMade) r.databaseFile = QStringLiteral("/b/Mar2020/Terca-1430.bak");
  r.error = error;
  if (result == Result::Done) r.archiveBytes = 1234;
  return r;
}

// This helper and the two after it take the report by value and return the changed copy, so they
// nest inside the case table's initializers.
BackupRunReport withSkipped(BackupRunReport r, const QStringList& skipped) {
  r.skipped = skipped;
  return r;
}

BackupRunReport bakLeftOut(BackupRunReport r, const QString& why) {
  r.bakLeftOut = why;
  return r;
}

BackupRunReport copyFailed(BackupRunReport r, const QString& why) {
  r.copyError = why;
  return r;
}

TEST(RunRecord, WhatCountsAsAFailure) {
  // escaped and dbError go to backupRecord as its last two arguments; an empty errorStart means
  // the record must carry no error at all.
  const struct {
    const char* what;
    BackupRunReport report;
    QString escaped, dbError;
    QStringList skipped;
    QString outcome, database, errorStart;
  } cases[] = {
      {"archive with its database", report(Result::Done, true, true), {}, {}, {}, "OK", "banco OK", ""},
      {"archive without a database configured",
       report(Result::Done, false, false),
       {},
       {},
       {},
       "OK",
       "sem banco",
       ""},
      {"files left out",
       report(Result::Done, true, true),
       {},
       {},
       {"/d/a.txt (sumiu)"},
       "AVISO",
       "banco OK",
       ""},
      {"the other files archived, the database step failed",
       report(Result::Done, true, false),
       {},
       "[FreeTDS][SQL Server]Falhou",
       {},
       "ERRO",
       "banco: [FreeTDS][SQL Server]Falhou",
       "o arquivo compactado não contém o banco"},
      {"the .bak archived, but the server's check of it failed",
       report(Result::Done, true, true),
       {},
       "verificação falhou: [FreeTDS][SQL Server]Damage to the backup set was detected.",
       {},
       "ERRO",
       "banco: verificação falhou: [FreeTDS][SQL Server]Damage to the backup set was detected.",
       "o backup do banco não passou na verificação do servidor"},
      {"the check failed and the archive too",
       report(Result::Failed, true, true, "o arquivo compactado não passou na verificação"),
       {},
       "verificação falhou: x",
       {},
       "ERRO",
       "banco: verificação falhou: x",
       "o arquivo compactado não passou na verificação"},
      {"connection error that left the run",
       report(Result::Interrupted, true, false),
       "[FreeTDS][SQL Server]Unable to connect",
       "[FreeTDS][SQL Server]Unable to connect",
       {},
       "ERRO",
       "banco: [FreeTDS][SQL Server]Unable to connect",
       "[FreeTDS][SQL Server]Unable to connect"},
      {"refused",
       report(Result::Refused, false, false, "Informe o caminho para salvar o Backup"),
       {},
       {},
       {},
       "ERRO",
       "sem banco",
       "Informe o caminho"},
      {"archive not written or damaged",
       report(Result::Failed, true, true, "não passou na verificação"),
       {},
       {},
       {},
       "ERRO",
       "banco OK",
       "não passou"},
      {"the .bak could not be read into the archive and stayed",
       bakLeftOut(report(Result::Failed, true, true, "o arquivo compactado não contém o banco"),
                  "o arquivo /b/Mar2020/Terca-1430.bak não entrou no compactado: Permission denied"),
       {},
       {},
       {"/b/Mar2020/Terca-1430.bak (Permission denied)"},
       "ERRO",
       "banco: o arquivo /b/Mar2020/Terca-1430.bak não entrou no compactado: Permission denied",
       "o arquivo compactado não contém o banco"},
      {"a stale .bak of an earlier run left out, no database configured",
       bakLeftOut(report(Result::Failed, false, false, "o arquivo compactado não contém o banco"),
                  "o arquivo /b/x.bak não entrou no compactado: não foi incluído"),
       {},
       {},
       {},
       "ERRO",
       "banco: o arquivo /b/x.bak não entrou no compactado: não foi incluído",
       "o arquivo compactado não contém o banco"},
      {"the second copy was due and failed",
       copyFailed(report(Result::Done, true, true), "/c/Mar2020/Terca-1430.rar: No space left on device"),
       {},
       {},
       {},
       "ERRO",
       "banco OK",
       "cópia: /c/Mar2020/Terca-1430.rar: No space left on device"},
      {"a failed copy beside a missing database: both said",
       copyFailed(report(Result::Done, true, false), "/c/Mar2020: Permission denied"),
       {},
       "falhou",
       {},
       "ERRO",
       "banco: falhou",
       "o arquivo compactado não contém o banco; cópia: /c/Mar2020: Permission denied"},
      {"nothing at all to archive",
       report(Result::NothingToArchive, false, false),
       {},
       {},
       {},
       "ERRO",
       "sem banco",
       "nada a gravar"},
      {"nothing archived after a failed database step",
       report(Result::NothingToArchive, true, false),
       {},
       "falhou",
       {},
       "ERRO",
       "banco: falhou",
       "nenhum arquivo gravado"},
  };
  // In this table OK appears only for Done runs with nothing skipped and no database, copy or
  // report error; skipped files alone give AVISO. The database field is "banco OK" when the .bak
  // was made without error, "sem banco" when none was configured and nothing went wrong, otherwise
  // "banco: " plus the reason, a left-out .bak's reason included. A failed copy follows any other
  // error after "; cópia: ".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The true argument makes the kind "agendado" (false gives "manual", as the next test shows);
    // an end 42 seconds after the start gives seconds 42.
    const RunRecord r = backupRecord(withSkipped(c.report, c.skipped), true, kStart, kStart.addSecs(42),
                                     c.escaped, c.dbError);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.database, c.database);
    if (!c.errorStart.isEmpty()) {
      EXPECT_TRUE(r.error.startsWith(c.errorStart)) << r.error.toStdString();
    }
    EXPECT_EQ(r.error.isEmpty(), c.errorStart.isEmpty());
    EXPECT_EQ(r.seconds, 42);
    EXPECT_EQ(r.kind, QStringLiteral("agendado"));
  }
}

TEST(RunRecord, OneLineOfTabSeparatedFields) {
  // The second name holds a tab and a CRLF, which would split the field or the line if written as
  // they are.
  RunRecord r =
      backupRecord(withSkipped(report(Result::Done, true, true),
                               {"/d/a.txt (sumiu)", "/d/b\tc.txt (mudou de tamanho\r\ndurante a leitura)"}),
                   false, kStart, kStart.addSecs(7), {}, {});
  const QString line = runLogLine(r);
  // The written line must hold no newline, whatever the names contain.
  EXPECT_FALSE(line.contains(QLatin1Char('\n')));
  // Nine fields: date, kind, outcome, seconds, archive, its bytes, database, notes, remote copy.
  // In the notes a tab becomes one space and CR and LF one space each, hence the two spaces before
  // "durante"; skipped names follow "ignorados: " joined by "; ", and with no upload wanted the
  // ninth field is "sem ftp".
  EXPECT_EQ(
      line.split(QLatin1Char('\t')),
      (QStringList{
          "10/03/2020 14:30:05", "manual", "AVISO", "7", "/b/Mar2020/Terca-1430.rar", "1234", "banco OK",
          "ignorados: /d/a.txt (sumiu); /d/b c.txt (mudou de tamanho  durante a leitura)", "sem ftp"}));

  // A long list stops at 2,000 characters and counts the rest.
  QStringList many;
  // 300 names of 30 characters each come to about 9,000, far past the 2,000-character cap on the
  // notes.
  for (int i = 0; i < 300; ++i)
    many << QStringLiteral("/dados/arquivo-%1.txt (sumiu)").arg(i, 3, 10, QLatin1Char('0'));
  r = backupRecord(withSkipped(report(Result::Done, false, false), many), true, kStart, kStart, {}, {});
  // Section 7 to 7 is the eighth tab field, the notes.
  const QString notes = runLogLine(r).section(QLatin1Char('\t'), 7, 7);
  // The 20 characters beyond 2,000 leave room for the " (e mais N)" suffix.
  EXPECT_LE(notes.size(), 2000 + 20);
  // Each shown name ends in "(sumiu)", so counting them gives how many fit; the suffix must count
  // the remaining 300 minus that.
  const qsizetype shown = notes.count(QStringLiteral("(sumiu)"));
  EXPECT_GT(shown, 10);
  EXPECT_TRUE(notes.endsWith(QStringLiteral(" (e mais %1)").arg(300 - shown)))
      << notes.right(40).toStdString();
}

// The ninth field tells where the archive went besides this machine; a
// wanted upload that failed makes the run failed, with its reason, while the
// local archive still counts as written.
TEST(RunRecord, NinthFieldTellsTheRemoteCopy) {
  // Each case sets the three upload fields of a Done report and expects the outcome and the ninth
  // field: "sem ftp", "ftp OK" or "ftp: " plus the reason.
  const struct {
    const char* what;
    bool wanted, sent;
    QString error;
    QString outcome, offsite;
  } cases[] = {
      {"no FTP", false, false, {}, "OK", "sem ftp"},
      {"sent", true, true, {}, "OK", "ftp OK"},
      {"failed", true, false, "Tempo esgotado aguardando o servidor FTP.", "ERRO",
       "ftp: Tempo esgotado aguardando o servidor FTP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackupRunReport rep = report(Result::Done, true, true);
    rep.offsiteWanted = c.wanted;
    rep.offsiteSent = c.sent;
    rep.offsiteError = c.error;
    const RunRecord r = backupRecord(rep, true, kStart, kStart, {}, {});
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.offsite, c.offsite);
    const QStringList fields = runLogLine(r).split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 9);
    EXPECT_EQ(fields[8], c.offsite);
    // A failed upload's reason also appears in the notes; an empty error is contained in any text,
    // so the other cases pass trivially.
    EXPECT_EQ(fields[7].contains(c.error), true);
    // The byte count stays 1234 in every case, the local archive counting as written even when its
    // upload failed.
    EXPECT_EQ(fields[5], QStringLiteral("1234"));
  }
}

TEST(RunLogFile, AppendsRotatesAtOneMebibyteAndIsPrivate) {
  test::TempDir dir;
  RunLog log(dir.path());
  ASSERT_TRUE(log.append(QStringLiteral("primeira ç")));
  ASSERT_TRUE(log.append(QStringLiteral("segunda")));
  // Each append adds a LF after the text and writes UTF-8, ç being the bytes C3 A7.
  EXPECT_EQ(test::TempDir::read(log.path()), QByteArray("primeira \xC3\xA7\nsegunda\n"));
#ifndef _WIN32
  // Outside Windows the log is created with neither group nor other read permission.
  EXPECT_EQ(QFile(log.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
#endif
  // Grown past 1 MiB: the next line starts a new file; the full one replaces an older .1.
  dir.write(QStringLiteral("Backup.log.1"), "antiga");
  QFile f(log.path());
  ASSERT_TRUE(f.open(QIODevice::Append));
  // Adding kRotateAt bytes puts the log past the rotation size; the next append moves it to
  // Backup.log.1 before writing.
  f.write(QByteArray(RunLog::kRotateAt, 'x'));
  f.close();
  ASSERT_TRUE(log.append(QStringLiteral("nova")));
  EXPECT_EQ(test::TempDir::read(log.path()), QByteArray("nova\n"));
  // The rotated file is the earlier log, so the old "antiga" content of .1 is gone.
  EXPECT_TRUE(test::TempDir::read(log.path() + QStringLiteral(".1")).startsWith("primeira"));

#ifndef _WIN32
  // A link in the log's place, to a file or to nothing, is never followed.
  for (const char* targetName : {"alheio.txt", "nao-existe.txt"}) {
    SCOPED_TRACE(targetName);
    test::TempDir linked;
    const QString target = linked.file(QString::fromLatin1(targetName));
    if (QByteArray(targetName) == "alheio.txt") linked.write(QString::fromLatin1(targetName), "alheio\n");
    const QByteArray before = test::TempDir::read(target);
    RunLog logByLink(linked.path());
    // Backup.log is made a symbolic link to the target before any append.
    ASSERT_TRUE(QFile::link(target, logByLink.path()));
    QString refused;
    // append returns false and fills the optional text with a reason naming the symbolic link.
    EXPECT_FALSE(logByLink.append(QStringLiteral("linha"), &refused));
    EXPECT_TRUE(refused.contains(QStringLiteral("link simbólico"))) << refused.toStdString();
    // The target keeps its bytes, and the missing target is still missing afterwards, since before
    // is empty only for it.
    EXPECT_EQ(test::TempDir::read(target), before);
    EXPECT_EQ(QFileInfo::exists(target), !before.isEmpty());
    EXPECT_TRUE(QFileInfo(logByLink.path()).isSymLink());
    // Even grown past the rotation size, the link is not moved aside.
    if (!before.isEmpty()) {
      QFile big(target);
      ASSERT_TRUE(big.open(QIODevice::Append));
      big.write(QByteArray(RunLog::kRotateAt, 'y'));
      big.close();
      EXPECT_FALSE(logByLink.append(QStringLiteral("linha")));
      EXPECT_FALSE(QFileInfo::exists(logByLink.path() + QStringLiteral(".1")));
    }
  }
#endif

  // A log that cannot be written says why.
  test::TempDir other;
  // A directory in the log's place makes writing fail.
  QDir().mkpath(other.file(QStringLiteral("Backup.log")));
  QString why;
  // append returns false and explains through the optional text.
  EXPECT_FALSE(RunLog(other.path()).append(QStringLiteral("x"), &why));
  EXPECT_FALSE(why.isEmpty());
}

}  // namespace

// Renamed files alone leave the outcome OK; the notes list them after "renomeados: " joined by ",
// ", a different separator from the skipped list.
TEST(RunRecord, RenamedFilesAreNamedAndTheOutcomeStaysOk) {
  BackupRunReport rep = report(Result::Done, true, true);
  rep.renamed = QStringList{QStringLiteral("/y/config.ini → y/config.ini"),
                            QStringLiteral("/z/y/config.ini → config (2).ini")};
  RunRecord r = backupRecord(rep, true, kStart, kStart, {}, {});
  EXPECT_EQ(r.outcome, QStringLiteral("OK"));
  EXPECT_EQ(runLogLine(r).section(QLatin1Char('\t'), 7, 7),
            QStringLiteral("renomeados: /y/config.ini → y/config.ini, /z/y/config.ini → config (2).ini"));

  // With files left out as well: a warning, both lists named.
  rep.skipped = QStringList{QStringLiteral("/d/a.txt (sumiu)")};
  // Adding a skipped file turns the outcome into AVISO.
  r = backupRecord(rep, true, kStart, kStart, {}, {});
  EXPECT_EQ(r.outcome, QStringLiteral("AVISO"));
  // With both lists, skipped comes first and " | " separates it from the renamed list.
  EXPECT_EQ(runLogLine(r).section(QLatin1Char('\t'), 7, 7),
            QStringLiteral("ignorados: /d/a.txt (sumiu) | renomeados: /y/config.ini → y/config.ini, "
                           "/z/y/config.ini → config (2).ini"));
}
