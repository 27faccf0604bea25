/*
 * Runs a database connection over ODBC: connect() allocates a connection handle on the
 * process-wide ODBC 3 environment and hands SQLDriverConnectW to a detached thread, and an Attempt
 * shared by both sides records whether it finished, whether it succeeded and why not. The owner
 * reads that state under the attempt's mutex, and waitWhileConnecting keeps the host's events
 * flowing until the worker reports done. execute and query both go through run, which first calls
 * ensureOpen so a closed connection gets one more attempt, then sends literal SQL, optionally
 * reads the first result set as text, and drains every remaining result before freeing the
 * statement.
 */
#include "platform/odbc_connection.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/data_link.h"
#include "platform/errors.h"
#include "platform/host.h"

namespace zelt {
namespace {

// QString already holds UTF-16, the form the wide ODBC calls take, so the pointer is reinterpreted
// without conversion; it stays valid only while the QString lives unchanged.
const SQLWCHAR* wide(const QString& text) { return reinterpret_cast<const SQLWCHAR*>(text.utf16()); }

QString fromWide(const SQLWCHAR* text, qsizetype length) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// Every diagnostic record of a handle. Errors come first in importance: when
// there are any, the informational messages (SQLSTATE 01xxx, such as progress
// texts) are left out.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  QStringList errors;
  QStringList infos;
  // Records are numbered from 1; the loop ends at the first number SQLGetDiagRecW does not return,
  // which is SQL_NO_DATA once past the last record.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[2048];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                        static_cast<SQLSMALLINT>(std::size(text)), &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    // length is the message's full length in characters, so it is clamped to the buffer less its
    // terminator: a message longer than 2047 characters is cut rather than read past the buffer.
    const QString message = fromWide(text, qMin<qsizetype>(length, std::size(text) - 1));
    (fromWide(state, 2) == QLatin1String("01") ? infos : errors) << message;
  }
  // Example: records 01000 "Changed database context" and 42S02 "Invalid object name" give only
  // the second text; only 01xxx records give the informational texts; no records give an empty
  // text.
  return (errors.isEmpty() ? infos : errors).join(QLatin1Char('\n'));
}

SQLHENV environment() {
  // Created on first use only; C++ runs this initialiser once even when several threads get here
  // together. A failed allocation is kept as a null handle, so every later call throws again
  // instead of retrying.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
    // The ODBC version must be set on the environment before any connection handle is allocated
    // from it.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  if (env == SQL_NULL_HENV) throw DbError(QStringLiteral("The ODBC driver manager cannot be initialised."));
  return env;
}

// "FILE NAME=<path>" (any case, blanks around "=" allowed) names a data link file.
bool dataLinkPath(const QString& connectionString, QString& path) {
  static const QLatin1String key("FILE NAME");
  const QString text = connectionString.trimmed();
  // Example: "  file name = C:\a.udl " starts with the key, rest is "= C:\a.udl", path is
  // "C:\a.udl". "FILE NAMEX=a" fails the "=" check, and a string with "File Name=" after other
  // keys is not recognised at all.
  if (!text.startsWith(key, Qt::CaseInsensitive)) return false;
  const QString rest = text.mid(key.size()).trimmed();
  if (!rest.startsWith(QLatin1Char('='))) return false;
  path = rest.mid(1).trimmed();
  return true;
}

}  // namespace

// One connection attempt, shared with the worker thread that runs it. Whoever
// is last (an abandoned attempt's worker, or the owner) frees the handle.
struct OdbcConnection::Attempt {
  // Guards every field below; the worker and the owner each take it before reading or writing
  // them.
  std::mutex mutex;
  std::condition_variable finished;
  // Allocated by connect before the worker starts; freed only through close().
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Set once, by the worker or by connect when the thread cannot start, and never cleared.
  bool done = false;
  bool ok = false;
  // Set by disconnect while the driver call is still running; the worker then closes the handle
  // itself.
  bool abandoned = false;
  QString error;

  void close() {
    // The null check makes a second close do nothing, since both disconnect and the worker can get
    // here.
    if (dbc == SQL_NULL_HDBC) return;
    if (ok) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc = SQL_NULL_HDBC;
    ok = false;
  }
};

