/*
 * Provides the Dialogs seam: dialogs() returns the object installed by setDialogs or, when none is
 * installed, a static RealDialogs showing Qt message boxes and file dialogs. On the offscreen or
 * minimal platforms each box becomes a timestamped single line on stderr, questions get No or
 * Cancelar, and file, folder and password prompts return an empty string. Question boxes come from
 * factory functions that give their buttons Portuguese labels and choose the default and Escape
 * answers.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/formatting.h"

namespace zelt {
namespace {

// Without a display nobody can see or close a modal box, and a run waiting on
// one would hold the schedule forever: there a box is a line on stderr.
void boxToStderr(const QString& text) {
  // Line breaks are flattened and control characters made visible, so each box is exactly one
  // stderr line.
  const QString line = oneStderrLine(text);
  const QString stamped =
      formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), QDateTime::currentDateTime()) + QLatin1Char(' ') +
      applicationTitle() + QStringLiteral(": ") + line + QLatin1Char('\n');
  std::fputs(stamped.toUtf8().constData(), stderr);
  // Flushed at once so the line is written even if the process stops next.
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
      // Without a display the question answers No, and the stderr line says so.
      boxToStderr(text + QStringLiteral(" [sem tela para responder: Não]"));
      return false;
    }
    // exec() returns the clicked standard button; Escape counts as No.
    return makeQuestionBox(parent, text)->exec() == QMessageBox::Yes;
  }
  Answer questionWithCancel(QWidget* parent, const QString& text) override {
    if (isHeadless()) {
      boxToStderr(text + QStringLiteral(" [sem tela para responder: Cancelar]"));
      return Answer::Cancelar;
    }
    const int button = makeQuestionWithCancelBox(parent, text)->exec();
    // Any other result, Cancel or Escape included, maps to Cancelar.
    return button == QMessageBox::Yes  ? Answer::Sim
           : button == QMessageBox::No ? Answer::Nao
                                       : Answer::Cancelar;
  }
  QString openFile(QWidget* parent, const QString& startPath, const QString& filter) override {
    // An empty string means nothing was chosen; BrowseEdit then leaves its text unchanged.
    if (isHeadless()) return QString();
    return QFileDialog::getOpenFileName(parent, applicationTitle(), startPath, filter);
  }
  QString openFileShowingHidden(QWidget* parent, const QString& startPath, const QString& filter) override {
    if (isHeadless()) return QString();
    QFileDialog dialog(parent, applicationTitle(), startPath, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Hidden is added to the dialog's existing filter rather than replacing it.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    // A cancelled dialog or an empty selection gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  }
  QString chooseFolder(QWidget* parent, const QString& startPath) override {
    if (isHeadless()) return QString();
    return QFileDialog::getExistingDirectory(parent, applicationTitle(), startPath);
  }
  QString password(QWidget* parent, const QString& prompt) override {
    if (isHeadless()) {
      boxToStderr(prompt + QStringLiteral(" [sem tela para responder]"));
      return QString();
    }
    bool ok = false;
    const QString typed =
        QInputDialog::getText(parent, applicationTitle(), prompt, QLineEdit::Password, QString(), &ok);
    // A cancelled prompt returns an empty string, the same as an empty password typed and
    // confirmed.
    return ok ? typed : QString();
  }
};

RealDialogs& realDialogs() {
  // Constructed on first use and kept for the rest of the run.
  static RealDialogs instance;
  return instance;
}

// Null means the real dialogs are used.
Dialogs* current = nullptr;

}  // namespace

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, applicationTitle(), text,
                                           QMessageBox::Yes | QMessageBox::No, parent);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box->button(QMessageBox::No)->setText(QStringLiteral("Não"));
  // Both Enter and Escape answer No.
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

std::unique_ptr<QMessageBox> makeQuestionWithCancelBox(QWidget* parent, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, applicationTitle(), text,
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
  box->button(QMessageBox::No)->setText(QStringLiteral("Não"));
  box->button(QMessageBox::Cancel)->setText(QStringLiteral("Cancelar"));
  // Enter answers Yes; Escape cancels.
  box->setDefaultButton(QMessageBox::Yes);
  box->setEscapeButton(QMessageBox::Cancel);
  return box;
}

QString oneStderrLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\t')
      line += c;  // the run log's columns
    else if (u == u'\r' || u == u'\n')
      line += QLatin1Char(' ');
    else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
      line += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else
      line += c;
  }
  return line;
}

bool isHeadless() {
  const QString platform = QGuiApplication::platformName();
  // Only these two platform names count as headless; any other platform shows real boxes.
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

Dialogs& dialogs() { return current ? *current : realDialogs(); }

// The previous object is returned so the caller can restore it; passing nullptr goes back to the
// real dialogs.
Dialogs* setDialogs(Dialogs* replacement) {
  Dialogs* old = current;
  current = replacement;
  return old;
}

QString applicationTitle() {
  const QString name = QApplication::applicationName();
  // Falls back to a fixed title when no application name is set.
  return name.isEmpty() ? QStringLiteral("Zelt Backup") : name;
}

}  // namespace zelt
