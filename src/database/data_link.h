#pragma once

#include <QString>

namespace zelt {

// The settings of a data link file (.udl) that matter for a SQL Server
// connection. Keys are read without regard to case; synonyms are accepted
// ("Server" for "Data Source", "Database" for "Initial Catalog", ...).
struct DataLink {
  QString server;    // host name or address, without instance or port
  QString instance;  // named instance ("host\instance"), empty if none
  int port = 0;      // "host,port"; 0 when not given
  QString catalog;   // Initial Catalog; empty: the login's default database
  QString userId;
  QString password;
  bool integratedSecurity = false;  // Integrated Security=SSPI / Trusted_Connection=yes
};

// Parses the text of a data link file: an optional "[oledb]" line, comment
// lines starting with ";", and one init string of key=value pairs separated by
// ";" (values may be quoted with ' or ", a doubled quote standing for one).
// Throws DbError naming what is wrong when no server is given or a pair is
// malformed. `source` names the file in those messages.
DataLink parseDataLink(const QString& text, const QString& source = QString());

// Reads a data link file: UTF-16LE with a byte-order mark as Windows writes it,
// UTF-16BE with a mark, or UTF-8 (with or without a mark). Throws DbError when
// the file cannot be read or is not a data link.
DataLink readDataLinkFile(const QString& path);

// The ODBC connection string for the settings: the FreeTDS driver with TDS 7.4
// on Unix, the system's SQL Server driver on Windows. Values holding ";", a
// leading "{" or outer blanks are enclosed in braces. Throws DbError when the
// platform cannot log in the way the settings ask (integrated security
// without Windows) or a value cannot be passed to the driver (FreeTDS takes no
// "}" inside braces).
QString odbcConnectionString(const DataLink& link);

// The same connection string with the catalog set to `master`.
QString odbcConnectionStringOnMaster(DataLink link);

}  // namespace zelt
