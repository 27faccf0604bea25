#pragma once

#include <QList>
#include <QTableView>

namespace zelt {

// Widths that fill `available` pixels in proportion to the design widths,
// none below its minimum; the last column takes the rounding rest. When the
// minimums do not fit, the minimums are kept.
QList<int> stretchColumnWidths(const QList<int>& design, const QList<int>& minimum, int available);

// The remote file grid: its visible columns fill the view's width in
// proportion to their design widths and never get narrower than their
// minimums.
class RemoteGrid : public QTableView {
  Q_OBJECT
 public:
  explicit RemoteGrid(QWidget* parent = nullptr);

  // Logical columns in the order shown, with their design and minimum widths.
  void setColumns(const QList<int>& logical, const QList<int>& design, const QList<int>& minimum);
  // Lays the columns out for the current width.
  void fitColumns();

 protected:
  bool viewportEvent(QEvent* event) override;

 private:
  QList<int> logical_, design_, minimum_;
};

}  // namespace zelt
