// Times the settings file the way the program uses it: the loader at start-up
// and after a configuration save, the scheduler's stamp read every tick, one
// key written, and the backup list rewritten whole after an add or remove.
// Every call reads (and every write replaces) the file on disk.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ini_file.h"
#include "settings/configuration.h"
#include "settings/settings.h"

namespace {

// Median wall time of one call, in microseconds.
double medianMicros(int runs, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    call();
    times.push_back(t.nsecsElapsed() / 1000.0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Parametros.ini"));
  zelt::IniFile ini(path);

  // A full file: every parameter, six times and the 101 backup entries.
  QStringList entries;
  for (int i = 0; i < zelt::ini::kArquivoSlots; ++i)
    entries << QStringLiteral("C:\\Dados\\Cópias de Segurança\\Pasta %1\\*.*").arg(i);
  QStringList horas;
  for (int i = 0; i < zelt::ini::kHoraSlots; ++i)
    horas << QStringLiteral("%1:30").arg(8 + 2 * i, 2, 10, QLatin1Char('0'));
  zelt::rewriteNumberedSection(ini, zelt::ini::kAgendamento, zelt::ini::kHoraPrefix, horas);
  zelt::rewriteNumberedSection(ini, zelt::ini::kBackup, zelt::ini::kArquivoPrefix, entries);
  ini.writeString(zelt::ini::kParametros, zelt::ini::kSalvar, QStringLiteral("D:\\Backup\\"));
  ini.writeString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, QStringLiteral("100320201430"));
  ini.writeString(zelt::ini::kRestore, zelt::ini::kCaminhoRestore, QStringLiteral("D:\\r.bak"));

  const double load = medianMicros(50, [&] {
    const zelt::LoadedSettings s = zelt::loadSettings(path, QStringLiteral("C:\\Zelt\\"));
    if (s.arquivos.size() != zelt::ini::kArquivoSlots) std::abort();
  });
  const double stamp = medianMicros(500, [&] {
    if (ini.readString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, QString()).isEmpty()) std::abort();
  });
  int n = 0;
  const double write = medianMicros(
      100, [&] { ini.writeString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, QString::number(++n)); });
  const double rewrite = medianMicros(10, [&] {
    std::rotate(entries.begin(), entries.begin() + 1, entries.end());
    zelt::rewriteNumberedSection(ini, zelt::ini::kBackup, zelt::ini::kArquivoPrefix, entries);
  });

  // "Salvar" on the configuration page: the schedule and ten keys. A key whose
  // value is unchanged costs no write; here one key changes, then every one
  // (the first save of a fresh installation), each a whole replacement.
  zelt::LoadedSettings page = zelt::loadSettings(path, QStringLiteral("C:\\Zelt\\"));
  page.horas = horas.mid(0, 5);
  const double saveOne = medianMicros(20, [&] {
    page.porta = QString::number(++n);
    zelt::saveConfiguration(path, page);
  });
  const double saveAll = medianMicros(10, [&] {
    const QString v = QString::number(++n);
    page.horas = QStringList{v};
    for (QString* field : {&page.salvar, &page.edtSql, &page.edtCopia, &page.hostFtp, &page.userNameFtp,
                           &page.passwordFtp, &page.porta, &page.remoto})
      *field = v;
    page.usaFtp = !page.usaFtp;
    page.rgBackups = n % 2;
    zelt::saveConfiguration(path, page);
  });

  std::printf("settings file: %lld bytes, %d backup entries\n",
              static_cast<long long>(QFileInfo(path).size()), zelt::ini::kArquivoSlots);
  std::printf("loadSettings (all %d slots):            %10.1f us\n",
              zelt::ini::kHoraSlots + zelt::ini::kArquivoSlots, load);
  std::printf("readString DataHoraBkp (every tick):    %10.1f us\n", stamp);
  std::printf("writeString DataHoraBkp (one key):      %10.1f us\n", write);
  std::printf("rewriteNumberedSection (101 entries):   %10.1f us\n", rewrite);
  std::printf("saveConfiguration, one key changed:     %10.1f us\n", saveOne);
  std::printf("saveConfiguration, every key changed:   %10.1f us\n", saveAll);
  return 0;
}
