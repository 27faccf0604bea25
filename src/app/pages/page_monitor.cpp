// The group "Monitoramento" of the "Configuração" page: the heartbeat's
// address, the web hook (generic JSON, Telegram, or a chat's incoming web
// hook) and the machine's name in the reports.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSysInfo>
#include <QVBoxLayout>

#include "app/pages/page_helpers.h"

using zelt::pages::makeButton;
using zelt::pages::named;

// Builds the group inside TabSheet2, which must already exist, and appends it to the layout given.
void TForm1::buildMonitorGroup(QVBoxLayout* page) {
  GroupBoxMonitor =
      named(new QGroupBox(QStringLiteral("Monitoramento"), TabSheet2), QStringLiteral("GroupBoxMonitor"));
  auto* grid = new QGridLayout(GroupBoxMonitor);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(1);
  // Small helpers that place a label at a grid cell and create a line edit with an object name,
  // both parented to the group.
  auto label = [&](const QString& text, int row, int column) {
    grid->addWidget(new QLabel(text, GroupBoxMonitor), row, column);
  };
  auto edit = [&](const QString& name) { return named(new QLineEdit(GroupBoxMonitor), name); };

  label(QStringLiteral("Endereço do monitor"), 0, 0);
  edtUrlMonitor = edit(QStringLiteral("edtUrlMonitor"));
  edtUrlMonitor->setPlaceholderText(QStringLiteral("https://… (recebe /start, /fail)"));
  grid->addWidget(edtUrlMonitor, 0, 1, 1, 3);
  chkAvisoComoFalha = named(new QCheckBox(QStringLiteral("Aviso conta como falha"), GroupBoxMonitor),
                            QStringLiteral("chkAvisoComoFalha"));
  grid->addWidget(chkAvisoComoFalha, 0, 4, 1, 2);

  label(QStringLiteral("Webhook"), 1, 0);
  cbTipoWebhook = named(new QComboBox(GroupBoxMonitor), QStringLiteral("cbTipoWebhook"));
  cbTipoWebhook->addItems({QStringLiteral("Nenhum"), QStringLiteral("JSON genérico"),
                           QStringLiteral("Telegram"), QStringLiteral("Slack / Teams / Discord")});
  grid->addWidget(cbTipoWebhook, 1, 1);
  label(QStringLiteral("Endereço do webhook"), 1, 2);
  edtUrlWebhook = edit(QStringLiteral("edtUrlWebhook"));
  edtUrlWebhook->setPlaceholderText(QStringLiteral("https://…"));
  grid->addWidget(edtUrlWebhook, 1, 3, 1, 3);

  label(QStringLiteral("Token do bot"), 2, 0);
  edtTokenTelegram = edit(QStringLiteral("edtTokenTelegram"));
  // The bot token is hidden as it is typed.
  edtTokenTelegram->setEchoMode(QLineEdit::Password);
  grid->addWidget(edtTokenTelegram, 2, 1);
  label(QStringLiteral("Chat do Telegram"), 2, 2);
  edtChatTelegram = edit(QStringLiteral("edtChatTelegram"));
  edtChatTelegram->setPlaceholderText(QStringLiteral("-100… ou @canal"));
  grid->addWidget(edtChatTelegram, 2, 3, 1, 3);

  label(QStringLiteral("Nome da máquina"), 3, 0);
  edtNomeMaquina = edit(QStringLiteral("edtNomeMaquina"));
  // The placeholder shows the host name, which is the name used when the field is left empty.
  edtNomeMaquina->setPlaceholderText(QSysInfo::machineHostName());
  edtNomeMaquina->setToolTip(QStringLiteral("O nome que os avisos mostram; vazio: o nome do computador"));
  grid->addWidget(edtNomeMaquina, 3, 1);
  btnEnviarTesteMonitor =
      makeButton(QStringLiteral("btnEnviarTesteMonitor"), QStringLiteral("Enviar teste"), GroupBoxMonitor);
  grid->addWidget(btnEnviarTesteMonitor, 3, 4, 1, 2, Qt::AlignRight);
  // Columns 1 and 3 share the spare width in a ratio of 3 to 2, and the label columns keep their
  // natural width.
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(3, 2);

  // Only the fields of the kind chosen can be edited.
  const auto follow = [this](int kind) {
    // The kind follows the order of the combo's items: 1 and 3 use the web hook address, 2 uses
    // the token and the chat, and 0 turns off all three fields.
    edtUrlWebhook->setEnabled(kind == 1 || kind == 3);
    edtTokenTelegram->setEnabled(kind == 2);
    edtChatTelegram->setEnabled(kind == 2);
  };
  connect(cbTipoWebhook, &QComboBox::currentIndexChanged, this, follow);
  // This first call sets the enabled state before the combo has sent any signal.
  follow(cbTipoWebhook->currentIndex());
  // The test send goes through onClick, so it runs inside zelt::guarded.
  onClick(btnEnviarTesteMonitor, &TForm1::btnEnviarTesteMonitorClick);
  page->addWidget(GroupBoxMonitor);
}
