// The data link (.udl) reader and its ODBC connection string.
#include <gtest/gtest.h>

#include "database/data_link.h"
#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace zelt {
namespace {

// Prefixes the FF FE byte-order mark and then copies the string's UTF-16 code units as they lie in
// memory, two bytes each, so "A" becomes FF FE 41 00 on a little-endian host.
QByteArray utf16le(const QString& text) {
  QByteArray bytes("\xFF\xFE");
  bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  return bytes;
}

// The two lines a Windows-written .udl starts with, a section line and a comment, both ending in
// CRLF; the cases reuse it in UTF-16 and UTF-8, and some leave it out entirely.
const QString kHeader = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n");

// One reader input and its expected result: a non-empty error means the read must fail and the
// settings fields are ignored, and port 0 is what a Data Source without a port yields.
struct FileCase {
  const char* name;
  QByteArray bytes;
  // Expected settings, or the text the error must hold.
  QString server, instance;
  int port;
  QString catalog, user, password;
  bool sspi;
  QString error;
};

// Covers the encodings (UTF-16 with mark, UTF-8 with or without), both line ends, keys in any
// letter case with the uid/pwd aliases, blanks and a tcp: prefix around the server, "(local)" read
// as localhost, and quoting where a doubled quote stands for one, so 'O''Neil' reads as O'Neil.
TEST(DataLink, ReadsFilesAsWindowsAndOthersWriteThem) {
  // Error texts count items from 1 over the ';'-separated pieces, so "garbage" in "Data
  // Source=srv;garbage;User ID=sa" is item 2.
  const QList<FileCase> cases = {
      {"utf-16le with mark, as Windows writes it",
       utf16le(kHeader + QStringLiteral("Provider=SQLOLEDB.1;Password=Segredo1;Persist Security Info=True;"
                                        "User ID=sa;Initial Catalog=LOJA;Data Source=SERVIDOR\r\n")),
       "SERVIDOR", "", 0, "LOJA", "sa", "Segredo1", false, ""},
      {"utf-8 without mark, LF lines",
       (QStringLiteral(
            "[oledb]\n;comment\nData Source=10.0.0.5;Initial Catalog=Lojá;User ID=sa;Password=x\n"))
           .toUtf8(),
       "10.0.0.5", "", 0, QStringLiteral("Lojá"), "sa", "x", false, ""},
      {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + "[oledb]\r\nData Source=srv;User ID=u;Password=p\r\n",
       "srv", "", 0, "", "u", "p", false, ""},
      {"named instance",
       (kHeader + QStringLiteral("Data Source=SERVIDOR\\SQLEXPRESS;User ID=sa;Password=p")).toUtf8(),
       "SERVIDOR", "SQLEXPRESS", 0, "", "sa", "p", false, ""},
      {"host and port, tcp prefix, blanks",
       (kHeader + QStringLiteral("data source = tcp:db.local , 1500 ; initial catalog=LOJA;uid=sa;pwd=p"))
           .toUtf8(),
       "db.local", "", 1500, "LOJA", "sa", "p", false, ""},
      {"instance and port", QByteArray("Data Source=(local)\\SQL2019,1444;User ID=sa;Password=p"),
       "localhost", "SQL2019", 1444, "", "sa", "p", false, ""},
      {"quoted values with separators and doubled quotes",
       utf16le(kHeader +
               QStringLiteral("Password=\"a;b=\"\"c\"\"}\";User ID='O''Neil';Initial Catalog=\"Loja "
                              "[1]\";Data Source=srv")),
       "srv", "", 0, "Loja [1]", "O'Neil", "a;b=\"c\"}", false, ""},
      {"integrated security", QByteArray("Integrated Security=SSPI;Initial Catalog=LOJA;Data Source=srv"),
       "srv", "", 0, "LOJA", "", "", true, ""},
      {"no server", QByteArray("[oledb]\r\nProvider=SQLOLEDB.1;User ID=sa;Password=p\r\n"), "", "", 0, "", "",
       "", false, "não indica o servidor (Data Source)"},
      {"empty server", QByteArray("Data Source=;User ID=sa"), "", "", 0, "", "", "", false,
       "não indica o servidor"},
      {"bad port", QByteArray("Data Source=srv,abc"), "", "", 0, "", "", "", false,
       "a porta em Data Source não é um número de 1 a 65535"},
      {"empty file", QByteArray(), "", "", 0, "", "", "", false, "não contém configurações de conexão"},
      {"only the header", utf16le(kHeader), "", "", 0, "", "", "", false,
       "não contém configurações de conexão"},
      {"not a pair", QByteArray("Data Source=srv;garbage;User ID=sa"), "", "", 0, "", "", "", false,
       "o item 2 da cadeia de conexão não é um par chave=valor"},
      {"unclosed quote", QByteArray("Data Source=srv;Password=\"abc"), "", "", 0, "", "", "", false,
       "o valor entre aspas do item 2 da cadeia de conexão não foi fechado"},
      {"binary garbage", QByteArray("\x00\x01\x02\xFF\x80\x81", 6), "", "", 0, "", "", "", false,
       "não é texto UTF-16 nem UTF-8"},
      {"odd utf-16", QByteArray("\xFF\xFE\x41", 3), "", "", 0, "", "", "", false,
       "não é um texto UTF-16 válido"},
      {"other section", QByteArray("[odbc]\r\nData Source=srv"), "", "", 0, "", "", "", false,
       "seção inesperada na linha 1"},
  };
  // All cases reuse one directory and file name, each write replacing the previous file.
  test::TempDir dir;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.write(QStringLiteral("case.udl"), c.bytes);
    // A failure must be a DbError whose text holds both the expected phrase and the file's path;
    // continue then skips the field checks.
    if (!c.error.isEmpty()) {
      try {
        readDataLinkFile(path);
        ADD_FAILURE() << "no error";
      } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(c.error)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
      }
      continue;
    }
    const DataLink link = readDataLinkFile(path);
    EXPECT_EQ(link.server, c.server);
    EXPECT_EQ(link.instance, c.instance);
    EXPECT_EQ(link.port, c.port);
    EXPECT_EQ(link.catalog, c.catalog);
    EXPECT_EQ(link.userId, c.user);
    EXPECT_EQ(link.password, c.password);
    EXPECT_EQ(link.integratedSecurity, c.sspi);
  }
}

