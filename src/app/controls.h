#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

namespace zelt {

// Pages with tabs that may be hidden while their page stays reachable: with a
// hidden page active no tab is highlighted and the visible tabs lead back.
class PageControl : public QTabWidget {
  Q_OBJECT
 public:
  explicit PageControl(QWidget* parent = nullptr);
};

// An edit with a browse button. The file kind opens a file dialog and puts
// quotation marks around a chosen path that holds a blank; the folder kind
// opens a folder dialog. Both go through the dialogs seam.
class BrowseEdit : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { File, Folder };
  BrowseEdit(Kind kind, QWidget* parent = nullptr);

  QString text() const { return edit_->text(); }
  void setText(const QString& text) { edit_->setText(text); }
  // The file name of a file-name edit: the text when it names an existing
  // file, otherwise the first argument of the text read like a command line.
  QString fileName() const;
  void setFilter(const QString& filter) { filter_ = filter; }
  void setDefaultExt(const QString& ext) { defaultExt_ = ext; }
  // The file dialog lists hidden files and folders, and opens at `folder`
  // (when it exists) while the edit names no file.
  void showHidden(const QString& folder) {
    showHidden_ = true;
    hiddenStart_ = folder;
  }
  QToolButton* button() const { return button_; }

  // Opens the dialog and takes its choice, as a click on the button does.
  void browse();
  // Where the dialog opens: the edit's file when it exists, else the folder
  // of its path when that exists, else the user's home; never the program's
  // working folder.
  QString startPath() const;

 signals:
  void textChanged(const QString& text);

 private:
  Kind kind_;
  QLineEdit* edit_;
  QToolButton* button_;
  QString filter_;
  QString defaultExt_;
  bool showHidden_ = false;
  QString hiddenStart_;
};

// An edit with an input mask whose text holds a blank for each unfilled
// position (the screen shows the mask's blank character there). Leaving it
// after a change with a required position unfilled beeps, takes the focus
// back and shows the invalid-input message; Escape brings back the text the
// program gave it. A blank typed in an optional position leaves it empty.
class MaskEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit MaskEdit(const QString& inputMask, QWidget* parent = nullptr);

  // The text with the literals, a blank for each unfilled position.
  QString maskText() const;
  // Refuses a changed, incomplete text the way leaving the edit does: beeps,
  // takes the focus back and throws zelt::Error with kInvalidInput.
  void validateEdit();

  static const QString kInvalidInput;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString kinds_;  // per position: 'L' literal, 'R' required, 'O' optional
  QChar blank_;
  QString lastSetText_;  // what Escape brings back
  bool checkPending_ = false;
};

// The status bar: panel 0 at a fixed width, panel 1 from its start to the end.
class StatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent = nullptr);
  QString panelText(int index) const;
  void setPanelText(int index, const QString& text);
  // Shows whatever `source` shows, from now on.
  void follow(StatusBar* source);

 signals:
  void panelTextChanged(int index, const QString& text);

 private:
  QLabel* panels_[2];
};

// A filled circle, the heartbeat lamp. Tag records the blinking phase.
class Shape : public QWidget {
  Q_OBJECT
 public:
  explicit Shape(QWidget* parent = nullptr);
  QColor brushColor() const { return color_; }
  void setBrushColor(const QColor& color);
  int tag = 0;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
};

// A titled group of radio buttons addressed by index; -1 selects nothing.
class RadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  RadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);
  int itemIndex() const;
  // Values below -1 select nothing, values above the last index the last item.
  void setItemIndex(int index);
  QRadioButton* button(int index) const { return buttons_.value(index); }

 private:
  QList<QRadioButton*> buttons_;
  class QButtonGroup* group_;
};

}  // namespace zelt
