/*
 * Implements the program's own widgets: a tab widget whose bar shows no selection while the
 * current tab is hidden, an edit with a browse button that puts the dialog's choice into its text,
 * a masked edit, a two-panel status bar, a lamp circle and a radio group addressed by index.
 * MaskEdit classifies each mask position once, in its constructor, and uses that map for blank
 * handling, cursor placement and the focus-out check. That check is deferred through a zero-delay
 * timer guarded by checkPending_, and validateEdit reports failure by throwing Error, so it runs
 * inside guarded() or another caller that catches it.
 */
#include "app/controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/guard.h"
#include "platform/formatting.h"

namespace zelt {

namespace {

// QTabBar paints its current tab even when that tab is hidden; this one paints
// only the visible tabs then, none of them selected.
class PageTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  // Stock painting is right when no tab is current or the current tab is visible; only a hidden
  // current tab needs hand painting.
  void paintEvent(QPaintEvent* event) override {
    if (currentIndex() < 0 || isTabVisible(currentIndex())) {
      QTabBar::paintEvent(event);
      return;
    }
    QStylePainter painter(this);
    for (int i = 0; i < count(); ++i) {
      if (!isTabVisible(i)) continue;
      QStyleOptionTab option;
      initStyleOption(&option, i);
      // Cleared so that no visible tab is drawn as the selected one while the active page's tab is
      // hidden.
      option.state &= ~QStyle::State_Selected;
      painter.drawControl(QStyle::CE_TabBarTab, option);
    }
  }
};

}  // namespace

// Qt expects setTabBar before any tab is inserted, so the replacement bar is installed in the
// constructor.
PageControl::PageControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new PageTabBar(this)); }

BrowseEdit::BrowseEdit(Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  button_->setText(QStringLiteral("..."));
  button_->setFocusPolicy(Qt::NoFocus);
  connect(button_, &QToolButton::clicked, this, [this] { browse(); });
  connect(edit_, &QLineEdit::textChanged, this, &BrowseEdit::textChanged);
}

QString BrowseEdit::startPath() const {
  // The folder kind takes the trimmed text as it stands; the file kind goes through fileName(), so
  // a quoted path or one followed by arguments yields only the file.
  const QString path = kind_ == Kind::Folder ? edit_->text().trimmed() : fileName();
  const QFileInfo info(path);
  // A relative path is skipped so the dialog never opens relative to the working folder.
  if (!path.isEmpty() && info.isAbsolute()) {
    if (info.isDir()) return info.absoluteFilePath();
    if (info.isFile()) return info.absoluteFilePath();
    // The named file or folder does not exist but its parent does, e.g. D:\Backup\novo.bak with
    // D:\Backup present opens in D:\Backup.
    if (info.dir().exists()) return info.absolutePath();
  }
  // The folder given to showHidden() is used only when it is an existing folder.
  if (!hiddenStart_.isEmpty() && QFileInfo(hiddenStart_).isDir()) return hiddenStart_;
  return QDir::homePath();
}

QString BrowseEdit::fileName() const { return editFileName(edit_->text()); }

void BrowseEdit::browse() {
  if (kind_ == Kind::Folder) {
    // Qt's dialogs answer with '/'; the program's paths use the platform's separator.
    const QString folder = QDir::toNativeSeparators(dialogs().chooseFolder(this, startPath()));
    if (!folder.isEmpty()) edit_->setText(folder);
    return;
  }
  QString file = QDir::toNativeSeparators(showHidden_ ? dialogs().openFileShowingHidden(this, startPath(), filter_)
                                                     : dialogs().openFile(this, startPath(), filter_));
  if (file.isEmpty()) return;
  // Only the chosen name's last component is checked for a dot, so dots in folder names don't
  // count; with extension bak, "dados" becomes "dados.bak" and "a.b" stays as is.
  if (!defaultExt_.isEmpty() && !QFileInfo(file).fileName().contains(QLatin1Char('.')))
    file += QLatin1Char('.') + defaultExt_;
  // The file kind's text is read like a command line, so a path with a blank is quoted: C:\A
  // B\x.exe becomes "C:\A B\x.exe". Folder choices are never quoted.
  if (file.contains(QLatin1Char(' '))) file = QLatin1Char('"') + file + QLatin1Char('"');
  edit_->setText(file);
}

