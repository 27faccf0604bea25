// Runs every input of the given files and folders through a fuzz harness
// once, in name order, without libFuzzer: the harness's invariants are
// checked on each seed by the ordinary test run. A broken invariant aborts;
// a folder without inputs is an error too (nothing would be checked).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  QStringList inputs;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (QFileInfo(arg).isDir()) {
      const QDir dir(arg);
      for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        inputs << dir.filePath(name);
    } else {
      inputs << arg;
    }
  }
  if (inputs.isEmpty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 2;
  }
  for (const QString& path : inputs) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
      return 2;
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "%s (%lld bytes)\n", qPrintable(QFileInfo(path).fileName()),
                 static_cast<long long>(bytes.size()));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()),
                           static_cast<size_t>(bytes.size()));
  }
  std::printf("%lld inputs replayed\n", static_cast<long long>(inputs.size()));
  return 0;
}
