#include "database/odbc_connection.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "database/data_link.h"
#include "platform/errors.h"
#include "platform/host.h"

namespace zelt {
namespace {

const SQLWCHAR* wide(const QString& text) { return reinterpret_cast<const SQLWCHAR*>(text.utf16()); }

QString fromWide(const SQLWCHAR* text, qsizetype length) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// Every diagnostic record of a handle. Errors come first in importance: when
// there are any, the informational messages (SQLSTATE 01xxx, such as progress
// texts) are left out. A message longer than the buffer is read again whole.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle, QList<int>* numbers = nullptr) {
  QStringList errors;
  QStringList infos;
  std::vector<SQLWCHAR> text(1024);
  for (SQLSMALLINT i = 1; i < 1000; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                  static_cast<SQLSMALLINT>(text.size()), &length);
    if (SQL_SUCCEEDED(rc) && length >= static_cast<SQLSMALLINT>(text.size()) && length < 32000) {
      text.resize(static_cast<size_t>(length) + 1);
      rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                          &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    const QString message =
        fromWide(text.data(), std::clamp<qsizetype>(length, 0, qsizetype(text.size()) - 1));
    const bool information = fromWide(state, 2) == QLatin1String("01");
    (information ? infos : errors) << message;
    if (numbers && !information && native != 0) *numbers << static_cast<int>(native);
  }
  return (errors.isEmpty() ? infos : errors).join(QLatin1Char('\n'));
}

SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  if (env == SQL_NULL_HENV)
    throw DbError(QStringLiteral("O gerenciador de drivers ODBC não pode ser iniciado."));
  return env;
}

// "FILE NAME=<path>" (any case, blanks around "=" allowed) names a data link file.
bool dataLinkPath(const QString& connectionString, QString& path) {
  static const QLatin1String key("FILE NAME");
  const QString text = connectionString.trimmed();
  if (!text.startsWith(key, Qt::CaseInsensitive)) return false;
  const QString rest = text.mid(key.size()).trimmed();
  if (!rest.startsWith(QLatin1Char('='))) return false;
  path = rest.mid(1).trimmed();
  return true;
}

}  // namespace

// One connection, shared with the worker threads that connect it and run its
// statements. Whoever is last (a worker of an abandoned connection, or the
// owner) frees the handle.
struct OdbcConnection::Attempt {
  std::mutex mutex;
  std::condition_variable finished;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool done = false;       // the connect call has returned (or was given up)
  bool ok = false;         // ... and the connection is open
  bool busy = false;       // a statement is running on a worker thread
  bool abandoned = false;  // the owner let go: the last worker closes it
  bool stuck = false;      // given up at the deadline while still inside the driver
  QString odbc;            // the connection string it was opened with
  QString error;
  QString catalog;  // the current database, as the login's answer set it

  void close() {
    if (dbc == SQL_NULL_HDBC) return;
    if (ok) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    ok = false;
  }
};

namespace {

// The connection's current database, which the driver keeps from the login's
// answer: no round trip to the server.
QString currentCatalog(SQLHDBC dbc) {
  SQLWCHAR name[512] = {};
  SQLINTEGER bytes = 0;
  const SQLRETURN rc = SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &bytes);
  if (!SQL_SUCCEEDED(rc) || bytes <= 0) return QString();
  const qsizetype chars = qMin<qsizetype>(bytes / qsizetype(sizeof(SQLWCHAR)), std::size(name) - 1);
  return fromWide(name, chars);
}

// Connection strings whose last attempt was given up while still inside the
// driver. Such a call may never return: after a refused login, unixODBC copies
// the driver's messages with SQLError into a buffer of 512 characters and asks
// again while the answer is a success; FreeTDS keeps a message that did not
// fit and answers "truncated" each time, so a login error of 492 characters or
// more (491 plus its "[FreeTDS][SQL Server]" prefix fill the buffer) spins for
// ever, taking a core and some 2.5 MB a second. Nothing on our side of the API
// steers it away: the ODBC version (2, 3, 3.80), the narrow or wide entry point
// and SQLConnect with a DSN all take that same loop. No further attempt with
// the same string is started beside a stuck one, so they do not pile up.
std::mutex stuckMutex;
QStringList& stuckConnections() {
  static QStringList list;
  return list;
}

// How long past the login time-out the wait for a connect call lasts before
// the attempt is given up, whatever the driver does meanwhile.
std::chrono::milliseconds connectDeadline(int loginTimeout) {
  return std::chrono::seconds(loginTimeout) + std::chrono::seconds(5 + loginTimeout / 10);
}

}  // namespace

