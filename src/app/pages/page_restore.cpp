// The "Restore" page: the backup file, the button and the restore log.

#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "app/controls.h"

#include "app/pages/page_helpers.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

namespace {

// The moment edit starts at its minimum, shown as "o último backup". The
// first step from there goes to the current minute, not to the day after the
// minimum: an operator who wants last night's moment steps back from now.
class MomentEdit : public QDateTimeEdit {
 public:
  MomentEdit(std::function<QDateTime()> now, QWidget* parent) : QDateTimeEdit(parent), now_(std::move(now)) {}

  void stepBy(int steps) override {
    if (dateTime() != minimumDateTime()) {
      QDateTimeEdit::stepBy(steps);
      return;
    }
    const QDateTime now = now_();
    setDateTime(QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())));
  }

 private:
  std::function<QDateTime()> now_;
};

}  // namespace

void TForm1::buildPage3() {
  TabSheet4 = named(new QWidget, QStringLiteral("TabSheet4"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Restore"));
  auto* page = new QVBoxLayout(TabSheet4);
  page->setContentsMargins(8, 6, 8, 8);

  GroupBox2 = named(new QGroupBox(QStringLiteral("Caminho do Arquivo Backup"), TabSheet4),
                    QStringLiteral("GroupBox2"));
  auto* row = new QHBoxLayout(GroupBox2);
  FilenameEdit2 = named(new BrowseEdit(BrowseEdit::Kind::File, GroupBox2), QStringLiteral("FilenameEdit2"));
  FilenameEdit2->setDefaultExt(QStringLiteral("bak"));
  FilenameEdit2->setFilter(QStringLiteral("Backups (*.bak *.rar *.zip);;Todos os arquivos (*)"));
  FilenameEdit2->setText(QStringLiteral(" "));
  BitBtn9 = makeButton(QStringLiteral("BitBtn9"), QStringLiteral("&Confirma Restore"), GroupBox2);
  row->addWidget(FilenameEdit2, 1);
  row->addWidget(BitBtn9);
  btnCancelaRestore =
      makeButton(QStringLiteral("btnCancelaRestore"), QStringLiteral("Cancelar restore"), GroupBox2);
  btnCancelaRestore->setEnabled(false);
  row->addWidget(btnCancelaRestore);
  page->addWidget(GroupBox2);

  // A restore to a moment: the full backup and the log backups after it.
  auto* moment = named(new QGroupBox(QStringLiteral("Restaurar até um momento"), TabSheet4),
                       QStringLiteral("grpRestaurarAte"));
  auto* momentRow = new QHBoxLayout(moment);
  momentRow->addWidget(new QLabel(QStringLiteral("Restaurar até:"), moment));
  dtRestaurarAte =
      named(new MomentEdit([this] { return clock_(); }, moment), QStringLiteral("dtRestaurarAte"));
  dtRestaurarAte->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  dtRestaurarAte->setMinimumDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
  dtRestaurarAte->setSpecialValueText(QStringLiteral("o último backup"));
  dtRestaurarAte->setDateTime(dtRestaurarAte->minimumDateTime());
  btnRestaurarAte =
      makeButton(QStringLiteral("btnRestaurarAte"), QStringLiteral("Restaurar até o &momento"), moment);
  momentRow->addWidget(dtRestaurarAte, 1);
  momentRow->addWidget(btnRestaurarAte);
  page->addWidget(moment);

  Memo2 = named(new QPlainTextEdit(TabSheet4), QStringLiteral("Memo2"));
  Memo2->setReadOnly(true);
  page->addWidget(Memo2, 1);
  onClick(BitBtn9, &TForm1::BitBtn9Click);
  onClick(btnCancelaRestore, &TForm1::btnCancelaRestoreClick);
  onClick(btnRestaurarAte, &TForm1::btnRestaurarAteClick);
}
