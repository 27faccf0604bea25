#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>

namespace zelt {

// The remote file table: one row per listing entry, fields in this order:
//   ok        ticked by the user: download this file (the only editable field)
//   Arquivo   the entry's name, at most 100 characters
//   processo  the download's progress text, at most 100 characters
//   Data      modification time "dd/mm/yyyy hh:mm:ss", at most 19 characters
//   Tamanho   size in kilobytes, shown ",0.00"
//   Media     percentage received, a whole number, shown "0.00%"
// Longer texts are cut without notice. Rows keep the listing's order. The
// table has a current row: the row the download stands on.
class RemoteFileTable : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Field { Ok, Arquivo, Processo, Data, Tamanho, Media, FieldCount };
  static constexpr int kArquivoSize = 100;
  static constexpr int kProcessoSize = 100;
  static constexpr int kDataSize = 19;

  struct Row {
    bool ok = false;
    QString arquivo;
    QString processo;
    QString data;
    double tamanho = 0;
    double media = 0;
    // Not shown: the listed size in bytes (-1 when the server gave none) and
    // the name's bytes as the server sent them (what a download asks for).
    qint64 bytes = -1;
    QByteArray rawName = {};
    // A folder (entered by a double click, never ticked) or the row ".." that
    // leads up; both show "<pasta>" as their size.
    bool isDir = false;
    bool isParent = false;
  };
  // What a folder row shows beside its name (the window's folder icon).
  QVariant folderDecoration;

  explicit RemoteFileTable(QObject* parent = nullptr);

  // Closing discards every row; a closed table has none.
  void close();
  void open();
  bool isActive() const { return active_; }

  // Appends a row, cutting its texts to their field sizes.
  void append(Row row);
  const Row& row(int index) const { return rows_.at(index); }
  int count() const { return static_cast<int>(rows_.size()); }

  int currentRow() const { return current_; }
  void setCurrentRow(int index) { current_ = index; }

  void setOk(int index, bool ok);
  void setProcesso(int index, const QString& text);
  void setMedia(int index, double media);

  // The field's caption: "ok", "Arquivo", "Processo", "Data", "Tamanho", "Media".
  static QString caption(Field field);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void changed(int index, Field field);

  QList<Row> rows_;
  bool active_ = false;
  int current_ = -1;
};

}  // namespace zelt
