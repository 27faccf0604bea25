// The notification-area icon and its menu.

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/program_icon.h"

#include "app/pages/page_helpers.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

void TForm1::buildTray() {
  PopupMenu2 = named(new QMenu(this), QStringLiteral("PopupMenu2"));
  Abrir1 = named(PopupMenu2->addAction(QStringLiteral("Abrir Aplicativo")), QStringLiteral("Abrir1"));
  Fechar1 = named(PopupMenu2->addAction(QStringLiteral("Fechar")), QStringLiteral("Fechar1"));
  connect(Abrir1, &QAction::triggered, this, [this] { zelt::guarded(this, [this] { Abrir1Click(); }); });
  connect(Fechar1, &QAction::triggered, this, [this] { zelt::guarded(this, [this] { Fechar1Click(); }); });

  RxTIcon = named(new QSystemTrayIcon(zelt::programIcon(), this), QStringLiteral("RxTIcon"));
  RxTIcon->setToolTip(QStringLiteral("Zelt Backup"));
  RxTIcon->setContextMenu(PopupMenu2);
  connect(RxTIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) zelt::guarded(this, [this] { RxTIconDblClick(); });
  });
  // Shown even without a notification area: Qt docks it when one appears (a
  // program started at login may come before the desktop's panel).
  RxTIcon->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    static bool told = false;
    if (!told) {
      told = true;
      qInfo("Zelt Backup: no notification area available; running on without the tray icon.");
    }
  }
}
