#include "remote/offsite_upload.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "platform/host.h"
#include "remote/s3_upload.h"

namespace zelt {

namespace {

void pause(Host& host, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < ms) {
    host.processEvents();
    QThread::msleep(20);
  }
}

}  // namespace

QString remoteJoin(const QString& folder, const QString& name) {
  QString base = folder;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.isEmpty()) return name;
  return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

QString uploadProgressText(const QString& name, int percent) {
  return QStringLiteral("Enviando ") + name + QStringLiteral(" para o servidor… ") +
         QString::number(percent) + QLatin1Char('%');
}

QString sendArchiveOffsite(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                           const QString& monthFolder, const QString& archivePath,
                           const OffsiteOptions& options) {
  if (endpoint.protocol == RemoteProtocol::S3)
    return sendArchiveToS3(host, endpoint, remoteFolder, monthFolder, archivePath, options);
  if (endpoint.host.isEmpty()) return QStringLiteral("A Host is required");
  if (endpoint.port == 0) return QStringLiteral("A Port is required");
  const QFileInfo local(archivePath);
  const QString name = local.fileName();
  const qint64 size = local.size();
  const QString folder = remoteJoin(remoteFolder, monthFolder);
  const QString target = remoteJoin(folder, name);
  const QString temporary = remoteJoin(folder, name + QStringLiteral(".parcial"));

  CurlSession session(host);
  session.setEndpoint(endpoint);
  session.limits = options.limits;
  int shown = -1;
  const auto progress = [&](qint64 bytes) {
    const int percent = size > 0 ? int(qBound(qint64(0), bytes * 100 / size, qint64(100))) : 100;
    if (percent == shown) return;
    shown = percent;
    host.setStatusText(1, uploadProgressText(name, percent));
    host.setProgress(percent);
  };
  session.onProgress = progress;

  QString lastError;
  const std::size_t tries = options.retryDelaysMs.size() + 1;
  for (std::size_t attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) pause(host, options.retryDelaysMs[attempt - 1]);
    try {
      progress(0);
      session.upload(archivePath, temporary, attempt > 0);
      const qint64 held = session.remoteSize(temporary);
      if (held != size)
        throw FtpError(QStringLiteral("o servidor informou %1 bytes para %2, esperados %3")
                           .arg(held)
                           .arg(temporary)
                           .arg(size));
      try {
        session.rename(temporary, target);
      } catch (const FtpTimeout&) {
        throw;
      } catch (const FtpError&) {
        // Servers that refuse to rename over a file: the old one goes first.
        if (session.remoteSize(target) < 0) throw;
        session.remove(target);
        session.rename(temporary, target);
      }
      session.close();
      return QString();
    } catch (const FtpIdentityError& e) {
      lastError = e.message();
      break;
    } catch (const Error& e) {
      lastError = e.message();
    }
  }
  session.close();
  return lastError.isEmpty() ? QStringLiteral("o envio falhou") : lastError;
}

}  // namespace zelt