QString sqlIdentifier(const QString& name) {
  QString escaped = name;
  escaped.replace(QLatin1Char(']'), QLatin1String("]]"));
  return QLatin1Char('[') + escaped + QLatin1Char(']');
}

QString sqlLiteral(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

qsizetype QueryResult::columnIndex(const QString& name) const {
  for (qsizetype i = 0; i < columns.size(); ++i)
    if (columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QString QueryResult::value(qsizetype row, const QString& column) const {
  const qsizetype index = columnIndex(column);
  if (index < 0) throw DbError(QStringLiteral("Coluna '%1' não encontrada.").arg(column));
  return rows.at(row).value(index);
}

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { disconnect(); }

void OdbcConnection::disconnect() {
  if (!attempt_) return;
  {
    std::lock_guard lock(attempt_->mutex);
    if (attempt_->done && !attempt_->busy)
      attempt_->close();
    else
      attempt_->abandoned = true;  // its worker closes it when the driver returns
  }
  attempt_.reset();
}

void OdbcConnection::connect() {
  if (isOpen() || isConnecting()) return;
  disconnect();

  QString odbc = connectionString_;
  QString path;
  if (dataLinkPath(connectionString_, path)) odbc = odbcConnectionString(readDataLinkFile(path));
  if (odbc.trimmed().isEmpty()) throw DbError(QStringLiteral("A cadeia de conexão está vazia."));

  {
    std::lock_guard lock(stuckMutex);
    if (stuckConnections().contains(odbc))
      throw DbError(QStringLiteral(
          "Uma tentativa anterior de conexão com este servidor ainda não retornou do driver ODBC; "
          "reinicie o programa para tentar de novo."));
  }

  auto attempt = std::make_shared<Attempt>();
  attempt->odbc = odbc;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc)))
    throw DbError(QStringLiteral("O gerenciador de drivers ODBC não pode criar uma conexão."));
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, loginTimeout_))), 0);
  attempt->dbc = dbc;
  attempt_ = attempt;
  connectStarted_ = std::chrono::steady_clock::now();

  auto work = [attempt, odbc] {
    const SQLRETURN rc = SQLDriverConnectW(attempt->dbc, nullptr, const_cast<SQLWCHAR*>(wide(odbc)), SQL_NTS,
                                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    const bool ok = SQL_SUCCEEDED(rc);
    const QString error = ok ? QString() : diagnostics(SQL_HANDLE_DBC, attempt->dbc);
    const QString catalog = ok ? currentCatalog(attempt->dbc) : QString();
    std::lock_guard lock(attempt->mutex);
    attempt->ok = ok;
    attempt->catalog = catalog;
    attempt->done = true;
    if (!attempt->abandoned || attempt->error.isEmpty())
      attempt->error = error.isEmpty() && !ok ? QStringLiteral("A conexão falhou.") : error;
    if (attempt->abandoned) attempt->close();
    if (attempt->stuck) {
      std::lock_guard stuckLock(stuckMutex);
      stuckConnections().removeOne(attempt->odbc);
    }
    attempt->finished.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(attempt->mutex);
    attempt->close();
    attempt->done = true;
    attempt->error = QString::fromLocal8Bit(e.what());
    throw DbError(QStringLiteral("A tentativa de conexão não pode começar: ") + attempt->error);
  }
}

bool OdbcConnection::isConnecting() const {
  if (!attempt_) return false;
  std::lock_guard lock(attempt_->mutex);
  return !attempt_->done;
}

bool OdbcConnection::isOpen() const {
  if (!attempt_) return false;
  std::lock_guard lock(attempt_->mutex);
  return attempt_->done && attempt_->ok;
}

QString OdbcConnection::lastConnectError() const {
  if (!attempt_) return QString();
  std::lock_guard lock(attempt_->mutex);
  return attempt_->error;
}

