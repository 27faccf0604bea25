// scripts/install.sh into a temporary home: where its files land, what the
// desktop's and systemd's own checkers say of them, what a second install and
// an uninstall keep, and the installed program backing up headless from its folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include "app/program_icon.h"
#include "app/single_instance.h"
#include "platform/ini_file.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

namespace {

using zelt::test::TempDir;

// Paths fixed at compile time through macros: the source tree that holds scripts/install.sh, the
// build tree handed to it with --from-build, and the built executable that each installed copy
// must match byte for byte.
const QString kSource = QStringLiteral(ZELT_SOURCE_DIR);
const QString kBuild = QStringLiteral(ZELT_BUILD_DIR);
const QString kBuiltExe = QStringLiteral(ZELT_APP_EXE);

// An exitCode of -1 means the process crashed or never ran to its end; in that case err holds the
// reason and out stays empty.
struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

// Lets a failed assertion such as `ASSERT_EQ(run.exitCode, 0) << run` print the exit status and
// both output streams.
std::ostream& operator<<(std::ostream& os, const Outcome& r) {
  return os << "exit " << r.exitCode << "\nstdout:\n"
            << r.out.toStdString() << "stderr:\n"
            << r.err.toStdString();
}

// Runs a program to its end and captures both streams separately. It allows 10 seconds to start
// and 180 seconds to finish. If either wait fails, the process is killed and given another 10
// seconds, and the Outcome keeps exitCode -1.
Outcome runProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   const QString& workDir) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(workDir);
  p.start(program, args);
  Outcome r;
  // The `||` short-circuits, so a program that never started is not waited on for three minutes.
  if (!p.waitForStarted(10000) || !p.waitForFinished(180000)) {
    p.kill();
    p.waitForFinished(10000);
    r.err = QStringLiteral("did not run to its end: ") + p.errorString();
    return r;
  }
  // A crash is mapped to -1 so it can never pass as the exit status 0 or 2 that the tests expect.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// The effective user's login name from the password database, or an empty string when it has no
// entry. The service test builds the linger file path and the expected loginctl hint from it.
QString userName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// Every file and link below a folder, as paths relative to it.
QSet<QString> filesBelow(const QString& folder) {
  QSet<QString> files;
  // QDir::System also lists symlinks, including dangling ones, and Hidden lists dot files.
  // Directories themselves are never listed, so an empty folder left behind by an uninstall does
  // not show up in the set.
  QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  return files;
}

// The keys of a desktop entry's main group.
QMap<QString, QString> desktopKeys(const QString& path) {
  // Lines before any group header are skipped, because inMain starts false. Every later header
  // switches inMain, so keys of other groups such as [Desktop Action …] are ignored. The header
  // must match exactly. A repeated key keeps its last value, since QMap::insert replaces.
  QMap<QString, QString> keys;
  bool inMain = false;
  for (const QString& line : QString::fromUtf8(TempDir::read(path)).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1Char('['))) {
      inMain = line == QStringLiteral("[Desktop Entry]");
    } else if (inMain && line.contains(QLatin1Char('='))) {
      // The split is at the first '=', so a value may itself hold '=': "Exec=a=b" gives key "Exec"
      // and value "a=b".
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
  }
  return keys;
}

