/*
 * Restores a database from either a bare .bak or a ZIP archive holding one. For an archive it
 * lists the entries, takes the first .bak, refuses a name that could leave the archive's folder,
 * gets a password when the entry is encrypted, and extracts the entry beside the archive while the
 * progress bar and event loop advance. The extracted file then goes to executaRestore behind a
 * KeptLog so the extraction lines survive, and is deleted afterwards whatever happened. Each early
 * stop writes one log line and returns an outcome holding only the error.
 */
#include "restore/archive_restore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "archive/zip_extract.h"
#include "platform/host.h"
#include "platform/ini_file.h"
#include "settings/settings.h"

namespace zelt {

namespace {

// The restore clears its log when it starts; after an extraction the lines
// that announced it stay.
class KeptLog : public RestoreLog {
 public:
  // Holds only a reference; it lives on restoreFromFile's stack until executaRestore returns, so
  // the wrapped log outlives it.
  explicit KeptLog(RestoreLog& inner) : inner_(inner) {}
  void clear() override {}
  void addLine(const QString& line) override { inner_.addLine(line); }

 private:
  RestoreLog& inner_;
};

// Only the outcome's error is set; its other fields keep their defaults.
RestoreOutcome stopped(RestoreLog& memo2, const QString& line, const QString& error) {
  memo2.addLine(line);
  RestoreOutcome outcome;
  outcome.error = error;
  return outcome;
}

}  // namespace

bool isPlainEntryName(const QString& name) {
  // Empty, "." and ".." are refused outright; then any slash, backslash, colon, control character
  // below 0x20 or DEL rejects the name, so "sub/x.bak" or "C:x.bak" never reach the disk.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
        c.unicode() == 0x7F)
      return false;
  return true;
}

RestoreOutcome restoreFromFile(Host& host, OdbcConnection& conexao, OdbcConnection& conRestore,
                               const QString& settingsFile, const QString& dataLinkFile,
                               const QString& chosenFile, RestoreLog& memo2, const RestoreCancel& cancel,
                               const std::function<QString(const QString& prompt)>& askPassword) {
  // Detection is by content, so a file named .bak that is really a ZIP is still extracted;
  // anything else goes straight to executaRestore with no remembered file, so backupFile itself is
  // remembered.
  if (!isZipArchive(chosenFile))
    return executaRestore(host, conexao, conRestore, settingsFile, dataLinkFile, chosenFile, memo2, QString(),
                          cancel);

  // Events flow during the extraction: a second restore never starts beside it.
  static bool running = false;
  // A reentrant call, possible because events are processed during extraction, returns at once
  // with only the third outcome field set; the guard below clears the flag on every return path.
  if (running) return RestoreOutcome{QString(), QString(), true};
  running = true;
  const auto done = qScopeGuard([] { running = false; });

  // Remembered first, so the choice survives a restore that stops here.
  IniFile(settingsFile).writeString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), chosenFile);
  // Cleared here because the later lines must survive executaRestore's own clear, which KeptLog
  // swallows.
  memo2.clear();

  const ZipListing listing = listZipArchive(chosenFile);
  if (!listing.ok)
    return stopped(
        memo2,
        QStringLiteral("-- ERRO AO EXTRAIR O BACKUP DE ") + chosenFile + QLatin1Char('\r') + listing.error,
        QStringLiteral("o arquivo compactado está danificado: ") + listing.error);
  QString entry;
  // Only the first match in listing order is used; a second .bak in the same archive is ignored.
  for (const QString& name : listing.entries)
    if (name.endsWith(QLatin1String(".bak"), Qt::CaseInsensitive)) {
      entry = name;
      break;
    }
  if (entry.isNull())
    return stopped(
        memo2,
        QStringLiteral("-- O ARQUIVO ") + chosenFile + QStringLiteral(" NÃO CONTÉM BACKUP DE BANCO (.bak)"),
        QStringLiteral("o arquivo %1 não contém backup de banco (.bak)").arg(chosenFile));

  const QString failedLine =
      QStringLiteral("-- ERRO AO EXTRAIR ") + entry + QStringLiteral(" DE ") + chosenFile;
  // Checked after the choice, so an archive whose first .bak carries a folder stops here rather
  // than trying a later entry.
  if (!isPlainEntryName(entry)) {
    const QString why = QStringLiteral("nome de entrada recusado (pasta ou \"..\" no nome): ") + entry;
    return stopped(memo2, failedLine + QLatin1Char('\r') + why, why);
  }

  QByteArray password;
  if (listing.encrypted.contains(entry)) {
    // The stored SenhaCifra comes first, then the callback if one was given; an empty answer or no
    // callback stops before anything is extracted.
    QString typed = IniFile(settingsFile).readString(ini::kParametros, ini::kSenhaCifra, QString());
    if (typed.isEmpty() && askPassword) typed = askPassword(QStringLiteral("Senha do arquivo cifrado:"));
    if (typed.isEmpty()) {
      const QString why = QStringLiteral("o arquivo está cifrado e nenhuma senha foi informada");
      return stopped(memo2, failedLine + QLatin1Char('\r') + why, why);
    }
    password = typed.toUtf8();
  }

  memo2.addLine(QStringLiteral("-- EXTRAINDO ") + entry + QStringLiteral(" DE ") + chosenFile);
  memo2.addLine(QString());
  // The entry lands in the archive's own folder under its bare name, which isPlainEntryName has
  // guaranteed.
  const QString extracted = QFileInfo(chosenFile).absoluteDir().filePath(entry);
  host.setProgress(0);
  const ZipExtraction extraction = extractZipEntry(
      chosenFile, entry, extracted,
      [&host](int percent) {
        host.setProgress(percent);
        // Events run at each progress report so the window stays responsive; this is why the
        // running guard above exists.
        host.processEvents();
      },
      password);
  // Reset after success and failure alike so the bar does not stay at the extraction's last
  // percentage.
  host.setProgress(0);
  if (!extraction.ok)
    return stopped(memo2, failedLine + QLatin1Char('\r') + extraction.error,
                   QStringLiteral("erro ao extrair ") + entry + QStringLiteral(": ") + extraction.error);

  // The extracted copy goes whatever the restore's outcome, also when an error leaves it.
  const auto removeExtracted = qScopeGuard([&] {
    // Runs when restoreFromFile returns, after executaRestore; a failed delete is only logged and
    // does not change the outcome.
    if (QFile::exists(extracted) && !QFile::remove(extracted))
      memo2.addLine(QStringLiteral("-- O ARQUIVO EXTRAÍDO ") + extracted +
                    QStringLiteral(" NÃO PÔDE SER APAGADO"));
  });
  // executaRestore restores the extracted path but remembers chosenFile, so CaminhoRestore keeps
  // pointing at the archive rather than at the temporary .bak.
  KeptLog kept(memo2);
  return executaRestore(host, conexao, conRestore, settingsFile, dataLinkFile, extracted, kept, chosenFile,
                        cancel);
}

}  // namespace zelt
