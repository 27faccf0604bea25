// The "Baixar Arquivos" page: the remote file grid and its two buttons.

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "app/controls.h"
#include "app/remote_grid.h"
#include "remote/remote_file_table.h"
#include "settings/settings.h"

#include "app/pages/page_helpers.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

// Builds the third tab. It reads StatusBar1 and ProgressBar1 from the Backups page and edtLocal
// from the configuration page without null checks, so it must run after both of those pages are
// built.
void TForm1::buildPage2() {
  using zelt::RemoteFileTable;
  TabSheet3 = named(new QWidget, QStringLiteral("TabSheet3"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Baixar Arquivos"));
  auto* page = new QVBoxLayout(TabSheet3);
  page->setContentsMargins(4, 4, 4, 4);

  // The file model is parented to the form rather than to the tab.
  rxArquivos = named(new RemoteFileTable(this), QStringLiteral("rxArquivos"));
  // The local pointer keeps the RemoteGrid type for the setColumns call below, while cxGrid1
  // stores the same widget.
  auto* grid = named(new zelt::RemoteGrid(TabSheet3), QStringLiteral("cxGrid1"));
  cxGrid1 = grid;
  cxGrid1->setModel(rxArquivos);
  cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  cxGrid1->setWordWrap(false);
  cxGrid1->verticalHeader()->hide();
  // Row height is the font's line height plus 6 pixels, so rows scale with the font.
  cxGrid1->verticalHeader()->setDefaultSectionSize(cxGrid1->fontMetrics().height() + 6);
  cxGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Columns in order: ok, Arquivo, Data, Tamanho, Processo; Media has no column.
  QHeaderView* header = cxGrid1->horizontalHeader();
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  // Only the visual order changes: Data moves to the third place and Tamanho to the fourth. Code
  // that asks the model by field still uses the logical indices.
  header->moveSection(header->visualIndex(RemoteFileTable::Data), 2);
  header->moveSection(header->visualIndex(RemoteFileTable::Tamanho), 3);
  cxGrid1->setColumnHidden(RemoteFileTable::Media, true);
  // Ok, Arquivo and Data have fixed widths; Tamanho and Processo can be dragged wider by the user.
  header->setSectionResizeMode(RemoteFileTable::Ok, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Arquivo, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Data, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Tamanho, QHeaderView::Interactive);
  header->setSectionResizeMode(RemoteFileTable::Processo, QHeaderView::Interactive);
  // No caption is clipped, nor a whole date or an ordinary size: the minimums
  // grow with the font.
  const auto captionWidth = [header](RemoteFileTable::Field f) {
    return header->fontMetrics().horizontalAdvance(RemoteFileTable::caption(f)) + 16;
  };
  const auto textWidth = [this](const QString& sample) {
    return cxGrid1->fontMetrics().horizontalAdvance(sample) + 12;
  };
  // The third list is computed from the current font. For example, if the date sample measures 120
  // pixels, 120 + 12 = 132 replaces the 110 floor.
  grid->setColumns({RemoteFileTable::Ok, RemoteFileTable::Arquivo, RemoteFileTable::Data,
                    RemoteFileTable::Tamanho, RemoteFileTable::Processo},
                   {24, 150, 110, 50, 197},
                   {24, 150, qMax(110, textWidth(QStringLiteral("00/00/0000 00:00:00"))),
                    qMax(captionWidth(RemoteFileTable::Tamanho), textWidth(QStringLiteral("99.999,99"))),
                    captionWidth(RemoteFileTable::Processo)});
  // The remote folder on view.
  lblPastaRemota = named(new QLabel(QStringLiteral("Pasta remota:"), TabSheet3), QStringLiteral("lblPastaRemota"));
  lblPastaRemota->setTextInteractionFlags(Qt::TextSelectableByMouse);
  page->addWidget(lblPastaRemota);
  page->addWidget(cxGrid1, 1);
  // Folder rows are drawn with the style's standard folder icon.
  rxArquivos->folderDecoration = style()->standardIcon(QStyle::SP_DirIcon);
  // A double click on a folder enters it; on ".." it goes up.
  connect(cxGrid1, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // The click is ignored while an FTP action or another operation is running. Otherwise the flag
    // is set, and the scope guard clears it on every way out of this lambda.
    if (ftpEmUso || operation_ != Operation::None || !index.isValid()) return;
    ftpEmUso = true;
    const auto done = qScopeGuard([this] { ftpEmUso = false; });
    // Only the row number is passed on to the handler, not the model index.
    const int row = index.row();
    zelt::guarded(this, [this, row] { cxGrid1DblClick(row); });
  });

  // The local folder beside the buttons: where "Receber" puts the files.
  auto* buttons = new QHBoxLayout;
  auto* localLabel = new QLabel(QStringLiteral("Caminho Local"), TabSheet3);
  edtCaminhoLocal =
      named(new BrowseEdit(BrowseEdit::Kind::Folder, TabSheet3), QStringLiteral("edtCaminhoLocal"));
  // The same starting folder as edtLocal, so both edits agree before either is edited.
  edtCaminhoLocal->setText(zelt::defaultLocalFolder());
  localLabel->setBuddy(edtCaminhoLocal);
  // The mirror of the configuration page's slot. Comparing before setting ends the round trip
  // after one step.
  connect(edtCaminhoLocal, &BrowseEdit::textChanged, this, [this](const QString& text) {
    if (edtLocal->text() != text) edtLocal->setText(text);
  });
  Btn_Carregar = makeButton(QStringLiteral("Btn_Carregar"), QStringLiteral("Carregar"), TabSheet3);
  Btn_Download = makeButton(QStringLiteral("Btn_Download"), QStringLiteral("Receber"), TabSheet3);
  // "Receber" starts disabled.
  Btn_Download->setEnabled(false);
  buttons->addWidget(localLabel);
  buttons->addWidget(edtCaminhoLocal, 1);
  buttons->addWidget(Btn_Carregar);
  buttons->addWidget(Btn_Download);
  page->addLayout(buttons);

  // The status line of the Backups page, here too: the connection and the
  // transfers speak through it.
  auto* status = new QHBoxLayout;
  StatusBar2 = named(new zelt::StatusBar(TabSheet3), QStringLiteral("StatusBar2"));
  StatusBar2->setFixedHeight(19);
  StatusBar2->follow(StatusBar1);
  ProgressBar2 = named(new QProgressBar(TabSheet3), QStringLiteral("ProgressBar2"));
  ProgressBar2->setRange(0, 100);
  ProgressBar2->setTextVisible(false);
  ProgressBar2->setFixedSize(230, 16);
  // The bar copies the current value first, then follows every later change. The link runs one
  // way, from ProgressBar1 to ProgressBar2.
  ProgressBar2->setValue(ProgressBar1->value());
  connect(ProgressBar1, &QProgressBar::valueChanged, ProgressBar2, &QProgressBar::setValue);
  status->addWidget(StatusBar2, 1);
  status->addWidget(ProgressBar2, 0, Qt::AlignVCenter);
  page->addLayout(status);

  // Both buttons go through onFtpClick, like the configuration page's "Testar".
  onFtpClick(Btn_Carregar, &TForm1::Btn_CarregarClick);
  onFtpClick(Btn_Download, &TForm1::Btn_DownloadClick);
}