void OdbcConnection::waitWhileConnecting(Host& host) {
  const std::shared_ptr<Attempt> attempt = attempt_;
  if (!attempt) return;
  const bool bounded = loginTimeout_ > 0;
  const auto deadline = connectStarted_ + connectDeadline(loginTimeout_);
  for (;;) {
    {
      std::lock_guard lock(attempt->mutex);
      if (attempt->done) return;
    }
    host.processEvents();
    // A handler run from processEvents may have closed or replaced the attempt.
    if (attempt_ != attempt) return;
    std::unique_lock lock(attempt->mutex);
    attempt->finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return attempt->done; });
    if (!attempt->done && bounded && std::chrono::steady_clock::now() >= deadline) {
      // The driver has not returned long after its own time-out: the attempt
      // is given up here, and its thread frees it if the call ever returns.
      const QString text =
          QStringLiteral("O servidor não concluiu a conexão em %1 segundos; a tentativa foi abandonada.")
              .arg(std::chrono::duration_cast<std::chrono::seconds>(connectDeadline(loginTimeout_)).count());
      attempt->abandoned = true;
      attempt->stuck = true;
      attempt->error = text;
      {
        std::lock_guard stuckLock(stuckMutex);
        stuckConnections().append(attempt->odbc);
      }
      lock.unlock();
      // The handle stays with the thread: this connection starts afresh next time.
      auto failed = std::make_shared<Attempt>();
      failed->done = true;
      failed->error = text;
      attempt_ = failed;
      return;
    }
  }
}

QString OdbcConnection::defaultDatabase(Host& host) {
  waitWhileConnecting(host);
  if (!attempt_) return QString();
  std::lock_guard lock(attempt_->mutex);
  return attempt_->done && attempt_->ok ? attempt_->catalog : QString();
}

QString OdbcConnection::requireDefaultDatabase(Host& host) {
  open(host);
  const QString database = defaultDatabase(host);
  if (database.isEmpty())
    throw DbError(
        QStringLiteral("A conexão não informou o banco de dados: indique o Initial Catalog no arquivo de "
                       "vínculo de dados."));
  return database;
}

void OdbcConnection::open(Host& host) {
  waitWhileConnecting(host);
  if (isOpen()) return;
  connect();
  waitWhileConnecting(host);
  if (!isOpen()) {
    const QString error = lastConnectError();
    throw DbError(error.isEmpty() ? QStringLiteral("A conexão não está aberta.") : error);
  }
}

void OdbcConnection::execute(Host& host, const QString& sql, int timeoutSeconds) {
  run(host, sql, timeoutSeconds, false);
}

void OdbcConnection::execute(Host& host, const QString& sql, int timeoutSeconds,
                             const StatementWatch& watch) {
  run(host, sql, timeoutSeconds, false, &watch);
}

QueryResult OdbcConnection::query(Host& host, const QString& sql, int timeoutSeconds) {
  return run(host, sql, timeoutSeconds, true);
}

namespace {

// The handle of a running statement, for a cancel asked from the waiting
// thread: published once allocated, withdrawn before it is freed.
struct StatementHandle {
  std::mutex mutex;
  SQLHSTMT st = SQL_NULL_HSTMT;
  bool cancelled = false;

  void publish(SQLHSTMT handle) {
    std::lock_guard lock(mutex);
    st = handle;
  }
  // SQLCancel from another thread: the driver sends the server an attention.
  void cancel() {
    std::lock_guard lock(mutex);
    if (cancelled || st == SQL_NULL_HSTMT) return;
    cancelled = true;
    SQLCancel(st);
  }
};

// Runs one statement to its end on the calling thread, reading the rows of its
// first result set when asked. Failures are collected in `errors`.
void runStatement(SQLHDBC dbc, const QString& sql, int timeoutSeconds, bool readRows, QueryResult& result,
                  QStringList& errors, QList<int>& numbers, StatementHandle& handle) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
    errors << diagnostics(SQL_HANDLE_DBC, dbc);
    if (errors.back().isEmpty()) errors.back() = QStringLiteral("O comando não pode ser preparado.");
    return;
  }
  handle.publish(st);
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, timeoutSeconds))), 0);

  SQLRETURN rc = SQLExecDirectW(st, const_cast<SQLWCHAR*>(wide(sql)), SQL_NTS);
  if (rc == SQL_ERROR) {
    const QString text = diagnostics(SQL_HANDLE_STMT, st, &numbers);
    errors << (text.isEmpty() ? QStringLiteral("O comando falhou.") : text);
  }

  if (readRows && SQL_SUCCEEDED(rc)) {
    SQLSMALLINT count = 0;
    SQLNumResultCols(st, &count);
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      SQLWCHAR name[256];
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(st, c, name, static_cast<SQLSMALLINT>(std::size(name)), &length, &type, &size, &digits,
                      &nullable);
      result.columns << fromWide(name, qMin<qsizetype>(length, std::size(name) - 1));
    }
    while (count > 0) {
      rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      if (rc == SQL_ERROR) {
        errors << diagnostics(SQL_HANDLE_STMT, st);
        break;
      }
      QStringList row;
      for (SQLSMALLINT c = 1; c <= count; ++c) {
        QString value;
        SQLWCHAR buffer[1024];
        for (;;) {
          SQLLEN indicator = 0;
          const SQLRETURN got = SQLGetData(st, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
          if (got == SQL_NO_DATA || indicator == SQL_NULL_DATA) break;
          if (got == SQL_ERROR) {
            errors << diagnostics(SQL_HANDLE_STMT, st);
            break;
          }
          const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
          const qsizetype chars =
              (indicator == SQL_NO_TOTAL || indicator / qsizetype(sizeof(SQLWCHAR)) > capacity)
                  ? capacity
                  : indicator / qsizetype(sizeof(SQLWCHAR));
          value += fromWide(buffer, chars);
          if (got == SQL_SUCCESS) break;  // SUCCESS_WITH_INFO: truncated, more to read
        }
        row << value;
      }
      result.rows << row;
      if (!errors.isEmpty()) break;
    }
  }

  // Read the statement to its end: freeing it with replies still pending makes
  // the driver cancel it on the server, which would stop a running BACKUP.
  for (int guard = 0; guard < 100000; ++guard) {
    rc = SQLMoreResults(st);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
    if (rc == SQL_ERROR) {
      const QString text = diagnostics(SQL_HANDLE_STMT, st, &numbers);
      if (text.isEmpty() || errors.contains(text)) break;
      errors << text;
    }
  }
  handle.publish(SQL_NULL_HSTMT);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

}  // namespace

