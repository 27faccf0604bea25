// The "Histórico" page: the run log as a table, newest first, and the next
// listed minute above it.

#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "backup/run_history.h"
#include "backup/run_plan.h"
#include "platform/formatting.h"

#include "app/pages/page_helpers.h"

using zelt::pages::named;

namespace {

// Indices of the table's columns. ColumnCount sizes the table, so a new column goes before it and
// also needs its own header label.
enum Column { Inicio, Tipo, Resultado, Duracao, Arquivo, Tamanho, Banco, Detalhes, ColumnCount };

// Picks the outcome text's colour: "OK" is green, "AVISO" is amber, and any other text, empty
// included, is red.
QColor outcomeColour(const QString& outcome) {
  if (outcome == QLatin1String("OK")) return QColor(0x1B, 0x7F, 0x1B);     // green
  if (outcome == QLatin1String("AVISO")) return QColor(0xB3, 0x6B, 0x00);  // amber
  return QColor(0xC0, 0x00, 0x00);                                         // red
}

// Each cell can be selected but not edited, which backs up the table's NoEditTriggers.
QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

// Fills TabSheet5 and wires it to ListaHoras and PageControl1, so both must already exist when
// this runs.
void TForm1::buildPage4() {
  TabSheet5 = named(new QWidget, QStringLiteral("TabSheet5"));
  PageControl1->addTab(TabSheet5, QStringLiteral("Histórico"));
  auto* page = new QVBoxLayout(TabSheet5);
  page->setContentsMargins(8, 6, 8, 8);

  lblProximoBackup = named(new QLabel(TabSheet5), QStringLiteral("lblProximoBackup"));
  page->addWidget(lblProximoBackup);
  chkMostrarLog = named(new QCheckBox(QStringLiteral("Mostrar backups de log"), TabSheet5),
                        QStringLiteral("chkMostrarLog"));
  chkMostrarLog->setChecked(true);
  page->addWidget(chkMostrarLog);
  connect(chkMostrarLog, &QCheckBox::toggled, this, [this] { AtualizaHistorico(); });

  gridHistorico = named(new QTableWidget(0, ColumnCount, TabSheet5), QStringLiteral("gridHistorico"));
  gridHistorico->setHorizontalHeaderLabels({QStringLiteral("Início"), QStringLiteral("Tipo"),
                                            QStringLiteral("Resultado"), QStringLiteral("Duração"),
                                            QStringLiteral("Arquivo"), QStringLiteral("Tamanho"),
                                            QStringLiteral("Banco"), QStringLiteral("Detalhes")});
  gridHistorico->verticalHeader()->hide();
  // Rows are one line of text plus 6 pixels, which suits the word wrap being turned off below.
  gridHistorico->verticalHeader()->setDefaultSectionSize(gridHistorico->fontMetrics().height() + 6);
  gridHistorico->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gridHistorico->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridHistorico->setWordWrap(false);
  gridHistorico->horizontalHeader()->setStretchLastSection(true);
  gridHistorico->horizontalHeader()->setHighlightSections(false);
  page->addWidget(gridHistorico, 1);

  // The list of times changes the next run at once, saved or not.
  connect(ListaHoras->model(), &QAbstractItemModel::rowsInserted, this, [this] { AtualizaProximoBackup(); });
  connect(ListaHoras->model(), &QAbstractItemModel::rowsRemoved, this, [this] { AtualizaProximoBackup(); });
  connect(ListaHoras->model(), &QAbstractItemModel::modelReset, this, [this] { AtualizaProximoBackup(); });
  // The next run depends on the current time, so it is worked out again whenever this tab comes to
  // the front.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == PageControl1->indexOf(TabSheet5)) AtualizaProximoBackup();
  });
}

