// The main window offscreen: hidden start, pages, tray, lamp, guard, loading.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "remote/remote_file_table.h"
#include "support/fake_dialogs.h"
#include "support/layout_checks.h"
#include "support/temp_dir.h"

namespace {

// Fixture for the window tests. Each test gets a fresh temporary folder and fake dialogs that
// record questions, errors and messages and hand back scripted answers and paths. ini() points
// into that folder, so a test that writes nothing there builds the form with no settings file at
// all.
struct WindowTest : ::testing::Test {
  zelt::test::TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }
};

// Building the form must not show it. Only AbreJanela or the tray double-click shows the window,
// so every check here runs on a hidden window.
TEST_F(WindowTest, StartsHiddenOnPageZeroWithTabsOneAndTwoHidden) {
  TForm1 form(ini());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Zelt-Admin Versão 4.1 - By Zelt Informática"));
  EXPECT_EQ(form.size(), QSize(656, 379));
  EXPECT_EQ(form.minimumSize(), QSize(130, 50));
  // ASSERT, not EXPECT, because the loop below reads five tabs by index and would run past a
  // shorter tab widget.
  ASSERT_EQ(form.PageControl1->count(), 5);
  const QStringList captions = {QStringLiteral("Backups"), QStringLiteral("Configuração"),
                                QStringLiteral("Baixar Arquivos"), QStringLiteral("Restore"),
                                QStringLiteral("Histórico")};
  // Tabs 1 and 2 stay hidden in the tab bar. Their pages are reached only through buttons, and a
  // later test shows page 1 still becomes current while its tab stays hidden.
  const bool tabShown[] = {true, false, false, true, true};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(form.PageControl1->tabText(i), captions[i]);
    EXPECT_EQ(form.PageControl1->isTabVisible(i), tabShown[i]) << i;
  }
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  // The timer already runs after construction, every 2000 ms, with the window still hidden, so
  // scheduled work does not wait for the window to open.
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 2000);
  EXPECT_EQ(form.StatusBar1->panelText(0), QStringLiteral(" FTP"));
  EXPECT_EQ(form.ProgressBar1->minimum(), 0);
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_FALSE(form.Btn_Download->isEnabled());
  // isVisibleTo asks whether the group would show once its page shows, which is independent of the
  // hidden window itself.
  EXPECT_TRUE(form.GroupBox1->isVisibleTo(form.TabSheet2));
  EXPECT_TRUE(form.GroupBox1->isEnabled());
}

