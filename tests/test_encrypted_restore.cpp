// The restore from an encrypted archive against the simulated SQL Server:
// the settings' password, or the one asked for when the settings hold none;
// a wrong password or damaged bytes stop it before the server hears anything,
// with no extracted file left beside the archive.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include "archive/zip_archiver.h"
#include "database/odbc_connection.h"
#include "platform/ini_file.h"
#include "restore/archive_restore.h"
#include "settings/settings.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"
#include "zip_readers.h"

namespace zelt {
namespace {

using test::simDefinition;
using test::SimServer;

// Plain ASCII, so the toLatin1 call in ourArchive leaves it byte for byte as typed, and the
// settings and the archive hold the same password.
const QString kPassword = QStringLiteral("Correto-Cavalo-Bateria 42");

// Keeps each line the restore writes, in order, so tests can compare whole log texts; the tests
// also empty lines directly between runs.
struct RecordingLog : RestoreLog {
  QStringList lines;
  void clear() override { lines.clear(); }
  void addLine(const QString& line) override { lines << line; }
};

// gtest builds a fresh fixture for each test, so every test starts with its own simulated server,
// an empty log and no prompts.
struct EncryptedRestore : ::testing::Test {
  SimServer sim{simDefinition(QStringLiteral("LOJA"),
                              {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\Dados\\LOJA.mdf")},
                               {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\Dados\\LOJA_log.ldf")}})};
  // Members are built in declaration order, so sim must stay above udl and settings, which both
  // read its folder.
  QString udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));
  // Only a path: nothing is written until savePassword, so a test that never calls it restores
  // with no password in the settings.
  QString settings = sim.dir().file(QStringLiteral("Parametros.ini"));
  test::RecordingHost host;
  OdbcConnection conexao;
  OdbcConnection conRestore;
  RecordingLog memo;
  // Each prompt text the restore asked, accumulating across all runs of one test.
  QStringList prompts;

  // Archives go in arq, so besideArchive lists exactly what the restore leaves next to them.
  void SetUp() override { QDir().mkpath(sim.dir().file(QStringLiteral("arq"))); }

  // A backup of LOJA as the simulated server writes it, padded so the entry spans blocks.
  QString writeBak() {
    const QByteArray json =
        QJsonDocument(
            QJsonObject{{QStringLiteral("simulated_backup_of"), QStringLiteral("LOJA")},
                        {QStringLiteral("files"),
                         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("LOJA_Data")},
                                                {QStringLiteral("physical_name"),
                                                 QStringLiteral("C:\\Dados\\LOJA.mdf")}},
                                    QJsonObject{{QStringLiteral("name"), QStringLiteral("LOJA_Log")},
                                                {QStringLiteral("physical_name"),
                                                 QStringLiteral("C:\\Dados\\LOJA_log.ldf")}}}}})
            .toJson();
    // The 300000 blanks after the JSON, against the 64 << 10 = 65536-byte blocks set in
    // ourArchive, make the entry about five blocks long.
    return sim.dir().write(QStringLiteral("src/LOJA.bak"), json + QByteArray(300000, ' '));
  }
  QString ourArchive(const QString& password) {
    ZipArchiver zip(nullptr);
    zip.setActive(true);
    zip.setBlockSize(64 << 10);
    // ourArchive(QString()) gives an empty password here; the plain-archive test relies on that to
    // get an archive the restore opens without asking.
    zip.setPassword(password.toLatin1());
    zip.setZipFileName(sim.dir().file(QStringLiteral("arq/Sexta-2300.rar")));
    // notas.txt is added first and the .bak last; the damage test depends on the .bak being the
    // last entry before the central directory.
    zip.fSpecArgs() << sim.dir().write(QStringLiteral("src/notas.txt"), "notas") << writeBak();
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void; a failure is reported and the name is still returned.
    EXPECT_EQ(zip.add(), 0) << zip.lastMessage().toStdString();
    return zip.zipFileName();
  }
  void savePassword(const QString& password) {
    IniFile(settings).writeString(ini::kParametros, ini::kSenhaCifra, password);
  }
  // The callback records every prompt and replies with answer; the empty default plays an operator
  // who gives nothing.
  RestoreOutcome run(const QString& archive, const QString& answer = QString()) {
    return restoreFromFile(host, conexao, conRestore, settings, udl, archive, memo, RestoreCancel(),
                           [&](const QString& prompt) {
                             prompts << prompt;
                             return answer;
                           });
  }
  // The simulator's note of the file LOJA was restored from; tests compare it with extracted() to
  // show the server read the .bak taken out beside the archive.
  QString restoredFrom() {
    return sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].toString();
  }
  // No login and no statement means the run stopped before reaching the server.
  bool nothingSent() { return sim.count(QStringLiteral("login")) == 0 && sim.statements().isEmpty(); }
  // Hidden files are listed too, so a hidden leftover from extraction would also fail the
  // comparisons.
  QStringList besideArchive() {
    return QDir(sim.dir().file(QStringLiteral("arq"))).entryList(QDir::Files | QDir::Hidden);
  }
  QString extracted() { return sim.dir().file(QStringLiteral("arq/LOJA.bak")); }
};