// A missing file's message begins with the quoted path and a colon, with the system's reason after
// it, so only that prefix is checked; an empty path gets its own fixed message with no path.
TEST(DataLink, MissingFileNamesItself) {
  try {
    readDataLinkFile(QStringLiteral("/no/such/conexao.udl"));
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.message().startsWith(
        QStringLiteral("Não foi possível ler o arquivo de vínculo de dados \"/no/such/conexao.udl\": ")))
        << e.message().toStdString();
  }
  try {
    readDataLinkFile(QString());
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Nenhum arquivo de vínculo de dados foi informado."));
  }
}

#ifndef _WIN32
// With neither instance nor port the builder adds Port=1433, and the master variant differs only
// in Database=master.
TEST(DataLink, OdbcConnectionStringForFreeTds) {
  DataLink link;
  link.server = QStringLiteral("SERVIDOR");
  link.catalog = QStringLiteral("LOJA");
  link.userId = QStringLiteral("sa");
  // The ';' and '=' in this password make the builder wrap it in braces.
  link.password = QStringLiteral("a;b=c");
  EXPECT_EQ(odbcConnectionString(link),
            QStringLiteral("Driver=FreeTDS;Server=SERVIDOR;Port=1433;TDS_Version=7.4;Database=LOJA;UID=sa;"
                           "PWD={a;b=c};"));
  EXPECT_EQ(odbcConnectionStringOnMaster(link),
            QStringLiteral("Driver=FreeTDS;Server=SERVIDOR;Port=1433;TDS_Version=7.4;Database=master;UID=sa;"
                           "PWD={a;b=c};"));
  link.password = QStringLiteral("a}b");  // FreeTDS reads a "}" as it is outside braces
  EXPECT_TRUE(odbcConnectionString(link).endsWith(QStringLiteral(";PWD=a}b;")));
  // Neither value can be written plainly or in braces, so the builder refuses it; the check covers
  // only the message's opening, which names the Password key and the '}'.
  for (const QString& impossible : {QStringLiteral("a;b}c"), QStringLiteral("{ab}")}) {
    link.password = impossible;
    try {
      odbcConnectionString(link);
      ADD_FAILURE() << "no error for " << impossible.toStdString();
    } catch (const DbError& e) {
      EXPECT_TRUE(
          e.message().startsWith(QStringLiteral("O valor de Password no vínculo de dados contém \"}\"")))
          << e.message().toStdString();
    }
  }

  link.instance = QStringLiteral("SQLEXPRESS");  // found through the browser service: no port
  // An empty catalog drops the Database key entirely, and the outer blanks force braces, as the
  // expected string shows.
  link.catalog.clear();
  link.password = QStringLiteral(" blank ");
  EXPECT_EQ(
      odbcConnectionString(link),
      QStringLiteral("Driver=FreeTDS;Server=SERVIDOR\\SQLEXPRESS;TDS_Version=7.4;UID=sa;PWD={ blank };"));
  link.port = 1500;  // a port wins over the instance
  // Server then drops the instance, and the given port replaces the default 1433.
  EXPECT_TRUE(
      odbcConnectionString(link).startsWith(QStringLiteral("Driver=FreeTDS;Server=SERVIDOR;Port=1500;")));

  // Integrated security cannot be expressed in this connection string, so the builder refuses it.
  link.integratedSecurity = true;
  try {
    odbcConnectionString(link);
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("segurança integrada (SSPI)")))
        << e.message().toStdString();
  }
}
#endif