// Controls are found by object name, not through the form's members, so renaming a widget's
// objectName breaks this test even if the member keeps its name.
TEST_F(WindowTest, EveryNamedControlCarriesItsNameAndCaption) {
  TForm1 form(ini());
  const struct {
    const char* name;
    const char* caption;
  } buttons[] = {
      {"BitBtn1", "Adicionar"},        {"BitBtn2", "Excluir"},          {"BitBtn3", "&Iniciar Backup"},
      {"BitBtn4", "&Configurar"},      {"Button2", "&Baixar Arquivos"}, {"BitBtn5", "Salvar"},
      {"BitBtn6", "Voltar"},           {"BitBtn7", "Adicionar"},        {"BitBtn8", "Excluir"},
      {"Button1", "Testar"},           {"Btn_Carregar", "Carregar"},    {"Btn_Download", "Receber"},
      {"BitBtn9", "&Confirma Restore"}};
  // The '&' in a caption is a keyboard mnemonic and is compared literally. ASSERT_NE ends the
  // whole test at the first missing button, because the text check would dereference null.
  for (const auto& b : buttons) {
    auto* button = form.findChild<QPushButton*>(QString::fromLatin1(b.name));
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.caption)) << b.name;
  }
  const char* others[] = {
      "PageControl1", "TabSheet1",     "TabSheet2",   "TabSheet3",    "TabSheet4",    "FilenameEdit1",
      "ListaArq",     "Shape1",        "StatusBar1",  "ProgressBar1", "edtSalva",     "edtCopia",
      "edtSql",       "edtHora",       "ListaHoras",  "RgBackups",    "GroupBox1",    "CheckBox1",
      "edthostname",  "edtusername",   "edtpassord",  "edtPorta",     "edtPasta",     "edtLocal",
      "cxGrid1",      "FilenameEdit2", "Memo2",       "PopupMenu2",   "Timer1",       "RxTIcon",
      "rxArquivos",   "ScrollBox1",    "cbProtocolo", "chkPassivo",   "edtImpressao", "edtChave"};
  // Only existence is checked, as a plain QObject, because this list mixes widgets of many kinds
  // with non-widgets such as the timer and the popup menu.
  for (const char* name : others)
    EXPECT_NE(form.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(form.Shape1->size(), QSize(22, 11));
  EXPECT_EQ(form.StatusBar1->size(), QSize(404, 19));
  EXPECT_EQ(form.ProgressBar1->size(), QSize(230, 16));
  // The radio group holds exactly these two choices; the clamping test further down relies on
  // index 1 being the last.
  EXPECT_EQ(form.RgBackups->button(0)->text(), QStringLiteral("Dia da Semana"));
  EXPECT_EQ(form.RgBackups->button(1)->text(), QStringLiteral("Diário"));
  EXPECT_EQ(form.FilenameEdit2->text(), QStringLiteral(""));  // loaded from a fresh installation
}

TEST_F(WindowTest, TrayIconHintMenuAndDoubleClickOpenTheWindow) {
  TForm1 form(ini());
  EXPECT_EQ(form.RxTIcon->toolTip(), QStringLiteral("Zelt Backup"));
  EXPECT_EQ(form.RxTIcon->contextMenu(), form.PopupMenu2);
  const QList<QAction*> actions = form.PopupMenu2->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Abrir Aplicativo"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Fechar"));
  EXPECT_EQ(form.PopupMenu2->defaultAction(), nullptr);

  // A single click (Trigger) must leave the window hidden. It is checked before the double click,
  // so a window opened by the single click cannot hide behind the second check.
  emit form.RxTIcon->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(form.isVisible());
  emit form.RxTIcon->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form.isVisible());
  // Hidden again so the popup's open action is shown to open the window by itself, apart from the
  // double click.
  form.hide();
  form.Abrir1->trigger();
  EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, ClosingHidesAndTheProgramGoesOnUntilFechar) {
  TForm1 form(ini());
  form.AbreJanela();
  ASSERT_TRUE(form.isVisible());

  // Closing only hides: the event loop keeps running until we stop it ourselves.
  bool stillRunning = false;
  // singleShot(0) runs once exec() starts the loop. close() returning false means the close event
  // was refused, so the window only hid. The inner 100 ms timer then proves the loop went on
  // afterwards.
  QTimer::singleShot(0, &form, [&] {
    EXPECT_FALSE(form.close());
    QTimer::singleShot(100, &form, [&] {
      stillRunning = true;
      QCoreApplication::quit();
    });
  });
  // Blocks until the inner timer calls quit().
  QApplication::exec();
  EXPECT_TRUE(stillRunning);
  EXPECT_FALSE(form.isVisible());
  // The timer keeps running while the window is hidden, so the schedule goes on in the tray.
  EXPECT_TRUE(form.Timer1->isActive());

  // "Fechar" hides the window and ends the event loop by itself.
  form.AbreJanela();
  bool loopEnded = false;
  // Safety net: if "Fechar" fails to end the loop, this timer ends it after 5 s with code 7. The
  // test then fails instead of hanging, and a return code of 0 can only come from "Fechar" itself.
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  fallback.start(5000);
  QTimer::singleShot(0, &form, [&] { form.Fechar1->trigger(); });
  const int rc = QApplication::exec();
  loopEnded = rc == 0;
  EXPECT_TRUE(loopEnded);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowTest, PageSwitchingAndReopeningKeepsThePage) {
  TForm1 form(ini());
  form.AbreJanela();
  // BitBtn4 makes page 1 current even though its tab is hidden in the bar; the page content still
  // shows.
  QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
  EXPECT_FALSE(form.PageControl1->isTabVisible(1));
  EXPECT_TRUE(form.TabSheet2->isVisible());

  // A click on the visible "Backups" tab leads back; with an edit it asks
  // first, and "Não" saves nothing and puts the field back.
  form.edtSalva->setText(QStringLiteral("/changed"));
  QTabBar* bar = form.PageControl1->tabBar();
  // One scripted answer for the three-way question. The click on tab 0 is expected to ask exactly
  // once and then use "Não".
  fakeDialogs.answers3 = {zelt::Dialogs::Answer::Nao};
  // The click goes to the centre of tab 0's rectangle in the bar, as a user would press it, rather
  // than calling setCurrentIndex.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(fakeDialogs.questions, QStringList{QStringLiteral("Salvar as alterações?")});
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  // "Não" restores the edited field. No settings file is written, and since none existed before,
  // the file is still absent.
  EXPECT_NE(form.edtSalva->text(), QStringLiteral("/changed"));
  EXPECT_FALSE(QFile::exists(ini()));

  // Button2 leads to page 2. BitBtn6 ("Voltar") is then pressed from page 1 and must return to
  // page 0.
  QTest::mouseClick(form.Button2, Qt::LeftButton);
  EXPECT_EQ(form.PageControl1->currentIndex(), 2);
  form.BitBtn4Click();
  QTest::mouseClick(form.BitBtn6, Qt::LeftButton);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);

  // Hidden on page 1, reopened on page 1.
  form.BitBtn4Click();
  // close() only hides. The double-click handler reopens on the page that was current when the
  // window was hidden, not on page 0.
  form.close();
  EXPECT_FALSE(form.isVisible());
  form.RxTIconDblClick();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.PageControl1->currentIndex(), 1);
}

