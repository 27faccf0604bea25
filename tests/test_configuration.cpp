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
  // Five entries fill the list: the cases with all five listed test the limit, while the ones
  // given mid(0, 4) leave room for one more, so only the duplicate check can refuse there.
  const QStringList five = {QStringLiteral("01:00"), QStringLiteral("02:00"), QStringLiteral("03:00"),
                            QStringLiteral("04:00"), QStringLiteral("05:00")};
  // An empty message means the time must pass with nothing shown; the cases show the format check
  // goes character by character rather than by value, since "24:99" and "2 :00" pass while "3 :00"
  // fails.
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
  // Each case gets its own recording host, so the messages checked below hold only what this one
  // call showed.
  for (const auto& c : cases) {
    test::RecordingHost host;
    const QString time = QString::fromLatin1(c.time);
    if (c.message.isEmpty()) {
      EXPECT_NO_THROW(checkNewScheduleTime(host, time, c.listed)) << c.time;
      EXPECT_TRUE(host.messages.isEmpty()) << c.time;
    } else {
      // A refusal shows exactly one message through the host and then throws SilentAbort; the case
      // "1A:00" against "1a:00" shows the duplicate comparison ignores letter case.
      EXPECT_THROW(checkNewScheduleTime(host, time, c.listed), SilentAbort) << c.time;
      EXPECT_EQ(host.messages, QStringList{c.message}) << c.time;
    }
  }
}

TEST(Configuration, BackupEntryChecks) {
  // One Windows and one POSIX entry, each written in the opposite letter case to the probes that
  // must match it.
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

// What "Salvar" writes, the loader reads back the same: the new connection
// keys included, each value at both ends of its range.
TEST(Configuration, SavedPageLoadsBackTheSame) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("Parametros.ini"));
  // Four protocols times two flag values give eight save-and-load round trips over the same file,
  // each save replacing the last.
  for (int protocolo :
       {ini::kProtocoloFtpPlain, ini::kProtocoloFtpTls, ini::kProtocoloFtpSftp, ini::kProtocoloFtpS3}) {
    for (bool passivo : {false, true}) {
      LoadedSettings page;
      page.horas = QStringList{QStringLiteral("08:00"), QStringLiteral("23:30")};
      page.salvar = QStringLiteral("/srv/Cópias/");
      page.edtSql = QStringLiteral("/etc/zelt/loja.udl");
      page.edtCopia = QStringLiteral("/mnt/copia/");
      // usaFtp, passivoFtp, chaveSftp and regiaoS3 all follow passivo, so each flag is saved both
      // off and on, and an empty SFTP key path is covered too.
      page.usaFtp = passivo;
      page.hostFtp = QStringLiteral("ftp.loja.example");
      page.userNameFtp = QStringLiteral("loja");
      // The password holds '=', ';' and '#', and salvar a non-ASCII letter, so the round trip also
      // shows these come back unchanged through the file.
      page.passwordFtp = QStringLiteral("s=gr;do#");
      page.porta = QStringLiteral("2222");
      page.remoto = QStringLiteral("/backups/loja");
      page.rgBackups = 1;
      page.protocoloFtp = protocolo;
      page.passivoFtp = passivo;
      page.impressaoDigitalFtp = QStringLiteral("sha256//bOGaSU0obZ8NrhFtOlO5VgU7Gax6uWAPkSKunWwbBC4=");
      page.chaveSftp = passivo ? QStringLiteral("/home/loja/.ssh/id_ed25519") : QString();
      page.mesesManter = 6;
      page.regiaoS3 = passivo ? QStringLiteral("sa-east-1") : QStringLiteral("eu-central-003");
      saveConfiguration(path, page);
      const LoadedSettings back = loadSettings(path, QStringLiteral("/opt/zelt/"));
      // Tags any failure below with the protocol and flag of the pass that produced it.
      SCOPED_TRACE(protocolo);
      SCOPED_TRACE(passivo);
      EXPECT_EQ(back.horas, page.horas);
      EXPECT_EQ(back.salvar, page.salvar);
      EXPECT_EQ(back.edtSql, page.edtSql);
      EXPECT_EQ(back.edtCopia, page.edtCopia);
      EXPECT_EQ(back.usaFtp, page.usaFtp);
      EXPECT_EQ(back.hostFtp, page.hostFtp);
      EXPECT_EQ(back.userNameFtp, page.userNameFtp);
      EXPECT_EQ(back.passwordFtp, page.passwordFtp);
      EXPECT_EQ(back.porta, page.porta);
      EXPECT_EQ(back.remoto, page.remoto);
      EXPECT_EQ(back.rgBackups, page.rgBackups);
      EXPECT_EQ(back.protocoloFtp, page.protocoloFtp);
      EXPECT_EQ(back.passivoFtp, page.passivoFtp);
      EXPECT_EQ(back.impressaoDigitalFtp, page.impressaoDigitalFtp);
      EXPECT_EQ(back.chaveSftp, page.chaveSftp);
      EXPECT_EQ(back.mesesManter, page.mesesManter);
      EXPECT_EQ(back.regiaoS3, page.regiaoS3);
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
  // A negative rgBackups is written as it stands, "-1".
  page.rgBackups = -1;
  const QString path = dir.file(QStringLiteral("Parametros.ini"));
  saveConfiguration(path, page);
  // The schedule section comes first, then every parameter key in a fixed order; fields the test
  // leaves unset still get their keys, with PassivoFtp=1, VerificarBackup=1 and RegiaoS3=us-east-1
  // and the rest empty or 0.
  EXPECT_EQ(
      test::TempDir::read(path).replace('\r', QByteArray()),  // line ends are the platform's
      QByteArray(
          "[Agendamento]\nHora0=08:00\n\n[Parametros]\nSalvar=/srv/\nedtSql=\nedtCopia=\nUsaFtp=0\n"
          "HostFtp=\nUserNameftp=\nPasswordFtp=\nPorta=21\nRemoto=\nRgBackups=-1\n"
          "ProtocoloFtp=0\nPassivoFtp=1\nImpressaoDigitalFtp=\nChaveSftp=\nCaminhoLocal=\nMesesManter=0\n"
          "VerificarBackup=1\nChecksumBackup=0\n"
          "RegiaoS3=us-east-1\n"
          "IntervaloLog=0\n"));

  // The path puts Parametros.ini under an ordinary file named "file", so its directory cannot
  // exist and the first write fails.
  const QString blocked = dir.write(QStringLiteral("file"), "x") + QStringLiteral("/Parametros.ini");
  // A try block rather than EXPECT_THROW lets the test check the thrown Error's text; reaching
  // ADD_FAILURE means the save returned normally.
  try {
    saveConfiguration(blocked, page);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The message names the full path whose write was refused.
    EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + blocked);
  }
}

}  // namespace