// Quoted values reach the real driver intact: passwords holding ";", "=",
// outer blanks, "{" or "}" log in.
TEST(DataLink, QuotedPasswordsLogInThroughTheDriver) {
  for (const QString& password :
       {QStringLiteral("p;w=d 1 "), QStringLiteral(" p}w{d"), QStringLiteral("{p;w")}) {
    SCOPED_TRACE(password.toStdString());
    test::SimServer sim(test::simDefinition(QStringLiteral("LOJA"), {}, QStringLiteral("sa"), password));
    const QString udl = sim.dir().write(
        QStringLiteral("q.udl"),
        utf16le(kHeader +
                QStringLiteral("Password=\"%1\";User ID=sa;Initial Catalog=LOJA;Data Source=127.0.0.1,%2")
                    .arg(password)
                    .arg(sim.port())));
    test::RecordingHost host;
    OdbcConnection con;
    // The FILE NAME= form makes the connection read the .udl itself; defaultDatabase returning
    // LOJA shows the login worked, and lastConnectError is printed when it did not.
    con.setConnectionString(QStringLiteral("FILE NAME=") + udl);
    con.connect();
    EXPECT_EQ(con.defaultDatabase(host), QStringLiteral("LOJA")) << con.lastConnectError().toStdString();
  }
}

}  // namespace
}  // namespace zelt

namespace zelt {
namespace {

// No error text of the reader quotes the init string: any piece of it, a key
// or a data source included, may be (part of) the password.
TEST(DataLinkFile, ErrorsNeverQuoteAPieceOfTheInitString) {
  // Each case puts the marker Segredo1 in or next to the piece the reader fails on; error is the
  // exact reason text expected.
  struct Case {
    const char* name;
    QByteArray text;
    QString error;
  };
  const QList<Case> cases = {
      {"a password's \";\" breaks the init string", "Data Source=srv;Password=ab;Segredo1;User ID=sa",
       QStringLiteral("o item 3 da cadeia de conexão não é um par chave=valor")},
      {"section header run into the init string",
       "[oledb]Provider=SQLOLEDB.1;Password=Segredo1;User ID=sa;Data Source=srv\r\n",
       QStringLiteral("seção inesperada na linha 1")},
      {"init string starting with \"[\"", "[oledb]\r\n; comment\r\n[Password=Segredo1;Data Source=srv\r\n",
       QStringLiteral("seção inesperada na linha 3")},
      {"password run into the data source", "Data Source=srv,Segredo1;User ID=sa",
       QStringLiteral("a porta em Data Source não é um número de 1 a 65535")},
      {"a password's \";\" makes a key before a quote", "Data Source=srv;Password=ab;Segredo1=\"x\"y",
       QStringLiteral("há texto depois do valor entre aspas do item 3 da cadeia de conexão")},
      {"unclosed quote after a password's \";\"", "Data Source=srv;Password=ab;Segredo1=\"x",
       QStringLiteral("o valor entre aspas do item 3 da cadeia de conexão não foi fechado")},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.write(QStringLiteral("senha.udl"), c.text);
    try {
      readDataLinkFile(path);
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      // Exact equality pins the whole message to the quoted path, the reason and a final period,
      // so no piece of the init string can be appended; the contains check then names the marker
      // directly.
      EXPECT_EQ(e.message(), QStringLiteral("Arquivo de vínculo de dados \"%1\": %2.").arg(path, c.error));
      EXPECT_FALSE(e.message().contains(QStringLiteral("Segredo1"))) << e.message().toStdString();
    }
  }
}

}  // namespace
}  // namespace zelt
