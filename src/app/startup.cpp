#include "app/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

#include "app/dialogs.h"
#include "app/guard.h"
#include "app/single_instance.h"
#include "app/uPrincipal.h"
#include "settings/settings.h"

namespace zelt {
namespace {

// A machine without a desktop still runs its schedule: without a display the
// program starts on Qt's offscreen platform.
void chooseOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fputs("Zelt Backup: no display found; running without a window (offscreen).\n", stderr);
  }
#endif
}

}  // namespace

bool loadQtTranslation() {
  const QString name = QStringLiteral("zelt-qt-pt_BR");
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  QLocale::setDefault(brazil);
  auto* translator = new QTranslator(app);
  translator->setObjectName(name);
  const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
  // "qt" gathers every module's catalogue; some installations ship qtbase alone.
  const QString catalogues[] = {QStringLiteral("qt"), QStringLiteral("qtbase")};
  for (const QString& folder : folders)
    for (const QString& catalogue : catalogues)
      if (translator->load(brazil, catalogue, QStringLiteral("_"), folder) &&
          QCoreApplication::installTranslator(translator))
        return true;
  delete translator;
  std::fputs(
      "Zelt Backup: Qt's Brazilian Portuguese translation was not found; Qt's own texts stay in English.\n",
      stderr);
  return false;
}

void configureApplication() {
  QApplication::setApplicationName(QStringLiteral("Zelt Backup"));
  loadQtTranslation();
  // The window only hides when closed; the program ends through "Fechar".
  QApplication::setQuitOnLastWindowClosed(false);
}

int runApplication(int argc, char** argv) {
  chooseOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  configureApplication();
  // One program per folder: a second scheduler would run every listed
  // minute twice.
  SingleInstance instance(settingsFilePath());
  if (!instance.acquire()) {
    // With a display, the running program shows its window (the menu entry
    // reaches it where there is no notification area).
    if (!isHeadless() && instance.askToShow(5000)) return 0;
    std::fprintf(stderr, "%s\n", alreadyRunningText(instance.holderPid()).toUtf8().constData());
    return 1;
  }
  TForm1 form;
  if (!instance.listen([&form] {
        if (isHeadless()) return false;
        guarded(&form, [&form] { form.AbreJanela(); });
        return true;
      }))
    std::fputs("Zelt Backup: a later start cannot reach this one to show its window.\n", stderr);
  return QApplication::exec();
}

}  // namespace zelt
