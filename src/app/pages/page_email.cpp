// The group "Avisos por e-mail" of the "Configuração" page: the mail server,
// the account, who is told, and the overdue alarm's limit.

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/pages/page_helpers.h"

using zelt::pages::makeButton;
using zelt::pages::named;

// The group is parented to TabSheet2, which buildPage1 creates first. Adding it to the given
// layout moves it under that layout's widget. The monitor group is then built into the same
// layout.
void TForm1::buildEmailGroup(QVBoxLayout* page) {
  GroupBoxEmail =
      named(new QGroupBox(QStringLiteral("Avisos por e-mail"), TabSheet2), QStringLiteral("GroupBoxEmail"));
  auto* grid = new QGridLayout(GroupBoxEmail);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(1);
  // Captions are created in place and not stored, since nothing changes them later.
  auto label = [&](const QString& text, int row, int column) {
    grid->addWidget(new QLabel(text, GroupBoxEmail), row, column);
  };
  auto edit = [&](const QString& name) { return named(new QLineEdit(GroupBoxEmail), name); };

  label(QStringLiteral("Servidor SMTP"), 0, 0);
  edtEmailServidor = edit(QStringLiteral("edtEmailServidor"));
  grid->addWidget(edtEmailServidor, 0, 1);
  label(QStringLiteral("Porta"), 0, 2);
  edtEmailPorta = named(new QSpinBox(GroupBoxEmail), QStringLiteral("edtEmailPorta"));
  // Any TCP port is accepted. The default, 587, goes with the default STARTTLS choice.
  edtEmailPorta->setRange(1, 65535);
  edtEmailPorta->setValue(587);
  grid->addWidget(edtEmailPorta, 0, 3);
  label(QStringLiteral("Segurança"), 0, 4);
  cbEmailSeguranca = named(new QComboBox(GroupBoxEmail), QStringLiteral("cbEmailSeguranca"));
  cbEmailSeguranca->addItems(
      {QStringLiteral("Nenhuma"), QStringLiteral("STARTTLS"), QStringLiteral("TLS direto")});
  // Index 1 is STARTTLS, the middle entry.
  cbEmailSeguranca->setCurrentIndex(1);
  grid->addWidget(cbEmailSeguranca, 0, 5);

  label(QStringLiteral("Usuário"), 1, 0);
  edtEmailUsuario = edit(QStringLiteral("edtEmailUsuario"));
  grid->addWidget(edtEmailUsuario, 1, 1);
  label(QStringLiteral("Senha"), 1, 2);
  edtEmailSenha = edit(QStringLiteral("edtEmailSenha"));
  edtEmailSenha->setEchoMode(QLineEdit::Password);
  // The password spans columns 3 to 5, under both the port and the security choice.
  grid->addWidget(edtEmailSenha, 1, 3, 1, 3);

  label(QStringLiteral("Remetente"), 2, 0);
  edtEmailRemetente = edit(QStringLiteral("edtEmailRemetente"));
  grid->addWidget(edtEmailRemetente, 2, 1);
  label(QStringLiteral("Destinatários"), 2, 2);
  edtEmailDestinatarios = edit(QStringLiteral("edtEmailDestinatarios"));
  edtEmailDestinatarios->setPlaceholderText(QStringLiteral("separados por ; ou ,"));
  grid->addWidget(edtEmailDestinatarios, 2, 3, 1, 3);

  chkEmailSucesso = named(new QCheckBox(QStringLiteral("Avisar também os backups sem erro"), GroupBoxEmail),
                          QStringLiteral("chkEmailSucesso"));
  grid->addWidget(chkEmailSucesso, 3, 0, 1, 2);
  label(QStringLiteral("Horas sem backup"), 3, 2);
  edtEmailHorasAtraso = named(new QSpinBox(GroupBoxEmail), QStringLiteral("edtEmailHorasAtraso"));
  // The limit runs from 0 to 8760 hours, one year. At 0 the box reads "desligado"; it starts at
  // 26.
  edtEmailHorasAtraso->setRange(0, 24 * 365);
  edtEmailHorasAtraso->setValue(26);
  edtEmailHorasAtraso->setSpecialValueText(QStringLiteral("desligado"));
  edtEmailHorasAtraso->setToolTip(
      QStringLiteral("Alarme quando não há backup bem-sucedido por mais horas que "
                     "estas (0 desliga)"));
  grid->addWidget(edtEmailHorasAtraso, 3, 3);
  btnEnviarTeste =
      makeButton(QStringLiteral("btnEnviarTeste"), QStringLiteral("Enviar teste"), GroupBoxEmail);
  grid->addWidget(btnEnviarTeste, 3, 4, 1, 2, Qt::AlignRight);
  // The two wide edit columns share the extra width 3 to 2.
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(3, 2);
  // The usual port follows the security chosen, unless another one was typed.
  connect(cbEmailSeguranca, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Example: picking "TLS direto" while the port is 587 sets 465, and leaving it while the port
    // is 465 sets 587 again. Any other port is kept. The slot also runs when code changes the
    // index.
    if (index == 2 && edtEmailPorta->value() == 587) edtEmailPorta->setValue(465);
    if (index != 2 && edtEmailPorta->value() == 465) edtEmailPorta->setValue(587);
  });
  onClick(btnEnviarTeste, &TForm1::btnEnviarTesteClick);
  page->addWidget(GroupBoxEmail);
  // The heartbeat and the web hook sit right below the e-mail alerts.
  buildMonitorGroup(page);
}
