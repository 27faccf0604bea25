// The FTP handlers of the window: "Testar", the status line, the page
// "Baixar Arquivos" with its load, downloads and progress, against Debian's
// pyftpdlib and a scripted server for hostile replies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "platform/formatting.h"
#include "remote/ftp_client.h"
#include "remote/remote_file_table.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/temp_dir.h"

// Reads and sets the window's private transfer state.
struct TForm1Access {
  static bool& carregar(TForm1& f) { return f.carregar; }
  static qint32& tamanhoAtual(TForm1& f) { return f.TamanhoAtual; }
  static double& totalKb(TForm1& f) { return f.TotalKb; }
  static double& transferidoKb(TForm1& f) { return f.TransferidoKb; }
};

namespace {

using zelt::RemoteFileTable;
using zelt::test::FtpTestServer;
const QChar CR(13);

struct FtpWindowTest : ::testing::Test {
  zelt::test::TempDir dir;
  zelt::test::TempDir root;
  zelt::test::FakeDialogs dialogs;
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
  QStringList panels;  // "0:text" / "1:text" as the status bar showed them

  void SetUp() override {
    auto shown = form->IdFTP1->onStatus;
    form->IdFTP1->onStatus = [this, shown](zelt::FtpStatus s, const QString& t) {
      shown(s, t);
      const int panel = zelt::statusPanelText(s, t).panel;
      panels << QString::number(panel) + QLatin1Char(':') + form->StatusBar1->panelText(panel);
    };
  }
  void aim(const FtpTestServer& server, const QString& folder = QStringLiteral("/")) {
    ASSERT_TRUE(server.running()) << server.startError().toStdString();
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtusername->setText(QString::fromLatin1(FtpTestServer::kUser));
    form->edtpassord->setText(QString::fromLatin1(FtpTestServer::kPassword));
    form->edtPorta->setText(QString::number(server.port()));
    form->edtPasta->setText(folder);
    form->edtLocal->setText(dir.file(QStringLiteral("baixados")));
  }
  QString local(const QString& name) const { return dir.file(QStringLiteral("baixados/") + name); }
  int rowOf(const QString& name) const {
    for (int i = 0; i < form->rxArquivos->count(); ++i)
      if (form->rxArquivos->row(i).arquivo == name) return i;
    return -1;
  }
  void tick(const QString& name) {
    const int i = rowOf(name);
    ASSERT_GE(i, 0) << name.toStdString();
    // As the user does: a click on the check box cell of the grid.
    form->rxArquivos->setData(form->rxArquivos->index(i, RemoteFileTable::Ok), Qt::Checked,
                              Qt::CheckStateRole);
  }
  QString processo(const QString& name) const { return form->rxArquivos->row(rowOf(name)).processo; }
  QString display(const QString& name, RemoteFileTable::Field field) const {
    return form->rxArquivos->data(form->rxArquivos->index(rowOf(name), field)).toString();
  }
  void noPasswordShown() const {
    const QString password = QString::fromLatin1(FtpTestServer::kPassword);
    for (const QString& m : dialogs.messages + dialogs.errors + panels)
      EXPECT_FALSE(m.contains(password)) << m.toStdString();
  }
};

// "Testar" logs in; the connection panel passes through its texts while
// panel 1 says what is tested and gets its text back after. A second
// "Testar" proves the settings again with a login of its own; ConectaFtp on
// the open connection sends nothing at all.
TEST_F(FtpWindowTest, TestarConnectsOnceAndTheStatusLineFollows) {
  FtpTestServer::PyftpdOptions writable;
  writable.writable = true;  // "Testar" writes a small file and removes it
  const auto server = FtpTestServer::pyftpd(root.path(), writable);
  aim(*server);
  form->Button1->setEnabled(true);
  form->GroupBox1->setEnabled(true);
  const QString panelBefore = form->StatusBar1->panelText(1);
  form->Button1->click();
  EXPECT_TRUE(form->IdFTP1->Connected());
  EXPECT_EQ(panels, (QStringList{"0: Conectando FTP", "0: Conectado FTP.", "1:Testando conexão com 127.0.0.1…"}));
  EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral(" Conectado FTP."));
  EXPECT_EQ(form->StatusBar1->panelText(1), panelBefore);
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Conexão com o servidor estabelecida.")});
  dialogs.messages.clear();

