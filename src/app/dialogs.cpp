#include "app/dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/formatting.h"

namespace zelt {
namespace {

// Without a display nobody can see or close a modal box, and a run waiting on
// one would hold the schedule forever: there a box is a line on stderr.
void boxToStderr(const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString stamped =
      formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), QDateTime::currentDateTime()) + QLatin1Char(' ') +
      applicationTitle() + QStringLiteral(": ") + line + QLatin1Char('\n');
  std::fputs(stamped.toUtf8().constData(), stderr);
  std::fflush(stderr);
}

class RealDialogs : public Dialogs {
 public:
  void message(QWidget* parent, const QString& text) override {
    if (isHeadless())
      boxToStderr(text);
    else
      QMessageBox::information(parent, applicationTitle(), text, QMessageBox::Ok);
  }
  void error(QWidget* parent, const QString& text) override {
    if (isHeadless())
      boxToStderr(text);
    else
      QMessageBox::critical(parent, applicationTitle(), text, QMessageBox::Ok);
  }
  bool question(QWidget* parent, const QString& text) override {
    if (isHeadless()) {
      boxToStderr(text + QStringLiteral(" [sem tela para responder: Não]"));
      return false;
    }
    return makeQuestionBox(parent, text)->exec() == QMessageBox::Yes;
  }
  QString openFile(QWidget* parent, const QString& startPath, const QString& filter) override {
    if (isHeadless()) return QString();
    return QFileDialog::getOpenFileName(parent, applicationTitle(), startPath, filter);
  }
  QString chooseFolder(QWidget* parent, const QString& startPath) override {
    if (isHeadless()) return QString();
    return QFileDialog::getExistingDirectory(parent, applicationTitle(), startPath);
  }
};

RealDialogs& realDialogs() {
  static RealDialogs instance;
  return instance;
}

Dialogs* current = nullptr;

}  // namespace

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, applicationTitle(), text,
                                           QMessageBox::Yes | QMessageBox::No, parent);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box->button(QMessageBox::No)->setText(QStringLiteral("Não"));
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

bool isHeadless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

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
