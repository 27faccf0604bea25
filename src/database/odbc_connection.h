#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace zelt {

class Host;

// The rows of one query, every value as text (NULL reads as an empty text).
struct QueryResult {
  QStringList columns;
  QList<QStringList> rows;

  // Index of the named column (case-insensitive), -1 when there is none.
  qsizetype columnIndex(const QString& name) const;
  // The value of a row's named column; DbError when the column does not exist.
  QString value(qsizetype row, const QString& column) const;
};

// What a caller can do while its statement runs: be told once that the
// statement has been running for `noticeAfter` (onNotice, called on the
// waiting thread), and ask for it to be cancelled (cancelRequested, polled
// between events): the driver then sends the server an attention, and the
// statement ends in DbError with kCancelledText.
struct StatementWatch {
  static inline const char* const kCancelledText = "O comando foi cancelado.";
  std::chrono::milliseconds noticeAfter{0};
  std::function<void()> onNotice;
  std::function<bool()> cancelRequested;
};

// A database connection over ODBC (unixODBC with the FreeTDS driver, or the
// Windows driver manager). The connection string is either an ODBC connection
// string or "FILE NAME=" followed by the path of a data link file, which is
// read again on every connect. Connecting and every statement run on worker
// threads; the calling (window) thread waits for them while processing the
// host's pending events, so the window stays alive through a long BACKUP or a
// silent server. One statement at a time: a second one asked for from inside
// the wait is refused. Every statement goes out as literal SQL (SQLExecDirect)
// and is drained to its end before it is freed. Failures are DbError with the
// driver's and the server's texts.
class OdbcConnection {
 public:
  static constexpr int kDefaultLoginTimeout = 1000;  // seconds
  static constexpr int kDefaultCommandTimeout = 900;

  OdbcConnection();
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // How long a login may take; 0 waits forever.
  void setLoginTimeout(int seconds) { loginTimeout_ = seconds; }
  int loginTimeout() const { return loginTimeout_; }

  void setConnectionString(const QString& text) { connectionString_ = text; }
  QString connectionString() const { return connectionString_; }

  // Closes the connection, or abandons an attempt still running (its thread
  // closes what it opened). Nothing happens when it is closed.
  void disconnect();

  // Starts a connection attempt in the background and returns at once. What
  // can be found wrong at once (an unreadable or incomplete data link file, an
  // empty connection string) is thrown as DbError. An open connection is kept.
  void connect();

  bool isConnecting() const;
  bool isOpen() const;
  // The driver's text for the last failed attempt, empty if none failed.
  QString lastConnectError() const;

  // Waits for a running attempt to end, processing the host's pending events.
  // When the driver has not returned well past the login time-out (the time-out
  // plus 5 s and a tenth of it), the attempt is given up as failed; until its
  // call returns, connect() with the same connection string throws DbError at
  // once instead of starting another attempt beside it.
  void waitWhileConnecting(Host& host);

  // Waits for the attempt to end, then gives the open connection's current
  // database as the driver keeps it from the login (no statement is sent).
  // Empty when the connection is not open.
  QString defaultDatabase(Host& host);

  // defaultDatabase() of a connection that must be open: makes one more
  // attempt when needed (open()); DbError when it is still not open or names
  // no database (a data link without Initial Catalog on a server that gives
  // the login none).
  QString requireDefaultDatabase(Host& host);

  // Waits for the attempt to end; when the connection is not open, makes one
  // more attempt and waits for it. DbError with the driver's text when the
  // connection is still not open.
  void open(Host& host);

  // Runs one statement to its end. When the connection is not open it first
  // makes one more connection attempt and waits for it (open()).
  // `timeoutSeconds` bounds each wait for the server's next data (0: no
  // limit). DbError when the connection is closed from inside the wait (the
  // statement itself still runs to its end) or already runs a statement.
  void execute(Host& host, const QString& sql, int timeoutSeconds = kDefaultCommandTimeout);
  // The same, watched (see StatementWatch).
  void execute(Host& host, const QString& sql, int timeoutSeconds, const StatementWatch& watch);

  // Runs a query and reads every row of its first result set.
  QueryResult query(Host& host, const QString& sql, int timeoutSeconds = kDefaultCommandTimeout);

 private:
  struct Attempt;
  QueryResult run(Host& host, const QString& sql, int timeoutSeconds, bool readRows,
                  const StatementWatch* watch = nullptr);

  QString connectionString_;
  int loginTimeout_ = kDefaultLoginTimeout;
  std::shared_ptr<Attempt> attempt_;
  std::chrono::steady_clock::time_point connectStarted_;
};

// Literal SQL pieces: a delimited identifier ([name], "]" doubled) and a
// string literal ('text', every "'" doubled).
QString sqlIdentifier(const QString& name);
QString sqlLiteral(const QString& text);

}  // namespace zelt