  // The server logs each command as it arrives, before answering it.
  const auto received = [&server] { return server->log().count(QStringLiteral("<- ")); };
  form->Button1->click();
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Conexão com o servidor estabelecida.")});
  EXPECT_EQ(server->log().count(QStringLiteral("<- USER")), 2);
  const QString logBefore = server->log();
  const qsizetype before = received();
  const qsizetype panelsBefore = panels.size();
  form->ConectaFtp();
  EXPECT_EQ(panels.size(), panelsBefore);
  EXPECT_EQ(dialogs.messages.size(), 1);  // ConectaFtp itself shows nothing
  // A listing over the same connection comes after whatever those sent: the
  // server then has the listing's commands only, no second login.
  form->IdFTP1->List();
  const QString after = server->log().mid(logBefore.size());
  EXPECT_GT(received(), before);
  EXPECT_FALSE(after.contains(QStringLiteral("<- USER"))) << after.toStdString();
  EXPECT_FALSE(after.contains(QStringLiteral("<- PASS"))) << after.toStdString();
  EXPECT_FALSE(after.contains(QStringLiteral("<- QUIT"))) << after.toStdString();

  // A host given by name is looked up first.
  form->IdFTP1->Quit();
  panels.clear();
  form->edthostname->setText(QStringLiteral("localhost"));
  form->ConectaFtp();
  ASSERT_FALSE(panels.isEmpty());
  EXPECT_EQ(panels.front(), QStringLiteral("0: Resolvendo..."));
  EXPECT_TRUE(form->IdFTP1->Connected());
  noPasswordShown();
}

// "Testar" with other settings than the open connection's closes it first
// and connects anew.
TEST_F(FtpWindowTest, TestarWithChangedSettingsReconnects) {
  const auto server = FtpTestServer::pyftpd(root.path());
  aim(*server);
  form->Button1->setEnabled(true);
  form->GroupBox1->setEnabled(true);
  form->Button1->click();
  ASSERT_TRUE(form->IdFTP1->Connected());
  form->edtpassord->setText(QStringLiteral("errada"));
  dialogs.errors.clear();
  form->Button1->click();
  EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("Ocorreu um erro!") + CR +
                                        QStringLiteral("O servidor recusou o usuário ou a senha. (Authentication failed.)")});
  EXPECT_FALSE(form->IdFTP1->Connected());
  EXPECT_EQ(server->log().count(QStringLiteral("<- USER")), 2);
  EXPECT_EQ(server->log().count(QStringLiteral("<- QUIT")), 1);
  noPasswordShown();
}

// Every failure of ConectaFtp: "Ocorreu um erro!", CR, the error's text, then
// Quit; the connection panel ends at " FTP." where a connection was open.
TEST_F(FtpWindowTest, ConnectionFailuresShowTheErrorAndQuit) {
  const auto server = FtpTestServer::pyftpd(root.path());
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QString refusedPort = QString::number(closed.serverPort());
  closed.close();
  const struct {
    const char* what;
    QString host, password, port, folder;
    QString error;
    bool sawOpenConnection;
  } cases[] = {
      {"wrong folder", QStringLiteral("127.0.0.1"), QStringLiteral("s3nha"), QString(),
       QStringLiteral("/nao/existe"),
       QStringLiteral("Arquivo ou pasta não encontrado no servidor. (No such file or directory.)"), true},
      {"wrong password", QStringLiteral("127.0.0.1"), QStringLiteral("errada"), QString(), QStringLiteral("/"),
       QStringLiteral("O servidor recusou o usuário ou a senha. (Authentication failed.)"), true},
      {"empty host", QString(), QStringLiteral("s3nha"), QString(), QStringLiteral("/"),
       QStringLiteral("A Host is required"), false},
      {"port 0", QStringLiteral("127.0.0.1"), QStringLiteral("s3nha"), QStringLiteral("0"),
       QStringLiteral("/"), QStringLiteral("A Port is required"), false},
      {"port 65536", QStringLiteral("127.0.0.1"), QStringLiteral("s3nha"), QStringLiteral("65536"),
       QStringLiteral("/"), QStringLiteral("A Port is required"), false},
      {"connection refused", QStringLiteral("127.0.0.1"), QStringLiteral("s3nha"), refusedPort,
       QStringLiteral("/"),
       QStringLiteral("Não foi possível conectar a 127.0.0.1 porta ") + refusedPort + QLatin1Char('.'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    aim(*server, c.folder);
    form->edthostname->setText(c.host);
    form->edtpassord->setText(c.password);
    if (!c.port.isNull()) form->edtPorta->setText(c.port);
    dialogs.errors.clear();
    panels.clear();
    form->ConectaFtp();
    // The library's own words may follow in parentheses.
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].startsWith(QStringLiteral("Ocorreu um erro!") + CR + c.error))
        << dialogs.errors[0].toStdString();
    EXPECT_FALSE(form->IdFTP1->Connected());
    if (c.sawOpenConnection) {
      EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral(" FTP."));
    } else {
      EXPECT_TRUE(panels.isEmpty());
    }
  }
  // The wrong folder was asked for after the login: the session ended with QUIT.
  const QString log = server->log();
  EXPECT_TRUE(log.contains(QStringLiteral("<- CWD /nao/existe")));
  EXPECT_TRUE(log.contains(QStringLiteral("<- QUIT")));
  noPasswordShown();
}

