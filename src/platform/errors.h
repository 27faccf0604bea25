#pragma once

#include <QList>
#include <QString>
#include <stdexcept>

namespace zelt {

// The common error class: every error of the program and of its platform layer
// derives from it, so a handler that expects failures catches this one type.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// Unwinds the current handler without any message: a handler that refuses an
// action shows its own box first and then throws this.
class SilentAbort : public Error {
 public:
  SilentAbort() : Error(QStringLiteral("Operation aborted")) {}
};

// A folder or file that cannot be reached or entered.
class IoError : public Error {
 public:
  using Error::Error;
};

// The database layer's failures, carrying the driver's or the server's text.
class DbError : public Error {
 public:
  using Error::Error;
  DbError(const QString& message, QList<int> serverErrors)
      : Error(message), serverErrors_(std::move(serverErrors)) {}
  // The server's error numbers, in the order it sent them (empty when the
  // failure came from the driver or from this program).
  const QList<int>& serverErrors() const { return serverErrors_; }
  bool hasServerError(int number) const { return serverErrors_.contains(number); }

 private:
  QList<int> serverErrors_;
};

// The text of any exception, as the default error box shows it.
inline QString errorMessage(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace zelt
