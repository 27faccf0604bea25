// File names as the system gives them (any bytes but NUL and "/"). Invariants:
// - the bytes come back exactly from the name the program carries;
// - valid UTF-8 is read as UTF-8, with no stray bytes;
// - the Windows reading of a name is empty or free of control characters and
//   stray bytes, and a name without stray bytes is its own Windows reading;
// - the path shown in messages never holds stray bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "platform/native_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  bytes.replace('\0', 'x');
  const QString name = zelt::native::decodeName(bytes);
#ifndef _WIN32
  FUZZ_CHECK(zelt::native::encodePath(name) == bytes, "the name's bytes come back");
#endif
  const bool validUtf8 = QString::fromUtf8(bytes).toUtf8() == bytes;
  FUZZ_CHECK(!validUtf8 || !zelt::native::hasStrayBytes(name), "valid UTF-8 holds no stray bytes");
  if (validUtf8) FUZZ_CHECK(name == QString::fromUtf8(bytes), "valid UTF-8 is read as such");

  const QString windows = zelt::native::windowsName(name);
  FUZZ_CHECK(!zelt::native::hasStrayBytes(windows), "a Windows reading holds no stray bytes");
  if (zelt::native::hasStrayBytes(name)) {
    for (const QChar c : windows) FUZZ_CHECK(c.unicode() >= 0x20, "a Windows reading holds no controls");
  } else {
    FUZZ_CHECK(windows == name, "a name without stray bytes is its own reading");
  }
  FUZZ_CHECK(!zelt::native::hasStrayBytes(zelt::native::displayPath(QStringLiteral("/a/") + name)),
             "a shown path holds no stray bytes");
  return 0;
}