// A port text that is no number means 21.
TEST_F(FtpWindowTest, PortTextThatIsNoNumberConnectsToPort21) {
  const struct { const char* text; } cases[] = {{"abc"}, {""}};
  for (const auto& c : cases) {
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtPorta->setText(QString::fromLatin1(c.text));
    form->ConectaFtp();
    EXPECT_EQ(form->IdFTP1->port, 21) << c.text;
  }
}

// Loading: one row per entry, files and folders, names cut to 100 characters,
// sizes in kilobytes, local dates; "Receber" enabled. The same through MLSD and
// through LIST (a server without MLST), both sent without an argument.
TEST_F(FtpWindowTest, LoadListsFilesFoldersAndOddNamesOverMlsdAndList) {
  const QString longName = QString(120, QLatin1Char('n')) + QStringLiteral(".zip");
  root.write(QStringLiteral("pasta/backup 2026.zip"), QByteArray(1536, 'a'));
  root.write(QStringLiteral("pasta/b.txt"), QByteArray(2560, 'b'));
  root.write(QStringLiteral("pasta/relatório.txt"), QByteArray(10, 'c'));
  root.write(QStringLiteral("pasta/") + longName, QByteArray(1, 'd'));
  QDir(root.path()).mkpath(QStringLiteral("pasta/Sub"));
  const QDateTime when = QDateTime::currentDateTime().addSecs(-3600);
  for (const QString& name : QDir(root.file(QStringLiteral("pasta"))).entryList(QDir::Files)) {
    QFile f(root.file(QStringLiteral("pasta/") + name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
    const auto server = FtpTestServer::pyftpd(root.path(), mlsd);
    form->IdFTP1->Quit();
    aim(*server, QStringLiteral("/pasta"));
    form->Btn_Carregar->click();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(form->rxArquivos->count(), 5);
    EXPECT_TRUE(form->Btn_Download->isEnabled());
    EXPECT_TRUE(TForm1Access::carregar(*form));
    EXPECT_EQ(display(QStringLiteral("backup 2026.zip"), RemoteFileTable::Tamanho), QStringLiteral("1,50"));
    EXPECT_EQ(display(QStringLiteral("b.txt"), RemoteFileTable::Tamanho), QStringLiteral("2,50"));
    EXPECT_GE(rowOf(QStringLiteral("relatório.txt")), 0);
    EXPECT_GE(rowOf(QStringLiteral("Sub")), 0);
    EXPECT_GE(rowOf(longName.left(100)), 0);
    // MLSD carries UTC seconds; pyftpdlib's LIST shows UTC hours and minutes.
    const QDateTime shown = mlsd ? when
                                 : QDateTime(when.toUTC().date(),
                                             QTime(when.toUTC().time().hour(), when.toUTC().time().minute()));
    EXPECT_EQ(display(QStringLiteral("b.txt"), RemoteFileTable::Data),
              zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), shown));
    for (int i = 0; i < form->rxArquivos->count(); ++i) {
      EXPECT_FALSE(form->rxArquivos->row(i).ok);
      EXPECT_TRUE(form->rxArquivos->row(i).processo.isEmpty());
    }
    const QString log = server->log();
    EXPECT_TRUE(log.contains(mlsd ? QStringLiteral("<- MLSD\n") : QStringLiteral("<- LIST\n")))
        << log.toStdString();
    // ConectaFtp's; the load finds the connection in that folder already.
    EXPECT_EQ(log.count(QStringLiteral("<- CWD /pasta")), 1);
  }
}

