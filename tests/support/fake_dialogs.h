#pragma once

#include <QStringList>

#include "app/dialogs.h"

namespace zelt::test {

// Replaces the real dialogs for the life of the object: records the boxes and
// answers file and folder dialogs with prepared choices.
class FakeDialogs : public Dialogs {
 public:
  QStringList messages;
  QStringList errors;
  QString nextFile;
  QString nextFolder;
  QStringList questions;
  bool answer = false;  // what every question is answered

  FakeDialogs() : previous_(setDialogs(this)) {}
  ~FakeDialogs() override { setDialogs(previous_); }

  void message(QWidget*, const QString& text) override { messages << text; }
  void error(QWidget*, const QString& text) override { errors << text; }
  QString openFile(QWidget*, const QString&, const QString&) override { return nextFile; }
  QString chooseFolder(QWidget*, const QString&) override { return nextFolder; }
  bool question(QWidget*, const QString& text) override {
    questions << text;
    return answer;
  }

 private:
  Dialogs* previous_;
};

}  // namespace zelt::test