TEST_F(WindowTest, LampBlinksLimeThenButtonFaceWithTheFirstToggleLimeOverLime) {
  TForm1 form(ini());
  const QColor lime(0x00, 0xFF, 0x00);
  // The "off" colour is taken from the form's own palette, so the test holds under any style. The
  // ASSERT_NE guards against a style whose button colour is lime, where the blinking could not be
  // seen.
  const QColor face = form.palette().color(QPalette::Button);
  ASSERT_NE(lime, face);
  EXPECT_EQ(form.Shape1->brushColor(), lime);
  // The first blink shows lime over lime, then it alternates.
  for (const QColor& color : {lime, face, lime, face}) {
    form.PiscaIndicador();
    EXPECT_EQ(form.Shape1->brushColor(), color);
  }
  // The tick toggles the lamp too.
  form.Timer1Timer();
  EXPECT_EQ(form.Shape1->brushColor(), lime);
}

TEST_F(WindowTest, GuardShowsErrorsWithTheFullStopRuleAndSwallowsTheSilentAbort) {
  const struct {
    std::function<void()> handler;
    QStringList errors;
  } cases[] = {
      {[] { throw zelt::SilentAbort(); }, {}},
      {[] { throw zelt::Error(QStringLiteral("Unable to write to x")); },
       {QStringLiteral("Unable to write to x.")}},
      {[] { throw zelt::IoError(QStringLiteral("Falhou.")); }, {QStringLiteral("Falhou.")}},
      {[] { throw std::runtime_error("Falhou!"); }, {QStringLiteral("Falhou!")}},
      {[] { throw 42; }, {QStringLiteral("Unknown error.")}},
      {[] {}, {}},
  };
  for (const auto& c : cases) {
    // The recorded errors are cleared per case, so each case compares only its own output.
    fakeDialogs.errors.clear();
    // Passing nullptr as the parent shows the guard working without any window.
    zelt::guarded(nullptr, c.handler);
    EXPECT_EQ(fakeDialogs.errors, c.errors);
  }
}