// A load without a connection: the connect error alone (one failure, one
// box), the table untouched and "Receber" disabled.
TEST_F(FtpWindowTest, LoadWithoutConnectionLeavesTheTableAndKeepsReceberDisabled) {
  form->rxArquivos->open();
  form->rxArquivos->append({false, QStringLiteral("antigo.zip"), {}, {}, 1, 0});
  form->Btn_Download->setEnabled(true);
  form->edthostname->clear();
  form->Btn_Carregar->click();
  EXPECT_EQ(dialogs.errors,
            QStringList{QStringLiteral("Ocorreu um erro!") + CR + QStringLiteral("A Host is required")});
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_EQ(form->rxArquivos->count(), 1);
  EXPECT_FALSE(form->Btn_Download->isEnabled());

  // "Receber" the same: the connect error once, no box per ticked file.
  form->rxArquivos->setOk(0, true);
  dialogs.errors.clear();
  form->Btn_Download->setEnabled(true);
  form->Btn_Download->click();
  EXPECT_EQ(dialogs.errors,
            QStringList{QStringLiteral("Ocorreu um erro!") + CR + QStringLiteral("A Host is required")});
}

// A LIST reply no parser knows: the default error box with the Part's text.
TEST_F(FtpWindowTest, ListReplyWithoutKnownFormatFailsTheLoad) {
  const auto server = FtpTestServer::scripted(QStringLiteral("plain"));
  aim(*server);
  form->Btn_Carregar->click();
  EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("No FTP list parsers have been registered.")});
  EXPECT_EQ(form->rxArquivos->count(), 0);
  EXPECT_FALSE(form->Btn_Download->isEnabled());
}

