#pragma once

// What a picture of a page cannot show by itself: every visible control lies
// within its parent (nothing cut off at a page's edge) and every caption fits
// its control. Controls scrolled inside a scroll area are checked against the
// scrolled content, not the viewport.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QString>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

namespace zelt::test {

inline QString describe(const QWidget* w) {
  return QStringLiteral("%1 \"%2\"")
      .arg(QString::fromLatin1(w->metaObject()->className()),
           w->objectName().isEmpty() ? QStringLiteral("(no name)") : w->objectName());
}

// Records a failure for every visible control under `page` that sticks out of
// its parent, or whose caption is wider than the control.
inline void expectNothingClipped(const QWidget* page) {
  for (const QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(page) || w->isWindow()) continue;
    const QWidget* parent = w->parentWidget();
    // The scrolled content of a scroll area is larger than its viewport by design.
    const bool scrolled =
        parent && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
        qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport() == parent;
    if (parent && !scrolled && !parent->rect().contains(w->geometry()))
      ADD_FAILURE() << describe(w).toStdString() << " sticks out of " << describe(parent).toStdString();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) {
      // The caption's own width, the mark of a check box or radio button and
      // the icon beside it.
      QString caption = b->text();
      caption.remove(QLatin1Char('&'));
      int needed = b->fontMetrics().horizontalAdvance(caption);
      if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b))
        needed += b->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                  b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
      if (!b->icon().isNull()) needed += b->iconSize().width();
      if (needed > b->width())
        ADD_FAILURE() << describe(w).toStdString() << ": caption \"" << b->text().toStdString()
                      << "\" does not fit (" << needed << " > " << b->width() << ")";
    }
    if (const auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty() && !l->wordWrap() &&
                                                        l->textFormat() != Qt::RichText &&
                                                        !Qt::mightBeRichText(l->text())) {
      int needed = 0;  // its widest line
      for (const QString& line : l->text().split(QLatin1Char('\n')))
        needed = qMax(needed, l->fontMetrics().horizontalAdvance(line));
      if (needed > l->contentsRect().width())
        ADD_FAILURE() << describe(w).toStdString() << ": text \"" << l->text().toStdString()
                      << "\" does not fit (" << needed << " > " << l->contentsRect().width() << ")";
    }
  }
}

}  // namespace zelt::test
