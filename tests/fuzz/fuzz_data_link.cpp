// The data link reader on any text, with a password written somewhere in it.
// Invariant: whatever the reader refuses, its error text never holds the
// password (the error reaches a message box). Texts that parse must also give
// a connection string, or refuse it without the password.
#include <fuzzer/FuzzedDataProvider.h>

#include "database/data_link.h"
#include "fuzz_support.h"
#include "platform/errors.h"

namespace {

const QString kSecret = QStringLiteral("Zq7Segredo9x");

void checkError(const zelt::DbError& e) {
  FUZZ_CHECK(!e.message().contains(kSecret, Qt::CaseInsensitive), "the password appears in an error text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kForms[] = {
      "Password=%1",         "PWD=%1", "Password=\"%1\"", "Password='%1'", "Password=%1;",
      "[oledb]Password=%1;", "%1"};
  const auto form = in.ConsumeIntegralInRange<size_t>(0, std::size(kForms) - 1);
  const auto at = in.ConsumeIntegral<uint16_t>();
  QString text = QString::fromUtf8(in.ConsumeRemainingBytesAsString());
  const QString piece = QString::fromLatin1(kForms[form]).arg(kSecret);
  text.insert(qMin<qsizetype>(at, text.size()), piece);
  try {
    const zelt::DataLink link = zelt::parseDataLink(text, QStringLiteral("/tmp/conexao.udl"));
    try {
      zelt::odbcConnectionString(link);
      zelt::odbcConnectionStringOnMaster(link);
    } catch (const zelt::DbError& e) {
      checkError(e);
    }
  } catch (const zelt::DbError& e) {
    checkError(e);
  }
  return 0;
}