// Downloads: every ticked file arrives byte for byte, replacing an older local
// copy; unticked rows stay untouched; a refused file shows the download
// message and keeps its older local copy, and the next ticked file still comes.
TEST_F(FtpWindowTest, DownloadsTickedFilesByteIdenticalWithTheirProgressTexts) {
  QByteArray big;
  for (int i = 0; i < 3 * 1024 * 1024 + 123; ++i) big += static_cast<char>((i * 7) % 256);
  root.write(QStringLiteral("big.bin"), big);
  root.write(QStringLiteral("small.txt"), QByteArray("linha 1\r\nlinha 2\n").repeated(90));  // 1530 bytes
  root.write(QStringLiteral("vazio.txt"), QByteArray());
  root.write(QStringLiteral("fica.txt"), QByteArray("x"));
  QDir(root.path()).mkpath(QStringLiteral("Sub"));
  dir.write(QStringLiteral("baixados/small.txt"), QByteArray(5000, 'o'));  // an older, longer copy
  dir.write(QStringLiteral("baixados/Sub"), QByteArray("old"));
  const auto server = FtpTestServer::pyftpd(root.path());
  aim(*server);
  form->Btn_Carregar->click();
  ASSERT_EQ(form->rxArquivos->count(), 5);
  for (const char* name : {"big.bin", "Sub", "small.txt", "vazio.txt"}) tick(QString::fromLatin1(name));
  // A folder is no file to receive: it has no tick box.
  EXPECT_FALSE(form->rxArquivos->row(rowOf(QStringLiteral("Sub"))).ok);
  form->Btn_Download->click();

  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
  // The refused file's older local copy stays as it was.
  EXPECT_EQ(QFileInfo(local(QStringLiteral("Sub"))).size(), 3);
  EXPECT_FALSE(QFile::exists(local(QStringLiteral("fica.txt"))));
  for (const char* name : {"big.bin", "small.txt", "vazio.txt"}) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"),
              {root.file(QString::fromLatin1(name)), local(QString::fromLatin1(name))});
    ASSERT_TRUE(cmp.waitForFinished(10000));
    EXPECT_EQ(cmp.exitCode(), 0) << name << cmp.readAllStandardOutput().toStdString();
  }
  EXPECT_EQ(processo(QStringLiteral("big.bin")), QStringLiteral("Transferido 3.072,00 kb de 3.072,00 kb"));
  EXPECT_EQ(display(QStringLiteral("big.bin"), RemoteFileTable::Media), QStringLiteral("100,00%"));
  // 1530 bytes are listed as 1,49 kb and counted as 1 kb: 149 %.
  EXPECT_EQ(processo(QStringLiteral("small.txt")), QStringLiteral("Transferido 1,00 kb de 1,00 kb"));
  EXPECT_EQ(display(QStringLiteral("small.txt"), RemoteFileTable::Media), QStringLiteral("149,00%"));
  EXPECT_EQ(processo(QStringLiteral("vazio.txt")), QStringLiteral("Transferido 0,00 kb de 0,00 kb"));
  EXPECT_TRUE(processo(QStringLiteral("fica.txt")).isEmpty());
  EXPECT_FALSE(TForm1Access::carregar(*form));
  EXPECT_TRUE(form->Btn_Download->isEnabled());
  EXPECT_TRUE(form->rxArquivos->row(rowOf(QStringLiteral("big.bin"))).ok);  // ticks stay
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("3 arquivo(s) recebido(s) em ") +
                                                form->edtCaminhoLocal->text() + QLatin1Char('.'));
  // The folder was never asked for as a file.
  EXPECT_FALSE(panels.contains(QStringLiteral("1: Abortado...")));

  const QString log = server->log();
  const qsizetype typeI = log.indexOf(QStringLiteral("<- TYPE I"));
  EXPECT_GE(typeI, 0);
  EXPECT_LT(typeI, log.indexOf(QStringLiteral("<- RETR big.bin")));
  noPasswordShown();
}

// The server drops the data connection part-way and answers 426: that file
// fails, its row ends with the total in both places, and no truncated file is
// left. A data connection reset before a byte came fails that file too (it
// cannot be told from a cut one) and costs the connection: the next file logs
// in again and arrives whole.
TEST_F(FtpWindowTest, DroppedDataConnectionFailsThatFileOnly) {
  const auto server = FtpTestServer::scripted(QStringLiteral("drop"));
  aim(*server, QStringLiteral("/dados"));
  dir.write(QStringLiteral("baixados/partial.bin"), QByteArray("older copy"));
  form->Btn_Carregar->click();
  ASSERT_EQ(form->rxArquivos->count(), 4);
  tick(QStringLiteral("partial.bin"));
  tick(QStringLiteral("empty.bin"));
  tick(QStringLiteral("next.bin"));
  form->Btn_Download->click();
  const QString failed = QStringLiteral("Ocorreu um erro! na Importação do arquivo ");
  EXPECT_EQ(dialogs.errors,
            (QStringList{failed + QStringLiteral("partial.bin"), failed + QStringLiteral("empty.bin")}));
  EXPECT_EQ(processo(QStringLiteral("partial.bin")), QStringLiteral("Transferido 300,00 kb de 300,00 kb"));
  // The older local copy stays whole; nothing half-written beside it.
  EXPECT_EQ(zelt::test::TempDir::read(local(QStringLiteral("partial.bin"))), QByteArray("older copy"));
  EXPECT_EQ(QDir(dir.file(QStringLiteral("baixados"))).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"next.bin", "partial.bin"}));
  EXPECT_EQ(QFileInfo(local(QStringLiteral("next.bin"))).size(), 256 * 400);
  EXPECT_EQ(processo(QStringLiteral("next.bin")), QStringLiteral("Transferido 100,00 kb de 100,00 kb"));
  const QString log = server->log();
  EXPECT_TRUE(log.contains(QStringLiteral("RETR next.bin")));
  EXPECT_EQ(log.count(QStringLiteral("USER")), 2);
}