// Splits an Exec value into its arguments the way a desktop launches it: the
// string escapes first, then the quoting, then "%%" as a percent sign.
QStringList execArguments(const QString& value) {
  // First pass: the general string escapes. \s, \n, \t and \r map to their characters, and any
  // other escaped character stands for itself, so "\\" becomes "\". A lone backslash at the very
  // end is kept as it is.
  QString s;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
      const QChar c = value[++i];
      s += c == QLatin1Char('s')   ? QChar(' ')
           : c == QLatin1Char('n') ? QChar('\n')
           : c == QLatin1Char('t') ? QChar('\t')
           : c == QLatin1Char('r') ? QChar('\r')
                                   : c;
    } else {
      s += value[i];
    }
  }
  // Second pass: quoting. Only a plain space ends an argument outside quotes, and repeated spaces
  // give no empty arguments. Inside double quotes a backslash escapes only " ` $ and \; any other
  // backslash stays literal. A quoted "" still yields one empty argument, because inArgument is
  // set on the opening quote.
  QStringList args;
  QString current;
  bool inArgument = false, quoted = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < s.size() && QStringLiteral("\"`$\\").contains(s[i + 1]))
        current += s[++i];
      else if (c == QLatin1Char('"'))
        quoted = false;
      else
        current += c;
    } else if (c == QLatin1Char(' ')) {
      if (inArgument) args << current;
      current.clear();
      inArgument = false;
    } else {
      inArgument = true;
      if (c == QLatin1Char('"'))
        quoted = true;
      else
        current += c;
    }
  }
  if (inArgument) args << current;
  // "%%" is reduced only after splitting. A "100%h" in the prefix must therefore appear as
  // "100%%h" in the file. A field code such as %f would stay in place and make the comparison with
  // {exe} fail.
  for (QString& a : args) a.replace(QStringLiteral("%%"), QStringLiteral("%"));
  return args;
}

