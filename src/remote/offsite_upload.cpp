#include "remote/offsite_upload.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <exception>
#include <map>

#include "backup/retention.h"
#include "platform/host.h"
#include "remote/s3_upload.h"
#include "remote/transfer_errors.h"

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

// The file on the server is not the local archive: its next try starts over.
class ContentMismatch : public FtpError {
 public:
  using FtpError::FtpError;
};

// A digest over a stream of blocks: SHA-256, SHA-512, SHA-1, MD5 (OpenSSL) or CRC32 (zlib).
class StreamDigest {
 public:
  explicit StreamDigest(const QString& algorithm) {
    if (algorithm == QLatin1String("CRC32")) {
      crc_ = true;
      value_ = ::crc32(0L, Z_NULL, 0);
      return;
    }
    const EVP_MD* md = algorithm == QLatin1String("SHA-256")   ? EVP_sha256()
                       : algorithm == QLatin1String("SHA-512") ? EVP_sha512()
                       : algorithm == QLatin1String("SHA-1")   ? EVP_sha1()
                       : algorithm == QLatin1String("MD5")     ? EVP_md5()
                                                               : nullptr;
    ctx_ = EVP_MD_CTX_new();
    ok_ = md && ctx_ && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
  }
  ~StreamDigest() { EVP_MD_CTX_free(ctx_); }
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;

  bool add(const char* data, qint64 n) {
    if (crc_) {
      for (qint64 done = 0; done < n;) {
        const uInt part = uInt(qMin<qint64>(n - done, 1 << 30));
        value_ = ::crc32(value_, reinterpret_cast<const Bytef*>(data + done), part);
        done += part;
      }
      return true;
    }
    ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size_t(n)) == 1;
    return ok_;
  }
  // Lowercase hex; empty when the digest could not be made.
  QByteArray hex() {
    if (crc_) return QByteArray::number(qulonglong(value_), 16).rightJustified(8, '0');
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, out, &size) != 1) return {};
    return QByteArray(reinterpret_cast<const char*>(out), int(size)).toHex();
  }

 private:
  EVP_MD_CTX* ctx_ = nullptr;
  bool ok_ = false;
  bool crc_ = false;
  uLong value_ = 0;
};

// The local archive's digests, each read once per sending.
class LocalDigests {
 public:
  LocalDigests(Host& host, QString path) : host_(host), path_(std::move(path)) {}
  QByteArray of(const QString& algorithm) {
    if (auto it = known_.find(algorithm); it != known_.end()) return it->second;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
      throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + f.errorString());
    StreamDigest digest(algorithm);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int blocks = 0;; ++blocks) {
      const qint64 got = f.read(block.data(), block.size());
      if (got < 0) throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + f.errorString());
      if (got == 0) break;
      digest.add(block.constData(), got);
      if (blocks % 16 == 15) host_.processEvents();
    }
    const QByteArray hex = digest.hex();
    if (hex.isEmpty())
      throw FtpError(QStringLiteral("O resumo %1 do arquivo local não pôde ser calculado.").arg(algorithm));
    return known_[algorithm] = hex;
  }

 private:
  Host& host_;
  QString path_;
  std::map<QString, QByteArray> known_;
};

// What the archive's names hold in the month folder: a size, kAbsent, or
// kUnknownSize (there, but listed without one).
constexpr qint64 kAbsent = -1;
constexpr qint64 kUnknownSize = -2;
struct Held {
  qint64 target = kAbsent;
  qint64 temporary = kAbsent;
  qint64 previous = kAbsent;
};

Held look(CurlSession& s, const QString& folder, const QString& name) {
  Held h;
  // Lines of a format not known are left out: what matters are our three names.
  for (const FtpEntry& e : s.listEntries(folder, true)) {
    if (e.isDir) continue;
    const qint64 size = e.sizeKnown ? e.size : kUnknownSize;
    if (e.name == name)
      h.target = size;
    else if (e.name == name + kUploadTemporarySuffix)
      h.temporary = size;
    else if (e.name == name + kReplacedArchiveSuffix)
      h.previous = size;
  }
  return h;
}

bool holds(qint64 held, qint64 size) { return held == size || held == kUnknownSize; }

