/*
 * Checks the settings loader and the numbered-section rewriter against INI files written into
 * temporary folders. Each loader case starts from what a fresh installation shows, lets a lambda
 * change only the fields that case expects to differ, and compares every field of the loaded
 * result. The rewrite tests load the Backup or Agendamento list, write it back with
 * rewriteNumberedSection, and read the file again. They check that slots are renumbered from 0,
 * that out-of-range or gapped keys vanish, that sections nobody rewrote survive, and that writing
 * under a path whose parent is a regular file throws Error.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <functional>

#include "platform/errors.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

using namespace zelt;

namespace {

// Folder handed to loadSettings as the executable folder; it already ends with '/', so the
// expected folder defaults equal it unchanged.
const QString kExe = QStringLiteral("/opt/zelt/");

// What a fresh installation shows: every default.
LoadedSettings defaults() {
  // Fields not set here keep the initial values of LoadedSettings itself, and the cases expect
  // those too (for example an empty horas and arquivos).
  LoadedSettings s;
  s.salvar = kExe;
  s.edtCopia = kExe;
  s.usaFtp = false;
  s.hostFtp = QStringLiteral("ftp.example.com");
  s.userNameFtp = ini::kDefaultUserNameFtp;
  s.porta = QStringLiteral("21");
  s.passwordFtp = QString();
  s.remoto = QStringLiteral("/public_ftp/arquivos/Clientes");
  s.rgBackups = 0;
  s.protocoloFtp = 0;
  s.passivoFtp = true;
  s.caminhoLocal = defaultLocalFolder();
  return s;
}

// Field-by-field checks name the field that differs; the final operator== also covers fields not
// listed here, such as regiaoS3.
void expectSame(const LoadedSettings& got, const LoadedSettings& want, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.horas, want.horas);
  EXPECT_EQ(got.arquivos, want.arquivos);
  EXPECT_EQ(got.edtSql, want.edtSql);
  EXPECT_EQ(got.salvar, want.salvar);
  EXPECT_EQ(got.edtCopia, want.edtCopia);
  EXPECT_EQ(got.usaFtp, want.usaFtp);
  EXPECT_EQ(got.hostFtp, want.hostFtp);
  EXPECT_EQ(got.userNameFtp, want.userNameFtp);
  EXPECT_EQ(got.porta, want.porta);
  EXPECT_EQ(got.passwordFtp, want.passwordFtp);
  EXPECT_EQ(got.remoto, want.remoto);
  EXPECT_EQ(got.caminhoRestore, want.caminhoRestore);
  EXPECT_EQ(got.rgBackups, want.rgBackups);
  EXPECT_EQ(got.protocoloFtp, want.protocoloFtp);
  EXPECT_EQ(got.passivoFtp, want.passivoFtp);
  EXPECT_EQ(got.impressaoDigitalFtp, want.impressaoDigitalFtp);
  EXPECT_EQ(got.chaveSftp, want.chaveSftp);
  EXPECT_EQ(got.mesesManter, want.mesesManter);
  EXPECT_EQ(got.verificarBackup, want.verificarBackup);
  EXPECT_EQ(got.checksumBackup, want.checksumBackup);
  EXPECT_EQ(got.caminhoLocal, want.caminhoLocal);
  EXPECT_TRUE(got == want);
}

// Both ends are inclusive: numbered("Arquivo", 0, 2) gives three lines, Arquivo0=v0, Arquivo1=v1
// and Arquivo2=v2.
QByteArray numbered(const char* prefix, int from, int to) {
  QByteArray out;
  for (int i = from; i <= to; ++i)
    out += QByteArray(prefix) + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\n";
  return out;
}

// Same values as numbered() writes, so values(0, 100) is the 101 entries v0 to v100.
QStringList values(int from, int to) {
  QStringList out;
  for (int i = from; i <= to; ++i) out << QStringLiteral("v%1").arg(i);
  return out;
}

}  // namespace

// The clamp cases show the rule: an out-of-range number goes to the nearest limit (RgBackups 7 to
// 1, -3 to -1; ProtocoloFtp 9 to 3; MesesManter 500 to 120), while text or a value below a zero
// floor keeps the default.
TEST(Settings, LoaderFillsEverySlotWithItsDefaultAndClamp) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    std::function<void(LoadedSettings&)> expect;
  } cases[] = {
      {"fresh installation", nullptr, [](LoadedSettings&) {}},
      {"empty file", "", [](LoadedSettings&) {}},
      {"every key",
       "[Parametros]\nSalvar=D:\\Bkp\\\nedtSql=C:\\x.udl\nedtCopia=E:\\Copia\\\nUsaFtp=1\nHostFtp=ftp."
       "cliente.com.br\n"
       "UserNameftp=joao\nPorta=2121\nPasswordFtp=abc123\nRemoto=/"
       "backup\nRgBackups=1\nDataHoraBkp=100320201430\n"
       "[Agendamento]\nHora0=08:00\nHora1=12:30\n[Backup]\nArquivo0=C:\\Dados\\*.*\n"
       "[Restore]\nCaminhoRestore=C:\\r.bak\n",
       [](LoadedSettings& s) {
         s.salvar = QStringLiteral("D:\\Bkp\\");
         s.edtSql = QStringLiteral("C:\\x.udl");
         s.edtCopia = QStringLiteral("E:\\Copia\\");
         // UsaFtp=1 is read as true; the UsaFtp=0x1 case shows hexadecimal is accepted as well.
         s.usaFtp = true;
         s.hostFtp = QStringLiteral("ftp.cliente.com.br");
         s.userNameFtp = QStringLiteral("joao");
         s.porta = QStringLiteral("2121");
         s.passwordFtp = QStringLiteral("abc123");
         s.remoto = QStringLiteral("/backup");
         s.rgBackups = 1;
         s.horas = QStringList{QStringLiteral("08:00"), QStringLiteral("12:30")};
         s.arquivos = QStringList{QStringLiteral("C:\\Dados\\*.*")};
         s.caminhoRestore = QStringLiteral("C:\\r.bak");
       }},
      {"CaminhoLocal", "[Parametros]\nCaminhoLocal=/srv/recebidos\n",
       [](LoadedSettings& s) { s.caminhoLocal = QStringLiteral("/srv/recebidos"); }},
      {"Salvar present and empty", "[Parametros]\nSalvar=\nedtCopia=\n",
       [](LoadedSettings& s) { s.salvar = s.edtCopia = QString(); }},
      {"UsaFtp=0x1", "[Parametros]\nUsaFtp=0x1\n", [](LoadedSettings& s) { s.usaFtp = true; }},
      {"UsaFtp=abc", "[Parametros]\nUsaFtp=abc\n", [](LoadedSettings&) {}},
      {"UsaFtp=0", "[Parametros]\nUsaFtp=0\n", [](LoadedSettings&) {}},
      {"RgBackups=7", "[Parametros]\nRgBackups=7\n", [](LoadedSettings& s) { s.rgBackups = 1; }},
      {"RgBackups=-3", "[Parametros]\nRgBackups=-3\n", [](LoadedSettings& s) { s.rgBackups = -1; }},
      {"RgBackups=-1", "[Parametros]\nRgBackups=-1\n", [](LoadedSettings& s) { s.rgBackups = -1; }},
      {"RgBackups=x", "[Parametros]\nRgBackups=x\n", [](LoadedSettings&) {}},
      {"FTP connection keys",
       "[Parametros]\nProtocoloFtp=2\nPassivoFtp=0\nImpressaoDigitalFtp=sha256//q0Z+/x=\n"
       "ChaveSftp=\"/home/loja/chave sftp\"\n",
       [](LoadedSettings& s) {
         // PassivoFtp=0 clears the default true, and the double quotes around ChaveSftp are
         // stripped while the space inside is kept.
         s.protocoloFtp = 2;
         s.passivoFtp = false;
         s.impressaoDigitalFtp = QStringLiteral("sha256//q0Z+/x=");
         s.chaveSftp = QStringLiteral("/home/loja/chave sftp");
       }},
      {"ProtocoloFtp=1", "[Parametros]\nProtocoloFtp=1\n", [](LoadedSettings& s) { s.protocoloFtp = 1; }},
      {"ProtocoloFtp=9", "[Parametros]\nProtocoloFtp=9\n", [](LoadedSettings& s) { s.protocoloFtp = 3; }},
      {"S3 bucket with its region", "[Parametros]\nProtocoloFtp=3\nRegiaoS3=us-west-004\n",
       [](LoadedSettings& s) {
         // RegiaoS3 has no field check in expectSame, so only operator== compares it.
         s.protocoloFtp = 3;
         s.regiaoS3 = QStringLiteral("us-west-004");
       }},
      {"ProtocoloFtp=-1", "[Parametros]\nProtocoloFtp=-1\n", [](LoadedSettings&) {}},
      {"ProtocoloFtp=sftp", "[Parametros]\nProtocoloFtp=sftp\n", [](LoadedSettings&) {}},
      {"PassivoFtp empty", "[Parametros]\nPassivoFtp=\n", [](LoadedSettings&) {}},
      {"PassivoFtp=0x0", "[Parametros]\nPassivoFtp=0x0\n", [](LoadedSettings& s) { s.passivoFtp = false; }},
      {"MesesManter=6", "[Parametros]\nMesesManter=6\n", [](LoadedSettings& s) { s.mesesManter = 6; }},
      {"MesesManter=500", "[Parametros]\nMesesManter=500\n", [](LoadedSettings& s) { s.mesesManter = 120; }},
      {"MesesManter=-2", "[Parametros]\nMesesManter=-2\n", [](LoadedSettings&) {}},
      {"MesesManter=x", "[Parametros]\nMesesManter=x\n", [](LoadedSettings&) {}},
      {"server check off, page checksums on", "[Parametros]\nVerificarBackup=0\nChecksumBackup=1\n",
       [](LoadedSettings& s) {
         s.verificarBackup = false;
         s.checksumBackup = true;
       }},
      {"server check unreadable keeps its default", "[Parametros]\nVerificarBackup=x\nChecksumBackup=x\n",
       [](LoadedSettings&) {}},
      {"Hora6 ignored", "[Agendamento]\nHora0=01:00\nHora5=06:00\nHora6=07:00\n",
       [](LoadedSettings& s) {
         // Only slots Hora0 to Hora5 are read, so Hora6 is dropped, and the missing Hora1 to Hora4
         // leave no gaps in the list.
         s.horas = QStringList{QStringLiteral("01:00"), QStringLiteral("06:00")};
       }},
      {"Arquivo101 ignored", nullptr, [](LoadedSettings& s) { s.arquivos = values(0, 100); }},
      {"gaps and empty slots",
       "[Backup]\nArquivo3=C:\\a\nArquivo5=\nArquivo7=C:\\b\n[Agendamento]\nHora2=10:00\n",
       [](LoadedSettings& s) {
         // Arquivo5 is present but empty and is skipped like the absent slots, so the list is
         // packed in slot order.
         s.arquivos = QStringList{QStringLiteral("C:\\a"), QStringLiteral("C:\\b")};
         s.horas = QStringList{QStringLiteral("10:00")};
       }},
      {"quoted values", "[Parametros]\nedtSql=\"C:\\Arquivos de Programas\\banco.udl\"\nPorta = '21'\n",
       [](LoadedSettings& s) { s.edtSql = QStringLiteral("C:\\Arquivos de Programas\\banco.udl"); }},
      {"repeated section and key",
       "[Agendamento]\nHora0=08:00\n[Parametros]\nPorta=1\nporta=2\n[AGENDAMENTO]\nHora1=09:00\nHORA0=99:"
       "99\n",
       [](LoadedSettings& s) {
         // Sections and keys match regardless of case and the first occurrence wins: porta=2 and
         // HORA0=99:99 lose to earlier entries, while Hora1 from the repeated section still joins
         // the list.
         s.porta = QStringLiteral("1");
         s.horas = QStringList{QStringLiteral("08:00"), QStringLiteral("09:00")};
       }},
      {"windows file", "[PARAMETROS]\r\nporta = 990 \r\nusaftp = 1\r\n\r\n[agendamento]\r\nhora0 = 23:59\r\n",
       [](LoadedSettings& s) {
         // CRLF line ends and spaces around keys and values are stripped, so "porta = 990 " reads
         // as 990.
         s.porta = QStringLiteral("990");
         s.usaFtp = true;
         s.horas = QStringList{QStringLiteral("23:59")};
       }},
  };
  // A fresh folder per case keeps one case's file from leaking into the next; a null content
  // leaves the path absent.
  for (const auto& c : cases) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("Parametros.ini"));
    if (c.content) dir.write(QStringLiteral("Parametros.ini"), c.content);
    // This file is too long to write inline: slots 0 to 101 are written and only 0 to 100, 101
    // entries, are expected back.
    if (QByteArray(c.name) == "Arquivo101 ignored")
      dir.write(QStringLiteral("Parametros.ini"), "[Backup]\n" + numbered("Arquivo", 0, 101));
    // Expected values start from the defaults and the case lambda edits only what it expects to
    // change.
    LoadedSettings want = defaults();
    c.expect(want);
    expectSame(loadSettings(path, kExe), want, c.name);
  }
}

// The folder is given here without a trailing separator, and the loader appends one to both folder
// defaults.
TEST(Settings, FolderDefaultsEndWithASeparator) {
  test::TempDir dir;
  const QString folder = QStringLiteral("/opt/zelt");
  const LoadedSettings s = loadSettings(dir.file(QStringLiteral("none.ini")), folder);
  EXPECT_EQ(s.salvar, folder + pathSeparator());
  EXPECT_EQ(s.edtCopia, folder + pathSeparator());
  // The settings file sits directly in executableFolder(), which must therefore end with a
  // separator.
  EXPECT_EQ(settingsFilePath(), executableFolder() + QStringLiteral("Parametros.ini"));
}

TEST(Settings, RewritingANumberedSectionClosesGapsAndKeepsEverythingElse) {
  test::TempDir dir;
  IniFile file(dir.write(QStringLiteral("Parametros.ini"),
                         "[Parametros]\nDataHoraBkp=100320201430\nPorta=21\n\n"
                         "[Backup]\nArquivo3=C:\\a\nArquivo7=C:\\b\nArquivo101=C:\\nunca\n\n"
                         "[Agendamento]\nHora0=08:00\nHora6=22:00\n\n"
                         "[Restore]\nCaminhoRestore=C:\\r.bak\n\n[Desconhecida]\nx=y\n"));
  // The next add writes the loaded entries back from slot 0, then the new one.
  QStringList arquivos = loadSettings(file.fileName(), kExe).arquivos;
  // The loader keeps only Arquivo3 and Arquivo7 (101 is out of range), so the rewrite writes C:\a,
  // C:\b and C:\novo to slots 0, 1 and 2.
  arquivos << QStringLiteral("C:\\novo");
  rewriteNumberedSection(file, ini::kBackup, ini::kArquivoPrefix, arquivos);
  // Hora6 is outside the read range, so only 08:00 is loaded, and rewriting it removes Hora6 from
  // the file.
  const QStringList horas = loadSettings(file.fileName(), kExe).horas;
  rewriteNumberedSection(file, ini::kAgendamento, ini::kHoraPrefix, horas);

  const LoadedSettings s = loadSettings(file.fileName(), kExe);
  EXPECT_EQ(s.arquivos,
            (QStringList{QStringLiteral("C:\\a"), QStringLiteral("C:\\b"), QStringLiteral("C:\\novo")}));
  EXPECT_EQ(s.horas, QStringList{QStringLiteral("08:00")});
  // The new entry lands in slot 2, after the two renumbered old ones.
  EXPECT_EQ(file.readString(ini::kBackup, QStringLiteral("Arquivo2"), QString()), QStringLiteral("C:\\novo"));
  // The old slot key is gone, so the fallback "-" comes back.
  EXPECT_EQ(file.readString(ini::kBackup, QStringLiteral("Arquivo3"), QStringLiteral("-")),
            QStringLiteral("-"));
  EXPECT_EQ(file.readString(ini::kBackup, QStringLiteral("Arquivo101"), QStringLiteral("-")),
            QStringLiteral("-"));
  EXPECT_EQ(file.readString(ini::kAgendamento, QStringLiteral("Hora6"), QStringLiteral("-")),
            QStringLiteral("-"));
  // What nobody rewrote survives.
  EXPECT_EQ(file.readString(ini::kParametros, ini::kDataHoraBkp, QString()), QStringLiteral("100320201430"));
  EXPECT_EQ(s.caminhoRestore, QStringLiteral("C:\\r.bak"));
  EXPECT_EQ(file.readString(QStringLiteral("Desconhecida"), QStringLiteral("x"), QString()),
            QStringLiteral("y"));

  // An empty list leaves no section at all.
  rewriteNumberedSection(file, ini::kBackup, ini::kArquivoPrefix, {});
  // Passing an empty list erases the whole section header, not just its keys.
  EXPECT_FALSE(file.sectionExists(ini::kBackup));
  EXPECT_TRUE(file.sectionExists(ini::kAgendamento));
  // Checked on the raw bytes, so no Arquivo key can remain anywhere, in any section.
  EXPECT_FALSE(test::TempDir::read(file.fileName()).contains("Arquivo"));
}

TEST(Settings, RewritingIntoAnUnwritableFileThrows) {
  test::TempDir dir;
  // A regular file now stands where a directory would be needed, so the path under it cannot be
  // created.
  const QString blocker = dir.write(QStringLiteral("file"), "x");
  // Building the IniFile on this path does not throw; only the rewrite that must write it does.
  IniFile file(blocker + QStringLiteral("/Parametros.ini"));
  EXPECT_THROW(rewriteNumberedSection(file, ini::kAgendamento, ini::kHoraPrefix, {QStringLiteral("08:00")}),
               Error);
  // Erasing a section that is not there changes nothing and does not fail.
  EXPECT_NO_THROW(rewriteNumberedSection(file, ini::kAgendamento, ini::kHoraPrefix, {}));
}
