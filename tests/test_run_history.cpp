// The history page's reader of Backup.log: the lines RunLog writes read back,
// anything else skipped; the newest 500 lines of the log and its older file;
// sizes and durations for people.
#include <gtest/gtest.h>

#include "backup/run_history.h"
#include "backup/run_log.h"
#include "support/temp_dir.h"

using namespace zelt;

namespace {

// The written record comes back field by field; only the skipped list returns differently, folded
// into details behind the prefix "ignorados: ", as the last check shows.
TEST(RunHistory, ReadsBackWhatTheLogWritesAndSkipsEverythingElse) {
  RunRecord r;
  r.start = QDateTime(QDate(2020, 3, 10), QTime(14, 30, 5));
  r.kind = QStringLiteral("agendado (atrasado 14:30)");
  r.outcome = QStringLiteral("AVISO");
  r.seconds = 75;
  r.target = QStringLiteral("/srv/Mar2020/Terca-1430.rar");
  r.targetDetail = QStringLiteral("1572864");
  r.database = QStringLiteral("banco OK");
  r.skipped = {QStringLiteral("/dados/a.txt (não encontrado)")};
  const auto e = parseRunLogLine(runLogLine(r));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->start, r.start);
  EXPECT_EQ(e->kind, r.kind);
  EXPECT_EQ(e->outcome, r.outcome);
  EXPECT_EQ(e->seconds, 75);
  EXPECT_EQ(e->target, r.target);
  EXPECT_EQ(e->targetDetail, r.targetDetail);
  EXPECT_EQ(e->database, r.database);
  EXPECT_EQ(e->details, QStringLiteral("ignorados: /dados/a.txt (não encontrado)"));

  // Each line with whether parseRunLogLine accepts it. Taken together: fewer than eight
  // tab-separated fields fail (the trailing tab makes an empty eighth), the date must be a real
  // day with seconds, the kind must not be empty, the outcome is case-sensitive so "ok" fails, and
  // the duration must be a plain non-negative integer.
  const struct {
    const char* line;
    bool parses;
  } cases[] = {
      {"10/03/2020 14:30:05\tmanual\tOK\t3\t/a.rar\t10\tsem banco\t", true},
      // A later field (an upload's outcome) joins the details.
      {"10/03/2020 14:30:05\tmanual\tERRO\t3\t/a.rar\t10\tsem banco\tfalhou\tftp OK", true},
      {"", false},
      {"lixo", false},
      {"10/03/2020 14:30:05\tmanual\tOK\t3\t/a.rar\t10\tsem banco", false},     // seven fields
      {"31/02/2020 14:30:05\tmanual\tOK\t3\t/a.rar\t10\tsem banco\t", false},   // no such day
      {"10/03/2020 14:30\tmanual\tOK\t3\t/a.rar\t10\tsem banco\t", false},      // no seconds
      {"10/03/2020 14:30:05\t\tOK\t3\t/a.rar\t10\tsem banco\t", false},         // no kind
      {"10/03/2020 14:30:05\tmanual\tok\t3\t/a.rar\t10\tsem banco\t", false},   // unknown outcome
      {"10/03/2020 14:30:05\tmanual\tOK\t-3\t/a.rar\t10\tsem banco\t", false},  // negative duration
      {"10/03/2020 14:30:05\tmanual\tOK\t3s\t/a.rar\t10\tsem banco\t", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseRunLogLine(QString::fromUtf8(c.line)).has_value(), c.parses) << c.line;
  // Fields past the eighth are joined to it with "; ", so "falhou" and "ftp OK" give "falhou; ftp
  // OK".
  EXPECT_EQ(parseRunLogLine(QString::fromUtf8(cases[1].line))->details, QStringLiteral("falhou; ftp OK"));
}

TEST(RunHistory, NewestFirstFromBothFilesUpToTheLimit) {
  test::TempDir dir;
  // Line i has seconds field i and a clock time i minutes into the day, so the seconds value alone
  // tells which line an entry came from; i = 599 gives 09:59:00.
  auto line = [](int i) {
    return QStringLiteral("10/03/2020 %1:%2:00\tmanual\tOK\t%3\t/a.rar\t10\tsem banco\t")
        .arg(i / 60 % 24, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i);
  };
  QByteArray older, newer;
  for (int i = 0; i < 300; ++i) older += line(i).toUtf8() + "\n";
  older += "linha estragada\n";
  // Odd lines end in CRLF, so the reader must take both line endings.
  for (int i = 300; i < 600; ++i) newer += line(i).toUtf8() + (i % 2 ? "\r\n" : "\n");
  dir.write(QStringLiteral("Backup.log.1"), older);
  // The log ends with a two-field line and no newline; it counts toward the 500 lines but yields
  // no entry.
  dir.write(QStringLiteral("Backup.log"), newer + "10/03/2020 23:59:00\tmanual");  // a line being written
  const QList<RunLogEntry> all = readRunHistory(dir.path());
  // 500 lines taken: the unfinished one, 300 newer, the broken one, 198 older.
  ASSERT_EQ(all.size(), 498);
  // Newest first: 599 is the last complete line of Backup.log, and the 198 older lines read are
  // 299 down to 102, so 102 comes last.
  EXPECT_EQ(all.first().seconds, 599);
  EXPECT_EQ(all.last().seconds, 102);
  // With a limit of 3 the lines taken are the unfinished one, 599 and 598, so only two entries
  // remain.
  EXPECT_EQ(readRunHistory(dir.path(), 3).size(), 2);
  // A path where nothing exists gives an empty list.
  EXPECT_TRUE(readRunHistory(dir.file(QStringLiteral("nada"))).isEmpty());
}

TEST(RunHistory, SizesAndDurationsForPeople) {
  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {{0, "0,0 KB"},       {512, "0,5 KB"},       {1536, "1,5 KB"},          {1048576, "1,0 MB"},
               {1572864, "1,5 MB"}, {5LL << 30, "5,0 GB"}, {3LL << 40, "3.072,0 GB"}, {-1, "0,0 KB"}};
  // Sizes use a decimal comma, a dot for thousands and one decimal; 512 bytes is 0,5 KB, so a KB
  // is 1024 bytes, GB is the largest unit (3 TiB shows as 3.072,0 GB), and a negative size shows
  // as zero.
  for (const auto& c : sizes) EXPECT_EQ(sizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
  // Durations are m:ss below an hour and h:mm:ss from an hour on; 75 s is 1:15 and 3662 s is
  // 1:01:02.
  EXPECT_EQ(durationText(0), QStringLiteral("0:00"));
  EXPECT_EQ(durationText(75), QStringLiteral("1:15"));
  EXPECT_EQ(durationText(3600 + 62), QStringLiteral("1:01:02"));
}

}  // namespace