QString sqlIdentifier(const QString& name) {
  QString escaped = name;
  // Example: "a]b" becomes "[a]]b]".
  escaped.replace(QLatin1Char(']'), QLatin1String("]]"));
  return QLatin1Char('[') + escaped + QLatin1Char(']');
}

QString sqlLiteral(const QString& text) {
  QString escaped = text;
  // Example: "O'Brien" becomes "'O''Brien'".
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
  if (index < 0) throw DbError(QStringLiteral("Column '%1' not found.").arg(column));
  // row must be a valid index; a row with fewer cells than columns reads the missing one as empty.
  return rows.at(row).value(index);
}

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { disconnect(); }

void OdbcConnection::disconnect() {
  if (!attempt_) return;
  {
    std::lock_guard lock(attempt_->mutex);
    // Testing done and setting abandoned under one lock keeps the worker from finishing in
    // between: either this side closes a finished attempt, or the worker sees abandoned and closes
    // it.
    if (attempt_->done)
      attempt_->close();
    else
      attempt_->abandoned = true;  // the worker closes it when the driver returns
  }
  // Drops only the owner's share; the worker's own copy keeps the Attempt alive until its lambda
  // returns.
  attempt_.reset();
}

void OdbcConnection::connect() {
  // Only an attempt that ended in failure gets past this and is freed by disconnect.
  if (isOpen() || isConnecting()) return;
  disconnect();

  QString odbc = connectionString_;
  QString path;
  if (dataLinkPath(connectionString_, path)) odbc = odbcConnectionString(readDataLinkFile(path));
  if (odbc.trimmed().isEmpty()) throw DbError(QStringLiteral("The connection string is empty."));

  auto attempt = std::make_shared<Attempt>();
  SQLHDBC dbc = SQL_NULL_HDBC;
  // environment() can throw here, before anything has been allocated.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc)))
    throw DbError(QStringLiteral("The ODBC driver manager cannot create a connection."));
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, loginTimeout_))), 0);
  attempt->dbc = dbc;
  // Published before the thread starts, so isConnecting is true at once.
  attempt_ = attempt;

  // The attempt and the connection text are captured by value, so the worker needs nothing from
  // this object once it runs.
  auto work = [attempt, odbc] {
    const SQLRETURN rc = SQLDriverConnectW(attempt->dbc, nullptr, const_cast<SQLWCHAR*>(wide(odbc)), SQL_NTS,
                                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    const bool ok = SQL_SUCCEEDED(rc);
    // Diagnostics are read before the lock is taken, so the owner's state queries are not held up
    // by the driver.
    const QString error = ok ? QString() : diagnostics(SQL_HANDLE_DBC, attempt->dbc);
    std::lock_guard lock(attempt->mutex);
    attempt->ok = ok;
    // A failure without diagnostic records still gets a text for lastConnectError.
    attempt->error = error.isEmpty() && !ok ? QStringLiteral("The connection failed.") : error;
    attempt->done = true;
    // After an abandon the worker holds the last reference to the handle, so it closes it here.
    if (attempt->abandoned) attempt->close();
    attempt->finished.notify_all();
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    // When no thread can be created the handle is freed and the attempt marked done with the
    // reason, so isConnecting turns false and lastConnectError reports it.
    std::lock_guard lock(attempt->mutex);
    attempt->close();
    attempt->done = true;
    attempt->error = QString::fromLocal8Bit(e.what());
    throw DbError(QStringLiteral("The connection attempt cannot start: ") + attempt->error);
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
  // A local copy keeps the Attempt alive even if a handler replaces attempt_.
  const std::shared_ptr<Attempt> attempt = attempt_;
  if (!attempt) return;
  for (;;) {
    {
      std::lock_guard lock(attempt->mutex);
      if (attempt->done) return;
    }
    // Events run with no lock held, so a handler may call back into this object.
    host.processEvents();
    // A handler run from processEvents may have closed or replaced the attempt.
    if (attempt_ != attempt) return;
    std::unique_lock lock(attempt->mutex);
    // Waits at most 10 ms, waking early on the worker's notify, so pending events are processed
    // about every 10 ms.
    attempt->finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return attempt->done; });
  }
}

