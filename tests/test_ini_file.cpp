/*
 * Tests IniFile, a reader and writer of Windows-style profile files, by writing bytes to a
 * temporary folder and reading them back. Reads follow the profile functions' rules: section and
 * key names match in any case, blanks and one pair of quotes around a value are dropped, and
 * integers and booleans fall back to the caller's default when they do not parse. Writes change
 * only the affected line, keep the file's line ends, byte-order mark and the bytes of untouched
 * lines, and replace the file whole. A failed write throws Error with "Unable to write to " and
 * the path, and leaves the old file as it was. Each call reads the file afresh, so separate
 * objects on one path see each other's writes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <functional>

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

#ifndef Q_OS_WIN
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using namespace zelt;

namespace {

// Converts to std::string so that gtest prints both sides of a failed comparison as readable text.
std::string s(const QString& q) { return q.toStdString(); }

// A file the way the Windows profile functions and a text editor leave it: CRLF
// line ends, blanks around "=", quoted values, names in another case, a
// section that appears twice, comments and keys nobody knows.
const QByteArray kWindowsFile =
    "; Zelt Backup\r\n"
    "[Parametros]\r\n"
    "Salvar = C:\\Backup\\ \r\n"
    "edtSql=\"C:\\Arquivos de Programas\\banco.udl\"\r\n"
    "usaftp=1\r\n"
    "Porta =  '2121'\r\n"
    "Remoto=\r\n"
    "Blank =   \r\n"
    "Twice=first\r\n"
    "Twice=second\r\n"
    "Equals=a=b = c\r\n"
    "Half=\"abc\r\n"
    "Mixed=\"abc'\r\n"
    "Inner=a \"b\" c\r\n"
    "OneQuote=\"\r\n"
    "EmptyQuotes=\"\"\r\n"
    "DoubleQuoted=\"\"x\"\"\r\n"
    "Hex=0x1F\r\n"
    "HexUpper=0X10\r\n"
    "HexMax=0xFFFFFFFF\r\n"
    "HexTooLong=0x100000000\r\n"
    "HexBad=0x1G\r\n"
    "ZeroX=0x\r\n"
    "Negative=-12\r\n"
    "Plus=+7\r\n"
    "Spaced= 42 \r\n"
    "QuotedNumber=\"5\"\r\n"
    "Trailing=12abc\r\n"
    "TooBig=2147483648\r\n"
    "Smallest=-2147483648\r\n"
    "Zero=0\r\n"
    "no equals sign here\r\n"
    "\r\n"
    "[ agendamento ]\r\n"
    "hora0=08:00\r\n"
    "\r\n"
    "[Outra]\r\n"
    "Foo=bar\r\n"
    "\r\n"
    "[AGENDAMENTO]\r\n"
    "Hora1=12:30\r\n"
    "HORA0=99:99\r\n";

}  // namespace

TEST(IniFile, ReadsValuesTheWayTheProfileFunctionsDo) {
  test::TempDir dir;
  // dir.write stores the bytes as given, CRLF line ends included, and returns the file's path.
  const IniFile ini(dir.write(QStringLiteral("Parametros.ini"), kWindowsFile));
  const QString P = QStringLiteral("PARAMETROS");  // section names match in any case
  struct Case {
    QString section;
    const char* key;
    const char* expected;
  } cases[] = {
      {P, "salvar", "C:\\Backup\\"},                          // blanks around "=" and the value dropped
      {P, "edtSql", "C:\\Arquivos de Programas\\banco.udl"},  // quotes dropped
      {P, "Porta", "2121"},                                   // single quotes too
      {P, "Remoto", ""},                                      // present and empty: not the default
      {P, "Blank", ""},                                       // blanks only
      {P, "Twice", "first"},                                  // the first line wins
      {P, "Equals", "a=b = c"},                               // everything after the first "="
      {P, "Half", "\"abc"},                                   // quotes that do not pair stay
      {P, "Mixed", "\"abc'"},                                 //
      {P, "Inner", "a \"b\" c"},                              //
      {P, "OneQuote", "\""},                                  //
      {P, "EmptyQuotes", ""},                                 //
      {P, "DoubleQuoted", "\"x\""},                           // one pair only
      {P, "Missing", "<default>"},                            //
      {P, "no equals sign here", "<default>"},                // a line without "=" is no key
      {QStringLiteral("Agendamento"), "Hora0", "08:00"},      // blanks inside the brackets dropped
      {QStringLiteral("Agendamento"), "Hora1", "12:30"},      // the repeated section is read too
      {QStringLiteral("outra"), "FOO", "bar"},                //
      {QStringLiteral("Nenhuma"), "Foo", "<default>"},        // missing section
      {QStringLiteral("Outra"), "Hora1", "<default>"},        // a key of another section
  };
  // "<default>" marks a key that was not found, which keeps it apart from a key that is present
  // with an empty value.
  for (const auto& c : cases)
    EXPECT_EQ(s(ini.readString(c.section, QString::fromUtf8(c.key), QStringLiteral("<default>"))), c.expected)
        << c.key;

  // Integers are decimal with an optional sign, surrounding blanks and quotes, or hex after 0x or
  // 0X with at most 8 digits, taken as 32 bits, so 0xFFFFFFFF gives -1. Trailing text, a bad hex
  // digit, a bare 0x, nine hex digits, 2147483648 (one past INT_MAX), an empty value and plain
  // text all give the default of -99. INT_MIN itself is accepted.
  struct IntCase {
    const char* key;
    int expected;
  } ints[] = {
      {"Hex", 31},       {"HexUpper", 16},  {"HexMax", -1},        {"HexTooLong", -99}, {"HexBad", -99},
      {"ZeroX", -99},    {"Negative", -12}, {"Plus", 7},           {"Spaced", 42},      {"QuotedNumber", 5},
      {"Trailing", -99}, {"TooBig", -99},   {"Smallest", INT_MIN}, {"Zero", 0},         {"Remoto", -99},
      {"Missing", -99},  {"edtSql", -99},
  };
  for (const auto& c : ints)
    EXPECT_EQ(ini.readInteger(P, QString::fromUtf8(c.key), -99), c.expected) << c.key;

  // readBool is true for any integer that parses to a nonzero value (Hex 31, Negative -12) and
  // false for 0. A value that does not parse, an empty one, or a missing key returns def. "UsaFtp"
  // finds the file's "usaftp" because key names match in any case.
  struct BoolCase {
    const char* key;
    bool def;
    bool expected;
  } bools[] = {
      {"UsaFtp", false, true},  {"Hex", false, true},       {"Negative", false, true},
      {"Zero", true, false},    {"Missing", true, true},    {"Missing", false, false},
      {"Trailing", true, true}, {"Trailing", false, false}, {"Remoto", true, true},
  };
  for (const auto& c : bools)
    EXPECT_EQ(ini.readBool(P, QString::fromUtf8(c.key), c.def), c.expected) << c.key;

  // sectionExists ignores case, and also the blanks inside "[ agendamento ]".
  EXPECT_TRUE(ini.sectionExists(QStringLiteral("agendamento")));
  EXPECT_TRUE(ini.sectionExists(QStringLiteral("OUTRA")));
  EXPECT_FALSE(ini.sectionExists(QStringLiteral("Restore")));
}

// Every value reads back exactly as written; only the ones the reader would
// change are put in quotes.
TEST(IniFile, ValuesWithBlanksOrQuotesAtTheirEndsReadBackAsWritten) {
  // The writer adds quotes only when the reader would otherwise change the value. That happens
  // with a leading or trailing blank or tab, or when the value both begins and ends with a quote
  // of one kind. For example, "abc" with its quotes is stored as ""abc"" so that the reader strips
  // one pair. Unpaired or mixed quotes are stored bare.
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("x.ini"));
  const struct {
    QString value;
    QByteArray line;  // as it stands in the file
  } cases[] = {
      {QStringLiteral("abc"), "K=abc"},
      {QStringLiteral("a \"b\" c"), "K=a \"b\" c"},
      {QStringLiteral("\"abc"), "K=\"abc"},
      {QStringLiteral("\"abc'"), "K=\"abc'"},
      {QStringLiteral("\""), "K=\""},
      {QString(), "K="},
      {QStringLiteral("\"abc\""), "K=\"\"abc\"\""},
      {QStringLiteral("'abc'"), "K=\"'abc'\""},
      {QStringLiteral("\"\""), "K=\"\"\"\""},
      {QStringLiteral(" abc"), "K=\" abc\""},
      {QStringLiteral("abc "), "K=\"abc \""},
      {QStringLiteral("\tabc"), "K=\"\tabc\""},
      {QStringLiteral(" "), "K=\" \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + s(c.value) + "]");
    // Each case starts from an empty file, so the key's line is always the second one, right after
    // the "[S]" header.
    QFile::remove(path);
    IniFile file(path);
    file.writeString(QStringLiteral("S"), QStringLiteral("K"), c.value);
    EXPECT_EQ(file.readString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("-")), c.value);
    EXPECT_EQ(test::TempDir::read(path).split('\n').value(1), c.line);
    // replaceSection and readSection take the same value through the list-based path as well.
    file.replaceSection(QStringLiteral("S"), {{QStringLiteral("K"), c.value}});
    EXPECT_EQ(file.readSection(QStringLiteral("S")).value(0).second, c.value);
    // Written again unchanged: the file stays as it is.
    const QByteArray before = test::TempDir::read(path);
    file.writeString(QStringLiteral("S"), QStringLiteral("K"), c.value);
    EXPECT_EQ(test::TempDir::read(path), before);
  }
}

// A missing file reads as all defaults. eraseSection on it has nothing to do and creates no file.
TEST(IniFile, MissingFileGivesDefaultsAndTheFirstWriteCreatesIt) {
  test::TempDir dir;
  IniFile ini(dir.file(QStringLiteral("Parametros.ini")));
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21")),
            QStringLiteral("21"));
  EXPECT_EQ(ini.readInteger(QStringLiteral("Parametros"), QStringLiteral("RgBackups"), 3), 3);
  EXPECT_FALSE(ini.sectionExists(QStringLiteral("Parametros")));
  ini.eraseSection(QStringLiteral("Backup"));  // nothing to erase: no file appears
  EXPECT_FALSE(QFileInfo::exists(ini.fileName()));

  ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QStringLiteral("C:\\Backup\\"));
  ini.writeBool(QStringLiteral("Parametros"), QStringLiteral("UsaFtp"), true);
  ini.writeBool(QStringLiteral("Parametros"), QStringLiteral("Outro"), false);
  ini.writeInteger(QStringLiteral("Parametros"), QStringLiteral("RgBackups"), -1);
  ini.writeString(QStringLiteral("Backup"), QStringLiteral("Arquivo0"), QStringLiteral("C:\\Dados\\*.*"));
  // A new file takes the platform's line end: CRLF where the directory separator is a backslash,
  // LF elsewhere. Sections are separated by one blank line, keys appear in the order they were
  // written, and booleans are stored as 1 and 0.
  const QByteArray eol = QDir::separator() == QLatin1Char('\\') ? "\r\n" : "\n";
  EXPECT_EQ(test::TempDir::read(ini.fileName()),
            "[Parametros]" + eol + "Salvar=C:\\Backup\\" + eol + "UsaFtp=1" + eol + "Outro=0" + eol +
                "RgBackups=-1" + eol + eol + "[Backup]" + eol + "Arquivo0=C:\\Dados\\*.*" + eol);
}

// An existing key is rewritten on its own line, keeping the file's spelling of the name, with the
// blanks around "=" dropped. A new key goes after its section's last key, ahead of the blank line.
// A new section is appended after a blank line, and the CRLF line ends are kept throughout.
TEST(IniFile, WritesChangeOnlyTheirLineAndKeepTheFilesLineEnds) {
  test::TempDir dir;
  const QByteArray before =
      "; comentario\r\n"
      "[Parametros]\r\n"
      "Porta = 2121\r\n"
      "Desconhecida=fica\r\n"
      "\r\n"
      "[Agendamento]\r\n"
      "Hora0=08:00\r\n"
      "\r\n"
      "[Extra]\r\n"
      "x=1\r\n";
  IniFile ini(dir.write(QStringLiteral("Parametros.ini"), before));
  ini.writeString(QStringLiteral("parametros"), QStringLiteral("PORTA"), QStringLiteral("21"));
  ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Remoto"), QStringLiteral("/pub"));
  ini.writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora1"), QStringLiteral("12:00"));
  ini.writeString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), QStringLiteral("C:\\a.bak"));
  EXPECT_EQ(test::TempDir::read(ini.fileName()),
            QByteArray("; comentario\r\n"
                       "[Parametros]\r\n"
                       "Porta=21\r\n"  // the file's spelling of the key stays
                       "Desconhecida=fica\r\n"
                       "Remoto=/pub\r\n"
                       "\r\n"
                       "[Agendamento]\r\n"
                       "Hora0=08:00\r\n"
                       "Hora1=12:00\r\n"
                       "\r\n"
                       "[Extra]\r\n"
                       "x=1\r\n"
                       "\r\n"
                       "[Restore]\r\n"
                       "CaminhoRestore=C:\\a.bak\r\n"));

  // A value written is read back exactly, and a line break cannot smuggle in
  // another key.
  ini.writeString(QStringLiteral("Extra"), QStringLiteral("y"),
                  QStringLiteral("a\r\n[Parametros]\r\nPorta=1"));
  // Only the text before the first line break is stored, as the read-back of "a" shows. Porta
  // keeps the 21 written above.
  EXPECT_EQ(ini.readString(QStringLiteral("Extra"), QStringLiteral("y"), QString()), QStringLiteral("a"));
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QString()),
            QStringLiteral("21"));
}

// The same section appears as [B] and [b]. A key that lives in a later occurrence is updated there
// (Arquivo1 in [b]), while a new key goes into the first occurrence. eraseSection removes every
// occurrence together with its trailing blank line.
TEST(IniFile, RepeatedSectionIsWrittenWhereItIsReadAndErasedWhole) {
  test::TempDir dir;
  IniFile ini(dir.write(QStringLiteral("x.ini"), "[B]\nArquivo0=a\n\n[C]\nk=v\n\n[b]\nArquivo1=b\n"));
  ini.writeString(QStringLiteral("B"), QStringLiteral("Arquivo1"), QStringLiteral("B2"));
  ini.writeString(QStringLiteral("B"), QStringLiteral("Arquivo2"), QStringLiteral("c"));
  EXPECT_EQ(test::TempDir::read(ini.fileName()),
            QByteArray("[B]\nArquivo0=a\nArquivo2=c\n\n[C]\nk=v\n\n[b]\nArquivo1=B2\n"));
  ini.eraseSection(QStringLiteral("b"));
  EXPECT_EQ(test::TempDir::read(ini.fileName()), QByteArray("[C]\nk=v\n\n"));
  EXPECT_FALSE(ini.sectionExists(QStringLiteral("B")));
  EXPECT_EQ(ini.readString(QStringLiteral("B"), QStringLiteral("Arquivo0"), QStringLiteral("-")),
            QStringLiteral("-"));
}

// Nothing is cached: the const reader sees each value as soon as the other object writes it.
TEST(IniFile, EachReadSeesWhatAnotherObjectWrote) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("Parametros.ini"));
  const IniFile reader(path);
  IniFile writer(path);
  EXPECT_EQ(reader.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString()),
            QString());
  writer.writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                     QStringLiteral("100320201430"));
  EXPECT_EQ(reader.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString()),
            QStringLiteral("100320201430"));
  writer.writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                     QStringLiteral("110320200800"));
  EXPECT_EQ(reader.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString()),
            QStringLiteral("110320200800"));
}

TEST(IniFile, TextEncodingAndLongValues) {
  test::TempDir dir;
  // Accented paths survive a write and a read, as UTF-8 on disk.
  IniFile utf8(dir.file(QStringLiteral("a.ini")));
  const QString path = QStringLiteral("C:\\Cópias de Segurança\\Março\\ação €.zip");
  utf8.writeString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), path);
  EXPECT_EQ(utf8.readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), QString()), path);
  // The accented path is found in the raw bytes in its UTF-8 form.
  EXPECT_TRUE(test::TempDir::read(utf8.fileName()).contains(path.toUtf8()));

  // A file in the Windows code page is read as such and kept readable after a
  // write; a byte-order mark is no part of the first line.
  IniFile legacy(dir.write(QStringLiteral("b.ini"), "[Parametros]\r\nSalvar=C:\\C\xf3pias\\\x80\r\n"));
  EXPECT_EQ(legacy.readString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QString()),
            QStringLiteral("C:\\Cópias\\€"));
  // Writing a different key leaves Salvar's bytes alone, so it still decodes the same way
  // afterwards.
  legacy.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21"));
  EXPECT_EQ(legacy.readString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QString()),
            QStringLiteral("C:\\Cópias\\€"));
  // The byte-order mark does not become part of the "[Parametros]" header, and a write keeps it at
  // the start of the file.
  IniFile bom(dir.write(QStringLiteral("c.ini"), "\xEF\xBB\xBF[Parametros]\nPorta=2121\n"));
  EXPECT_EQ(bom.readString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QString()),
            QStringLiteral("2121"));
  bom.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21"));
  EXPECT_EQ(test::TempDir::read(bom.fileName()), QByteArray("\xEF\xBB\xBF[Parametros]\nPorta=21\n"));

  // Values of any length come back whole: a long listed path is never cut.
  IniFile longValues(dir.file(QStringLiteral("d.ini")));
  // The lengths sit on both sides of 2048 and well beyond it. Each value is length characters
  // long: 7 for "/dados/" plus length - 7 accented ones.
  for (const int length : {2047, 2048, 3000, 100000}) {
    const QString key = QStringLiteral("k%1").arg(length);
    const QString value = QStringLiteral("/dados/") + QString(length - 7, QChar(u'é'));
    longValues.writeString(QStringLiteral("S"), key, value);
    EXPECT_EQ(longValues.readString(QStringLiteral("S"), key, QString()), value) << length;
    EXPECT_EQ(longValues.readSection(QStringLiteral("S")).last().second, value) << length;
  }
}

// A UTF-8 settings file with one line saved by an 8-bit editor: every other
// line still reads as UTF-8, the odd line as Windows-1252, and a write leaves
// the bytes of every line it does not touch as they were.
TEST(IniFile, OneLatin1LineSpoilsNothingAndWritesKeepUntouchedBytes) {
  // Each check runs once with LF and once with CRLF files, so that inserted lines are shown to
  // follow the file's own line end.
  for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    test::TempDir dir;
    const QByteArray head = "[Parametros]" + eol + "Salvar=/srv/relat\xC3\xB3rios/" + eol +
                            "; coment\xE1rio do t\xE9"
                            "cnico: c\xF3pia \x80" +
                            eol +  // Windows-1252
                            "edtCopia=/srv/c\xC3\xB3pias" + eol;
    const QByteArray tail =
        eol + "[Backup]" + eol + "Arquivo0=/srv/Cau\xC3\xA7\xC3\xA3o/*.txt";  // no last line end
    // Only the comment line holds single 8-bit bytes; the other lines are UTF-8, and each line is
    // decoded on its own.
    IniFile ini(dir.write(QStringLiteral("Parametros.ini"), head + tail));
    EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QString()),
              QStringLiteral("/srv/relatórios/"));
    EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("edtCopia"), QString()),
              QStringLiteral("/srv/cópias"));
    EXPECT_EQ(ini.readString(QStringLiteral("Backup"), QStringLiteral("Arquivo0"), QString()),
              QStringLiteral("/srv/Caução/*.txt"));

    // The scheduler's stamp: one new line, UTF-8, in the file's line end.
    ini.writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                    QStringLiteral("100320201430"));
    // The new key lands after edtCopia, the section's last key, and before the blank line that
    // precedes [Backup].
    QByteArray expected = head + "DataHoraBkp=100320201430" + eol + tail;
    EXPECT_EQ(test::TempDir::read(ini.fileName()), expected);

    // A changed key rewrites its own line only; a new section ends the old last line.
    ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QStringLiteral("/srv/Março/"));
    ini.writeString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), QStringLiteral("/r/ç.bak"));
    expected.replace("Salvar=/srv/relat\xC3\xB3rios/", "Salvar=/srv/Mar\xC3\xA7o/");
    // The file has no final line end, so appending [Restore] first ends Arquivo0's line, then adds
    // the blank line and the header.
    expected += eol + eol + "[Restore]" + eol + "CaminhoRestore=/r/\xC3\xA7.bak" + eol;
    EXPECT_EQ(test::TempDir::read(ini.fileName()), expected);

    // Rewriting the list leaves the odd line's bytes alone too.
    ini.replaceSection(QStringLiteral("Backup"),
                       {{QStringLiteral("Arquivo0"), QStringLiteral("/srv/só.txt")}});
    const QByteArray after = test::TempDir::read(ini.fileName());
    EXPECT_TRUE(
        after.contains("; coment\xE1rio do t\xE9"
                       "cnico: c\xF3pia \x80" +
                       eol));
    EXPECT_TRUE(after.endsWith("[Backup]" + eol + "Arquivo0=/srv/s\xC3\xB3.txt" + eol));
    EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Salvar"), QString()),
              QStringLiteral("/srv/Março/"));
  }
}

// Twenty writes and one erase leave only the settings file in the folder, hidden and system
// entries included, so each write leaves nothing else behind.
TEST(IniFile, WritesReplaceTheFileWholeAndLeaveNoTemporaryFile) {
  test::TempDir dir;
  IniFile ini(dir.file(QStringLiteral("Parametros.ini")));
  for (int i = 0; i < 20; ++i)
    ini.writeString(QStringLiteral("Backup"), QStringLiteral("Arquivo") + QString::number(i),
                    QStringLiteral("x"));
  ini.eraseSection(QStringLiteral("Backup"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("Parametros.ini")});
}

TEST(IniFile, SectionReadAndReplacedInOneGo) {
  test::TempDir dir;
  IniFile ini(dir.write(QStringLiteral("x.ini"),
                        "[Backup]\r\nArquivo0 = \"C:\\a b\"\r\nArquivo2=c\r\n\r\n[Outra]\r\nk=v\r\n\r\n"
                        "[BACKUP]\r\nArquivo0=repetida\r\nArquivo9=z\r\n"));
  // Every occurrence of the section is read in file order. Repeated keys are kept, and the quotes
  // and blanks around values are removed.
  const IniFile::Entries read = ini.readSection(QStringLiteral("backup"));
  const IniFile::Entries expected = {{QStringLiteral("Arquivo0"), QStringLiteral("C:\\a b")},
                                     {QStringLiteral("Arquivo2"), QStringLiteral("c")},
                                     {QStringLiteral("Arquivo0"), QStringLiteral("repetida")},
                                     {QStringLiteral("Arquivo9"), QStringLiteral("z")}};
  EXPECT_EQ(read, expected);
  EXPECT_TRUE(ini.readSection(QStringLiteral("Nenhuma")).isEmpty());

  // Every occurrence goes; the new section comes at the end, in the file's
  // line ends.
  ini.replaceSection(QStringLiteral("Backup"), {{QStringLiteral("Arquivo0"), QStringLiteral("C:\\a b")},
                                                {QStringLiteral("Arquivo1"), QStringLiteral("c")}});
  EXPECT_EQ(test::TempDir::read(ini.fileName()),
            QByteArray("[Outra]\r\nk=v\r\n\r\n[Backup]\r\nArquivo0=C:\\a b\r\nArquivo1=c\r\n"));
  ini.replaceSection(QStringLiteral("backup"), {});
  EXPECT_EQ(test::TempDir::read(ini.fileName()), QByteArray("[Outra]\r\nk=v\r\n\r\n"));

  // Nothing to erase and nothing to write: no file is created.
  IniFile none(dir.file(QStringLiteral("none.ini")));
  // When the section is absent and the list is empty, nothing is written and no file is created.
  none.replaceSection(QStringLiteral("Backup"), {});
  EXPECT_FALSE(QFileInfo::exists(none.fileName()));
}

TEST(IniFile, UnwritableFileGivesTheErrorText) {
  test::TempDir dir;
  // Root can write almost anywhere, but not below a regular file.
  const QString blocker = dir.write(QStringLiteral("not-a-folder"), "x");
  // The path runs through a regular file, so creating the settings file fails, even for root.
  const QString path = blocker + QStringLiteral("/Parametros.ini");
  IniFile ini(path);
  try {
    ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21"));
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message is exactly the text plus the path as it was given.
    EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + path);
  }
  EXPECT_THROW(ini.writeBool(QStringLiteral("Parametros"), QStringLiteral("UsaFtp"), true), Error);
  // The failed write left nothing behind, so a read still returns the default.
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("d")),
            QStringLiteral("d"));
}

TEST(IniFile, ReadOnlyFileIsNeverReplaced) {
  test::TempDir dir;
  const QByteArray before = "[Parametros]\nPorta=2121\n";
  IniFile ini(dir.write(QStringLiteral("Parametros.ini"), before));
  ASSERT_TRUE(QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  // Each of the three kinds of change is tried against the read-only file. Each must throw, and
  // the file must still hold its original bytes.
  const std::function<void()> writes[] = {
      [&] { ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21")); },
      [&] {
        ini.replaceSection(QStringLiteral("Backup"), {{QStringLiteral("Arquivo0"), QStringLiteral("a")}});
      },
      [&] { ini.eraseSection(QStringLiteral("Parametros")); },
  };
  for (const auto& write : writes) {
    try {
      write();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + ini.fileName());
    }
    EXPECT_EQ(test::TempDir::read(ini.fileName()), before);
  }
  // Writable again, the same file takes the change.
  ASSERT_TRUE(QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21"));
  EXPECT_EQ(ini.readString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QString()),
            QStringLiteral("21"));
}

#ifndef Q_OS_WIN
// A full disk, played by a file size limit for this process: files cannot
// grow beyond `bytes` while it lives.
class FileSizeLimit {
 public:
  // Saves the current limit, then ignores SIGXFSZ so that growing a file past the limit fails the
  // write instead of ending the process. Only the soft limit is lowered. ok() reports whether
  // setrlimit succeeded.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // Restores the saved limit and signal handler, so code after the guard's scope runs with the old
  // limit.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, handler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  void (*handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST(IniFile, FailedWriteLeavesTheOldFileIntact) {
  test::TempDir dir;
  // The file is 48 bytes, under the 64-byte limit. Both changes below grow it past 64, so their
  // write fails partway.
  const QByteArray before = "[Parametros]\nPorta=2121\n\n[Backup]\nArquivo0=C:\\a\n";
  IniFile ini(dir.write(QStringLiteral("Parametros.ini"), before));
  const QString expected = QStringLiteral("Unable to write to ") + ini.fileName();
  const std::function<void()> writes[] = {
      [&] {
        ini.writeString(QStringLiteral("Parametros"), QStringLiteral("Remoto"),
                        QString(200, QLatin1Char('r')));
      },
      [&] {
        IniFile::Entries many;
        for (int i = 0; i < 20; ++i)
          many.append({QStringLiteral("Arquivo%1").arg(i), QStringLiteral("C:\\x")});
        ini.replaceSection(QStringLiteral("Backup"), many);
      },
  };
  for (const auto& write : writes) {
    QString message;
    {
      // The limit covers only the write. It is lifted at the end of the block, before the file is
      // checked.
      FileSizeLimit limit(64);
      ASSERT_TRUE(limit.ok());
      try {
        write();
      } catch (const Error& e) {
        message = e.message();
      }
    }
    EXPECT_EQ(message, expected);
    EXPECT_EQ(test::TempDir::read(ini.fileName()), before);
    // No partial temporary file is left beside the settings file after the failure.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Parametros.ini")});
  }
}

TEST(IniFile, NewFileIsForItsOwnerOnlyAndAnExistingFileKeepsItsMode) {
  test::TempDir dir;
  // Returns the permission bits, or 0xFFFF when stat fails, which matches no expected mode.
  auto mode = [](const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
  };
  // With umask 0 the mask removes nothing, so 0600 can only come from IniFile itself.
  const mode_t oldMask = umask(0);  // even with a permissive umask
  IniFile fresh(dir.file(QStringLiteral("Parametros.ini")));
  fresh.writeString(QStringLiteral("Parametros"), QStringLiteral("PasswordFtp"), QStringLiteral("segredo"));
  umask(oldMask);
  EXPECT_EQ(mode(fresh.fileName()), 0600u);

  IniFile shared(dir.write(QStringLiteral("shared.ini"), "[Parametros]\n"));
  // The existing file's 0640 mode must survive a rewrite and not be reset to 0600.
  ASSERT_EQ(chmod(QFile::encodeName(shared.fileName()).constData(), 0640), 0);
  shared.writeString(QStringLiteral("Parametros"), QStringLiteral("Porta"), QStringLiteral("21"));
  EXPECT_EQ(mode(shared.fileName()), 0640u);
}
#endif

namespace {

// A name with a line break would be written as two lines, the second read back
// as a header or a key of its own: every write and erase refuses it and leaves
// the file byte for byte as it was.
TEST(IniFileNames, ALineBreakInASectionOrKeyNameIsRefused) {
  // Each case puts a CR or LF in a section or key name, through every kind of write and erase.
  // Each must throw Error, and kWindowsFile's bytes must stay unchanged.
  test::TempDir dir;
  const QString path = dir.write(QStringLiteral("Parametros.ini"), kWindowsFile);
  IniFile file(path);
  const QString ok = QStringLiteral("Parametros");
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const QList<Case> cases = {
      {"section with LF",
       [&] { file.writeString(QStringLiteral("Parametros]\n[Outra"), ok, QStringLiteral("v")); }},
      {"key with CR LF",
       [&] { file.writeString(ok, QStringLiteral("Porta\r\nSalvar"), QStringLiteral("v")); }},
      {"key with CR", [&] { file.writeInteger(ok, QStringLiteral("A\rB"), 1); }},
      {"erased section with LF", [&] { file.eraseSection(QStringLiteral("Parametros\n")); }},
      {"replaced section with CR", [&] { file.replaceSection(QStringLiteral("\rBackup"), {}); }},
      {"replaced section's key with LF",
       [&] {
         file.replaceSection(QStringLiteral("Backup"),
                             {{QStringLiteral("Arquivo0\nHora0"), QStringLiteral("x")}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(c.change(), Error);
    EXPECT_EQ(test::TempDir::read(path), kWindowsFile);
  }
}

}  // namespace
