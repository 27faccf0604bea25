#pragma once

#include <QString>

#include "platform/errors.h"

namespace zelt {

// How the logic talks back to the window: status texts, the progress bar,
// message boxes and processing pending events. The main window implements it;
// tests record what the logic asked for.
class Host {
 public:
  virtual ~Host() = default;

  // Panel 0 is the connection panel, panel 1 the activity panel.
  virtual void setStatusText(int panel, const QString& text) = 0;
  // Position of the progress bar, 0 to 100.
  virtual void setProgress(int percent) = 0;
  // A modal box with one OK button, titled with the application title.
  virtual void showMessage(const QString& text) = 0;
  // The same for a failure: the window shows it with the error icon.
  virtual void showError(const QString& text) { showMessage(text); }
  // Dispatches every event waiting for the window thread, then returns.
  virtual void processEvents() = 0;
};

// Refuses an operation the way every handler does: its message box, then the
// silent abort.
[[noreturn]] inline void refuse(Host& host, const QString& message) {
  host.showMessage(message);
  throw SilentAbort();
}

}  // namespace zelt
