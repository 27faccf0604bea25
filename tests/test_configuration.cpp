// The checks behind the schedule and backup lists, and the configuration save,
// without a window.
#include <gtest/gtest.h>

#include "backup/backup_list.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "settings/configuration.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

using namespace zelt;

namespace {

// The checks run in their order: where several would refuse a time, the
// first one's message is the one shown.
TEST(Configuration, ScheduleChecksRunInTheirOrder) {
  const QStringList five = {QStringLiteral("01:00"), QStringLiteral("02:00"), QStringLiteral("03:00"),
                            QStringLiteral("04:00"), QStringLiteral("05:00")};
  const struct {
    const char* time;
    QStringList listed;
    QString message;  // empty: accepted
  } cases[] = {
      {"  :  ", five, schedule_text::kBlank},
      {"25:00", five, schedule_text::kInvalid},
      {"3 :00", {}, schedule_text::kInvalid},  // '3' comes after '2'
      {"2 :00", {}, {}},                       // ' ' comes before '4'
      {" 8:30", {}, {}},
      {"24:99", {}, {}},
      {"00:00", {}, {}},
      {"01:00", five, schedule_text::kTooMany},  // full before duplicate
      {"06:00", five.mid(0, 4), {}},
      {"01:00", five.mid(0, 4), schedule_text::kDuplicate},
      {"ab:cd", {QStringLiteral("AB:CD")}, schedule_text::kInvalid},  // 'a' comes after '2'
      {"1A:00", {QStringLiteral("1a:00")}, schedule_text::kDuplicate},
  };
  for (const auto& c : cases) {
    test::RecordingHost host;
    const QString time = QString::fromLatin1(c.time);
    if (c.message.isEmpty()) {
      EXPECT_NO_THROW(checkNewScheduleTime(host, time, c.listed)) << c.time;
      EXPECT_TRUE(host.messages.isEmpty()) << c.time;
    } else {
      EXPECT_THROW(checkNewScheduleTime(host, time, c.listed), SilentAbort) << c.time;
      EXPECT_EQ(host.messages, QStringList{c.message}) << c.time;
    }
  }
}

TEST(Configuration, BackupEntryChecks) {
  const QStringList listed = {QStringLiteral("C:\\DADOS\\X.TXT"), QStringLiteral("/srv/*.dbf")};
  const struct {
    QString entry;
    QString message;
  } cases[] = {
      {QString(), backup_list_text::kEmpty},
      {QStringLiteral("c:\\dados\\x.txt"), backup_list_text::kDuplicate},
      {QStringLiteral("/SRV/*.DBF"), backup_list_text::kDuplicate},
      {QStringLiteral("/srv/*.dbf2"), {}},
      {QStringLiteral(" "), {}},  // the caller's file name never holds a lone blank
  };
  for (const auto& c : cases) {
    test::RecordingHost host;
    if (c.message.isEmpty()) {
      EXPECT_NO_THROW(checkNewBackupEntry(host, c.entry, listed)) << c.entry.toStdString();
      EXPECT_TRUE(host.messages.isEmpty());
    } else {
      EXPECT_THROW(checkNewBackupEntry(host, c.entry, listed), SilentAbort) << c.entry.toStdString();
      EXPECT_EQ(host.messages, QStringList{c.message});
    }
  }
}

// The save writes its keys one after the other: on a file that refuses writes
// it stops at the first and leaves the file as it was.
TEST(Configuration, SaveWritesTheKeysInOrderAndStopsAtTheFirstFailure) {
  test::TempDir dir;
  LoadedSettings page;
  page.horas = QStringList{QStringLiteral("08:00")};
  page.salvar = QStringLiteral("/srv/");
  page.porta = QStringLiteral("21");
  page.rgBackups = -1;
  const QString path = dir.file(QStringLiteral("Parametros.ini"));
  saveConfiguration(path, page);
  EXPECT_EQ(
      test::TempDir::read(path).replace('\r', QByteArray()),  // line ends are the platform's
      QByteArray("[Agendamento]\nHora0=08:00\n\n[Parametros]\nSalvar=/srv/\nedtSql=\nedtCopia=\nUsaFtp=0\n"
                 "HostFtp=\nUserNameftp=\nPasswordFtp=\nPorta=21\nRemoto=\nRgBackups=-1\nMesesManter=0\n"
                 "VerificarBackup=1\nChecksumBackup=0\n"));

  const QString blocked = dir.write(QStringLiteral("file"), "x") + QStringLiteral("/Parametros.ini");
  try {
    saveConfiguration(blocked, page);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + blocked);
  }
}

}  // namespace