QueryResult OdbcConnection::run(Host& host, const QString& sql, int timeoutSeconds, bool readRows,
                                const StatementWatch* watch) {
  open(host);
  const std::shared_ptr<Attempt> attempt = attempt_;  // kept alive while the statement runs
  {
    std::lock_guard lock(attempt->mutex);
    if (attempt->busy) throw DbError(QStringLiteral("A conexão já está executando outro comando."));
    attempt->busy = true;
  }

  // The statement runs on a thread of its own; this thread processes the
  // host's events until it ends.
  struct Call {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QueryResult result;
    QStringList errors;
    QList<int> numbers;
    StatementHandle handle;
  };
  auto call = std::make_shared<Call>();
  auto work = [attempt, call, sql, timeoutSeconds, readRows] {
    QueryResult result;
    QStringList errors;
    QList<int> numbers;
    runStatement(attempt->dbc, sql, timeoutSeconds, readRows, result, errors, numbers, call->handle);
    {
      std::lock_guard lock(attempt->mutex);
      attempt->busy = false;
      if (attempt->abandoned) attempt->close();
    }
    std::lock_guard lock(call->mutex);
    call->result = std::move(result);
    call->errors = std::move(errors);
    call->numbers = std::move(numbers);
    call->done = true;
    call->finished.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(attempt->mutex);
    attempt->busy = false;
    throw DbError(QStringLiteral("O comando não pode começar: ") + QString::fromLocal8Bit(e.what()));
  }

  const auto started = std::chrono::steady_clock::now();
  bool noticed = false;
  for (;;) {
    {
      std::lock_guard lock(call->mutex);
      if (call->done) break;
    }
    host.processEvents();
    // A handler run from processEvents may have closed the connection: its
    // statement goes on to its end on the worker, which then frees it.
    if (attempt_ != attempt)
      throw DbError(QStringLiteral("A conexão foi fechada enquanto um comando era executado."));
    if (watch) {
      if (!noticed && watch->onNotice && std::chrono::steady_clock::now() - started >= watch->noticeAfter) {
        noticed = true;
        watch->onNotice();
      }
      if (watch->cancelRequested && watch->cancelRequested()) call->handle.cancel();
    }
    std::unique_lock lock(call->mutex);
    call->finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return call->done; });
  }
  std::lock_guard lock(call->mutex);
  call->errors.removeAll(QString());
  if (!call->errors.isEmpty()) {
    // A cancel that came too late leaves a statement that ended well.
    std::lock_guard handleLock(call->handle.mutex);
    if (call->handle.cancelled) throw DbError(QString::fromUtf8(StatementWatch::kCancelledText));
  }
  if (!call->errors.isEmpty()) throw DbError(call->errors.join(QLatin1Char('\n')), call->numbers);
  return std::move(call->result);
}

}  // namespace zelt