// Collects the text of every item in ListaHoras and passes it, with the clock_ time, to
// nextScheduledRun. An invalid result means that no time is listed.
void TForm1::AtualizaProximoBackup() {
  QStringList times;
  for (int i = 0; i < ListaHoras->count(); ++i) times << ListaHoras->item(i)->text();
  const QDateTime next = zelt::nextScheduledRun(clock_(), times);
  QString text = next.isValid() ? QStringLiteral("Próximo backup: ") +
                                      zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), next)
                                : QStringLiteral("Nenhum horário agendado.");
  // While backups are overdue the page says so, as the tray does.
  const QString overdue = overdueText();
  // The overdue text gets a capital first letter and a full stop, so "abc" is shown as "Abc." on a
  // second line.
  if (!overdue.isEmpty())
    text += QLatin1Char('\n') + overdue.left(1).toUpper() + overdue.mid(1) + QLatin1Char('.');
  lblProximoBackup->setText(text);
}

// The history is read from the folder that holds the settings file, and its rows are shown in the
// order readRunHistory returns them.
void TForm1::AtualizaHistorico() {
  QList<zelt::RunLogEntry> entries = zelt::readRunHistory(QFileInfo(settingsPath_).absolutePath());
  // With the box unchecked, entries whose kind is exactly "log" are left out.
  if (!chkMostrarLog->isChecked())
    entries.removeIf([](const zelt::RunLogEntry& e) { return e.kind == QLatin1String("log"); });
  // Clearing to zero rows first drops every old item, so no cell from an earlier fill remains in a
  // reused row.
  gridHistorico->setRowCount(0);
  gridHistorico->setRowCount(static_cast<int>(entries.size()));
  QFont bold = gridHistorico->font();
  bold.setBold(true);
  for (int row = 0; row < entries.size(); ++row) {
    const zelt::RunLogEntry& e = entries[row];
    const bool restore = e.kind == QLatin1String("restore");
    bool isSize = false;
    // isSize is true only when the whole of targetDetail reads as an integer; only then is it
    // shown as a byte count.
    const qint64 bytes = e.targetDetail.toLongLong(&isSize);
    gridHistorico->setItem(row, Inicio,
                           cell(zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), e.start)));
    QTableWidgetItem* kind = cell(e.kind);
    kind->setToolTip(e.kind);
    gridHistorico->setItem(row, Tipo, kind);
    QTableWidgetItem* outcome = cell(e.outcome);
    outcome->setForeground(outcomeColour(e.outcome));
    outcome->setFont(bold);
    gridHistorico->setItem(row, Resultado, outcome);
    QTableWidgetItem* duration = cell(zelt::durationText(e.seconds));
    duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridHistorico->setItem(row, Duracao, duration);
    // The name tells the run apart; the whole path is in the tool tip.
    QTableWidgetItem* file = cell(QFileInfo(e.target).fileName());
    file->setToolTip(e.target);
    gridHistorico->setItem(row, Arquivo, file);
    // A restore, or a non-numeric detail, still gets an empty cell so that the row has an item in
    // every column.
    QTableWidgetItem* size = cell(!restore && isSize ? zelt::sizeText(bytes) : QString());
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gridHistorico->setItem(row, Tamanho, size);
    // A restore names the database it replaced before the step's outcome.
    const QString banco = restore && !e.targetDetail.isEmpty()
                              ? e.targetDetail + QStringLiteral(": ") + e.database
                              : e.database;
    // For a restore with detail "A" on database "B", the column reads "A: B".
    QTableWidgetItem* database = cell(banco);
    database->setToolTip(banco);
    gridHistorico->setItem(row, Banco, database);
    QTableWidgetItem* details = cell(e.details);
    details->setToolTip(e.details);
    gridHistorico->setItem(row, Detalhes, details);
  }
  gridHistorico->resizeColumnsToContents();
  // A long path or reason never pushes the rest out of sight.
  const struct { int column, most; } caps[] = {{Tipo, 120}, {Arquivo, 140}, {Banco, 120}};
  // Caps the fitted widths: a 300 px Arquivo column becomes 140. Detalhes has no cap because the
  // last section stretches.
  for (const auto& cap : caps)
    if (gridHistorico->columnWidth(cap.column) > cap.most)
      gridHistorico->setColumnWidth(cap.column, cap.most);
}
