#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace zelt {

// Every modal box and file dialog of the program goes through this seam, so
// tests can replace it and never block on a modal window.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A box with one OK button, titled with the application title.
  virtual void message(QWidget* parent, const QString& text) = 0;
  // The default error box: the same, with the error icon.
  virtual void error(QWidget* parent, const QString& text) = 0;
  // A question with the buttons "Sim" and "Não" ("Não" is the default); true
  // for "Sim". Without a display nobody can answer: the question goes to
  // stderr with the answer "Não", so nothing irreversible happens unasked.
  virtual bool question(QWidget* parent, const QString& text) = 0;
  // A question with "Sim", "Não" and "Cancelar" ("Sim" is the default,
  // Escape is "Cancelar"). Without a display the answer is "Cancelar":
  // nothing is written and nothing is thrown away unasked. A replacement
  // that does not offer it answers through question() ("Sim" or "Não").
  enum class Answer { Sim, Nao, Cancelar };
  virtual Answer questionWithCancel(QWidget* parent, const QString& text) {
    return question(parent, text) ? Answer::Sim : Answer::Nao;
  }
  // A file to open; empty when cancelled.
  virtual QString openFile(QWidget* parent, const QString& startPath, const QString& filter) = 0;
  // The same, listing hidden files and folders too (a key file under ~/.ssh).
  virtual QString openFileShowingHidden(QWidget* parent, const QString& startPath, const QString& filter) {
    return openFile(parent, startPath, filter);
  }
  // A folder; empty when cancelled.
  virtual QString chooseFolder(QWidget* parent, const QString& startPath) = 0;
  // A password typed in a masked field under `prompt`; empty when cancelled.
  // Without a display nobody can type it: the prompt goes to stderr and the
  // answer is empty.
  virtual QString password(QWidget* parent, const QString& prompt) {
    (void)parent;
    (void)prompt;
    return QString();
  }
};

// The question box as question() shows it (for pictures of it).
std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* parent, const QString& text);
// The three-button question as questionWithCancel() shows it.
std::unique_ptr<QMessageBox> makeQuestionWithCancelBox(QWidget* parent, const QString& text);

// A text as one line for stderr: line breaks become blanks, other control
// characters (a NUL included) are written as "\xNN", so nothing a server
// sends can cut a line or join it to the next.
QString oneStderrLine(const QString& text);

// True on Qt's offscreen and minimal platforms, where no box can be seen: the
// real dialogs then write each box as one stamped line to stderr and return at
// once (a file or folder dialog as cancelled).
bool isHeadless();

// The seam in force: the real dialogs unless a test installed its own.
Dialogs& dialogs();
// Installs a replacement (nullptr restores the real dialogs); returns the old one.
Dialogs* setDialogs(Dialogs* replacement);

// The application title, used as the title of every box.
QString applicationTitle();

}  // namespace zelt
