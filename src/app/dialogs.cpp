#include "app/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace zelt {
namespace {

class RealDialogs : public Dialogs {
 public:
  void message(QWidget* parent, const QString& text) override {
    QMessageBox::information(parent, applicationTitle(), text, QMessageBox::Ok);
  }
  void error(QWidget* parent, const QString& text) override {
    QMessageBox::critical(parent, applicationTitle(), text, QMessageBox::Ok);
  }
  QString openFile(QWidget* parent, const QString& startPath, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, applicationTitle(), startPath, filter);
  }
  QString chooseFolder(QWidget* parent, const QString& startPath) override {
    return QFileDialog::getExistingDirectory(parent, applicationTitle(), startPath);
  }
};

RealDialogs& realDialogs() {
  static RealDialogs instance;
  return instance;
}

Dialogs* current = nullptr;

}  // namespace

Dialogs& dialogs() { return current ? *current : realDialogs(); }

Dialogs* setDialogs(Dialogs* replacement) {
  Dialogs* old = current;
  current = replacement;
  return old;
}

QString applicationTitle() {
  const QString name = QApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Zelt Backup") : name;
}

}  // namespace zelt