TEST_F(WindowTest, LoadsTheSettingsFileIntoTheControls) {
  // The file uses CRLF line ends and quoted values. edtSql and ChaveSftp come back without their
  // quotation marks, and the page layout test below loads a file with bare LF ends.
  dir.write(
      QStringLiteral("Parametros.ini"),
      "[Parametros]\r\nSalvar=/srv/backups/\r\nedtSql=\"/etc/zelt/loja.udl\"\r\nedtCopia=/mnt/copia\r\n"
      "UsaFtp=1\r\nHostFtp=ftp.loja.example\r\nUserNameftp=loja\r\nPorta=2121\r\nPasswordFtp=segredo\r\n"
      "Remoto=/clientes\r\nRgBackups=1\r\nProtocoloFtp=2\r\nPassivoFtp=0\r\n"
      "ImpressaoDigitalFtp=sha256//abc=\r\nChaveSftp=\"/etc/zelt/chave "
      "sftp\"\r\n[Agendamento]\r\nHora0=08:00\r\nHora1=12:30\r\n"
      "[Backup]\r\nArquivo0=/dados/a.txt\r\nArquivo1=/dados/*.dbf\r\n"
      "[Restore]\r\nCaminhoRestore=/srv/backups/ultimo.bak\r\n");
  TForm1 form(ini());
  auto items = [](QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  };
  EXPECT_EQ(items(form.ListaHoras), QStringList({QStringLiteral("08:00"), QStringLiteral("12:30")}));
  EXPECT_EQ(items(form.ListaArq),
            QStringList({QStringLiteral("/dados/a.txt"), QStringLiteral("/dados/*.dbf")}));
  EXPECT_EQ(form.edtSalva->text(), QStringLiteral("/srv/backups/"));
  EXPECT_EQ(form.edtSql->text(), QStringLiteral("/etc/zelt/loja.udl"));
  EXPECT_EQ(form.edtCopia->text(), QStringLiteral("/mnt/copia"));
  EXPECT_TRUE(form.CheckBox1->isChecked());
  EXPECT_EQ(form.edthostname->text(), QStringLiteral("ftp.loja.example"));
  EXPECT_EQ(form.edtusername->text(), QStringLiteral("loja"));
  EXPECT_EQ(form.edtPorta->text(), QStringLiteral("2121"));
  EXPECT_EQ(form.edtpassord->text(), QStringLiteral("segredo"));
  // The password is loaded as text but the edit masks it.
  EXPECT_EQ(form.edtpassord->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.edtPasta->text(), QStringLiteral("/clientes"));
  EXPECT_EQ(form.FilenameEdit2->text(), QStringLiteral("/srv/backups/ultimo.bak"));
  EXPECT_EQ(form.RgBackups->itemIndex(), 1);
  // ProtocoloFtp=2 selects the combo entry shown as "SFTP", and PassivoFtp=0 leaves the passive
  // box unchecked.
  EXPECT_EQ(form.cbProtocolo->currentText(), QStringLiteral("SFTP"));
  EXPECT_FALSE(form.chkPassivo->isChecked());
  EXPECT_EQ(form.edtImpressao->text(), QStringLiteral("sha256//abc="));
  EXPECT_EQ(form.edtChave->text(), QStringLiteral("/etc/zelt/chave sftp"));  // unquoted, like edtSql

  // A second load replaces both lists instead of appending to them.
  form.CarregaParametros();
  EXPECT_EQ(form.ListaHoras->count(), 2);
  EXPECT_EQ(form.ListaArq->count(), 2);
}

