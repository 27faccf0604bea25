// The "Backups" page: the backup list, the run and navigation buttons, the
// heartbeat lamp, the status bar and the progress bar.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QVBoxLayout>

#include <QDir>

#include "app/controls.h"
#include "app/dialogs.h"
#include "platform/paths.h"

#include "app/pages/page_helpers.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

// Builds the first tab. Every widget is created and placed before the click handlers are wired at
// the end, because those handlers read the fields assigned here.
void TForm1::buildPage0() {
  TabSheet1 = named(new QWidget, QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Backups"));
  // With zero margins and zero spacing, the top band, the list and the bottom band meet edge to
  // edge and fill the tab.
  auto* page = new QVBoxLayout(TabSheet1);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  QWidget* top = band(TabSheet1, 57);
  // Top band: the caption sits alone on row 0. Row 1 holds the file entry, then the folder, add
  // and delete buttons.
  auto* topGrid = new QGridLayout(top);
  topGrid->setContentsMargins(8, 4, 8, 4);
  Label1 = named(new QLabel(QStringLiteral("Nome do Arquivo"), top), QStringLiteral("Label1"));
  FilenameEdit1 = named(new BrowseEdit(BrowseEdit::Kind::File, top), QStringLiteral("FilenameEdit1"));
  BitBtnPasta = makeButton(QStringLiteral("BitBtnPasta"), QStringLiteral("Pasta…"), top);
  BitBtn1 = makeButton(QStringLiteral("BitBtn1"), QStringLiteral("Adicionar"), top);
  BitBtn2 = makeButton(QStringLiteral("BitBtn2"), QStringLiteral("Excluir"), top);
  topGrid->addWidget(Label1, 0, 0);
  topGrid->addWidget(FilenameEdit1, 1, 0);
  topGrid->addWidget(BitBtnPasta, 1, 1);
  topGrid->addWidget(BitBtn1, 1, 2);
  topGrid->addWidget(BitBtn2, 1, 3);
  // Only column 0 stretches, so the entry widens with the window and the three buttons keep their
  // natural width.
  topGrid->setColumnStretch(0, 1);
  page->addWidget(top);

  ListaArq = named(new QListWidget(TabSheet1), QStringLiteral("ListaArq"));
  // At most one backup entry can be selected at a time.
  ListaArq->setSelectionMode(QAbstractItemView::SingleSelection);
  // Stretch factor 1 gives the list all the height the two bands leave.
  page->addWidget(ListaArq, 1);

  QWidget* bottom = band(TabSheet1, 68);
  auto* bottomGrid = new QGridLayout(bottom);
  bottomGrid->setContentsMargins(8, 4, 4, 2);
  // Trailing stretch keeps the three action buttons packed to the left of their row.
  auto* buttons = new QHBoxLayout;
  BitBtn3 = makeButton(QStringLiteral("BitBtn3"), QStringLiteral("&Iniciar Backup"), bottom);
  BitBtn4 = makeButton(QStringLiteral("BitBtn4"), QStringLiteral("&Configurar"), bottom);
  Button2 = makeButton(QStringLiteral("Button2"), QStringLiteral("&Baixar Arquivos"), bottom);
  buttons->addWidget(BitBtn3);
  buttons->addWidget(BitBtn4);
  buttons->addWidget(Button2);
  buttons->addStretch();
  Shape1 = named(new zelt::Shape(bottom), QStringLiteral("Shape1"));
  Shape1->setFixedSize(22, 11);
  StatusBar1 = named(new zelt::StatusBar(bottom), QStringLiteral("StatusBar1"));
  StatusBar1->setFixedSize(404, 19);
  ProgressBar1 = named(new QProgressBar(bottom), QStringLiteral("ProgressBar1"));
  // The range is 0 to 100, so values set on the bar read as percentages. Text is hidden, so only
  // the filled part shows.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedSize(230, 16);
  // The buttons span columns 0 and 1 of the top row, with the lamp at the top right. On the bottom
  // row the status bar sits at the left and the progress bar spans columns 1 and 2 at the right.
  // Stretching column 1 pushes the lamp and the progress bar to the right edge.
  bottomGrid->addLayout(buttons, 0, 0, 1, 2, Qt::AlignTop);
  bottomGrid->addWidget(Shape1, 0, 2, Qt::AlignTop | Qt::AlignRight);
  bottomGrid->addWidget(StatusBar1, 1, 0, Qt::AlignBottom | Qt::AlignLeft);
  bottomGrid->addWidget(ProgressBar1, 1, 1, 1, 2, Qt::AlignBottom | Qt::AlignRight);
  bottomGrid->setColumnStretch(1, 1);
  page->addWidget(bottom);

  onClick(BitBtnPasta, &TForm1::BitBtnPastaClick);
  onClick(BitBtn1, &TForm1::BitBtn1Click);
  onClick(BitBtn2, &TForm1::BitBtn2Click);
  onClick(BitBtn3, &TForm1::BitBtn3Click);
  onClick(BitBtn4, &TForm1::BitBtn4Click);
  onClick(Button2, &TForm1::Button2Click);
}

void TForm1::BitBtnPastaClick() {
  // The dialog starts on the folder of the edit's entry (its pattern or file
  // name left out, so nothing stands in the dialog's name box), or the
  // nearest folder above it that exists.
  QString start = FilenameEdit1->text().trimmed();
  // Quotes are stripped only when both ends carry one. A lone quote character is left alone.
  if (start.size() >= 2 && start.startsWith(QLatin1Char('"')) && start.endsWith(QLatin1Char('"')))
    start = start.mid(1, start.size() - 2);
  // Forward slashes let QFileInfo split the path the same way whichever separator was typed.
  start = QDir::fromNativeSeparators(start);
  // A pattern or file name is cut once to its containing folder before the climb starts.
  if (!start.isEmpty() && !QFileInfo(start).isDir()) start = QFileInfo(start).path();
  // The loop stops when path() returns the same string, for example at a root, so it cannot spin
  // forever.
  while (!start.isEmpty() && !QFileInfo(start).isDir()) {
    const QString up = QFileInfo(start).path();
    if (up == start) break;
    start = up;
  }
  // A bare name such as "abc" climbs to ".", which exists but is relative, so the dialog opens on
  // the home folder instead of the working directory.
  if (start.isEmpty() || !QFileInfo(start).isDir() || QFileInfo(start).isRelative()) start = QDir::homePath();
  // An empty result means the dialog was cancelled, and the entry is left untouched.
  const QString folder = QDir::toNativeSeparators(zelt::dialogs().chooseFolder(this, start));
  if (folder.isEmpty()) return;
  // Example: choosing "C:\Backups" yields the folder with a trailing separator followed by "**",
  // shown in native form.
  QString entry = zelt::withTrailingSeparator(folder) + QStringLiteral("**");
  // Quoted like the file dialog's choice, so a blank does not cut the entry.
  if (entry.contains(QLatin1Char(' '))) entry = QLatin1Char('"') + entry + QLatin1Char('"');
  FilenameEdit1->setText(entry);
}