const QString MaskEdit::kInvalidInput =
    QStringLiteral("Valor de entrada inválido. Use a tecla Esc para abandonar as alterações.");

namespace {

// Per position of an input mask: 'L' a literal, 'R' required input, 'O'
// optional input. The blank character goes to *blank.
QString maskPositions(const QString& inputMask, QChar* blank) {
  // The last ';' separates the blank character, e.g. "99/99/9999;_" gives mask "99/99/9999", blank
  // '_' and kinds "RRLRRLRRRR"; with no ';' or nothing after it the blank is a space.
  const qsizetype semicolon = inputMask.lastIndexOf(QLatin1Char(';'));
  const QString mask = semicolon < 0 ? inputMask : inputMask.left(semicolon);
  *blank = semicolon >= 0 && semicolon + 1 < inputMask.size() ? inputMask[semicolon + 1] : QLatin1Char(' ');
  const QString required = QStringLiteral("ANX9DHB");
  const QString optional = QStringLiteral("anx0dhb#");
  QString kinds;
  for (qsizetype i = 0; i < mask.size(); ++i) {
    const QChar c = mask[i];
    // These switches take no display position, so they add no entry and kinds_ stays aligned with
    // displayText().
    if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('!')) continue;  // case switches
    if (c == QLatin1Char('\\')) {
      // The escaped character occupies one display position, counted as a literal.
      ++i;  // an escaped literal
      kinds += QLatin1Char('L');
    } else if (required.contains(c)) {
      kinds += QLatin1Char('R');
    } else if (optional.contains(c)) {
      kinds += QLatin1Char('O');
    } else {
      // Any other character, such as '/' or ':', is shown as itself.
      kinds += QLatin1Char('L');
    }
  }
  return kinds;
}

}  // namespace

// The mask is set first so displayText() already shows the blank template when lastSetText_ is
// taken.
MaskEdit::MaskEdit(const QString& inputMask, QWidget* parent) : QLineEdit(parent) {
  setInputMask(inputMask);
  kinds_ = maskPositions(inputMask, &blank_);
  lastSetText_ = displayText();
  // Escape brings back what the program put here last, not what the operator typed.
  connect(this, &QLineEdit::textChanged, this, [this] {
    // setText clears the modified flag, so only program-set texts are recorded; typing sets the
    // flag and is skipped.
    if (!isModified()) lastSetText_ = displayText();
  });
}

QString MaskEdit::maskText() const {
  // Blanks at input positions become spaces; literal positions are kept even when they equal the
  // blank, so "99:99;_" showing "1_:3_" gives "1 :3 ".
  QString text = displayText();
  for (qsizetype i = 0; i < text.size() && i < kinds_.size(); ++i)
    if (kinds_[i] != QLatin1Char('L') && text[i] == blank_) text[i] = QLatin1Char(' ');
  return text;
}