TEST_F(WindowTest, RadioGroupClampsItsIndex) {
  TForm1 form(ini());
  // Clamping traced: an index above the last button (1) becomes 1, so 7 gives 1; any negative
  // value becomes -1, so -3 gives -1; in-range values are kept.
  const struct { int set, expected; } cases[] = {{0, 0}, {1, 1}, {7, 1}, {-1, -1}, {-3, -1}};
  for (const auto& c : cases) {
    form.RgBackups->setItemIndex(c.set);
    EXPECT_EQ(form.RgBackups->itemIndex(), c.expected) << c.set;
  }
}

}  // namespace

namespace {

// Renders every page; with ZELT_SCREENSHOT_DIR set, saves them as PNG files
// (docs/page0.png ... are made this way).
// The page check fails for a control cut off at its parent's edge and for a
// caption wider than its button.
TEST(LayoutCheck, FindsAClippedControlAndACaptionThatDoesNotFit) {
  // Page 100×50. A button at x=10 with width 60 ends at 70, which fits. Moved to x=80 it ends at
  // 140, past the page's right edge at 100.
  QWidget page;
  page.resize(100, 50);
  auto* button = new QPushButton(QStringLiteral("OK"), &page);
  button->setGeometry(10, 10, 60, 25);
  page.show();
  zelt::test::expectNothingClipped(&page);  // fits
  button->setGeometry(80, 10, 60, 25);
  // EXPECT_NONFATAL_FAILURE (gtest-spi) passes only if the helper reports a non-fatal failure
  // whose message contains the given text, so the check itself is tested.
  EXPECT_NONFATAL_FAILURE(zelt::test::expectNothingClipped(&page), "sticks out of");
  button->setGeometry(10, 10, 60, 25);
  // The geometry fits again; only the caption is now wider than the 60-pixel button, so only the
  // second rule fails.
  button->setText(QStringLiteral("Um texto longo demais para o botão"));
  EXPECT_NONFATAL_FAILURE(zelt::test::expectNothingClipped(&page), "does not fit");
}

TEST_F(WindowTest, EveryPageRendersAtTheWindowSize) {
  // A fuller settings file, with three times, three files and a restore path, so every list and
  // edit on the rendered pages has content.
  dir.write(
      QStringLiteral("Parametros.ini"),
      "[Parametros]\nSalvar=/srv/backups/\nedtSql=/etc/zelt/loja.udl\nedtCopia=/mnt/copia/\n"
      "UsaFtp=1\nHostFtp=ftp.loja.example\nUserNameftp=loja\nPasswordFtp=segredo\nPorta=21\n"
      "Remoto=/backups/loja\nProtocoloFtp=1\n"
      "ImpressaoDigitalFtp=sha256//bOGaSU0obZ8NrhFtOlO5VgU7Gax6uWAPkSKunWwbBC4=\n"
      "[Agendamento]\nHora0=08:00\nHora1=12:30\nHora2=19:00\n"
      "[Backup]\nArquivo0=/dados/loja/*.dbf\nArquivo1=/dados/loja/config.ini\nArquivo2=/dados/caixa.gdb\n"
      "[Restore]\nCaminhoRestore=/srv/backups/Dez2026/Segunda-1200.bak\n");
  TForm1 form(ini());
  form.AbreJanela();
  form.StatusBar1->setPanelText(1, QStringLiteral("Ultimo Backup Concluido 12/12/2026 08:00"));
  form.ProgressBar1->setValue(40);
  // An entry just added, and a time half typed.
  form.FilenameEdit1->setText(QStringLiteral("/dados/caixa.gdb"));
  form.ListaArq->setCurrentRow(2);
  QTest::keyClicks(form.edtHora, QStringLiteral("21"));
  // A few remote files on "Baixar Arquivos", one of them downloading.
  form.rxArquivos->open();
  form.rxArquivos->append({true, QStringLiteral("Segunda-0800.rar"),
                           QStringLiteral("Transferido 1.024,00 kb de 1.024,00 kb"),
                           QStringLiteral("07/12/2026 08:01:12"), 1024, 100});
  form.rxArquivos->append({true, QStringLiteral("Terca-0800.rar"),
                           QStringLiteral("Transferido 512,00 kb de 2.048,00 kb"),
                           QStringLiteral("08/12/2026 08:01:40"), 2048.25, 25});
  form.rxArquivos->append({false, QStringLiteral("Quarta-0800.rar"), QString(),
                           QStringLiteral("09/12/2026 08:02:03"), 1990.5, 0});
  form.rxArquivos->append(
      {false, QStringLiteral("Leia-me.txt"), QString(), QStringLiteral("30/11/2026 17:45:00"), 1.5, 0});
  // Enabled by hand so the render shows the download button active, as it would be with files
  // listed.
  form.Btn_Download->setEnabled(true);
  const QString out = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  // Only pages 0 to 3 are rendered and checked; the history tab (index 4) is not.
  for (int i = 0; i < 4; ++i) {
    form.PageControl1->setCurrentIndex(i);
    // processEvents lets the newly current page lay out before its geometry is checked.
    QApplication::processEvents();
    SCOPED_TRACE(form.PageControl1->tabText(i).toStdString());
    zelt::test::expectNothingClipped(&form);
    if (!out.isEmpty()) form.grab().save(out + QStringLiteral("/page%1.png").arg(i));
  }
  // Page 1 scrolled down to its FTP group.
  form.PageControl1->setCurrentIndex(1);
  // The FTP group lies below the visible area of the scroll box. It is scrolled into view and
  // checked again, so clipping there is caught too.
  form.ScrollBox1->ensureWidgetVisible(form.GroupBox1);
  QApplication::processEvents();
  zelt::test::expectNothingClipped(&form);
  if (!out.isEmpty()) form.grab().save(out + QStringLiteral("/page1-ftp.png"));
}

}  // namespace

