#pragma once

// A small file system of its own for one test, to run out of space on: a
// tmpfs of the given size mounted on a temporary folder and unmounted when the
// object goes. Mounting needs root (and Linux); otherwise reason() says why
// and the test skips.

#include <QString>

#include "support/temp_dir.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zelt::test {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(qint64 bytes) {
#ifdef __linux__
    if (geteuid() != 0) {
      reason_ = QStringLiteral("mounting a small file system needs root");
      return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
    if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
      reason_ = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno));
      return;
    }
    mounted_ = true;
#else
    (void)bytes;
    reason_ = QStringLiteral("small file systems are mounted on Linux only");
#endif
  }
  ~SmallFileSystem() {
#ifdef __linux__
    if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  QString reason() const { return reason_; }
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.file(name); }

 private:
  TempDir dir_;  // outlives the mount: unmounted first, then removed
  bool mounted_ = false;
  QString reason_;
};

}  // namespace zelt::test
