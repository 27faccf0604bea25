#include "restore/database_restore.h"

#include "database/data_link.h"
#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/ini_file.h"

namespace zelt {
namespace {

// Restores may run for days, like backups.
constexpr int kRestoreCommandTimeout = 999999;

}  // namespace

QString readOnlyStatement(const QString& database) {
  return QStringLiteral("ALTER DATABASE ") + sqlIdentifier(database) + QStringLiteral(" SET READ_ONLY ");
}

QString restoreStatement(const QString& database, const QString& backupFile,
                         const QList<DatabaseFile>& files) {
  QStringList moves;
  for (const DatabaseFile& file : files)
    moves << QStringLiteral(" MOVE ") + sqlLiteral(file.logicalName) + QStringLiteral(" TO ") +
                 sqlLiteral(file.physicalName);
  return QStringLiteral(" RESTORE DATABASE ") + sqlIdentifier(database) + QStringLiteral(" FROM DISK = ") +
         sqlLiteral(backupFile) + QStringLiteral(" WITH REPLACE, ") + moves.join(QLatin1Char(','));
}

QString readWriteStatement(const QString& database) {
  return QStringLiteral(" ALTER DATABASE ") + sqlIdentifier(database) + QStringLiteral(" SET READ_WRITE ");
}

bool isSystemDatabase(const QString& database) {
  for (const char* name : {"master", "model", "msdb", "tempdb"})
    if (database.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
  return false;
}

namespace {

// Runs one of the ALTER DATABASE steps, which wait while other connections
// use the database: the log hears of a long wait, and the operator may end it.
void executeWaitingStep(Host& host, OdbcConnection& connection, const QString& sql, const QString& database,
                        RestoreLog& memo2, const RestoreCancel& cancel) {
  StatementWatch watch;
  watch.noticeAfter = kRestoreWaitNotice;
  watch.onNotice = [&] {
    memo2.addLine(QStringLiteral("-- AGUARDANDO: outras conexões estão usando o banco ") + database);
  };
  watch.cancelRequested = cancel.requested;
  if (cancel.cancellable) cancel.cancellable(true);
  struct Ended {
    const RestoreCancel& cancel;
    ~Ended() {
      if (cancel.cancellable) cancel.cancellable(false);
    }
  } ended{cancel};
  try {
    connection.execute(host, sql, kRestoreCommandTimeout, watch);
  } catch (const DbError& e) {
    if (e.message() != QString::fromUtf8(StatementWatch::kCancelledText)) throw;
    throw DbError(QStringLiteral("Cancelado pelo operador enquanto outras conexões usavam o banco ") +
                  database + QLatin1Char('.'));
  }
}

}  // namespace

RestoreOutcome executaRestore(Host& host, OdbcConnection& conexao, OdbcConnection& conRestore,
                              const QString& settingsFile, const QString& dataLinkFile,
                              const QString& backupFile, RestoreLog& memo2, const QString& rememberedFile,
                              const RestoreCancel& cancel) {
  // Events flow while the restore waits for the server: a second restore
  // started from one of them would close the connections under this one.
  static bool running = false;
  if (running) return RestoreOutcome{QString(), QString(), true};
  running = true;
  struct Done {
    ~Done() { running = false; }
  } done;

  // Remembered first, so the choice survives a restore that fails.
  IniFile(settingsFile)
      .writeString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"),
                   rememberedFile.isNull() ? backupFile : rememberedFile);

  conexao.disconnect();
  conexao.setConnectionString(QStringLiteral("FILE NAME=") + dataLinkFile);
  conexao.connect();
  QString database = conexao.defaultDatabase(host);
  RestoreOutcome outcome{database, QString()};
  // A second connection to the same server with the same credentials, on master.
  const QString restoreConnection = odbcConnectionStringOnMaster(readDataLinkFile(dataLinkFile));

  memo2.clear();
  memo2.addLine(QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO ") + database);
  memo2.addLine(QString());

  // Nothing is sent for a connection that names no database (the restore would
  // go to master) or names a system database.
  QString refusal;
  if (database.isEmpty()) {
    conexao.open(host);  // one more attempt when the first failed; its failure leaves from here
    try {
      database = conexao.requireDefaultDatabase(host);
      outcome.database = database;
    } catch (const DbError& e) {
      refusal = e.message();
    }
  }
  if (refusal.isEmpty() && isSystemDatabase(database))
    refusal = QStringLiteral("%1 é um banco de dados do sistema e não pode ser restaurado.").arg(database);
  if (!refusal.isEmpty()) {
    memo2.addLine(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO ") + database + QLatin1Char('\r') + refusal);
    conRestore.disconnect();
    conexao.disconnect();
    outcome.error = refusal;
    return outcome;
  }

  const QueryResult list = conexao.query(host, QStringLiteral("SELECT * FROM sys.database_files;"));
  QList<DatabaseFile> files;
  for (qsizetype row = 0; row < list.rows.size(); ++row)
    files.append({list.value(row, QStringLiteral("name")), list.value(row, QStringLiteral("physical_name"))});
  conexao.disconnect();

  bool readOnly = false;  // the read-only switch took effect, the read-write one not yet
  try {
    if (files.isEmpty())
      throw DbError(QStringLiteral("Nenhum arquivo do banco foi listado em sys.database_files."));
    conRestore.disconnect();
    conRestore.setConnectionString(restoreConnection);
    conRestore.connect();

    memo2.addLine(QStringLiteral("   TORNA A BASE COMO READ ONLY"));
    memo2.addLine(QString());
    executeWaitingStep(host, conRestore, readOnlyStatement(database), database, memo2, cancel);
    readOnly = true;

    memo2.addLine(QStringLiteral("   TENTA EXECUTAR O RESTORE"));
    memo2.addLine(QString());
    QString restoreFailure;
    try {
      conRestore.execute(host, restoreStatement(database, backupFile, files), kRestoreCommandTimeout);
    } catch (const Error& e) {
      restoreFailure = e.message();
    }

    // Also after a failed restore: the database must not stay read-only.
    memo2.addLine(QStringLiteral("   TORNA A BASE COMO READ WRITE"));
    memo2.addLine(QString());
    try {
      executeWaitingStep(host, conRestore, readWriteStatement(database), database, memo2, cancel);
      readOnly = false;
    } catch (const Error& e) {
      if (restoreFailure.isEmpty()) throw;
      throw DbError(restoreFailure + QLatin1Char('\n') + e.message());
    }
    if (!restoreFailure.isEmpty()) throw DbError(restoreFailure);

    memo2.addLine(QStringLiteral("-- FINALIZADO RESTORE DO BANCO ") + database);
  } catch (const Error& e) {
    outcome.error = e.message();
    memo2.addLine(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO ") + database + QLatin1Char('\r') +
                  e.message());
    if (readOnly)
      memo2.addLine(QStringLiteral("-- ATENÇÃO: O BANCO ") + database +
                    QStringLiteral(" FICOU COMO READ ONLY (SOMENTE LEITURA)"));
  }

  conRestore.disconnect();
  conexao.disconnect();
  return outcome;
}

}  // namespace zelt
