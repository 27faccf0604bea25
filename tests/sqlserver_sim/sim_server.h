#pragma once

// Starts the simulated SQL Server (sqlserver_sim.py) for one test on a free
// port and reads back what it received. Header only: include it from a test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>

#include "support/temp_dir.h"

namespace zelt::test {

class SimServer {
 public:
  // `definition`: user, password, default_database, databases {name: {files:
  // [{name, physical_name}]}}, fail/progress/hang rules, hang_login.
  explicit SimServer(const QJsonObject& definition) {
    const QString db = dir_.write(QStringLiteral("sim-db.json"), QJsonDocument(definition).toJson());
    logPath_ = dir_.file(QStringLiteral("sim-log.jsonl"));
    statePath_ = dir_.file(QStringLiteral("sim-state.json"));
    sessionsPath_ = dir_.file(QStringLiteral("sim-sessions.json"));
    process_.setProgram(QStringLiteral(ZELT_PYTHON));
    process_.setArguments({QStringLiteral(ZELT_TESTS_DIR "/sqlserver_sim/sqlserver_sim.py"),
                           QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), db,
                           QStringLiteral("--log"), logPath_, QStringLiteral("--state"), statePath_,
                           QStringLiteral("--sessions"), sessionsPath_,
                           QStringLiteral("--until-stdin-closes")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    QByteArray out;
    while (!out.contains('\n') && process_.waitForReadyRead(10000)) out += process_.readAllStandardOutput();
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "LISTENING") port_ = words[1].toInt();
    if (port_ <= 0) ADD_FAILURE() << "the simulated server did not start: " << out.toStdString();
  }

  ~SimServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }

  // A command to the server on its standard input, answered before it returns:
  // "work <db> <data>" (simulated work: the LSN moves, the database holds
  // <data>), "clock <yyyy-mm-ddThh:mm:ss>" or "clock real". False when the
  // server refused it.
  bool command(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    QByteArray answer;
    while (!answer.contains('\n') && process_.waitForReadyRead(10000))
      answer += process_.readAllStandardOutput();
    if (answer.trimmed() != "OK")
      ADD_FAILURE() << "sim command " << line.toStdString() << ": " << answer.toStdString();
    return answer.trimmed() == "OK";
  }
  bool work(const QString& database, const QString& data) {
    return command(QStringLiteral("work ") + database + QLatin1Char(' ') + data);
  }
  bool setClock(const QDateTime& moment) {
    return command(QStringLiteral("clock ") + moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
  }
  // One database's state: read_only, restored_from, recovery_model, lsn, data,
  // state (ONLINE or RESTORING), restored_lsn.
  QJsonObject database(const QString& name) const { return state()[name].toObject(); }

  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }

  // Writes a data link file (UTF-16LE with a byte-order mark, as Windows does)
  // pointing at this server and returns its path.
  QString writeUdl(const QString& user, const QString& password, const QString& catalog,
                   const QString& name = QStringLiteral("conexao.udl")) const {
    const QString text = QStringLiteral(
                             "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             "Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;User ID=%2;"
                             "Initial Catalog=%3;Data Source=127.0.0.1,%4\r\n")
                             .arg(password, user, catalog)
                             .arg(port_);
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return dir_.write(name, bytes);
  }

  // Every log entry: {kind: login|batch|attention|..., db, sql}.
  QList<QJsonObject> log() const {
    QList<QJsonObject> entries;
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) entries << QJsonDocument::fromJson(line).object();
    return entries;
  }

  // The SQL batches received, in order, without the driver's own SET statements.
  QStringList statements() const {
    QStringList out;
    for (const QJsonObject& e : log())
      if (e[QStringLiteral("kind")].toString() == QLatin1String("batch")) {
        const QString sql = e[QStringLiteral("sql")].toString();
        if (!sql.trimmed().startsWith(QLatin1String("SET "), Qt::CaseInsensitive)) out << sql;
      }
    return out;
  }

  int count(const QString& kind) const {
    int n = 0;
    for (const QJsonObject& e : log()) n += e[QStringLiteral("kind")].toString() == kind;
    return n;
  }

  // The databases' state: {name: {read_only, restored_from}}.
  QJsonObject state() const {
    QFile file(statePath_);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
  }

  // The connected sessions, as the server lists them: [{spid, db, login}].
  QList<QJsonObject> sessions() const {
    QList<QJsonObject> out;
    QFile file(sessionsPath_);
    if (file.open(QIODevice::ReadOnly))
      for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) out << v.toObject();
    return out;
  }

  // How many sessions use `database` (any case).
  int sessionsIn(const QString& database) const {
    int n = 0;
    for (const QJsonObject& s : sessions())
      n += s[QStringLiteral("db")].toString().compare(database, Qt::CaseInsensitive) == 0;
    return n;
  }

  // Polls `condition` (every 20 ms, processing events) until it holds or
  // `timeoutMs` has passed; returns whether it held.
  template <typename Condition>
  static bool waitUntil(Condition condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(20);
    }
    return true;
  }

 private:
  TempDir dir_;
  QProcess process_;
  QString logPath_;
  QString statePath_;
  QString sessionsPath_;
  int port_ = 0;
};

// A database definition with one database of the given files (logical, physical).
inline QJsonObject simDefinition(const QString& database, const QList<QPair<QString, QString>>& files,
                                 const QString& user = QStringLiteral("sa"),
                                 const QString& password = QStringLiteral("Segredo1")) {
  QJsonArray list;
  for (const auto& [logical, physical] : files)
    list.append(QJsonObject{{QStringLiteral("name"), logical}, {QStringLiteral("physical_name"), physical}});
  return QJsonObject{
      {QStringLiteral("user"), user},
      {QStringLiteral("password"), password},
      {QStringLiteral("default_database"), QStringLiteral("master")},
      {QStringLiteral("databases"), QJsonObject{{database, QJsonObject{{QStringLiteral("files"), list}}}}}};
}

// A rule for the definition's fail/progress/hang lists.
inline QJsonObject simRule(const QString& contains, const QJsonObject& extra = {}) {
  QJsonObject rule = extra;
  rule[QStringLiteral("contains")] = contains;
  return rule;
}

}  // namespace zelt::test