// Each test gets a fresh temporary folder holding a home, a runtime folder and a bin folder. env
// starts as a copy of the system environment and SetUp narrows it. Every script run and every
// started program uses this env.
class InstallTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members initialise in declaration order, so tmp exists before these paths are taken from it.
  QString home = tmp.file(QStringLiteral("home"));
  QString runtimeDir = tmp.file(QStringLiteral("run"));
  QString fakeBin = tmp.file(QStringLiteral("bin"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

  void SetUp() override {
    // A failed mkpath aborts SetUp, and gtest then skips the test body.
    for (const QString& d : {home, runtimeDir, fakeBin}) ASSERT_TRUE(QDir().mkpath(d));
    // Mode 0700, the owner-only mode that a runtime folder is expected to have.
    QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With these removed, the script has to fall back to ~/.local/share and ~/.config under the
    // fake home. It also cannot reach the session bus or a display of the machine running the
    // tests.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                          "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(QString::fromLatin1(v));
    env.insert(QStringLiteral("HOME"), home);
    // A private, empty runtime folder: no systemd instance of this user can be
    // reached through it, so the tests never touch the machine's real services.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // fakeBin comes first, so a systemctl written there by fakeSystemctl shadows the real one.
    // When none is written, the real one is found further along PATH.
    env.insert(QStringLiteral("PATH"), fakeBin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
  }

  // Every run passes --from-build kBuild ahead of the test's own arguments. The working folder
  // defaults to home, which is what a relative --prefix such as "progs/zelt/" is resolved against.
  Outcome install(const QStringList& args, const QString& workDir = QString()) {
    return runProcess(
        QStringLiteral("/bin/bash"),
        QStringList{kSource + QStringLiteral("/scripts/install.sh"), QStringLiteral("--from-build"), kBuild} +
            args,
        env, workDir.isEmpty() ? home : workDir);
  }

  // A systemctl ahead of the real one that writes each call's arguments to the
  // returned log; it answers every call when `answers`, and none otherwise.
  QString fakeSystemctl(bool answers) {
    // The stub appends "$*", all its arguments joined by single spaces, as one line per call, and
    // exits 0 or 1. The log is first created by the stub's first call.
    const QString log = tmp.file(QStringLiteral("systemctl.log"));
    const QString script = tmp.write(QStringLiteral("bin/systemctl"),
                                     QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\nexit %2\n")
                                         .arg(log, answers ? QStringLiteral("0") : QStringLiteral("1"))
                                         .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return log;
  }

  // Paths relative to home, in the same form that filesBelow(home) returns.
  QString rel(const QString& path) const { return QDir(home).relativeFilePath(path); }
  // The folder the script is expected to use when no --prefix is given.
  QString defaultPrefix() const { return home + QStringLiteral("/.local/opt/zelt-backup"); }
};

// One string per recorded systemctl call, with blank lines dropped.
QStringList logLines(const QString& log) {
  return QString::fromUtf8(TempDir::read(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A missing validator fails the test instead of skipping it. The validator must exit 0 and print
// nothing at all, so even a hint or a warning counts as a failure. The ASSERT only returns from
// this helper; the caller goes on.
void expectValidDesktopEntry(const QString& path) {
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing: run scripts/install-deps.sh";
  const Outcome v = runProcess(validator, {path}, QProcessEnvironment::systemEnvironment(), QDir::tempPath());
  EXPECT_EQ(v.exitCode, 0) << v;
  EXPECT_EQ(v.out + v.err, QString()) << v;
}

// One path per icon size, in the order programIconSizes() returns them. For example, size 48 gives
// icons/hicolor/48x48/apps/zelt-backup.png. The icon loop below relies on that order to pair each
// size with its file.
QStringList iconFiles(const QString& dataHome) {
  QStringList files;
  for (int size : zelt::programIconSizes())
    files << dataHome + QStringLiteral("/icons/hicolor/%1x%1/apps/zelt-backup.png").arg(size);
  return files;
}

// Where the files go for each layout of the user's folders, and that an
// uninstall takes them all away again but for the settings and the backups.
TEST_F(InstallTest, DesktopInstallPutsEveryFileWhereTheDesktopLooksAndUninstallKeepsTheData) {
  // Each case names the environment and prefix given to the script, and where the data folder, the
  // config folder and the install folder should end up.
  const struct {
    const char* name;
    const char* xdgData;    // "HOME/" stands for the home folder; nullptr leaves it unset
    const char* xdgConfig;  // relative values are not XDG folders and must be ignored
    const char* prefix;     // nullptr: the default; a relative one is taken from the working folder
    const char* expectedData;
    const char* expectedConfig;
    const char* expectedPrefix;
  } cases[] = {
      {"defaults", nullptr, nullptr, nullptr, "HOME/.local/share", "HOME/.config",
       "HOME/.local/opt/zelt-backup"},
      {"XDG folders set", "HOME/dados", "HOME/conf", nullptr, "HOME/dados", "HOME/conf",
       "HOME/.local/opt/zelt-backup"},
      {"relative XDG folders ignored", "dados", "conf", nullptr, "HOME/.local/share", "HOME/.config",
       "HOME/.local/opt/zelt-backup"},
      {"prefix with blanks and quoting characters", nullptr, nullptr,
       "HOME/Meus Programas/$HOME \"q\" 100%h `x` \\b", "HOME/.local/share", "HOME/.config",
       "HOME/Meus Programas/$HOME \"q\" 100%h `x` \\b"},
      {"relative prefix", nullptr, nullptr, "progs/zelt/", "HOME/.local/share", "HOME/.config",
       "HOME/progs/zelt"},
  };
  // Read once and compared with every case's installed copy.
  const QByteArray builtExe = TempDir::read(kBuiltExe);
  ASSERT_FALSE(builtExe.isEmpty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty home. The XDG variables are reset below because the previous
    // case may have set them.
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    auto at = [&](const char* p) {
      // Replaces every "HOME/" with the real home folder. The "$HOME " inside the quoting case is
      // followed by a space, not a slash, so it stays literal and must survive the script
      // untouched.
      return QString::fromUtf8(p).replace(QStringLiteral("HOME/"), home + '/');
    };
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    if (c.xdgData) env.insert(QStringLiteral("XDG_DATA_HOME"), at(c.xdgData));
    if (c.xdgConfig) env.insert(QStringLiteral("XDG_CONFIG_HOME"), at(c.xdgConfig));
    const QString dataHome = at(c.expectedData), configHome = at(c.expectedConfig);
    const QString prefix = at(c.expectedPrefix);
    const QString exe = prefix + QStringLiteral("/zelt-backup"),
                  ini = prefix + QStringLiteral("/Parametros.ini");
    const QString entry = dataHome + QStringLiteral("/applications/zelt-backup.desktop");
    const QString autostart = configHome + QStringLiteral("/autostart/zelt-backup.desktop");

    // A relative prefix contains no "HOME/", so it reaches the script still relative. The expected
    // "HOME/progs/zelt" shows that the script resolves it against the working folder and drops the
    // trailing slash.
    const Outcome run =
        install(c.prefix ? QStringList{QStringLiteral("--prefix"), at(c.prefix)} : QStringList{});
    ASSERT_EQ(run.exitCode, 0) << run;

    // Equality of the whole set means nothing else may appear below home: only the executable, the
    // settings file, both entries and one icon per size.
    QSet<QString> expected{rel(exe), rel(ini), rel(entry), rel(autostart)};
    for (const QString& icon : iconFiles(dataHome)) expected << rel(icon);
    EXPECT_EQ(filesBelow(home), expected);

    EXPECT_TRUE(QFileInfo(exe).isExecutable());
    // EXPECT_TRUE on `==` reports a mismatch as false, instead of printing both binaries.
    EXPECT_TRUE(TempDir::read(exe) == builtExe);
    // A fresh install creates the settings file empty.
    EXPECT_EQ(QFileInfo(ini).size(), 0);
    // The ReadUser and WriteUser bits are masked out. What remains must be exactly owner read and
    // write, which rules out any group, other or execute bit.
    EXPECT_EQ(QFile::permissions(ini) & ~(QFile::ReadUser | QFile::WriteUser),
              QFile::ReadOwner | QFile::WriteOwner);

    for (const QString& file : {entry, autostart}) {
      SCOPED_TRACE(file.toStdString());
      expectValidDesktopEntry(file);
      const auto keys = desktopKeys(file);
      EXPECT_EQ(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
      EXPECT_EQ(keys.value(QStringLiteral("Name")), QStringLiteral("Zelt Backup"));
      EXPECT_EQ(keys.value(QStringLiteral("Icon")), QStringLiteral("zelt-backup"));
      EXPECT_TRUE(
          keys.value(QStringLiteral("Comment")).contains(QStringLiteral("cópias"), Qt::CaseInsensitive));
      // Exec must decode to exactly one argument, the installed executable's path, however odd the
      // prefix is.
      EXPECT_EQ(execArguments(keys.value(QStringLiteral("Exec"))), QStringList{exe});
    }
    bool delayIsNumber = false;
    const int delay =
        desktopKeys(autostart).value(QStringLiteral("X-GNOME-Autostart-Delay")).toInt(&delayIsNumber);
    // toInt sets delayIsNumber to false when the key is missing or not a number, so the autostart
    // entry must carry a delay of 2 to 30.
    EXPECT_TRUE(delayIsNumber && delay >= 2 && delay <= 30) << delay;
    EXPECT_FALSE(desktopKeys(entry).contains(QStringLiteral("X-GNOME-Autostart-Delay")));

    for (int size : zelt::programIconSizes()) {
      QImage png;
      // The pixels must match the icon the program renders at that size. Both images are converted
      // to ARGB32 first, so the format the PNG was stored in does not matter.
      ASSERT_TRUE(png.load(iconFiles(dataHome)[zelt::programIconSizes().indexOf(size)], "PNG")) << size;
      EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32),
                zelt::renderProgramIcon(size).convertToFormat(QImage::Format_ARGB32))
          << size;
    }

    // What the user made stays: the settings, a backup in the install folder,
    // other programs' entries and icons.
    {
      // The settings are edited after the install. The uninstall must leave these exact bytes in
      // place.
      QFile f(ini);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("[Parametros]\nSalvar=/srv/copias/\n");
    }
    // The first entry is the settings file written above. The loop creates the rest: a backup in a
    // month folder under the prefix, and another program's entry and icon in the shared folders.
    const QStringList kept{ini, prefix + QStringLiteral("/Dez2026/Domingo-0300.rar"),
                           dataHome + QStringLiteral("/applications/outro.desktop"),
                           dataHome + QStringLiteral("/icons/hicolor/48x48/apps/outro.png")};
    for (const QString& k : kept.mid(1)) {
      QDir().mkpath(QFileInfo(k).absolutePath());
      QFile f(k);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("kept");
    }
    // The uninstall gets the same prefix as the install, so it works on the same folder.
    const Outcome un = install(
        c.prefix ? QStringList{QStringLiteral("--prefix"), at(c.prefix), QStringLiteral("--uninstall")}
                 : QStringList{QStringLiteral("--uninstall")});
    ASSERT_EQ(un.exitCode, 0) << un;
    QSet<QString> left;
    for (const QString& k : kept) left << rel(k);
    // Only the user's files remain. Folders left empty are not counted, because filesBelow lists
    // files only.
    EXPECT_EQ(filesBelow(home), left);
    EXPECT_EQ(TempDir::read(ini), QByteArray("[Parametros]\nSalvar=/srv/copias/\n"));
  }
}

// The installed program, started as a desktop would start it but with no
// display, while a second install and then an uninstall run beside it.
class RunningProgram {
 public:
  // env is taken by value, so dropping the display variables here leaves the fixture's env intact.
  // start() returns at once; the caller waits for the start through process().
  RunningProgram(const QString& exe, QProcessEnvironment env, const QString& workDir) {
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(workDir);
    process_.start(exe, {});
  }
  // Killing skips the program's own clean-up. The socket name is therefore rebuilt from the
  // settings path beside the executable, the folder of process_.program() plus "/Parametros.ini",
  // and removed here.
  ~RunningProgram() {
    process_.kill();
    process_.waitForFinished(10000);
    // The socket a killed program leaves beside its lock's name.
    QLocalServer::removeServer(zelt::SingleInstance::serverName(QFileInfo(process_.program()).absolutePath() +
                                                                QStringLiteral("/Parametros.ini")));
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

TEST_F(InstallTest, SecondInstallAndUninstallKeepEditedSettingsWhileTheProgramRuns) {
  ASSERT_EQ(install({}).exitCode, 0);
  const QString prefix = defaultPrefix();
  const QString exe = prefix + QStringLiteral("/zelt-backup"),
                ini = prefix + QStringLiteral("/Parametros.ini");
  const QByteArray edited = "[Parametros]\nSalvar=/srv/copias/\n[Agendamento]\nHora0=03:00\n";
  tmp.write(QStringLiteral("edited.ini"), edited);
  // The settings are replaced by a new file holding edited content and given a group-read bit that
  // a fresh install would not set. The later checks then show that reinstalls keep both the
  // content and the mode.
  ASSERT_TRUE(QFile::remove(ini) && QFile::copy(tmp.file(QStringLiteral("edited.ini")), ini));
  const auto userPerms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
  ASSERT_TRUE(QFile::setPermissions(ini, userPerms));

  // The program runs from home, not from its install folder.
  RunningProgram program(exe, env, home);
  ASSERT_TRUE(program.process().waitForStarted(10000));

  // Replacing a running executable in place fails with "text file busy".
  const Outcome again = install({});
  // The reinstall must still succeed and report both the kept settings and the old version left
  // running. The executable on disk must still equal the build, which here shows only that it was
  // not damaged.
  ASSERT_EQ(again.exitCode, 0) << again;
  EXPECT_TRUE(again.out.contains(QStringLiteral("Kept ") + ini)) << again;
  EXPECT_TRUE(again.out.contains(QStringLiteral("keeps the old version"))) << again;
  EXPECT_EQ(TempDir::read(ini), edited);
  EXPECT_EQ(QFile::permissions(ini) & ~(QFile::ReadUser | QFile::WriteUser), userPerms);
  EXPECT_TRUE(TempDir::read(exe) == TempDir::read(kBuiltExe));
  // No reinstall may end the running program.
  EXPECT_EQ(program.process().state(), QProcess::Running);

  // Switching to the service does not end the copy started at login: it says so.
  const Outcome service = install({QStringLiteral("--service")});
  ASSERT_EQ(service.exitCode, 0) << service;
  EXPECT_TRUE(service.out.contains(QStringLiteral("started at login still runs"))) << service;
  EXPECT_EQ(TempDir::read(ini), edited);

  // The uninstall reports the running program and removes the executable even while it runs.
  const Outcome un = install({QStringLiteral("--uninstall")});
  ASSERT_EQ(un.exitCode, 0) << un;
  EXPECT_TRUE(un.out.contains(QStringLiteral("still running"))) << un;
  // The running program keeps its lock beside its settings.
  EXPECT_EQ(filesBelow(home), (QSet<QString>{rel(ini), rel(ini + QStringLiteral(".lock"))}));
  EXPECT_EQ(TempDir::read(ini), edited);
}

// Started from another folder that holds a Parametros.ini of its own, the
// installed program runs without a display, takes its schedule and its list
// from the file beside it and, with no save folder set, backs up into its own
// folder, where an uninstall leaves the backup.
TEST_F(InstallTest, InstalledProgramRunsHeadlessAndBacksUpWithTheSettingsBesideIt) {
  // A missing faketime fails the test, unlike a missing systemd-analyze, which skips.
  if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
    GTEST_FAIL() << "faketime is missing: scripts/install-deps.sh installs it";
  // A prefix with a space in it.
  const QString prefix = home + QStringLiteral("/Programas/Zelt Backup");
  ASSERT_EQ(install({QStringLiteral("--prefix"), prefix}).exitCode, 0);
  const QString ini = prefix + QStringLiteral("/Parametros.ini");
  // 200 copies of a 12-byte line: a 2400-byte file to back up.
  const QString notes =
      tmp.write(QStringLiteral("dados/notas.txt"), QByteArray("nota fiscal\n").repeated(200));
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The settings beside the executable hold a 14:30 schedule and one file to back up, but no
    // Parametros section, so no save folder is set.
    f.write(QStringLiteral("[Agendamento]\nHora0=14:30\n[Backup]\nArquivo0=%1\n").arg(notes).toUtf8());
  }
  const QString elsewhere = tmp.file(QStringLiteral("elsewhere"));
  // A decoy settings file in the working folder that points its save folder to elsewhere/salva.
  // Because salva is never created, the program cannot have read this file.
  tmp.write(QStringLiteral("elsewhere/Parametros.ini"),
            QStringLiteral("[Parametros]\nSalvar=%1/salva/\nedtCopia=%1/salva/\n[Agendamento]\nHora0=14:30\n"
                           "[Backup]\nArquivo0=%2\n")
                .arg(elsewhere, notes)
                .toUtf8());

  QProcessEnvironment headless = env;
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    headless.remove(QString::fromLatin1(v));
  const QString errLog = tmp.file(QStringLiteral("stderr.txt"));
  // The expected backup, under the install folder: a folder named from the month and year, and a
  // file named from the weekday and the scheduled time of 2020-03-10 14:30.
  const QString archive = prefix + QStringLiteral("/Mar2020/Terca-1430.rar");
  {
    // The given start time, 14:29:57, is three seconds before Hora0, so the scheduled run comes
    // almost at once. The working folder is elsewhere.
    zelt::test::ProgramUnderFakeClock program(prefix + QStringLiteral("/zelt-backup"),
                                              QStringLiteral("2020-03-10 14:29:57"), errLog, headless,
                                              elsewhere);
    ASSERT_TRUE(program.started());
    const zelt::IniFile settings(ini);
    // The backup counts as done once DataHoraBkp in the settings beside the executable reads
    // 100320201430, which is 10/03/2020 14:30 written as day, month, year, hour, minute.
    const bool ran = zelt::test::waitUntil(
        [&] {
          return settings.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                                     QString()) == QLatin1String("100320201430");
        },
        30);
    ASSERT_TRUE(ran) << TempDir::read(errLog).toStdString();
    // Making the backup does not end the program.
    EXPECT_TRUE(program.running());
  }
  // The archive is read only after the block ends. It must hold exactly one entry, notas.txt, with
  // no folder path.
  const zelt::test::PyZip zip = zelt::test::pythonRead(archive);
  ASSERT_TRUE(zip.opened) << zip.error.toStdString();
  EXPECT_EQ(zip.names(), QStringList{QStringLiteral("notas.txt")});
  EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/salva")));
  // The program reports on its error stream that it found no display.
  EXPECT_TRUE(QString::fromUtf8(TempDir::read(errLog)).contains(QStringLiteral("no display found")));

  // The uninstall must keep the settings, the run log and the backup.
  ASSERT_EQ(install({QStringLiteral("--prefix"), prefix, QStringLiteral("--uninstall")}).exitCode, 0);
  // The settings, the run log and the backup stay.
  EXPECT_EQ(filesBelow(home),
            (QSet<QString>{rel(ini), rel(prefix + QStringLiteral("/Backup.log")), rel(archive)}));
}

// --service: the unit, the switch from and back to the desktop entries, and
// what it does with a systemd that answers, one that does not, and none at all.
TEST_F(InstallTest, ServiceInstallWritesTheUnitAndStartsItWhereSystemdRuns) {
  // Answers and Silent use the stub systemctl, which exits 0 or 1. Real uses whatever systemctl is
  // on PATH, which cannot reach a user instance through the private, empty runtime folder.
  enum Systemd { Answers, Silent, Real };
  const struct {
    const char* name;
    Systemd systemd;
  } cases[] = {{"systemd answers", Answers}, {"systemd silent", Silent}, {"no reachable systemd", Real}};
  const QString prefix = defaultPrefix();
  const QString exe = prefix + QStringLiteral("/zelt-backup"),
                ini = prefix + QStringLiteral("/Parametros.ini");
  const QString unit = home + QStringLiteral("/.config/systemd/user/zelt-backup.service");
  // The linger file is looked up on the real machine, and it decides which of the two messages
  // below is expected.
  const QString lingerFile = QStringLiteral("/var/lib/systemd/linger/") + userName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty home, with the previous case's stub and log removed. For Real
    // this leaves PATH free to find the real systemctl.
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    QFile::remove(tmp.file(QStringLiteral("bin/systemctl")));
    QFile::remove(tmp.file(QStringLiteral("systemctl.log")));
    // For Real the log stays empty, which turns off every later log check.
    const QString log = c.systemd == Real ? QString() : fakeSystemctl(c.systemd == Answers);

    // A desktop install first, so the switch to --service has desktop entries and icons to remove.
    // No program runs, so the output must not mention one still running.
    ASSERT_EQ(install({}).exitCode, 0);
    const Outcome run = install({QStringLiteral("--service")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_FALSE(run.out.contains(QStringLiteral("still runs"))) << run;
    // After the switch only the executable, the settings and the unit are left; the desktop
    // entries and the icons are gone.
    EXPECT_EQ(filesBelow(home), (QSet<QString>{rel(exe), rel(ini), rel(unit)}));

    const QStringList lines = QString::fromUtf8(TempDir::read(unit)).split(QLatin1Char('\n'));
    for (const QString& line :
         {QStringLiteral("ExecStart=\"") + exe + QLatin1Char('"'), QStringLiteral("Restart=on-failure"),
          QStringLiteral("StandardError=journal"), QStringLiteral("WantedBy=default.target")})
      EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    // The UnsetEnvironment lines are joined, so the two names may be spread over several lines.
    const QString unset = lines.filter(QStringLiteral("UnsetEnvironment=")).join(QLatin1Char(' '));
    EXPECT_TRUE(unset.contains(QStringLiteral("DISPLAY")) &&
                unset.contains(QStringLiteral("WAYLAND_DISPLAY")))
        << unset.toStdString();

    if (c.systemd == Answers) {
      // With an answering systemd, the show-environment probe comes first, then reload, enable and
      // restart, in this exact order.
      EXPECT_EQ(logLines(log),
                (QStringList{"--user show-environment", "--user daemon-reload",
                             "--user enable zelt-backup.service", "--user restart zelt-backup.service"}));
      EXPECT_TRUE(run.out.contains(QStringLiteral("enabled and running"))) << run;
    } else {
      if (c.systemd == Silent) {
        // When the probe fails, no further call is made.
        EXPECT_EQ(logLines(log), QStringList{"--user show-environment"});
      }
      // Both Silent and Real report the failure to start, yet the install still exits 0.
      EXPECT_TRUE(run.out.contains(QStringLiteral("could not be started"))) << run;
    }
    if (QFileInfo::exists(lingerFile)) {
      EXPECT_TRUE(run.out.contains(QStringLiteral("Lingering is on"))) << run;
    } else {
      // The hint must stand on its own line, indented by two spaces and naming this user.
      EXPECT_TRUE(run.out.contains(QStringLiteral("\n  loginctl enable-linger ") + userName() + '\n')) << run;
    }

    // Back to the desktop: the service goes, stopped first where systemd runs.
    if (!log.isEmpty()) QFile::remove(log);
    const Outcome desktop = install({});
    ASSERT_EQ(desktop.exitCode, 0) << desktop;
    EXPECT_FALSE(QFileInfo::exists(unit));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.config/autostart/zelt-backup.desktop")));
    if (c.systemd == Answers) {
      EXPECT_TRUE(logLines(log).contains(QStringLiteral("--user disable --now zelt-backup.service")));
    }

    // And an uninstall of a service stops and removes it, keeping the settings.
    ASSERT_EQ(install({QStringLiteral("--service")}).exitCode, 0);
    // A link left by an enable done behind systemd's back goes too.
    QDir().mkpath(QFileInfo(unit).absolutePath() + QStringLiteral("/default.target.wants"));
    // filesBelow lists symlinks, so a link the uninstall leaves behind would show up in the check
    // below.
    QFile::link(unit,
                QFileInfo(unit).absolutePath() + QStringLiteral("/default.target.wants/zelt-backup.service"));
    if (!log.isEmpty()) QFile::remove(log);
    const Outcome un = install({QStringLiteral("--uninstall")});
    ASSERT_EQ(un.exitCode, 0) << un;
    EXPECT_EQ(filesBelow(home), QSet<QString>{rel(ini)});
    if (c.systemd == Answers) {
      // With an answering systemd, the uninstall probes, disables and stops the service, probes
      // again and then reloads, in that order.
      EXPECT_EQ(logLines(log),
                (QStringList{"--user show-environment", "--user disable --now zelt-backup.service",
                             "--user show-environment", "--user daemon-reload"}));
    }
  }
}

// systemd's own checker accepts the unit, also for a folder whose name holds
// characters that a unit file treats specially.
TEST_F(InstallTest, UnitPassesSystemdVerify) {
  // Skipped, not failed, where systemd-analyze is missing.
  const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
  if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed here; the unit was not verified";
  // The default prefix, and one holding a space, a "$", a "%" specifier and backticks, which
  // systemd would otherwise expand in ExecStart. Backslashes and double quotes are left out
  // because --service refuses them, as the wrong-use test shows.
  for (const QString& prefix : {QString(), home + QStringLiteral("/Meus Programas/$HOME 100%h `x`")}) {
    SCOPED_TRACE(prefix.toStdString());
    const Outcome run = install(
        prefix.isEmpty() ? QStringList{QStringLiteral("--service")}
                         : QStringList{QStringLiteral("--service"), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(run.exitCode, 0) << run;
    // Verification runs with the test's env, so it sees the fake home and the private runtime
    // folder. It must exit 0 and print nothing on stderr.
    const Outcome verify = runProcess(analyze,
                                      {QStringLiteral("--user"), QStringLiteral("verify"),
                                       home + QStringLiteral("/.config/systemd/user/zelt-backup.service")},
                                      env, home);
    EXPECT_EQ(verify.exitCode, 0) << verify;
    EXPECT_EQ(verify.err, QString()) << verify;
  }
}

// Wrong use ends with exit status 2 and a reason, before anything is written.
TEST_F(InstallTest, WrongUseIsRefusedBeforeAnythingIsWritten) {
  // The cases are: an unknown option; --prefix with no value; --service together with --uninstall;
  // a service prefix holding a backslash or a double quote; any prefix holding a newline; and a
  // second --from-build, after the one install() always passes, that names a missing folder.
  const QStringList cases[] = {
      {QStringLiteral("--bogus")},
      {QStringLiteral("--prefix")},
      {QStringLiteral("--service"), QStringLiteral("--uninstall")},
      {QStringLiteral("--service"), QStringLiteral("--prefix"), QStringLiteral("/tmp/a\\b")},
      {QStringLiteral("--service"), QStringLiteral("--prefix"), QStringLiteral("/tmp/a\"b")},
      {QStringLiteral("--prefix"), QStringLiteral("/tmp/a\nb")},
      {QStringLiteral("--from-build"), QStringLiteral("/nonexistent/build")},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
    const Outcome run = install(args);
    // Every refusal exits 2, and its message starts with the script's name.
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("install.sh: "))) << run;
    // Nothing may be written: not a single file below home.
    EXPECT_EQ(filesBelow(home), QSet<QString>{});
  }
}

}  // namespace
