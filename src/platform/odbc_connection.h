#pragma once

#include <QList>
#include <QString>
#include <QStringList>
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

// A database connection over ODBC (unixODBC with the FreeTDS driver, or the
// Windows driver manager). The connection string is either an ODBC connection
// string or "FILE NAME=" followed by the path of a data link file, which is
// read again on every connect. Connecting runs on a worker thread; the window
// thread waits for it while processing pending events. Every statement goes out
// as literal SQL (SQLExecDirect) and is drained to its end before it is freed.
// Failures are DbError with the driver's and the server's texts.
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
  void waitWhileConnecting(Host& host);

  // Waits for the attempt to end, then asks the open connection for its current
  // database. Empty when the connection is not open or the question fails.
  QString defaultDatabase(Host& host);

  // Runs one statement to its end. When the connection is not open it first
  // makes one more connection attempt and waits for it. `timeoutSeconds`
  // bounds each wait for the server's next data (0: no limit).
  void execute(Host& host, const QString& sql, int timeoutSeconds = kDefaultCommandTimeout);

  // Runs a query and reads every row of its first result set.
  QueryResult query(Host& host, const QString& sql, int timeoutSeconds = kDefaultCommandTimeout);

 private:
  struct Attempt;
  void ensureOpen(Host& host);
  QueryResult run(Host& host, const QString& sql, int timeoutSeconds, bool readRows);

  QString connectionString_;
  int loginTimeout_ = kDefaultLoginTimeout;
  std::shared_ptr<Attempt> attempt_;
};

// Literal SQL pieces: a delimited identifier ([name], "]" doubled) and a
// string literal ('text', every "'" doubled).
QString sqlIdentifier(const QString& name);
QString sqlLiteral(const QString& text);

}  // namespace zelt
