/*
 * Reads a data link file and turns it into the ODBC connection string used to log in to SQL
 * Server. readDataLinkFile decodes the bytes by their byte-order mark, and parseDataLink finds the
 * single init string. splitPairs breaks that string into key/value pairs, and the known keys fill
 * a DataLink, with applyDataSource splitting out host, instance and port. odbcConnectionString
 * then writes the settings back for the platform's driver, passing each value through odbcValue.
 * Every failure is a DbError naming the file and the entry, never repeating the init string.
 */
#include "database/data_link.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include "platform/errors.h"

namespace zelt {
namespace {

// Names the file in messages when one is known; parseDataLink called on bare text gets the generic
// name.
QString where(const QString& source) {
  return source.isEmpty() ? QStringLiteral("Vínculo de dados")
                          : QStringLiteral("Arquivo de vínculo de dados \"%1\"").arg(source);
}

// Splits an init string into key/value pairs. A value may be enclosed in single
// or double quotes (a doubled quote inside stands for one); unquoted values run
// to the next ";" and lose their outer blanks. Errors name an entry by its
// number and never quote the init string: any piece of it, a key included, may
// be part of a password.
QList<QPair<QString, QString>> splitPairs(const QString& init, const QString& source) {
  QList<QPair<QString, QString>> pairs;
  qsizetype i = 0;
  const qsizetype n = init.size();
  while (i < n) {
    while (i < n && (init[i].isSpace() || init[i] == QLatin1Char(';'))) ++i;
    if (i >= n) break;
    const qsizetype eq = init.indexOf(QLatin1Char('='), i);
    const qsizetype semi = init.indexOf(QLatin1Char(';'), i);
    // A pair needs an "=" before the next ";". In "Data Source=x;Password" the second entry has
    // none, and the error names item 2 (pairs found so far plus one).
    if (eq < 0 || (semi >= 0 && semi < eq)) {
      throw DbError(QStringLiteral("%1: o item %2 da cadeia de conexão não é um par chave=valor.")
                        .arg(where(source))
                        .arg(pairs.size() + 1));
    }
    // Only the first "=" splits: "Password=a=b" gives key Password and value "a=b".
    const QString key = init.mid(i, eq - i).trimmed();
    if (key.isEmpty())
      throw DbError(QStringLiteral("%1: o item %2 da cadeia de conexão tem um valor sem chave.")
                        .arg(where(source))
                        .arg(pairs.size() + 1));
    i = eq + 1;
    while (i < n && init[i] == QLatin1Char(' ')) ++i;
    QString value;
    // A quote counts only right after the "=" and its spaces: Password='a''b' gives a'b.
    if (i < n && (init[i] == QLatin1Char('"') || init[i] == QLatin1Char('\''))) {
      const QChar quote = init[i++];
      bool closed = false;
      while (i < n) {
        if (init[i] == quote) {
          if (i + 1 < n && init[i + 1] == quote) {
            value += quote;
            i += 2;
            continue;
          }
          // A single quote closes the value; a doubled one stays in it as one quote and reading
          // goes on.
          ++i;
          closed = true;
          break;
        }
        value += init[i++];
      }
      if (!closed)
        throw DbError(
            QStringLiteral("%1: o valor entre aspas do item %2 da cadeia de conexão não foi fechado.")
                .arg(where(source))
                .arg(pairs.size() + 1));
      while (i < n && init[i].isSpace()) ++i;
      // After the closing quote only blanks may come before ";" or the end, so text such as 'x' y
      // is refused rather than dropped.
      if (i < n && init[i] != QLatin1Char(';'))
        throw DbError(
            QStringLiteral("%1: há texto depois do valor entre aspas do item %2 da cadeia de conexão.")
                .arg(where(source))
                .arg(pairs.size() + 1));
    } else {
      const qsizetype end = init.indexOf(QLatin1Char(';'), i);
      // An unquoted value cannot hold ";", and the last pair runs to the end of the string.
      value = init.mid(i, end < 0 ? -1 : end - i).trimmed();
      i = end < 0 ? n : end;
    }
    pairs.append({key, value});
  }
  return pairs;
}

bool isKey(const QString& key, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Any other value, "false" and "no" included, gives false.
bool isTrue(const QString& value) { return isKey(value, {"SSPI", "true", "yes"}); }

void applyDataSource(DataLink& link, QString source, const QString& file) {
  source = source.trimmed();
  // For "tcp:db\inst,1500" the prefix goes first, then the port after the comma, then the instance
  // after the backslash. That leaves server "db", instance "inst" and port 1500.
  if (source.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) source = source.mid(4).trimmed();
  const qsizetype comma = source.indexOf(QLatin1Char(','));
  if (comma >= 0) {
    bool ok = false;
    const int port = source.mid(comma + 1).trimmed().toInt(&ok);
    // An empty port ("db,") fails to parse and is refused, as are 0 and anything above 65535.
    if (!ok || port <= 0 || port > 65535)
      throw DbError(
          QStringLiteral("%1: a porta em Data Source não é um número de 1 a 65535.").arg(where(file)));
    link.port = port;
    source = source.left(comma).trimmed();
  }
  const qsizetype slash = source.indexOf(QLatin1Char('\\'));
  if (slash >= 0) {
    link.instance = source.mid(slash + 1).trimmed();
    source = source.left(slash).trimmed();
  }
  if (source == QLatin1String(".") || source.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0)
    source = QStringLiteral("localhost");
  link.server = source;
}

// Encloses a value in braces when the connection string syntax needs it. The
// Windows driver manager reads "}}" inside braces as one "}"; FreeTDS ends a
// braced value at its first "}", so there a value needing braces must not hold
// one.
QString odbcValue(const QString& value, const QString& what) {
  // Braces are needed for a ";", a leading "{" or blanks at either end; an empty value has none of
  // these.
  const bool outerBlank = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
  const bool needsBraces =
      value.contains(QLatin1Char(';')) || value.startsWith(QLatin1Char('{')) || outerBlank;
#ifdef _WIN32
  Q_UNUSED(what);
  if (!needsBraces && !value.contains(QLatin1Char('}'))) return value;
  QString escaped = value;
  // On Windows any "}" forces braces and is doubled: "a}b" becomes "{a}}b}".
  escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
  return QLatin1Char('{') + escaped + QLatin1Char('}');
#else
  if (!needsBraces) return value;
  if (value.contains(QLatin1Char('}'))) {
    // When blanks at either end are the only reason for braces, a value holding "}" is passed as
    // it stands. With a ";" or a leading "{" as well, it is refused.
    if (outerBlank && !value.contains(QLatin1Char(';')) && !value.startsWith(QLatin1Char('{'))) return value;
    throw DbError(QStringLiteral("O valor de %1 no vínculo de dados contém \"}\" junto com \";\" ou um \"{\" "
                                 "inicial, o que o driver FreeTDS não aceita.")
                      .arg(what));
  }
  return QLatin1Char('{') + value + QLatin1Char('}');
#endif
}

}  // namespace

DataLink parseDataLink(const QString& text, const QString& source) {
  QString init;
  bool sawInit = false;
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  for (qsizetype number = 1; number <= lines.size(); ++number) {
    const QString line = lines[number - 1].trimmed();
    // Blank lines and lines starting with ";" are comments; the "[oledb]" header is accepted in
    // any case.
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.compare(QLatin1String("[oledb]"), Qt::CaseInsensitive) == 0) continue;
    // The line is not quoted back: a section header run into the init string
    // ("[oledb]Provider=...;Password=...") would show the password.
    if (line.startsWith(QLatin1Char('[')))
      throw DbError(QStringLiteral("%1: seção inesperada na linha %2.").arg(where(source)).arg(number));
    // Only one init string is allowed, so a second non-comment line is refused.
    if (sawInit) throw DbError(QStringLiteral("%1: há mais de uma cadeia de conexão.").arg(where(source)));
    init = line;
    sawInit = true;
  }
  if (!sawInit) throw DbError(QStringLiteral("%1 não contém configurações de conexão.").arg(where(source)));