void MaskEdit::validateEdit() {
  // Clearing the flag tells a timer queued by focusOutEvent that this check has already run.
  checkPending_ = false;
  // An unchanged or complete text passes without any message.
  if (!isModified() || hasAcceptableInput()) return;
  QApplication::beep();
  setFocus(Qt::OtherFocusReason);
  const QString shown = displayText();
  // The cursor goes to the first required position still blank, showing the operator where input
  // is missing.
  for (qsizetype i = 0; i < shown.size() && i < kinds_.size(); ++i) {
    if (kinds_[i] == QLatin1Char('R') && shown[i] == blank_) {
      setCursorPosition(int(i));
      break;
    }
  }
  throw Error(kInvalidInput);
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Another window or a context menu taking the focus is no leaving.
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
  // checkPending_ keeps a second focus-out before the timer fires from queueing a second check.
  if (!isModified() || hasAcceptableInput() || checkPending_) return;
  // Checked once the focus change is complete: a box shown from inside it
  // would fight the focus change for the focus.
  checkPending_ = true;
  // The timer's context is this edit, so the check is dropped if the edit is destroyed before it
  // fires.
  QTimer::singleShot(0, this, [this] {
    if (!checkPending_) return;  // checked meanwhile, by a button that needs a valid text
    checkPending_ = false;
    // Skipped if the edit was hidden meanwhile, e.g. its window closed.
    if (isVisible()) guarded(window(), [this] { validateEdit(); });
  });
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // A click past what has been typed puts the cursor at the first unfilled
  // position, where typing goes on, not at the end where no key is taken.
  if (hasSelectedText()) return;
  const QString shown = displayText();
  // Only positions before the click are searched; with "12/__/____" and a click at the end, the
  // cursor moves to position 3.
  for (qsizetype i = 0; i < shown.size() && i < kinds_.size() && i < cursorPosition(); ++i) {
    if (kinds_[i] != QLatin1Char('L') && shown[i] == blank_) {
      setCursorPosition(int(i));
      return;
    }
  }
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  // Escape acts only after a change; otherwise the key goes on to QLineEdit. setText also clears
  // the modified flag.
  if (event->key() == Qt::Key_Escape && isModified()) {
    setText(lastSetText_);
    event->accept();
    return;
  }
  const int position = cursorPosition();
  // Only a plain space, with nothing selected, at an optional position gets this handling.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !hasSelectedText() &&
      position < kinds_.size() && kinds_[position] == QLatin1Char('O')) {
    // A blank leaves an optional position empty and moves on.
    if (displayText().at(position) != blank_) del();
    setCursorPosition(position + 1);
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // Two sunken labels; panel 1 gets stretch 1 so it fills the remaining width.
  for (int i = 0; i < 2; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setTextFormat(Qt::PlainText);
    panels_[i]->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(panels_[i], i == 1 ? 1 : 0);
  }
  panels_[0]->setFixedWidth(100);
  panels_[1]->setMinimumWidth(80);
  panels_[0]->setText(QStringLiteral(" FTP"));
}

// Any index other than 0 addresses panel 1, e.g. 5 reads panel 1.
QString StatusBar::panelText(int index) const { return panels_[index == 0 ? 0 : 1]->text(); }

void StatusBar::setPanelText(int index, const QString& text) {
  QLabel* panel = panels_[index == 0 ? 0 : 1];
  panel->setText(text);
  panel->setToolTip(text);
  // The emitted index is normalized to 0 or 1; follow() connects to this signal, and a follower
  // emits it too, so chains of followers work.
  emit panelTextChanged(index == 0 ? 0 : 1, text);
}

void StatusBar::follow(StatusBar* source) {
  // The current texts are copied first, then later changes arrive through the signal; calling
  // follow twice on the same source connects twice.
  for (int i = 0; i < 2; ++i) setPanelText(i, source->panelText(i));
  connect(source, &StatusBar::panelTextChanged, this, &StatusBar::setPanelText);
}

// The lamp starts green.
Shape::Shape(QWidget* parent) : QWidget(parent), color_(0x00, 0xFF, 0x00) {}

void Shape::setBrushColor(const QColor& color) {
  color_ = color;
  update();
}

void Shape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::black);
  painter.setBrush(color_);
  // The diameter is the shorter side less one so the antialiased outline stays inside; the circle
  // is centred.
  const int d = qMin(width(), height()) - 1;
  painter.drawEllipse((width() - d) / 2, (height() - d) / 2, d, d);
}

RadioGroup::RadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent) {
  auto* layout = new QVBoxLayout(this);
  group_ = new QButtonGroup(this);
  for (const QString& item : items) {
    auto* b = new QRadioButton(item, this);
    // Each button's id equals its index in buttons_.
    group_->addButton(b, int(buttons_.size()));
    buttons_ << b;
    layout->addWidget(b);
  }
  layout->addStretch();
}

int RadioGroup::itemIndex() const {
  for (int i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->isChecked()) return i;
  return -1;
}

void RadioGroup::setItemIndex(int index) {
  // Too large an index clamps to the last item, e.g. 7 with three items gives 2; with no items it
  // becomes -1 and clears.
  if (index >= buttons_.size()) index = int(buttons_.size()) - 1;
  if (index < 0) {
    // An exclusive group refuses to uncheck its checked button directly.
    group_->setExclusive(false);
    for (QRadioButton* b : buttons_) b->setChecked(false);
    // Exclusivity is restored so later clicks still leave a single button checked.
    group_->setExclusive(true);
    return;
  }
  buttons_[index]->setChecked(true);
}

}  // namespace zelt