// The temporary file takes the archive's name; the older archive is never
// deleted before the new one holds that name.
void placeArchive(CurlSession& s, const QString& folder, const QString& name, qint64 size) {
  const QString target = remoteJoin(folder, name);
  const QString temporary = target + kUploadTemporarySuffix;
  const QString previous = target + kReplacedArchiveSuffix;
  Held h = look(s, folder, name);
  if (h.temporary == kAbsent) throw FtpError(QStringLiteral("%1 não está no servidor").arg(temporary));
  // Both there: an earlier run was cut after the new archive took the name.
  if (h.previous != kAbsent && h.target != kAbsent) {
    try {
      s.remove(previous);
    } catch (const FtpTimeout&) {
      throw;
    } catch (const FtpError&) {
      // A server that refuses deletions may still rename over it.
    }
  }
  // Only ".anterior" there: it is the older archive, and stays until the new one is in place.
  bool movedAside = false;
  if (h.target != kAbsent) {
    try {
      s.rename(target, previous);
    } catch (const FtpError&) {
      const Held again = look(s, folder, name);
      if (again.target != kAbsent || again.previous == kAbsent) throw;
    }
    movedAside = true;
  }
  try {
    s.rename(temporary, target);
  } catch (const FtpError& e) {
    const std::exception_ptr failure = std::current_exception();
    // The reply may have been lost after the server renamed (a reset).
    Held again;
    try {
      again = look(s, folder, name);
    } catch (const FtpError&) {
      std::rethrow_exception(failure);
    }
    const bool renamed = again.temporary == kAbsent && again.target != kAbsent && holds(again.target, size);
    if (!renamed) {
      if (movedAside && again.target == kAbsent && again.previous != kAbsent) {
        try {
          s.rename(previous, target);
        } catch (const FtpError& back) {
          throw FtpError(
              e.message() +
              QStringLiteral("; o arquivo anterior ficou como %1 (%2)").arg(previous, back.message()));
        }
      }
      std::rethrow_exception(failure);
    }
  }
  const Held placed = look(s, folder, name);
  if (placed.target == kAbsent || !holds(placed.target, size))
    throw FtpError(QStringLiteral("o servidor informou %1 bytes para %2, esperados %3")
                       .arg(placed.target)
                       .arg(target)
                       .arg(size));
  // The older archive's last trace: left for the next run (and retention) when
  // it cannot go now.
  if (placed.previous != kAbsent) {
    try {
      s.remove(previous);
    } catch (const FtpError&) {
    }
  }
}

// Whether the temporary file on the server holds the local archive, by the
// server's digest or by reading it back.
void checkContent(Host& host, CurlSession& s, LocalDigests& local, const QString& temporary,
                  const QString& name, qint64 size) {
  QString algorithm;
  const QByteArray theirs = s.serverDigest(temporary, algorithm);
  if (!theirs.isEmpty()) {
    if (theirs != local.of(algorithm))
      throw ContentMismatch(
          QStringLiteral("o conteúdo de %1 no servidor difere do arquivo local (%2 do servidor)")
              .arg(temporary, algorithm));
    return;
  }
  int shown = -1;
  s.onProgress = [&](qint64 bytes) {
    const int percent = size > 0 ? int(qBound(qint64(0), bytes * 100 / size, qint64(100))) : 100;
    if (percent == shown) return;
    shown = percent;
    host.setStatusText(1, verifyProgressText(name, percent));
    host.setProgress(percent);
  };
  StreamDigest back(QStringLiteral("SHA-256"));
  qint64 got = 0;
  QString sinkError;
  try {
    s.download(
        s.wirePath(temporary),
        [&](const char* data, qint64 n) {
          got += n;
          if (back.add(data, n)) return true;
          sinkError = QStringLiteral("O resumo SHA-256 não pôde ser calculado.");
          return false;
        },
        size, sinkError);
  } catch (const FtpTimeout&) {
    throw;
  } catch (const FtpIdentityError&) {
    throw;
  } catch (const FtpError& e) {
    // A file that ends early or runs long is not the archive (libcurl holds
    // the transfer to the size the server reported).
    if (got == size) throw;
    throw ContentMismatch(
        QStringLiteral("o conteúdo de %1 no servidor difere do arquivo local (lido de volta: "
                       "%2 de %3 bytes: %4)")
            .arg(temporary)
            .arg(got)
            .arg(size)
            .arg(e.message()));
  }
  if (got != size || back.hex() != local.of(QStringLiteral("SHA-256")))
    throw ContentMismatch(
        QStringLiteral(
            "o conteúdo de %1 no servidor difere do arquivo local (lido de volta: %2 de %3 bytes, SHA-256)")
            .arg(temporary)
            .arg(got)
            .arg(size));
}