QString OdbcConnection::defaultDatabase(Host& host) {
  waitWhileConnecting(host);
  if (!isOpen()) return QString();
  try {
    // DB_NAME() with no argument names the connection's current database; any failure of the query
    // yields an empty text below.
    const QueryResult result = run(host, QStringLiteral("SELECT DB_NAME()"), kDefaultCommandTimeout, true);
    if (result.rows.isEmpty() || result.rows.front().isEmpty()) return QString();
    return result.rows.front().front();
  } catch (const DbError&) {
    return QString();
  }
}

void OdbcConnection::ensureOpen(Host& host) {
  waitWhileConnecting(host);
  if (isOpen()) return;
  // Not open and not connecting here, so connect frees the failed attempt and starts a fresh one;
  // it may throw DbError itself.
  connect();
  waitWhileConnecting(host);
  if (!isOpen()) {
    const QString error = lastConnectError();
    throw DbError(error.isEmpty() ? QStringLiteral("The connection is not open.") : error);
  }
}

void OdbcConnection::execute(Host& host, const QString& sql, int timeoutSeconds) {
  run(host, sql, timeoutSeconds, false);
}

QueryResult OdbcConnection::query(Host& host, const QString& sql, int timeoutSeconds) {
  return run(host, sql, timeoutSeconds, true);
}

QueryResult OdbcConnection::run(Host& host, const QString& sql, int timeoutSeconds, bool readRows) {
  ensureOpen(host);
  const std::shared_ptr<Attempt> attempt = attempt_;  // kept alive while the statement runs
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, attempt->dbc, &st)))
    throw DbError(diagnostics(SQL_HANDLE_DBC, attempt->dbc));
  // A negative timeout is sent as 0, meaning no limit.
  SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(qMax(0, timeoutSeconds))), 0);

  QueryResult result;
  QStringList errors;
  // SQL_NO_DATA, as from an UPDATE that matched no rows, is neither an error nor read as rows.
  SQLRETURN rc = SQLExecDirectW(st, const_cast<SQLWCHAR*>(wide(sql)), SQL_NTS);
  if (rc == SQL_ERROR) {
    const QString text = diagnostics(SQL_HANDLE_STMT, st);
    errors << (text.isEmpty() ? QStringLiteral("The statement failed.") : text);
  }

  if (readRows && SQL_SUCCEEDED(rc)) {
    SQLSMALLINT count = 0;
    // Zero columns, as for a statement without a result set, skips the fetch loop.
    SQLNumResultCols(st, &count);
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      SQLWCHAR name[256];
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(st, c, name, static_cast<SQLSMALLINT>(std::size(name)), &length, &type, &size, &digits,
                      &nullable);
      // Column names are cut at 255 characters.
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
          // The buffer length is given in bytes; a long value comes back over several calls.
          const SQLRETURN got = SQLGetData(st, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
          // NULL reads as an empty text; SQL_NO_DATA means the previous part was the last.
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
      // A row that met an error is still kept, then fetching stops.
      if (!errors.isEmpty()) break;
    }
  }

  // Read the statement to its end: freeing it with replies still pending makes
  // the driver cancel it on the server, which would stop a running BACKUP.
  for (int guard = 0; guard < 100000; ++guard) {
    // Each call discards the rest of the current result and moves to the next; guard caps the loop
    // at 100000 results.
    rc = SQLMoreResults(st);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
    if (rc == SQL_ERROR) {
      const QString text = diagnostics(SQL_HANDLE_STMT, st);
      // An error without text, or one already recorded, ends the loop, so a driver that repeats
      // the same error does not keep it turning.
      if (text.isEmpty() || errors.contains(text)) break;
      errors << text;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // Diagnostics can be empty when a failed call left no record.
  errors.removeAll(QString());
  // Thrown only after the statement is freed, so no handle is left behind.
  if (!errors.isEmpty()) throw DbError(errors.join(QLatin1Char('\n')));
  return result;
}

}  // namespace zelt
