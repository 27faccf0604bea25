#include "app/guard.h"

#include <QString>
#include <cstdio>

#include "app/dialogs.h"
#include "platform/formatting.h"

namespace zelt {

void showUncaughtError(QWidget* parent, const std::exception* e) noexcept {
  try {
    const QString text = e ? errorMessage(*e) : QStringLiteral("Unknown error");
    dialogs().error(parent, defaultErrorText(text));
  } catch (...) {
    // The box itself failed (out of memory, say): the event loop must go on.
    std::fputs("Zelt Backup: an error could not be shown\n", stderr);
  }
}

}  // namespace zelt