// A server that goes silent mid-download: the time-out ends that file with the
// download message, the connection is closed, the window kept processing its
// events, and clicks on the FTP buttons meanwhile were ignored.
TEST_F(FtpWindowTest, SilentServerTimesOutAndClicksMeanwhileAreIgnored) {
  const auto server = FtpTestServer::scripted(QStringLiteral("silent"));
  aim(*server);
  form->IdFTP1->setInactivityTimeout(500);
  form->Btn_Carregar->click();
  ASSERT_EQ(form->rxArquivos->count(), 4);
  tick(QStringLiteral("stall.bin"));
  tick(QStringLiteral("next.bin"));
  int ticks = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start(50);
  // At the first events the download processes: clicks while it runs.
  QTimer::singleShot(0, form.get(), [&] {
    form->Btn_Carregar->click();
    form->Btn_Download->click();
    form->Button1->click();
  });
  form->Btn_Download->click();
  EXPECT_GE(ticks, 1);  // the window kept processing its events
  const QString failed = QStringLiteral("Ocorreu um erro! na Importação do arquivo ");
  EXPECT_EQ(dialogs.errors,
            (QStringList{failed + QStringLiteral("stall.bin"), failed + QStringLiteral("next.bin")}));
  EXPECT_EQ(form->rxArquivos->count(), 4);  // the click on "Carregar" did not reload
  EXPECT_EQ(server->log().count(QStringLiteral("RETR")), 1);
  EXPECT_EQ(processo(QStringLiteral("stall.bin")), QStringLiteral("Transferido 4,00 kb de 4,00 kb"));
  EXPECT_FALSE(form->IdFTP1->Connected());
  EXPECT_EQ(form->StatusBar1->panelText(0), QStringLiteral(" FTP."));
}

// Names from the server never leave the local folder: "..", ".", names with
// "\" or control characters are refused with the download message.
TEST_F(FtpWindowTest, HostileNamesAreNeverWrittenOutsideTheLocalFolder) {
  const auto server = FtpTestServer::scripted(QStringLiteral("names"));
  aim(*server);
  form->Btn_Carregar->click();
  // "." and ".." are the folder and its parent, never rows of their own.
  ASSERT_EQ(form->rxArquivos->count(), 5);
  for (int i = 0; i < form->rxArquivos->count(); ++i) form->rxArquivos->setOk(i, true);
  form->Btn_Download->click();
  const QString failed = QStringLiteral("Ocorreu um erro! na Importação do arquivo ");
  EXPECT_EQ(dialogs.errors,
            (QStringList{failed + QStringLiteral("..\\..\\evil.txt"),
                         failed + QStringLiteral("escape.txt"),  // a plain name the server then refuses
                         failed + QStringLiteral("tab\there.txt"), failed + QStringLiteral("bell\x07.txt")}));
  // escape.txt was asked for by its plain name and refused: nothing written.
  EXPECT_EQ(QDir(dir.file(QStringLiteral("baixados"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"ok.txt"}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"baixados"});
  const QString log = server->log();
  EXPECT_EQ(log.count(QStringLiteral("RETR")), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("RETR ok.txt")));
  EXPECT_TRUE(log.contains(QStringLiteral("RETR escape.txt")));
}