// A given-up upload takes its temporary file with it; the text says when it could not.
QString removeTemporary(CurlSession& s, const QString& folder, const QString& name) {
  const QString temporary = remoteJoin(folder, name + kUploadTemporarySuffix);
  try {
    if (look(s, folder, name).temporary == kAbsent) return {};
    s.remove(temporary);
    return {};
  } catch (const Error& e) {
    return QStringLiteral("; o arquivo temporário %1 não pôde ser removido do servidor (%2)")
        .arg(temporary, e.message());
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

QString verifyProgressText(const QString& name, int percent) {
  return QStringLiteral("Conferindo ") + name + QStringLiteral(" no servidor… ") + QString::number(percent) +
         QLatin1Char('%');
}

QString retryWaitText(const QString& reason, int delayMs) {
  QString why = reason.simplified();
  while (why.endsWith(QLatin1Char('.'))) why.chop(1);
  return QStringLiteral("Falha no envio: ") + why + QStringLiteral(". Nova tentativa em ") +
         QString::number((delayMs + 999) / 1000) + QStringLiteral(" s…");
}

QString sendArchiveOffsite(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                           const QString& monthFolder, const QString& archivePath,
                           const OffsiteOptions& options) {
  if (endpoint.protocol == RemoteProtocol::S3)
    return sendArchiveToS3(host, endpoint, remoteFolder, monthFolder, archivePath, options);
  if (endpoint.host.trimmed().isEmpty()) return QStringLiteral("A Host is required");
  if (endpoint.port == 0) return QStringLiteral("A Port is required");
  const QFileInfo local(archivePath);
  const QString name = local.fileName();
  const qint64 size = local.size();
  const QString folder = remoteJoin(remoteFolder, monthFolder);
  const QString temporary = remoteJoin(folder, name + kUploadTemporarySuffix);

  CurlSession session(host);
  session.setEndpoint(endpoint);
  session.limits = options.limits;
  LocalDigests digests(host, archivePath);
  int shown = -1;
  const auto progress = [&](qint64 bytes) {
    const int percent = size > 0 ? int(qBound(qint64(0), bytes * 100 / size, qint64(100))) : 100;
    if (percent == shown) return;
    shown = percent;
    host.setStatusText(1, uploadProgressText(name, percent));
    host.setProgress(percent);
  };

  QString lastError;
  bool startOver = false;  // the file on the server was wrong: no resuming from it
  bool silent = false;     // the server stopped answering: asking it again costs another wait
  bool stored = false;     // the temporary file reached the server
  const std::size_t tries = options.retryDelaysMs.size() + 1;
  for (std::size_t attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) {
      // The wait says why and for how long, instead of a progress that stands still.
      host.setStatusText(1, retryWaitText(lastError, options.retryDelaysMs[attempt - 1]));
      host.setProgress(0);
      pause(host, options.retryDelaysMs[attempt - 1]);
    }
    try {
      shown = -1;
      session.onProgress = progress;
      progress(0);
      const bool resume = attempt > 0 && !startOver;
      startOver = false;
      session.upload(archivePath, temporary, resume);
      stored = true;
      // A server without SIZE lists the size instead.
      qint64 held = session.remoteSize(temporary);
      if (held < 0) held = look(session, folder, name).temporary;
      if (held >= 0 && held != size)
        throw FtpError(QStringLiteral("o servidor informou %1 bytes para %2, esperados %3")
                           .arg(held)
                           .arg(temporary)
                           .arg(size));
      if (options.verifyContent)
        checkContent(host, session, digests, temporary, name, size);
      else if (held < 0)
        throw FtpError(QStringLiteral("o servidor não informou o tamanho de %1").arg(temporary));
      session.onProgress = nullptr;
      placeArchive(session, folder, name, size);
      session.close();
      return QString();
    } catch (const FtpIdentityError& e) {
      lastError = e.message();
      session.close();
      return lastError;
    } catch (const FtpPermanentError& e) {
      // A refused login, a missing or forbidden folder or name: the same next
      // time. What an upload left is still removed.
      lastError = e.message();
      silent = !stored;
      break;
    } catch (const ContentMismatch& e) {
      lastError = e.message();
      startOver = true;
      silent = false;
    } catch (const FtpTimeout& e) {
      lastError = e.message();
      silent = true;
    } catch (const Error& e) {
      lastError = e.message();
      silent = false;
    }
  }
  session.onProgress = nullptr;
  if (lastError.isEmpty()) lastError = QStringLiteral("o envio falhou");
  if (!silent) lastError += removeTemporary(session, folder, name);
  session.close();
  return lastError;
}

}  // namespace zelt
