/*
 * Splits the viewport's width among the visible columns in proportion to their design widths,
 * keeping each column at or above its minimum. RemoteGrid stores the lists passed to setColumns
 * and recomputes the widths then, and again on every viewport resize.
 */
#include "app/remote_grid.h"

#include <QEvent>
#include <QHeaderView>

namespace zelt {

QList<int> stretchColumnWidths(const QList<int>& design, const QList<int>& minimum, int available) {
  QList<int> widths;
  int designTotal = 0;
  for (int w : design) designTotal += w;
  if (design.isEmpty() || designTotal <= 0) return widths;
  int used = 0;
  for (qsizetype i = 0; i < design.size(); ++i) {
    // With design {100, 300} and 200 px available, this gives 50 and 150. The product is computed
    // in 64 bits so large widths cannot overflow.
    const qint64 scaled = static_cast<qint64>(design[i]) * qMax(available, 0) / designTotal;
    widths << qMax(static_cast<int>(scaled), minimum.value(i, 0));
    used += widths.back();
  }
  // Columns raised to their minimum took pixels the others must give back.
  int excess = used - available;
  // The overflow is taken back starting from the last column, never pushing any column below its
  // minimum.
  for (qsizetype i = design.size() - 1; excess > 0 && i >= 0; --i) {
    const int give = qMin(excess, widths[i] - minimum.value(i, 0));
    widths[i] -= give;
    excess -= give;
  }
  // Rounding leftovers go to the last column. Design {1, 1, 1} with 10 px gives 3, 3, 3, and the
  // last column becomes 4.
  if (excess < 0) widths.back() -= excess;
  return widths;
}

RemoteGrid::RemoteGrid(QWidget* parent) : QTableView(parent) {}

void RemoteGrid::setColumns(const QList<int>& logical, const QList<int>& design, const QList<int>& minimum) {
  logical_ = logical;
  design_ = design;
  minimum_ = minimum;
  fitColumns();
}

void RemoteGrid::fitColumns() {
  const QList<int> widths = stretchColumnWidths(design_, minimum_, viewport()->width());
  for (qsizetype i = 0; i < widths.size() && i < logical_.size(); ++i) setColumnWidth(logical_[i], widths[i]);
}

bool RemoteGrid::viewportEvent(QEvent* event) {
  // The viewport changes width with the window and when a scroll bar comes or goes.
  if (event->type() == QEvent::Resize) fitColumns();
  return QTableView::viewportEvent(event);
}

}  // namespace zelt
