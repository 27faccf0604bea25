#pragma once

// What the window's page builders share: named controls, buttons that never
// take Enter for themselves, fixed bands, and the click wiring that runs every
// handler inside the guard.

#include <QPushButton>
#include <QScopeGuard>
#include <QString>
#include <QWidget>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"

namespace zelt::pages {

inline QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

template <class W>
W* named(W* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

// A band of fixed height at the top or bottom of a page.
inline QWidget* band(QWidget* parent, int height) {
  auto* w = new QWidget(parent);
  w->setFixedHeight(height);
  return w;
}

}  // namespace zelt::pages

template <class Handler>
void TForm1::onClick(QPushButton* button, Handler handler) {
  connect(button, &QPushButton::clicked, this,
          [this, handler] { zelt::guarded(this, [this, handler] { (this->*handler)(); }); });
}

template <class Handler>
void TForm1::onFtpClick(QPushButton* button, Handler handler) {
  connect(button, &QPushButton::clicked, this, [this, handler] {
    if (ftpEmUso || operation_ == Operation::Remote) return;
    // Never inside a backup run or a restore: it would hold them.
    if (operation_ != Operation::None) {
      StatusBar1->setPanelText(1, QStringLiteral("Aguarde: há um backup ou restore em andamento."));
      return;
    }
    // The window's one operation: no run starts inside its waits (a listed
    // minute that passes meanwhile is caught up once it ends).
    ftpEmUso = true;
    operation_ = Operation::Remote;
    const auto done = qScopeGuard([this] {
      ftpEmUso = false;
      operation_ = Operation::None;
    });
    zelt::guarded(this, [this, handler] { (this->*handler)(); });
  });
}