// The progress handlers by themselves: the current row's text and percentage,
// nothing while a load runs, 0 % when the total is 0.
TEST_F(FtpWindowTest, ProgressHandlersWriteTheCurrentRow) {
  RemoteFileTable& t = *form->rxArquivos;
  t.open();
  t.append({true, QStringLiteral("a.zip"), {}, {}, 1024, 0});
  t.append({true, QStringLiteral("b.zip"), {}, {}, 0.4, 0});
  t.setCurrentRow(0);
  TForm1Access::carregar(*form) = false;
  TForm1Access::tamanhoAtual(*form) = 1024;
  form->IdFTP1Work(nullptr, 0, 512 * 1024);
  EXPECT_EQ(t.row(0).processo, QStringLiteral("Transferido 512,00 kb de 1.024,00 kb"));
  EXPECT_EQ(t.row(0).media, 50);
  EXPECT_EQ(TForm1Access::totalKb(*form), 1024);
  EXPECT_EQ(TForm1Access::transferidoKb(*form), 512);
  form->IdFTP1Work(nullptr, 0, 1000);
  EXPECT_EQ(t.row(0).media, 0);  // 0.097 % truncated
  form->IdFTP1WorkEnd(nullptr, 0);
  EXPECT_EQ(t.row(0).processo, QStringLiteral("Transferido 1.024,00 kb de 1.024,00 kb"));
  EXPECT_EQ(t.row(0).media, 0);

  t.setCurrentRow(1);
  TForm1Access::tamanhoAtual(*form) = 0;
  form->IdFTP1Work(nullptr, 0, 400);
  EXPECT_EQ(t.row(1).processo, QStringLiteral("Transferido 0,39 kb de 0,00 kb"));
  EXPECT_EQ(t.row(1).media, 0);

  TForm1Access::carregar(*form) = true;
  form->IdFTP1Work(nullptr, 0, 999999);
  form->IdFTP1WorkEnd(nullptr, 0);
  EXPECT_EQ(t.row(1).processo, QStringLiteral("Transferido 0,39 kb de 0,00 kb"));
  EXPECT_EQ(form->ExtraiNomeArquivo(QStringLiteral("/a/b/c.zip")), QStringLiteral("c.zip"));
}

// The grid: five columns in order with their captions, Media hidden, only the
// check box editable; the columns fill the width and no caption is clipped.
TEST_F(FtpWindowTest, GridShowsFiveColumnsThatFillTheViewWithoutClippingCaptions) {
  RemoteFileTable& t = *form->rxArquivos;
  t.open();
  t.append({false, QString(130, QLatin1Char('x')), QString(130, QLatin1Char('p')),
            QStringLiteral("01/02/2024 10:00:00"), 1.5, 0});
  EXPECT_EQ(t.row(0).arquivo.size(), 100);
  EXPECT_EQ(t.row(0).processo.size(), 100);
  form->AbreJanela();
  form->PageControl1->setCurrentIndex(2);
  QApplication::processEvents();
  QHeaderView* header = form->cxGrid1->horizontalHeader();
  const QStringList captions = {"ok", "Arquivo", "Data", "Tamanho", "Processo"};
  int total = 0;
  for (int visual = 0; visual < 5; ++visual) {
    const int logical = header->logicalIndex(visual);
    EXPECT_EQ(t.headerData(logical, Qt::Horizontal).toString(), captions[visual]);
    const int width = header->sectionSize(logical);
    total += width;
    EXPECT_GE(width, header->fontMetrics().horizontalAdvance(captions[visual]) + 8) << visual;
  }
  EXPECT_TRUE(form->cxGrid1->isColumnHidden(RemoteFileTable::Media));
  EXPECT_EQ(total, form->cxGrid1->viewport()->width());
  EXPECT_GE(header->sectionSize(RemoteFileTable::Arquivo), 150);
  EXPECT_GE(header->sectionSize(RemoteFileTable::Data), 110);
  for (int c = 0; c < RemoteFileTable::FieldCount; ++c)
    EXPECT_EQ(t.flags(t.index(0, c)).testFlag(Qt::ItemIsUserCheckable), c == RemoteFileTable::Ok) << c;
  EXPECT_EQ(t.data(t.index(0, RemoteFileTable::Tamanho)).toString(), QStringLiteral("1,50"));

  // A click on the check box ticks the row, a second one clears it.
  const QRect okCell = form->cxGrid1->visualRect(t.index(0, RemoteFileTable::Ok));
  QTest::mouseClick(form->cxGrid1->viewport(), Qt::LeftButton, {}, okCell.center());
  EXPECT_TRUE(t.row(0).ok);
  QTest::mouseClick(form->cxGrid1->viewport(), Qt::LeftButton, {}, okCell.center());
  EXPECT_FALSE(t.row(0).ok);

  form->resize(1000, 500);
  QApplication::processEvents();
  total = 0;
  for (int visual = 0; visual < 5; ++visual) total += header->sectionSize(header->logicalIndex(visual));
  EXPECT_EQ(total, form->cxGrid1->viewport()->width());
  EXPECT_GT(header->sectionSize(RemoteFileTable::Arquivo), 150);
}

}  // namespace
