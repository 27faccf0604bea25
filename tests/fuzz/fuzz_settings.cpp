// The settings loader on any file content. Invariants: it never fails; it
// keeps at most 6 schedule times and 101 backup entries, none empty; the
// naming mode is -1, 0 or 1; and every value it loads is the one the INI
// class reads for the same key, with the same default (the loader reads
// each section once and looks the keys up itself).
#include "fuzz_support.h"
#include "platform/ini_file.h"
#include "settings/settings.h"

namespace {

QStringList slotValues(const zelt::IniFile& file, const QString& section, const QString& prefix, int count) {
  QStringList values;
  for (int slot = 0; slot < count; ++slot) {
    const QString v = file.readString(section, prefix + QString::number(slot), QString());
    if (!v.isEmpty()) values << v;
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelt;
  const QString path = fuzz::scratchFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  const QString exe = QStringLiteral("/opt/zelt/");
  const LoadedSettings s = loadSettings(path, exe);
  FUZZ_CHECK(s.horas.size() <= ini::kHoraSlots, "more than six schedule times");
  FUZZ_CHECK(s.arquivos.size() <= ini::kArquivoSlots, "more than 101 backup entries");
  FUZZ_CHECK(!s.horas.contains(QString()) && !s.arquivos.contains(QString()), "an empty entry is loaded");
  FUZZ_CHECK(s.rgBackups >= -1 && s.rgBackups <= 1, "the naming mode is out of the radio group's range");

  const IniFile file(path);
  const QString& p = ini::kParametros;
  FUZZ_CHECK(s.horas == slotValues(file, ini::kAgendamento, ini::kHoraPrefix, ini::kHoraSlots),
             "schedule times");
  FUZZ_CHECK(s.arquivos == slotValues(file, ini::kBackup, ini::kArquivoPrefix, ini::kArquivoSlots),
             "backup list");
  FUZZ_CHECK(s.edtSql == file.readString(p, ini::kEdtSql, QString()), "edtSql");
  FUZZ_CHECK(s.salvar == file.readString(p, ini::kSalvar, exe), "Salvar");
  FUZZ_CHECK(s.edtCopia == file.readString(p, ini::kEdtCopia, exe), "edtCopia");
  FUZZ_CHECK(s.usaFtp == file.readBool(p, ini::kUsaFtp, false), "UsaFtp");
  FUZZ_CHECK(s.hostFtp == file.readString(p, ini::kHostFtp, ini::kDefaultHostFtp), "HostFtp");
  FUZZ_CHECK(s.userNameFtp == file.readString(p, ini::kUserNameFtp, ini::kDefaultUserNameFtp), "UserNameftp");
  FUZZ_CHECK(s.porta == file.readString(p, ini::kPorta, ini::kDefaultPorta), "Porta");
  FUZZ_CHECK(s.passwordFtp == file.readString(p, ini::kPasswordFtp, ini::kDefaultPasswordFtp), "PasswordFtp");
  FUZZ_CHECK(s.remoto == file.readString(p, ini::kRemoto, ini::kDefaultRemoto), "Remoto");
  FUZZ_CHECK(s.caminhoRestore == file.readString(ini::kRestore, ini::kCaminhoRestore, QString()),
             "CaminhoRestore");
  const int mode = file.readInteger(p, ini::kRgBackups, 0);
  FUZZ_CHECK(s.rgBackups == (mode < -1 ? -1 : mode > 1 ? 1 : mode), "RgBackups");
  return 0;
}