  DataLink link;
  bool hasSource = false;
  // Keys match in any case, and a later synonym overwrites an earlier one: "Server=a;Data
  // Source=b" connects to b. hasSource follows the last source key.
  for (const auto& [key, value] : splitPairs(init, source)) {
    if (isKey(key, {"Data Source", "Server", "Address", "Addr", "Network Address"})) {
      applyDataSource(link, value, source);
      hasSource = !link.server.isEmpty();
    } else if (isKey(key, {"Initial Catalog", "Database"})) {
      link.catalog = value;
    } else if (isKey(key, {"User ID", "UID", "User"})) {
      link.userId = value;
    } else if (isKey(key, {"Password", "PWD"})) {
      link.password = value;
    } else if (isKey(key, {"Integrated Security", "Trusted_Connection"})) {
      link.integratedSecurity = isTrue(value);
    }
    // Provider, Persist Security Info and the rest do not change the connection.
  }
  if (!hasSource) throw DbError(QStringLiteral("%1 não indica o servidor (Data Source).").arg(where(source)));
  return link;
}

DataLink readDataLinkFile(const QString& path) {
  QFile file(path);
  if (path.isEmpty()) throw DbError(QStringLiteral("Nenhum arquivo de vínculo de dados foi informado."));
  if (!file.open(QIODevice::ReadOnly))
    throw DbError(QStringLiteral("Não foi possível ler o arquivo de vínculo de dados \"%1\": %2")
                      .arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  QString text;
  // With a UTF-16LE mark, an odd byte count cannot be UTF-16, and the units after the two-byte
  // mark are read in place.
  if (bytes.startsWith("\xFF\xFE")) {
    if (bytes.size() % 2 != 0)
      throw DbError(QStringLiteral("%1 não é um texto UTF-16 válido.").arg(where(path)));
    text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  } else if (bytes.startsWith("\xFE\xFF")) {
    auto decode = QStringDecoder(QStringDecoder::Utf16BE);
    text = decode(bytes.mid(2));
  } else {
    // Without a mark, the bytes must be valid UTF-8.
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    text = decode(bytes);
    if (decode.hasError()) throw DbError(QStringLiteral("%1 não é texto UTF-16 nem UTF-8.").arg(where(path)));
  }
  // A NUL means the text is not a data link. One example is a UTF-16 file without a mark, whose
  // ASCII characters decode with a NUL after each.
  if (text.contains(QChar(0)))
    throw DbError(QStringLiteral("%1 não é um arquivo de texto.").arg(where(path)));
  return parseDataLink(text, path);
}

QString odbcConnectionString(const DataLink& link) {
  QStringList parts;
#ifdef _WIN32
  parts << QStringLiteral("Driver={SQL Server}");
  QString server = link.server;
  // The Windows driver takes host, instance and port in one Server value, such as "db\inst,1500".
  if (!link.instance.isEmpty()) server += QLatin1Char('\\') + link.instance;
  if (link.port > 0) server += QLatin1Char(',') + QString::number(link.port);
  parts << QStringLiteral("Server=") + odbcValue(server, QStringLiteral("Data Source"));
#else
  if (link.integratedSecurity)
    throw DbError(QStringLiteral(
        "O vínculo de dados pede segurança integrada (SSPI), que esta plataforma não pode usar: "
        "informe User ID e Password no arquivo de vínculo de dados."));
  parts << QStringLiteral("Driver=FreeTDS");
  // A named instance without a port is found through the server's browser
  // service; a port given in the data link wins over the instance.
  if (link.port > 0 || link.instance.isEmpty()) {
    // Here port and instance are written apart: a given port wins over the instance, and a plain
    // host gets 1433.
    parts << QStringLiteral("Server=") + odbcValue(link.server, QStringLiteral("Data Source"));
    parts << QStringLiteral("Port=") + QString::number(link.port > 0 ? link.port : 1433);
  } else {
    parts << QStringLiteral("Server=") +
                 odbcValue(link.server + QLatin1Char('\\') + link.instance, QStringLiteral("Data Source"));
  }
  parts << QStringLiteral("TDS_Version=7.4");
#endif
  if (!link.catalog.isEmpty())
    parts << QStringLiteral("Database=") + odbcValue(link.catalog, QStringLiteral("Initial Catalog"));
  if (link.integratedSecurity) {
    parts << QStringLiteral("Trusted_Connection=yes");
  } else {
    // Without integrated security, UID and PWD are always written, even when empty.
    parts << QStringLiteral("UID=") + odbcValue(link.userId, QStringLiteral("User ID"));
    parts << QStringLiteral("PWD=") + odbcValue(link.password, QStringLiteral("Password"));
  }
  // The pairs are joined by ";" with one more at the end, such as
  // "Driver=FreeTDS;Server=db;Port=1433;TDS_Version=7.4;UID=sa;PWD=x;".
  return parts.join(QLatin1Char(';')) + QLatin1Char(';');
}

QString odbcConnectionStringOnMaster(DataLink link) {
  // The link is taken by value, so only this copy gets master.
  link.catalog = QStringLiteral("master");
  return odbcConnectionString(link);
}

}  // namespace zelt
