#pragma once

#include <QStringList>
#include <functional>

#include "app/dialogs.h"

namespace zelt::test {

// Replaces the real dialogs for the life of the object: records the boxes and
// answers file and folder dialogs with prepared choices.
class FakeDialogs : public Dialogs {
 public:
  QStringList messages;
  QStringList errors;
  QStringList questions;
  QString nextFile;
  QString nextFolder;
  QString lastStart;   // where the latest file or folder dialog opened
  QString lastFilter;  // the latest file dialog's filter
  bool answer = true;  // what every question is answered
  // What every three-button question is answered, in turn; when empty, by `answer`.
  QList<Answer> answers3;
  QStringList passwordPrompts;
  QString nextPassword;  // what every password prompt is answered (empty: cancelled)
  // Runs while a box is "open", as the event loop of a modal box would.
  std::function<void(const QString&)> whileOpen;

  FakeDialogs() : previous_(setDialogs(this)) {}
  ~FakeDialogs() override { setDialogs(previous_); }

  void message(QWidget*, const QString& text) override {
    messages << text;
    if (whileOpen) whileOpen(text);
  }
  bool question(QWidget*, const QString& text) override {
    questions << text;
    return answer;
  }
  Answer questionWithCancel(QWidget*, const QString& text) override {
    questions << text;
    if (!answers3.isEmpty()) return answers3.takeFirst();
    return answer ? Answer::Sim : Answer::Nao;
  }
  void error(QWidget*, const QString& text) override { errors << text; }
  QString openFile(QWidget*, const QString& start, const QString& filter) override {
    lastStart = start;
    lastFilter = filter;
    lastShowedHidden = false;
    return nextFile;
  }
  bool lastShowedHidden = false;  // the latest file dialog listed hidden files
  QString openFileShowingHidden(QWidget* parent, const QString& start, const QString& filter) override {
    const QString chosen = openFile(parent, start, filter);
    lastShowedHidden = true;
    return chosen;
  }
  QString chooseFolder(QWidget*, const QString& start) override {
    lastStart = start;
    return nextFolder;
  }
  QString password(QWidget*, const QString& prompt) override {
    passwordPrompts << prompt;
    return nextPassword;
  }

 private:
  Dialogs* previous_;
};

}  // namespace zelt::test