TEST_F(EncryptedRestore, TheSettingsPasswordOpensOurArchive) {
  const QString archive = ourArchive(kPassword);
  savePassword(kPassword);
  const RestoreOutcome outcome = run(archive);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_EQ(outcome.database, QStringLiteral("LOJA"));
  EXPECT_TRUE(prompts.isEmpty());
  EXPECT_EQ(restoredFrom(), extracted());
  EXPECT_EQ(memo.lines.value(0), QStringLiteral("-- EXTRAINDO LOJA.bak DE ") + archive);
  EXPECT_EQ(memo.lines.last(), QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA"));
  // Only the archive remains: the extracted LOJA.bak is gone after the restore even though the
  // server read from it.
  EXPECT_EQ(besideArchive(), QStringList{QStringLiteral("Sexta-2300.rar")});
}

TEST_F(EncryptedRestore, AnArchiveSevenZipEncryptedIsRestored) {
  // The archive comes from an outside tool with AES-256 ZIP encryption, checking that the restore
  // reads more than archives written by ZipArchiver.
  if (!test::hasProgram("7zz")) GTEST_SKIP() << "7zz (Debian 7zip) not installed";
  const QString archive = sim.dir().file(QStringLiteral("arq/de-outra-maquina.zip"));
  const auto a =
      test::runTool(QStringLiteral("7zz"),
                    {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                     QStringLiteral("-mem=AES256"), QStringLiteral("-p") + kPassword, archive, writeBak()});
  ASSERT_EQ(a.exitCode, 0) << a.output.toStdString();
  savePassword(kPassword);
  const RestoreOutcome outcome = run(archive);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_EQ(restoredFrom(), extracted());
  EXPECT_EQ(besideArchive(), QStringList{QStringLiteral("de-outra-maquina.zip")});
}

TEST_F(EncryptedRestore, AWrongPasswordOrDamagedBytesStopBeforeTheServer) {
  struct Case {
    const char* what;
    QString password;
    qint64 flipFromEnd;  // a byte this far before the central directory (the .bak's end), 0: none
    const char* reason;
  } cases[] = {
      {"wrong password", QStringLiteral("Outra-Senha-Qualquer"), 0,
       "senha incorreta ou arquivo danificado: LOJA.bak"},
      {"flipped ciphertext", kPassword, 100, "código de autenticação divergente"},
      {"flipped authentication code", kPassword, 3, "código de autenticação divergente"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memo.lines.clear();
    // Removed so each case builds its archive from scratch rather than starting from the previous
    // case's damaged file.
    QFile::remove(sim.dir().file(QStringLiteral("arq/Sexta-2300.rar")));
    const QString archive = ourArchive(kPassword);
    if (c.flipFromEnd) {
      // The .bak is the last entry: its code ends where the central directory starts.
      QByteArray bytes = test::TempDir::read(archive);
      // The first central directory signature; the ASSERT keeps the computed offset inside the
      // file.
      const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
      ASSERT_GT(central, c.flipFromEnd);
      const qsizetype at = central - c.flipFromEnd;
      // Flipping the lowest bit changes exactly one byte: 100 bytes back lands in the ciphertext,
      // 3 bytes back in the authentication code, as the case names state.
      bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
      QFile f(archive);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    savePassword(c.password);
    const RestoreOutcome outcome = run(archive);
    // The error is the third log line; the first two are not checked here.
    ASSERT_EQ(memo.lines.size(), 3) << memo.lines.join(QLatin1Char('\n')).toStdString();
    // The logged line joins header and reason with a carriage return; for damaged bytes it carries
    // the longer text, while outcome.error need only contain the short reason.
    EXPECT_EQ(memo.lines[2], QStringLiteral("-- ERRO AO EXTRAIR LOJA.bak DE ") + archive + QLatin1Char('\r') +
                                 (c.flipFromEnd ? QStringLiteral("código de autenticação divergente (senha "
                                                                 "incorreta ou arquivo danificado): LOJA.bak")
                                                : QString::fromUtf8(c.reason)));
    EXPECT_TRUE(outcome.error.contains(QString::fromUtf8(c.reason))) << outcome.error.toStdString();
    EXPECT_TRUE(nothingSent());
    EXPECT_EQ(besideArchive(), QStringList{QStringLiteral("Sexta-2300.rar")});
    EXPECT_FALSE(outcome.error.contains(c.password)) << "the password itself is never told";
  }
}

TEST_F(EncryptedRestore, WithoutAPasswordInTheSettingsItIsAskedFor) {
  const QString archive = ourArchive(kPassword);
  // Nobody to answer (no display): the restore stops with the reason.
  RestoreOutcome outcome = run(archive, QString());
  // With no password in the settings the restore asks once, and the empty reply ends it with the
  // logged reason.
  EXPECT_EQ(prompts, QStringList{QStringLiteral("Senha do arquivo cifrado:")});
  EXPECT_EQ(memo.lines,
            QStringList{QStringLiteral("-- ERRO AO EXTRAIR LOJA.bak DE ") + archive + QLatin1Char('\r') +
                        QStringLiteral("o arquivo está cifrado e nenhuma senha foi informada")});
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_TRUE(nothingSent());

  // The operator types it.
  memo.lines.clear();
  outcome = run(archive, kPassword);
  EXPECT_EQ(outcome.error, QString());
  // Two because prompts accumulates across both runs of this test.
  EXPECT_EQ(prompts.size(), 2);
  EXPECT_EQ(restoredFrom(), extracted());
  EXPECT_EQ(besideArchive(), QStringList{QStringLiteral("Sexta-2300.rar")});
}

TEST_F(EncryptedRestore, APlainArchiveIsNeverAskedAPasswordFor) {
  const QString archive = ourArchive(QString());
  const RestoreOutcome outcome = run(archive);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_TRUE(prompts.isEmpty());
}

}  // namespace
}  // namespace zelt
