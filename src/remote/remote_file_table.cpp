/*
 * Qt table model behind the remote file listing. Rows live in rows_, and append adds each one and
 * makes it the current row. close resets the model and marks it inactive, while open only sets the
 * flag. Each setter writes one field and signals that single cell through changed. data maps each
 * Field and role to a value, and setData and flags let only the Ok cell of plain file rows be
 * ticked.
 */
#include "remote/remote_file_table.h"

#include "platform/formatting.h"

namespace zelt {

RemoteFileTable::RemoteFileTable(QObject* parent) : QAbstractTableModel(parent) {}

void RemoteFileTable::close() {
  // The reset brackets make views drop every index at once, and current_ at -1 means no current
  // row.
  beginResetModel();
  rows_.clear();
  current_ = -1;
  active_ = false;
  endResetModel();
}

// No rows are added here: the caller appends them.
void RemoteFileTable::open() { active_ = true; }

void RemoteFileTable::append(Row row) {
  // Texts are cut before insertion, so views never see a longer one; a 25-character date keeps its
  // first 19.
  row.arquivo.truncate(kArquivoSize);
  row.processo.truncate(kProcessoSize);
  row.data.truncate(kDataSize);
  // Taken before inserting, count() is the new row's index: with 3 rows, the new row is 3.
  const int at = count();
  beginInsertRows(QModelIndex(), at, at);
  rows_.append(std::move(row));
  endInsertRows();
  current_ = at;
}

void RemoteFileTable::changed(int index, Field field) {
  // The Field value doubles as the column number.
  const QModelIndex cell = this->index(index, field);
  emit dataChanged(cell, cell);
}

void RemoteFileTable::setOk(int index, bool ok) {
  rows_[index].ok = ok;
  changed(index, Ok);
}

void RemoteFileTable::setProcesso(int index, const QString& text) {
  // The same cut as in append, so a later update can't exceed the field size.
  rows_[index].processo = text.left(kProcessoSize);
  changed(index, Processo);
}

void RemoteFileTable::setMedia(int index, double media) {
  rows_[index].media = media;
  changed(index, Media);
}

QString RemoteFileTable::caption(Field field) {
  switch (field) {
    case Ok:
      return QStringLiteral("ok");
    case Arquivo:
      return QStringLiteral("Arquivo");
    case Processo:
      return QStringLiteral("Processo");
    case Data:
      return QStringLiteral("Data");
    case Tamanho:
      return QStringLiteral("Tamanho");
    case Media:
      return QStringLiteral("Media");
    case FieldCount:
      break;
  }
  return QString();
}

// A flat table: no index has children.
int RemoteFileTable::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int RemoteFileTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : FieldCount;
}

QVariant RemoteFileTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Row& r = rows_.at(index.row());
  const auto field = static_cast<Field>(index.column());
  if (field == Ok) {
    // Folders and ".." answer nothing in the Ok column for every role, so they show no checkbox.
    if (r.isDir || r.isParent) return {};
    if (role == Qt::CheckStateRole) return r.ok ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::EditRole) return r.ok;
    return {};
  }
  if (role == Qt::DecorationRole && field == Arquivo && (r.isDir || r.isParent)) return folderDecoration;
  if ((r.isDir || r.isParent) && field == Tamanho && role == Qt::DisplayRole) return QStringLiteral("<pasta>");
  if (role == Qt::TextAlignmentRole && (field == Tamanho || field == Media))
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // A text cut by a narrow column can still be read in full.
  if (role == Qt::ToolTipRole && (field == Arquivo || field == Processo))
    return field == Arquivo ? r.arquivo : r.processo;
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (field) {
    case Arquivo:
      return r.arquivo;
    case Processo:
      return r.processo;
    case Data:
      return r.data;
    case Tamanho:
      // EditRole gives the raw number, and DisplayRole gives the text formatted by the pattern.
      return role == Qt::EditRole ? QVariant(r.tamanho) : formatFloat(QStringLiteral(",0.00"), r.tamanho);
    case Media:
      return role == Qt::EditRole ? QVariant(r.media) : formatFloat(QStringLiteral("0.00%"), r.media);
    default:
      return {};
  }
}

bool RemoteFileTable::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the Ok cell accepts a value, and an unknown role leaves the row unchanged.
  if (!index.isValid() || index.column() != Ok || index.row() >= count()) return false;
  if (rows_.at(index.row()).isDir || rows_.at(index.row()).isParent) return false;
  if (role == Qt::CheckStateRole)
    setOk(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
  else if (role == Qt::EditRole)
    setOk(index.row(), value.toBool());
  else
    return false;
  return true;
}

Qt::ItemFlags RemoteFileTable::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Unlike data, this doesn't check the row range, so the index must name an existing row.
  if (index.column() == Ok && !rows_.at(index.row()).isDir && !rows_.at(index.row()).isParent)
    f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant RemoteFileTable::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and other roles fall back to the base class.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= FieldCount)
    return QAbstractTableModel::headerData(section, orientation, role);
  return caption(static_cast<Field>(section));
}

}  // namespace zelt