namespace {

// The browse buttons go through the dialogs seam. A chosen path holding a
// blank is put in quotation marks and reaches its users unquoted; the restore
// edit adds its default extension; a cancelled dialog changes nothing.
TEST_F(WindowTest, BrowseButtonsQuotePathsWithBlanksAndAddTheDefaultExtension) {
  TForm1 form(ini());
  // dir.write creates the file, in a folder whose name holds a blank, and returns its full path.
  const QString withBlank = dir.write(QStringLiteral("Meus Dados/loja.udl"), "[oledb]");
  fakeDialogs.nextFile = withBlank;
  form.edtSql->button()->click();
  // The edit shows the chosen path in quotation marks, while fileName() gives it back unquoted for
  // the code that uses it.
  EXPECT_EQ(form.edtSql->text(), QLatin1Char('"') + withBlank + QLatin1Char('"'));
  EXPECT_EQ(form.edtSql->fileName(), withBlank);

  // The temporary folder's own path may hold a blank too.
  const QString bak = dir.file(QStringLiteral("ultimo.bak"));
  // The expected text depends on whether the temporary folder's own path contains a blank.
  const QString shown = bak.contains(QLatin1Char(' ')) ? QLatin1Char('"') + bak + QLatin1Char('"') : bak;
  // The dialog returns "ultimo" without an extension; the edit adds ".bak", so the result must
  // equal the ultimo.bak path.
  fakeDialogs.nextFile = dir.file(QStringLiteral("ultimo"));
  form.FilenameEdit2->browse();
  EXPECT_EQ(form.FilenameEdit2->text(), shown);

  // An empty nextFile acts as a cancelled dialog, and the edit keeps its previous text.
  fakeDialogs.nextFile.clear();
  form.FilenameEdit2->browse();
  EXPECT_EQ(form.FilenameEdit2->text(), shown);

  // Folder choices come from nextFolder. This path has no blank, so it is shown unquoted.
  fakeDialogs.nextFolder = QStringLiteral("/srv/backups");
  form.edtSalva->button()->click();
  EXPECT_EQ(form.edtSalva->text(), QStringLiteral("/srv/backups"));
}

}  // namespace
